// Dot storage of one card face.
#include "rkemu/card_record.h"

#include <algorithm>

namespace rk::emu {

// Corners are inclusive and are clamped to the card first, so a rectangle that runs past an edge
// is cut (x from -5 to 10 fills columns 0..10). One lying wholly outside ends with x0 > x1 or y0 >
// y1 and writes nothing.
void CardImage::fill_rect(int x0, int y0, int x1, int y1, std::uint8_t value)
{
    x0 = std::max(x0, 0);
    y0 = std::max(y0, 0);
    x1 = std::min(x1, kCardWidth - 1);
    y1 = std::min(y1, kCardHeight - 1);
    if (x0 > x1 || y0 > y1)
        return;
    for (int y = y0; y <= y1; ++y) {
        auto row = dots_.begin() + static_cast<std::ptrdiff_t>(index(x0, y));
        std::fill(row, row + (x1 - x0 + 1), value);
    }
}

bool CardImage::empty() const
{
    return std::all_of(dots_.begin(), dots_.end(), [](std::uint8_t v) { return v == 0; });
}

std::size_t CardImage::count_set() const
{
    return static_cast<std::size_t>(std::count_if(dots_.begin(), dots_.end(), [](std::uint8_t v) { return v != 0; }));
}

} // namespace rk::emu
