// The overlay bitmap of a type-4 overlay record: the file its record names, read, scaled to the
// card and encoded as a one-bit payload (overlay_dib.cpp). The caller holds the driver's lock.
#include "rknt.h"
#include "separation.h"

namespace rk::render {

size_t encode_overlay_bitmap(const OverlayArea& record, std::span<uint8_t> out)
{
    return encode_overlay_bitmap_file(overlay_bitmap_path(record), record.rotate180 != 0, out);
}

} // namespace rk::render
