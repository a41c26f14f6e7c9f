// A small printer graphics driver for the device-context tests: records every call it gets, draws
// through the engine on one 24-bit surface, and writes the surface with WritePrinter at page end.
#include <rkplatform/strings.h>
#include <rkplatform/winddi.h>
#include <rkplatform/winspool.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace {

// The driver's private bytes behind DEVMODEW (dmDriverExtra of them).
struct TestSettings {
    // Read from the dmDriverExtra bytes that follow the dmSize bytes of public DEVMODEW fields.
    DWORD hooks; // HOOK_* flags to ask for
};

// One hook for each drawing entry in `functions`, the default when DEVMODEW carries no
// TestSettings.
constexpr FLONG kAllHooks = HOOK_BITBLT | HOOK_STRETCHBLT | HOOK_TEXTOUT | HOOK_PAINT | HOOK_STROKEPATH |
                            HOOK_FILLPATH | HOOK_STROKEANDFILLPATH | HOOK_LINETO | HOOK_COPYBITS;

// The engine's DHPDEV: created in TestEnablePDEV and freed in TestDisablePDEV. The document and
// page flags gate drawing, and the size stays 64×32 unless DEVMODEW gives one.
struct Device {
    HANDLE printer = nullptr;   // where pages are written
    HDEV hdev = nullptr;        // from DrvCompletePDEV
    HSURF surface = nullptr;    // the 24-bit page
    HPALETTE palette = nullptr; // PAL_BGR
    LONG width = 64;
    LONG height = 32;
    FLONG hooks = kAllHooks;
    bool document = false;
    bool page = false;
};

struct CallLog {
    std::mutex lock; // guards text
    std::string text; // one call per line
};

// A function-local static, so the log is built on first use, whichever entry point records first.
CallLog& calls()
{
    static CallLog instance; // the library's record of calls, read by the tests
    return instance;
}

// The mutex orders appends against reads in TestDriverCalls and TestDriverClearCalls.
void record(const std::string& line)
{
    auto& log = calls();
    std::lock_guard guard(log.lock);
    log.text += line + "\n";
}

Device* device_of(DHPDEV dhpdev)
{
    // The DHPDEV is the Device pointer that TestEnablePDEV released to the engine.
    return reinterpret_cast<Device*>(dhpdev);
}

// Drawing is refused outside a started document and page, as printer drivers do.
bool may_draw(const SURFOBJ* surface)
{
    // A null surface or a null dhpdev refuses drawing instead of dereferencing.
    const Device* device = surface != nullptr ? device_of(surface->dhpdev) : nullptr;
    return device != nullptr && device->document && device->page;
}

DHPDEV TestEnablePDEV(DEVMODEW* devmode, LPWSTR, ULONG pattern_count, HSURF* patterns, ULONG caps_size, ULONG* caps,
                      ULONG devinfo_size, DEVINFO* devinfo, HDEV, LPWSTR, HANDLE printer)
{
    record("DrvEnablePDEV");
    // Held by unique_ptr until it is released as the DHPDEV at the end; TestDisablePDEV takes it
    // back.
    auto device = std::make_unique<Device>();
    device->printer = printer;
    if (devmode != nullptr) {
        // A size field is used only when its flag is set and its value is positive; otherwise the
        // 64×32 default stays.
        if ((devmode->dmFields & DM_PELSWIDTH) != 0 && devmode->dmPelsWidth > 0)
            device->width = static_cast<LONG>(devmode->dmPelsWidth);
        if ((devmode->dmFields & DM_PELSHEIGHT) != 0 && devmode->dmPelsHeight > 0)
            device->height = static_cast<LONG>(devmode->dmPelsHeight);
        // The hooks are replaced only when a whole TestSettings fits in the private bytes. With
        // dmDriverExtra of 0, kAllHooks stays.
        if (devmode->dmDriverExtra >= sizeof(TestSettings)) {
            TestSettings extra;
            std::memcpy(&extra, reinterpret_cast<const BYTE*>(devmode) + devmode->dmSize, sizeof extra);
            device->hooks = extra.hooks;
        }
    }
    // The palette is handed to the engine as the default through DEVINFO and deleted in
    // TestDisablePDEV.
    device->palette = EngCreatePalette(PAL_BGR, 0, nullptr, 0, 0, 0);

    GDIINFO info{};
    info.ulVersion = GDIINFO_VERSION_NT5;
    info.ulTechnology = DT_RASPRINTER;
    info.ulHorzRes = static_cast<ULONG>(device->width);
    info.ulVertRes = static_cast<ULONG>(device->height);
    info.cBitsPixel = 24;
    info.cPlanes = 1;
    info.ulLogPixelsX = 300;
    info.ulLogPixelsY = 300;
    info.szlPhysSize = {device->width, device->height};
    // At most caps_size bytes are copied, so a smaller caller buffer gets a truncated GDIINFO.
    std::memcpy(caps, &info, std::min<size_t>(caps_size, sizeof info));
    DEVINFO dev{};
    dev.iDitherFormat = BMF_24BPP;
    dev.hpalDefault = device->palette;
    std::memcpy(devinfo, &dev, std::min<size_t>(devinfo_size, sizeof dev));
    // The driver supplies no pattern brushes, so every pattern slot is null.
    std::fill(patterns, patterns + pattern_count, nullptr);
    return reinterpret_cast<DHPDEV>(device.release());
}

void TestCompletePDEV(DHPDEV dhpdev, HDEV hdev)
{
    record("DrvCompletePDEV");
    // The hdev is kept because TestEnableSurface needs it to associate the surface.
    device_of(dhpdev)->hdev = hdev;
}

void TestDisablePDEV(DHPDEV dhpdev)
{
    record("DrvDisablePDEV");
    // Ownership is taken back, so the Device is deleted on return, after its palette.
    std::unique_ptr<Device> device(device_of(dhpdev));
    EngDeletePalette(device->palette);
}

HSURF TestEnableSurface(DHPDEV dhpdev)
{
    record("DrvEnableSurface");
    Device* device = device_of(dhpdev);
    // The bitmap is top-down with uninitialised pixels; TestStartPage paints it white before any
    // drawing.
    auto bitmap = EngCreateBitmap({device->width, device->height}, 0, BMF_24BPP, BMF_TOPDOWN | BMF_NOZEROINIT, nullptr);
    device->surface = reinterpret_cast<HSURF>(bitmap);
    // The hooks choose which drawing calls the engine routes to this driver. A failed creation or
    // association returns null.
    if (device->surface == nullptr || !EngAssociateSurface(device->surface, device->hdev, device->hooks))
        return nullptr;
    return device->surface;
}

void TestDisableSurface(DHPDEV dhpdev)
{
    record("DrvDisableSurface");
    // Only the surface goes here; the Device lives on until TestDisablePDEV.
    EngDeleteSurface(device_of(dhpdev)->surface);
}

BOOL TestStartDoc(SURFOBJ* surface, LPWSTR name, DWORD job)
{
    // Recorded as "DrvStartDoc <name> <job>".
    record("DrvStartDoc " + rk::platform::to_utf8(rk::platform::wide_view(name)) + " " + std::to_string(job));
    device_of(surface->dhpdev)->document = true;
    return TRUE;
}

BOOL TestEndDoc(SURFOBJ* surface, FLONG flags)
{
    record((flags & ED_ABORTDOC) != 0 ? "DrvEndDoc abort" : "DrvEndDoc");
    device_of(surface->dhpdev)->document = false;
    return TRUE;
}

BOOL TestStartPage(SURFOBJ* surface)
{
    record("DrvStartPage");
    Device* device = device_of(surface->dhpdev);
    // A page outside a document fails, and `page` stays false, so drawing is still refused.
    if (!device->document)
        return FALSE;
    device->page = true;
    RECTL all{0, 0, device->width, device->height};
    // Each page starts as all white.
    return EngEraseSurface(surface, &all, 0xFFFFFF);
}

BOOL TestSendPage(SURFOBJ* surface)
{
    record("DrvSendPage");
    Device* device = device_of(surface->dhpdev);
    // Without a started page nothing is written and the call fails.
    if (!device->page)
        return FALSE;
    device->page = false;
    std::vector<BYTE> rows;
    // Rows are copied one by one because lDelta can differ from 3 × width, which gives packed
    // output. The default 64×32 page gives 6144 bytes.
    for (LONG y = 0; y < device->height; ++y) {
        const BYTE* row = static_cast<const BYTE*>(surface->pvScan0) + y * surface->lDelta;
        rows.insert(rows.end(), row, row + 3 * device->width);
    }
    DWORD written = 0;
    // The result of WritePrinter becomes the result of the page send.
    return WritePrinter(device->printer, rows.data(), static_cast<DWORD>(rows.size()), &written);
}

BOOL TestBitBlt(SURFOBJ* target, SURFOBJ* source, SURFOBJ* mask, CLIPOBJ* clip, XLATEOBJ* xlate, RECTL* rect,
                POINTL* source_point, POINTL* mask_point, BRUSHOBJ* brush, POINTL* origin, ROP4 rop)
{
    // The call is recorded before may_draw, so the log also shows drawing attempted outside a
    // page.
    record("DrvBitBlt");
    return may_draw(target) &&
           EngBitBlt(target, source, mask, clip, xlate, rect, source_point, mask_point, brush, origin, rop);
}

BOOL TestCopyBits(SURFOBJ* target, SURFOBJ* source, CLIPOBJ* clip, XLATEOBJ* xlate, RECTL* rect, POINTL* point)
{
    record("DrvCopyBits");
    return may_draw(target) && EngCopyBits(target, source, clip, xlate, rect, point);
}

BOOL TestStretchBlt(SURFOBJ* target, SURFOBJ* source, SURFOBJ* mask, CLIPOBJ* clip, XLATEOBJ* xlate,
                    COLORADJUSTMENT* adjustment, POINTL* halftone_origin, RECTL* target_rect, RECTL* source_rect,
                    POINTL* mask_point, ULONG mode)
{
    // The stretch mode is appended to the line.
    record("DrvStretchBlt " + std::to_string(mode));
    return may_draw(target) && EngStretchBlt(target, source, mask, clip, xlate, adjustment, halftone_origin,
                                             target_rect, source_rect, mask_point, mode);
}

BOOL TestPaint(SURFOBJ* surface, CLIPOBJ* clip, BRUSHOBJ* brush, POINTL* origin, MIX mix)
{
    record("DrvPaint");
    return may_draw(surface) && EngPaint(surface, clip, brush, origin, mix);
}

BOOL TestLineTo(SURFOBJ* surface, CLIPOBJ* clip, BRUSHOBJ* brush, LONG x1, LONG y1, LONG x2, LONG y2, RECTL* bounds,
                MIX mix)
{
    record("DrvLineTo");
    return may_draw(surface) && EngLineTo(surface, clip, brush, x1, y1, x2, y2, bounds, mix);
}

BOOL TestStrokePath(SURFOBJ* surface, PATHOBJ* path, CLIPOBJ* clip, XFORMOBJ* xform, BRUSHOBJ* brush, POINTL* origin,
                    LINEATTRS* line, MIX mix)
{
    record("DrvStrokePath");
    return may_draw(surface) && EngStrokePath(surface, path, clip, xform, brush, origin, line, mix);
}

BOOL TestFillPath(SURFOBJ* surface, PATHOBJ* path, CLIPOBJ* clip, BRUSHOBJ* brush, POINTL* origin, MIX mix,
                  FLONG options)
{
    record("DrvFillPath");
    return may_draw(surface) && EngFillPath(surface, path, clip, brush, origin, mix, options);
}

BOOL TestStrokeAndFillPath(SURFOBJ* surface, PATHOBJ* path, CLIPOBJ* clip, XFORMOBJ* xform, BRUSHOBJ* stroke,
                           LINEATTRS* line, BRUSHOBJ* fill, POINTL* origin, MIX mix, FLONG options)
{
    record("DrvStrokeAndFillPath");
    return may_draw(surface) &&
           EngStrokeAndFillPath(surface, path, clip, xform, stroke, line, fill, origin, mix, options);
}

// Text is recorded with its characters and the x of each glyph origin, as a driver that captures
// text sees them.
BOOL TestTextOut(SURFOBJ* surface, STROBJ* text, FONTOBJ* font, CLIPOBJ* clip, RECTL* extra, RECTL* opaque_rect,
                 BRUSHOBJ* foreground, BRUSHOBJ* opaque, POINTL* origin, MIX mix)
{
    // The line is built before may_draw, so refused text is still recorded.
    std::string line = "DrvTextOut " + rk::platform::to_utf8(std::u16string_view(text->pwszOrg, text->cGlyphs));
    ULONG count = 0;
    GLYPHPOS* glyphs = nullptr;
    STROBJ_vEnumStart(text);
    // Each glyph x from this enumeration is appended, so two glyphs at x 10 and 22 give
    // "DrvTextOut Hi 10 22".
    STROBJ_bEnum(text, &count, &glyphs);
    for (ULONG i = 0; i < count; ++i)
        line += " " + std::to_string(glyphs[i].ptl.x);
    record(line);
    return may_draw(surface) &&
           EngTextOut(surface, text, font, clip, extra, opaque_rect, foreground, opaque, origin, mix);
}

// Each entry pairs an INDEX_ value with its function: eighteen in all, nine of them drawing calls
// matching kAllHooks.
DRVFN functions[] = {
    {INDEX_DrvEnablePDEV, reinterpret_cast<PVOID>(&TestEnablePDEV)},
    {INDEX_DrvCompletePDEV, reinterpret_cast<PVOID>(&TestCompletePDEV)},
    {INDEX_DrvDisablePDEV, reinterpret_cast<PVOID>(&TestDisablePDEV)},
    {INDEX_DrvEnableSurface, reinterpret_cast<PVOID>(&TestEnableSurface)},
    {INDEX_DrvDisableSurface, reinterpret_cast<PVOID>(&TestDisableSurface)},
    {INDEX_DrvStrokePath, reinterpret_cast<PVOID>(&TestStrokePath)},
    {INDEX_DrvFillPath, reinterpret_cast<PVOID>(&TestFillPath)},
    {INDEX_DrvStrokeAndFillPath, reinterpret_cast<PVOID>(&TestStrokeAndFillPath)},
    {INDEX_DrvLineTo, reinterpret_cast<PVOID>(&TestLineTo)},
    {INDEX_DrvPaint, reinterpret_cast<PVOID>(&TestPaint)},
    {INDEX_DrvBitBlt, reinterpret_cast<PVOID>(&TestBitBlt)},
    {INDEX_DrvCopyBits, reinterpret_cast<PVOID>(&TestCopyBits)},
    {INDEX_DrvStretchBlt, reinterpret_cast<PVOID>(&TestStretchBlt)},
    {INDEX_DrvTextOut, reinterpret_cast<PVOID>(&TestTextOut)},
    {INDEX_DrvStartDoc, reinterpret_cast<PVOID>(&TestStartDoc)},
    {INDEX_DrvEndDoc, reinterpret_cast<PVOID>(&TestEndDoc)},
    {INDEX_DrvStartPage, reinterpret_cast<PVOID>(&TestStartPage)},
    {INDEX_DrvSendPage, reinterpret_cast<PVOID>(&TestSendPage)},
};

} // namespace

RKAPI BOOL DrvEnableDriver(ULONG, ULONG size, DRVENABLEDATA* data)
{
    record("DrvEnableDriver");
    // A null pointer or a too-small DRVENABLEDATA is refused before anything is written.
    if (size < sizeof(DRVENABLEDATA) || data == nullptr)
        return FALSE;
    data->iDriverVersion = DDI_DRIVER_VERSION_NT5;
    // The entry count comes from the array size, so adding a row needs no other change.
    data->c = sizeof functions / sizeof functions[0];
    data->pdrvfn = functions;
    return TRUE;
}

RKAPI void DrvDisableDriver()
{
    record("DrvDisableDriver");
}

// The calls recorded so far, one per line; the text stays valid until the next call is recorded.
RKAPI const char* TestDriverCalls()
{
    auto& log = calls();
    std::lock_guard guard(log.lock);
    return log.text.c_str();
}

RKAPI void TestDriverClearCalls()
{
    auto& log = calls();
    std::lock_guard guard(log.lock);
    // Tests clear the log so that later reads show only their own calls.
    log.text.clear();
}
