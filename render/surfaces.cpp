// Views of the two card surfaces: their shape, filling with white and erasing a rectangle.
#include "rknt.h"

#include <algorithm>
#include <cstring>

namespace rk::render {

namespace {

// A row's bytes must fit within one pitch step, so writing a whole row never reaches the next row.
template <class Surface>
bool holds_rows(const Surface& s, size_t row_bytes)
{
    return s.scan0 != nullptr && s.pitch >= static_cast<ptrdiff_t>(row_bytes);
}

// Either orientation of the card's two sides is accepted.
bool is_face(int width, int height)
{
    return (width == kCardLongSide && height == kCardShortSide) ||
           (width == kCardShortSide && height == kCardLongSide);
}

struct Span {
    int first; // first column or row inside
    int end;   // first outside
};

// Each edge is clamped into the surface, and right and bottom are exclusive. For example, left -5
// and right 10 on width 8 give columns 0 up to 8. An empty or inverted rectangle gives nothing.
std::optional<std::pair<Span, Span>> clip(const RECTL& rect, int width, int height)
{
    const int left = std::clamp<LONG>(rect.left, 0, width);
    const int right = std::clamp<LONG>(rect.right, 0, width);
    const int top = std::clamp<LONG>(rect.top, 0, height);
    const int bottom = std::clamp<LONG>(rect.bottom, 0, height);
    if (left >= right || top >= bottom)
        return std::nullopt;
    return std::pair{Span{left, right}, Span{top, bottom}};
}

} // namespace

Orientation orientation_of(const DEVMODEW& public_settings)
{
    return public_settings.dmOrientation == DMORIENT_PORTRAIT ? Orientation::Portrait : Orientation::Landscape;
}

SIZEL surface_size(Orientation orientation)
{
    return orientation == Orientation::Portrait ? SIZEL{kCardShortSide, kCardLongSide}
                                                : SIZEL{kCardLongSide, kCardShortSide};
}

bool is_card_face(const CardSurfaces& s)
{
    // The black surface must match the colour surface dot for dot, since the separation passes
    // walk both with the same coordinates.
    return is_face(s.colour.width, s.colour.height) && s.black.width == s.colour.width &&
           s.black.height == s.colour.height && holds_rows(s.colour, static_cast<size_t>(s.colour.width) * 3) &&
           holds_rows(s.black, static_cast<size_t>(s.black.width) / 8);
}

void fill_white(const CardSurfaces& s)
{
    // 0xFF is white on both surfaces: full blue, green and red on the colour one, and set bits on
    // the one-bit one. Only a row's data bytes are written, not the pitch padding.
    if (s.colour.scan0 != nullptr)
        for (int y = 0; y < s.colour.height; ++y)
            std::memset(s.colour.scan0 + y * s.colour.pitch, 0xFF, static_cast<size_t>(s.colour.width) * 3);
    // The byte count rounds up, so a width of 1012 dots writes 127 bytes, including the partial
    // last byte.
    if (s.black.scan0 != nullptr)
        for (int y = 0; y < s.black.height; ++y)
            std::memset(s.black.scan0 + y * s.black.pitch, 0xFF, (static_cast<size_t>(s.black.width) + 7) / 8);
}

void erase_to_white(const ColourSurface& colour, const RECTL& rect)
{
    const auto area = clip(rect, colour.width, colour.height);
    if (colour.scan0 == nullptr || !area)
        return;
    const auto [columns, rows] = *area;
    for (int y = rows.first; y < rows.end; ++y)
        std::memset(colour.scan0 + y * colour.pitch + columns.first * 3, 0xFF,
                    static_cast<size_t>(columns.end - columns.first) * 3);
}

void erase_to_white(const BlackSurface& black, const RECTL& rect)
{
    const auto area = clip(rect, black.width, black.height);
    if (black.scan0 == nullptr || !area)
        return;
    const auto [columns, rows] = *area;
    for (int y = rows.first; y < rows.end; ++y) {
        uint8_t* row = black.scan0 + y * black.pitch;
        // Bits are set one at a time because the rectangle's edges need not fall on byte
        // boundaries, and the bits outside it must keep their values.
        for (int x = columns.first; x < columns.end; ++x)
            row[x / 8] |= static_cast<uint8_t>(0x80u >> (x % 8));
    }
}

} // namespace rk::render
