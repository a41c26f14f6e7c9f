// Black routing: which surface each drawing call of a card side draws on.
#include "rknt.h"
#include "separation.h"

namespace rk::render {

namespace {

constexpr ULONG kBlackBrush = 0x000000;
constexpr ULONG kWhiteBrush = 0xFFFFFF;
constexpr uint16_t kBlackWithBitmaps = 3;

// True only when the side takes black and the black panel mode is non-zero; mode 0 keeps path,
// text and black paint in colour.
bool routes_black(const RoutingInputs& in)
{
    return in.takes_black && in.black_panel != 0;
}

// One-bit bitmaps go to the black panel too.
bool routes_bitmaps(const RoutingInputs& in)
{
    return in.takes_black && in.black_panel == kBlackWithBitmaps && in.black_bitmaps;
}

} // namespace

bool side_takes_black_drawing(const PrivateSettings& settings, int32_t pages_started)
{
    return takes_black_drawing(settings, pages_started);
}

// Only the solid colour is looked at: a brush with no solid colour, whose iSolidColor is
// 0xFFFFFFFF, does not equal 0xFFFFFF and counts as Other.
BrushKind brush_kind(const BRUSHOBJ* brush)
{
    if (brush == nullptr)
        return BrushKind::None;
    if (brush->iSolidColor == kBlackBrush)
        return BrushKind::Black;
    if (brush->iSolidColor == kWhiteBrush)
        return BrushKind::White;
    return BrushKind::Other;
}

RoutingInputs routing_inputs(const CardJob& job)
{
    const PrivateSettings& settings = job.private_settings;
    return {side_takes_black_drawing(settings, job.pages_started), black_panel_mode(settings),
            settings.blackBitmap != 0};
}

Route route_path(const RoutingInputs& in, BrushKind brush)
{
    if (routes_black(in) && brush == BrushKind::Black)
        return {.black = true};
    return {.colour = true};
}

Route route_text(const RoutingInputs& in, BrushKind foreground)
{
    if (routes_black(in) && foreground == BrushKind::Black)
        return {.black = true};
    // Text in any colour but black still goes on the black surface in white while black is routed,
    // so that black drawn earlier under it does not print through.
    return {.colour = true, .black_in_white = routes_black(in)};
}

Route route_paint(const RoutingInputs& in, BrushKind brush)
{
    // White paint reaches both surfaces whenever the side takes black, even with the black panel
    // off, so it erases black as well as colour.
    if (in.takes_black && brush == BrushKind::White)
        return {.colour = true, .black = true};
    if (routes_black(in) && brush == BrushKind::Black)
        return {.black = true};
    return {.colour = true};
}

Route route_bit_blt(const RoutingInputs& in, BrushKind brush)
{
    // Blits follow the stricter bitmap rule: black only with mode 3 and one-bit bitmaps enabled.
    if (routes_bitmaps(in) && brush == BrushKind::Black)
        return {.black = true};
    return {.colour = true, .black_in_white = routes_bitmaps(in)};
}

Route route_copy(const RoutingInputs& in, bool source_is_one_bit)
{
    // A one-bit source is stretched onto the black surface alone, black on white.
    if (routes_bitmaps(in) && source_is_one_bit)
        return {.black_stretch = true};
    // Copies that stay in colour always whiten their area on the black surface, routed or not;
    // stretches do so only while black is routed.
    return {.colour = true, .clear_black_area = true};
}

Route route_stretch(const RoutingInputs& in, bool source_is_one_bit)
{
    if (routes_bitmaps(in) && source_is_one_bit)
        return {.black_stretch = true};
    return {.colour = true, .clear_black_area = routes_black(in)};
}

} // namespace rk::render
