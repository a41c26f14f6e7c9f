// Popup menus: made, filled and shown with TrackPopupMenu, which waits for the choice as a prompt
// of the desktop model.
#include "windows_model.h"

#include <rkplatform/strings.h>
#include <rkplatform/winbase.h>

#include <algorithm>

#ifndef ERROR_MENU_ITEM_NOT_FOUND
// Used only when the platform headers do not define it.
#define ERROR_MENU_ITEM_NOT_FOUND 1456L
#endif

namespace rk::platform::desktop {

namespace {

// The caller must hold the desktop lock; the returned pointer is usable only while that lock is
// held and the menu is not destroyed.
Menu* find_menu(Desktop& d, HMENU menu)
{
    auto it = d.menus.find(reinterpret_cast<uintptr_t>(menu));
    return it == d.menus.end() ? nullptr : &it->second;
}

// Shared by InsertMenuW and AppendMenuW. Appending always adds at the end. By position, the item
// goes before the item at that index, or at the end when the index is past the last item. By
// command, it goes before the first item whose id equals `position`, and the call fails if there
// is none.
BOOL insert_item(HMENU handle, UINT position, UINT flags, UINT_PTR id, LPCWSTR text, bool append)
{
    Desktop& d = model();
    std::lock_guard guard(d.lock);
    Menu* menu = find_menu(d, handle);
    if (menu == nullptr) {
        SetLastError(ERROR_INVALID_MENU_HANDLE);
        return FALSE;
    }
    MenuItem item;
    item.id = static_cast<UINT>(id);
    // MF_BYPOSITION only tells how `position` is read, so it is not kept among the item's flags.
    item.flags = flags & ~MF_BYPOSITION;
    // A separator keeps empty text, and its text argument is never read, so it may be null.
    if ((flags & MF_SEPARATOR) == 0)
        item.text = std::u16string(wide_view(text));
    auto at = menu->items.end();
    if (!append) {
        if ((flags & MF_BYPOSITION) != 0) {
            if (position < menu->items.size())
                at = menu->items.begin() + position;
        } else {
            at = std::find_if(menu->items.begin(), menu->items.end(),
                              [&](const MenuItem& existing) { return existing.id == position; });
            if (at == menu->items.end()) {
                SetLastError(ERROR_MENU_ITEM_NOT_FOUND);
                return FALSE;
            }
        }
    }
    menu->items.insert(at, std::move(item));
    return TRUE;
}

} // namespace

} // namespace rk::platform::desktop

using namespace rk::platform;
using namespace rk::platform::desktop;

RKAPI HMENU CreatePopupMenu()
{
    Desktop& d = model();
    std::lock_guard guard(d.lock);
    // Menu handles start at 0x20010 and step by 2, so they stay apart from window and icon
    // handles.
    uintptr_t handle = d.next_menu;
    d.next_menu += 2;
    d.menus.emplace(handle, Menu{});
    return reinterpret_cast<HMENU>(handle);
}

RKAPI BOOL DestroyMenu(HMENU menu)
{
    Desktop& d = model();
    std::lock_guard guard(d.lock);
    // Erasing nothing means the handle was never made or is already destroyed.
    if (d.menus.erase(reinterpret_cast<uintptr_t>(menu)) == 0) {
        SetLastError(ERROR_INVALID_MENU_HANDLE);
        return FALSE;
    }
    return TRUE;
}

RKAPI BOOL InsertMenuW(HMENU menu, UINT position, UINT flags, UINT_PTR id, LPCWSTR text)
{
    return insert_item(menu, position, flags, id, text, false);
}

RKAPI BOOL AppendMenuW(HMENU menu, UINT flags, UINT_PTR id, LPCWSTR text)
{
    return insert_item(menu, 0, flags, id, text, true);
}

RKAPI BOOL SetMenuDefaultItem(HMENU handle, UINT item, UINT by_position)
{
    Desktop& d = model();
    std::lock_guard guard(d.lock);
    Menu* menu = find_menu(d, handle);
    if (menu == nullptr) {
        SetLastError(ERROR_INVALID_MENU_HANDLE);
        return FALSE;
    }
    // (UINT)-1 takes the default away.
    size_t chosen = menu->items.size();
    // Leaving `chosen` equal to the item count marks no item, so for (UINT)-1 the loop below
    // clears every default.
    if (item != static_cast<UINT>(-1)) {
        // With duplicate ids the last match wins. By position, item 2 of a three-item menu chooses
        // the last one.
        for (size_t i = 0; i < menu->items.size(); ++i)
            if (by_position ? i == item : menu->items[i].id == item)
                chosen = i;
        if (chosen == menu->items.size()) {
            SetLastError(ERROR_MENU_ITEM_NOT_FOUND);
            return FALSE;
        }
    }
    // Exactly the chosen item is marked, so at most one item is ever the default.
    for (size_t i = 0; i < menu->items.size(); ++i)
        menu->items[i].is_default = i == chosen;
    return TRUE;
}

// The position, reserved and rectangle arguments are ignored. The items are copied under the lock,
// so later changes to the menu do not reach the prompt being shown.
RKAPI BOOL TrackPopupMenu(HMENU handle, UINT flags, int, int, int, HWND owner, const void*)
{
    auto prompt = std::make_shared<Prompt>();
    prompt->kind = Prompt::Kind::menu;
    prompt->owner = owner;
    {
        Desktop& d = model();
        std::lock_guard guard(d.lock);
        Menu* menu = find_menu(d, handle);
        if (menu == nullptr) {
            SetLastError(ERROR_INVALID_MENU_HANDLE);
            return FALSE;
        }
        auto window = find_window(d, owner);
        if (!window) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return FALSE;
        }
        prompt->items = menu->items;
        prompt->caption = window->title;
    }
    // Blocks while the thread's messages are handled; the result is the chosen command, or 0 when
    // the menu is dismissed or nothing could show it.
    int command = run_prompt(prompt);
    // With TPM_RETURNCMD the command itself is returned. Otherwise a non-zero choice is posted to
    // the owner as WM_COMMAND, and the result is only TRUE or FALSE.
    if ((flags & TPM_RETURNCMD) != 0)
        return command;
    if (command != 0)
        PostMessageW(owner, WM_COMMAND, static_cast<WPARAM>(command), 0);
    return command != 0 ? TRUE : FALSE;
}
