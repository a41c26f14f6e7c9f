// Ribbon kinds and their tables (names, printer ribbon codes, manual and monochrome lists, panel
// combinations) and the rules that keep the ribbon-dependent settings consistent.
// Texts the user sees are UTF-16, like every string the property sheets and message boxes show;
// firmware identification texts come from the printer as ANSI bytes and stay narrow.
#pragma once

#include "rkcommon/document_settings.h"

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace rk::common {

// Value of PrivateSettings::ribbonType.
enum class RibbonType : uint8_t {
    YMCKO = 0,
    Kresin = 1,
    KdO = 2,
    KrO = 3,
    Hologram = 4,
    YMC = 5,
    YMCK = 6,
    YMCKK = 7,
    YMCKOK = 8,
    ClearVarnish = 9,
    ScratchOff = 10,
    YMCKUv = 11,
    YMCUvK = 12,
    Kd = 13,
    UnknownMonochrome = 14,
    None = 15,
};

inline constexpr size_t kRibbonTypeCount = 16;

// Names the user interface shows, by RibbonType value.
inline constexpr std::array<std::u16string_view, kRibbonTypeCount> kRibbonTypeNames = {
    u"YMCKO", u"Kresin", u"KdO", u"KrO",
    u"Hologram", u"YMC", u"YMCK", u"YMCKK",
    u"YMCKOK", u"Clear Varnish", u"Scratch Off", u"YMCKUv",
    u"YMCUvK", u"Kd", u"Unknown Monochrome", u"None",
};

// Printer ribbon codes (answer to the ribbon query) from `first` to `last` give `type`.
struct RibbonCodeRow {
    int first;       // lowest code of the run
    int last;        // highest code of the run
    RibbonType type; // the ribbon kind these codes stand for
};

inline constexpr std::array<RibbonCodeRow, 20> kRibbonCodes = {{
    {1, 1, RibbonType::UnknownMonochrome},
    {2, 2, RibbonType::YMCKO},
    {3, 3, RibbonType::YMCK},
    {4, 4, RibbonType::YMCKK},
    {5, 5, RibbonType::YMCKOK},
    {6, 6, RibbonType::YMC},
    {7, 13, RibbonType::Kresin},
    {14, 14, RibbonType::YMCKO},
    {15, 15, RibbonType::YMCK},
    {16, 16, RibbonType::KdO},
    {17, 17, RibbonType::KrO},
    {18, 18, RibbonType::ScratchOff},
    {19, 20, RibbonType::Hologram},
    {21, 21, RibbonType::ClearVarnish},
    {22, 22, RibbonType::YMCKUv},
    {23, 24, RibbonType::YMCUvK},
    {25, 25, RibbonType::YMCKUv},
    {26, 27, RibbonType::YMCUvK},
    {28, 28, RibbonType::Kd},
    {30, 30, RibbonType::YMCKO},
}};

// One entry of the list a user picks a ribbon from by hand.
struct ManualRibbonRow {
    uint16_t manualRibbon; // value stored in PrivateSettings::manualRibbon
    std::u16string_view name; // text of the list entry
    RibbonType type;       // ribbon kind the choice stands for
};

inline constexpr std::array<ManualRibbonRow, 10> kManualRibbons = {{
    {1, u"YMCKOK", RibbonType::YMCKOK},
    {2, u"YMCKK", RibbonType::YMCKK},
    {3, u"YMCKO", RibbonType::YMCKO},
    {4, u"YMCUvK", RibbonType::YMCUvK},
    {5, u"K Resin / Scratch Off", RibbonType::Kresin},
    {6, u"YMCK", RibbonType::YMCK},
    {7, u"YMC", RibbonType::YMC},
    {8, u"KdO", RibbonType::KdO},
    {9, u"KrO", RibbonType::KrO},
    {10, u"Hologram/Varnish", RibbonType::Hologram},
}};

// Values of PrivateSettings::monochromeRibbon, the kind of an undetermined monochrome ribbon.
enum class MonochromeRibbon : uint8_t { KResin = 0, ScratchOff = 1, ClearVarnish = 2, Hologram = 3 };

// Names of the monochrome kinds, by MonochromeRibbon value.
inline constexpr std::array<std::u16string_view, 4> kMonochromeRibbonNames = {
    u"K Resin", u"Scratch Off", u"Clear Varnish", u"Hologram / Varnish"};

// The ribbon kind of a ribbonType field; values outside the table count as no ribbon.
RibbonType ribbon_type_from_field(uint8_t ribbonType);
std::u16string_view ribbon_type_name(RibbonType type);

// The ribbon kind a printer ribbon code stands for; unknown codes give RibbonType::None.
RibbonType ribbon_type_from_code(int code);

// The ribbon kind of a ribbon chosen by hand: the manual list's type, Kresin for any other non-zero
// value, and nothing for 0 (the ribbon is detected from the printer).
std::optional<RibbonType> ribbon_type_from_manual(uint16_t manualRibbon);

// The panel combinations a ribbon offers for panelSplit; one side gives one entry. For
// UnknownMonochrome the entries follow monochromeRibbon.
std::span<const std::u16string_view> panel_combinations(RibbonType type, uint16_t printBothSides,
                                                        uint8_t monochromeRibbon);

// rotate180 after printBothSides has changed: one-sided cards cannot turn the back, so
// "back" (2) becomes none and "front and back" (3) becomes front.
uint16_t rotation_for_sides(uint16_t rotate180, uint16_t printBothSides);

// panelSplit after the panel list has been rebuilt with `entries` entries.
uint16_t panel_split_for_entries(uint16_t panelSplit, size_t entries);

// Whether "Encode Only" may be chosen, and printingMode once the record is opened for editing.
bool encode_only_allowed(uint16_t manualRibbon, uint16_t encoderPresent);
uint16_t printing_mode_on_open(uint16_t printingMode, uint16_t manualRibbon, uint16_t encoderPresent);

// Two-sided capability from the firmware identification text.
bool is_single_sided_model(std::string_view identification);
bool may_print_both_sides(std::string_view identification);
// The model test's outcome applied to the settings: the single-sided model prints one side and is
// named "620", every other model "820".
void apply_model_test(PrivateSettings& settings, bool single_sided);

// modelCode from the firmware identification text; the first listed model number found wins.
uint8_t model_code_from_identification(std::string_view identification);

// Monochrome kinds on the laminating model ("975"): clear varnish and hologram are unavailable,
// and a monochromeRibbon naming one of them falls back to K resin.
bool monochrome_kind_available(uint8_t monochromeRibbon, std::string_view identification);
uint8_t monochrome_ribbon_for_model(uint8_t monochromeRibbon, std::string_view identification);

} // namespace rk::common
