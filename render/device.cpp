// The device record and its surfaces: DrvEnablePDEV, DrvCompletePDEV, DrvResetPDEV,
// DrvDisablePDEV, DrvEnableSurface and DrvDisableSurface.
#include "rknt.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace rk::render {

namespace {

// Drawing calls the engine hands to the driver, the same for both surfaces.
constexpr FLONG kSurfaceHooks = HOOK_BITBLT | HOOK_STRETCHBLT | HOOK_TEXTOUT | HOOK_PAINT | HOOK_STROKEPATH |
                                HOOK_FILLPATH | HOOK_STROKEANDFILLPATH | HOOK_LINETO | HOOK_COPYBITS;
// Pins the combined hook mask, so adding or dropping a hook from the list fails to compile until
// this value is updated as well.
static_assert(kSurfaceHooks == 0x5FB);

constexpr size_t kSizeFieldsEnd = offsetof(DEVMODEW, dmDriverExtra) + sizeof(WORD);

HSURF as_surface(HBITMAP bitmap)
{
    return reinterpret_cast<HSURF>(bitmap);
}

// Each field is set to null after deletion, so DrvEnableSurface, DrvDisableSurface and
// DrvDisablePDEV can all call this in any order without deleting a surface twice.
void delete_surfaces(RenderDevice& device)
{
    for (HSURF* surface : {&device.colour_surface, &device.black_surface}) {
        if (*surface != nullptr)
            EngDeleteSurface(*surface);
        *surface = nullptr;
    }
}

// The caller's record as far as its own size fields say it reaches.
std::span<const uint8_t> settings_record(const DEVMODEW* devmode)
{
    const auto* bytes = reinterpret_cast<const uint8_t*>(devmode);
    WORD sizes[2];
    // dmDriverExtra directly follows dmSize in DEVMODEW, so one copy reads both words. For
    // example, a dmSize of 220 and a dmDriverExtra of 100 give a 320-byte span holding the public
    // and private parts.
    std::memcpy(sizes, bytes + offsetof(DEVMODEW, dmSize), sizeof sizes);
    return {bytes, static_cast<size_t>(sizes[0]) + sizes[1]};
}

template <class Surface>
Surface view_of(const SURFOBJ* s)
{
    // A surface that is missing or has no bits yields a default-constructed view, which the
    // drawing code sees as no surface.
    if (s == nullptr || s->pvScan0 == nullptr)
        return {};
    return {static_cast<uint8_t*>(s->pvScan0), s->lDelta, s->sizlBitmap.cx, s->sizlBitmap.cy};
}

} // namespace

RenderDevice* checked_device(DHPDEV handle)
{
    auto* device = reinterpret_cast<RenderDevice*>(handle);
    // Both fields must hold kDeviceSignature. DrvEnablePDEV sets them and DrvDisablePDEV clears
    // them before freeing the record.
    if (device == nullptr || device->signature != kDeviceSignature || device->second_signature != kDeviceSignature)
        return nullptr;
    return device;
}

RenderDevice* device_of(const SURFOBJ* surface)
{
    return surface != nullptr ? checked_device(surface->dhpdev) : nullptr;
}

LockedSurfaces::LockedSurfaces(const RenderDevice& device)
{
    // Locking happens only when both surfaces exist; otherwise nothing is locked and both views
    // stay empty.
    if (device.colour_surface == nullptr || device.black_surface == nullptr)
        return;
    colour_ = EngLockSurface(device.colour_surface);
    black_ = EngLockSurface(device.black_surface);
    // A view is filled only for the expected format: 24 bits per pixel for colour, 1 bit for
    // black. A locked surface of another format keeps an empty view, but the destructor still
    // unlocks it.
    if (colour_ != nullptr && colour_->iBitmapFormat == BMF_24BPP)
        views_.colour = view_of<ColourSurface>(colour_);
    if (black_ != nullptr && black_->iBitmapFormat == BMF_1BPP)
        views_.black = view_of<BlackSurface>(black_);
}

LockedSurfaces::~LockedSurfaces()
{
    if (colour_ != nullptr)
        EngUnlockSurface(colour_);
    if (black_ != nullptr)
        EngUnlockSurface(black_);
}

DHPDEV DrvEnablePDEV(DEVMODEW* devmode, LPWSTR, ULONG pattern_count, HSURF* patterns, ULONG caps_size, ULONG* caps,
                     ULONG devinfo_size, DEVINFO* devinfo, HDEV, LPWSTR, HANDLE printer)
{
    std::unique_ptr<RenderDevice> device;
    try {
        device = std::make_unique<RenderDevice>();
    } catch (const std::bad_alloc&) {
        // A failed allocation reaches the engine as a null device handle with ERROR_OUTOFMEMORY
        // set.
        SetLastError(ERROR_OUTOFMEMORY);
        return nullptr;
    }
    // A null devmode becomes an empty span, so load_device_settings sees no record at all.
    const bool settings_given =
        load_device_settings(device->job, devmode != nullptr ? settings_record(devmode) : std::span<const uint8_t>{});
    // Without settings the card is drawn upright.
    device->orientation = settings_given ? orientation_of(device->job.public_settings) : Orientation::Portrait;

    device->signature = kDeviceSignature;
    device->second_signature = kDeviceSignature;
    device->printer = printer;
    // The palette is also the default palette in DEVINFO. DrvDisablePDEV deletes it.
    device->palette = EngCreatePalette(PAL_BGR, 0, nullptr, 0, 0, 0);

    DeviceCaps templates = device_caps(device->orientation);
    templates.devinfo.hpalDefault = device->palette;
    // Only as many bytes as the caller's buffer holds are copied, so a smaller buffer gets a
    // prefix of the template.
    if (caps != nullptr)
        std::memcpy(caps, &templates.gdi, std::min<size_t>(caps_size, sizeof(GDIINFO)));
    if (devinfo != nullptr)
        std::memcpy(devinfo, &templates.devinfo, std::min<size_t>(devinfo_size, sizeof(DEVINFO)));
    // The driver supplies no brush patterns: every slot is left null.
    if (patterns != nullptr)
        std::fill_n(patterns, pattern_count, nullptr);
    // The record now belongs to the engine as the device handle until DrvDisablePDEV takes it
    // back.
    return reinterpret_cast<DHPDEV>(device.release());
}

void DrvCompletePDEV(DHPDEV dhpdev, HDEV hdev)
{
    // The engine handle stored here is what DrvEnableSurface associates both surfaces with, so it
    // must be set before surfaces are enabled.
    if (RenderDevice* device = checked_device(dhpdev))
        device->engine_device = hdev;
}

BOOL DrvResetPDEV(DHPDEV old_device, DHPDEV new_device)
{
    RenderDevice* from = checked_device(old_device);
    RenderDevice* to = checked_device(new_device);
    if (from == nullptr || to == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    carry_document_state(from->job, to->job);
    return TRUE;
}

void DrvDisablePDEV(DHPDEV dhpdev)
{
    // Taking ownership back frees the record on return, after its surfaces and palette are deleted
    // and its signatures cleared.
    std::unique_ptr<RenderDevice> device(checked_device(dhpdev));
    if (device == nullptr)
        return;
    delete_surfaces(*device);
    if (device->palette != nullptr)
        EngDeletePalette(device->palette);
    device->signature = 0;
    device->second_signature = 0;
}

HSURF DrvEnableSurface(DHPDEV dhpdev)
{
    RenderDevice* device = checked_device(dhpdev);
    if (device == nullptr)
        return nullptr;
    // Any earlier pair is deleted first, so enabling the surfaces again does not leak them.
    delete_surfaces(*device);
    const SIZEL size = surface_size(device->orientation);
    constexpr FLONG kFlags = BMF_TOPDOWN | BMF_NOZEROINIT;
    // Row strides are 3 bytes per pixel and 1 bit per pixel. A width of 640 gives 1920 and 80
    // bytes.
    device->colour_surface = as_surface(EngCreateBitmap(size, size.cx * 3, BMF_24BPP, kFlags, nullptr));
    device->black_surface = as_surface(EngCreateBitmap(size, size.cx / 8, BMF_1BPP, kFlags, nullptr));
    // If either bitmap or either association fails, both are deleted and no surface is returned.
    // On success only the colour surface goes to the engine.
    if (device->colour_surface == nullptr || device->black_surface == nullptr ||
        !EngAssociateSurface(device->colour_surface, device->engine_device, kSurfaceHooks) ||
        !EngAssociateSurface(device->black_surface, device->engine_device, kSurfaceHooks)) {
        delete_surfaces(*device);
        return nullptr;
    }
    return device->colour_surface;
}

void DrvDisableSurface(DHPDEV dhpdev)
{
    if (RenderDevice* device = checked_device(dhpdev))
        delete_surfaces(*device);
}

} // namespace rk::render
