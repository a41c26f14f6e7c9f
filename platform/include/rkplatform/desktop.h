// The Linux side of the user interface: which presenter shows message boxes and menus, and the
// script's view of every box, menu and notification-area icon open in the processes of the root,
// through which tests (and people without a desktop) answer them.
#pragma once

#include "wintypes.h"

#include <string>
#include <vector>

namespace rk::platform {

enum class Presenter {
    terminal, // prompts on the controlling terminal
    desktop,  // dialogs on the desktop session (zenity), the terminal where there is none
    scripted, // every box and menu waits for an answer given through the calls below
};

// RK_MESSAGEBOX ("terminal", "desktop" or "scripted"); unset or unknown: the desktop where a
// display and zenity exist, else the terminal.
Presenter message_box_presenter();
// Chooses the presenter for this process and the processes it starts.
void set_message_box_presenter(Presenter presenter);

// A message box waiting for its answer, in any process of the root (scripted presenter).
struct ScriptedBox {
    std::string id;               // identifies the box while it is open
    DWORD process_id = 0;         // process that shows it
    std::u16string caption;
    std::u16string text;
    UINT flags = 0;               // the MB_* flags it was shown with
    unsigned long long owner = 0; // owner window handle in that process, 0 for none
    std::u16string owner_title;   // the owner window's title
};
// Open boxes, oldest first.
std::vector<ScriptedBox> scripted_boxes();
// Answers a box with one of its buttons (IDOK, IDCANCEL, ...); false when the box is gone or has
// no such button.
bool press(const ScriptedBox& box, int answer);

struct ScriptedMenuItem {
    UINT id = 0;          // command identifier
    std::u16string text;
    bool is_default = false;
};
// A popup menu waiting for a choice (scripted presenter).
struct ScriptedMenu {
    std::string id;
    DWORD process_id = 0;
    unsigned long long owner = 0;
    std::u16string owner_title;
    std::vector<ScriptedMenuItem> items; // in menu order
};
std::vector<ScriptedMenu> scripted_menus();
// Chooses an item by command identifier, or dismisses the menu with 0; false when the menu is
// gone or has no such item.
bool choose(const ScriptedMenu& menu, UINT command);

// A notification-area icon (whatever the presenter).
struct TrayIcon {
    std::string id;
    DWORD process_id = 0;
    UINT icon_id = 0;                // the icon's identifier among its window's icons
    unsigned long long window = 0;   // its window in that process
    std::u16string window_title;
    UINT callback_message = 0;
    std::u16string tip;
    UINT image_width = 0;            // the icon image shown, 0 when none
    UINT image_height = 0;
    UINT image_colours = 0;
};
std::vector<TrayIcon> tray_icons();
// A mouse event on the icon (WM_LBUTTONDBLCLK, WM_RBUTTONUP, ...), delivered to its window as
// its callback message; false when the icon is gone.
bool send_tray_event(const TrayIcon& icon, UINT mouse_message);

} // namespace rk::platform
