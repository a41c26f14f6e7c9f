// Showing messages to the user: notifications through rkAsyncUIServer on newer systems, message
// boxes on older ones; message threads and the low-ribbon alert.
#include "rklmon.h"

#include <rkplatform/strings.h>
#include <rkplatform/winuser.h>

#include <algorithm>

namespace rk::usbmon {

namespace {

constexpr UINT kBoxStyle = MB_TOPMOST | MB_SETFOREGROUND | MB_SYSTEMMODAL | MB_ICONWARNING;
constexpr LPCWSTR kDialogClass = u"#32770"; // window class of message boxes
constexpr int kTextUnits = 1024;

constexpr int kLowRibbonMessage = 2206;
// How long the low-ribbon alert stays up unless the user dismisses it first.
constexpr DWORD kLowRibbonShown = 10000;
// How long a message thread may take to end after its message was closed.
constexpr DWORD kCloseWait = 5000;

std::u16string load_text(int id)
{
    HMODULE resources = process().resources;
    if (resources == nullptr)
        return {};
    WCHAR text[kTextUnits] = {};
    int length = LoadStringW(resources, static_cast<UINT>(id), text, kTextUnits);
    return std::u16string(text, static_cast<size_t>(std::max(length, 0)));
}

bool message_box(std::u16string_view printer, std::u16string_view text)
{
    const BoundCalls& calls = process().calls;
    if (calls.message_box == nullptr)
        return false;
    HWND owner = calls.active_window != nullptr ? calls.active_window() : nullptr;
    std::u16string caption(printer);
    std::u16string body(text);
    return calls.message_box(owner, body.c_str(), caption.c_str(), kBoxStyle) != 0;
}

// Threads the monitor starts take their parameters through a heap-held shared pointer.
template <class Task>
HANDLE start_thread(LPTHREAD_START_ROUTINE routine, const std::shared_ptr<Task>& task)
{
    auto parameter = std::make_unique<std::shared_ptr<Task>>(task);
    HANDLE thread = CreateThread(nullptr, 0, routine, parameter.get(), 0, nullptr);
    if (thread != nullptr)
        parameter.release(); // the thread owns it now
    return thread;
}

template <class Task>
std::shared_ptr<Task> take_task(LPVOID parameter)
{
    std::unique_ptr<std::shared_ptr<Task>> owned(static_cast<std::shared_ptr<Task>*>(parameter));
    return *owned;
}

} // namespace

// What a message thread shows, and the event it signals when the user has dismissed it.
struct MessageTask {
    MessageTask(std::u16string printer, int message, int caption, HANDLE dismissed)
        : printer_name(std::move(printer)), message_id(message), caption_id(caption), event(dismissed)
    {
    }
    ~MessageTask() { CloseHandle(event); }
    MessageTask(const MessageTask&) = delete;
    MessageTask& operator=(const MessageTask&) = delete;

    const std::u16string printer_name; // key of the notification, caption of the box
    const int message_id;              // rkresource text shown
    const int caption_id;              // rkresource title of the monitor's own boxes
    const HANDLE event;                // auto-reset, signalled at dismissal; owned
};

namespace {

DWORD WINAPI message_thread_main(LPVOID parameter)
{
    std::shared_ptr<MessageTask> task = take_task<MessageTask>(parameter);
    if (!show_message(task->printer_name, task->message_id, task->caption_id))
        return kMessageNotShown;
    SetEvent(task->event);
    return kMessageDismissed;
}

struct AlertTask {
    std::u16string printer_name; // printer whose ribbon runs low
};

DWORD WINAPI low_ribbon_alert_main(LPVOID parameter)
{
    std::shared_ptr<AlertTask> task = take_task<AlertTask>(parameter);
    std::optional<MessageThread> shown = start_message_thread(task->printer_name, kLowRibbonMessage, kCaptionAlert);
    if (!shown)
        return 0;
    WaitForSingleObject(shown->event, kLowRibbonShown);
    // No close request: it would close any open box of the printer, also an error message.
    end_message_thread(*shown, false);
    return 0;
}

} // namespace

bool show_message(std::u16string_view printer, int message_id, int caption_id)
{
    const ProcessState& state = process();
    if (state.vista) {
        if (state.send_async_notification == nullptr)
            return false;
        state.send_async_notification(std::u16string(printer).c_str(),
                                      rk::common::make_resource_message(printer, message_id, caption_id));
        return true;
    }
    return message_box(printer, load_text(message_id));
}

bool show_text_box(std::u16string_view printer, std::u16string_view text)
{
    return message_box(printer, text);
}

bool close_message(std::u16string_view printer)
{
    const ProcessState& state = process();
    if (!state.vista || state.send_async_notification == nullptr)
        return false;
    state.send_async_notification(std::u16string(printer).c_str(), rk::common::make_close_request(printer));
    return true;
}

std::optional<MessageThread> start_message_thread(std::u16string_view printer, int message_id, int caption_id)
{
    HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (event == nullptr)
        return std::nullopt;
    auto task = std::make_shared<MessageTask>(std::u16string(printer), message_id, caption_id, event);
    HANDLE thread = start_thread(message_thread_main, task);
    if (thread == nullptr)
        return std::nullopt;
    return MessageThread{thread, event, std::move(task)};
}

void end_message_thread(MessageThread& shown, bool close_requested)
{
    HANDLE thread = shown.thread;
    shown.thread = nullptr;
    if (thread == nullptr)
        return;
    bool ended = WaitForSingleObject(thread, 0) == WAIT_OBJECT_0;
    if (!ended) {
        const ProcessState& state = process();
        if (state.calls.terminate_thread != nullptr) {
            // The platform ends a thread that shows a message by closing the message first.
            ended = state.calls.terminate_thread(thread, 0) != FALSE;
        } else if (close_requested) {
            // The notification call returns once the tray client has closed the message.
            ended = WaitForSingleObject(thread, kCloseWait) == WAIT_OBJECT_0;
        } else if (!state.vista) {
            // The message box is the dialog window captioned with the printer name.
            if (HWND box = FindWindowW(kDialogClass, shown.task->printer_name.c_str())) {
                PostMessageW(box, WM_CLOSE, 0, 0);
                ended = WaitForSingleObject(thread, kCloseWait) == WAIT_OBJECT_0;
            }
        }
    }
    if (ended)
        CloseHandle(thread);
    else
        process().helpers.adopt(thread);
}

bool start_low_ribbon_alert(std::u16string_view printer)
{
    auto task = std::make_shared<AlertTask>(AlertTask{std::u16string(printer)});
    HANDLE thread = start_thread(low_ribbon_alert_main, task);
    if (thread == nullptr)
        return false;
    process().helpers.adopt(thread);
    return true;
}

} // namespace rk::usbmon
