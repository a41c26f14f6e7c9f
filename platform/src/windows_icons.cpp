// Icons and cursors: the icon resources a module exports (RK_ICON_IMAGE tables) and the system's
// standard ones, and the system metrics that size them.
#include "windows_model.h"

#include <rkplatform/winbase.h>

#include <cstdlib>
#include <dlfcn.h>

namespace rk::platform::desktop {

namespace {

// Default icon size in pixels: GetSystemMetrics reports it for SM_CXICON and SM_CYICON, and a
// system icon asked for with a width or height of 0 gets it.
constexpr int kIconSize = 32;
constexpr int kSmallIconSize = 16;
// Ids from 32512 through 32650 are the only ones accepted when no module is given; any other id
// fails with ERROR_RESOURCE_NAME_NOT_FOUND.
constexpr ULONG_PTR kFirstSystemIcon = 32512; // IDI_APPLICATION, IDC_ARROW
constexpr ULONG_PTR kLastSystemIcon = 32650;

// Registers the icon under a fresh handle. Handles start at 0x30010 and step by 2, so within the
// process they are even and never reused; the desktop lock guards both the counter and the map.
HICON hand_out(IconObject icon)
{
    Desktop& d = model();
    std::lock_guard guard(d.lock);
    uintptr_t handle = d.next_icon;
    d.next_icon += 2;
    d.icons.emplace(handle, icon);
    return reinterpret_cast<HICON>(handle);
}

// The image of the module's icon group `id` whose size is nearest to width x height; with a size
// of 0 the group's first image.
HICON load_resource_icon(HINSTANCE instance, LPCWSTR name, int width, int height, bool shared)
{
    // Only numeric ids made with MAKEINTRESOURCE are looked up, because the tables hold numeric
    // ids; a string name fails at once.
    if (!IS_INTRESOURCE(name)) {
        SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
        return nullptr;
    }
    auto id = static_cast<UINT>(reinterpret_cast<ULONG_PTR>(name));
    // A null instance asks for a system icon: the id is only range-checked, and the object gets
    // the requested size (32 for a 0), 256 colours and shared, so DestroyIcon keeps it.
    if (instance == nullptr) {
        if (id < kFirstSystemIcon || id > kLastSystemIcon) {
            SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
            return nullptr;
        }
        return hand_out(IconObject{id, static_cast<UINT>(width ? width : kIconSize),
                                   static_cast<UINT>(height ? height : kIconSize), 256, true});
    }
    // The module must export both the image table and its count; they are found by symbol with
    // dlsym.
    auto table = static_cast<const RK_ICON_IMAGE*>(dlsym(instance, RK_ICON_TABLE_SYMBOL));
    auto count = static_cast<const UINT*>(dlsym(instance, RK_ICON_COUNT_SYMBOL));
    if (table == nullptr || count == nullptr) {
        SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
        return nullptr;
    }
    const RK_ICON_IMAGE* best = nullptr;
    long best_distance = 0;
    for (UINT i = 0; i < *count; ++i) {
        const RK_ICON_IMAGE& image = table[i];
        if (image.id != id)
            continue;
        // The distance is the sum of the absolute width and height differences. For a 32x32
        // request, a 48x48 image and a 16x16 image are both 32 away, and only a strictly smaller
        // distance replaces the best, so the earlier one stays. With width 0 every image scores 0,
        // so the group's first image wins.
        long distance = width == 0 ? 0 : std::labs(static_cast<long>(image.width) - width) +
                                             std::labs(static_cast<long>(image.height) - height);
        if (best == nullptr || distance < best_distance) {
            best = &image;
            best_distance = distance;
        }
    }
    if (best == nullptr) {
        SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
        return nullptr;
    }
    // The icon takes the chosen image's size and colours; `shared` comes from the caller, so
    // LoadImageW icons are shared only with LR_SHARED.
    return hand_out(IconObject{id, best->width, best->height, best->colours, shared});
}

} // namespace

} // namespace rk::platform::desktop

using namespace rk::platform;
using namespace rk::platform::desktop;

// Only the icon sizes are known; every other metric reads as 0.
RKAPI int GetSystemMetrics(int index)
{
    switch (index) {
    case SM_CXICON:
    case SM_CYICON:
        return kIconSize;
    case SM_CXSMICON:
    case SM_CYSMICON:
        return kSmallIconSize;
    default:
        return 0;
    }
}

RKAPI HICON LoadIconW(HINSTANCE instance, LPCWSTR name)
{
    return load_resource_icon(instance, name, kIconSize, kIconSize, true);
}

RKAPI HCURSOR LoadCursorW(HINSTANCE instance, LPCWSTR name)
{
    // Cursors come only from the system range, through the same path as icons, so the handle
    // refers to an icon object in the same map.
    if (instance != nullptr) {
        // Modules of the package hold no cursors.
        SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
        return nullptr;
    }
    return load_resource_icon(nullptr, name, kIconSize, kIconSize, true);
}

RKAPI HANDLE LoadImageW(HINSTANCE instance, LPCWSTR name, UINT type, int width, int height, UINT flags)
{
    // Only icons load; any other image type fails with ERROR_NOT_SUPPORTED.
    if (type != IMAGE_ICON) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return nullptr;
    }
    return load_resource_icon(instance, name, width, height, (flags & LR_SHARED) != 0);
}

RKAPI BOOL DestroyIcon(HICON icon)
{
    Desktop& d = model();
    std::lock_guard guard(d.lock);
    auto it = d.icons.find(reinterpret_cast<uintptr_t>(icon));
    if (it == d.icons.end()) {
        SetLastError(ERROR_INVALID_ICON_HANDLE);
        return FALSE;
    }
    // A shared icon stays registered, so its handle keeps working and each further DestroyIcon on
    // it also succeeds.
    if (!it->second.shared)
        d.icons.erase(it);
    return TRUE;
}
