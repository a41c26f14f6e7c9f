// Icon resource 101 of the client: a plastic card with its magnetic stripe and chip, one icon
// group of three 256-colour images (48, 32 and 16 pixels), drawn here at build time.
#include "client.h"

#include <array>

namespace rk::notify::client {

namespace {

// Palette indices stored in the pixel arrays. Pixels left at kClear are the ones the mask marks as
// outside the card, so their colour never shows.
enum Colour : BYTE {
    kClear = 0, // under the mask
    kCard = 1,
    kEdge = 2,
    kStripe = 3,
    kChip = 4,
    kChipLine = 5,
};

// Builds 256 palette entries of four bytes each, in blue, green, red, reserved order. Every index
// first gets the grey whose three channels equal the index. The first six indices are then
// overwritten with the card's colours.
constexpr std::array<BYTE, 256 * 4> make_palette()
{
    std::array<BYTE, 256 * 4> palette{};
    auto set = [&](int index, BYTE red, BYTE green, BYTE blue) {
        palette[index * 4 + 0] = blue;
        palette[index * 4 + 1] = green;
        palette[index * 4 + 2] = red;
        palette[index * 4 + 3] = 0;
    };
    // The colours the card uses; the rest of the 256 is a grey ramp.
    for (int i = 0; i < 256; ++i)
        set(i, static_cast<BYTE>(i), static_cast<BYTE>(i), static_cast<BYTE>(i));
    set(kClear, 0, 0, 0);
    set(kCard, 0x2B, 0x6C, 0xC4);
    set(kEdge, 0x13, 0x35, 0x66);
    set(kStripe, 0x26, 0x26, 0x26);
    set(kChip, 0xD9, 0xB2, 0x4C);
    set(kChipLine, 0x8C, 0x6D, 0x1F);
    return palette;
}

// One square image: N*N palette indices, and an N*N mask with one byte per pixel, where 1 marks a
// pixel outside the card.
template <int N>
struct Image {
    std::array<BYTE, N * N> pixels{};
    std::array<BYTE, N * N> mask{};
};

// For N=32: left=2, width=28, height=17, top=7, corner=2, stripe rows 9 to 11, and a 5 by 4 chip
// at (5,15). For N=16, corner drops to 1 and height is 8.
template <int N>
constexpr Image<N> draw_card()
{
    Image<N> image;
    image.mask.fill(1);
    const int left = N / 16;
    const int width = N - 2 * left;
    const int height = width * 5 / 8; // a card's sides are about 8 to 5
    const int top = (N - height) / 2;
    const int corner = N >= 32 ? N / 16 : 1;
    const int stripe_top = top + height / 6;
    const int stripe_height = height / 5 > 0 ? height / 5 : 1;
    const int chip_left = left + width / 8;
    const int chip_top = top + height / 2;
    const int chip_width = width / 5 > 1 ? width / 5 : 2;
    const int chip_height = height / 4 > 1 ? height / 4 : 2;
    for (int y = top; y < top + height; ++y) {
        for (int x = left; x < left + width; ++x) {
            // How far a pixel lies beyond the inset corner square. With left=2 and corner=2, x=2
            // gives dx=2, so the pixel (2,7) has 4+4 > 4 and is cut off.
            int dx = x < left + corner ? left + corner - x : x >= left + width - corner ? x - (left + width - corner - 1) : 0;
            int dy = y < top + corner ? top + corner - y : y >= top + height - corner ? y - (top + height - corner - 1) : 0;
            if (dx * dx + dy * dy > corner * corner)
                continue; // outside a rounded corner
            BYTE colour = kCard;
            // A pixel is edge on the outer rows and columns, and in the rounded ring. With corner
            // 1, (corner-1) squared is 0, so the ring adds only border pixels already counted.
            bool edge = x == left || y == top || x == left + width - 1 || y == top + height - 1 ||
                        dx * dx + dy * dy > (corner - 1) * (corner - 1);
            // Edge wins over stripe, and stripe wins over chip, where they overlap.
            if (edge)
                colour = kEdge;
            else if (y >= stripe_top && y < stripe_top + stripe_height)
                colour = kStripe;
            else if (x >= chip_left && x < chip_left + chip_width && y >= chip_top && y < chip_top + chip_height)
                colour = (x == chip_left + chip_width / 2 || y == chip_top + chip_height / 2) && N >= 32 ? kChipLine
                                                                                                       : kChip;
            // Only drawn pixels clear their mask byte; everything else keeps the fill of 1.
            image.pixels[static_cast<size_t>(y * N + x)] = colour;
            image.mask[static_cast<size_t>(y * N + x)] = 0;
        }
    }
    return image;
}

// Computed at build time, so the table below can point straight into these arrays.
constexpr auto kPalette = make_palette();
constexpr auto kLarge = draw_card<48>();
constexpr auto kMedium = draw_card<32>();
constexpr auto kSmall = draw_card<16>();

} // namespace

} // namespace rk::notify::client

using namespace rk::notify::client;

// Three entries for the one icon resource, largest first, sharing the one palette and each
// pointing at its own pixel and mask arrays.
RKAPI const RK_ICON_IMAGE rk_icon_table[] = {
    {kIconResource, 48, 48, 256, kPalette.data(), kLarge.pixels.data(), kLarge.mask.data()},
    {kIconResource, 32, 32, 256, kPalette.data(), kMedium.pixels.data(), kMedium.mask.data()},
    {kIconResource, 16, 16, 256, kPalette.data(), kSmall.pixels.data(), kSmall.mask.data()},
};
// Counted from the array itself, so it stays 3 while the table has three entries.
RKAPI const UINT rk_icon_count = sizeof rk_icon_table / sizeof rk_icon_table[0];
