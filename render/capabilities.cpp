// The device's capability values, by the orientation of its surfaces.
#include "rknt.h"

namespace rk::render {

namespace {

// Fills one capability block for a 300-dpi, 24-bit raster card printer from the given orientation.
// The pixel sizes come from surface_size. The millimetre sizes are the card's two edges, swapped
// so that portrait puts the short edge across. The dpi, gamma and dye values are the same in both
// orientations.
constexpr ULONG kDotsPerInch = 300;
constexpr ULONG kGamma = 12500;      // 1.25
constexpr LONG kDyeCrosstalk = 5000; // 50 %
constexpr ULONG kTextCaps = 0x2710;
// The card's long and short edges in millimetres; portrait reports the 54 mm edge as the width.
constexpr ULONG kCardLongMillimetres = 86;
constexpr ULONG kCardShortMillimetres = 54;

} // namespace

DeviceCaps device_caps(Orientation orientation)
{
    const bool portrait = orientation == Orientation::Portrait;
    // The resolution and the physical size both copy these pixel counts, so they turn with the
    // orientation just as the millimetre sizes do.
    const SIZEL size = surface_size(orientation);

    DeviceCaps caps{};
    GDIINFO& gdi = caps.gdi;
    gdi.ulVersion = GDIINFO_VERSION_NT5;
    gdi.ulTechnology = DT_RASPRINTER;
    gdi.ulHorzSize = portrait ? kCardShortMillimetres : kCardLongMillimetres;
    gdi.ulVertSize = portrait ? kCardLongMillimetres : kCardShortMillimetres;
    gdi.ulHorzRes = static_cast<ULONG>(size.cx);
    gdi.ulVertRes = static_cast<ULONG>(size.cy);
    gdi.szlPhysSize = size;
    gdi.cBitsPixel = 24;
    gdi.cPlanes = 1;
    gdi.ulNumColors = 3;
    gdi.flRaster = 0;
    gdi.ulLogPixelsX = kDotsPerInch;
    gdi.ulLogPixelsY = kDotsPerInch;
    gdi.ulDevicePelsDPI = kDotsPerInch;
    gdi.flTextCaps = kTextCaps;
    gdi.ulAspectX = 300;
    gdi.ulAspectY = 300;
    // The diagonal of a 300 by 300 pixel: the square root of 300² + 300² is about 424.3, given as
    // 425.
    gdi.ulAspectXY = 425;
    gdi.xStyleStep = 1;
    gdi.yStyleStep = 1;
    gdi.denStyleStep = 12;
    gdi.ptlPhysOffset = {0, 0};
    gdi.ciDevice.RedGamma = kGamma;
    gdi.ciDevice.GreenGamma = kGamma;
    gdi.ciDevice.BlueGamma = kGamma;
    gdi.ciDevice.MagentaInCyanDye = kDyeCrosstalk;
    gdi.ciDevice.YellowInCyanDye = kDyeCrosstalk;
    gdi.ciDevice.CyanInMagentaDye = kDyeCrosstalk;
    gdi.ciDevice.YellowInMagentaDye = kDyeCrosstalk;
    gdi.ciDevice.CyanInYellowDye = kDyeCrosstalk;
    gdi.ciDevice.MagentaInYellowDye = kDyeCrosstalk;
    gdi.ulPrimaryOrder = PRIMARY_ORDER_CBA;
    gdi.ulHTPatternSize = HT_PATSIZE_6x6_M;
    gdi.ulHTOutputFormat = HT_FORMAT_24BPP;
    gdi.flHTFlags = HT_FLAG_HAS_BLACK_DYE;

    DEVINFO& devinfo = caps.devinfo;
    devinfo.flGraphicsCaps = GCAPS_HALFTONE;
    devinfo.cFonts = 0;
    // 24 bits per pixel here matches cBitsPixel and the 24-bit halftone output format above.
    devinfo.iDitherFormat = BMF_24BPP;
    devinfo.cxDither = 0;
    devinfo.cyDither = 0;
    return caps;
}

} // namespace rk::render
