// The application side of the graphics engine: device contexts for printers and the drawing calls
// an application makes on them, which the engine turns into calls of the printer's graphics driver.
#pragma once

#include "devmode.h"
#include "winbase.h"
#include "wintypes.h"

#include <string_view>

typedef DWORD COLORREF;
typedef struct HDC__* HDC;
typedef void* HGDIOBJ; // any of the object handles below
typedef struct HBRUSH__* HBRUSH;
typedef struct HPEN__* HPEN;
typedef struct HFONT__* HFONT;
typedef struct HBITMAP__* HBITMAP;
typedef struct HPALETTE__* HPALETTE;

#define RGB(r, g, b) (static_cast<COLORREF>((static_cast<BYTE>(r)) | (static_cast<DWORD>(static_cast<BYTE>(g)) << 8) | (static_cast<DWORD>(static_cast<BYTE>(b)) << 16)))
#define GetRValue(c) (static_cast<BYTE>((c) & 0xFF))
#define GetGValue(c) (static_cast<BYTE>(((c) >> 8) & 0xFF))
#define GetBValue(c) (static_cast<BYTE>(((c) >> 16) & 0xFF))
#define CLR_INVALID 0xFFFFFFFFu
#define GDI_ERROR 0xFFFFFFFFu
#define HGDI_ERROR (reinterpret_cast<HGDIOBJ>(static_cast<intptr_t>(-1)))
#define SP_ERROR (-1)

typedef struct tagRECT {
    LONG left;   // first column inside
    LONG top;    // first row inside
    LONG right;  // first column outside
    LONG bottom; // first row outside
} RECT, *LPRECT;

typedef struct tagPOINT {
    LONG x; // column in device dots
    LONG y; // row in device dots
} POINT, *LPPOINT;

typedef struct tagSIZE {
    LONG cx; // width
    LONG cy; // height
} SIZE, *LPSIZE;

#define LF_FACESIZE 32
typedef struct tagLOGFONTW {
    LONG lfHeight;        // < 0: character (em) height in dots; > 0: cell height; 0: the default
    LONG lfWidth;         // average width, 0 for the default
    LONG lfEscapement;    // angle of the baseline, tenths of a degree
    LONG lfOrientation;   // angle of each character
    LONG lfWeight;        // 400 normal, 700 bold
    BYTE lfItalic;        // italic when non-zero
    BYTE lfUnderline;     // underlined when non-zero
    BYTE lfStrikeOut;     // struck out when non-zero
    BYTE lfCharSet;       // character set
    BYTE lfOutPrecision;  // output precision
    BYTE lfClipPrecision; // clipping precision
    BYTE lfQuality;       // output quality
    BYTE lfPitchAndFamily; // pitch and family
    WCHAR lfFaceName[LF_FACESIZE]; // family name ("DejaVu Sans")
} LOGFONTW, *LPLOGFONTW;

#define FW_NORMAL 400
#define FW_BOLD 700
#define DEFAULT_CHARSET 1
#define OUT_DEFAULT_PRECIS 0
#define CLIP_DEFAULT_PRECIS 0
#define DEFAULT_QUALITY 0
#define DEFAULT_PITCH 0
#define FF_DONTCARE 0

// Stretching modes.
#define BLACKONWHITE 1
#define WHITEONBLACK 2
#define COLORONCOLOR 3
#define HALFTONE 4

// Binary raster mixes (R2_*): the low byte of a MIX is the foreground mix, the next byte the
// background one.
#define R2_BLACK 1
#define R2_NOTMERGEPEN 2
#define R2_MASKNOTPEN 3
#define R2_NOTCOPYPEN 4
#define R2_MASKPENNOT 5
#define R2_NOT 6
#define R2_XORPEN 7
#define R2_NOTMASKPEN 8
#define R2_MASKPEN 9
#define R2_NOTXORPEN 10
#define R2_NOP 11
#define R2_MERGENOTPEN 12
#define R2_COPYPEN 13
#define R2_MERGEPENNOT 14
#define R2_MERGEPEN 15
#define R2_WHITE 16

// Ternary raster operations of BitBlt, PatBlt and StretchDIBits (the ROP3 is bits 16 to 23).
#define SRCCOPY 0x00CC0020u
#define SRCPAINT 0x00EE0086u
#define SRCAND 0x008800C6u
#define SRCINVERT 0x00660046u
#define NOTSRCCOPY 0x00330008u
#define MERGECOPY 0x00C000CAu
#define PATCOPY 0x00F00021u
#define PATINVERT 0x005A0049u
#define DSTINVERT 0x00550009u
#define BLACKNESS 0x00000042u
#define WHITENESS 0x00FF0062u

// Device technologies and GetDeviceCaps indexes.
#define DT_RASPRINTER 2
#define TECHNOLOGY 2
#define HORZSIZE 4
#define VERTSIZE 6
#define HORZRES 8
#define VERTRES 10
#define BITSPIXEL 12
#define PLANES 14
#define NUMCOLORS 24
#define LOGPIXELSX 88
#define LOGPIXELSY 90
#define PHYSICALWIDTH 110
#define PHYSICALHEIGHT 111
#define PHYSICALOFFSETX 112
#define PHYSICALOFFSETY 113

// Device-independent bitmaps.
#define BI_RGB 0
#define DIB_RGB_COLORS 0

typedef struct tagBITMAPINFOHEADER {
    DWORD biSize;         // 40
    LONG biWidth;         // width in dots
    LONG biHeight;        // height in dots; positive rows run bottom-up, negative top-down
    WORD biPlanes;        // 1
    WORD biBitCount;      // 1 or 24 here
    DWORD biCompression;  // BI_RGB
    DWORD biSizeImage;    // bytes of the dots, or 0
    LONG biXPelsPerMeter; // resolution across
    LONG biYPelsPerMeter; // resolution down
    DWORD biClrUsed;      // entries of the colour table, 0 for all
    DWORD biClrImportant; // entries that matter, 0 for all
} BITMAPINFOHEADER, *LPBITMAPINFOHEADER;
static_assert(sizeof(BITMAPINFOHEADER) == 40);

typedef struct tagRGBQUAD {
    BYTE rgbBlue;     // blue level
    BYTE rgbGreen;    // green level
    BYTE rgbRed;      // red level
    BYTE rgbReserved; // 0
} RGBQUAD;

typedef struct tagBITMAPINFO {
    BITMAPINFOHEADER bmiHeader; // the header
    RGBQUAD bmiColors[1];       // colour table of indexed bitmaps (the caller's record may hold more)
} BITMAPINFO, *LPBITMAPINFO;

#pragma pack(push, 2)
typedef struct tagBITMAPFILEHEADER {
    WORD bfType;      // "BM"
    DWORD bfSize;     // bytes of the whole file
    WORD bfReserved1; // 0
    WORD bfReserved2; // 0
    DWORD bfOffBits;  // offset of the dots from the start of the file
} BITMAPFILEHEADER;
#pragma pack(pop)
static_assert(sizeof(BITMAPFILEHEADER) == 14);

// Brushes, pens and stock objects.
#define BS_SOLID 0
#define BS_NULL 1
#define PS_SOLID 0
#define PS_NULL 5
#define PS_STYLE_MASK 0x0000000Fu
#define PS_ENDCAP_ROUND 0x00000000u
#define PS_ENDCAP_SQUARE 0x00000100u
#define PS_ENDCAP_FLAT 0x00000200u
#define PS_ENDCAP_MASK 0x00000F00u
#define PS_JOIN_ROUND 0x00000000u
#define PS_JOIN_BEVEL 0x00001000u
#define PS_JOIN_MITER 0x00002000u
#define PS_JOIN_MASK 0x0000F000u
#define PS_COSMETIC 0x00000000u
#define PS_GEOMETRIC 0x00010000u
#define PS_TYPE_MASK 0x000F0000u

typedef struct tagLOGBRUSH {
    UINT lbStyle;      // BS_SOLID or BS_NULL
    COLORREF lbColor;  // colour of a solid brush
    ULONG_PTR lbHatch; // hatch style, unused
} LOGBRUSH;

#define WHITE_BRUSH 0
#define BLACK_BRUSH 4
#define NULL_BRUSH 5
#define WHITE_PEN 6
#define BLACK_PEN 7
#define NULL_PEN 8
#define SYSTEM_FONT 13
#define DEFAULT_GUI_FONT 17

// Drawing modes.
#define TRANSPARENT 1
#define OPAQUE 2
#define ALTERNATE 1
#define WINDING 2
#define TA_LEFT 0u
#define TA_RIGHT 2u
#define TA_CENTER 6u
#define TA_TOP 0u
#define TA_BOTTOM 8u
#define TA_BASELINE 24u

typedef struct _DOCINFOW {
    int cbSize;            // size of this record
    LPCWSTR lpszDocName;   // name of the document in the queue
    LPCWSTR lpszOutput;    // file to print to, or null
    LPCWSTR lpszDatatype;  // data type of the job, or null for "RAW"
    DWORD fwType;          // unused
} DOCINFOW;

// Documents and pages. StartDocW returns the job id, or SP_ERROR; StartPage, EndPage, EndDoc and
// AbortDoc return a positive value on success and SP_ERROR on failure.
RKAPI int StartDocW(HDC dc, const DOCINFOW* info);
RKAPI int StartPage(HDC dc);
RKAPI int EndPage(HDC dc);
RKAPI int EndDoc(HDC dc);
RKAPI int AbortDoc(HDC dc);
RKAPI BOOL DeleteDC(HDC dc);
RKAPI int GetDeviceCaps(HDC dc, int index);

// Objects. Selecting returns the object selected before (null on failure); stock objects are
// never deleted; an object that is still selected into a DC stays usable there after DeleteObject.
RKAPI HBRUSH CreateSolidBrush(COLORREF color);
RKAPI HPEN CreatePen(int style, int width, COLORREF color);
RKAPI HPEN ExtCreatePen(DWORD style, DWORD width, const LOGBRUSH* brush, DWORD style_count, const DWORD* styles);
RKAPI HFONT CreateFontIndirectW(const LOGFONTW* font);
RKAPI HFONT CreateFontW(int height, int width, int escapement, int orientation, int weight, DWORD italic,
                        DWORD underline, DWORD strike_out, DWORD char_set, DWORD out_precision,
                        DWORD clip_precision, DWORD quality, DWORD pitch_and_family, LPCWSTR face_name);
RKAPI HGDIOBJ GetStockObject(int index);
RKAPI HGDIOBJ SelectObject(HDC dc, HGDIOBJ object);
RKAPI BOOL DeleteObject(HGDIOBJ object);

// Drawing state. Each returns the value before, or the failure value of the platform
// (0, CLR_INVALID or GDI_ERROR) for a DC that is not open. A new DC has, as on the platform, the
// white brush, the black pen, the system font (DejaVu Sans, 12 points), black text on an OPAQUE
// white background (text paints its box unless SetBkMode(TRANSPARENT)), TA_LEFT | TA_TOP,
// R2_COPYPEN, BLACKONWHITE stretching and ALTERNATE filling. A font of p points has the height
// -p * GetDeviceCaps(dc, LOGPIXELSY) / 72. Fonts are found by family name among the installed
// fonts (DejaVu Sans when the family is missing); a weight or slant the family lacks is
// simulated; turned text (escapement, orientation) is refused.
RKAPI COLORREF SetTextColor(HDC dc, COLORREF color);
RKAPI COLORREF SetBkColor(HDC dc, COLORREF color);
RKAPI int SetBkMode(HDC dc, int mode);
RKAPI UINT SetTextAlign(HDC dc, UINT align);
RKAPI int SetROP2(HDC dc, int mix);
RKAPI int SetStretchBltMode(HDC dc, int mode);
RKAPI int SetPolyFillMode(HDC dc, int mode);

// Drawing. Coordinates are device dots (the top-left dot of the page is 0,0); rectangles
// exclude their right and bottom edges.
RKAPI int StretchDIBits(HDC dc, int x_dest, int y_dest, int dest_width, int dest_height, int x_src, int y_src,
                        int src_width, int src_height, const void* bits, const BITMAPINFO* info, UINT usage,
                        DWORD rop);
RKAPI int FillRect(HDC dc, const RECT* rect, HBRUSH brush);
RKAPI BOOL PatBlt(HDC dc, int x, int y, int width, int height, DWORD rop);
RKAPI BOOL MoveToEx(HDC dc, int x, int y, LPPOINT previous);
RKAPI BOOL LineTo(HDC dc, int x, int y);
RKAPI BOOL Polygon(HDC dc, const POINT* points, int count);
RKAPI BOOL TextOutW(HDC dc, int x, int y, LPCWSTR text, int count);
RKAPI BOOL GetTextExtentPoint32W(HDC dc, LPCWSTR text, int count, LPSIZE size);

namespace rk::platform {

// Creates a device context on a printer graphics driver, as the platform does for a printer DC:
// loads the driver library at `driver_path` (a platform path, "C:\...\rknt.dll"), calls its
// DrvEnableDriver (once per loaded library), DrvEnablePDEV with a copy of `settings` (the whole
// record: DEVMODEW followed by dmDriverExtra private bytes; null for the driver's defaults),
// DrvCompletePDEV and DrvEnableSurface. `printer` (required) is the spooler handle (OpenPrinterW
// or open_file_printer) the driver writes through; the DC neither takes nor closes it, so it must
// stay open until DeleteDC. Returns null with the last error set on failure.
//
// How the calls reach the driver:
//   StartDocW      StartDocPrinterW(printer, 1, ...), then DrvStartDoc(surface, name, job id)
//   StartPage      StartPagePrinter, DrvStartPage
//   EndPage        DrvSendPage, EndPagePrinter
//   EndDoc         DrvEndDoc(surface, 0), EndDocPrinter
//   AbortDoc       DrvEndDoc(surface, ED_ABORTDOC), AbortPrinter (also done by DeleteDC for an open document)
//   StretchDIBits  SRCCOPY at the same size: DrvCopyBits; SRCCOPY scaled: DrvStretchBlt in the DC's
//                  stretch mode (BLACKONWHITE unless set); other operations: DrvBitBlt (scaled
//                  first by the engine when the sizes differ). 24-bit and 1-bit DIBs.
//   FillRect       DrvPaint over the rectangle with the brush, mix R2_COPYPEN both ways (0x0D0D)
//   PatBlt         DrvBitBlt with the operation and the selected brush
//   LineTo         cosmetic pen (width 0 or 1): DrvLineTo; wider pens: DrvStrokePath
//   Polygon        DrvFillPath, DrvStrokePath or DrvStrokeAndFillPath by the selected brush and pen
//   TextOutW       DrvTextOut with the characters and glyph positions of the selected font
//   DeleteDC       DrvDisableSurface, DrvDisablePDEV, DrvDisableDriver when no other DC uses the
//                  library, FreeLibrary
// Only the calls the driver hooked with EngAssociateSurface go to the driver; the others are
// drawn by the engine's services on the driver's surface. Drawing calls are passed on whether or
// not a page is started: the driver decides. Each call's clip object is a rectangle (DC_RECT)
// around what the call draws, inside the surface; for text it is the string's background box.
HDC create_printer_dc(std::u16string_view driver_path, const DEVMODEW* settings, HANDLE printer);

} // namespace rk::platform
