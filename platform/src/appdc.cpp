// Printer device contexts: the application's drawing calls turned into the calls of a printer
// graphics driver, with the engine objects the driver expects; see wingdi.h.
#include "eng.h"

#include <rkplatform/strings.h>
#include <rkplatform/wingdi.h>
#include <rkplatform/winspool.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <utility>

namespace rk::platform::gdi {

namespace {

// The driver's entry table as DrvEnableDriver filled it, shared by every DC on the library.
struct Driver {
    // One Driver exists per loaded driver library, and every DC on that library shares it. The
    // module handle is also its key in DriverTable::drivers, and release_driver erases the entry
    // under that key.
    HMODULE module = nullptr;
    // The slots are indexed by the INDEX_* numbers that DrvEnableDriver reported. A function the
    // driver did not supply stays null, so get() returns null for it, and callers test for that
    // before calling optional entries such as DrvStartDoc or DrvEndDoc.
    std::array<PVOID, INDEX_LAST + 1> functions{};
    PFN_DrvDisableDriver disable = nullptr; // from the table, else the library's export
    // acquire_driver raises this count and release_driver lowers it, both under DriverTable::lock.
    // It starts at 1 for the DC that loaded the table.
    int users = 0; // DCs using the library; DrvDisableDriver when it drops to 0

    // Reinterprets the stored entry as the function type the caller names. The result is null for
    // a slot the driver left empty.
    template <class Fn>
    Fn get(ULONG index) const
    {
        return reinterpret_cast<Fn>(functions[index]);
    }
};

// Holds the one table of loaded drivers. Because a whole load happens under this lock, two DCs
// opened at once on the same library share one DrvEnableDriver call instead of making two.
struct DriverTable {
    std::mutex lock; // guards drivers and every Driver::users
    std::unordered_map<HMODULE, std::shared_ptr<Driver>> drivers;
};

DriverTable& driver_table()
{
    // A function-local static is built on first use, and C++ makes that first construction
    // thread-safe.
    static DriverTable instance; // process-wide; guarded by instance.lock
    return instance;
}

// The common base of everything in the GDI handle table. The virtual destructor lets find_as and
// SelectObject tell brushes, pens and fonts apart with dynamic_pointer_cast.
struct GdiObject {
    virtual ~GdiObject() = default;
    bool stock = false; // stock objects are never deleted
};

struct Brush : GdiObject {
    // A null brush makes draw_path skip the fill. FillRect returns 1 without drawing, and PatBlt
    // skips pattern operations.
    bool null = false;   // BS_NULL: draws nothing
    COLORREF color = 0;  // of a solid brush
};

struct Pen : GdiObject {
    // A cosmetic pen is always drawn one dot wide: line_of ignores `width` unless `geometric` is
    // set.
    bool null = false;         // PS_NULL: draws nothing
    bool geometric = false;    // a wide pen, stroked as polygons
    LONG width = 1;            // in dots
    ULONG end_cap = ENDCAP_ROUND;
    ULONG join = JOIN_ROUND;
    COLORREF color = 0;
};

struct Font : GdiObject {
    // CreateFontIndirectW copies this from the caller, with the face name forced to end inside the
    // array. realize reads only the face name, height, weight and italic flag. TextOutW reads the
    // underline and strike-out flags.
    LOGFONTW logfont{};
    std::mutex lock;                              // guards the realisation below
    // realize rebuilds this when asked for a different dpi and replaces it. A caller that still
    // holds the earlier shared_ptr keeps a usable realization.
    std::shared_ptr<eng::EngineFont> realized;    // for `dpi`, made at first use
    LONG dpi = 0;
};

class DeviceContext {
public:
    // open_dc takes this lock and holds it for the whole API call. DeleteDC also takes it, so it
    // waits for calls already in progress.
    std::mutex lock; // serialises the calls made on this DC

    // The DC's reference to the shared entry table. release_driver gives it up in tear_down.
    std::shared_ptr<Driver> driver;
    // The DC's own LoadLibraryW reference. tear_down frees it with FreeLibrary after
    // release_driver, so the last DC on a library calls DrvDisableDriver while the code is still
    // loaded.
    HMODULE module = nullptr;
    // create_printer_dc registers this engine device before DrvEnablePDEV and attaches the
    // driver's pdev to it afterwards. tear_down unregisters it.
    HDEV hdev = nullptr;
    DHPDEV pdev = nullptr;
    HSURF surface = nullptr;
    HANDLE printer = nullptr;
    std::vector<uint8_t> settings;      // DEVMODEW and private bytes, as given to DrvEnablePDEV
    std::u16string device_name;         // with its terminator
    // DrvEnablePDEV fills this. GetDeviceCaps answers from it, and dpi_of reads its vertical
    // resolution for text.
    GDIINFO caps{};
    DEVINFO devinfo{};
    // These are handed to DrvEnablePDEV with HS_DDI_MAX as their count, for the driver to fill
    // with its hatch pattern surfaces.
    std::array<HSURF, HS_DDI_MAX> patterns{};
    bool document = false;              // between StartDocW and EndDoc or AbortDoc

    // The selected objects are held by shared_ptr so they stay usable after DeleteObject removes
    // their handles. The *_handle fields keep the handles so SelectObject can return the one it
    // replaced.
    std::shared_ptr<Brush> brush;
    std::shared_ptr<Pen> pen;
    std::shared_ptr<Font> font;
    HGDIOBJ brush_handle = nullptr;
    HGDIOBJ pen_handle = nullptr;
    HGDIOBJ font_handle = nullptr;
    // New DCs draw black text on an opaque white background, left- and top-aligned, with the plain
    // copy mix, alternate filling and the current position at the origin.
    COLORREF text_color = RGB(0, 0, 0);
    COLORREF bk_color = RGB(255, 255, 255);
    int bk_mode = OPAQUE;
    UINT text_align = TA_LEFT | TA_TOP;
    int rop2 = R2_COPYPEN;
    int stretch_mode = BLACKONWHITE;
    int fill_mode = ALTERNATE;
    POINT position{0, 0};
};

// Holds the process-wide handle tables. DCs and objects take their handles from the same counter,
// so no DC handle ever equals an object handle.
struct GdiTables {
    GdiTables();

    std::mutex lock; // the GDI lock: guards every field below
    std::unordered_map<uintptr_t, std::shared_ptr<GdiObject>> objects;
    std::unordered_map<uintptr_t, std::shared_ptr<DeviceContext>> dcs;
    std::unordered_map<int, HGDIOBJ> stock;
    // The first stock object gets 0x01000000 and the next 0x01000004. The eight stock objects use
    // up to 0x0100001C, so the first brush, pen, font or DC an application makes gets 0x01000020.
    uintptr_t next = 0x01000000; // GDI handles step by 4

    // Called with the lock held (or before the tables are shared).
    HGDIOBJ add(std::shared_ptr<GdiObject> object)
    {
        // The counter only grows, so a deleted object's handle is not handed out again.
        uintptr_t value = next;
        next += 4;
        objects.emplace(value, std::move(object));
        return reinterpret_cast<HGDIOBJ>(value);
    }
};

GdiTables::GdiTables()
{
    // The constructor runs while the function-local static in tables() is being built. No other
    // thread can reach the tables yet, so add() is called here without the lock.
    auto brush = [](COLORREF color, bool null) {
        auto b = std::make_shared<Brush>();
        b->stock = true;
        b->color = color;
        b->null = null;
        return b;
    };
    auto pen = [](COLORREF color, bool null) {
        auto p = std::make_shared<Pen>();
        p->stock = true;
        p->color = color;
        p->null = null;
        return p;
    };
    // Only the weight and face name are set, so the stock fonts have height 0. realize then uses
    // its default size of 12 points at the device's dpi.
    auto font = [] {
        auto f = std::make_shared<Font>();
        f->stock = true;
        f->logfont.lfWeight = FW_NORMAL;
        wide_copy(f->logfont.lfFaceName, LF_FACESIZE, u"DejaVu Sans");
        return f;
    };
    // Two stock fonts are made as separate objects with the same settings. Each therefore caches
    // its own realization.
    stock[WHITE_BRUSH] = add(brush(RGB(255, 255, 255), false));
    stock[BLACK_BRUSH] = add(brush(RGB(0, 0, 0), false));
    stock[NULL_BRUSH] = add(brush(0, true));
    stock[WHITE_PEN] = add(pen(RGB(255, 255, 255), false));
    stock[BLACK_PEN] = add(pen(RGB(0, 0, 0), false));
    stock[NULL_PEN] = add(pen(0, true));
    stock[SYSTEM_FONT] = add(font());
    stock[DEFAULT_GUI_FONT] = add(font());
}

GdiTables& tables()
{
    static GdiTables instance; // process-wide; guarded by instance.lock
    return instance;
}

// Returns a copy of the shared_ptr, so the object outlives a DeleteObject made after the lookup.
// An unknown handle gives null without setting the last error.
std::shared_ptr<GdiObject> find_object(HGDIOBJ handle)
{
    auto& t = tables();
    std::lock_guard guard(t.lock);
    auto it = t.objects.find(reinterpret_cast<uintptr_t>(handle));
    return it == t.objects.end() ? nullptr : it->second;
}

// Null when the handle is unknown and also when it names an object of another type. FillRect
// reports both cases as ERROR_INVALID_HANDLE.
template <class T>
std::shared_ptr<T> find_as(HGDIOBJ handle)
{
    return std::dynamic_pointer_cast<T>(find_object(handle));
}

// Null for an index that has no stock object. GetStockObject passes this result through as it is.
HGDIOBJ stock_object(int index)
{
    auto& t = tables();
    std::lock_guard guard(t.lock);
    auto it = t.stock.find(index);
    return it == t.stock.end() ? nullptr : it->second;
}

HGDIOBJ register_object(std::shared_ptr<GdiObject> object)
{
    auto& t = tables();
    std::lock_guard guard(t.lock);
    return t.add(std::move(object));
}

// The shared_ptr is copied under the GDI lock, and that lock is released before any caller takes
// the DC's own lock. Here the GDI lock is never held while waiting for a DC lock, even though
// SelectObject, with a DC lock held, later takes the GDI lock.
std::shared_ptr<DeviceContext> find_dc(HDC dc)
{
    auto& t = tables();
    std::shared_ptr<DeviceContext> found;
    {
        std::lock_guard guard(t.lock);
        auto it = t.dcs.find(reinterpret_cast<uintptr_t>(dc));
        if (it != t.dcs.end())
            found = it->second;
    }
    if (!found)
        SetLastError(ERROR_INVALID_HANDLE);
    return found;
}

// A DC found by its handle, with its lock held for the call; false for a handle that is not a DC.
struct Open {
    // dc is declared before guard, so the guard is destroyed first. The mutex inside the DC is
    // unlocked before this reference to the DC can be the last one dropped.
    std::shared_ptr<DeviceContext> dc;
    std::unique_lock<std::mutex> guard;
    explicit operator bool() const { return dc != nullptr; }
    DeviceContext* operator->() const { return dc.get(); }
    DeviceContext& operator*() const { return *dc; }
};

Open open_dc(HDC handle)
{
    // find_dc has already set ERROR_INVALID_HANDLE when this is empty.
    auto dc = find_dc(handle);
    if (!dc)
        return {};
    std::unique_lock guard(dc->lock);
    return Open{std::move(dc), std::move(guard)};
}

// A DC as open_dc gives it, when a document has been started on it; otherwise nothing, with
// ERROR_SPL_NO_STARTDOC for a DC without one.
Open open_document_dc(HDC handle)
{
    // When a document is open, the DC's lock is moved into the result and stays held for the
    // caller.
    auto dc = open_dc(handle);
    if (dc && !dc->document) {
        SetLastError(ERROR_SPL_NO_STARTDOC);
        return {};
    }
    return dc;
}

// Sets one of the DC's drawing modes when `valid`: the mode it had, or 0 with the last error set.
int exchange_mode(HDC handle, int DeviceContext::*field, int mode, bool valid)
{
    // The pointer to member picks which int field of the DC is exchanged. For example,
    // SetBkMode(dc, TRANSPARENT) on a fresh DC returns OPAQUE and stores TRANSPARENT. The handle
    // is checked before the mode, so an unknown handle with a bad mode reports
    // ERROR_INVALID_HANDLE.
    auto dc = open_dc(handle);
    if (!dc || !valid) {
        SetLastError(dc ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE);
        return 0;
    }
    return std::exchange((*dc).*field, mode);
}

// The driver's surface, locked for one call.
class LockedSurface {
public:
    // Locks the driver's surface for as long as the object lives and unlocks it on destruction.
    // When the lock fails, get() is null, and bounds() and format() must not be called.
    explicit LockedSurface(HSURF surface) : obj_(EngLockSurface(surface)) {}
    ~LockedSurface()
    {
        if (obj_ != nullptr)
            EngUnlockSurface(obj_);
    }
    LockedSurface(const LockedSurface&) = delete;
    LockedSurface& operator=(const LockedSurface&) = delete;
    SURFOBJ* get() const { return obj_; }
    RECTL bounds() const { return {0, 0, obj_->sizlBitmap.cx, obj_->sizlBitmap.cy}; }
    // A 1-bit surface counts as monochrome and every other surface format as 24-bit. brush_of and
    // load_dib convert colours on that basis.
    eng::Format format() const { return obj_->iBitmapFormat == BMF_1BPP ? eng::Format::mono : eng::Format::bgr24; }

private:
    SURFOBJ* obj_;
};

// What every drawing call needs: the surface, the driver's hooks and the clip rectangle.
struct Drawing {
    // The surface is locked for the whole drawing call. The clip is the call's own bounds, ordered
    // and cut down to the surface. The brush origin stays at the page's corner.
    LockedSurface surface;
    FLONG hooks;
    eng::EngineClip clip;
    POINTL brush_origin{0, 0};

    // The hooks come from the surface handle, so they tell which drawing calls the driver takes
    // over. The rest go to the Eng* functions.
    Drawing(const DeviceContext& dc, const RECTL& bounds) : surface(dc.surface), hooks(eng::surface_hooks(dc.surface))
    {
        // When the surface cannot be locked the clip is left unset. Every caller checks ready()
        // before it uses visible() or the clip.
        if (surface.get() != nullptr)
            clip.set_rect(eng::intersect(eng::ordered(bounds), surface.bounds()));
    }
    bool ready() const { return surface.get() != nullptr; }
    // Whether the call draws anything at all: calls clipped away entirely do not reach the driver.
    bool visible() const { return !eng::is_empty(clip.obj.rclBounds); }
};

// Returns the driver's entry only when the surface declares the hook. Otherwise it returns null,
// as it also does for a declared hook the driver left out of its table. Every caller then falls
// back to the matching Eng* function.
template <class Fn>
Fn hooked(const DeviceContext& dc, const Drawing& drawing, FLONG hook, ULONG index)
{
    return (drawing.hooks & hook) != 0 ? dc.driver->get<Fn>(index) : nullptr;
}

BRUSHOBJ brush_of(const DeviceContext& dc, const LockedSurface& surface, COLORREF color)
{
    // Only solid colours are made. The COLORREF is turned into a device colour through the
    // driver's default palette in the surface's format.
    BRUSHOBJ brush{};
    brush.iSolidColor = eng::device_color(dc.devinfo.hpalDefault, surface.format(), color);
    return brush;
}

MIX mix_of(int rop2)
{
    // The same ROP2 code is put in both low bytes, as foreground and background mix. R2_COPYPEN,
    // which is 13, gives 0x0D0D.
    return static_cast<MIX>((rop2 << 8) | rop2);
}

bool failed_with(DWORD error)
{
    SetLastError(error);
    return false;
}

void release_driver(const std::shared_ptr<Driver>& driver)
{
    // The count drops under the table lock. Only the last user calls DrvDisableDriver and removes
    // the entry. DCs still holding the Driver keep the object itself alive, but the next DC on
    // that library loads the table afresh.
    auto& table = driver_table();
    std::lock_guard guard(table.lock);
    if (--driver->users > 0)
        return;
    if (driver->disable != nullptr)
        driver->disable();
    table.drivers.erase(driver->module);
}

// Loads the driver's table at the first DC on the library (DrvEnableDriver); later DCs share it.
std::shared_ptr<Driver> acquire_driver(HMODULE module)
{
    // The lookup and the whole load happen under one lock. A second DC on the same library only
    // raises the count and gets the same table.
    auto& table = driver_table();
    std::lock_guard guard(table.lock);
    auto found = table.drivers.find(module);
    if (found != table.drivers.end()) {
        ++found->second->users;
        return found->second;
    }
    auto enable = reinterpret_cast<PFN_DrvEnableDriver>(GetProcAddress(module, "DrvEnableDriver"));
    if (enable == nullptr) {
        SetLastError(ERROR_PROC_NOT_FOUND);
        return nullptr;
    }
    DRVENABLEDATA data{};
    // The last error is cleared first, so a driver that refuses without setting one is reported as
    // ERROR_GEN_FAILURE.
    SetLastError(ERROR_SUCCESS);
    if (!enable(DDI_DRIVER_VERSION_NT5, sizeof data, &data)) {
        if (GetLastError() == ERROR_SUCCESS)
            SetLastError(ERROR_GEN_FAILURE);
        return nullptr;
    }
    auto driver = std::make_shared<Driver>();
    driver->module = module;
    // Entries whose index is past INDEX_LAST are ignored, and a later entry with the same index
    // replaces an earlier one. When pdrvfn is null, nothing is stored, and the required-entry
    // check below rejects the driver.
    for (ULONG i = 0; i < data.c && data.pdrvfn != nullptr; ++i)
        if (data.pdrvfn[i].iFunc <= INDEX_LAST)
            driver->functions[data.pdrvfn[i].iFunc] = data.pdrvfn[i].pfn;
    // An entry in the driver's table takes precedence. The library's own export is used only when
    // the table has no such entry.
    driver->disable = driver->get<PFN_DrvDisableDriver>(INDEX_DrvDisableDriver);
    if (driver->disable == nullptr)
        driver->disable = reinterpret_cast<PFN_DrvDisableDriver>(GetProcAddress(module, "DrvDisableDriver"));
    // Without any of these five entries the DC cannot be enabled or undone. The driver is disabled
    // again and not stored, so the next attempt calls DrvEnableDriver anew.
    for (ULONG required : {INDEX_DrvEnablePDEV, INDEX_DrvCompletePDEV, INDEX_DrvDisablePDEV, INDEX_DrvEnableSurface,
                           INDEX_DrvDisableSurface}) {
        if (driver->functions[required] == nullptr) {
            if (driver->disable != nullptr)
                driver->disable();
            SetLastError(ERROR_PROC_NOT_FOUND);
            return nullptr;
        }
    }
    driver->users = 1;
    table.drivers.emplace(module, driver);
    return driver;
}

// Undoes create_printer_dc's steps that were done, keeping the error that made it fail.
void tear_down(DeviceContext& dc)
{
    // Each step is guarded by its own field, so this undoes a DC built only partly. It runs in the
    // reverse order of create_printer_dc: surface, pdev, engine device, driver table, library. The
    // error is saved and restored because these calls may overwrite it.
    DWORD error = GetLastError();
    if (dc.surface != nullptr)
        dc.driver->get<PFN_DrvDisableSurface>(INDEX_DrvDisableSurface)(dc.pdev);
    if (dc.pdev != nullptr)
        dc.driver->get<PFN_DrvDisablePDEV>(INDEX_DrvDisablePDEV)(dc.pdev);
    if (dc.hdev != nullptr)
        eng::unregister_device(dc.hdev);
    if (dc.driver)
        release_driver(dc.driver);
    if (dc.module != nullptr)
        FreeLibrary(dc.module);
    SetLastError(error);
}

std::shared_ptr<eng::EngineFont> realize(Font& font, LONG dpi)
{
    // The font's own lock is held throughout. Two DCs that share a font and realize it at once
    // produce one realization.
    std::lock_guard guard(font.lock);
    if (font.realized && font.dpi == dpi)
        return font.realized;
    const LOGFONTW& lf = font.logfont;
    // The face name is taken up to its terminator, or at most LF_FACESIZE characters. An empty
    // name falls back to DejaVu Sans, and a zero weight counts as FW_NORMAL.
    std::u16string family(wide_view(lf.lfFaceName).substr(0, wide_length(lf.lfFaceName, LF_FACESIZE)));
    int weight = lf.lfWeight == 0 ? FW_NORMAL : static_cast<int>(lf.lfWeight);
    bool italic = lf.lfItalic != 0;
    auto face = fonts::find_face(family.empty() ? u"DejaVu Sans" : family, weight, italic);
    // On failure the cached realization is left as it was and null is returned with
    // ERROR_NOT_FOUND. The callers then fail the text call.
    if (!face) {
        SetLastError(ERROR_NOT_FOUND);
        return nullptr;
    }
    // The platform's default character height is 12 points.
    LONG default_em = std::max<LONG>(1, dpi * 12 / 72);
    // The font is built from lfHeight, with default_em used in its place when needed. At 300 dpi,
    // default_em is 300 × 12 / 72 = 50 dots. The max(1, …) keeps a very low dpi from giving zero.
    auto realized = fonts::RealizedFont::create(*face, lf.lfHeight, default_em, weight, italic);
    if (!realized) {
        SetLastError(ERROR_NOT_FOUND);
        return nullptr;
    }
    // The size in points is em × 72 / dpi, rounded. An em of 50 dots at 300 dpi gives 12.
    auto points = static_cast<ULONG>(std::lround(realized->em() * 72.0 / std::max<LONG>(1, dpi)));
    font.realized = std::make_shared<eng::EngineFont>(std::move(realized), dpi, points);
    font.dpi = dpi;
    return font.realized;
}

LONG dpi_of(const DeviceContext& dc)
{
    // The vertical resolution that DrvEnablePDEV reported is used. When the driver reported 0, 300
    // dots per inch is used instead.
    return dc.caps.ulLogPixelsY != 0 ? static_cast<LONG>(dc.caps.ulLogPixelsY) : 300;
}

// The line attributes of a pen: cosmetic (one dot) or geometric with its width, ends and joins.
LINEATTRS line_of(const Pen& pen)
{
    // A geometric pen gets its width as a float, its caps and joins, and a miter limit of 10. A
    // cosmetic pen gets the integer width 1 and the default style bits.
    LINEATTRS line{};
    if (pen.geometric) {
        line.fl = LA_GEOMETRIC;
        line.iJoin = pen.join;
        line.iEndCap = pen.end_cap;
        line.elWidth.e = static_cast<FLOATL>(pen.width);
        line.eMiterLimit = 10.0f;
    } else {
        line.elWidth.l = 1;
    }
    return line;
}

RECTL bounds_of(std::span<const POINT> points, LONG margin)
{
    // Needs at least one point. Polygon passes two or more and LineTo passes two. The result
    // excludes its right and bottom edges and is grown by `margin`. For points (10,20) and (30,5)
    // with margin 1, the result is {9, 4, 32, 22}.
    RECTL r{points[0].x, points[0].y, points[0].x, points[0].y};
    for (const auto& p : points)
        r = {std::min(r.left, p.x), std::min(r.top, p.y), std::max(r.right, p.x), std::max(r.bottom, p.y)};
    return {r.left - margin, r.top - margin, r.right + 1 + margin, r.bottom + 1 + margin};
}

POINTFIX fix_of(const POINT& p)
{
    // Engine paths use 28.4 fixed point, so each coordinate is multiplied by 16: (3, 4) becomes
    // (48, 64).
    return {p.x * 16, p.y * 16};
}

// Strokes and fills a path with the DC's pen and brush, through the driver's hooks where it has them.
bool draw_path(const DeviceContext& dc, std::span<const POINT> points, bool closed, bool fill)
{
    // With a null pen and null brush, or a path clipped away entirely, the call succeeds without
    // drawing. It fails only when the surface cannot be locked or the driver or engine call fails.
    bool stroke = !dc.pen->null;
    fill = fill && !dc.brush->null;
    if (!stroke && !fill)
        return true;
    // The bounds are widened by the whole pen width, so the clip covers the stroke on both sides
    // of the line.
    LONG margin = dc.pen->geometric ? dc.pen->width : 1;
    Drawing drawing(dc, bounds_of(points, margin));
    if (!drawing.ready())
        return false;
    if (!drawing.visible())
        return true;
    eng::EnginePath path;
    path.move_to(fix_of(points[0]));
    std::vector<POINTFIX> rest;
    for (size_t i = 1; i < points.size(); ++i)
        rest.push_back(fix_of(points[i]));
    path.line_to(rest);
    if (closed)
        path.close_figure();
    LINEATTRS line = line_of(*dc.pen);
    BRUSHOBJ pen_brush = brush_of(dc, drawing.surface, dc.pen->color);
    BRUSHOBJ fill_brush = brush_of(dc, drawing.surface, dc.brush->color);
    MIX mix = mix_of(dc.rop2);
    // SetPolyFillMode decides how crossing edges fill: WINDING fills everything a figure winds
    // around, ALTERNATE only the odd-crossing regions.
    FLONG options = dc.fill_mode == WINDING ? FP_WINDINGMODE : FP_ALTERNATEMODE;
    SURFOBJ* target = drawing.surface.get();
    CLIPOBJ* clip = &drawing.clip.obj;
    POINTL* origin = &drawing.brush_origin;

    // A driver that hooks stroke-and-fill gets the whole figure in one call. Its answer is final,
    // and the separate fill and stroke below are not tried.
    if (stroke && fill) {
        if (auto both = hooked<PFN_DrvStrokeAndFillPath>(dc, drawing, HOOK_STROKEANDFILLPATH, INDEX_DrvStrokeAndFillPath))
            return both(target, &path.obj, clip, nullptr, &pen_brush, &line, &fill_brush, origin, mix, options);
    }
    bool ok = true;
    if (fill) {
        auto filler = hooked<PFN_DrvFillPath>(dc, drawing, HOOK_FILLPATH, INDEX_DrvFillPath);
        // The fill is done before the stroke so the outline is drawn on top. When the fill fails,
        // the stroke is skipped.
        ok = (filler != nullptr ? filler : &EngFillPath)(target, &path.obj, clip, &fill_brush, origin, mix, options);
    }
    if (stroke && ok) {
        auto stroker = hooked<PFN_DrvStrokePath>(dc, drawing, HOOK_STROKEPATH, INDEX_DrvStrokePath);
        ok = (stroker != nullptr ? stroker : &EngStrokePath)(target, &path.obj, clip, nullptr, &pen_brush, origin,
                                                             &line, mix);
    }
    return ok;
}

// A DIB as an engine bitmap in the device's terms: rows top to bottom, 24-bit dots in the
// device's channel order, and for a 1-bit DIB the translation of its two colours.
struct DibSource {
    // Owns a temporary engine bitmap and deletes it on destruction. xlate points into this
    // object's own colors, so a DibSource is filled in place by load_dib and not copied
    // afterwards.
    HSURF surface = nullptr;
    std::array<ULONG, 2> colors{};
    XLATEOBJ xlate{};
    LONG height = 0; // rows of the DIB

    ~DibSource()
    {
        if (surface != nullptr)
            EngDeleteSurface(surface);
    }
};

bool load_dib(DibSource& out, const DeviceContext& dc, eng::Format target, const void* bits, const BITMAPINFO& info)
{
    const BITMAPINFOHEADER& header = info.bmiHeader;
    bool mono = header.biBitCount == 1;
    // Only uncompressed 1-bit and 24-bit DIBs with a positive width, nonzero height and a full
    // header are accepted. A negative height marks a top-down DIB.
    if ((header.biBitCount != 1 && header.biBitCount != 24) || header.biCompression != BI_RGB ||
        header.biWidth <= 0 || header.biHeight == 0 || header.biSize < sizeof(BITMAPINFOHEADER))
        return failed_with(ERROR_INVALID_PARAMETER);
    LONG width = header.biWidth;
    LONG height = header.biHeight < 0 ? -header.biHeight : header.biHeight;
    bool bottom_up = header.biHeight > 0;
    // DIB rows are padded to four bytes. A 24-bit row of width 10 takes (240 + 31) / 32 × 4 = 32
    // bytes, and a 1-bit row of width 10 takes 4.
    size_t stride = ((static_cast<size_t>(width) * header.biBitCount + 31) / 32) * 4;
    out.height = height;
    // The engine bitmap is always top-down and left unzeroed, since every row is copied in below.
    out.surface = eng::create_bitmap({width, height}, 0, mono ? BMF_1BPP : BMF_24BPP, BMF_TOPDOWN | BMF_NOZEROINIT,
                                     nullptr);
    if (out.surface == nullptr)
        return false;
    auto surface = eng::find_surface(out.surface);
    auto view = eng::Bitmap::of(&surface->obj);
    auto palette = eng::find_palette(dc.devinfo.hpalDefault);
    // 24-bit DIB dots are stored blue, green, red. When the device palette is PAL_RGB, each dot's
    // outer bytes are swapped so red comes first.
    bool swap = !mono && palette && palette->mode == PAL_RGB;
    const auto* rows = static_cast<const uint8_t*>(bits);
    // Only the bytes that hold dots are copied, not the row padding.
    size_t row_bytes = mono ? (static_cast<size_t>(width) + 7) / 8 : static_cast<size_t>(width) * 3;
    for (LONG y = 0; y < height; ++y) {
        // For a bottom-up DIB, bitmap row y comes from DIB row height − 1 − y. With three rows,
        // row 0 is read from DIB row 2.
        const uint8_t* row = rows + stride * static_cast<size_t>(bottom_up ? height - 1 - y : y);
        uint8_t* line = view->scanline(y);
        std::memcpy(line, row, row_bytes);
        if (swap)
            for (LONG x = 0; x < width; ++x)
                std::swap(line[3 * x], line[3 * x + 2]);
    }
    if (mono) {
        // The colour table follows the header at biSize bytes. The two colours of a 1-bit DIB are
        // turned into device colours, and the bitmap's 0 and 1 are translated through them.
        const auto* table = reinterpret_cast<const RGBQUAD*>(reinterpret_cast<const uint8_t*>(&info) + header.biSize);
        for (size_t i = 0; i < 2; ++i)
            out.colors[i] = eng::device_color(dc.devinfo.hpalDefault, target,
                                              RGB(table[i].rgbRed, table[i].rgbGreen, table[i].rgbBlue));
        out.xlate.flXlate = XO_TABLE;
        out.xlate.cEntries = 2;
        out.xlate.pulXlate = out.colors.data();
    } else {
        out.xlate.flXlate = XO_TRIVIAL;
    }
    return true;
}

} // namespace

} // namespace rk::platform::gdi

namespace rk::platform {

HDC create_printer_dc(std::u16string_view driver_path, const DEVMODEW* settings, HANDLE printer)
{
    using namespace gdi;
    // Without a spooler handle there is nothing to print to, so the call fails before any library
    // is loaded.
    if (printer == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    auto dc = std::make_shared<DeviceContext>();
    dc->printer = printer;
    std::u16string path(driver_path);
    dc->module = LoadLibraryW(path.c_str());
    // When the library cannot be loaded, nothing needs undoing, and LoadLibraryW's error is left
    // for the caller.
    if (dc->module == nullptr)
        return nullptr;
    dc->driver = acquire_driver(dc->module);
    if (!dc->driver) {
        tear_down(*dc);
        return nullptr;
    }

    DEVMODEW* devmode = nullptr;
    if (settings != nullptr) {
        // The whole record: the public part as long as it says, then the driver's private bytes.
        size_t size = static_cast<size_t>(settings->dmSize) + settings->dmDriverExtra;
        // The buffer holds at least a full DEVMODEW plus the private bytes and is zero-filled
        // first. When dmSize is smaller than the full record, the driver reads zeros past it. The
        // private bytes stay at offset dmSize.
        dc->settings.assign(std::max(size, sizeof(DEVMODEW) + settings->dmDriverExtra), 0);
        std::memcpy(dc->settings.data(), settings, size);
        devmode = reinterpret_cast<DEVMODEW*>(dc->settings.data());
        dc->device_name.assign(wide_view(settings->dmDeviceName).substr(
            0, wide_length(settings->dmDeviceName, CCHDEVICENAME)));
    }
    // The name always ends with a terminator. With no settings it is the terminator alone.
    dc->device_name.push_back(u'\0');

    auto& fn = *dc->driver;
    dc->hdev = eng::register_device();
    // The last error is cleared so a driver that fails without setting one is reported as
    // ERROR_GEN_FAILURE.
    SetLastError(ERROR_SUCCESS);
    dc->pdev = fn.get<PFN_DrvEnablePDEV>(INDEX_DrvEnablePDEV)(
        devmode, nullptr, HS_DDI_MAX, dc->patterns.data(), sizeof(GDIINFO), reinterpret_cast<ULONG*>(&dc->caps),
        sizeof(DEVINFO), &dc->devinfo, dc->hdev, dc->device_name.data(), printer);
    if (dc->pdev == nullptr) {
        if (GetLastError() == ERROR_SUCCESS)
            SetLastError(ERROR_GEN_FAILURE);
        tear_down(*dc);
        return nullptr;
    }
    // The driver's pdev is attached to the engine device before DrvCompletePDEV tells the driver
    // its device handle.
    eng::set_device_pdev(dc->hdev, dc->pdev);
    fn.get<PFN_DrvCompletePDEV>(INDEX_DrvCompletePDEV)(dc->pdev, dc->hdev);
    SetLastError(ERROR_SUCCESS);
    // DrvEnableSurface runs only after the PDEV is complete. Its failure is handled like
    // DrvEnablePDEV's.
    dc->surface = fn.get<PFN_DrvEnableSurface>(INDEX_DrvEnableSurface)(dc->pdev);
    if (dc->surface == nullptr) {
        if (GetLastError() == ERROR_SUCCESS)
            SetLastError(ERROR_GEN_FAILURE);
        tear_down(*dc);
        return nullptr;
    }
    // Only bitmaps the engine made can be drawn on; the driver still gets to disable what it made.
    if (!eng::find_surface(dc->surface)) {
        SetLastError(ERROR_INVALID_HANDLE);
        tear_down(*dc);
        return nullptr;
    }

    // A new DC starts with the stock white brush, black pen and system font. The shared_ptrs below
    // keep them reachable without another lookup per drawing call.
    dc->brush_handle = stock_object(WHITE_BRUSH);
    dc->pen_handle = stock_object(BLACK_PEN);
    dc->font_handle = stock_object(SYSTEM_FONT);
    dc->brush = find_as<Brush>(dc->brush_handle);
    dc->pen = find_as<Pen>(dc->pen_handle);
    dc->font = find_as<Font>(dc->font_handle);

    // The handle comes from the same counter as GDI objects, under the GDI lock. The DC becomes
    // visible to other threads only once it is fully built.
    auto& t = tables();
    std::lock_guard guard(t.lock);
    uintptr_t value = t.next;
    t.next += 4;
    t.dcs.emplace(value, std::move(dc));
    SetLastError(ERROR_SUCCESS);
    return reinterpret_cast<HDC>(value);
}

} // namespace rk::platform

using namespace rk::platform;
using namespace rk::platform::gdi;

namespace {

int finish_doc(DeviceContext& dc, bool abort)
{
    // The surface is locked for DrvEndDoc.
    LockedSurface surface(dc.surface);
    BOOL ended = TRUE;
    if (auto end = dc.driver->get<PFN_DrvEndDoc>(INDEX_DrvEndDoc))
        ended = end(surface.get(), abort ? ED_ABORTDOC : 0);
    // The document counts as ended whatever the driver answers, and the spooler is still told to
    // end or abort the job. Both must succeed for the result 1.
    dc.document = false;
    BOOL spooled = abort ? AbortPrinter(dc.printer) : EndDocPrinter(dc.printer);
    return ended && spooled ? 1 : SP_ERROR;
}

// EndDoc and AbortDoc: the document of the DC ends, or is given up.
int end_doc(HDC handle, bool abort)
{
    // Fails with SP_ERROR and ERROR_SPL_NO_STARTDOC when no document is open, so ending twice is
    // refused.
    auto dc = open_document_dc(handle);
    if (!dc)
        return SP_ERROR;
    return finish_doc(*dc, abort);
}

} // namespace

RKAPI int StartDocW(HDC handle, const DOCINFOW* info)
{
    // A second StartDocW on a DC whose document is still open is refused with
    // ERROR_INVALID_PARAMETER.
    auto dc = open_dc(handle);
    if (!dc)
        return SP_ERROR;
    if (info == nullptr || dc->document) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return SP_ERROR;
    }
    DOC_INFO_1W doc{const_cast<LPWSTR>(info->lpszDocName), const_cast<LPWSTR>(info->lpszOutput),
                    const_cast<LPWSTR>(info->lpszDatatype)};
    // The spooler job is started first, because DrvStartDoc receives its job number. A zero job
    // number means the spooler refused, and its error stands.
    DWORD job = StartDocPrinterW(dc->printer, 1, reinterpret_cast<LPBYTE>(&doc));
    if (job == 0)
        return SP_ERROR;
    // The document name is copied because DrvStartDoc takes a writable string.
    std::u16string name(wide_view(info->lpszDocName));
    LockedSurface surface(dc->surface);
    if (auto start = dc->driver->get<PFN_DrvStartDoc>(INDEX_DrvStartDoc)) {
        SetLastError(ERROR_SUCCESS);
        // When the driver refuses, the spooler job is aborted. Its error, or ERROR_GEN_FAILURE
        // when it set none, is restored after AbortPrinter.
        if (!start(surface.get(), name.data(), job)) {
            DWORD error = GetLastError() == ERROR_SUCCESS ? ERROR_GEN_FAILURE : GetLastError();
            AbortPrinter(dc->printer);
            SetLastError(error);
            return SP_ERROR;
        }
    }
    dc->document = true;
    SetLastError(ERROR_SUCCESS);
    // Success returns the spooler's job number, which is always above 0.
    return static_cast<int>(job);
}

RKAPI int StartPage(HDC handle)
{
    auto dc = open_document_dc(handle);
    if (!dc)
        return SP_ERROR;
    // The spooler's page is started before DrvStartPage. A driver without DrvStartPage counts as
    // having started the page.
    if (!StartPagePrinter(dc->printer))
        return SP_ERROR;
    LockedSurface surface(dc->surface);
    auto start = dc->driver->get<PFN_DrvStartPage>(INDEX_DrvStartPage);
    return start == nullptr || start(surface.get()) ? 1 : SP_ERROR;
}

RKAPI int EndPage(HDC handle)
{
    auto dc = open_document_dc(handle);
    if (!dc)
        return SP_ERROR;
    LockedSurface surface(dc->surface);
    // The driver sends the page before the spooler's page is ended. EndPagePrinter runs even when
    // DrvSendPage failed, and both must succeed.
    auto send = dc->driver->get<PFN_DrvSendPage>(INDEX_DrvSendPage);
    BOOL sent = send == nullptr || send(surface.get());
    BOOL ended = EndPagePrinter(dc->printer);
    return sent && ended ? 1 : SP_ERROR;
}

RKAPI int EndDoc(HDC handle)
{
    return end_doc(handle, false);
}

RKAPI int AbortDoc(HDC handle)
{
    return end_doc(handle, true);
}

RKAPI BOOL DeleteDC(HDC handle)
{
    // The DC leaves the handle table before its own lock is taken, so no later call can find it.
    // The lock then waits for calls already running on it.
    std::shared_ptr<DeviceContext> dc;
    {
        auto& t = tables();
        std::lock_guard guard(t.lock);
        auto it = t.dcs.find(reinterpret_cast<uintptr_t>(handle));
        if (it == t.dcs.end()) {
            SetLastError(ERROR_INVALID_HANDLE);
            return FALSE;
        }
        dc = std::move(it->second);
        t.dcs.erase(it);
    }
    std::lock_guard guard(dc->lock);
    // A document still open is aborted, both in the driver and in the spooler.
    if (dc->document)
        finish_doc(*dc, true);
    // tear_down restores the error it finds, so the last error is cleared first. The call then
    // ends with ERROR_SUCCESS, whatever finish_doc left.
    SetLastError(ERROR_SUCCESS);
    tear_down(*dc);
    return TRUE;
}

RKAPI int GetDeviceCaps(HDC handle, int index)
{
    auto dc = open_dc(handle);
    if (!dc)
        return 0;
    const GDIINFO& c = dc->caps;
    // An index not listed here gives 0, which is also the answer for a handle that is not a DC.
    switch (index) {
    case TECHNOLOGY: return static_cast<int>(c.ulTechnology);
    case HORZSIZE: return static_cast<int>(c.ulHorzSize);
    case VERTSIZE: return static_cast<int>(c.ulVertSize);
    case HORZRES: return static_cast<int>(c.ulHorzRes);
    case VERTRES: return static_cast<int>(c.ulVertRes);
    case BITSPIXEL: return static_cast<int>(c.cBitsPixel);
    case PLANES: return static_cast<int>(c.cPlanes);
    case NUMCOLORS: return static_cast<int>(c.ulNumColors);
    case LOGPIXELSX: return static_cast<int>(c.ulLogPixelsX);
    case LOGPIXELSY: return static_cast<int>(c.ulLogPixelsY);
    case PHYSICALWIDTH: return c.szlPhysSize.cx;
    case PHYSICALHEIGHT: return c.szlPhysSize.cy;
    case PHYSICALOFFSETX: return c.ptlPhysOffset.x;
    case PHYSICALOFFSETY: return c.ptlPhysOffset.y;
    default: return 0;
    }
}

RKAPI HBRUSH CreateSolidBrush(COLORREF color)
{
    auto brush = std::make_shared<Brush>();
    // The byte above the colour is cleared: 0x01FF0000 is stored as 0x00FF0000.
    brush->color = color & 0xFFFFFF;
    return static_cast<HBRUSH>(gdi::register_object(std::move(brush)));
}

RKAPI HPEN ExtCreatePen(DWORD style, DWORD width, const LOGBRUSH* brush, DWORD style_count, const DWORD* styles)
{
    // Accepted are solid and null pens without custom dash styles. A cosmetic pen must be exactly
    // 1 wide, a geometric pen any positive width. The brush must be solid or null, and caps and
    // joins must be within the known values. Anything else is refused with
    // ERROR_INVALID_PARAMETER.
    DWORD kind = style & PS_TYPE_MASK;
    DWORD line = style & PS_STYLE_MASK;
    DWORD cap = style & PS_ENDCAP_MASK;
    DWORD join = style & PS_JOIN_MASK;
    bool valid = brush != nullptr && (line == PS_SOLID || line == PS_NULL) && style_count == 0 && styles == nullptr &&
                 (kind == PS_GEOMETRIC || (kind == PS_COSMETIC && width == 1)) && width > 0 &&
                 (brush->lbStyle == BS_SOLID || brush->lbStyle == BS_NULL) && cap <= PS_ENDCAP_FLAT &&
                 join <= PS_JOIN_MITER;
    if (!valid) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto pen = std::make_shared<Pen>();
    // A pen is null when either its style or its brush says so.
    pen->null = line == PS_NULL || brush->lbStyle == BS_NULL;
    pen->geometric = kind == PS_GEOMETRIC;
    pen->width = static_cast<LONG>(width);
    // The PS_ENDCAP_* and PS_JOIN_* style bits are mapped to the engine's ENDCAP_* and JOIN_*
    // values. Round is used when the bits are zero.
    pen->end_cap = cap == PS_ENDCAP_SQUARE ? ENDCAP_SQUARE : cap == PS_ENDCAP_FLAT ? ENDCAP_BUTT : ENDCAP_ROUND;
    pen->join = join == PS_JOIN_BEVEL ? JOIN_BEVEL : join == PS_JOIN_MITER ? JOIN_MITER : JOIN_ROUND;
    pen->color = brush->lbColor & 0xFFFFFF;
    return static_cast<HPEN>(gdi::register_object(std::move(pen)));
}

RKAPI HPEN CreatePen(int style, int width, COLORREF color)
{
    // Only PS_SOLID and PS_NULL are accepted. The cap and join bits stay zero, which means round
    // ends and joins.
    if (style != PS_SOLID && style != PS_NULL) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    // Pens wider than a dot are geometric with round ends and joins, as the platform makes them.
    LOGBRUSH brush{BS_SOLID, color, 0};
    // Widths of 1 or less, including 0 and negatives, make a cosmetic pen 1 wide.
    // CreatePen(PS_SOLID, 5, c) becomes a geometric pen 5 wide.
    DWORD kind = width > 1 ? PS_GEOMETRIC : PS_COSMETIC;
    return ExtCreatePen(kind | static_cast<DWORD>(style), width > 1 ? static_cast<DWORD>(width) : 1, &brush, 0,
                        nullptr);
}

RKAPI HFONT CreateFontIndirectW(const LOGFONTW* logfont)
{
    // The record is copied whole, so later changes to the caller's LOGFONTW do not reach the font.
    if (logfont == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    // Text is drawn along the baseline only; turned text is refused rather than drawn level.
    if (logfont->lfEscapement != 0 || logfont->lfOrientation != 0) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return nullptr;
    }
    auto font = std::make_shared<Font>();
    font->logfont = *logfont;
    // The face name is forced to end inside its array, so realize never reads past it.
    font->logfont.lfFaceName[LF_FACESIZE - 1] = u'\0';
    return static_cast<HFONT>(gdi::register_object(std::move(font)));
}

RKAPI HFONT CreateFontW(int height, int width, int escapement, int orientation, int weight, DWORD italic,
                        DWORD underline, DWORD strike_out, DWORD char_set, DWORD out_precision,
                        DWORD clip_precision, DWORD quality, DWORD pitch_and_family, LPCWSTR face_name)
{
    LOGFONTW lf{};
    lf.lfHeight = height;
    lf.lfWidth = width;
    lf.lfEscapement = escapement;
    lf.lfOrientation = orientation;
    lf.lfWeight = weight;
    // The italic, underline and strike-out flags are stored as 0 or 1, whatever nonzero value was
    // passed.
    lf.lfItalic = static_cast<BYTE>(italic != 0);
    lf.lfUnderline = static_cast<BYTE>(underline != 0);
    lf.lfStrikeOut = static_cast<BYTE>(strike_out != 0);
    lf.lfCharSet = static_cast<BYTE>(char_set);
    lf.lfOutPrecision = static_cast<BYTE>(out_precision);
    lf.lfClipPrecision = static_cast<BYTE>(clip_precision);
    lf.lfQuality = static_cast<BYTE>(quality);
    lf.lfPitchAndFamily = static_cast<BYTE>(pitch_and_family);
    wide_copy(lf.lfFaceName, LF_FACESIZE, wide_view(face_name));
    return CreateFontIndirectW(&lf);
}

RKAPI HGDIOBJ GetStockObject(int index)
{
    return stock_object(index);
}

RKAPI HGDIOBJ SelectObject(HDC handle, HGDIOBJ object)
{
    auto dc = open_dc(handle);
    if (!dc)
        return nullptr;
    // The object's type decides which of the DC's three slots it replaces.
    auto found = find_object(object);
    HGDIOBJ previous = nullptr;
    if (auto brush = std::dynamic_pointer_cast<Brush>(found)) {
        previous = std::exchange(dc->brush_handle, object);
        dc->brush = std::move(brush);
    } else if (auto pen = std::dynamic_pointer_cast<Pen>(found)) {
        previous = std::exchange(dc->pen_handle, object);
        dc->pen = std::move(pen);
    } else if (auto font = std::dynamic_pointer_cast<Font>(found)) {
        previous = std::exchange(dc->font_handle, object);
        dc->font = std::move(font);
    } else {
        SetLastError(ERROR_INVALID_HANDLE);
    }
    return previous;
}

RKAPI BOOL DeleteObject(HGDIOBJ object)
{
    // `released` is declared before the guard, so the object is destroyed after the GDI lock is
    // released.
    std::shared_ptr<GdiObject> released; // a DC that selected it keeps its own reference
    auto& t = tables();
    std::lock_guard guard(t.lock);
    auto it = t.objects.find(reinterpret_cast<uintptr_t>(object));
    if (it == t.objects.end()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // A stock object stays in the table, and deleting it still reports TRUE. Any other object's
    // handle stops resolving at once, even while a DC still draws with it.
    if (!it->second->stock) {
        released = std::move(it->second);
        t.objects.erase(it);
    }
    return TRUE;
}

RKAPI COLORREF SetTextColor(HDC handle, COLORREF color)
{
    auto dc = open_dc(handle);
    // The previous colour is returned. The new one is stored without its top byte. CLR_INVALID
    // marks a handle that is not a DC.
    return dc ? std::exchange(dc->text_color, color & 0xFFFFFF) : CLR_INVALID;
}

RKAPI COLORREF SetBkColor(HDC handle, COLORREF color)
{
    auto dc = open_dc(handle);
    return dc ? std::exchange(dc->bk_color, color & 0xFFFFFF) : CLR_INVALID;
}

RKAPI int SetBkMode(HDC handle, int mode)
{
    return exchange_mode(handle, &DeviceContext::bk_mode, mode, mode == TRANSPARENT || mode == OPAQUE);
}

RKAPI UINT SetTextAlign(HDC handle, UINT align)
{
    // The alignment is stored without checking. lay_out reads only its horizontal and vertical
    // bits.
    auto dc = open_dc(handle);
    if (!dc)
        return GDI_ERROR;
    return std::exchange(dc->text_align, align);
}

RKAPI int SetROP2(HDC handle, int mix)
{
    // Only codes from R2_BLACK to R2_WHITE are accepted. mix_of passes the stored value to the
    // driver as both foreground and background mix.
    return exchange_mode(handle, &DeviceContext::rop2, mix, mix >= R2_BLACK && mix <= R2_WHITE);
}

RKAPI int SetStretchBltMode(HDC handle, int mode)
{
    // The stored mode is passed to the driver or engine as the stretch mode of every scaled copy
    // that StretchDIBits makes.
    return exchange_mode(handle, &DeviceContext::stretch_mode, mode, mode >= BLACKONWHITE && mode <= HALFTONE);
}

RKAPI int SetPolyFillMode(HDC handle, int mode)
{
    return exchange_mode(handle, &DeviceContext::fill_mode, mode, mode == ALTERNATE || mode == WINDING);
}

RKAPI int StretchDIBits(HDC handle, int x_dest, int y_dest, int dest_width, int dest_height, int x_src, int y_src,
                        int src_width, int src_height, const void* bits, const BITMAPINFO* info, UINT usage,
                        DWORD rop)
{
    // Success returns the DIB's row count, even when nothing was visible. Every failure returns 0.
    auto dc = open_dc(handle);
    if (!dc)
        return 0;
    if (bits == nullptr || info == nullptr || usage != DIB_RGB_COLORS || dest_width == 0 || dest_height == 0 ||
        src_width == 0 || src_height == 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    RECTL target_rect{x_dest, y_dest, x_dest + dest_width, y_dest + dest_height};
    Drawing drawing(*dc, target_rect);
    // The DIB is checked and loaded before visibility is tested, so a malformed DIB is reported
    // even when it falls entirely off the page.
    if (!drawing.ready())
        return 0;
    DibSource source;
    if (!load_dib(source, *dc, drawing.surface.format(), bits, *info))
        return 0;
    if (!drawing.visible())
        return source.height;
    LockedSurface source_surface(source.surface);
    // DIB rows count from the bottom in a bottom-up DIB, and the engine bitmap is top-down.
    LONG top = info->bmiHeader.biHeight > 0 ? source.height - y_src - src_height : y_src;
    // A bottom-up DIB's source rows are counted from its bottom. For a DIB 100 rows high with
    // y_src 10 and src_height 20, the rows copied are 70 to 90 of the top-down bitmap.
    RECTL source_rect{x_src, top, x_src + src_width, top + src_height};
    // The ROP3 code is bits 16 to 23 of the raster operation. SRCCOPY, 0x00CC0020, gives 0xCC.
    BYTE rop3 = static_cast<BYTE>((rop >> 16) & 0xFF);
    bool same_size = dest_width == src_width && dest_height == src_height;
    SURFOBJ* target = drawing.surface.get();
    SURFOBJ* src = source_surface.get();
    CLIPOBJ* clip = &drawing.clip.obj;
    const DeviceContext& d = *dc;
    BOOL ok;
    // An unscaled copy goes through the copy-bits hook. Negative sizes are ordered away, so an
    // unscaled copy is not mirrored.
    if (rop3 == R3_SRCCOPY && same_size) {
        RECTL rect = eng::ordered(target_rect);
        POINTL from{std::min(source_rect.left, source_rect.right), std::min(source_rect.top, source_rect.bottom)};
        auto copy = hooked<PFN_DrvCopyBits>(d, drawing, HOOK_COPYBITS, INDEX_DrvCopyBits);
        ok = (copy != nullptr ? copy : &EngCopyBits)(target, src, clip, &source.xlate, &rect, &from);
    } else if (rop3 == R3_SRCCOPY) {
        // This colour adjustment changes nothing: gammas of 10000 (1.0), reference white 10000,
        // everything else 0.
        COLORADJUSTMENT adjustment{sizeof(COLORADJUSTMENT), 0, 0, 10000, 10000, 10000, 0, 10000, 0, 0, 0, 0};
        POINTL halftone_origin{0, 0};
        auto stretch = hooked<PFN_DrvStretchBlt>(d, drawing, HOOK_STRETCHBLT, INDEX_DrvStretchBlt);
        ok = (stretch != nullptr ? stretch : &EngStretchBlt)(target, src, nullptr, clip, &source.xlate, &adjustment,
                                                             &halftone_origin, &target_rect, &source_rect, nullptr,
                                                             static_cast<ULONG>(d.stretch_mode));
    } else {
        // Other operations combine with the page at the destination's size: a scaled source is
        // stretched by the engine first.
        RECTL rect = eng::ordered(target_rect);
        POINTL from{std::min(source_rect.left, source_rect.right), std::min(source_rect.top, source_rect.bottom)};
        // The scaled copy is made at the destination's size. That lets the pattern and page
        // operation below work dot for dot.
        DibSource scaled;
        std::optional<LockedSurface> scaled_surface;
        if (!same_size) {
            LONG w = rect.right - rect.left, h = rect.bottom - rect.top;
            scaled.surface = eng::create_bitmap({w, h}, 0, src->iBitmapFormat, BMF_TOPDOWN, nullptr);
            if (scaled.surface == nullptr)
                return 0;
            scaled_surface.emplace(scaled.surface);
            // For a negative destination width or height, that axis's edges are swapped, so the
            // stretch mirrors the image. A dest_width of −50 gives a left of 50 and a right of 0.
            RECTL into{dest_width < 0 ? w : 0, dest_height < 0 ? h : 0, dest_width < 0 ? 0 : w, dest_height < 0 ? 0 : h};
            if (!EngStretchBlt(scaled_surface->get(), src, nullptr, nullptr, nullptr, nullptr, nullptr, &into,
                               &source_rect, nullptr, static_cast<ULONG>(d.stretch_mode)))
                return 0;
            src = scaled_surface->get();
            from = {0, 0};
        }
        // The DC's brush supplies the pattern for raster operations that use one. A null brush
        // passes no pattern at all.
        BRUSHOBJ brush = brush_of(d, drawing.surface, d.brush->color);
        auto blt = hooked<PFN_DrvBitBlt>(d, drawing, HOOK_BITBLT, INDEX_DrvBitBlt);
        ok = (blt != nullptr ? blt : &EngBitBlt)(target, src, nullptr, clip, &source.xlate, &rect, &from, nullptr,
                                                 d.brush->null ? nullptr : &brush, &drawing.brush_origin,
                                                 ROP4_FROM_ROP3(rop3));
    }
    // The result is 0 when the driver or engine call fails, otherwise the DIB's row count.
    return ok ? source.height : 0;
}

RKAPI int FillRect(HDC handle, const RECT* rect, HBRUSH brush_handle)
{
    auto dc = open_dc(handle);
    if (!dc)
        return 0;
    // The brush comes from the argument, not the DC. The fill always uses the copy mix, whatever
    // SetROP2 set.
    auto brush = find_as<Brush>(brush_handle);
    if (rect == nullptr || !brush) {
        SetLastError(rect == nullptr ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE);
        return 0;
    }
    Drawing drawing(*dc, RECTL{rect->left, rect->top, rect->right, rect->bottom});
    if (!drawing.ready())
        return 0;
    if (brush->null || !drawing.visible())
        return 1;
    BRUSHOBJ solid = brush_of(*dc, drawing.surface, brush->color);
    auto paint = hooked<PFN_DrvPaint>(*dc, drawing, HOOK_PAINT, INDEX_DrvPaint);
    return (paint != nullptr ? paint : &EngPaint)(drawing.surface.get(), &drawing.clip.obj, &solid,
                                                 &drawing.brush_origin, mix_of(R2_COPYPEN))
               ? 1
               : 0;
}

RKAPI BOOL PatBlt(HDC handle, int x, int y, int width, int height, DWORD rop)
{
    auto dc = open_dc(handle);
    if (!dc)
        return FALSE;
    BYTE rop3 = static_cast<BYTE>((rop >> 16) & 0xFF);
    // Operations that read a source are refused, since PatBlt has none.
    if (eng::rop3_uses_source(rop3)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    RECTL rect = eng::ordered(RECTL{x, y, x + width, y + height});
    Drawing drawing(*dc, rect);
    if (!drawing.ready())
        return FALSE;
    // Succeeds without drawing when the area is clipped away, or when the operation needs a
    // pattern and the DC's brush is null.
    if (!drawing.visible() || (eng::rop3_uses_pattern(rop3) && dc->brush->null))
        return TRUE;
    BRUSHOBJ brush = brush_of(*dc, drawing.surface, dc->brush->color);
    auto blt = hooked<PFN_DrvBitBlt>(*dc, drawing, HOOK_BITBLT, INDEX_DrvBitBlt);
    return (blt != nullptr ? blt : &EngBitBlt)(drawing.surface.get(), nullptr, nullptr, &drawing.clip.obj, nullptr,
                                               &rect, nullptr, nullptr, &brush, &drawing.brush_origin,
                                               ROP4_FROM_ROP3(rop3));
}

RKAPI BOOL MoveToEx(HDC handle, int x, int y, LPPOINT previous)
{
    auto dc = open_dc(handle);
    if (!dc)
        return FALSE;
    // `previous` is optional. The old position is written only when it is given.
    if (previous != nullptr)
        *previous = dc->position;
    dc->position = {x, y};
    return TRUE;
}

RKAPI BOOL LineTo(HDC handle, int x, int y)
{
    auto dc = open_dc(handle);
    if (!dc)
        return FALSE;
    // The current position moves to the end point before anything is drawn. It moves even when
    // drawing then fails or draws nothing.
    POINT from = std::exchange(dc->position, POINT{x, y});
    POINT to{x, y};
    const Pen& pen = *dc->pen;
    // A geometric pen is stroked as a two-point path. draw_path also skips a null pen there.
    if (pen.geometric) {
        POINT points[] = {from, to};
        return draw_path(*dc, points, false, false) ? TRUE : FALSE;
    }
    if (pen.null)
        return TRUE;
    // The bounds include both end points. A line from (0,0) to (10,5) gets {0, 0, 11, 6}.
    RECTL bounds{std::min(from.x, to.x), std::min(from.y, to.y), std::max(from.x, to.x) + 1,
                 std::max(from.y, to.y) + 1};
    Drawing drawing(*dc, bounds);
    if (!drawing.ready())
        return FALSE;
    if (!drawing.visible())
        return TRUE;
    BRUSHOBJ brush = brush_of(*dc, drawing.surface, pen.color);
    auto line = hooked<PFN_DrvLineTo>(*dc, drawing, HOOK_LINETO, INDEX_DrvLineTo);
    return (line != nullptr ? line : &EngLineTo)(drawing.surface.get(), &drawing.clip.obj, &brush, from.x, from.y,
                                                 to.x, to.y, &bounds, mix_of(dc->rop2));
}

RKAPI BOOL Polygon(HDC handle, const POINT* points, int count)
{
    auto dc = open_dc(handle);
    if (!dc)
        return FALSE;
    // Fewer than two points, or no array, is refused. The figure is closed, filled with the DC's
    // brush by its fill mode, and outlined with its pen.
    if (points == nullptr || count < 2) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    return draw_path(*dc, std::span<const POINT>(points, static_cast<size_t>(count)), true, true) ? TRUE : FALSE;
}

namespace {

struct TextLayout {
    // Holds the realized font and where the string starts. TextOutW draws with the font, and the
    // origin and width place the background box and extra lines.
    std::shared_ptr<eng::EngineFont> font;
    POINTL origin;  // first glyph's origin on the baseline
    LONG width = 0; // advance of the whole string
};

std::optional<TextLayout> lay_out(const DeviceContext& dc, int x, int y, std::u16string_view text)
{
    // The font is realized at the DC's vertical resolution. A font shared by DCs of different
    // resolutions is rebuilt whenever it moves between them.
    auto font = realize(*dc.font, dpi_of(dc));
    if (!font)
        return std::nullopt;
    TextLayout layout{font, {x, y}, eng::text_width(font->font(), text)};
    // Masking with TA_CENTER leaves TA_LEFT, TA_RIGHT or TA_CENTER. A 200-dot string centred at x
    // 1000 starts at 900.
    UINT horizontal = dc.text_align & TA_CENTER;
    if (horizontal == TA_CENTER)
        layout.origin.x -= layout.width / 2;
    else if (horizontal == TA_RIGHT)
        layout.origin.x -= layout.width;
    // Masking with TA_BASELINE leaves TA_TOP, TA_BOTTOM or TA_BASELINE. With TA_TOP, y is the top
    // of the character cell, so the baseline is one ascent lower. With TA_BOTTOM it is one descent
    // higher.
    UINT vertical = dc.text_align & TA_BASELINE;
    if (vertical == TA_TOP)
        layout.origin.y += font->font().ascent();
    else if (vertical == TA_BOTTOM)
        layout.origin.y -= font->font().descent();
    return layout;
}

} // namespace

RKAPI BOOL TextOutW(HDC handle, int x, int y, LPCWSTR text, int count)
{
    auto dc = open_dc(handle);
    if (!dc)
        return FALSE;
    // A negative count, or a count with no text, is refused. A count of 0 succeeds without
    // realizing the font.
    if (count < 0 || (text == nullptr && count > 0)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (count == 0)
        return TRUE;
    std::u16string_view characters(text, static_cast<size_t>(count));
    auto layout = lay_out(*dc, x, y, characters);
    if (!layout)
        return FALSE;
    eng::EngineString string(*layout->font, characters, layout->origin);
    // The string's background box is the area drawn. It is also the box filled with the background
    // colour in opaque mode.
    RECTL box = string.obj.rclBkGround;
    Drawing drawing(*dc, box);
    if (!drawing.ready())
        return FALSE;
    if (!drawing.visible())
        return TRUE;

    // Underline and strike-out as the platform places them: a line of about a fourteenth of the
    // character height, below the baseline and through the middle of small letters.
    const auto& face = layout->font->font();
    // With an em of 50 dots the line is 50 / 14 = 3 dots thick. It is never thinner than 1.
    LONG thickness = std::max<LONG>(1, face.em() / 14);
    std::vector<RECTL> extra;
    const LOGFONTW& lf = dc->font->logfont;
    if (lf.lfUnderline != 0) {
        // The underline starts half the descent below the baseline, at least 1 dot.
        LONG top = layout->origin.y + std::max<LONG>(1, face.descent() / 2);
        extra.push_back({box.left, top, box.right, top + thickness});
    }
    if (lf.lfStrikeOut != 0) {
        // The strike-out starts a third of the ascent above the baseline.
        LONG top = layout->origin.y - face.ascent() / 3;
        extra.push_back({box.left, top, box.right, top + thickness});
    }
    // The list of extra rectangles ends with an all-zero one, which marks its end for DrvTextOut
    // and EngTextOut.
    if (!extra.empty())
        extra.push_back({0, 0, 0, 0});

    BRUSHOBJ ink = brush_of(*dc, drawing.surface, dc->text_color);
    BRUSHOBJ background = brush_of(*dc, drawing.surface, dc->bk_color);
    // Only in opaque mode do the box and background colour reach the driver. In transparent mode
    // the page shows between the glyphs.
    bool opaque = dc->bk_mode == OPAQUE;
    auto out = hooked<PFN_DrvTextOut>(*dc, drawing, HOOK_TEXTOUT, INDEX_DrvTextOut);
    return (out != nullptr ? out : &EngTextOut)(drawing.surface.get(), &string.obj, &layout->font->obj,
                                                &drawing.clip.obj, extra.empty() ? nullptr : extra.data(),
                                                opaque ? &box : nullptr, &ink, opaque ? &background : nullptr,
                                                &drawing.brush_origin, mix_of(R2_COPYPEN));
}

RKAPI BOOL GetTextExtentPoint32W(HDC handle, LPCWSTR text, int count, LPSIZE size)
{
    auto dc = open_dc(handle);
    if (!dc)
        return FALSE;
    // The width is the same advance that TextOutW lays out with. The height is ascent plus
    // descent, without underline or strike-out.
    if (size == nullptr || count < 0 || (text == nullptr && count > 0)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // Realizing the font here also caches it for a later TextOutW at the same dpi. A count of 0
    // gives the width of the empty string.
    auto font = realize(*dc->font, dpi_of(*dc));
    if (!font)
        return FALSE;
    size->cx = eng::text_width(font->font(), std::u16string_view(text, static_cast<size_t>(count)));
    size->cy = font->font().ascent() + font->font().descent();
    return TRUE;
}
