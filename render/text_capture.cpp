// The text run hook of DrvTextOut: marked text becomes magnetic track data or printer commands.
#include "rknt.h"

namespace rk::render {

bool capture_text_run(RenderDevice&, STROBJ*, FONTOBJ*, CLIPOBJ*)
{
    // Text capture is not built yet: every run is drawn as text.
    return false;
}

} // namespace rk::render
