// Little-endian loads and stores for records that cross a process or library boundary as bytes.
// Callers check the range first; these helpers never decide whether bytes are there.
#pragma once

#include <bit>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <span>

// The shared records are copied whole with memcpy, which is only their byte format on a
// little-endian host; single fields read from raw bytes go through the helpers below.
static_assert(std::endian::native == std::endian::little, "the shared records assume a little-endian host");

namespace rk::common {

inline uint16_t load_le16(std::span<const std::byte> bytes, size_t offset)
{
    assert(offset + 2 <= bytes.size());
    return static_cast<uint16_t>(std::to_integer<uint16_t>(bytes[offset]) |
                                 (std::to_integer<uint16_t>(bytes[offset + 1]) << 8));
}

inline uint32_t load_le32(std::span<const std::byte> bytes, size_t offset)
{
    assert(offset + 4 <= bytes.size());
    return std::to_integer<uint32_t>(bytes[offset]) | (std::to_integer<uint32_t>(bytes[offset + 1]) << 8) |
           (std::to_integer<uint32_t>(bytes[offset + 2]) << 16) | (std::to_integer<uint32_t>(bytes[offset + 3]) << 24);
}

inline void store_le16(std::span<std::byte> bytes, size_t offset, uint16_t value)
{
    assert(offset + 2 <= bytes.size());
    bytes[offset] = static_cast<std::byte>(value & 0xFF);
    bytes[offset + 1] = static_cast<std::byte>(value >> 8);
}

} // namespace rk::common
