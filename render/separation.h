// Panel separation of a drawn card side as plain functions over the surface memory: which sides
// take black drawing and which are turned into a one-bit black panel, pure-black extraction,
// colour preparation (adjustment, sharpening, screening), monochrome conversion and thinning,
// and the overlay bitmap. None of them takes a lock: the caller holds the driver's process-wide one.
#pragma once

#include "screen_random.h"

#include <rkcommon/document_settings.h>
#include <rkcommon/ribbons.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

namespace rk::render {

using rk::common::OverlayArea;
using rk::common::PrivateSettings;
using rk::common::RibbonType;

// ---------------------------------------------------------------------------------------------
// Surface views.

// One dot of the colour surface, in memory order.
struct Bgr {
    uint8_t b; // blue, feeds the yellow panel
    uint8_t g; // green, feeds the magenta panel
    uint8_t r; // red, feeds the cyan panel

    friend bool operator==(const Bgr&, const Bgr&) = default;
};
static_assert(sizeof(Bgr) == 3);

// The 24-bit colour surface: three bytes per dot (blue, green, red), rows top to bottom.
class BgrBitmap {
public:
    BgrBitmap(uint8_t* scan0, int width, int height, ptrdiff_t pitch)
        : scan0_(scan0), width_(width), height_(height), pitch_(pitch)
    {
    }

    int width() const { return width_; }
    int height() const { return height_; }
    ptrdiff_t pitch() const { return pitch_; }
    // Taller than wide: the card drawn upright.
    bool portrait() const { return height_ > width_; }
    uint8_t* scanline(int y) const { return scan0_ + y * pitch_; }
    uint8_t* dot(int x, int y) const { return scanline(y) + 3 * x; }
    Bgr at(int x, int y) const
    {
        const uint8_t* p = dot(x, y);
        return {p[0], p[1], p[2]};
    }
    void set(int x, int y, Bgr colour) const
    {
        uint8_t* p = dot(x, y);
        p[0] = colour.b;
        p[1] = colour.g;
        p[2] = colour.r;
    }

private:
    uint8_t* scan0_;
    int width_;
    int height_;
    ptrdiff_t pitch_;
};

// The one-bit black surface: most significant bit first, a set bit is white, rows top to bottom.
class MonoBitmap {
public:
    MonoBitmap(uint8_t* scan0, int width, int height, ptrdiff_t pitch)
        : scan0_(scan0), width_(width), height_(height), pitch_(pitch)
    {
    }

    int width() const { return width_; }
    int height() const { return height_; }
    ptrdiff_t pitch() const { return pitch_; }
    bool portrait() const { return height_ > width_; }
    uint8_t* scanline(int y) const { return scan0_ + y * pitch_; }
    bool white(int x, int y) const { return (scanline(y)[x / 8] >> (7 - x % 8) & 1) != 0; }
    void set_white(int x, int y, bool white) const
    {
        uint8_t& byte = scanline(y)[x / 8];
        const auto bit = static_cast<uint8_t>(0x80u >> (x % 8));
        byte = white ? static_cast<uint8_t>(byte | bit) : static_cast<uint8_t>(byte & ~bit);
    }

private:
    uint8_t* scan0_;
    int width_;
    int height_;
    ptrdiff_t pitch_;
};

// ---------------------------------------------------------------------------------------------
// Which sides carry black: pure functions of the settings and the page (odd pages are fronts,
// even pages backs of a two-sided job).

// Whether black drawing on this page goes to the black surface (the black routing predicate).
bool takes_black_drawing(RibbonType ribbon, bool both_sides, uint16_t split, int32_t page);
bool takes_black_drawing(const PrivateSettings& settings, int32_t page);

// Whether this page carries black alone, so black completion turns the whole colour surface into
// the black panel.
bool converted_to_monochrome(RibbonType ribbon, bool both_sides, uint16_t split, int32_t page);
bool converted_to_monochrome(const PrivateSettings& settings, int32_t page);

// ---------------------------------------------------------------------------------------------
// Pure-black extraction (black panel mode 1): every dot whose three bytes are 0 is made black on
// the black surface and takes, on the colour surface, the colour of the last non-black dot before
// it in its row (white when there is none). The surfaces have the same size.
void move_pure_black(BgrBitmap colour, MonoBitmap black);

// ---------------------------------------------------------------------------------------------
// Level adjustment: the brightness and contrast settings, -100..100 each.

struct LevelAdjustment {
    int brightness = 0; // added as brightness x 255 / 100
    int contrast = 0;   // above 0 lifts, below 0 darkens; -100 turns every level to 0

    bool any() const { return brightness != 0 || contrast != 0; }
};

// The adjustment of each colour channel (colorAdjust: intensity and contrast of red, green, blue).
struct ColourAdjustment {
    LevelAdjustment blue;
    LevelAdjustment green;
    LevelAdjustment red;

    bool any() const { return blue.any() || green.any() || red.any(); }
};

ColourAdjustment colour_adjustment(const PrivateSettings& settings);
// The adjustment of the monochrome conversion's grey (colorAdjust: intensity and contrast of K).
LevelAdjustment grey_adjustment(const PrivateSettings& settings);

// Every level 0..255 through a colour channel's adjustment, and through the grey's (which darkens
// against 255.1 and scales to 230 where the colour channels use 255.5 and 255).
using LevelTable = std::array<uint8_t, 256>;
LevelTable colour_level_table(LevelAdjustment adjustment);
LevelTable grey_level_table(LevelAdjustment adjustment);

// The grey of a dot, int(0.299 red + 0.587 green + 0.114 blue) as the platform's doubles give it,
// then through the grey adjustment.
class GreyLevels {
public:
    explicit GreyLevels(LevelAdjustment adjustment);
    uint8_t operator()(uint8_t b, uint8_t g, uint8_t r) const
    {
        return adjusted_[static_cast<int>(red_[r] + green_[g] + blue_[b])];
    }

private:
    std::array<double, 256> red_;   // 0.299 x level
    std::array<double, 256> green_; // 0.587 x level
    std::array<double, 256> blue_;  // 0.114 x level
    LevelTable adjusted_;
};

// ---------------------------------------------------------------------------------------------
// Colour preparation.

// Q(v) with the draw r (0..16 from ScreenRandom): 0 for v <= 0, 240 for v >= 255, else
// 16 x (v / 17) rounded up to the next level when r < v mod 17. Always one of 0, 16, ..., 240.
constexpr unsigned screen_level(int v, unsigned r)
{
    if (v <= 0)
        return 0;
    if (v >= 255)
        return 240;
    const auto level = static_cast<unsigned>(v);
    return 16 * (level / 17) + (r < level % 17 ? 16 : 0);
}

// Gives a buffer of `bytes` bytes, or null when the memory cannot be had.
using RowAllocator = std::unique_ptr<uint8_t[]> (*)(size_t bytes);
std::unique_ptr<uint8_t[]> allocate_rows(size_t bytes);

// The vector instructions the passes over a surface run on: 128-bit ones (or dot by dot)
// everywhere, AVX2 where the processor has it. Every unit gives the same surfaces, byte for byte;
// screening takes the same draws for the same bytes on each.
enum class VectorUnit { Baseline, Avx2 };
VectorUnit best_vector_unit();

// Adjusts every channel (only when `adjustment` has a non-zero value), then sharpens and screens
// every dot not on the border and screens the border dots, every channel ending on one of the 16
// levels. Sharpening reads the neighbours' values from before it, kept in two row buffers; when
// they cannot be had the surface is left adjusted only and the result is false. A unit the
// processor lacks falls back to the baseline.
bool prepare_colour(BgrBitmap colour, const ColourAdjustment& adjustment, ScreenRandom& random,
                    RowAllocator allocate = allocate_rows, VectorUnit unit = best_vector_unit());

// ---------------------------------------------------------------------------------------------
// Monochrome conversion and thinning of the black panel.

// The conversion setting (monochromeConversion) taken as a whole.
enum class MonochromeMethod {
    ErrorDiffusion, // 0: error diffusion, then packing
    OrderedDither,  // 1: ordered dither straight into the black surface
    Threshold,      // 2 and 3: threshold, then packing
    None,           // any other value: the black surface keeps what routing drew
};
MonochromeMethod monochrome_method(uint16_t conversion);
// Thinning follows every side when (monochromeConversion AND 3) = 2, converted or not.
bool thinning_wanted(uint16_t conversion);

enum class DiffusionVariant {
    A, // rows top to bottom, the decision on the stretched grey
    B, // columns on a portrait surface, the decision on a dot's own grey and its successor's
};
// Variant B for a printer whose version text holds "V4." or a ribbon chosen by hand.
DiffusionVariant diffusion_variant(std::string_view printer_version, uint16_t manual_ribbon);

// Threshold matrix of the ordered dither, T[x mod 8][y mod 8].
inline constexpr std::array<std::array<uint8_t, 8>, 8> kDitherMatrix = {{
    {151, 167, 159, 135, 111, 95, 103, 127},
    {223, 231, 239, 183, 39, 31, 23, 79},
    {215, 255, 247, 175, 47, 7, 15, 87},
    {191, 207, 199, 143, 71, 55, 63, 119},
    {111, 95, 103, 127, 151, 167, 159, 135},
    {39, 31, 23, 79, 223, 231, 239, 183},
    {47, 7, 15, 87, 215, 255, 247, 175},
    {71, 55, 63, 119, 191, 207, 199, 143},
}};

// Each writes every dot of the black surface, which has the colour surface's size. Threshold and
// error diffusion leave their decisions in byte 0 of the colour dots (0xFF white, 0 black); error
// diffusion also uses bytes 1 and 2 for its error terms. The ordered dither reads the colour
// surface only.
void threshold_to_black(BgrBitmap colour, MonoBitmap black, LevelAdjustment grey,
                        VectorUnit unit = best_vector_unit());
void ordered_dither_to_black(BgrBitmap colour, MonoBitmap black, VectorUnit unit = best_vector_unit());
void error_diffusion_to_black(BgrBitmap colour, MonoBitmap black, LevelAdjustment grey, DiffusionVariant variant,
                              VectorUnit unit = best_vector_unit());

// The steps of error diffusion on their own: the decisions into byte 0, then the packing of byte 0
// into the black surface (set, white, where it is non-zero).
void diffuse_errors(BgrBitmap colour, LevelAdjustment grey, DiffusionVariant variant,
                    VectorUnit unit = best_vector_unit());
void pack_decisions(BgrBitmap colour, MonoBitmap black, VectorUnit unit = best_vector_unit());

// Whitens every black dot whose predecessor is black and whose successor is white, along the rows
// of a landscape surface and the columns of a portrait one, the first and last dot of each line
// excepted. Every decision is taken on the surface as it was before the pass.
void thin_black(MonoBitmap black);

// Everything black completion needs for one side.
struct BlackCompletion {
    bool convert = false;                              // the side carries black alone
    MonochromeMethod method = MonochromeMethod::None;  // how it is converted
    DiffusionVariant variant = DiffusionVariant::A;    // for error diffusion
    LevelAdjustment grey;                              // for error diffusion and threshold
    bool thin = false;                                 // thinning after the conversion
};
BlackCompletion black_completion(const PrivateSettings& settings, int32_t page, std::string_view printer_version);

// Converts the side when it carries black alone, then thins it when asked.
void complete_black(BgrBitmap colour, MonoBitmap black, const BlackCompletion& completion);

// ---------------------------------------------------------------------------------------------
// The overlay bitmap of a type-4 overlay record. Unlike everything above it reaches the platform:
// it reads the bitmap file and scales it in a memory device context.

// The record's bitmap path up to its terminating NUL, never past the record's field.
std::u16string_view overlay_bitmap_path(const OverlayArea& record);

// Room the overlay payload needs in `out`: the black-panel encoder's room and the closing CR.
size_t overlay_bitmap_room();

// Reads the one-bit bitmap file at `path`, scales it to 1024 x 640 and encodes it into `out` as
// 1024 lines of 640 dots (a set bit for every black dot, 0x5B doubled) in the line order of the
// black panel on a landscape surface, turned when `rotated`, then CR. Returns the bytes written,
// or 0 when no bitmap is sent: the file is missing or not a one-bit bitmap, memory or the device
// context cannot be had, or `out` is shorter than overlay_bitmap_room().
size_t encode_overlay_bitmap_file(std::u16string_view path, bool rotated, std::span<uint8_t> out);

} // namespace rk::render
