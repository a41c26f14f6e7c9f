// Monochrome conversion of a side that carries black alone: threshold, ordered dither and the two
// error diffusions, turning the colour surface into the one-bit black panel.
//
// Error diffusion keeps all its working values in the colour surface itself, three bytes a dot:
// byte 0 the adjusted grey and then the decision (0xFF white, 0 black), byte 1 the error carried
// towards white and byte 2 the error carried towards black, both saturating at 255. Every error
// is added, never taken away, so the order in which a dot's shares arrive does not change it.
#include "bit_order.h"
#include "separation.h"

#include <algorithm>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace rk::render {

namespace {

constexpr uint8_t kWhite = 0xFF;
constexpr uint8_t kBlack = 0;
constexpr int kNearBlack = 6;   // a grey at most this is black whatever the errors
constexpr int kNearWhite = 249; // a grey at least this is white whatever the errors
constexpr int kJump = 64;       // a step in grey beyond this keeps an edge sharp

bool same_size(BgrBitmap colour, MonoBitmap black)
{
    return colour.width() == black.width() && colour.height() == black.height();
}

// Writes one row of the black surface a byte at a time, leaving the bits past the row's last dot
// as they were.
class BitRow {
public:
    BitRow(uint8_t* row, int width) : row_(row), width_(width) {}

    // Writes dots `from` (a multiple of 8) to the end of the row.
    template <class White>
    void write(White white_at, int from = 0)
    {
        int x = from;
        uint8_t* out = row_ + from / 8;
        for (; x + 8 <= width_; x += 8) {
            unsigned byte = 0;
            for (int k = 0; k < 8; ++k)
                byte = byte << 1 | (white_at(x + k) ? 1u : 0u);
            *out++ = static_cast<uint8_t>(byte);
        }
        if (x < width_) {
            const int rest = width_ - x;
            unsigned byte = 0;
            for (int k = 0; k < rest; ++k)
                byte |= (white_at(x + k) ? 1u : 0u) << (7 - k);
            const auto kept = static_cast<uint8_t>(0xFFu >> rest);
            *out = static_cast<uint8_t>((*out & kept) | byte);
        }
    }

private:
    uint8_t* row_;
    int width_;
};

void add_error(uint8_t& byte, int share)
{
    byte = static_cast<uint8_t>(std::min(byte + share, 255));
}

// Step 2 of error diffusion: the grey f of a dot stretched over the side's range of greys.
LevelTable stretch_table(int smallest, int largest)
{
    LevelTable table{};
    for (int f = 0; f < 256; ++f) {
        int v = f;
        if (smallest != largest) {
            if (f >= kNearWhite) {
                v = 255;
            } else if (f <= kNearBlack) {
                v = 0;
            } else {
                const int s = (f - smallest) * 255 / (largest - smallest);
                v = std::clamp((255 - (255 - s) * (255 - s) / 255) / 2 + s / 2, 0, 255);
            }
        }
        table[static_cast<size_t>(f)] = static_cast<uint8_t>(v);
    }
    return table;
}

// How a walk finds a dot's successor and where its errors go.
enum class Walk {
    A,             // variant A: rows; the next dot is the next in the row
    BAlongRows,    // variant B on a landscape surface: the same walk, B's decision
    BAlongColumns, // variant B on a portrait surface: columns; the next dot is the one below
};

// Steps 2 to 7 for every dot. Rows are taken top to bottom, each left to right, in every walk:
// on a portrait surface every share of a dot stays in its own row, so taking the rows in turn
// decides each dot with exactly the errors and the successor the column walk gives it.
//
// Each dot's decision hangs on the shares the dots before it in the row send it, so those wait
// in registers until the walk reaches their dot (saturating additions of non-negative shares may
// be gathered first and saturated once) rather than going through the surface; every other share,
// and every byte the walk has passed, is written to the surface as it happens. What the greys
// settle of the decision does not wait for the errors.
template <Walk W>
void diffuse(BgrBitmap colour, const LevelTable& stretch)
{
    const int width = colour.width(), height = colour.height();
    for (int y = 0; y < height; ++y) {
        uint8_t* row = colour.scanline(y);
        uint8_t* below = y + 1 < height ? colour.scanline(y + 1) : nullptr;
        // Shares on their way to dots x, x + 1 and x + 2 of the row, towards white (byte 1) and
        // towards black (byte 2).
        int white_0 = 0, white_1 = 0, white_2 = 0;
        int black_0 = 0, black_1 = 0, black_2 = 0;
        for (int x = 0; x < width; ++x) {
            uint8_t* dot = row + 3 * x;
            const int m = dot[0];
            const int f = stretch[static_cast<size_t>(m)];
            // The decision as far as the greys settle it: 1 white, 0 black, -1 by the value.
            int settled;
            if constexpr (W == Walk::A) {
                const int next = x + 1 < width ? dot[3] : -1;
                settled = f >= kNearWhite ? 1 : (f <= kNearBlack || (next >= 0 && next - f > kJump)) ? 0 : -1;
            } else {
                const bool last = W == Walk::BAlongRows ? x + 1 == width : below == nullptr;
                const int l = last ? m : W == Walk::BAlongRows ? dot[3] : below[3 * x];
                if (last)
                    settled = m <= kNearBlack ? 0 : m >= kNearWhite ? 1 : -1;
                else if (m <= kNearBlack)
                    settled = l >= kNearWhite ? 1 : 0;
                else if (m >= kNearWhite || m - l > kJump)
                    settled = 1;
                else
                    settled = l - m > kJump ? 0 : -1;
            }
            const int towards_white = std::min(255, dot[1] + white_0);
            const int towards_black = std::min(255, dot[2] + black_0);
            const int value = std::clamp(f + towards_white - towards_black, 0, 255);
            const bool white = settled < 0 ? value >= 128 : settled != 0;
            dot[0] = white ? kWhite : kBlack;
            dot[1] = 0;
            dot[2] = static_cast<uint8_t>(towards_black);

            // Shares are e x 8/32, 4/32 and 2/32 (e is never negative): towards black after white,
            // towards white after black, with the bonuses of step 7.
            const int e = white ? 255 - value : value;
            const int to_white = white ? 0 : -1; // all ones where the shares go towards white
            const int black = to_white & 1;
            int next, after, third = 0; // for x + 1, x + 2 and x + 3 of the row
            if constexpr (W == Walk::BAlongColumns) {
                // Centred on the next column at x + 1: 8/32 there, 4/32 at x and x + 2, 2/32 at
                // x - 1 and x + 3; along the walk 8/32 and 4/32 to x + 1 and x + 2. After black:
                // 63 at the centre, 31 beside it, 15 two away, 31 to the dot after next.
                next = e * 8 / 32 + e * 8 / 32 + black * 63;
                after = e * 4 / 32 + e * 4 / 32 + black * (31 + 31);
                third = e * 2 / 32 + black * 15;
                if (x + 1 < width) {
                    const int c = white ? 2 : 1;
                    add_error(dot[c], e * 4 / 32 + black * 31);
                    if (x >= 1)
                        add_error(dot[c - 3], e * 2 / 32 + black * 15);
                }
            } else {
                next = e * 8 / 32;
                after = e * 4 / 32 + black * 31;
                if (below != nullptr) {
                    // One row down: 8/32 below, 4/32 beside, 2/32 two away; after black also 63,
                    // 31 and 15, which go to the same byte as its error: one addition does both.
                    uint8_t* under = below + 3 * x + (white ? 2 : 1);
                    add_error(under[0], e * 8 / 32 + black * 63);
                    if (x >= 1)
                        add_error(under[-3], e * 4 / 32 + black * 31);
                    if (x + 1 < width)
                        add_error(under[3], e * 4 / 32 + black * 31);
                    if (x >= 2)
                        add_error(under[-6], e * 2 / 32 + black * 15);
                    if (x + 2 < width)
                        add_error(under[6], e * 2 / 32 + black * 15);
                }
            }
            // After black the next dot starts from a full error towards white.
            white_0 = (white_1 & ~to_white) | (255 & to_white);
            white_1 = white_2 + (after & to_white);
            white_2 = third & to_white;
            black_0 = black_1 + (next & ~to_white);
            black_1 = black_2 + (after & ~to_white);
            black_2 = third & ~to_white;
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Threshold, ordered dither, the grey pass of error diffusion and packing, sixteen dots at a time
// with AVX2 where the processor has it. Each gives exactly the bytes of the dot-by-dot rules
// beside it, which also finish every row's last dots.

#if defined(__x86_64__)
#define RK_AVX2 __attribute__((target("avx2")))

struct Channels {
    __m128i b, g, r; // sixteen dots each
};

// The bytes of three vectors that three byte selections pick (a selection of -128 picks none).
RK_AVX2 inline __m128i pick3(__m128i a, __m128i m, __m128i z, __m128i ia, __m128i im, __m128i iz)
{
    return _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(a, ia), _mm_shuffle_epi8(m, im)), _mm_shuffle_epi8(z, iz));
}

// Eight dots' sums 299 red + 587 green + 114 blue, from the low (`half` 0) or high eight of sixteen.
RK_AVX2 inline __m256i grey_sums(const Channels& c, int half)
{
    const __m128i r = half == 0 ? c.r : _mm_srli_si128(c.r, 8);
    const __m128i g = half == 0 ? c.g : _mm_srli_si128(c.g, 8);
    const __m128i b = half == 0 ? c.b : _mm_srli_si128(c.b, 8);
    return _mm256_add_epi32(_mm256_add_epi32(_mm256_mullo_epi32(_mm256_cvtepu8_epi32(r), _mm256_set1_epi32(299)),
                                             _mm256_mullo_epi32(_mm256_cvtepu8_epi32(g), _mm256_set1_epi32(587))),
                            _mm256_mullo_epi32(_mm256_cvtepu8_epi32(b), _mm256_set1_epi32(114)));
}

// The blue, green and red bytes of sixteen dots (48 bytes).
RK_AVX2 inline Channels split16(const uint8_t* p)
{
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i m = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16));
    const __m128i z = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 32));
    constexpr char o = -128; // a lane that takes no byte
    return {pick3(a, m, z, _mm_setr_epi8(0, 3, 6, 9, 12, 15, o, o, o, o, o, o, o, o, o, o),
                  _mm_setr_epi8(o, o, o, o, o, o, 2, 5, 8, 11, 14, o, o, o, o, o),
                  _mm_setr_epi8(o, o, o, o, o, o, o, o, o, o, o, 1, 4, 7, 10, 13)),
            pick3(a, m, z, _mm_setr_epi8(1, 4, 7, 10, 13, o, o, o, o, o, o, o, o, o, o, o),
                  _mm_setr_epi8(o, o, o, o, o, 0, 3, 6, 9, 12, 15, o, o, o, o, o),
                  _mm_setr_epi8(o, o, o, o, o, o, o, o, o, o, o, 2, 5, 8, 11, 14)),
            pick3(a, m, z, _mm_setr_epi8(2, 5, 8, 11, 14, o, o, o, o, o, o, o, o, o, o, o),
                  _mm_setr_epi8(o, o, o, o, o, 1, 4, 7, 10, 13, o, o, o, o, o, o),
                  _mm_setr_epi8(o, o, o, o, o, o, o, o, o, o, 0, 3, 6, 9, 12, 15))};
}

// Byte 0 of sixteen dots (48 bytes) set to 0xFF where bit k of `bits` is set for dot k, else 0.
RK_AVX2 inline void put_decisions(uint8_t* p, uint32_t bits)
{
    // Each dot's bit spread over its own byte lane, then to byte 3k of the 48.
    const __m128i spread = _mm_shuffle_epi8(_mm_cvtsi32_si128(static_cast<int>(bits)),
                                            _mm_setr_epi8(0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1));
    const __m128i lane_bit = _mm_setr_epi8(1, 2, 4, 8, 16, 32, 64, -128, 1, 2, 4, 8, 16, 32, 64, -128);
    const __m128i d = _mm_cmpeq_epi8(_mm_and_si128(spread, lane_bit), lane_bit);
    constexpr char o = -128;
    const __m128i first = _mm_setr_epi8(0, o, o, 1, o, o, 2, o, o, 3, o, o, 4, o, o, 5);
    const __m128i second = _mm_setr_epi8(o, o, 6, o, o, 7, o, o, 8, o, o, 9, o, o, 10, o);
    const __m128i third = _mm_setr_epi8(o, 11, o, o, 12, o, o, 13, o, o, 14, o, o, 15, o, o);
    auto* v = reinterpret_cast<__m128i*>(p);
    for (int i = 0; i < 3; ++i) {
        const __m128i select = i == 0 ? first : i == 1 ? second : third;
        // The lanes that take a decision are those whose selection is not -128.
        const __m128i taken = _mm_cmpgt_epi8(select, _mm_set1_epi8(-1));
        _mm_storeu_si128(v + i, _mm_blendv_epi8(_mm_loadu_si128(v + i), _mm_shuffle_epi8(d, select), taken));
    }
}

// Two bytes of the black surface from sixteen lanes of 0xFF (white) or 0: the first dot in the
// first byte's most significant bit.
RK_AVX2 inline void store_bits(uint8_t* out, __m128i white)
{
    const __m128i msb_first =
        _mm_shuffle_epi8(white, _mm_setr_epi8(7, 6, 5, 4, 3, 2, 1, 0, 15, 14, 13, 12, 11, 10, 9, 8));
    const auto bits = static_cast<uint16_t>(_mm_movemask_epi8(msb_first));
    std::memcpy(out, &bits, sizeof bits);
}

// The ordered dither of a row's dots in whole groups of sixteen; returns the dots done. `limit`
// holds 25500 - 100 T for x mod 8 = 0..7: a dot is white when 11 blue + 59 green + 30 red
// exceeds it, that is when k < T.
RK_AVX2 int ordered_row_avx2(const uint8_t* row, uint8_t* out, int width, const std::array<int16_t, 8>& limit)
{
    const __m128i limits = _mm_loadu_si128(reinterpret_cast<const __m128i*>(limit.data()));
    const __m128i blue_green = _mm_setr_epi8(11, 59, 11, 59, 11, 59, 11, 59, 11, 59, 11, 59, 11, 59, 11, 59);
    const __m128i red = _mm_setr_epi8(30, 0, 30, 0, 30, 0, 30, 0, 30, 0, 30, 0, 30, 0, 30, 0);
    const __m128i zero = _mm_setzero_si128();
    int x = 0;
    for (; x + 16 <= width; x += 16) {
        const Channels c = split16(row + 3 * x);
        const __m128i low = _mm_add_epi16(_mm_maddubs_epi16(_mm_unpacklo_epi8(c.b, c.g), blue_green),
                                          _mm_maddubs_epi16(_mm_unpacklo_epi8(c.r, zero), red));
        const __m128i high = _mm_add_epi16(_mm_maddubs_epi16(_mm_unpackhi_epi8(c.b, c.g), blue_green),
                                           _mm_maddubs_epi16(_mm_unpackhi_epi8(c.r, zero), red));
        const __m128i white = _mm_packs_epi16(_mm_cmpgt_epi16(low, limits), _mm_cmpgt_epi16(high, limits));
        store_bits(out + x / 8, white);
    }
    return x;
}

// The threshold of a row's dots in whole groups of sixteen; returns the dots done. A dot is white
// when 299 red + 587 green + 114 blue reaches `bound` (1000 K, K the least white grey); a dot
// exactly on it is left to `exact`, which knows how the platform's doubles round there. Byte 0 of
// every dot takes its decision.
template <class Exact>
RK_AVX2 int threshold_row_avx2(uint8_t* row, uint8_t* out, int width, int32_t bound, Exact exact)
{
    const __m256i below = _mm256_set1_epi32(bound - 1);
    const __m256i on = _mm256_set1_epi32(bound);
    int x = 0;
    for (; x + 16 <= width; x += 16) {
        uint8_t* p = row + 3 * x;
        const Channels c = split16(p);
        __m256i white[2], equal[2];
        for (int half = 0; half < 2; ++half) {
            const __m256i sum = grey_sums(c, half);
            white[half] = _mm256_cmpgt_epi32(sum, below);
            equal[half] = _mm256_cmpeq_epi32(sum, on);
        }
        uint32_t bits = static_cast<uint32_t>(_mm256_movemask_ps(_mm256_castsi256_ps(white[0]))) |
                        static_cast<uint32_t>(_mm256_movemask_ps(_mm256_castsi256_ps(white[1]))) << 8;
        if (!_mm256_testz_si256(_mm256_or_si256(equal[0], equal[1]), _mm256_or_si256(equal[0], equal[1]))) {
            for (int k = 0; k < 16; ++k) {
                const uint8_t* dot = p + 3 * k;
                bits = (bits & ~(1u << k)) | (exact(dot[0], dot[1], dot[2]) ? 1u << k : 0u);
            }
        }
        put_decisions(p, bits);
        out[x / 8] = kReversedBits[bits & 0xFF];
        out[x / 8 + 1] = kReversedBits[bits >> 8];
    }
    _mm256_zeroupper(); // for the 128-bit code that follows
    return x;
}

// int(0.299 red + 0.587 green + 0.114 blue) of dots 4 Q .. 4 Q + 3 of sixteen, in the platform's
// doubles and in the same order as GreyLevels, so each grey comes out the same.
template <int Q>
RK_AVX2 inline __m128i quarter_grey(const Channels& c)
{
    const __m256d r = _mm256_cvtepi32_pd(_mm_cvtepu8_epi32(_mm_srli_si128(c.r, 4 * Q)));
    const __m256d g = _mm256_cvtepi32_pd(_mm_cvtepu8_epi32(_mm_srli_si128(c.g, 4 * Q)));
    const __m256d b = _mm256_cvtepi32_pd(_mm_cvtepu8_epi32(_mm_srli_si128(c.b, 4 * Q)));
    const __m256d sum = _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(r, _mm256_set1_pd(0.299)),
                                                    _mm256_mul_pd(g, _mm256_set1_pd(0.587))),
                                      _mm256_mul_pd(b, _mm256_set1_pd(0.114)));
    return _mm256_cvttpd_epi32(sum);
}

// Step 1 of error diffusion for a row's dots in whole groups of sixteen; returns the dots done.
// The grey is worked out in doubles exactly as GreyLevels does, four dots to a vector; byte 0
// takes it through `adjusted` (null when the adjustment changes nothing), bytes 1 and 2 are
// cleared. `low` and `high` gather the smallest and largest grey.
RK_AVX2 int grey_row_avx2(uint8_t* row, int width, const LevelTable* adjusted, __m128i& low, __m128i& high)
{
    constexpr char o = -128;
    int x = 0;
    for (; x + 16 <= width; x += 16) {
        uint8_t* p = row + 3 * x;
        const Channels c = split16(p);
        const __m128i quarters[4] = {quarter_grey<0>(c), quarter_grey<1>(c), quarter_grey<2>(c), quarter_grey<3>(c)};
        __m128i grey =
            _mm_packus_epi16(_mm_packs_epi32(quarters[0], quarters[1]), _mm_packs_epi32(quarters[2], quarters[3]));
        if (adjusted != nullptr) {
            alignas(16) uint8_t levels[16];
            _mm_store_si128(reinterpret_cast<__m128i*>(levels), grey);
            for (uint8_t& level : levels)
                level = (*adjusted)[level];
            grey = _mm_load_si128(reinterpret_cast<const __m128i*>(levels));
        }
        low = _mm_min_epu8(low, grey);
        high = _mm_max_epu8(high, grey);
        auto* v = reinterpret_cast<__m128i*>(p);
        const __m128i first = _mm_setr_epi8(0, o, o, 1, o, o, 2, o, o, 3, o, o, 4, o, o, 5);
        const __m128i second = _mm_setr_epi8(o, o, 6, o, o, 7, o, o, 8, o, o, 9, o, o, 10, o);
        const __m128i third = _mm_setr_epi8(o, 11, o, o, 12, o, o, 13, o, o, 14, o, o, 15, o, o);
        _mm_storeu_si128(v, _mm_shuffle_epi8(grey, first));
        _mm_storeu_si128(v + 1, _mm_shuffle_epi8(grey, second));
        _mm_storeu_si128(v + 2, _mm_shuffle_epi8(grey, third));
    }
    _mm256_zeroupper(); // for the 128-bit code that follows
    return x;
}

// Packing of a row's dots in whole groups of sixteen; returns the dots done.
RK_AVX2 int pack_row_avx2(const uint8_t* row, uint8_t* out, int width)
{
    int x = 0;
    for (; x + 16 <= width; x += 16) {
        const Channels c = split16(row + 3 * x);
        store_bits(out + x / 8, _mm_xor_si128(_mm_cmpeq_epi8(c.b, _mm_setzero_si128()), _mm_set1_epi8(-1)));
    }
    return x;
}

bool avx2()
{
    return best_vector_unit() == VectorUnit::Avx2;
}
#else
bool avx2()
{
    return false;
}
#endif

// Step 1: the adjusted grey of every dot into byte 0, bytes 1 and 2 cleared; the stretch of
// step 2 over the smallest and largest grey found.
LevelTable grey_pass(BgrBitmap colour, LevelAdjustment adjustment, bool wide)
{
    const GreyLevels greys(adjustment);
    const LevelTable adjusted = grey_level_table(adjustment);
    int smallest = 255, largest = 0;
#if defined(__x86_64__)
    bool identity = true;
    for (int g = 0; g < 256; ++g)
        identity = identity && adjusted[static_cast<size_t>(g)] == g;
    __m128i low = _mm_set1_epi8(-1), high = _mm_setzero_si128();
#endif
    for (int y = 0; y < colour.height(); ++y) {
        uint8_t* row = colour.scanline(y);
        int x = 0;
#if defined(__x86_64__)
        if (wide)
            x = grey_row_avx2(row, colour.width(), identity ? nullptr : &adjusted, low, high);
#endif
        for (uint8_t* p = row + 3 * x; x < colour.width(); ++x, p += 3) {
            const uint8_t grey = greys(p[0], p[1], p[2]);
            p[0] = grey;
            p[1] = 0;
            p[2] = 0;
            smallest = std::min<int>(smallest, grey);
            largest = std::max<int>(largest, grey);
        }
    }
#if defined(__x86_64__)
    if (wide) {
        alignas(16) uint8_t lows[16], highs[16];
        _mm_store_si128(reinterpret_cast<__m128i*>(lows), low);
        _mm_store_si128(reinterpret_cast<__m128i*>(highs), high);
        for (int i = 0; i < 16; ++i) {
            smallest = std::min<int>(smallest, lows[i]);
            largest = std::max<int>(largest, highs[i]);
        }
    }
#endif
    return stretch_table(smallest, largest);
}

} // namespace

GreyLevels::GreyLevels(LevelAdjustment adjustment) : adjusted_(grey_level_table(adjustment))
{
    for (int level = 0; level < 256; ++level) {
        red_[static_cast<size_t>(level)] = 0.299 * level;
        green_[static_cast<size_t>(level)] = 0.587 * level;
        blue_[static_cast<size_t>(level)] = 0.114 * level;
    }
}

MonochromeMethod monochrome_method(uint16_t conversion)
{
    switch (conversion) {
    case 0: return MonochromeMethod::ErrorDiffusion;
    case 1: return MonochromeMethod::OrderedDither;
    case 2:
    case 3: return MonochromeMethod::Threshold;
    default: return MonochromeMethod::None;
    }
}

bool thinning_wanted(uint16_t conversion)
{
    return (conversion & 3) == 2;
}

DiffusionVariant diffusion_variant(std::string_view printer_version, uint16_t manual_ribbon)
{
    return printer_version.find("V4.") != std::string_view::npos || manual_ribbon != 0 ? DiffusionVariant::B
                                                                                       : DiffusionVariant::A;
}

void threshold_to_black(BgrBitmap colour, MonoBitmap black, LevelAdjustment grey, VectorUnit unit)
{
    if (!same_size(colour, black))
        return;
    const GreyLevels greys(grey);
    auto white_dot = [&](uint8_t b, uint8_t g, uint8_t r) { return greys(b, g, r) > kNearBlack; };
    // Sixteen at a time needs the white greys to be those from some K up (the adjustment only ever
    // keeps or raises the order of greys, so they are), with K found here.
    const LevelTable adjusted = grey_level_table(grey);
    int least_white = 256;
    while (least_white > 0 && adjusted[static_cast<size_t>(least_white - 1)] > kNearBlack)
        --least_white;
    bool upper_set = true;
    for (int g = 0; g < least_white; ++g)
        upper_set = upper_set && adjusted[static_cast<size_t>(g)] <= kNearBlack;
    const bool wide = unit == VectorUnit::Avx2 && avx2() && upper_set;
    for (int y = 0; y < colour.height(); ++y) {
        uint8_t* row = colour.scanline(y);
        int done = 0;
#if defined(__x86_64__)
        if (wide)
            done = threshold_row_avx2(row, black.scanline(y), colour.width(), 1000 * least_white, white_dot);
#endif
        BitRow(black.scanline(y), black.width()).write(
            [&](int x) {
                uint8_t* p = row + 3 * x;
                const bool white = white_dot(p[0], p[1], p[2]);
                p[0] = white ? kWhite : kBlack;
                return white;
            },
            done);
    }
}

void ordered_dither_to_black(BgrBitmap colour, MonoBitmap black, VectorUnit unit)
{
    if (!same_size(colour, black))
        return;
    // k = ((255 - blue) x 11 + (255 - green) x 59 + (255 - red) x 30) / 100 is black when k >= T,
    // that is when the weighted sum reaches 100 T; k = 255 then always is and k = 0 never is
    // (T lies within 7..255), as the conversion requires.
    std::array<uint16_t, 256> blue{}, green{}, red{};
    for (int v = 0; v < 256; ++v) {
        blue[static_cast<size_t>(v)] = static_cast<uint16_t>((255 - v) * 11);
        green[static_cast<size_t>(v)] = static_cast<uint16_t>((255 - v) * 59);
        red[static_cast<size_t>(v)] = static_cast<uint16_t>((255 - v) * 30);
    }
    const bool wide = unit == VectorUnit::Avx2 && avx2();
    for (int y = 0; y < colour.height(); ++y) {
        std::array<uint16_t, 8> reach{};
        std::array<int16_t, 8> limit{};
        for (size_t i = 0; i < 8; ++i) {
            reach[i] = static_cast<uint16_t>(100 * kDitherMatrix[i][static_cast<size_t>(y % 8)]);
            limit[i] = static_cast<int16_t>(25500 - reach[i]);
        }
        const uint8_t* row = colour.scanline(y);
        int done = 0;
#if defined(__x86_64__)
        if (wide)
            done = ordered_row_avx2(row, black.scanline(y), colour.width(), limit);
#endif
        BitRow(black.scanline(y), black.width()).write(
            [&](int x) {
                const uint8_t* p = row + 3 * x;
                return blue[p[0]] + green[p[1]] + red[p[2]] < reach[static_cast<size_t>(x % 8)];
            },
            done);
    }
}

void diffuse_errors(BgrBitmap colour, LevelAdjustment grey, DiffusionVariant variant, VectorUnit unit)
{
    if (colour.width() <= 0 || colour.height() <= 0)
        return;
    const LevelTable stretch = grey_pass(colour, grey, unit == VectorUnit::Avx2 && avx2());
    if (variant == DiffusionVariant::A)
        diffuse<Walk::A>(colour, stretch);
    else if (colour.portrait())
        diffuse<Walk::BAlongColumns>(colour, stretch);
    else
        diffuse<Walk::BAlongRows>(colour, stretch);
}

void pack_decisions(BgrBitmap colour, MonoBitmap black, VectorUnit unit)
{
    if (!same_size(colour, black))
        return;
    const bool wide = unit == VectorUnit::Avx2 && avx2();
    for (int y = 0; y < colour.height(); ++y) {
        const uint8_t* row = colour.scanline(y);
        int done = 0;
#if defined(__x86_64__)
        if (wide)
            done = pack_row_avx2(row, black.scanline(y), colour.width());
#endif
        BitRow(black.scanline(y), black.width()).write([&](int x) { return row[3 * x] != 0; }, done);
    }
}

void error_diffusion_to_black(BgrBitmap colour, MonoBitmap black, LevelAdjustment grey, DiffusionVariant variant,
                              VectorUnit unit)
{
    if (!same_size(colour, black))
        return;
    diffuse_errors(colour, grey, variant, unit);
    pack_decisions(colour, black, unit);
}

BlackCompletion black_completion(const PrivateSettings& settings, int32_t page, std::string_view printer_version)
{
    return {.convert = converted_to_monochrome(settings, page),
            .method = monochrome_method(settings.monochromeConversion),
            .variant = diffusion_variant(printer_version, settings.manualRibbon),
            .grey = grey_adjustment(settings),
            .thin = thinning_wanted(settings.monochromeConversion)};
}

void complete_black(BgrBitmap colour, MonoBitmap black, const BlackCompletion& completion)
{
    if (completion.convert) {
        switch (completion.method) {
        case MonochromeMethod::ErrorDiffusion:
            error_diffusion_to_black(colour, black, completion.grey, completion.variant);
            break;
        case MonochromeMethod::OrderedDither: ordered_dither_to_black(colour, black); break;
        case MonochromeMethod::Threshold: threshold_to_black(colour, black, completion.grey); break;
        case MonochromeMethod::None: break;
        }
    }
    if (completion.thin)
        thin_black(black);
}

} // namespace rk::render
