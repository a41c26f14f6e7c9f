// Drawing card descriptions through a printer device context, page by page.
#pragma once

#include "card_description.h"

#include <rkplatform/wingdi.h>

#include <string>

namespace rk::app {

// Draws one side's elements on the DC's current page. Returns an error text, or empty.
std::string draw_side(HDC dc, const CardSide& side);

// Draws the card's magnetic track data as the marked text the driver captures: "~1%data?" for
// track 1, "~2;data?" and "~3;data?" for tracks 2 and 3. The driver takes these runs as stripe
// data and prints nothing of them.
std::string draw_tracks(HDC dc, const std::map<int, std::string>& tracks);

} // namespace rk::app
