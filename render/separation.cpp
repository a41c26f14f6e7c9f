// Panel separation around the encoders: the conversions of the drawn surfaces that come before a
// side's panels are encoded. Each runs under the driver's process-wide lock.
#include "rknt.h"

namespace rk::render {

void extract_pure_black(const CardSurfaces&, const PrivateSettings&)
{
    // Pure-black extraction is not built yet: pure black stays in the colour panels as drawn.
}

void prepare_colour_surface(const ColourSurface&, const PrivateSettings&)
{
    // Colour adjustment, sharpening and screening are not built yet: the colour panels are
    // encoded from the surface as drawn.
}

void complete_black_surface(const CardSurfaces&, const PrivateSettings&, Side)
{
    // Monochrome conversion and thinning are not built yet: the black panel is what routing drew.
}

} // namespace rk::render
