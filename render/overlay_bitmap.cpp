// The overlay bitmap of a type-4 overlay record, read from its file and scaled to the card.
#include "rknt.h"

namespace rk::render {

size_t encode_overlay_bitmap(const OverlayArea&, std::span<uint8_t>)
{
    // Reading and scaling the bitmap file is not built yet: no bitmap is sent, and the overlay
    // prints without one.
    return 0;
}

} // namespace rk::render
