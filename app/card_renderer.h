// Drawing card descriptions through a printer device context, page by page.
#pragma once

#include "card_description.h"

#include <rkplatform/wingdi.h>

#include <string>

namespace rk::app {

// Draws one side's elements on the DC's current page. Returns an error text, or empty.
std::string draw_side(HDC dc, const CardSide& side);

} // namespace rk::app
