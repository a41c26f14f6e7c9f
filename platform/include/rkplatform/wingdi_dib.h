// Bitmap files and memory device contexts: a reader that checks a one-bit BMP file before any of
// its dots is touched, and memory DCs holding one-bit bitmaps that a DIB is scaled onto
// (StretchDIBits) and read back from (GetDIBits). The records (BITMAPFILEHEADER, BITMAPINFO ...)
// and the printer-DC calls are in wingdi.h.
#pragma once

#include "wingdi.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

// A memory DC of one-bit bitmaps, whatever `dc` is (null for the screen's). It starts with a
// 1 x 1 bitmap selected and the stretching mode BLACKONWHITE.
RKAPI HDC CreateCompatibleDC(HDC dc);
// A one-bit bitmap (planes and bits_per_pel 1; other formats fail with ERROR_NOT_SUPPORTED).
// `bits`, when given, holds its rows top to bottom, each padded to a 16-bit boundary; without it
// the bitmap starts black.
RKAPI HBITMAP CreateBitmap(int width, int height, UINT planes, UINT bits_per_pel, const void* bits);
// Copies scan lines of `bitmap` as a one-bit DIB (BI_RGB) into `bits`: DIB lines start to
// start + lines - 1, counted from the bottom when info's biHeight is positive and from the top
// when it is negative; rows padded to 4 bytes; the colour table is set to black, then white.
// With `bits` null: for biBitCount 0, fills the header with the bitmap's size and format;
// otherwise fills biSizeImage and the colour table. Returns the lines copied (non-zero for the
// header), 0 on failure. `dc` is a memory DC.
RKAPI int GetDIBits(HDC dc, HBITMAP bitmap, UINT start, UINT lines, LPVOID bits, LPBITMAPINFO info, UINT usage);

namespace rk::platform {

// The memory-DC side of four calls whose wingdi.h entries serve printer DCs: the same arguments
// and results, for memory DCs and the bitmaps of CreateBitmap.
//   memory_dc_stretch_dib_bits  StretchDIBits of a one-bit BI_RGB DIB with SRCCOPY onto the
//                               selected bitmap, in the DC's stretching mode (BLACKONWHITE:
//                               shrinking keeps black). Returns the source lines, 0 on failure.
//   memory_dc_select_object     selects a bitmap and returns the one selected before; a bitmap
//                               is selected into one DC at a time.
//   memory_dc_delete_object     deletes a bitmap; FALSE while it is selected into a DC.
//   memory_dc_delete            deletes the DC; its selected bitmap stays until deleted itself.
bool is_memory_dc(HDC dc);
bool is_memory_bitmap(HGDIOBJ object);
int memory_dc_stretch_dib_bits(HDC dc, int x_dest, int y_dest, int dest_width, int dest_height, int x_src,
                               int y_src, int src_width, int src_height, const void* bits, const BITMAPINFO* info,
                               UINT usage, DWORD rop);
HGDIOBJ memory_dc_select_object(HDC dc, HGDIOBJ object);
BOOL memory_dc_delete_object(HGDIOBJ object);
BOOL memory_dc_delete(HDC dc);

// A one-bit BMP file, read and checked: the 14-byte file header, then as many bytes as its size
// field says (never more than the file holds). It is refused unless its type is "BM"; its
// information header has a known size (12, 40, 52, 56, 108 or 124 bytes) and describes one plane
// of one bit per dot without compression, a width of at least 1 and a height other than 0; its
// colour table (at most two entries) ends before the dots; and every row of dots lies inside the
// bytes read. The information header is kept as a BITMAPINFOHEADER with a two-entry colour table
// of the bitmap's own, so changing the colours never touches the file's bytes.
class BitmapFile {
public:
    static constexpr size_t kLargestFile = 16u << 20; // larger files are refused
    static constexpr LONG kLargestSide = 32768;       // widths and heights beyond are refused

    // Reads the file at `path` (a platform path) with the platform's file calls. On failure the
    // last error is the file's (ERROR_FILE_NOT_FOUND ...), ERROR_INVALID_DATA for a file that is
    // not a one-bit bitmap as above, ERROR_NOT_ENOUGH_MEMORY for one too large to hold.
    static std::optional<BitmapFile> read(LPCWSTR path);
    // The same checks on the bytes of a whole file.
    static std::optional<BitmapFile> parse(std::span<const uint8_t> file);

    // For StretchDIBits: the header (40 bytes, biClrUsed 2) and the colour table.
    const BITMAPINFO* info() const { return &info_.info; }
    RGBQUAD& colour(size_t index) { return index == 0 ? info_.info.bmiColors[0] : info_.second_colour; }
    // The first row of dots as the file stores them (the bottom row unless height() < 0).
    const void* bits() const { return body_.data() + bits_offset_; }
    LONG width() const { return info_.info.bmiHeader.biWidth; }
    LONG height() const { return info_.info.bmiHeader.biHeight; } // negative: rows top to bottom
    size_t stride() const { return stride_; }                      // bytes per row, a multiple of 4

private:
    struct Info {
        BITMAPINFO info;       // header and colour 0
        RGBQUAD second_colour; // colour 1, right after colour 0
    };
    static_assert(offsetof(Info, second_colour) == offsetof(BITMAPINFO, bmiColors) + sizeof(RGBQUAD));

    static std::optional<BitmapFile> check(std::vector<uint8_t> body, uint32_t bits_offset);

    Info info_{};
    std::vector<uint8_t> body_; // the bytes after the file header
    size_t bits_offset_ = 0;    // of the dots in body_
    size_t stride_ = 0;
};

} // namespace rk::platform
