// Reads a card command stream back into its commands and decoded panel images. Written from the
// command language alone, apart from the driver's encoders, so tests can check what they wrote.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace rk::test {

inline constexpr int kStreamLines = 1024;
inline constexpr int kStreamDots = 640;

struct StreamItem {
    std::string text;         // command without ESC and CR ("IS 0"), or an image header ("GS 0 32 0 0 1024 640")
    bool image = false;       // an image download followed the header
    std::vector<uint8_t> dots; // the image, line by line: 0..31 for colour panels, 1 = black for one-bit ones
    size_t payload_bytes = 0; // bytes of the payload as sent (one-bit payloads with 0x5B sent twice)

    uint8_t dot(int line, int dot) const { return dots[static_cast<size_t>(line) * kStreamDots + dot]; }
};

// Every item of the stream in order. A malformed stream fails the running test and stops there.
std::vector<StreamItem> read_stream(std::string_view bytes);

// The items as short strings: a command's text, an image header's text with " +image".
std::vector<std::string> item_texts(const std::vector<StreamItem>& items);
std::vector<std::string> stream_texts(std::string_view bytes);

} // namespace rk::test
