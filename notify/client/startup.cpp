// The client's start: the predecessor asked to close, the running-client mutex, the window class
// and main window, the close thread and the message loop.
#include "client.h"

#include <rkplatform/strings.h>
#include <rkplatform/winbase.h>

namespace rk::notify::client {

namespace {

// Waits for the close event of the next client (or of "KillProcess") and closes the window.
DWORD WINAPI close_thread(LPVOID parameter)
{
    auto window = static_cast<HWND>(parameter);
    SECURITY_ATTRIBUTES attributes{sizeof attributes, nullptr, TRUE};
    HANDLE close = CreateEventW(&attributes, FALSE, FALSE, kCloseEvent);
    if (close == nullptr)
        return 0;
    WaitForSingleObject(close, INFINITE);
    CloseHandle(close);
    SendMessageW(window, WM_CLOSE, 0, 0);
    return 0;
}

// Asks a client that is running to close.
void close_predecessor()
{
    HANDLE close = OpenEventW(EVENT_MODIFY_STATE, FALSE, kCloseEvent);
    if (close == nullptr)
        return;
    SetEvent(close);
    CloseHandle(close);
}

ATOM register_window_class(HINSTANCE instance)
{
    WNDCLASSEXW window_class{};
    window_class.cbSize = sizeof window_class;
    window_class.style = 0;
    window_class.lpfnWndProc = window_procedure;
    window_class.hInstance = instance;
    window_class.hIcon = LoadIconW(instance, MAKEINTRESOURCEW(kIconResource));
    window_class.hIconSm = static_cast<HICON>(LoadImageW(instance, MAKEINTRESOURCEW(kIconResource), IMAGE_ICON,
                                                         16, 16, LR_DEFAULTCOLOR));
    window_class.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    window_class.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<INT_PTR>(COLOR_BTNFACE + 1));
    window_class.lpszMenuName = nullptr;
    window_class.lpszClassName = kWindowClass;
    return RegisterClassExW(&window_class);
}

} // namespace

ClientState& state()
{
    static ClientState instance; // the client's process-wide state; each field says what guards it
    return instance;
}

int run(HINSTANCE instance, std::u16string_view argument)
{
    ClientState& s = state();
    s.instance = instance;

    close_predecessor();

    // Named objects of the root are open to all its processes, which is what the platform's
    // descriptor with a null access list gives the mutex there.
    SECURITY_ATTRIBUTES attributes{sizeof attributes, nullptr, TRUE};
    bool created = false;
    HANDLE mutex = OpenMutexW(MUTEX_ALL_ACCESS, TRUE, kClientMutex);
    if (mutex == nullptr) {
        mutex = CreateMutexW(&attributes, TRUE, kClientMutex);
        created = mutex != nullptr;
    }

    Command command = read_command_line(argument);
    if (command.kill_process) {
        if (created)
            CloseHandle(mutex);
        return 1;
    }

    register_window_class(instance);

    if (command.printer_refused)
        OutputDebugStringA("rkAsyncUIClient: the printer name argument is longer than 259 characters; not watched");
    if (!command.printer.empty()) {
        s.command_line_printer = command.printer;
        start_named_printer_watcher(command.printer);
    }

    HWND window = CreateWindowExW(0, kWindowClass, kWindowTitle, 0, 0, 0, 100, 100, nullptr, nullptr, instance, nullptr);
    if (window == nullptr) {
        MessageBoxW(nullptr, u"Unable to create Window", kWindowTitle, kErrorBoxFlags);
        return 1;
    }
    s.main_window = window;

    if (HANDLE thread = CreateThread(nullptr, 0, close_thread, window, 0, nullptr); thread != nullptr)
        CloseHandle(thread);

    MSG message{};
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    UnregisterClassW(kWindowClass, instance);
    unload_resource_library();
    return static_cast<int>(message.wParam);
}

} // namespace rk::notify::client
