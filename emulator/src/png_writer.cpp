// PNG files through libpng's simplified writing interface.
#include "rkemu/png_writer.h"

#include <png.h>

#include <cstring>

namespace rk::emu {

// Saves an RgbImage as an 8-bit RGB PNG through libpng's simplified API and reports Ok or an Error
// naming the path. The pixel vector goes to libpng as packed rows, which the assertion keeps true.
static_assert(sizeof(Rgb) == 3, "Rgb pixels are written as packed bytes");

Outcome write_png(const std::filesystem::path& path, const RgbImage& image)
{
    if (image.width <= 0 || image.height <= 0 || image.pixels.size() != std::size_t(image.width) * std::size_t(image.height))
        return Error{"no image to write to " + path.string()};
    png_image info;
    std::memset(&info, 0, sizeof info);
    info.version = PNG_IMAGE_VERSION;
    info.width = static_cast<png_uint_32>(image.width);
    info.height = static_cast<png_uint_32>(image.height);
    info.format = PNG_FORMAT_RGB;
    // Stride 0 makes libpng take each row as width times three bytes. On failure info.message is
    // copied before png_image_free releases the image state.
    if (!png_image_write_to_file(&info, path.c_str(), 0, image.pixels.data(), 0, nullptr)) {
        std::string message = "cannot write " + path.string() + ": " + info.message;
        png_image_free(&info);
        return Error{message};
    }
    return Ok{};
}

} // namespace rk::emu
