// Panel separation around the encoders: the conversions of the drawn surfaces that come before a
// side's panels are encoded. The callers hold the driver's process-wide lock around each.
#include "rknt.h"
#include "separation.h"

namespace rk::render {

namespace {

BgrBitmap bgr_view(const ColourSurface& colour)
{
    return {colour.scan0, colour.width, colour.height, colour.pitch};
}

MonoBitmap mono_view(const BlackSurface& black)
{
    return {black.scan0, black.width, black.height, black.pitch};
}

} // namespace

void extract_pure_black(const CardSurfaces& surfaces)
{
    move_pure_black(bgr_view(surfaces.colour), mono_view(surfaces.black));
}

void prepare_colour_surface(const ColourSurface& colour, const PrivateSettings& settings)
{
    // Every side is screened from the same seed, so a card drawn twice gives the same stream.
    // Without its row buffers the preparation stops after the adjustment, and the panels are
    // encoded from the adjusted surface.
    ScreenRandom random(kScreenSeed);
    prepare_colour(bgr_view(colour), colour_adjustment(settings), random);
}

void complete_black_surface(const CardSurfaces& surfaces, const PrivateSettings& settings, int32_t page,
                            std::string_view printer_version)
{
    complete_black(bgr_view(surfaces.colour), mono_view(surfaces.black),
                   black_completion(settings, page, printer_version));
}

} // namespace rk::render
