// The pseudo-random source behind the colour screen Q(v): eight xorshift32 generators
// (x ^= x << 13, x ^= x >> 17, x ^= x << 5) stepped side by side; each 32-bit output gives two
// 16-bit words, and each word one draw r of 0..16.
//
// Why this generator: screening a side draws about two million values, one per channel of every
// dot, so a draw must cost next to nothing. Xorshift32 is three shifts and three exclusive ors on
// four bytes of state; eight of them fill two 128-bit registers and are stepped together, giving
// sixteen draws in six instructions with no multiplication and no table. Its statistical
// weaknesses (linearity, a period of 2^32 - 1 per generator) do not show in a 17-way rounding
// choice scattered over a card. Each generator's state comes from a 64-bit seed through
// splitmix64, so a seed reproduces a screened side exactly and different seeds give unrelated
// screens.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace rk::render {

class ScreenRandom {
public:
    // Eight raw 16-bit words; each stands for the draw draw_of(word).
    using Raw = uint16_t __attribute__((vector_size(16)));

    explicit ScreenRandom(uint64_t seed);

    // The draw a raw word h stands for: floor(h x 17 / 65536), 0..16, each value taken by 3855 or
    // 3856 of the 65536 words.
    static constexpr unsigned draw_of(uint16_t h) { return (h * 17u) >> 16; }

    // Sixteen fresh raw words: both halves of the next output of each of the eight generators.
    void next16(Raw& first, Raw& second)
    {
        step(low_);
        step(high_);
        first = __builtin_bit_cast(Raw, low_);
        second = __builtin_bit_cast(Raw, high_);
    }

    // One fresh draw, 0..16, taken from a block of sixteen.
    unsigned next()
    {
        if (spare_ == 16) {
            next16(spares_[0], spares_[1]);
            spare_ = 0;
        }
        const unsigned word = spares_[spare_ / 8][spare_ % 8];
        ++spare_;
        return draw_of(static_cast<uint16_t>(word));
    }

private:
    using Words = uint32_t __attribute__((vector_size(16)));

    static void step(Words& x)
    {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
    }

    Words low_;              // generators 0-3
    Words high_;             // generators 4-7
    Raw spares_[2]{};        // the block next() hands out
    unsigned spare_ = 16;    // next word of spares_ to hand out; 16 when used up
};

// The seed the driver screens every side with, so the same card gives the same command stream.
inline constexpr uint64_t kScreenSeed = 0x6361726473696465ull;

} // namespace rk::render
