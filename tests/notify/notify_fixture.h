// A machine for the notification tests: a fresh root with the scripted presenter, printers
// installed in the registry, the package's sender, client and message library placed where
// installing puts them, and ways to start, find and stop tray clients.
#pragma once

#include "test_root.h"

#include <rkcommon/notify_message.h>
#include <rkplatform/desktop.h>
#include <rkplatform/windows.h>
#include <rkplatform/winuser.h>

#include <chrono>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace rk::test {

using namespace std::chrono_literals;

// Bound for anything that should happen promptly; reaching it means the test failed, not that
// the machine is slow.
inline constexpr auto kNoHang = 60s;

inline constexpr char16_t kUsbDriver[] = u"Verlane R620c Card Printer USB";
inline constexpr char16_t kOtherDriver[] = u"Some Office Laser";
inline constexpr char16_t kClientPath[] = u"C:\\Windows\\System32\\rkAsyncUIClient.exe";
inline constexpr char16_t kServerPath[] = u"C:\\Windows\\System32\\spool\\drivers\\x64\\3\\rkAsyncUIServer.dll";
inline constexpr char16_t kResourcePath[] = u"C:\\Windows\\System32\\spool\\drivers\\x64\\3\\rkresource.dll";
inline constexpr char16_t kClientTitle[] = u"Verlane AsyncUI Client";

// Waits until `done` holds; false when the bound passed first.
bool eventually(const std::function<bool()>& done, std::chrono::steady_clock::duration bound = kNoHang);

// Writes the registry key of an installed printer with its driver and port.
void install_printer(const std::u16string& name, const std::u16string& driver, const std::u16string& port = u"USB001");

// Places the built client program under its platform name.
void place_client();

// The sender, loaded from its platform path as the monitors load it.
class Sender {
public:
    Sender();
    ~Sender();
    Sender(const Sender&) = delete;
    Sender& operator=(const Sender&) = delete;

    void send(const std::u16string& printer, const rk::common::NOTIFY_MESSAGE& message) const;
    // The call on a thread of its own; the future is ready when the call has returned.
    std::future<void> send_async(std::u16string printer, rk::common::NOTIFY_MESSAGE message) const;

private:
    HMODULE library_ = nullptr;
    void (*send_)(LPCWSTR, rk::common::NOTIFY_MESSAGE) = nullptr;
};

// A tray client process started by the test.
struct Client {
    HANDLE process = nullptr;
    DWORD id = 0;
};
// Starts the placed client with `argument` (none when empty).
Client start_client(const std::u16string& argument = {});
// Waits for the process to end; its exit code, or nothing when it did not end.
std::optional<DWORD> wait_for_exit(const Client& client);
// The client's notification-area icon, once it has one.
std::optional<rk::platform::TrayIcon> tray_icon_of(DWORD process_id);
// Asks every running client to close (the close event, as a newer client does) and waits until
// none runs.
void stop_clients();

// Open boxes with this caption.
std::vector<rk::platform::ScriptedBox> boxes_captioned(const std::u16string& caption);
// Waits for exactly `count` open boxes with this caption and returns them.
std::vector<rk::platform::ScriptedBox> wait_for_boxes(const std::u16string& caption, size_t count);

// A root with the scripted presenter, the package placed and clients stopped at the end.
class NotifyTest : public ::testing::Test {
protected:
    explicit NotifyTest(double time_scale = 0.01);
    ~NotifyTest() override;

    TestRoot root_;
};

} // namespace rk::test
