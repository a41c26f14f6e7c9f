// The graphics engine's printer-driver interface: the records the engine and a driver exchange,
// the driver entry table, and the engine services a driver calls to draw on its surfaces.
#pragma once

#include "devmode.h"
#include "winbase.h"
#include "wingdi.h"
#include "wintypes.h"

#include <span>

typedef LONG FIX; // 28.4 fixed point
typedef ULONG ROP4;
typedef ULONG MIX;
typedef ULONG HGLYPH;
typedef ULONG FLONG;
typedef ULONG IDENT;
typedef struct HSURF__* HSURF;
typedef struct DHSURF__* DHSURF;
typedef struct DHPDEV__* DHPDEV;
typedef struct HDEV__* HDEV;
typedef LONG PTRDIFF;
typedef float FLOATL;

typedef struct _POINTL {
    LONG x; // horizontal position in device dots
    LONG y; // vertical position in device dots
} POINTL, *PPOINTL;

typedef struct _POINTFIX {
    FIX x; // horizontal position, 28.4 fixed point
    FIX y; // vertical position, 28.4 fixed point
} POINTFIX, *PPOINTFIX;

typedef struct _RECTL {
    LONG left;   // first column inside
    LONG top;    // first row inside
    LONG right;  // first column outside
    LONG bottom; // first row outside
} RECTL, *PRECTL;

typedef struct _SIZEL {
    LONG cx; // width
    LONG cy; // height
} SIZEL, *PSIZEL;

// Bitmap formats.
#define BMF_1BPP 1
#define BMF_4BPP 2
#define BMF_8BPP 3
#define BMF_16BPP 4
#define BMF_24BPP 5
#define BMF_32BPP 6

// Bitmap flags for EngCreateBitmap.
#define BMF_TOPDOWN 0x0001
#define BMF_NOZEROINIT 0x0002
#define BMF_DONTCACHE 0x0004
#define BMF_USERMEM 0x0008

// Surface types.
#define STYPE_BITMAP 0
#define STYPE_DEVICE 1
#define STYPE_DEVBITMAP 3

typedef struct _SURFOBJ {
    DHSURF dhsurf;     // driver's own handle of the surface
    HSURF hsurf;       // engine handle of the surface
    DHPDEV dhpdev;     // driver device the surface is associated with, or null
    HDEV hdev;         // engine device the surface is associated with, or null
    SIZEL sizlBitmap;  // width and height in dots
    ULONG cjBits;      // size of the bits in bytes
    PVOID pvBits;      // start of the bits in memory
    PVOID pvScan0;     // first row as drawn (top row of a top-down bitmap)
    LONG lDelta;       // bytes from one row to the next (negative for bottom-up)
    ULONG iUniq;       // changes whenever the surface is drawn on
    ULONG iBitmapFormat; // BMF_*
    USHORT iType;      // STYPE_*
    USHORT fjBitmap;   // BMF_TOPDOWN ...
} SURFOBJ;

// Clip objects.
#define DC_TRIVIAL 0
#define DC_RECT 1
#define DC_COMPLEX 3
#define FC_RECT 1
#define FC_RECT4 2
#define FC_COMPLEX 3
#define TC_RECTANGLES 0
#define CT_RECTANGLES 0L
#define CD_RIGHTDOWN 0x00000000L
#define CD_LEFTDOWN 0x00000001L
#define CD_RIGHTUP 0x00000002L
#define CD_LEFTUP 0x00000003L
#define CD_ANY 0x00000004L

typedef struct _CLIPOBJ {
    ULONG iUniq;        // changes with the region
    RECTL rclBounds;    // bounds of the region
    BYTE iDComplexity;  // DC_TRIVIAL (draw anywhere), DC_RECT (only rclBounds) or DC_COMPLEX
    BYTE iFComplexity;  // FC_RECT, FC_RECT4 or FC_COMPLEX
    BYTE iMode;         // TC_RECTANGLES
    BYTE fjOptions;     // unused here
} CLIPOBJ;

typedef struct _ENUMRECTS {
    ULONG c;         // rectangles that follow
    RECTL arcl[1];   // the rectangles (the caller's buffer may hold more)
} ENUMRECTS;

// Brushes.
typedef struct _BRUSHOBJ {
    ULONG iSolidColor; // colour of a solid brush in the destination's format, 0xFFFFFFFF for a pattern
    PVOID pvRbrush;    // driver's realised brush, unused here
    FLONG flColorType; // unused here
} BRUSHOBJ;

// Colour translation.
#define XO_TRIVIAL 0x00000001
#define XO_TABLE 0x00000002
#define XO_TO_MONO 0x00000004
#define XO_FROM_CMYK 0x00000008
#define XO_DEVICE_ICM 0x00000010
#define XO_HOST_ICM 0x00000020

typedef struct _XLATEOBJ {
    ULONG iUniq;    // identifies the translation
    FLONG flXlate;  // XO_TRIVIAL (no translation) or XO_TABLE
    USHORT iSrcType; // unused
    USHORT iDstType; // unused
    ULONG cEntries; // entries of pulXlate
    ULONG* pulXlate; // source index to destination colour
} XLATEOBJ;

typedef struct _COLORADJUSTMENT {
    WORD caSize;             // size of this record
    WORD caFlags;            // CA_* flags
    WORD caIlluminantIndex;  // light source
    WORD caRedGamma;         // gamma of red, 2500 to 65000
    WORD caGreenGamma;       // gamma of green
    WORD caBlueGamma;        // gamma of blue
    WORD caReferenceBlack;   // 0 to 400
    WORD caReferenceWhite;   // 6000 to 10000
    SHORT caContrast;        // -100 to 100
    SHORT caBrightness;      // -100 to 100
    SHORT caColorfulness;    // -100 to 100
    SHORT caRedGreenTint;    // -100 to 100
} COLORADJUSTMENT;

// Raster operations used by the package (ROP3 codes; a ROP4 repeats it in both bytes).
#define R3_SRCCOPY 0xCC
#define R3_PATCOPY 0xF0
#define R3_BLACKNESS 0x00
#define R3_WHITENESS 0xFF
#define R3_SRCAND 0x88
#define R3_SRCPAINT 0xEE
#define R3_SRCINVERT 0x66
#define R3_NOTSRCCOPY 0x33
#define R3_DSTINVERT 0x55
#define R3_PATINVERT 0x5A
#define R3_MERGECOPY 0xC0
#define ROP4_FROM_ROP3(r) (static_cast<ROP4>(((r) << 8) | (r)))

// Paths.
#define PD_BEGINSUBPATH 0x00000001
#define PD_ENDSUBPATH 0x00000002
#define PD_RESETSTYLE 0x00000004
#define PD_CLOSEFIGURE 0x00000008
#define PD_BEZIERS 0x00000010
#define PO_BEZIERS 0x00000001
#define PO_ELLIPSE 0x00000002
#define PO_ALL_INTEGERS 0x00000004
#define FP_ALTERNATEMODE 1L
#define FP_WINDINGMODE 2L

typedef struct _PATHOBJ {
    FLONG fl;      // PO_* flags
    ULONG cCurves; // lines and curves in the path
} PATHOBJ;

typedef struct _RECTFX {
    FIX xLeft;   // left edge, 28.4 fixed point
    FIX yTop;    // top edge
    FIX xRight;  // right edge
    FIX yBottom; // bottom edge
} RECTFX, *PRECTFX;

typedef struct _PATHDATA {
    FLONG flags;      // PD_* flags of this run of points
    ULONG count;      // points in the run
    POINTFIX* pptfx;  // the points
} PATHDATA;

typedef union _FLOAT_LONG {
    FLOATL e; // value as a float (geometric lines)
    LONG l;   // value as an integer (cosmetic lines)
} FLOAT_LONG;

#define LA_GEOMETRIC 0x00000001
#define LA_ALTERNATE 0x00000002
#define LA_STARTGAP 0x00000004
#define LA_STYLED 0x00000008
#define JOIN_ROUND 0L
#define JOIN_BEVEL 1L
#define JOIN_MITER 2L
#define ENDCAP_ROUND 0L
#define ENDCAP_SQUARE 1L
#define ENDCAP_BUTT 2L

typedef struct _LINEATTRS {
    FLONG fl;              // LA_* flags
    ULONG iJoin;           // JOIN_* for wide lines
    ULONG iEndCap;         // ENDCAP_* for wide lines
    FLOAT_LONG elWidth;    // width: a float for geometric lines, 1 for cosmetic ones
    FLOATL eMiterLimit;    // miter limit of JOIN_MITER
    ULONG cstyle;          // entries of pstyle
    FLOAT_LONG* pstyle;    // dash style, or null for solid
    FLOAT_LONG elStyleState; // where the style starts
} LINEATTRS;

// Text.
#define SO_FLAG_DEFAULT_PLACEMENT 0x00000001
#define SO_HORIZONTAL 0x00000002
#define SO_VERTICAL 0x00000004
#define SO_REVERSED 0x00000008
#define SO_ZERO_BEARINGS 0x00000010
#define SO_GLYPHINDEX_TEXTOUT 0x00000100

typedef struct _GLYPHBITS {
    POINTL ptlOrigin;  // offset of the bitmap's top left from the glyph origin
    SIZEL sizlBitmap;  // size of the glyph bitmap
    BYTE aj[1];        // one bit per dot, rows padded to bytes, set = ink
} GLYPHBITS;

typedef struct _GLYPHDEF {
    GLYPHBITS* pgb; // bitmap of the glyph
} GLYPHDEF;

typedef struct _GLYPHPOS {
    HGLYPH hg;      // glyph handle (glyph index in the font)
    GLYPHDEF* pgdf; // glyph bitmap, filled by the engine when asked
    POINTL ptl;     // glyph origin on the surface
} GLYPHPOS;

typedef struct _STROBJ {
    ULONG cGlyphs;      // glyphs in the string
    FLONG flAccel;      // SO_* flags
    ULONG ulCharInc;    // fixed advance, or 0
    RECTL rclBkGround;  // background rectangle of the whole string
    GLYPHPOS* pgp;      // positions of all glyphs
    LPWSTR pwszOrg;     // the characters of the string (null for glyph-index text)
} STROBJ;

#define FO_TYPE_RASTER 0x00000001
#define FO_TYPE_DEVICE 0x00000002
#define FO_TYPE_TRUETYPE 0x00000004
#define FO_SIM_BOLD 0x00002000
#define FO_SIM_ITALIC 0x00004000

typedef struct _FONTOBJ {
    ULONG iUniq;        // identifies the realisation
    ULONG iFace;        // face index
    ULONG cxMax;        // widest glyph
    FLONG flFontType;   // FO_* flags
    ULONG_PTR iTTUniq;  // identifies the font file
    ULONG_PTR iFile;    // font file
    SIZEL sizLogResPpi; // resolution the font was realised for
    ULONG ulStyleSize;  // nominal size in points
    PVOID pvConsumer;   // the driver's own data
    PVOID pvProducer;   // the engine's own data
} FONTOBJ;

// A font's glyph set: the characters it maps, in runs of consecutive characters, each with the
// glyph handles of its characters.
typedef struct _WCRUN {
    WCHAR wcLow;   // first character of the run
    USHORT cGlyphs; // characters in the run
    HGLYPH* phg;   // glyph handle of each character, in order
} WCRUN;

#define GS_UNICODE_HANDLES 0x00000001
#define GS_8BIT_HANDLES 0x00000002
#define GS_16BIT_HANDLES 0x00000004

typedef struct _FD_GLYPHSET {
    ULONG cjThis;           // bytes of the whole record with its handle arrays
    FLONG flAccel;          // GS_* flags; GS_16BIT_HANDLES here (handles are glyph indices)
    ULONG cGlyphsSupported; // characters mapped
    ULONG cRuns;            // entries of awcrun
    WCRUN awcrun[1];        // the runs, in rising character order
} FD_GLYPHSET;

typedef struct _XFORMOBJ {
    ULONG ulReserved; // transforms are not used by the package's driver
} XFORMOBJ;

typedef struct _CIECHROMA {
    LONG x; // chromaticity x
    LONG y; // chromaticity y
    LONG Y; // luminance
} CIECHROMA;

typedef struct _COLORINFO {
    CIECHROMA Red;            // chromaticity of the device's red
    CIECHROMA Green;          // of green
    CIECHROMA Blue;           // of blue
    CIECHROMA Cyan;           // of cyan
    CIECHROMA Magenta;        // of magenta
    CIECHROMA Yellow;         // of yellow
    CIECHROMA AlignmentWhite; // of the reference white
    LONG RedGamma;            // gamma of red, 10000 = 1.0
    LONG GreenGamma;          // gamma of green
    LONG BlueGamma;           // gamma of blue
    LONG MagentaInCyanDye;    // dye crosstalk, 10000 = 100 %
    LONG YellowInCyanDye;
    LONG CyanInMagentaDye;
    LONG YellowInMagentaDye;
    LONG CyanInYellowDye;
    LONG MagentaInYellowDye;
} COLORINFO;

#define PRIMARY_ORDER_CBA 4
#define HT_PATSIZE_6x6_M 5
#define HT_FORMAT_24BPP 6
#define HT_FLAG_HAS_BLACK_DYE 0x00000002
#define GDIINFO_VERSION_NT5 0x5001

typedef struct _GDIINFO {
    ULONG ulVersion;         // layout version
    ULONG ulTechnology;      // DT_RASPRINTER
    ULONG ulHorzSize;        // printable width in millimetres
    ULONG ulVertSize;        // printable height in millimetres
    ULONG ulHorzRes;         // printable width in dots
    ULONG ulVertRes;         // printable height in dots
    ULONG cBitsPixel;        // bits per dot of one plane
    ULONG cPlanes;           // planes
    ULONG ulNumColors;       // colours of the device palette
    ULONG flRaster;          // raster capabilities
    ULONG ulLogPixelsX;      // dots per inch across
    ULONG ulLogPixelsY;      // dots per inch down
    ULONG flTextCaps;        // text capabilities
    ULONG ulDACRed;          // palette bits of red
    ULONG ulDACGreen;        // of green
    ULONG ulDACBlue;         // of blue
    ULONG ulAspectX;         // relative width of a dot
    ULONG ulAspectY;         // relative height of a dot
    ULONG ulAspectXY;        // relative diagonal of a dot
    LONG xStyleStep;         // style advance across
    LONG yStyleStep;         // style advance down
    LONG denStyleStep;       // style denominator
    POINTL ptlPhysOffset;    // printable area's offset on the page
    SIZEL szlPhysSize;       // page size in dots
    ULONG ulNumPalReg;       // palette registers
    COLORINFO ciDevice;      // colour description of the device
    ULONG ulDevicePelsDPI;   // device dots per inch
    ULONG ulPrimaryOrder;    // PRIMARY_ORDER_*
    ULONG ulHTPatternSize;   // HT_PATSIZE_*
    ULONG ulHTOutputFormat;  // HT_FORMAT_*
    ULONG flHTFlags;         // HT_FLAG_*
    ULONG ulVRefresh;        // display refresh, 0 for printers
    ULONG ulBltAlignment;    // display alignment, 0 for printers
    ULONG ulPanningHorzRes;  // display panning, 0 for printers
    ULONG ulPanningVertRes;
    ULONG xPanningAlignment;
    ULONG yPanningAlignment;
    ULONG cxHTPat;           // user halftone pattern width
    ULONG cyHTPat;           // user halftone pattern height
    LPBYTE pHTPatA;          // user halftone patterns
    LPBYTE pHTPatB;
    LPBYTE pHTPatC;
    ULONG flShadeBlend;      // shading capabilities
    ULONG ulPhysicalPixelCharacteristics; // display only
    ULONG ulPhysicalPixelGamma;           // display only
} GDIINFO;

#define GCAPS_BEZIERS 0x00000001
#define GCAPS_GEOMETRICWIDE 0x00000002
#define GCAPS_ALTERNATEFILL 0x00000004
#define GCAPS_WINDINGFILL 0x00000008
#define GCAPS_HALFTONE 0x00000010

typedef struct _DEVINFO {
    FLONG flGraphicsCaps;   // GCAPS_*
    LOGFONTW lfDefaultFont; // default font of the device
    LOGFONTW lfAnsiVarFont; // default variable-pitch font
    LOGFONTW lfAnsiFixFont; // default fixed-pitch font
    ULONG cFonts;           // device fonts
    ULONG iDitherFormat;    // BMF_* of dithered brushes
    USHORT cxDither;        // dither width
    USHORT cyDither;        // dither height
    HPALETTE hpalDefault;   // default palette of the device
    FLONG flGraphicsCaps2;  // further capabilities
} DEVINFO;

// Palettes.
#define PAL_INDEXED 0x00000001
#define PAL_BITFIELDS 0x00000002
#define PAL_RGB 0x00000004
#define PAL_BGR 0x00000008

// Hooks a driver asks for when it associates a surface with its device.
#define HOOK_BITBLT 0x00000001
#define HOOK_STRETCHBLT 0x00000002
#define HOOK_PLGBLT 0x00000004
#define HOOK_TEXTOUT 0x00000008
#define HOOK_PAINT 0x00000010
#define HOOK_STROKEPATH 0x00000020
#define HOOK_FILLPATH 0x00000040
#define HOOK_STROKEANDFILLPATH 0x00000080
#define HOOK_LINETO 0x00000100
#define HOOK_COPYBITS 0x00000400

// The driver's entry table.
typedef struct _DRVFN {
    ULONG iFunc; // INDEX_* of the function
    PVOID pfn;   // the function
} DRVFN;

typedef struct _DRVENABLEDATA {
    ULONG iDriverVersion; // DDI version the driver was written for
    ULONG c;              // entries of pdrvfn
    DRVFN* pdrvfn;        // the entries
} DRVENABLEDATA;

#define DDI_DRIVER_VERSION_NT5 0x00030000
#define DRVQUERY_USERMODE 1

#define INDEX_DrvEnablePDEV 0L
#define INDEX_DrvCompletePDEV 1L
#define INDEX_DrvDisablePDEV 2L
#define INDEX_DrvEnableSurface 3L
#define INDEX_DrvDisableSurface 4L
#define INDEX_DrvResetPDEV 7L
#define INDEX_DrvDisableDriver 8L
#define INDEX_DrvStrokePath 14L
#define INDEX_DrvFillPath 15L
#define INDEX_DrvStrokeAndFillPath 16L
#define INDEX_DrvPaint 17L
#define INDEX_DrvBitBlt 18L
#define INDEX_DrvCopyBits 19L
#define INDEX_DrvStretchBlt 20L
#define INDEX_DrvTextOut 23L
#define INDEX_DrvEscape 24L
#define INDEX_DrvLineTo 31L
#define INDEX_DrvSendPage 32L
#define INDEX_DrvStartPage 33L
#define INDEX_DrvEndDoc 34L
#define INDEX_DrvStartDoc 35L
#define INDEX_LAST 89L

// Escapes.
#define QUERYESCSUPPORT 8
#define PASSTHROUGH 19

// Driver entry points, as the engine calls them.
typedef BOOL (*PFN_DrvEnableDriver)(ULONG engine_version, ULONG size, DRVENABLEDATA* data);
typedef BOOL (*PFN_DrvQueryDriverInfo)(DWORD mode, PVOID buffer, DWORD size, PDWORD needed);
typedef void (*PFN_DrvDisableDriver)();
typedef DHPDEV (*PFN_DrvEnablePDEV)(struct _devicemodeW* devmode, LPWSTR log_address, ULONG pattern_count,
                                    HSURF* patterns, ULONG caps_size, ULONG* caps, ULONG devinfo_size,
                                    DEVINFO* devinfo, HDEV hdev, LPWSTR device_name, HANDLE printer);
typedef void (*PFN_DrvCompletePDEV)(DHPDEV dhpdev, HDEV hdev);
typedef BOOL (*PFN_DrvResetPDEV)(DHPDEV old_device, DHPDEV new_device);
typedef void (*PFN_DrvDisablePDEV)(DHPDEV dhpdev);
typedef HSURF (*PFN_DrvEnableSurface)(DHPDEV dhpdev);
typedef void (*PFN_DrvDisableSurface)(DHPDEV dhpdev);
typedef BOOL (*PFN_DrvStrokePath)(SURFOBJ* surface, PATHOBJ* path, CLIPOBJ* clip, XFORMOBJ* xform, BRUSHOBJ* brush,
                                  POINTL* brush_origin, LINEATTRS* line, MIX mix);
typedef BOOL (*PFN_DrvFillPath)(SURFOBJ* surface, PATHOBJ* path, CLIPOBJ* clip, BRUSHOBJ* brush,
                                POINTL* brush_origin, MIX mix, FLONG options);
typedef BOOL (*PFN_DrvStrokeAndFillPath)(SURFOBJ* surface, PATHOBJ* path, CLIPOBJ* clip, XFORMOBJ* xform,
                                         BRUSHOBJ* stroke, LINEATTRS* line, BRUSHOBJ* fill, POINTL* brush_origin,
                                         MIX fill_mix, FLONG options);
typedef BOOL (*PFN_DrvLineTo)(SURFOBJ* surface, CLIPOBJ* clip, BRUSHOBJ* brush, LONG x1, LONG y1, LONG x2, LONG y2,
                              RECTL* bounds, MIX mix);
typedef BOOL (*PFN_DrvPaint)(SURFOBJ* surface, CLIPOBJ* clip, BRUSHOBJ* brush, POINTL* brush_origin, MIX mix);
typedef BOOL (*PFN_DrvBitBlt)(SURFOBJ* target, SURFOBJ* source, SURFOBJ* mask, CLIPOBJ* clip, XLATEOBJ* xlate,
                              RECTL* target_rect, POINTL* source_point, POINTL* mask_point, BRUSHOBJ* brush,
                              POINTL* brush_origin, ROP4 rop);
typedef BOOL (*PFN_DrvCopyBits)(SURFOBJ* target, SURFOBJ* source, CLIPOBJ* clip, XLATEOBJ* xlate,
                                RECTL* target_rect, POINTL* source_point);
typedef BOOL (*PFN_DrvStretchBlt)(SURFOBJ* target, SURFOBJ* source, SURFOBJ* mask, CLIPOBJ* clip, XLATEOBJ* xlate,
                                  COLORADJUSTMENT* adjustment, POINTL* halftone_origin, RECTL* target_rect,
                                  RECTL* source_rect, POINTL* mask_point, ULONG mode);
typedef BOOL (*PFN_DrvTextOut)(SURFOBJ* surface, STROBJ* text, FONTOBJ* font, CLIPOBJ* clip, RECTL* extra,
                               RECTL* opaque_rect, BRUSHOBJ* foreground, BRUSHOBJ* opaque, POINTL* brush_origin,
                               MIX mix);
typedef ULONG (*PFN_DrvEscape)(SURFOBJ* surface, ULONG escape, ULONG in_size, PVOID in, ULONG out_size, PVOID out);
typedef BOOL (*PFN_DrvStartDoc)(SURFOBJ* surface, LPWSTR doc_name, DWORD job_id);
typedef BOOL (*PFN_DrvEndDoc)(SURFOBJ* surface, FLONG flags);
typedef BOOL (*PFN_DrvStartPage)(SURFOBJ* surface);
typedef BOOL (*PFN_DrvSendPage)(SURFOBJ* surface);

#define ED_ABORTDOC 1
#define HS_DDI_MAX 6 // entries of the pattern array given to DrvEnablePDEV

// Engine services. They draw on bitmaps of 1 and 24 bits per dot, in either row order.
// - A 24-bit dot is stored blue, green, red; a colour "in the destination's format" (brush colours,
//   translated indexes, EngEraseSurface) is those bytes read little-endian, 0x00RRGGBB (PAL_BGR).
// - On a 1-bit surface a set bit is white. A colour given for a 1-bit destination is white when
//   it is 1 (the index of white) or its low 24 bits are all set (0xFFFFFF, 0xFFFFFFFF), else black.
// - 1-bit sources go through the XLATEOBJ's table when there is one, else bit 0 is black and bit
//   1 white; a 24-bit source becomes white on a 1-bit destination only where it is exactly white.
// - ROP4s with different foreground and background bytes need a mask (1 picks the low byte);
//   brushes are solid (iSolidColor 0xFFFFFFFF, a pattern, is refused); a MIX uses its low byte.
// - Clip objects: null and DC_TRIVIAL clip to the surface, DC_RECT to rclBounds, DC_COMPLEX to an
//   engine clip object's rectangles (or rclBounds for a record the driver filled in itself).
// - EngStretchBlt picks the nearest dot for COLORONCOLOR and HALFTONE; shrinking in BLACKONWHITE
//   ANDs the dots merged (black wins) and in WHITEONBLACK ORs them. A target rectangle given right
//   to left or bottom to top mirrors. Dot centres lie on whole coordinates: fills take the dots
//   whose centre is inside, left and top edges in; cosmetic lines leave out their last dot.
// - Styled (dashed) lines and stretching through a mask are refused with FALSE.
// Failures return FALSE (or null) with ERROR_INVALID_PARAMETER unless said otherwise.
RKAPI HBITMAP EngCreateBitmap(SIZEL size, LONG width_bytes, ULONG format, FLONG flags, PVOID bits);
RKAPI BOOL EngAssociateSurface(HSURF surface, HDEV hdev, FLONG hooks);
RKAPI SURFOBJ* EngLockSurface(HSURF surface);
RKAPI void EngUnlockSurface(SURFOBJ* surface);
RKAPI BOOL EngDeleteSurface(HSURF surface);
RKAPI HPALETTE EngCreatePalette(ULONG mode, ULONG colors, ULONG* palette, FLONG red, FLONG green, FLONG blue);
RKAPI BOOL EngDeletePalette(HPALETTE palette);
RKAPI BOOL EngEraseSurface(SURFOBJ* surface, RECTL* rect, ULONG color);
RKAPI BOOL EngBitBlt(SURFOBJ* target, SURFOBJ* source, SURFOBJ* mask, CLIPOBJ* clip, XLATEOBJ* xlate,
                     RECTL* target_rect, POINTL* source_point, POINTL* mask_point, BRUSHOBJ* brush,
                     POINTL* brush_origin, ROP4 rop);
RKAPI BOOL EngCopyBits(SURFOBJ* target, SURFOBJ* source, CLIPOBJ* clip, XLATEOBJ* xlate, RECTL* target_rect,
                       POINTL* source_point);
RKAPI BOOL EngStretchBlt(SURFOBJ* target, SURFOBJ* source, SURFOBJ* mask, CLIPOBJ* clip, XLATEOBJ* xlate,
                         COLORADJUSTMENT* adjustment, POINTL* halftone_origin, RECTL* target_rect,
                         RECTL* source_rect, POINTL* mask_point, ULONG mode);
RKAPI BOOL EngPaint(SURFOBJ* surface, CLIPOBJ* clip, BRUSHOBJ* brush, POINTL* brush_origin, MIX mix);
RKAPI BOOL EngFillPath(SURFOBJ* surface, PATHOBJ* path, CLIPOBJ* clip, BRUSHOBJ* brush, POINTL* brush_origin,
                       MIX mix, FLONG options);
RKAPI BOOL EngStrokePath(SURFOBJ* surface, PATHOBJ* path, CLIPOBJ* clip, XFORMOBJ* xform, BRUSHOBJ* brush,
                         POINTL* brush_origin, LINEATTRS* line, MIX mix);
RKAPI BOOL EngStrokeAndFillPath(SURFOBJ* surface, PATHOBJ* path, CLIPOBJ* clip, XFORMOBJ* xform, BRUSHOBJ* stroke,
                                LINEATTRS* line, BRUSHOBJ* fill, POINTL* brush_origin, MIX fill_mix, FLONG options);
RKAPI BOOL EngLineTo(SURFOBJ* surface, CLIPOBJ* clip, BRUSHOBJ* brush, LONG x1, LONG y1, LONG x2, LONG y2,
                     RECTL* bounds, MIX mix);
RKAPI BOOL EngTextOut(SURFOBJ* surface, STROBJ* text, FONTOBJ* font, CLIPOBJ* clip, RECTL* extra,
                      RECTL* opaque_rect, BRUSHOBJ* foreground, BRUSHOBJ* opaque, POINTL* brush_origin, MIX mix);

// Object services.
RKAPI ULONG CLIPOBJ_cEnumStart(CLIPOBJ* clip, BOOL all, ULONG type, ULONG direction, ULONG limit);
RKAPI BOOL CLIPOBJ_bEnum(CLIPOBJ* clip, ULONG size, ULONG* rects);
RKAPI void PATHOBJ_vEnumStart(PATHOBJ* path);
RKAPI BOOL PATHOBJ_bEnum(PATHOBJ* path, PATHDATA* data);
RKAPI void STROBJ_vEnumStart(STROBJ* text);
RKAPI BOOL STROBJ_bEnum(STROBJ* text, ULONG* count, GLYPHPOS** glyphs);
RKAPI ULONG XLATEOBJ_iXlate(XLATEOBJ* xlate, ULONG color);
RKAPI ULONG BRUSHOBJ_ulGetBrushColor(BRUSHOBJ* brush);
RKAPI FD_GLYPHSET* FONTOBJ_pfdg(FONTOBJ* font);

// Clip and path objects a driver makes itself. A new clip object is DC_TRIVIAL; a new path is
// empty. Points are added to the figure begun by the last PATHOBJ_bMoveTo.
RKAPI CLIPOBJ* EngCreateClip();
RKAPI void EngDeleteClip(CLIPOBJ* clip);
RKAPI PATHOBJ* EngCreatePath();
RKAPI void EngDeletePath(PATHOBJ* path);
RKAPI BOOL PATHOBJ_bMoveTo(PATHOBJ* path, POINTFIX point);
RKAPI BOOL PATHOBJ_bPolyLineTo(PATHOBJ* path, POINTFIX* points, ULONG count);
RKAPI BOOL PATHOBJ_bPolyBezierTo(PATHOBJ* path, POINTFIX* points, ULONG count);
RKAPI BOOL PATHOBJ_bCloseFigure(PATHOBJ* path);
RKAPI void PATHOBJ_vGetBounds(PATHOBJ* path, PRECTFX bounds);

namespace rk::platform {

// Makes an engine clip object (from EngCreateClip or the engine) clip to the union of `rects`:
// they are split into rectangles that do not overlap, so each dot is drawn once, and the object
// becomes DC_RECT for one rectangle and DC_COMPLEX for more, with rclBounds around them all.
// An empty list clips everything away. False for a clip object the engine did not make.
bool set_clip_rectangles(CLIPOBJ* clip, std::span<const RECTL> rects);

} // namespace rk::platform
