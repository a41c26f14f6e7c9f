// Which sides of a card carry black: the sides whose black drawing goes to the black surface, and
// the sides that carry black alone and are turned into a one-bit black panel as a whole.
#include "separation.h"

namespace rk::render {

namespace {

bool is_front(int32_t page)
{
    return page % 2 != 0;
}

} // namespace

bool takes_black_drawing(RibbonType ribbon, bool both_sides, uint16_t split, int32_t page)
{
    switch (ribbon) {
    case RibbonType::YMCKO:
    case RibbonType::YMCKUv: return !both_sides || split == 1;
    case RibbonType::YMCK: return !both_sides || split != 0;
    case RibbonType::YMCKK:
    case RibbonType::YMCUvK:
        if (!both_sides || split == 1)
            return true;
        return split == 0 && is_front(page);
    case RibbonType::YMCKOK:
        if (!both_sides)
            return true;
        return is_front(page) ? split != 1 : split == 2;
    default: return false;
    }
}

bool takes_black_drawing(const PrivateSettings& settings, int32_t page)
{
    return takes_black_drawing(static_cast<RibbonType>(settings.ribbonType), settings.printBothSides != 0,
                               settings.panelSplit, page);
}

bool converted_to_monochrome(RibbonType ribbon, bool both_sides, uint16_t split, int32_t page)
{
    const bool back = both_sides && !is_front(page);
    switch (ribbon) {
    case RibbonType::YMCKO:
    case RibbonType::YMCKUv: return back && (split == 0 || split == 2);
    case RibbonType::YMCK:
    case RibbonType::YMCKK:
    case RibbonType::YMCUvK: return back && split == 0;
    case RibbonType::YMCKOK: return back && split != 2;
    case RibbonType::Kresin:
    case RibbonType::KrO:
    case RibbonType::Hologram:
    case RibbonType::ClearVarnish:
    case RibbonType::ScratchOff:
    case RibbonType::UnknownMonochrome: return true;
    default: return false; // KdO, YMC, Kd, none and every value past the table
    }
}

bool converted_to_monochrome(const PrivateSettings& settings, int32_t page)
{
    return converted_to_monochrome(static_cast<RibbonType>(settings.ribbonType), settings.printBothSides != 0,
                                   settings.panelSplit, page);
}

} // namespace rk::render
