// Windows, window classes and the threads' message queues of the desktop model: creating and
// destroying windows, posting, sending across threads, getting and dispatching messages.
//
// As on the platform, a message sent to a window of another thread is handled by that thread
// when it next looks at its queue (in GetMessageW, or in the modal wait of a message box or
// menu), and a thread waiting for a sent message handles the messages sent to it meanwhile.
#include "sync_objects.h"
#include "windows_model.h"

#include <rkplatform/strings.h>
#include <rkplatform/winbase.h>

#include <algorithm>
#include <cerrno>
#include <poll.h>

namespace rk::platform::desktop {

namespace {

// Ends the thread's queue when the thread ends: messages still sent to it are answered with 0 and
// its windows are gone, so no other thread waits for it.
struct QueueHolder {
    // Keeps one process-wide model of classes, windows and per-thread queues under a single mutex,
    // and carries messages between threads through it. Each thread gets its ThreadQueue on first
    // need, with a wake descriptor that other threads ring after adding to its posted or sent
    // lists. The owning thread waits on that descriptor with the lock released. Window procedures
    // run only through call_window, which takes the lock itself only to find the procedure, so
    // callers must not hold it. A procedure may therefore call back into any function here. When a
    // thread ends, its thread_local holder retires the queue.
    std::shared_ptr<ThreadQueue> queue;

    ~QueueHolder()
    {
        // The queue is null when this thread never called current_queue, or when making its wake
        // descriptor failed.
        if (!queue)
            return;
        std::vector<TrayEntry> dropped;
        {
            Desktop& d = model();
            std::lock_guard guard(d.lock);
            queue->alive = false;
            // Each waiting sender is marked done and woken without a result being stored, so its
            // SendMessageW loop ends instead of waiting forever.
            for (auto& sent : queue->sent) {
                sent->done = true;
                ring(*sent->waiter);
            }
            queue->sent.clear();
            // The thread's windows are dropped from the map without WM_DESTROY or WM_NCDESTROY,
            // since the thread that would run their procedures is ending.
            std::erase_if(d.windows, [&](const auto& entry) { return entry.second->queue == queue; });
            // Tray entries whose window is gone (including windows just erased above) are
            // collected here and withdrawn only after the lock is released, as DestroyWindow does.
            std::erase_if(d.tray, [&](const TrayEntry& entry) {
                if (find_window(d, entry.window))
                    return false;
                dropped.push_back(entry);
                return true;
            });
        }
        for (const TrayEntry& entry : dropped)
            withdraw_tray(entry);
    }
};

// Destroyed at thread exit, which is what runs the queue teardown above.
thread_local QueueHolder this_thread_queue;

// Blocks until the wake descriptor is readable, retrying a poll cut short by a signal. It then
// drains the descriptor so the next wait blocks until the next ring.
void wait_for(int fd)
{
    pollfd entry{fd, POLLIN, 0};
    while (::poll(&entry, 1, -1) < 0 && errno == EINTR) {
    }
    unix_io::drain(fd);
}

// A zero min and max pair means no filter, otherwise the range is inclusive. For example, min =
// max = WM_USER passes only WM_USER. A null window passes messages for any window and thread
// messages alike.
bool matches(const MSG& message, HWND window, UINT filter_min, UINT filter_max)
{
    if (window != nullptr && message.hwnd != window)
        return false;
    if (filter_min == 0 && filter_max == 0)
        return true;
    return message.message >= filter_min && message.message <= filter_max;
}

// An integer resource name is matched against atoms, a string name case-insensitively. The pointer
// returned points into d.classes, so it is valid only while the lock is held and the vector is
// unchanged.
const WindowClass* find_class(Desktop& d, LPCWSTR name)
{
    for (const WindowClass& entry : d.classes) {
        if (IS_INTRESOURCE(name) ? entry.atom == static_cast<ATOM>(reinterpret_cast<ULONG_PTR>(name))
                                 : wide_iequals(entry.name, wide_view(name)))
            return &entry;
    }
    return nullptr;
}

// Takes the next posted message that matches, or WM_QUIT when one is due. Caller holds the lock.
std::optional<MSG> take_posted(ThreadQueue& queue, HWND window, UINT filter_min, UINT filter_max, bool remove)
{
    // Matching messages come out oldest first; non-matching ones are skipped and stay queued in
    // their order.
    for (auto it = queue.posted.begin(); it != queue.posted.end(); ++it) {
        if (!matches(*it, window, filter_min, filter_max))
            continue;
        MSG message = *it;
        if (remove)
            queue.posted.erase(it);
        return message;
    }
    // WM_QUIT is produced only when no posted message matches, and regardless of the filter. A
    // peek without removal leaves the flag set, so the same WM_QUIT is seen again.
    if (queue.quit) {
        MSG message{};
        message.message = WM_QUIT;
        message.wParam = static_cast<WPARAM>(queue.quit_code);
        if (remove)
            queue.quit = false;
        return message;
    }
    return std::nullopt;
}

} // namespace

// The function-local static is built on first call, and C++ makes that construction thread-safe.
Desktop& model()
{
    static Desktop instance; // process-wide desktop model, guarded by instance.lock
    return instance;
}

std::shared_ptr<ThreadQueue> current_queue()
{
    // Creation is retried on each call until a wake descriptor can be made; until then callers get
    // null.
    if (!this_thread_queue.queue) {
        unix_io::UniqueFd wake = unix_io::make_wake_fd();
        if (!wake)
            return nullptr;
        this_thread_queue.queue = std::make_shared<ThreadQueue>(current_thread_id(), std::move(wake));
    }
    return this_thread_queue.queue;
}

void ring(const ThreadQueue& queue)
{
    unix_io::ring(queue.wake.get());
}

// Windows are keyed by the handle's integer value. Null is returned for unknown handles. The
// caller holds the lock.
std::shared_ptr<Window> find_window(Desktop& d, HWND handle)
{
    auto it = d.windows.find(reinterpret_cast<uintptr_t>(handle));
    return it == d.windows.end() ? nullptr : it->second;
}

// Only the procedure pointer is read under the lock; the call itself runs unlocked so the
// procedure may re-enter this API. An unknown window yields 0.
LRESULT call_window(HWND window, UINT message, WPARAM wparam, LPARAM lparam)
{
    WNDPROC procedure = nullptr;
    {
        Desktop& d = model();
        std::lock_guard guard(d.lock);
        if (auto found = find_window(d, window))
            procedure = found->procedure;
    }
    return procedure != nullptr ? procedure(window, message, wparam, lparam) : 0;
}

// Handles the oldest message sent to this thread. The lock is dropped during the procedure and
// retaken before the result and done are stored, so the waiter's check of done sees both.
// Returning true lets callers loop until sent messages are exhausted before looking at posted
// ones.
bool handle_one_sent(ThreadQueue& queue, std::unique_lock<std::mutex>& lock)
{
    if (queue.sent.empty())
        return false;
    std::shared_ptr<SentMessage> sent = queue.sent.front();
    queue.sent.pop_front();
    lock.unlock();
    LRESULT result = call_window(sent->window, sent->message, sent->wparam, sent->lparam);
    lock.lock();
    sent->result = result;
    sent->done = true;
    ring(*sent->waiter);
    return true;
}

} // namespace rk::platform::desktop

using namespace rk::platform;
using namespace rk::platform::desktop;

RKAPI ATOM RegisterClassExW(const WNDCLASSEXW* window_class)
{
    // The class name must be a non-empty string, not an atom, so that the copy below can be made.
    if (window_class == nullptr || window_class->cbSize != sizeof(WNDCLASSEXW) ||
        window_class->lpfnWndProc == nullptr || window_class->lpszClassName == nullptr ||
        IS_INTRESOURCE(window_class->lpszClassName) || *window_class->lpszClassName == 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    Desktop& d = model();
    std::lock_guard guard(d.lock);
    // Names are compared case-insensitively, so "Foo" and "FOO" collide.
    if (find_class(d, window_class->lpszClassName) != nullptr) {
        SetLastError(ERROR_CLASS_ALREADY_EXISTS);
        return 0;
    }
    WindowClass entry;
    entry.name = std::u16string(wide_view(window_class->lpszClassName));
    // Atoms come from a counter that only rises, so an unregistered class's atom is not handed out
    // again.
    entry.atom = d.next_atom++;
    entry.info = *window_class;
    entry.info.lpszClassName = nullptr; // the caller's string may go; the name is kept above
    entry.info.lpszMenuName = nullptr;
    d.classes.push_back(std::move(entry));
    SetLastError(ERROR_SUCCESS);
    return d.classes.back().atom;
}

// The instance argument is ignored; a class is found by atom or name alone.
RKAPI BOOL UnregisterClassW(LPCWSTR class_name, HINSTANCE)
{
    Desktop& d = model();
    std::lock_guard guard(d.lock);
    const WindowClass* entry = class_name != nullptr ? find_class(d, class_name) : nullptr;
    if (entry == nullptr) {
        SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
        return FALSE;
    }
    // Windows record their class by name, so any live window with that name blocks removal.
    for (auto& [handle, window] : d.windows) {
        if (wide_iequals(window->class_name, entry->name)) {
            SetLastError(ERROR_CLASS_HAS_WINDOWS);
            return FALSE;
        }
    }
    // Removal goes by address because entry points into d.classes itself.
    std::erase_if(d.classes, [&](const WindowClass& c) { return &c == entry; });
    return TRUE;
}

RKAPI HWND CreateWindowExW(DWORD, LPCWSTR class_name, LPCWSTR window_name, DWORD style, int x, int y, int width,
                           int height, HWND parent, HMENU menu, HINSTANCE instance, LPVOID parameter)
{
    std::shared_ptr<ThreadQueue> queue = current_queue();
    if (!queue) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    // The window enters the map before WM_NCCREATE is sent, so its procedure can already use the
    // handle during creation.
    auto window = std::make_shared<Window>();
    {
        Desktop& d = model();
        std::lock_guard guard(d.lock);
        const WindowClass* entry = class_name != nullptr ? find_class(d, class_name) : nullptr;
        if (entry == nullptr) {
            SetLastError(ERROR_CANNOT_FIND_WND_CLASS);
            return nullptr;
        }
        if (parent != nullptr && !find_window(d, parent)) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return nullptr;
        }
        // Handles come from a counter advanced by two per window.
        window->handle = reinterpret_cast<HWND>(d.next_window);
        d.next_window += 2;
        window->class_name = entry->name;
        window->title = std::u16string(wide_view(window_name));
        window->procedure = entry->info.lpfnWndProc;
        window->instance = instance;
        window->owner = parent;
        window->style = style;
        // Binding the window to the creating thread's queue decides who runs its procedure for
        // sent messages and who may dispatch to it or destroy it.
        window->queue = queue;
        d.windows.emplace(reinterpret_cast<uintptr_t>(window->handle), window);
    }
    HWND handle = window->handle;
    CREATESTRUCTW create{};
    create.lpCreateParams = parameter;
    create.hInstance = instance;
    create.hMenu = menu;
    create.hwndParent = parent;
    create.cx = width;
    create.cy = height;
    create.x = x;
    create.y = y;
    create.style = static_cast<LONG>(style);
    create.lpszName = window_name;
    create.lpszClass = class_name;
    auto lparam = reinterpret_cast<LPARAM>(&create);
    // A zero from WM_NCCREATE or -1 from WM_CREATE cancels creation, and the half-made window
    // still gets WM_DESTROY and WM_NCDESTROY. DefWindowProcW answers TRUE to WM_NCCREATE, so a
    // procedure that defers to it proceeds.
    if (!call_window(handle, WM_NCCREATE, 0, lparam) || call_window(handle, WM_CREATE, 0, lparam) == -1) {
        DestroyWindow(handle);
        SetLastError(ERROR_CANCELLED);
        return nullptr;
    }
    SetLastError(ERROR_SUCCESS);
    return handle;
}

RKAPI BOOL DestroyWindow(HWND handle)
{
    std::shared_ptr<ThreadQueue> queue = current_queue();
    {
        Desktop& d = model();
        std::lock_guard guard(d.lock);
        auto window = find_window(d, handle);
        if (!window) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return FALSE;
        }
        if (window->queue != queue) {
            SetLastError(ERROR_ACCESS_DENIED); // only the window's own thread destroys it
            return FALSE;
        }
    }
    // The window stays in the map during both messages, so the procedure can still use its handle;
    // removal follows under a fresh lock.
    call_window(handle, WM_DESTROY, 0, 0);
    call_window(handle, WM_NCDESTROY, 0, 0);
    std::vector<TrayEntry> dropped;
    {
        Desktop& d = model();
        std::lock_guard guard(d.lock);
        d.windows.erase(reinterpret_cast<uintptr_t>(handle));
        if (d.foreground == handle)
            d.foreground = nullptr;
        if (d.focus == handle)
            d.focus = nullptr;
        std::erase_if(d.tray, [&](const TrayEntry& entry) {
            if (entry.window != handle)
                return false;
            dropped.push_back(entry);
            return true;
        });
    }
    for (const TrayEntry& entry : dropped)
        withdraw_tray(entry);
    return TRUE;
}

RKAPI BOOL IsWindow(HWND handle)
{
    Desktop& d = model();
    std::lock_guard guard(d.lock);
    return find_window(d, handle) ? TRUE : FALSE;
}

RKAPI LRESULT DefWindowProcW(HWND handle, UINT message, WPARAM, LPARAM)
{
    switch (message) {
    // CreateWindowExW treats a zero here as a refusal, so the default must be nonzero.
    case WM_NCCREATE:
        return TRUE;
    // Closing by default destroys the window; this works only on the window's own thread, as
    // DestroyWindow enforces.
    case WM_CLOSE:
        DestroyWindow(handle);
        return 0;
    default:
        return 0;
    }
}

RKAPI HWND FindWindowW(LPCWSTR class_name, LPCWSTR window_name)
{
    Desktop& d = model();
    std::lock_guard guard(d.lock);
    // The map is walked from the highest handle down; with handles rising, the most recently
    // created match is returned. A null class or title matches any.
    for (auto it = d.windows.rbegin(); it != d.windows.rend(); ++it) {
        const Window& window = *it->second;
        if (class_name != nullptr && !wide_iequals(window.class_name, wide_view(class_name)))
            continue;
        if (window_name != nullptr && !wide_iequals(window.title, wide_view(window_name)))
            continue;
        return window.handle;
    }
    SetLastError(ERROR_SUCCESS);
    return nullptr;
}

RKAPI int GetWindowTextW(HWND handle, LPWSTR text, int max_count)
{
    Desktop& d = model();
    std::lock_guard guard(d.lock);
    auto window = find_window(d, handle);
    if (!window) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    // A valid window with no buffer or a non-positive size yields 0 without setting an error.
    if (text == nullptr || max_count <= 0)
        return 0;
    return static_cast<int>(wide_copy(text, static_cast<size_t>(max_count), window->title));
}

RKAPI BOOL SetForegroundWindow(HWND handle)
{
    Desktop& d = model();
    std::lock_guard guard(d.lock);
    // Any thread's window can be made foreground; focus, by contrast, is limited to the caller's
    // own windows.
    if (!find_window(d, handle))
        return FALSE;
    d.foreground = handle;
    return TRUE;
}

RKAPI HWND GetForegroundWindow()
{
    Desktop& d = model();
    std::lock_guard guard(d.lock);
    return d.foreground;
}

RKAPI HWND SetFocus(HWND handle)
{
    std::shared_ptr<ThreadQueue> queue = current_queue();
    Desktop& d = model();
    std::lock_guard guard(d.lock);
    // A null handle clears the focus. The previous focus is returned even if it belongs to another
    // thread.
    if (handle != nullptr) {
        auto window = find_window(d, handle);
        if (!window || window->queue != queue) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return nullptr;
        }
    }
    HWND previous = d.focus;
    d.focus = handle;
    return previous;
}

RKAPI BOOL GetCursorPos(LPPOINT point)
{
    if (point == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    Desktop& d = model();
    std::lock_guard guard(d.lock);
    *point = d.cursor;
    return TRUE;
}

RKAPI BOOL GetMessageW(LPMSG message, HWND window, UINT filter_min, UINT filter_max)
{
    std::shared_ptr<ThreadQueue> queue = current_queue();
    if (message == nullptr || !queue) {
        SetLastError(message == nullptr ? ERROR_INVALID_PARAMETER : ERROR_NOT_ENOUGH_MEMORY);
        // The BOOL result carries -1 for errors, FALSE for WM_QUIT and TRUE otherwise.
        return -1;
    }
    Desktop& d = model();
    std::unique_lock lock(d.lock);
    // The window filter is validated once. If that window is destroyed later, the loop simply
    // waits, since nothing more can match it.
    if (window != nullptr && !find_window(d, window)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return -1;
    }
    for (;;) {
        if (handle_one_sent(*queue, lock))
            continue;
        if (std::optional<MSG> taken = take_posted(*queue, window, filter_min, filter_max, true)) {
            // Prompt answers posted as thread messages are consumed here rather than returned; the
            // loop then looks for the next message.
            if (taken->hwnd == nullptr && taken->message == kPromptAnswerMessage) {
                take_posted_answer(d, *taken); // for a prompt already over
                continue;
            }
            *message = *taken;
            return taken->message == WM_QUIT ? FALSE : TRUE;
        }
        // The lock is released for the wait so other threads can post or send to this queue and
        // ring it.
        lock.unlock();
        wait_for(queue->wake.get());
        lock.lock();
    }
}

RKAPI BOOL PeekMessageW(LPMSG message, HWND window, UINT filter_min, UINT filter_max, UINT remove)
{
    std::shared_ptr<ThreadQueue> queue = current_queue();
    if (message == nullptr || !queue) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    Desktop& d = model();
    std::unique_lock lock(d.lock);
    // All pending sent messages are handled before the posted queue is looked at, and the function
    // never blocks.
    while (handle_one_sent(*queue, lock)) {
    }
    // Stale prompt answers are purged whatever the filter or removal flag.
    std::erase_if(queue->posted, [&](const MSG& posted) {
        if (posted.hwnd != nullptr || posted.message != kPromptAnswerMessage)
            return false;
        take_posted_answer(d, posted); // for a prompt already over
        return true;
    });
    // Only the PM_REMOVE bit is consulted. WM_QUIT is returned as TRUE here, unlike GetMessageW.
    std::optional<MSG> taken = take_posted(*queue, window, filter_min, filter_max, (remove & PM_REMOVE) != 0);
    if (!taken)
        return FALSE;
    *message = *taken;
    return TRUE;
}

RKAPI BOOL TranslateMessage(const MSG*)
{
    // Only key messages are translated, and no keyboard reaches this desktop.
    return FALSE;
}

RKAPI LRESULT DispatchMessageW(const MSG* message)
{
    // Thread messages such as WM_QUIT have no window and are not dispatched.
    if (message == nullptr || message->hwnd == nullptr)
        return 0;
    std::shared_ptr<ThreadQueue> queue = current_queue();
    {
        Desktop& d = model();
        std::lock_guard guard(d.lock);
        auto window = find_window(d, message->hwnd);
        // Only the calling thread's own windows are dispatched to.
        if (!window || window->queue != queue) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return 0;
        }
    }
    return call_window(message->hwnd, message->message, message->wParam, message->lParam);
}

RKAPI BOOL PostMessageW(HWND window, UINT message, WPARAM wparam, LPARAM lparam)
{
    // A null window posts a thread message to the caller's own queue.
    std::shared_ptr<ThreadQueue> target = window == nullptr ? current_queue() : nullptr;
    Desktop& d = model();
    std::lock_guard guard(d.lock);
    if (window != nullptr) {
        auto found = find_window(d, window);
        if (!found) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return FALSE;
        }
        target = found->queue;
    }
    // A queue whose thread has ended accepts nothing more.
    if (!target || !target->alive) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    MSG posted{window, message, wparam, lparam, GetTickCount(), d.cursor};
    target->posted.push_back(posted);
    ring(*target);
    return TRUE;
}

RKAPI LRESULT SendMessageW(HWND window, UINT message, WPARAM wparam, LPARAM lparam)
{
    std::shared_ptr<ThreadQueue> me = current_queue();
    Desktop& d = model();
    std::unique_lock lock(d.lock);
    auto found = find_window(d, window);
    if (!found) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    // A send to a window of the calling thread is a direct call, with no queuing.
    if (found->queue == me) {
        lock.unlock();
        return call_window(window, message, wparam, lparam);
    }
    // A caller without a queue cannot be woken, and an ended target would never answer; both get
    // 0.
    if (!me || !found->queue->alive)
        return 0;
    auto sent = std::make_shared<SentMessage>();
    sent->window = window;
    sent->message = message;
    sent->wparam = wparam;
    sent->lparam = lparam;
    sent->waiter = me;
    std::shared_ptr<ThreadQueue> target = found->queue;
    target->sent.push_back(sent);
    ring(*target);
    // While waiting, the sender handles messages sent to its own thread. Two threads sending to
    // each other therefore both make progress.
    while (!sent->done) {
        if (handle_one_sent(*me, lock))
            continue;
        lock.unlock();
        wait_for(me->wake.get());
        lock.lock();
    }
    return sent->result;
}

RKAPI void PostQuitMessage(int exit_code)
{
    std::shared_ptr<ThreadQueue> queue = current_queue();
    if (!queue)
        return;
    Desktop& d = model();
    std::lock_guard guard(d.lock);
    // Quit is a flag, not a queued message. A second call replaces the code, and one WM_QUIT is
    // delivered per setting. For example, PostQuitMessage(3) makes GetMessageW return FALSE with
    // wParam 3 once no matching posted message remains.
    queue->quit = true;
    queue->quit_code = exit_code;
    ring(*queue);
}
