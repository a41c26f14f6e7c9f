// The one-bit black payload encoder: 1024 lines of 640 dots, a set bit printing black (the
// surface keeps white as a set bit), in the line and dot order of the surface's orientation and
// the side's rotation, with every data byte 0x5B sent twice.
#include "bit_order.h"
#include "rknt.h"

#include <cassert>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace rk::render {

namespace {

// Transposes an 8 x 8 bit block held as bit 8r + c for row r, bit c.
uint64_t transpose8(uint64_t x)
{
    uint64_t t = (x ^ (x >> 7)) & 0x00AA00AA00AA00AAull;
    x ^= t ^ (t << 7);
    t = (x ^ (x >> 14)) & 0x0000CCCC0000CCCCull;
    x ^= t ^ (t << 14);
    t = (x ^ (x >> 28)) & 0x00000000F0F0F0F0ull;
    x ^= t ^ (t << 28);
    return x;
}

// Appends one line, doubling every 0x5B.
uint8_t* append_line(uint8_t* out, const uint8_t* line)
{
    if (std::memchr(line, kDoubledBlackByte, kBlackLineBytes) == nullptr) {
        std::memcpy(out, line, kBlackLineBytes);
        return out + kBlackLineBytes;
    }
    for (size_t i = 0; i < kBlackLineBytes; ++i) {
        const uint8_t b = line[i];
        *out++ = b;
        if (b == kDoubledBlackByte)
            *out++ = b;
    }
    return out;
}

// Landscape: line k is a column, so the dots of a line byte are one surface column across eight
// rows, and an 8 x 8 block (one surface byte from each of eight rows), transposed, gives one byte
// of eight lines. Eight rows are taken at a time across the whole width, while they are in cache;
// the lines are gathered in `staging` and sent from there.
//   not rotated: line k = column 1023 - k, dots top to bottom
//   rotated:     line k = column k, dots bottom to top
template <bool Rotated>
uint8_t* encode_landscape(const BlackSurface& s, uint8_t* staging, uint8_t* out)
{
    constexpr int kByteColumns = kCardLongSide / 8;
    const ptrdiff_t step = Rotated ? -s.pitch : s.pitch;
    const uint8_t* top = s.scan0 + (Rotated ? (kCardShortSide - 1) * s.pitch : 0);
    for (size_t b = 0; b < kBlackLineBytes; ++b) {
        // Rows of dots 8b to 8b + 7; dot 8b + r goes to block byte 7 - r, black as a set bit.
        const uint8_t* rows[8];
        for (int r = 0; r < 8; ++r)
            rows[r] = top + static_cast<ptrdiff_t>(8 * b + r) * step;
        for (int column = 0; column < kByteColumns; ++column) {
            uint64_t block = 0;
#pragma GCC unroll 8
            for (int r = 0; r < 8; ++r)
                block = block << 8 | rows[r][column];
            // Byte c of the transposed block is surface column 8 * column + 7 - c.
            const uint64_t t = transpose8(~block);
            const int first_line = Rotated ? 8 * column : kCardLongSide - 8 - 8 * column;
            uint8_t* at = staging + static_cast<size_t>(first_line) * kBlackLineBytes + b;
#pragma GCC unroll 8
            for (int j = 0; j < 8; ++j)
                at[j * kBlackLineBytes] = static_cast<uint8_t>(t >> (8 * (Rotated ? 7 - j : j)));
        }
    }
    for (int k = 0; k < kPanelLines; ++k)
        out = append_line(out, staging + static_cast<size_t>(k) * kBlackLineBytes);
    return out;
}

#if defined(__SSE2__)
// The same with the processor's byte vectors: sixteen rows of sixteen surface bytes are turned so
// that one vector holds a byte column across the sixteen rows; the top bit of each byte, gathered
// with one instruction, is then one column's dots 16g to 16g + 15, that is two bytes of its line.
template <bool Rotated>
uint8_t* encode_landscape_vector(const BlackSurface& s, uint8_t* staging, uint8_t* out)
{
    constexpr int kChunks = kCardLongSide / 128; // sixteen byte columns each
    auto row_of_dot = [&](int dot) { return s.scan0 + (Rotated ? kCardShortSide - 1 - dot : dot) * s.pitch; };
    for (int g = 0; g < kCardShortSide / 16; ++g) {
        // Byte i of a column vector is dot 16g + 7 - i (i < 8) or 16g + 23 - i, so the gathered
        // top bits come out as the line's bytes 2g and 2g + 1, first dot in the top bit.
        const uint8_t* rows[16];
        for (int i = 0; i < 16; ++i)
            rows[i] = row_of_dot(16 * g + (i < 8 ? 7 - i : 23 - i));
        for (int chunk = 0; chunk < kChunks; ++chunk) {
            __m128i v[16];
            for (int i = 0; i < 16; ++i)
                v[i] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[i] + 16 * chunk));
            __m128i a[16], b[16];
            for (int p = 0; p < 8; ++p) {
                a[2 * p] = _mm_unpacklo_epi8(v[2 * p], v[2 * p + 1]);
                a[2 * p + 1] = _mm_unpackhi_epi8(v[2 * p], v[2 * p + 1]);
            }
            for (int q = 0; q < 4; ++q) {
                b[4 * q] = _mm_unpacklo_epi16(a[4 * q], a[4 * q + 2]);
                b[4 * q + 1] = _mm_unpackhi_epi16(a[4 * q], a[4 * q + 2]);
                b[4 * q + 2] = _mm_unpacklo_epi16(a[4 * q + 1], a[4 * q + 3]);
                b[4 * q + 3] = _mm_unpackhi_epi16(a[4 * q + 1], a[4 * q + 3]);
            }
            for (int h = 0; h < 2; ++h)
                for (int q = 0; q < 4; ++q) {
                    a[8 * h + 2 * q] = _mm_unpacklo_epi32(b[8 * h + q], b[8 * h + q + 4]);
                    a[8 * h + 2 * q + 1] = _mm_unpackhi_epi32(b[8 * h + q], b[8 * h + q + 4]);
                }
            const __m128i all = _mm_set1_epi8(static_cast<char>(0xFF));
            for (int c = 0; c < 16; ++c) {
                // Byte column 16 * chunk + c across the sixteen rows, black as a set bit.
                __m128i column = c % 2 == 0 ? _mm_unpacklo_epi64(a[c / 2], a[c / 2 + 8])
                                            : _mm_unpackhi_epi64(a[c / 2], a[c / 2 + 8]);
                column = _mm_xor_si128(column, all);
                const int first_x = 8 * (16 * chunk + c);
                for (int j = 0; j < 8; ++j) {
                    const int x = first_x + j;
                    const int line = Rotated ? x : kCardLongSide - 1 - x;
                    const auto bits = static_cast<uint16_t>(_mm_movemask_epi8(column));
                    std::memcpy(staging + static_cast<size_t>(line) * kBlackLineBytes + 2 * g, &bits, 2);
                    column = _mm_add_epi8(column, column);
                }
            }
        }
    }
    for (int k = 0; k < kPanelLines; ++k)
        out = append_line(out, staging + static_cast<size_t>(k) * kBlackLineBytes);
    return out;
}
#endif

// Portrait: line k is a row.
//   not rotated: line k = row 1023 - k, dots right to left
//   rotated:     line k = row k, dots left to right
uint8_t* encode_portrait(const BlackSurface& s, bool rotated, uint8_t* out)
{
    uint8_t line[kBlackLineBytes];
    for (int k = 0; k < kPanelLines; ++k) {
        const int y = rotated ? k : kPanelLines - 1 - k;
        const uint8_t* row = s.scan0 + y * s.pitch;
        for (size_t b = 0; b < kBlackLineBytes; ++b)
            line[b] = rotated ? static_cast<uint8_t>(~row[b])
                              : kReversedBits[static_cast<uint8_t>(~row[kBlackLineBytes - 1 - b])];
        out = append_line(out, line);
    }
    return out;
}

} // namespace

bool has_black_dot(const BlackSurface& s)
{
    const size_t whole = static_cast<size_t>(s.width) / 8;
    const int rest = s.width % 8;
    const uint8_t rest_mask = static_cast<uint8_t>(0xFF00u >> rest);
    for (int y = 0; y < s.height; ++y) {
        const uint8_t* row = s.scan0 + y * s.pitch;
        size_t b = 0;
        for (; b + 8 <= whole; b += 8) {
            uint64_t eight;
            std::memcpy(&eight, row + b, sizeof eight);
            if (eight != ~uint64_t{0})
                return true;
        }
        for (; b < whole; ++b)
            if (row[b] != 0xFF)
                return true;
        if (rest != 0 && (row[whole] & rest_mask) != rest_mask)
            return true;
    }
    return false;
}

size_t encode_black_panel(const BlackSurface& surface, bool rotated, std::span<uint8_t> out, BlackKernel kernel)
{
    assert(out.size() >= kBlackEncodeRoom);
    uint8_t* end = out.data();
    uint8_t* staging = out.last(kBlackPayloadBytes).data();
    if (surface.width != kCardLongSide)
        end = encode_portrait(surface, rotated, end);
#if defined(__SSE2__)
    else if (kernel == BlackKernel::Best)
        end = rotated ? encode_landscape_vector<true>(surface, staging, end)
                      : encode_landscape_vector<false>(surface, staging, end);
#endif
    else
        end = rotated ? encode_landscape<true>(surface, staging, end) : encode_landscape<false>(surface, staging, end);
    return static_cast<size_t>(end - out.data());
}

} // namespace rk::render
