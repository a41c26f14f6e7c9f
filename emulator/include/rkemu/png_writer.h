// 8-bit RGB images and writing them as PNG files.
#pragma once

#include "rkemu/result.h"

#include <cstdint>
#include <filesystem>
#include <vector>

namespace rk::emu {

struct Rgb {
    std::uint8_t r = 255, g = 255, b = 255;
    bool operator==(const Rgb&) const = default;
};

struct RgbImage {
    int width = 0;
    int height = 0;
    std::vector<Rgb> pixels; // rows top to bottom

    RgbImage() = default;
    RgbImage(int w, int h, Rgb fill = {}) : width(w), height(h), pixels(std::size_t(w) * std::size_t(h), fill) {}
    Rgb& at(int x, int y) { return pixels[std::size_t(y) * std::size_t(width) + std::size_t(x)]; }
    const Rgb& at(int x, int y) const { return pixels[std::size_t(y) * std::size_t(width) + std::size_t(x)]; }
};

Outcome write_png(const std::filesystem::path& path, const RgbImage& image);

} // namespace rk::emu
