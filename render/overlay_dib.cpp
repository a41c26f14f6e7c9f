// The overlay bitmap of a type-4 overlay record: its file read and checked by the platform,
// scaled onto a card-sized one-bit bitmap in a memory device context, read back and encoded with
// the black panel's encoder as seen on a landscape surface.
#include "rknt.h"
#include "separation.h"

#include <rkplatform/wingdi_dib.h>

#include <algorithm>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

namespace rk::render {

namespace {

constexpr size_t kDibStride = kCardLongSide / 8; // 1024 one-bit dots: 128 bytes, a multiple of 4

// A memory DC with a card-sized one-bit bitmap selected, given back in the order it was taken.
class CardBitmapDc {
public:
    CardBitmapDc()
    {
        dc_ = CreateCompatibleDC(nullptr);
        if (dc_ == nullptr)
            return;
        bitmap_ = CreateBitmap(kCardLongSide, kCardShortSide, 1, 1, nullptr);
        if (bitmap_ != nullptr)
            previous_ = rk::platform::memory_dc_select_object(dc_, bitmap_);
    }
    ~CardBitmapDc()
    {
        if (previous_ != nullptr)
            rk::platform::memory_dc_select_object(dc_, previous_);
        if (bitmap_ != nullptr)
            rk::platform::memory_dc_delete_object(bitmap_);
        if (dc_ != nullptr)
            rk::platform::memory_dc_delete(dc_);
    }
    CardBitmapDc(const CardBitmapDc&) = delete;
    CardBitmapDc& operator=(const CardBitmapDc&) = delete;

    bool ready() const { return previous_ != nullptr; }
    HDC dc() const { return dc_; }
    HBITMAP bitmap() const { return bitmap_; }

private:
    HDC dc_ = nullptr;
    HBITMAP bitmap_ = nullptr;
    HGDIOBJ previous_ = nullptr; // the bitmap the DC held before
};

// A BITMAPINFO with room for the two colours GetDIBits writes.
struct OneBitInfo {
    BITMAPINFO info;
    RGBQUAD second_colour;
};

bool is_white(const RGBQUAD& c)
{
    return c.rgbRed == 255 && c.rgbGreen == 255 && c.rgbBlue == 255;
}

} // namespace

std::u16string_view overlay_bitmap_path(const OverlayArea& record)
{
    const auto* first = std::begin(record.bitmapPath);
    const auto* end = std::find(first, std::end(record.bitmapPath), u'\0');
    return {first, static_cast<size_t>(end - first)};
}

size_t overlay_bitmap_room()
{
    return kBlackEncodeRoom + 1;
}

size_t encode_overlay_bitmap_file(std::u16string_view path, bool rotated, std::span<uint8_t> out)
{
    if (out.size() < overlay_bitmap_room() || path.empty())
        return 0;
    const std::u16string name(path);
    auto file = rk::platform::BitmapFile::read(name.c_str());
    if (!file)
        return 0;
    // Whatever colours the file gives its two indexes, index 0 prints black and index 1 white.
    file->colour(0) = RGBQUAD{0, 0, 0, 0};
    file->colour(1) = RGBQUAD{255, 255, 255, 0};

    std::vector<uint8_t> dots;
    try {
        dots.resize(kDibStride * kCardShortSide);
    } catch (const std::bad_alloc&) {
        return 0;
    }
    CardBitmapDc card;
    if (!card.ready())
        return 0;
    const LONG rows = std::abs(file->height());
    if (rk::platform::memory_dc_stretch_dib_bits(card.dc(), 0, 0, kCardLongSide, kCardShortSide, 0, 0,
                                                 file->width(), rows, file->bits(), file->info(), DIB_RGB_COLORS,
                                                 SRCCOPY) == 0)
        return 0;

    // Read back top-down, so the rows are those of a landscape card surface.
    OneBitInfo read{};
    BITMAPINFOHEADER& h = read.info.bmiHeader;
    h.biSize = sizeof(BITMAPINFOHEADER);
    h.biWidth = kCardLongSide;
    h.biHeight = -kCardShortSide;
    h.biPlanes = 1;
    h.biBitCount = 1;
    h.biCompression = BI_RGB;
    if (GetDIBits(card.dc(), card.bitmap(), 0, kCardShortSide, dots.data(), &read.info, DIB_RGB_COLORS) !=
        kCardShortSide)
        return 0;
    // The black surface keeps white as a set bit; turn the bits over if the table says otherwise.
    if (!is_white(read.second_colour) && is_white(read.info.bmiColors[0]))
        for (uint8_t& byte : dots)
            byte = static_cast<uint8_t>(~byte);

    const BlackSurface surface{dots.data(), static_cast<ptrdiff_t>(kDibStride), kCardLongSide, kCardShortSide};
    size_t length = encode_black_panel(surface, rotated, out);
    out[length++] = '\r';
    return length;
}

} // namespace rk::render
