// Notification-area icons (Shell_NotifyIconW) and the script's view of them: each icon is
// published for every process of the root, and a click made through send_tray_event reaches
// the icon's window as its callback message.
#include "windows_model.h"

#include <rkplatform/strings.h>
#include <rkplatform/winbase.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace rk::platform::desktop {

namespace {

// Only the fields whose NIF_ flag is set are copied, so NIM_MODIFY leaves the others as they were.
// The tip's length is bounded by the size of szTip.
void take_fields(TrayEntry& entry, const NOTIFYICONDATAW& data)
{
    if ((data.uFlags & NIF_MESSAGE) != 0)
        entry.callback_message = data.uCallbackMessage;
    if ((data.uFlags & NIF_ICON) != 0)
        entry.icon = data.hIcon;
    if ((data.uFlags & NIF_TIP) != 0)
        entry.tip = std::u16string(data.szTip, wide_length(data.szTip, std::size(data.szTip)));
}

} // namespace

} // namespace rk::platform::desktop

namespace rk::platform {

// Built from the "tray" records of every live process, oldest first. Missing numbers read as 0.
// The image field is read as width, height and colours, and any of these that do not parse keep
// TrayIcon's defaults.
std::vector<TrayIcon> tray_icons()
{
    std::vector<TrayIcon> icons;
    for (const desktop::Record& record : desktop::read_records("tray")) {
        TrayIcon icon;
        icon.id = record.id;
        icon.process_id = record.process_id;
        icon.icon_id = static_cast<UINT>(desktop::record_number(record, "icon_id"));
        icon.window = desktop::record_number(record, "window");
        icon.callback_message = static_cast<UINT>(desktop::record_number(record, "callback"));
        if (auto it = record.fields.find("window_title"); it != record.fields.end())
            icon.window_title = desktop::unescape_value(it->second);
        if (auto it = record.fields.find("tip"); it != record.fields.end())
            icon.tip = desktop::unescape_value(it->second);
        if (auto it = record.fields.find("image"); it != record.fields.end())
            std::sscanf(it->second.c_str(), "%u %u %u", &icon.image_width, &icon.image_height, &icon.image_colours);
        icons.push_back(std::move(icon));
    }
    return icons;
}

// The serial sent is the part of the id "<pid>-<serial>" after the dash. The icon must still be
// among the published icons, which are read again from the folder here. The receiving process then
// checks the message range itself.
bool send_tray_event(const TrayIcon& icon, UINT mouse_message)
{
    size_t dash = icon.id.find('-');
    if (dash == std::string::npos)
        return false;
    bool open = false;
    for (const TrayIcon& current : tray_icons())
        open = open || current.id == icon.id;
    return open && desktop::send_to_process(icon.process_id, "tray " + icon.id.substr(dash + 1) + " " +
                                                                 std::to_string(mouse_message));
}

} // namespace rk::platform

using namespace rk::platform;
using namespace rk::platform::desktop;

RKAPI BOOL Shell_NotifyIconW(DWORD message, PNOTIFYICONDATAW data)
{
    // A record smaller than the V2 layout is rejected.
    if (data == nullptr || data->cbSize < NOTIFYICONDATAW_V2_SIZE) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // Only the fields the record's size covers are read.
    NOTIFYICONDATAW fields{};
    // Copies at most the record's own size, so a larger caller structure is not over-read, and
    // fields that a smaller one does not reach stay zero.
    std::memcpy(&fields, data, std::min<size_t>(data->cbSize, sizeof fields));
    TrayEntry published;
    bool withdraw = false;
    {
        Desktop& d = model();
        std::lock_guard guard(d.lock);
        // The window must be known to this process's model.
        if (!find_window(d, fields.hWnd)) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return FALSE;
        }
        // An icon is identified by its window together with its uID.
        auto it = std::find_if(d.tray.begin(), d.tray.end(), [&](const TrayEntry& entry) {
            return entry.window == fields.hWnd && entry.id == fields.uID;
        });
        switch (message) {
        case NIM_ADD:
            if (it != d.tray.end())
                return FALSE; // the window already has this icon
            // The serial names the icon's record file, so it must stay the same for the life of
            // the entry.
            published.serial = d.next_serial++;
            published.window = fields.hWnd;
            published.id = fields.uID;
            take_fields(published, fields);
            d.tray.push_back(published);
            break;
        case NIM_MODIFY:
            if (it == d.tray.end())
                return FALSE;
            take_fields(*it, fields);
            published = *it;
            break;
        case NIM_DELETE:
            if (it == d.tray.end())
                return FALSE;
            published = *it;
            d.tray.erase(it);
            withdraw = true;
            break;
        default:
            SetLastError(ERROR_INVALID_PARAMETER);
            return FALSE;
        }
    }
    // Both calls touch files after the lock is released. publish_tray takes the desktop lock
    // itself, so it cannot run inside the block above. Calling it again for NIM_MODIFY replaces
    // the record that has the same serial.
    if (withdraw)
        withdraw_tray(published);
    else
        publish_tray(published);
    return TRUE;
}
