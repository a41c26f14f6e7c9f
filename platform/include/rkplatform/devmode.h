// The platform's public device mode (DEVMODEW, 212 bytes: the layout without the panning fields),
// its field bits and the document-properties mode bits. Drivers append their own bytes behind it.
#pragma once

#include "wintypes.h"

#include <cstddef>

#define CCHDEVICENAME 32
#define CCHFORMNAME 32

// Layout version written into dmSpecVersion by drivers built against this layout.
#define DM_SPECVERSION 0x0401

// Bits of dmFields: which public fields a record carries.
#define DM_ORIENTATION 0x00000001u
#define DM_PAPERSIZE 0x00000002u
#define DM_PAPERLENGTH 0x00000004u
#define DM_PAPERWIDTH 0x00000008u
#define DM_SCALE 0x00000010u
#define DM_POSITION 0x00000020u
#define DM_NUP 0x00000040u
#define DM_DISPLAYORIENTATION 0x00000080u
#define DM_COPIES 0x00000100u
#define DM_DEFAULTSOURCE 0x00000200u
#define DM_PRINTQUALITY 0x00000400u
#define DM_COLOR 0x00000800u
#define DM_DUPLEX 0x00001000u
#define DM_YRESOLUTION 0x00002000u
#define DM_TTOPTION 0x00004000u
#define DM_COLLATE 0x00008000u
#define DM_FORMNAME 0x00010000u
#define DM_LOGPIXELS 0x00020000u
#define DM_BITSPERPEL 0x00040000u
#define DM_PELSWIDTH 0x00080000u
#define DM_PELSHEIGHT 0x00100000u
#define DM_DISPLAYFLAGS 0x00200000u
#define DM_DISPLAYFREQUENCY 0x00400000u
#define DM_ICMMETHOD 0x00800000u
#define DM_ICMINTENT 0x01000000u
#define DM_MEDIATYPE 0x02000000u
#define DM_DITHERTYPE 0x04000000u
#define DM_PANNINGWIDTH 0x08000000u
#define DM_PANNINGHEIGHT 0x10000000u
#define DM_DISPLAYFIXEDOUTPUT 0x20000000u

// Modes of the document-properties calls.
#define DM_UPDATE 1
#define DM_COPY 2
#define DM_PROMPT 4
#define DM_MODIFY 8
#define DM_OUT_DEFAULT DM_UPDATE
#define DM_OUT_BUFFER DM_COPY
#define DM_IN_PROMPT DM_PROMPT
#define DM_IN_BUFFER DM_MODIFY

// Values of dmOrientation.
#define DMORIENT_PORTRAIT 1
#define DMORIENT_LANDSCAPE 2

// The printer fields of the platform's display/printer union are laid out directly; the display
// alternatives of that union (dmPosition, dmDisplayOrientation, dmDisplayFixedOutput) are not used
// by printer drivers and are left out.
typedef struct _devicemodeW {
    WCHAR dmDeviceName[CCHDEVICENAME]; // name of the device the record was made for
    WORD dmSpecVersion;                // layout version of the public part
    WORD dmDriverVersion;              // driver's own version of its private part
    WORD dmSize;                       // bytes of the public part; the private part starts here
    WORD dmDriverExtra;                // bytes of the driver's private part behind the public part
    DWORD dmFields;                    // DM_* bits of the fields this record carries
    SHORT dmOrientation;               // DMORIENT_PORTRAIT or DMORIENT_LANDSCAPE
    SHORT dmPaperSize;                 // paper (form) identifier
    SHORT dmPaperLength;               // paper length in tenths of a millimetre
    SHORT dmPaperWidth;                // paper width in tenths of a millimetre
    SHORT dmScale;                     // scale of the output in percent
    SHORT dmCopies;                    // copies to print
    SHORT dmDefaultSource;             // paper source (bin) identifier
    SHORT dmPrintQuality;              // resolution in dots per inch, or a quality level
    SHORT dmColor;                     // 1 monochrome, 2 colour
    SHORT dmDuplex;                    // 1 simplex, 2 vertical, 3 horizontal
    SHORT dmYResolution;               // vertical resolution in dots per inch
    SHORT dmTTOption;                  // how TrueType fonts are printed
    SHORT dmCollate;                   // whether copies are collated
    WCHAR dmFormName[CCHFORMNAME];     // name of the form
    WORD dmLogPixels;                  // logical pixels per inch
    DWORD dmBitsPerPel;                // colour depth of the device in bits per pixel
    DWORD dmPelsWidth;                 // width of the device surface in pixels
    DWORD dmPelsHeight;                // height of the device surface in pixels
    union {
        DWORD dmDisplayFlags;          // display flags (displays)
        DWORD dmNup;                   // pages per sheet handling (printers)
    };
    DWORD dmDisplayFrequency;          // display refresh rate in hertz
    DWORD dmICMMethod;                 // who does colour matching
    DWORD dmICMIntent;                 // colour-matching intent
    DWORD dmMediaType;                 // media type identifier
    DWORD dmDitherType;                // dithering identifier
    DWORD dmReserved1;                 // reserved, 0
    DWORD dmReserved2;                 // reserved, 0
} DEVMODEW, *PDEVMODEW, *LPDEVMODEW;

// Drivers exchange this record as bytes with other processes, so every offset is fixed.
static_assert(sizeof(DEVMODEW) == 212);
static_assert(offsetof(DEVMODEW, dmDeviceName) == 0);
static_assert(offsetof(DEVMODEW, dmSpecVersion) == 64);
static_assert(offsetof(DEVMODEW, dmDriverVersion) == 66);
static_assert(offsetof(DEVMODEW, dmSize) == 68);
static_assert(offsetof(DEVMODEW, dmDriverExtra) == 70);
static_assert(offsetof(DEVMODEW, dmFields) == 72);
static_assert(offsetof(DEVMODEW, dmOrientation) == 76);
static_assert(offsetof(DEVMODEW, dmPaperSize) == 78);
static_assert(offsetof(DEVMODEW, dmPaperLength) == 80);
static_assert(offsetof(DEVMODEW, dmPaperWidth) == 82);
static_assert(offsetof(DEVMODEW, dmScale) == 84);
static_assert(offsetof(DEVMODEW, dmCopies) == 86);
static_assert(offsetof(DEVMODEW, dmDefaultSource) == 88);
static_assert(offsetof(DEVMODEW, dmPrintQuality) == 90);
static_assert(offsetof(DEVMODEW, dmColor) == 92);
static_assert(offsetof(DEVMODEW, dmDuplex) == 94);
static_assert(offsetof(DEVMODEW, dmYResolution) == 96);
static_assert(offsetof(DEVMODEW, dmTTOption) == 98);
static_assert(offsetof(DEVMODEW, dmCollate) == 100);
static_assert(offsetof(DEVMODEW, dmFormName) == 102);
static_assert(offsetof(DEVMODEW, dmLogPixels) == 166);
static_assert(offsetof(DEVMODEW, dmBitsPerPel) == 168);
static_assert(offsetof(DEVMODEW, dmPelsWidth) == 172);
static_assert(offsetof(DEVMODEW, dmPelsHeight) == 176);
static_assert(offsetof(DEVMODEW, dmDisplayFlags) == 180);
static_assert(offsetof(DEVMODEW, dmNup) == 180);
static_assert(offsetof(DEVMODEW, dmDisplayFrequency) == 184);
static_assert(offsetof(DEVMODEW, dmICMMethod) == 188);
static_assert(offsetof(DEVMODEW, dmICMIntent) == 192);
static_assert(offsetof(DEVMODEW, dmMediaType) == 196);
static_assert(offsetof(DEVMODEW, dmDitherType) == 200);
static_assert(offsetof(DEVMODEW, dmReserved1) == 204);
static_assert(offsetof(DEVMODEW, dmReserved2) == 208);
