// The tray notification client (rkAsyncUIClient): its process-wide state, the names it shares with
// other programs, and the pieces its start-up, window, registrations and message threads are made
// of.
#pragma once

#include <rkcommon/notify_message.h>
#include <rkplatform/prnasnot.h>
#include <rkplatform/windows.h>
#include <rkplatform/winuser.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace rk::notify::client {

using rk::common::NOTIFY_MESSAGE;

inline constexpr char16_t kClientMutex[] = u"Global\\rkAsynUIClient";
inline constexpr char16_t kCloseEvent[] = u"Global\\RKCLOSEASYNCUI";
inline constexpr char16_t kWindowClass[] = u"Verlane AsyncUI Tray Icon";
inline constexpr char16_t kWindowTitle[] = u"Verlane AsyncUI Client";
inline constexpr char16_t kTrayTip[] = u"Verlane AsyncUI Client";
inline constexpr char16_t kKillProcess[] = u"KillProcess";
inline constexpr UINT kIconResource = 101;
inline constexpr UINT kTrayIconId = 1;
inline constexpr UINT kTrayMessage = WM_APP;
inline constexpr UINT kMenuDone = WM_APP + 1;
inline constexpr UINT kCommandAbout = 2000;
inline constexpr UINT kCommandExit = 2001;
// A message from the monitors: OK only, no icon, above everything.
inline constexpr UINT kMessageBoxFlags = MB_SYSTEMMODAL | MB_SETFOREGROUND | MB_TOPMOST;
inline constexpr UINT kAboutBoxFlags = kMessageBoxFlags | MB_ICONINFORMATION;
inline constexpr UINT kErrorBoxFlags = kMessageBoxFlags | MB_ICONERROR;
static_assert(kMessageBoxFlags == 0x51000 && kAboutBoxFlags == 0x51040 && kErrorBoxFlags == 0x51010);
// Units of the command-line printer name, terminator included; a longer argument is refused.
inline constexpr size_t kPrinterNameUnits = 260;
// Units of a message text loaded from the resource library.
inline constexpr int kMessageTextUnits = 1024;

// The drivers whose printers the client watches (names compared without regard to case).
inline constexpr std::u16string_view kPackageDrivers[] = {
    u"Verlane Pellora Class Network",
    u"Verlane R620c Card Printer USB",
    u"Verlane R620s Card Printer USB",
    u"Verlane R820c Card Printer USB",
};

// The process's state. The instance and the command-line printer are set at start, before any
// other thread runs, and only read afterwards.
struct ClientState {
    HINSTANCE instance = nullptr;
    std::u16string command_line_printer;      // empty when none
    std::atomic<HWND> main_window{nullptr};   // atomic; needs no lock
    std::atomic<bool> busy{false};            // the About box is open; atomic, needs no lock
    std::mutex resource_lock;                 // guards resource_library
    HMODULE resource_library = nullptr;       // rkresource, loaded at window creation
};
ClientState& state();

// What the command line asks for.
struct Command {
    bool kill_process = false;
    std::u16string printer;       // the printer to watch by name, empty for none
    bool printer_refused = false; // the argument was too long to be a printer name
};
// Reads "the text after the program's name": "KillProcess" in any case, a printer name in one of
// its forms (a plain name; "\\server\printer"; cut at the first comma), or nothing.
Command read_command_line(std::u16string_view argument);

// The request in a received buffer when it is a whole record whose three strings are
// terminated; nothing for anything shorter or unterminated.
std::optional<NOTIFY_MESSAGE> read_request(const BYTE* buffer, ULONG size);

// Start-up and the message loop; the process's exit code.
int run(HINSTANCE instance, std::u16string_view argument);

LRESULT CALLBACK window_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam);

void load_resource_library();
void unload_resource_library();

// Registrations: for the package's printers now installed, and for the command-line printer once
// it exists.
void register_package_printers();
void start_named_printer_watcher(const std::u16string& printer);

// One registration's callback: it ends the registration at NOTIFICATION_RELEASE and hands
// each message to a message thread.
class CPrintOEMAsyncNotifyCallback final
    : public rk::platform::ComObject<CPrintOEMAsyncNotifyCallback, IPrintAsyncNotifyCallback, IID_IPrintAsyncNotifyCallback> {
public:
    // Takes over `end_event`, set when the service releases the registration.
    explicit CPrintOEMAsyncNotifyCallback(HANDLE end_event);
    ~CPrintOEMAsyncNotifyCallback();
    CPrintOEMAsyncNotifyCallback(const CPrintOEMAsyncNotifyCallback&) = delete;
    CPrintOEMAsyncNotifyCallback& operator=(const CPrintOEMAsyncNotifyCallback&) = delete;

    HRESULT OnEventNotify(IPrintAsyncNotifyChannel* channel, IPrintAsyncNotifyDataObject* data) override;
    HRESULT ChannelClosed(IPrintAsyncNotifyChannel* channel, IPrintAsyncNotifyDataObject* data) override;

private:
    HANDLE end_event_;  // the registration's end event
    HRESULT status_;    // S_OK, or E_FAIL without an event
};

// The reply record as the channel sends it.
class CPrintOEMAsyncNotifyDataObject final
    : public rk::platform::ComObject<CPrintOEMAsyncNotifyDataObject, IPrintAsyncNotifyDataObject, IID_IPrintAsyncNotifyDataObject> {
public:
    // Always an object unless memory runs out; its status says E_OUTOFMEMORY when the copies
    // could not be made.
    static CPrintOEMAsyncNotifyDataObject* create(const NOTIFY_MESSAGE& message);

    HRESULT AcquireData(BYTE** data, ULONG* size, PrintAsyncNotificationType** type) override;
    HRESULT ReleaseData() override;

    HRESULT status() const { return status_; }

private:
    HRESULT status_ = E_FAIL;
    std::unique_ptr<BYTE[]> buffer_;                    // zero-initialised copy of the reply
    ULONG size_ = 0;
    std::unique_ptr<PrintAsyncNotificationType> type_; // copy of PrinterStatusNotificationType
};

// Handles one notification of a registration (OnEventNotify): a release, a close request, or a
// message for a message thread. Owns the reference to `channel`.
HRESULT handle_notification(IPrintAsyncNotifyChannel* channel, IPrintAsyncNotifyDataObject* data,
                            IPrintAsyncNotifyCallback* callback, HANDLE end_event);

// Answers on the channel with the reply record and releases the channel.
void reply_on(IPrintAsyncNotifyChannel* channel);

} // namespace rk::notify::client
