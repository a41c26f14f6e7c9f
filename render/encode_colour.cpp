// The colour and dye-black payload encoder: 1024 lines of 640 five-bit dots, three dots to a
// big-endian word, in the line and dot order of the surface's orientation and the side's rotation.
//
// A line holds 216 words: 213 of three dots, one with dot 639 alone and two zero words (the four
// zero bytes that end every line). Taking dots 640 to 647 as white (value 0) makes that one rule.
#include "rknt.h"

#include <cassert>
#include <cstring>
#include <utility>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
// The panel encoders, with everything they call folded in, are built for the byte shuffles of
// newer processors as well; the loader picks the best build the processor runs.
#define RK_SHUFFLE_CLONES __attribute__((flatten, target_clones("avx2", "ssse3", "default")))
#else
#define RK_SHUFFLE_CLONES
#endif

namespace rk::render {

namespace {

constexpr int kLineWords = static_cast<int>(kColourLineBytes / 2); // 216
static_assert(kLineWords * 2 == static_cast<int>(kColourLineBytes));

// A surface row of white dots, read for the dot slots past the line's 640 dots.
constexpr auto kWhiteRow = [] {
    std::array<uint8_t, kCardLongSide * 3> row{};
    row.fill(0xFF);
    return row;
}();

// ---------------------------------------------------------------------------------------------
// Landscape: line k is a surface column, so a word (three dots of a line) comes from three
// neighbouring rows. Words are made a row triple at a time for all 1024 lines, sixteen lines per
// step, into a band of eight word rows; the band is then turned by 8 x 8 blocks so each line gets
// eight words in one store.

using U8x16 = uint8_t __attribute__((vector_size(16)));
using U8x8 = uint8_t __attribute__((vector_size(8)));
using U16x8 = uint16_t __attribute__((vector_size(16)));

U8x16 load16(const uint8_t* at)
{
    U8x16 v;
    std::memcpy(&v, at, sizeof v);
    return v;
}

U16x8 load_words(const uint8_t* at)
{
    U16x8 v;
    std::memcpy(&v, at, sizeof v);
    return v;
}

// Byte n of the 48 bytes of sixteen dots for lane i: channel `Channel` of dot i, or of dot
// 15 - i when the lines run against the surface.
template <int Channel, bool Reverse>
constexpr int channel_byte(int lane)
{
    return 3 * (Reverse ? 15 - lane : lane) + Channel;
}

template <int Channel, bool Reverse, size_t... Lane>
U8x16 gather_channel(U8x16 a, U8x16 b, U8x16 c, std::index_sequence<Lane...>)
{
    // Bytes 0-31 come from a and b, bytes 32-47 from c.
    constexpr int from_ab[] = {(channel_byte<Channel, Reverse>(Lane) < 32 ? channel_byte<Channel, Reverse>(Lane) : 0)...};
    constexpr int from_c[] = {(channel_byte<Channel, Reverse>(Lane) < 32 ? static_cast<int>(Lane)
                                                                         : 16 + channel_byte<Channel, Reverse>(Lane) - 32)...};
    const U8x16 first = __builtin_shufflevector(a, b, from_ab[Lane]...);
    return __builtin_shufflevector(first, c, from_c[Lane]...);
}

template <int Channel, bool Reverse>
U8x16 channel_of(const uint8_t* dots48)
{
    return gather_channel<Channel, Reverse>(load16(dots48), load16(dots48 + 16), load16(dots48 + 32),
                                            std::make_index_sequence<16>{});
}

// Sixteen dot values from the 48 bytes of sixteen dots.
template <int Channel>
struct ChannelDots {
    template <bool Reverse>
    static U8x16 values(const uint8_t* dots48)
    {
        return static_cast<U8x16>(~channel_of<Channel, Reverse>(dots48)) >> 3;
    }
};

struct DyeBlackDots {
    template <bool Reverse>
    static U8x16 values(const uint8_t* dots48)
    {
        const U8x16 blue = ~channel_of<0, Reverse>(dots48);
        const U8x16 green = ~channel_of<1, Reverse>(dots48);
        const U8x16 red = ~channel_of<2, Reverse>(dots48);
        const U8x8 low = half<0>(blue, green, red);
        const U8x8 high = half<8>(blue, green, red);
        return __builtin_shufflevector(low, high, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    }

    template <int First>
    static U8x8 half(U8x16 blue, U8x16 green, U8x16 red)
    {
        auto widen = [](U8x16 v) {
            return __builtin_convertvector(__builtin_shufflevector(v, v, First, First + 1, First + 2, First + 3,
                                                                  First + 4, First + 5, First + 6, First + 7),
                                           U16x8);
        };
        const U16x8 value = (widen(green) * 59 + widen(blue) * 11 + widen(red) * 30) / 800;
        return __builtin_convertvector(value, U8x8);
    }
};

// Sixteen words a << 10 | b << 5 | c from sixteen dot values each, as the stream sends them
// (high byte first): 32 bytes.
void put_words(U8x16 a, U8x16 b, U8x16 c, uint8_t* out)
{
    const U8x16 high = static_cast<U8x16>(a << 2) | static_cast<U8x16>(b >> 3);
    const U8x16 low = static_cast<U8x16>((b & 7) << 5) | c;
    const U8x16 words_0_7 = __builtin_shufflevector(high, low, 0, 16, 1, 17, 2, 18, 3, 19, 4, 20, 5, 21, 6, 22, 7, 23);
    const U8x16 words_8_15 =
        __builtin_shufflevector(high, low, 8, 24, 9, 25, 10, 26, 11, 27, 12, 28, 13, 29, 14, 30, 15, 31);
    std::memcpy(out, &words_0_7, 16);
    std::memcpy(out + 16, &words_8_15, 16);
}

// The words of one row triple for all 1024 lines.
template <class Dots, bool Reverse>
void word_row(const uint8_t* first, const uint8_t* second, const uint8_t* third, uint8_t* words)
{
    for (int k = 0; k < kCardLongSide; k += 16) {
        // Sixteen lines from k on: columns k to k + 15, or 1023 - k down to 1008 - k.
        const size_t at = 3 * static_cast<size_t>(Reverse ? kCardLongSide - 16 - k : k);
        put_words(Dots::template values<Reverse>(first + at), Dots::template values<Reverse>(second + at),
                  Dots::template values<Reverse>(third + at), words + 2 * k);
    }
}

// Turns an 8 x 8 block of words: row i, lane j becomes row j, lane i.
void transpose(U16x8 (&r)[8])
{
    const U16x8 t0 = __builtin_shufflevector(r[0], r[1], 0, 8, 1, 9, 2, 10, 3, 11);
    const U16x8 t1 = __builtin_shufflevector(r[0], r[1], 4, 12, 5, 13, 6, 14, 7, 15);
    const U16x8 t2 = __builtin_shufflevector(r[2], r[3], 0, 8, 1, 9, 2, 10, 3, 11);
    const U16x8 t3 = __builtin_shufflevector(r[2], r[3], 4, 12, 5, 13, 6, 14, 7, 15);
    const U16x8 t4 = __builtin_shufflevector(r[4], r[5], 0, 8, 1, 9, 2, 10, 3, 11);
    const U16x8 t5 = __builtin_shufflevector(r[4], r[5], 4, 12, 5, 13, 6, 14, 7, 15);
    const U16x8 t6 = __builtin_shufflevector(r[6], r[7], 0, 8, 1, 9, 2, 10, 3, 11);
    const U16x8 t7 = __builtin_shufflevector(r[6], r[7], 4, 12, 5, 13, 6, 14, 7, 15);
    const U16x8 u0 = __builtin_shufflevector(t0, t2, 0, 1, 8, 9, 2, 3, 10, 11);
    const U16x8 u1 = __builtin_shufflevector(t0, t2, 4, 5, 12, 13, 6, 7, 14, 15);
    const U16x8 u2 = __builtin_shufflevector(t1, t3, 0, 1, 8, 9, 2, 3, 10, 11);
    const U16x8 u3 = __builtin_shufflevector(t1, t3, 4, 5, 12, 13, 6, 7, 14, 15);
    const U16x8 u4 = __builtin_shufflevector(t4, t6, 0, 1, 8, 9, 2, 3, 10, 11);
    const U16x8 u5 = __builtin_shufflevector(t4, t6, 4, 5, 12, 13, 6, 7, 14, 15);
    const U16x8 u6 = __builtin_shufflevector(t5, t7, 0, 1, 8, 9, 2, 3, 10, 11);
    const U16x8 u7 = __builtin_shufflevector(t5, t7, 4, 5, 12, 13, 6, 7, 14, 15);
    r[0] = __builtin_shufflevector(u0, u4, 0, 1, 2, 3, 8, 9, 10, 11);
    r[1] = __builtin_shufflevector(u0, u4, 4, 5, 6, 7, 12, 13, 14, 15);
    r[2] = __builtin_shufflevector(u1, u5, 0, 1, 2, 3, 8, 9, 10, 11);
    r[3] = __builtin_shufflevector(u1, u5, 4, 5, 6, 7, 12, 13, 14, 15);
    r[4] = __builtin_shufflevector(u2, u6, 0, 1, 2, 3, 8, 9, 10, 11);
    r[5] = __builtin_shufflevector(u2, u6, 4, 5, 6, 7, 12, 13, 14, 15);
    r[6] = __builtin_shufflevector(u3, u7, 0, 1, 2, 3, 8, 9, 10, 11);
    r[7] = __builtin_shufflevector(u3, u7, 4, 5, 6, 7, 12, 13, 14, 15);
}

//   not rotated: line k = column k, dots top to bottom
//   rotated:     line k = column 1023 - k, dots bottom to top
template <class Dots, bool Rotated>
void encode_landscape(const ColourSurface& s, uint8_t* out)
{
    // Eight word rows are made from 24 surface rows read straight through, then sent to the
    // lines eight words (16 bytes) at a time.
    constexpr int kBandWords = 8;
    static_assert(kLineWords % kBandWords == 0);
    alignas(16) uint8_t band[kBandWords][2 * kCardLongSide];

    auto row_of = [&](int dot) -> const uint8_t* {
        if (dot >= kLineDots)
            return kWhiteRow.data();
        return s.scan0 + (Rotated ? kCardShortSide - 1 - dot : dot) * s.pitch;
    };
    for (int first_word = 0; first_word < kLineWords; first_word += kBandWords) {
        for (int i = 0; i < kBandWords; ++i) {
            const int dot = 3 * (first_word + i);
            word_row<Dots, Rotated>(row_of(dot), row_of(dot + 1), row_of(dot + 2), band[i]);
        }
        for (int k = 0; k < kPanelLines; k += 8) {
            U16x8 block[8];
            for (int i = 0; i < 8; ++i)
                block[i] = load_words(band[i] + 2 * k);
            transpose(block);
            uint8_t* lines = out + static_cast<size_t>(k) * kColourLineBytes + 2 * first_word;
            for (int j = 0; j < 8; ++j)
                std::memcpy(lines + j * kColourLineBytes, &block[j], 16);
        }
    }
}

RK_SHUFFLE_CLONES void encode_landscape_panel(const ColourSurface& s, ColourPanel panel, bool rotated, uint8_t* out)
{
    auto encode = [&]<class Dots>(Dots) {
        if (rotated)
            encode_landscape<Dots, true>(s, out);
        else
            encode_landscape<Dots, false>(s, out);
    };
    switch (panel) {
    case ColourPanel::Yellow:
        encode(ChannelDots<0>{});
        break;
    case ColourPanel::Magenta:
        encode(ChannelDots<1>{});
        break;
    case ColourPanel::Cyan:
        encode(ChannelDots<2>{});
        break;
    case ColourPanel::DyeBlack:
        encode(DyeBlackDots{});
        break;
    }
}

// ---------------------------------------------------------------------------------------------
// Portrait: line k is a surface row, so a line's dot values are made sixteen at a time from the
// row, and its words from every third of them.
//   not rotated: line k = row k, dots right to left
//   rotated:     line k = row 1023 - k, dots left to right

template <class Dots, bool Rotated>
void encode_portrait(const ColourSurface& s, uint8_t* out)
{
    constexpr int kGroups = (kLineWords + 15) / 16; // of sixteen words; the last one only half sent
    alignas(16) uint8_t dots[kGroups * 48] = {};     // dot values of one line; 640 on stay white
    for (int k = 0; k < kPanelLines; ++k) {
        const uint8_t* row = s.scan0 + (Rotated ? kCardLongSide - 1 - k : k) * s.pitch;
        for (int i = 0; i < kLineDots / 16; ++i) {
            const U8x16 values = Rotated ? Dots::template values<false>(row + 48 * i)
                                         : Dots::template values<true>(row + 3 * (kCardShortSide - 16 - 16 * i));
            std::memcpy(dots + 16 * i, &values, 16);
        }
        uint8_t* line = out + static_cast<size_t>(k) * kColourLineBytes;
        for (int g = 0; g < kGroups; ++g) {
            const uint8_t* d = dots + 48 * g;
            const U8x16 a = channel_of<0, false>(d);
            const U8x16 b = channel_of<1, false>(d);
            const U8x16 c = channel_of<2, false>(d);
            const size_t at = 32 * static_cast<size_t>(g);
            if (at + 32 <= kColourLineBytes) {
                put_words(a, b, c, line + at);
            } else {
                uint8_t last[32];
                put_words(a, b, c, last);
                std::memcpy(line + at, last, kColourLineBytes - at);
            }
        }
    }
}

RK_SHUFFLE_CLONES void encode_portrait_panel(const ColourSurface& s, ColourPanel panel, bool rotated, uint8_t* out)
{
    auto encode = [&]<class Dots>(Dots) {
        if (rotated)
            encode_portrait<Dots, true>(s, out);
        else
            encode_portrait<Dots, false>(s, out);
    };
    switch (panel) {
    case ColourPanel::Yellow:
        encode(ChannelDots<0>{});
        break;
    case ColourPanel::Magenta:
        encode(ChannelDots<1>{});
        break;
    case ColourPanel::Cyan:
        encode(ChannelDots<2>{});
        break;
    case ColourPanel::DyeBlack:
        encode(DyeBlackDots{});
        break;
    }
}

} // namespace

size_t encode_colour_panel(const ColourSurface& surface, ColourPanel panel, bool rotated, std::span<uint8_t> out)
{
    assert(out.size() >= kColourPayloadBytes);
    if (surface.width == kCardLongSide)
        encode_landscape_panel(surface, panel, rotated, out.data());
    else
        encode_portrait_panel(surface, panel, rotated, out.data());
    return kColourPayloadBytes;
}

} // namespace rk::render
