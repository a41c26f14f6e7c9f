// The client's hidden main window: its procedure, the notification-area icon, the popup menu, the
// About box and the resource library the window's life brackets.
#include "client.h"

#include <rkplatform/shellapi.h>
#include <rkplatform/strings.h>
#include <rkplatform/winbase.h>

namespace rk::notify::client {

namespace {

// The library is looked for at the system directory followed by this folder and file name.
constexpr char16_t kResourceFolder[] = u"\\Spool\\Drivers\\x64\\3";
constexpr char16_t kResourceFile[] = u"rkresource.dll";
constexpr UINT kSystemPathUnits = 4096;
constexpr char16_t kAboutText[] = u"Verlane Pellora Class Printers \nVerlane Card Systems \n\n";

// Mouse events on the icon come back as kTrayMessage, with the mouse message in lparam's low word.
// WM_SETTINGCHANGE adds the icon again.
void add_tray_icon(HWND window)
{
    NOTIFYICONDATAW icon{};
    icon.cbSize = sizeof icon;
    icon.hWnd = window;
    icon.uID = kTrayIconId;
    icon.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
    icon.uCallbackMessage = kTrayMessage;
    icon.hIcon = LoadIconW(state().instance, MAKEINTRESOURCEW(kIconResource));
    rk::platform::wide_copy(icon.szTip, std::size(icon.szTip), kTrayTip);
    Shell_NotifyIconW(NIM_ADD, &icon);
}

// The icon is identified by the same window and id used when adding it.
void delete_tray_icon(HWND window)
{
    NOTIFYICONDATAW icon{};
    icon.cbSize = sizeof icon;
    icon.hWnd = window;
    icon.uID = kTrayIconId;
    Shell_NotifyIconW(NIM_DELETE, &icon);
}

void show_about_box(HWND window)
{
    MessageBoxW(window, kAboutText, kWindowTitle, kAboutBoxFlags);
}

// TPM_RETURNCMD makes TrackPopupMenu return the chosen id, or 0 when dismissed, instead of posting
// it. That value is then sent as WM_COMMAND, where 0 falls to on_command's default.
void show_popup_menu(HWND window)
{
    if (state().busy)
        return;
    HMENU menu = CreatePopupMenu();
    if (menu == nullptr)
        return;
    POINT cursor{};
    GetCursorPos(&cursor);
    InsertMenuW(menu, 0, MF_BYPOSITION | MF_STRING, kCommandAbout, u"About...");
    InsertMenuW(menu, 1, MF_BYPOSITION | MF_STRING, kCommandExit, u"Exit");
    SetMenuDefaultItem(menu, kCommandAbout, FALSE);
    SetFocus(window);
    SendMessageW(window, WM_INITMENUPOPUP, reinterpret_cast<WPARAM>(menu), 0);
    UINT command = static_cast<UINT>(TrackPopupMenu(menu, TPM_RETURNCMD | TPM_NONOTIFY | TPM_RIGHTBUTTON, cursor.x,
                                                    cursor.y, 0, window, nullptr));
    SendMessageW(window, WM_COMMAND, command, 0);
    DestroyMenu(menu);
}

// MessageBoxW runs its own loop that still dispatches tray messages to this window. While busy,
// every command, including a second About, is ignored and answered with 1.
LRESULT on_command(HWND window, UINT command)
{
    ClientState& s = state();
    if (s.busy)
        return 1;
    switch (command) {
    case kCommandAbout:
        s.busy = true;
        show_about_box(window);
        s.busy = false;
        return 0;
    // The WM_CLOSE handler unloads again; that second call finds the handle already null.
    case kCommandExit:
        unload_resource_library();
        PostMessageW(window, WM_CLOSE, 0, 0);
        return 0;
    default:
        return 1;
    }
}

// A double click opens About through WM_COMMAND. A right-button release shows the menu, then posts
// kMenuDone, which the procedure answers with 0.
void on_tray_icon(HWND window, UINT mouse_message)
{
    SetForegroundWindow(window);
    switch (mouse_message) {
    case WM_LBUTTONDBLCLK:
        SendMessageW(window, WM_COMMAND, kCommandAbout, 0);
        break;
    case WM_RBUTTONUP:
        SetForegroundWindow(window);
        show_popup_menu(window);
        PostMessageW(window, kMenuDone, 0, 0);
        break;
    default:
        break;
    }
}

} // namespace

// Returns without loading when the system directory is empty or too long; resource_text then
// yields nothing and those messages show no box. The library is loaded outside the lock. If a
// handle is already stored, the new one is freed, so only one stays loaded.
void load_resource_library()
{
    WCHAR system_directory[kSystemPathUnits];
    UINT length = GetSystemDirectoryW(system_directory, kSystemPathUnits);
    if (length == 0 || length >= kSystemPathUnits)
        return;
    std::u16string path = std::u16string(system_directory, length) + kResourceFolder + u"\\" + kResourceFile;
    HMODULE library = LoadLibraryW(path.c_str());
    ClientState& s = state();
    std::lock_guard guard(s.resource_lock);
    if (s.resource_library == nullptr)
        s.resource_library = library;
    else if (library != nullptr)
        FreeLibrary(library);
}

void unload_resource_library()
{
    ClientState& s = state();
    std::lock_guard guard(s.resource_lock);
    if (s.resource_library != nullptr)
        FreeLibrary(s.resource_library);
    s.resource_library = nullptr;
}

// WM_CREATE arrives inside CreateWindowExW, before run stores the window, so main_window is set
// here first. The library is loaded before any registration starts, so the first messages can find
// their resource text.
LRESULT CALLBACK window_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam)
{
    switch (message) {
    case WM_CREATE:
        state().main_window = window;
        add_tray_icon(window);
        load_resource_library();
        register_package_printers();
        return 0;
    // DefWindowProcW destroys the window, and PostQuitMessage(0) ends run's loop with exit code 0.
    case WM_CLOSE:
        unload_resource_library();
        delete_tray_icon(window);
        PostQuitMessage(0);
        return DefWindowProcW(window, message, wparam, lparam);
    case WM_SETTINGCHANGE:
        add_tray_icon(window);
        return 0;
    case WM_COMMAND:
        return on_command(window, LOWORD(wparam));
    case WM_INITMENUPOPUP:
    case kMenuDone:
        return 0;
    case kTrayMessage:
        on_tray_icon(window, LOWORD(lparam));
        return 0;
    default:
        return DefWindowProcW(window, message, wparam, lparam);
    }
}

} // namespace rk::notify::client
