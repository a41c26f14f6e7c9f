// Reading and writing PNG files as 24-bit blue-green-red images.
#pragma once

#include "result.h"

#include <cstdint>
#include <filesystem>
#include <vector>

namespace rk::app {

struct BgrImage {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> pixels; // rows top to bottom, 3 bytes per dot (blue, green, red), no padding

    const uint8_t* row(int y) const { return pixels.data() + static_cast<size_t>(y) * width * 3; }
};

// Reads any PNG that libpng reads (grey, palette, alpha composed onto white).
Result<BgrImage> read_png(const std::filesystem::path& file);
// Writes the image as an 8-bit RGB PNG; returns an error text or an empty string.
std::string write_png(const std::filesystem::path& file, const BgrImage& image);

} // namespace rk::app
