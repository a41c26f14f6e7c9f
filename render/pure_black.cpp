// Pure-black extraction: black drawn in colour (all three bytes 0) is moved to the black panel,
// and the colour panels print the colour to its left underneath, so that no colour edge shows
// around black text laid over a picture.
#include "separation.h"

namespace rk::render {

void move_pure_black(BgrBitmap colour, MonoBitmap black)
{
    if (colour.width() != black.width() || colour.height() != black.height())
        return;
    for (int y = 0; y < colour.height(); ++y) {
        Bgr last{0xFF, 0xFF, 0xFF}; // the last non-black colour of the row so far
        for (int x = 0; x < colour.width(); ++x) {
            const Bgr here = colour.at(x, y);
            if (here.b != 0 || here.g != 0 || here.r != 0) {
                last = here;
                continue;
            }
            black.set_white(x, y, false);
            colour.set(x, y, last);
        }
    }
}

} // namespace rk::render
