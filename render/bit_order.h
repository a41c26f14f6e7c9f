// The bit order of one-bit rows turned round within each byte, for panels whose dots run the
// other way across the card.
#pragma once

#include <array>
#include <cstdint>

namespace rk::render {

// Each byte value with its bits in the opposite order (bit 0 becomes bit 7).
inline constexpr std::array<uint8_t, 256> kReversedBits = [] {
    std::array<uint8_t, 256> table{};
    for (unsigned v = 0; v < 256; ++v) {
        unsigned r = 0;
        for (int bit = 0; bit < 8; ++bit)
            r |= ((v >> bit) & 1u) << (7 - bit);
        table[v] = static_cast<uint8_t>(r);
    }
    return table;
}();

} // namespace rk::render
