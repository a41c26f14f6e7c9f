// PNG reading and writing with libpng's simplified interface.
#include "png_image.h"

#include <png.h>

#include <cstring>

namespace rk::app {

// Reads the header first, rejects sizes outside the limit, then decodes straight into a buffer
// sized for three bytes per dot.
Result<BgrImage> read_png(const std::filesystem::path& file)
{
    png_image image;
    // The simplified interface needs a zeroed structure with the version set before the first
    // call.
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, file.c_str()))
        return Result<BgrImage>::failure(file.string() + ": cannot read the image: " + image.message);
    // A card image larger than this is not a card image; refuse it before allocating.
    constexpr png_uint_32 kMaxSide = 16384;
    // The limit bounds the allocation: 16384 x 16384 dots at 3 bytes each is 805306368 bytes (768
    // MiB).
    if (image.width == 0 || image.height == 0 || image.width > kMaxSide || image.height > kMaxSide) {
        png_image_free(&image);
        return Result<BgrImage>::failure(file.string() + ": image size " + std::to_string(image.width) + " x " +
                                         std::to_string(image.height) + " is out of range");
    }
    // Setting the format after the header is read asks libpng to convert whatever the file holds
    // into 3-byte blue-green-red.
    image.format = PNG_FORMAT_BGR;
    BgrImage out;
    out.width = static_cast<int>(image.width);
    out.height = static_cast<int>(image.height);
    out.pixels.resize(PNG_IMAGE_SIZE(image));
    png_color white{255, 255, 255};
    // The white background is used only for images that have alpha. A row stride of 0 means rows
    // packed width*3 bytes apart, which matches BgrImage.
    if (!png_image_finish_read(&image, &white, out.pixels.data(), 0, nullptr)) {
        std::string message = image.message;
        png_image_free(&image);
        return Result<BgrImage>::failure(file.string() + ": cannot decode the image: " + message);
    }
    return out;
}

std::string write_png(const std::filesystem::path& file, const BgrImage& image)
{
    png_image png;
    std::memset(&png, 0, sizeof png);
    png.version = PNG_IMAGE_VERSION;
    png.width = static_cast<png_uint_32>(image.width);
    png.height = static_cast<png_uint_32>(image.height);
    png.format = PNG_FORMAT_BGR;
    // The first 0 leaves the 8-bit data unconverted, and the stride of 0 means packed rows, as
    // BgrImage stores them.
    if (!png_image_write_to_file(&png, file.c_str(), 0, image.pixels.data(), 0, nullptr))
        return file.string() + ": cannot write the image: " + png.message;
    return {};
}

} // namespace rk::app
