// Colour preparation of a side before its colour panels: per-channel brightness and contrast
// through lookup tables, then sharpening and screening onto the 16 levels the colour panels carry.
//
// Sharpening must read every neighbour as it was before the step. The surface is rewritten row by
// row, top to bottom, so only two rows ever need keeping: the row above (already rewritten on the
// surface) and the row being rewritten. The row below is still untouched on the surface.
#include "separation.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <optional>
#include <utility>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace rk::render {

namespace {

// Settings outside -100..100 would take pow to an infinite level; they are held to the range the
// settings record keeps them in.
int setting(int16_t value)
{
    return std::clamp<int>(value, -100, 100);
}

int brightened(int level, int brightness)
{
    if (brightness == 0)
        return level;
    return std::clamp(level + brightness * 255 / 100, 0, 255);
}

LevelTable level_table(LevelAdjustment adjustment, double darken_base, double darken_scale)
{
    LevelTable table{};
    const int contrast = adjustment.contrast;
    for (int level = 0; level < 256; ++level) {
        int v = brightened(level, adjustment.brightness);
        if (contrast > 0)
            v = static_cast<int>(std::pow(v / 255.5, (255 - contrast * 180 / 100) / 255.0) * 255.0);
        else if (contrast == -100)
            v = 0;
        else if (contrast < 0)
            v = static_cast<int>(std::pow(v / darken_base, 255.0 / (255 + contrast * 255 / 100)) * darken_scale);
        table[static_cast<size_t>(level)] = static_cast<uint8_t>(v);
    }
    return table;
}

// ---------------------------------------------------------------------------------------------
// Sixteen channel values at a time, in two halves of eight 16-bit lanes. Every intermediate fits
// 16 bits: the weighted sum of sharpening lies within +-3060, five times it plus 8 within +-15308.

using U8x16 = uint8_t __attribute__((vector_size(16)));
using I16x8 = int16_t __attribute__((vector_size(16)));
using U16x8 = uint16_t __attribute__((vector_size(16)));

struct Levels {
    I16x8 low;  // bytes 0-7
    I16x8 high; // bytes 8-15
};

Levels load16(const uint8_t* at)
{
    U8x16 v;
    std::memcpy(&v, at, sizeof v);
    const U8x16 zero{};
    return {__builtin_bit_cast(I16x8, __builtin_shufflevector(v, zero, 0, 16, 1, 17, 2, 18, 3, 19, 4, 20, 5, 21, 6,
                                                              22, 7, 23)),
            __builtin_bit_cast(I16x8, __builtin_shufflevector(v, zero, 8, 24, 9, 25, 10, 26, 11, 27, 12, 28, 13, 29,
                                                              14, 30, 15, 31))};
}

// Stores sixteen levels of 0..255.
void store16(uint8_t* at, I16x8 low, I16x8 high)
{
    const U8x16 bytes = __builtin_shufflevector(__builtin_bit_cast(U8x16, low), __builtin_bit_cast(U8x16, high), 0,
                                                2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30);
    std::memcpy(at, &bytes, sizeof bytes);
}

// The high 16 bits of the products of unsigned 16-bit lanes.
U16x8 multiply_high(U16x8 a, U16x8 b)
{
#if defined(__SSE2__)
    return __builtin_bit_cast(U16x8, _mm_mulhi_epu16(__builtin_bit_cast(__m128i, a), __builtin_bit_cast(__m128i, b)));
#else
    using U32x8 = uint32_t __attribute__((vector_size(32)));
    return __builtin_convertvector(
        (__builtin_convertvector(a, U32x8) * __builtin_convertvector(b, U32x8)) >> 16, U16x8);
#endif
}

// Q(v) of eight levels already held to 0..255, with the draws r of eight raw words h. For v of
// 0..255 and r of 0..16, 16 x (v / 17) rounded up when r < v mod 17 is 16 x ((v + 16 - r) / 17),
// and w / 17 is (w x 241) >> 12 exactly for every w up to 271.
I16x8 screen8(I16x8 v, ScreenRandom::Raw h)
{
    const U16x8 r = multiply_high(h, U16x8{} + 17);
    const U16x8 w = __builtin_bit_cast(U16x8, v) + 16 - r;
    return __builtin_bit_cast(I16x8, ((w * 241) >> 12) << 4);
}

// The new level of a dot not on the border: Q(centre + delta).
int sharpened(int centre, int cross, int diagonals)
{
    return centre + std::clamp(((12 * centre - 2 * cross - diagonals) * 5 + 8) / 16, -70, 70);
}

I16x8 sharpened8(I16x8 centre, I16x8 cross, I16x8 diagonals)
{
    const I16x8 x = (centre * 12 - cross * 2 - diagonals) * 5 + 8;
    // Division by 16 towards zero, then held to -70..70.
    I16x8 delta = (x + ((x >> 15) & 15)) >> 4;
    delta = delta > 70 ? I16x8{} + 70 : delta;
    delta = delta < -70 ? I16x8{} - 70 : delta;
    I16x8 v = centre + delta;
    v = v < 0 ? I16x8{} : v;
    v = v > 255 ? I16x8{} + 255 : v;
    return v;
}

// Screens `count` channel values from `from` into `to` (the same row on the surface or its copy).
void screen_run(const uint8_t* from, uint8_t* to, size_t count, ScreenRandom& source)
{
    ScreenRandom random = source; // in registers: the row's stores could otherwise reach it
    size_t i = 0;
    for (; i + 16 <= count; i += 16) {
        ScreenRandom::Raw first, second;
        random.next16(first, second);
        const Levels v = load16(from + i);
        store16(to + i, screen8(v.low, first), screen8(v.high, second));
    }
    for (; i < count; ++i)
        to[i] = static_cast<uint8_t>(screen_level(from[i], random.next()));
    source = random;
}

// One row not on the border: `above` and `row` hold the rows above and at y as they were before
// the step, `below` the row below (untouched yet), `out` the row on the surface.
void sharpen_row(const uint8_t* above, const uint8_t* row, const uint8_t* below, uint8_t* out, int width,
                 ScreenRandom& source)
{
    const size_t bytes = static_cast<size_t>(width) * 3;
    screen_run(row, out, 3, source);
    ScreenRandom random = source;
    const size_t end = bytes - 3; // first byte of the last dot
    size_t i = 3;
    for (; i + 16 <= end; i += 16) {
        const Levels c = load16(row + i), w = load16(row + i - 3), e = load16(row + i + 3);
        const Levels n = load16(above + i), nw = load16(above + i - 3), ne = load16(above + i + 3);
        const Levels s = load16(below + i), sw = load16(below + i - 3), se = load16(below + i + 3);
        ScreenRandom::Raw first, second;
        random.next16(first, second);
        const I16x8 low = sharpened8(c.low, n.low + s.low + w.low + e.low, nw.low + ne.low + sw.low + se.low);
        const I16x8 high =
            sharpened8(c.high, n.high + s.high + w.high + e.high, nw.high + ne.high + sw.high + se.high);
        store16(out + i, screen8(low, first), screen8(high, second));
    }
    for (; i < end; ++i) {
        const int cross = above[i] + below[i] + row[i - 3] + row[i + 3];
        const int diagonals = above[i - 3] + above[i + 3] + below[i - 3] + below[i + 3];
        out[i] = static_cast<uint8_t>(screen_level(sharpened(row[i], cross, diagonals), random.next()));
    }
    source = random;
    screen_run(row + end, out + end, 3, source);
}

// ---------------------------------------------------------------------------------------------
// The same row with AVX2, sixteen channel values to a vector, where the processor has it. It takes
// the same draws for the same bytes as sharpen_row, so a side comes out the same on every machine.

#if defined(__x86_64__)
#define RK_AVX2 __attribute__((target("avx2")))

using I16x16 = int16_t __attribute__((vector_size(32)));
using U16x16 = uint16_t __attribute__((vector_size(32)));

RK_AVX2 inline I16x16 load_wide(const uint8_t* at)
{
    return __builtin_bit_cast(I16x16, _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(at))));
}

// Stores sixteen levels of 0..255.
RK_AVX2 inline void store_narrow(uint8_t* at, I16x16 v)
{
    const __m256i wide = __builtin_bit_cast(__m256i, v);
    const __m128i bytes = _mm_packus_epi16(_mm256_castsi256_si128(wide), _mm256_extracti128_si256(wide, 1));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(at), bytes);
}

// As screen8.
RK_AVX2 inline I16x16 screen16(I16x16 v, U16x16 h)
{
    const auto r =
        __builtin_bit_cast(U16x16, _mm256_mulhi_epu16(__builtin_bit_cast(__m256i, h), _mm256_set1_epi16(17)));
    const U16x16 w = __builtin_bit_cast(U16x16, v) + 16 - r;
    return __builtin_bit_cast(I16x16, ((w * 241) >> 12) << 4);
}

// As sharpened8.
RK_AVX2 inline I16x16 sharpened16(I16x16 centre, I16x16 cross, I16x16 diagonals)
{
    const I16x16 x = (centre * 12 - cross * 2 - diagonals) * 5 + 8;
    I16x16 delta = (x + ((x >> 15) & 15)) >> 4;
    delta = delta > 70 ? I16x16{} + 70 : delta;
    delta = delta < -70 ? I16x16{} - 70 : delta;
    I16x16 v = centre + delta;
    v = v < 0 ? I16x16{} : v;
    v = v > 255 ? I16x16{} + 255 : v;
    return v;
}

RK_AVX2 void sharpen_row_avx2(const uint8_t* above, const uint8_t* row, const uint8_t* below, uint8_t* out,
                              int width, ScreenRandom& source)
{
    const size_t bytes = static_cast<size_t>(width) * 3;
    screen_run(row, out, 3, source);
    ScreenRandom random = source;
    const size_t end = bytes - 3;
    size_t i = 3;
    for (; i + 16 <= end; i += 16) {
        const I16x16 cross = load_wide(above + i) + load_wide(below + i) + load_wide(row + i - 3) +
                             load_wide(row + i + 3);
        const I16x16 diagonals = load_wide(above + i - 3) + load_wide(above + i + 3) + load_wide(below + i - 3) +
                                 load_wide(below + i + 3);
        ScreenRandom::Raw first, second;
        random.next16(first, second);
        const U16x16 h = __builtin_shufflevector(first, second, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
        store_narrow(out + i, screen16(sharpened16(load_wide(row + i), cross, diagonals), h));
    }
    // The 128-bit code that follows must not find the upper halves of the registers in use.
    _mm256_zeroupper();
    for (; i < end; ++i) {
        const int cross = above[i] + below[i] + row[i - 3] + row[i + 3];
        const int diagonals = above[i - 3] + above[i + 3] + below[i - 3] + below[i + 3];
        out[i] = static_cast<uint8_t>(screen_level(sharpened(row[i], cross, diagonals), random.next()));
    }
    source = random;
    screen_run(row + end, out + end, 3, source);
}

bool has_avx2()
{
    static const bool present = __builtin_cpu_supports("avx2"); // the processor does not change
    return present;
}
#else
bool has_avx2()
{
    return false;
}

void sharpen_row_avx2(const uint8_t* above, const uint8_t* row, const uint8_t* below, uint8_t* out, int width,
                      ScreenRandom& source)
{
    sharpen_row(above, row, below, out, width, source);
}
#endif

class ChannelTables {
public:
    explicit ChannelTables(const ColourAdjustment& a)
        : blue_(colour_level_table(a.blue)), green_(colour_level_table(a.green)), red_(colour_level_table(a.red))
    {
    }

    void adjust(uint8_t* row, int width) const
    {
        for (int x = 0; x < width; ++x, row += 3) {
            row[0] = blue_[row[0]];
            row[1] = green_[row[1]];
            row[2] = red_[row[2]];
        }
    }

private:
    LevelTable blue_;
    LevelTable green_;
    LevelTable red_;
};

} // namespace

ColourAdjustment colour_adjustment(const PrivateSettings& s)
{
    // colorAdjust: intensity K, R, G, B, then contrast K, R, G, B.
    return {.blue = {setting(s.colorAdjust[3]), setting(s.colorAdjust[7])},
            .green = {setting(s.colorAdjust[2]), setting(s.colorAdjust[6])},
            .red = {setting(s.colorAdjust[1]), setting(s.colorAdjust[5])}};
}

LevelAdjustment grey_adjustment(const PrivateSettings& s)
{
    return {setting(s.colorAdjust[0]), setting(s.colorAdjust[4])};
}

LevelTable colour_level_table(LevelAdjustment adjustment)
{
    return level_table(adjustment, 255.5, 255.0);
}

LevelTable grey_level_table(LevelAdjustment adjustment)
{
    return level_table(adjustment, 255.1, 230.0);
}

std::unique_ptr<uint8_t[]> allocate_rows(size_t bytes)
{
    try {
        return std::make_unique_for_overwrite<uint8_t[]>(bytes);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

VectorUnit best_vector_unit()
{
    return has_avx2() ? VectorUnit::Avx2 : VectorUnit::Baseline;
}

bool prepare_colour(BgrBitmap colour, const ColourAdjustment& adjustment, ScreenRandom& random, RowAllocator allocate,
                    VectorUnit unit)
{
    const int width = colour.width(), height = colour.height();
    if (width <= 0 || height <= 0)
        return true;
    const size_t row_bytes = static_cast<size_t>(width) * 3;
    std::optional<ChannelTables> tables;
    if (adjustment.any())
        tables.emplace(adjustment);

    const std::unique_ptr<uint8_t[]> rows = allocate(2 * row_bytes);
    if (rows == nullptr) {
        if (tables)
            for (int y = 0; y < height; ++y)
                tables->adjust(colour.scanline(y), width);
        return false;
    }

    // Rows are adjusted one ahead of sharpening, so each is read adjusted by the row above it.
    uint8_t* above = rows.get();
    uint8_t* row = rows.get() + row_bytes;
    if (tables)
        tables->adjust(colour.scanline(0), width);
    std::memcpy(row, colour.scanline(0), row_bytes);
    const bool avx2 = unit == VectorUnit::Avx2 && has_avx2();
    for (int y = 0; y < height; ++y) {
        uint8_t* out = colour.scanline(y);
        const bool last = y + 1 == height;
        if (!last && tables)
            tables->adjust(colour.scanline(y + 1), width);
        if (y == 0 || last || width < 3)
            screen_run(row, out, row_bytes, random);
        else if (avx2)
            sharpen_row_avx2(above, row, colour.scanline(y + 1), out, width, random);
        else
            sharpen_row(above, row, colour.scanline(y + 1), out, width, random);
        if (!last) {
            std::swap(above, row);
            std::memcpy(row, colour.scanline(y + 1), row_bytes);
        }
    }
    return true;
}

} // namespace rk::render
