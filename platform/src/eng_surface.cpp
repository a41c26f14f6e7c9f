// Surfaces, devices and palettes of the graphics engine, and the dot access every drawing service
// shares.
#include "eng.h"

#include <rkplatform/winerror.h>

#include <algorithm>
#include <bit>
#include <cstring>

namespace rk::platform::eng {

namespace {

// Handle tables for surfaces, devices and palettes. One counter hands out handles of all three
// kinds, so values of different kinds do not collide while it counts up.
struct EngineTables {
    std::mutex lock; // the engine lock: guards every field below
    // Each surface is held by shared_ptr, so a caller of find_surface or an entry in locked keeps
    // it alive after its handle is erased here.
    std::unordered_map<HSURF, std::shared_ptr<Surface>> surfaces;
    // One entry per EngLockSurface not yet unlocked, so a deleted surface stays alive while locked.
    std::unordered_multimap<const SURFOBJ*, std::shared_ptr<Surface>> locked;
    // Maps a device handle to its driver PDEV. Entries start null from register_device until
    // set_device_pdev fills them.
    std::unordered_map<HDEV, DHPDEV> devices;
    // Palettes are held by value. find_palette hands back a copy, so a caller's palette is
    // unaffected by a later EngDeletePalette.
    std::unordered_map<HPALETTE, Palette> palettes;
    uintptr_t next_handle = 0x10000; // engine handles step by 4, like the platform's
};

// Built on first call as a function-local static, so the tables exist before any engine service
// uses them.
EngineTables& tables()
{
    static EngineTables instance; // process-wide; guarded by instance.lock
    return instance;
}

// Called with the engine lock held.
uintptr_t new_handle_value(EngineTables& t)
{
    // Handles run 0x10000, 0x10004, 0x10008 and so on, shared by surfaces, devices and palettes.
    uintptr_t value = t.next_handle;
    t.next_handle += 4;
    return value;
}

// Gives the least bytes a row of dots needs, without padding. Mono packs 8 dots per byte, rounded
// up, and bgr24 uses 3 bytes per dot, so width 10 gives 2 and 30.
size_t row_bytes(Format format, LONG width)
{
    return format == Format::mono ? (static_cast<size_t>(width) + 7) / 8 : static_cast<size_t>(width) * 3;
}

} // namespace

// Maps a colour to a mono dot. 1 stays 1, and any value whose low 24 bits are all set (white)
// gives 1; everything else, such as 0x00FFFFFE, gives 0.
ULONG mono_of_color(ULONG color)
{
    return color == 1 || (color & kWhite24) == kWhite24 ? 1u : 0u;
}

// Turns a colour into the dot value a surface of the format stores: 0 or 1 for mono, and for bgr24
// the colour with bits above the low 24 dropped.
ULONG dot_of_color(Format format, ULONG color)
{
    return format == Format::mono ? mono_of_color(color) : color & kWhite24;
}

// Builds a view only for a SURFOBJ with bits, a positive size, a 1bpp or 24bpp format and a row
// step large enough for one row, so drawing code can index dots without further checks.
std::optional<Bitmap> Bitmap::of(const SURFOBJ* surface)
{
    if (surface == nullptr || surface->pvScan0 == nullptr || surface->sizlBitmap.cx <= 0 ||
        surface->sizlBitmap.cy <= 0)
        return std::nullopt;
    Format format;
    if (surface->iBitmapFormat == BMF_1BPP)
        format = Format::mono;
    else if (surface->iBitmapFormat == BMF_24BPP)
        format = Format::bgr24;
    else
        return std::nullopt;
    // lDelta is negative for bottom-up surfaces. Only its size is checked here; the signed value
    // is kept in the view, so rows are walked in the surface's own order.
    size_t step = static_cast<size_t>(std::abs(static_cast<long>(surface->lDelta)));
    if (step < row_bytes(format, surface->sizlBitmap.cx))
        return std::nullopt;
    return Bitmap(static_cast<uint8_t*>(surface->pvScan0), surface->sizlBitmap.cx, surface->sizlBitmap.cy,
                  surface->lDelta, format);
}

// True when the byte ranges the two bitmaps span intersect, which tells whether source and target
// share memory.
bool Bitmap::overlaps(const Bitmap& other) const
{
    auto range = [](const Bitmap& b) {
        const uint8_t* first = b.scanline(0);
        // With a negative row step the last row lies below the first in memory, hence the min and
        // max of the two row starts.
        const uint8_t* last = b.scanline(b.height() - 1);
        const uint8_t* low = std::min(first, last);
        // The high end is exclusive: the start of the higher row plus the bytes its dots use, so
        // padding after it is not counted.
        const uint8_t* high = std::max(first, last) + row_bytes(b.format(), b.width());
        return std::pair{reinterpret_cast<uintptr_t>(low), reinterpret_cast<uintptr_t>(high)};
    };
    auto [a_low, a_high] = range(*this);
    auto [b_low, b_high] = range(other);
    // Half-open ranges overlap only when each starts before the other ends; ranges that merely
    // touch do not overlap.
    return a_low < b_high && b_low < a_high;
}

// Copies the dots of rect, which must lie within source, into a new top-down buffer of the same
// format with unpadded rows.
OwnedBitmap OwnedBitmap::copy_of(const Bitmap& source, const RECTL& rect)
{
    // An empty or inverted rect still gets a 1x1 buffer, zero-filled because the vector is
    // value-initialised, and the loops below then copy nothing.
    LONG width = std::max<LONG>(1, rect.right - rect.left);
    LONG height = std::max<LONG>(1, rect.bottom - rect.top);
    size_t pitch = row_bytes(source.format(), width);
    OwnedBitmap copy{std::vector<uint8_t>(pitch * height),
                     Bitmap(nullptr, width, height, static_cast<PTRDIFF>(pitch), source.format())};
    // The view is rebuilt once the vector exists, so it points at the copy's own bytes.
    copy.view = Bitmap(copy.bytes.data(), width, height, static_cast<PTRDIFF>(pitch), source.format());
    for (LONG y = rect.top; y < rect.bottom; ++y)
        for (LONG x = rect.left; x < rect.right; ++x)
            copy.view.put(x - rect.left, y - rect.top, source.get(x, y));
    return copy;
}

// Reads source dots converted to the target format. For a mono source with an XO_TABLE translation
// of two or more entries, the first two entries are turned into target dots once, here.
SourceReader::SourceReader(const Bitmap& source, const XLATEOBJ* xlate, Format target)
    : source_(source), target_(target)
{
    if (source.format() == Format::mono && xlate != nullptr && (xlate->flXlate & XO_TABLE) != 0 &&
        xlate->pulXlate != nullptr && xlate->cEntries >= 2) {
        table_ = true;
        table_values_[0] = dot_of_color(target, xlate->pulXlate[0]);
        table_values_[1] = dot_of_color(target, xlate->pulXlate[1]);
    }
}

ULONG SourceReader::read(LONG x, LONG y) const
{
    ULONG value = source_.get(x, y);
    if (source_.format() == Format::mono) {
        if (table_)
            return table_values_[value];
        // Without a table, a mono 1 becomes white in bgr24 and 0 becomes black.
        return target_ == Format::mono ? value : (value != 0 ? kWhite24 : 0u);
    }
    // A bgr24 dot becomes mono 1 only when it is exactly white; any other colour, however light,
    // gives 0.
    return target_ == Format::mono ? (value == kWhite24 ? 1u : 0u) : value;
}

// Registers a 1bpp or 24bpp bitmap surface. Bits, when given, are used in place and are not owned;
// otherwise the surface allocates and owns a buffer. Last error is set to success or to invalid
// parameter.
HSURF create_bitmap(SIZEL size, LONG width_bytes, ULONG format, FLONG flags, PVOID bits)
{
    if ((format != BMF_1BPP && format != BMF_24BPP) || size.cx <= 0 || size.cy <= 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    Format kind = format == BMF_1BPP ? Format::mono : Format::bgr24;
    size_t least = row_bytes(kind, size.cx);
    // Rows of engine-allocated bitmaps are padded to 4 bytes, as the platform lays them out.
    size_t pitch = width_bytes > 0 ? static_cast<size_t>(width_bytes) : (least + 3) & ~size_t{3};
    // Sized in 64 bits so a large height cannot wrap. For width 10 bgr24 the padded pitch is 32,
    // and 100 rows need 3200 bytes.
    uint64_t total = static_cast<uint64_t>(pitch) * static_cast<uint64_t>(size.cy);
    // A caller's width_bytes smaller than one row's dots is rejected, as is a total above
    // 0x7FFFFFFF bytes.
    if (pitch < least || total > 0x7FFFFFFFu) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }

    auto surface = std::make_shared<Surface>();
    auto* base = static_cast<uint8_t*>(bits);
    if (base == nullptr) {
        // BMF_NOZEROINIT skips zeroing; otherwise the buffer starts all zero, which is black, or 0
        // in mono.
        surface->owned = (flags & BMF_NOZEROINIT) != 0 ? std::make_unique_for_overwrite<uint8_t[]>(total)
                                                       : std::make_unique<uint8_t[]>(total);
        base = surface->owned.get();
    }
    SURFOBJ& obj = surface->obj;
    obj.sizlBitmap = size;
    obj.cjBits = static_cast<ULONG>(total);
    obj.pvBits = base;
    bool top_down = (flags & BMF_TOPDOWN) != 0;
    // Bottom-up, the default, puts scanline 0 at the last row in memory with a negative lDelta, so
    // row y sits at pvScan0 + y * lDelta either way.
    obj.pvScan0 = top_down ? base : base + (size.cy - 1) * pitch;
    obj.lDelta = top_down ? static_cast<LONG>(pitch) : -static_cast<LONG>(pitch);
    obj.iUniq = 1;
    obj.iBitmapFormat = format;
    obj.iType = STYPE_BITMAP;
    // Only these four flags are recorded in fjBitmap; other flag bits are dropped.
    obj.fjBitmap = static_cast<USHORT>(flags & (BMF_TOPDOWN | BMF_NOZEROINIT | BMF_DONTCACHE | BMF_USERMEM));

    // Taken only after the surface is fully built, so the lock is held just to pick the handle and
    // store the surface.
    auto& t = tables();
    std::lock_guard guard(t.lock);
    auto handle = reinterpret_cast<HSURF>(new_handle_value(t));
    obj.hsurf = handle;
    t.surfaces.emplace(handle, std::move(surface));
    SetLastError(ERROR_SUCCESS);
    return handle;
}

// Returns a shared owner, or null for an unknown handle, so the caller can keep using the surface
// after the lock is released even if it is deleted meanwhile.
std::shared_ptr<Surface> find_surface(HSURF surface)
{
    auto& t = tables();
    std::lock_guard guard(t.lock);
    auto it = t.surfaces.find(surface);
    return it == t.surfaces.end() ? nullptr : it->second;
}

// Returns the hook flags stored by EngAssociateSurface, or 0 for an unknown handle.
FLONG surface_hooks(HSURF surface)
{
    auto found = find_surface(surface);
    return found ? found->hooks : 0;
}

// Creates a device handle from the shared counter, with no PDEV yet.
HDEV register_device()
{
    auto& t = tables();
    std::lock_guard guard(t.lock);
    auto handle = reinterpret_cast<HDEV>(new_handle_value(t));
    t.devices.emplace(handle, nullptr);
    return handle;
}

void set_device_pdev(HDEV hdev, DHPDEV dhpdev)
{
    auto& t = tables();
    std::lock_guard guard(t.lock);
    // operator[] inserts the device if it is absent, so this also works for a handle that was
    // never registered.
    t.devices[hdev] = dhpdev;
}

// Surfaces already associated keep their hdev and dhpdev; only the table entry goes.
void unregister_device(HDEV hdev)
{
    auto& t = tables();
    std::lock_guard guard(t.lock);
    t.devices.erase(hdev);
}

std::optional<Palette> find_palette(HPALETTE palette)
{
    auto& t = tables();
    std::lock_guard guard(t.lock);
    auto it = t.palettes.find(palette);
    return it == t.palettes.end() ? std::nullopt : std::optional<Palette>(it->second);
}

namespace {

// Scales an 8-bit level to the width of a bit-field mask, rounded to nearest, and shifts it into
// place. For mask 0xF800 (5 bits at bit 11), level 255 gives 31<<11 and level 128 gives 16<<11.
ULONG into_mask(BYTE level, FLONG mask)
{
    if (mask == 0)
        return 0;
    int shift = std::countr_zero(mask);
    int bits = std::popcount(mask);
    // Shifting 1u by 32 is undefined, so a full 32-bit mask takes all ones directly.
    ULONG top = bits >= 32 ? 0xFFFFFFFFu : (1u << bits) - 1;
    return ((level * top + 127) / 255) << shift;
}

} // namespace

// Turns a COLORREF into the dot value for a surface. Without a palette the format decides; with a
// palette its mode decides and format is not consulted.
ULONG device_color(HPALETTE palette, Format format, COLORREF color)
{
    BYTE r = GetRValue(color), g = GetGValue(color), b = GetBValue(color);
    // A COLORREF keeps red in the low byte, while the dot value keeps blue there. Red 0x11, green
    // 0x22 and blue 0x33 give 0x112233.
    ULONG bgr = b | (g << 8) | (static_cast<ULONG>(r) << 16);
    auto found = palette != nullptr ? find_palette(palette) : std::nullopt;
    if (!found)
        return format == Format::mono ? (bgr == kWhite24 ? 1u : 0u) : bgr;
    switch (found->mode) {
    // PAL_RGB keeps the COLORREF byte order as it is.
    case PAL_RGB: return color & kWhite24;
    case PAL_BITFIELDS: return into_mask(r, found->red) | into_mask(g, found->green) | into_mask(b, found->blue);
    // Picks the nearest entry by squared RGB distance. The strict < keeps the lowest index among
    // equal distances.
    case PAL_INDEXED: {
        ULONG best = 0;
        long best_distance = -1;
        for (ULONG i = 0; i < found->colors.size(); ++i) {
            COLORREF entry = found->colors[i];
            long dr = GetRValue(entry) - r, dg = GetGValue(entry) - g, db = GetBValue(entry) - b;
            long distance = dr * dr + dg * dg + db * db;
            if (best_distance < 0 || distance < best_distance) {
                best = i;
                best_distance = distance;
            }
        }
        return best;
    }
    // PAL_BGR and any other mode give the BGR value.
    default: return bgr;
    }
}

} // namespace rk::platform::eng

using namespace rk::platform::eng;

RKAPI HBITMAP EngCreateBitmap(SIZEL size, LONG width_bytes, ULONG format, FLONG flags, PVOID bits)
{
    return reinterpret_cast<HBITMAP>(create_bitmap(size, width_bytes, format, flags, bits));
}

// Binds a surface to a device and records its hook flags. A device missing from the table is still
// recorded, with a null dhpdev. Both lookups run under one lock, so the PDEV read matches the
// device table at that moment.
RKAPI BOOL EngAssociateSurface(HSURF surface, HDEV hdev, FLONG hooks)
{
    if (hdev == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    auto& t = tables();
    std::lock_guard guard(t.lock);
    auto it = t.surfaces.find(surface);
    if (it == t.surfaces.end()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    auto device = t.devices.find(hdev);
    it->second->obj.hdev = hdev;
    it->second->obj.dhpdev = device == t.devices.end() ? nullptr : device->second;
    it->second->hooks = hooks;
    return TRUE;
}

// Each call adds its own entry to locked holding the surface, so EngDeleteSurface cannot free it
// until a matching EngUnlockSurface.
RKAPI SURFOBJ* EngLockSurface(HSURF surface)
{
    auto& t = tables();
    std::lock_guard guard(t.lock);
    auto it = t.surfaces.find(surface);
    if (it == t.surfaces.end()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    t.locked.emplace(&it->second->obj, it->second);
    return &it->second->obj;
}

// Removes one lock entry for the pointer. Unlocking a pointer that was never locked does nothing.
RKAPI void EngUnlockSurface(SURFOBJ* surface)
{
    std::shared_ptr<Surface> released; // freed outside the lock
    auto& t = tables();
    std::lock_guard guard(t.lock);
    auto it = t.locked.find(surface);
    if (it != t.locked.end()) {
        released = std::move(it->second);
        t.locked.erase(it);
    }
}

// Removes the handle. A locked surface stays alive through its entries in locked, and its last
// owner frees it.
RKAPI BOOL EngDeleteSurface(HSURF surface)
{
    // Declared before the guard, so it is destroyed after the lock is released and the surface's
    // bits are never freed under the engine lock.
    std::shared_ptr<Surface> released;
    auto& t = tables();
    std::lock_guard guard(t.lock);
    auto it = t.surfaces.find(surface);
    if (it == t.surfaces.end()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    released = std::move(it->second);
    t.surfaces.erase(it);
    return TRUE;
}

// Validates per mode before taking the lock. PAL_INDEXED copies the entries, so the caller's array
// need not outlive the call.
RKAPI HPALETTE EngCreatePalette(ULONG mode, ULONG colors, ULONG* entries, FLONG red, FLONG green, FLONG blue)
{
    Palette palette;
    palette.mode = mode;
    switch (mode) {
    case PAL_INDEXED:
        if (colors == 0 || entries == nullptr) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return nullptr;
        }
        palette.colors.assign(entries, entries + colors);
        break;
    case PAL_BITFIELDS:
        // At least one mask must be non-zero. A zero mask gives 0 for its channel in into_mask.
        if (red == 0 && green == 0 && blue == 0) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return nullptr;
        }
        palette.red = red;
        palette.green = green;
        palette.blue = blue;
        break;
    case PAL_RGB:
    case PAL_BGR: break;
    default: SetLastError(ERROR_INVALID_PARAMETER); return nullptr;
    }
    auto& t = tables();
    std::lock_guard guard(t.lock);
    auto handle = reinterpret_cast<HPALETTE>(new_handle_value(t));
    t.palettes.emplace(handle, std::move(palette));
    return handle;
}

RKAPI BOOL EngDeletePalette(HPALETTE palette)
{
    auto& t = tables();
    std::lock_guard guard(t.lock);
    if (t.palettes.erase(palette) == 0) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return TRUE;
}

// Fills rect, or the whole surface when rect is null, with the colour converted to the surface's
// format.
RKAPI BOOL EngEraseSurface(SURFOBJ* surface, RECTL* rect, ULONG color)
{
    auto bitmap = Bitmap::of(surface);
    if (!bitmap) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // ordered lets a rect with swapped corners still work, and clipping to bounds keeps writes
    // inside the bitmap.
    RECTL area = rect != nullptr ? intersect(ordered(*rect), bitmap->bounds()) : bitmap->bounds();
    fill_rect(*bitmap, area, dot_of_color(bitmap->format(), color), R3_PATCOPY);
    // Bumps iUniq to mark that the surface's dots changed.
    ++surface->iUniq;
    return TRUE;
}
