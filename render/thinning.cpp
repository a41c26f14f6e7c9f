// Thinning of the black panel: the last dot of every black run along a line is whitened, so that
// strokes print a dot thinner. Runs are found on the surface as it was before the pass, so a
// whitened dot never shortens the run again.
#include "separation.h"

namespace rk::render {

namespace {

// Bits of byte `i` that hold dots before `end` (most significant bit first).
uint8_t bits_before(int i, int end)
{
    const int inside = end - 8 * i;
    if (inside >= 8)
        return 0xFF;
    return inside <= 0 ? 0 : static_cast<uint8_t>(0xFF00u >> inside);
}

// Along each row, for x = 1 .. width - 2: black, black on the left, white on the right.
void thin_rows(MonoBitmap black)
{
    const int width = black.width();
    const int bytes = (width + 7) / 8;
    for (int y = 0; y < black.height(); ++y) {
        uint8_t* row = black.scanline(y);
        unsigned before = 0xFF; // the byte left of the row, as it was: white, so x = 0 never changes
        for (int i = 0; i < bytes; ++i) {
            const unsigned here = row[i];
            const unsigned after = i + 1 < bytes ? row[i + 1] : 0x00;
            const unsigned black_here = ~here & 0xFF;
            const unsigned black_left = (black_here >> 1) | ((~before & 1u) << 7);
            const unsigned white_right = ((here << 1) | (after >> 7)) & 0xFF;
            const unsigned whiten = black_here & black_left & white_right & bits_before(i, width - 1);
            row[i] = static_cast<uint8_t>(here | whiten);
            before = here;
        }
    }
}

// Along each column, for y = 1 .. height - 2: black, black above, white below.
void thin_columns(MonoBitmap black)
{
    const int height = black.height();
    const int bytes = (black.width() + 7) / 8;
    for (int i = 0; i < bytes; ++i) {
        const unsigned inside = bits_before(i, black.width());
        unsigned above = black.scanline(0)[i]; // as it was before the pass
        for (int y = 1; y + 1 < height; ++y) {
            uint8_t& here = black.scanline(y)[i];
            const unsigned was = here;
            const unsigned below = black.scanline(y + 1)[i];
            const unsigned whiten = ~was & ~above & below & inside & 0xFF;
            here = static_cast<uint8_t>(was | whiten);
            above = was;
        }
    }
}

} // namespace

void thin_black(MonoBitmap black)
{
    if (black.width() <= 0 || black.height() <= 0)
        return;
    if (black.portrait())
        thin_columns(black);
    else
        thin_rows(black);
}

} // namespace rk::render
