// Ribbon table lookups and the consistency rules of the ribbon-dependent settings.
#include "rkcommon/ribbons.h"

#include <algorithm>

namespace rk::common {

namespace {

using Entries = std::span<const std::u16string_view>;

// These are the entry lists for panelSplit. Each ...1 array holds the front-only entry and each
// ...2 array holds the two-sided choices, whose order fixes which panelSplit value picks which
// combination.
constexpr std::u16string_view kYmcko1[] = {u"Front YMCKO"};
constexpr std::u16string_view kYmcko2[] = {u"Front YMCO, Back K", u"Front YMCKO, Back YMCKO", u"Front YMC, Back KO"};
constexpr std::u16string_view kKresin1[] = {u"Front K"};
constexpr std::u16string_view kKresin2[] = {u"Front and Back K"};
constexpr std::u16string_view kKdo1[] = {u"Front KdO"};
constexpr std::u16string_view kKdo2[] = {u"Front KdO, Back KdO"};
constexpr std::u16string_view kKro1[] = {u"Front KrO"};
constexpr std::u16string_view kKro2[] = {u"Front KrO, Back KrO"};
constexpr std::u16string_view kHologram1[] = {u"Front Hologram"};
constexpr std::u16string_view kHologram2[] = {u"Front and Back Hologram"};
constexpr std::u16string_view kYmc1[] = {u"Front YMC"};
constexpr std::u16string_view kYmc2[] = {u"Front YMC, Back YMC"};
constexpr std::u16string_view kYmck1[] = {u"Front YMCK"};
constexpr std::u16string_view kYmck2[] = {u"Front YMC, Back K", u"Front YMCK, Back YMCK"};
constexpr std::u16string_view kYmckk2[] = {u"Front YMCK, Back K", u"Front YMCK, Back YMCK"};
constexpr std::u16string_view kYmckok2[] = {u"Front YMCKO, Back K", u"Front YMC, Back KO", u"Front YMCKO, Back YMCKO",
                                            u"Front YMCK, Back K"};
constexpr std::u16string_view kVarnish1[] = {u"Front Clear Varnish"};
constexpr std::u16string_view kVarnish2[] = {u"Front and Back Clear Varnish"};
constexpr std::u16string_view kScratch1[] = {u"Front Scratch Off"};
constexpr std::u16string_view kScratch2[] = {u"Front and Back Scratch Off"};
constexpr std::u16string_view kYmckuv1[] = {u"Print YMCKUv"};
constexpr std::u16string_view kYmckuv2[] = {u"Front YMCUv, Back K", u"Front YMCKUv, Back YMCKUv", u"Front YMC, Back KUv"};
constexpr std::u16string_view kYmcuvk1[] = {u"Print YMCUvK"};
constexpr std::u16string_view kYmcuvk2[] = {u"Front YMCUv, Back K", u"Front YMCUv, Back YMCUv"};
constexpr std::u16string_view kThermal1[] = {u"Front Thermal"};
constexpr std::u16string_view kThermal2[] = {u"Front and Back Thermal"};
constexpr std::u16string_view kNone[] = {u"None"};

// Panel combinations of each ribbon kind, by RibbonType value. The undetermined monochrome
// ribbon borrows the row of the kind monochromeRibbon names.
struct PanelRow {
    Entries oneSide;    // entries when only the front is printed
    Entries bothSides;  // entries when both sides are printed
};

// Row n serves RibbonType value n, so the rows must stay in enum order. Some kinds share a
// one-sided list; for example, YMCKK reuses the YMCK entry. panel_combinations replaces
// UnknownMonochrome before the lookup, so it reads another row instead of row 14.
constexpr std::array<PanelRow, kRibbonTypeCount> kPanelRows = {{
    {kYmcko1, kYmcko2},
    {kKresin1, kKresin2},
    {kKdo1, kKdo2},
    {kKro1, kKro2},
    {kHologram1, kHologram2},
    {kYmc1, kYmc2},
    {kYmck1, kYmck2},
    {kYmck1, kYmckk2},
    {kYmcko1, kYmckok2},
    {kVarnish1, kVarnish2},
    {kScratch1, kScratch2},
    {kYmckuv1, kYmckuv2},
    {kYmcuvk1, kYmcuvk2},
    {kThermal1, kThermal2},
    {kKresin1, kKresin2},
    {kNone, kNone},
}};

// Model numbers in the firmware identification text and the model class each stands for, in the
// order they are looked for.
struct ModelCodeRow {
    std::string_view number; // three digits looked for anywhere in the text
    uint8_t modelCode;       // value of PrivateSettings::modelCode
};

// The rows are searched in order and the first hit wins. A text holding both "915" and "955" gives
// 1, and "955" and "820" both give 5.
constexpr std::array<ModelCodeRow, 6> kModelCodes = {{
    {"915", 1},
    {"925", 2},
    {"935", 3},
    {"945", 4},
    {"955", 5},
    {"820", 5},
}};

constexpr std::string_view kSingleSidedModel = "620";
constexpr std::string_view kLaminatingModel = "975";
// Either number appearing anywhere in the identification makes may_print_both_sides return true.
constexpr std::array<std::string_view, 2> kTwoSidedModels = {"955", "820"};

bool contains(std::string_view text, std::string_view part)
{
    return text.find(part) != std::string_view::npos;
}

// monochromeRibbon 1, 2 and 3 map to their own ribbon kinds. 0 and any value above 3 fall to
// Kresin, so an out-of-range field still finds a panel row.
RibbonType monochrome_stand_in(uint8_t monochromeRibbon)
{
    switch (static_cast<MonochromeRibbon>(monochromeRibbon)) {
    case MonochromeRibbon::ScratchOff:
        return RibbonType::ScratchOff;
    case MonochromeRibbon::ClearVarnish:
        return RibbonType::ClearVarnish;
    case MonochromeRibbon::Hologram:
        return RibbonType::Hologram;
    default:
        return RibbonType::Kresin;
    }
}

} // namespace

RibbonType ribbon_type_from_field(uint8_t ribbonType)
{
    // Example: field 15 gives None through the cast, and field 16 or 200 gives None through the
    // range test.
    return ribbonType < kRibbonTypeCount ? static_cast<RibbonType>(ribbonType) : RibbonType::None;
}

std::u16string_view ribbon_type_name(RibbonType type)
{
    // Passing the value through ribbon_type_from_field keeps the index inside the 16 names, so an
    // enum value of 20 yields "None".
    return kRibbonTypeNames[static_cast<size_t>(ribbon_type_from_field(static_cast<uint8_t>(type)))];
}

RibbonType ribbon_type_from_code(int code)
{
    // The rows are scanned in order for the run that holds the code. Example: code 9 falls in 7 to
    // 13 and gives Kresin, while 0, 29 and 31 match no row and give None.
    const auto row = std::find_if(kRibbonCodes.begin(), kRibbonCodes.end(),
                                  [code](const RibbonCodeRow& r) { return code >= r.first && code <= r.last; });
    return row == kRibbonCodes.end() ? RibbonType::None : row->type;
}

std::optional<RibbonType> ribbon_type_from_manual(uint16_t manualRibbon)
{
    if (manualRibbon == 0)
        return std::nullopt;
    const auto row = std::find_if(kManualRibbons.begin(), kManualRibbons.end(),
                                  [manualRibbon](const ManualRibbonRow& r) { return r.manualRibbon == manualRibbon; });
    // Example: 4 gives YMCUvK, while 11 or 500 give Kresin.
    return row == kManualRibbons.end() ? RibbonType::Kresin : row->type;
}

std::span<const std::u16string_view> panel_combinations(RibbonType type, uint16_t printBothSides,
                                                        uint8_t monochromeRibbon)
{
    // The clamp keeps the row index below 16 even for out-of-range types.
    RibbonType row_type = ribbon_type_from_field(static_cast<uint8_t>(type));
    if (row_type == RibbonType::UnknownMonochrome)
        row_type = monochrome_stand_in(monochromeRibbon);
    const PanelRow& row = kPanelRows[static_cast<size_t>(row_type)];
    // Any non-zero printBothSides picks the two-sided list. Example: YMCKO gives three entries
    // with 1 and one entry with 0.
    return printBothSides != 0 ? row.bothSides : row.oneSide;
}

uint16_t rotation_for_sides(uint16_t rotate180, uint16_t printBothSides)
{
    // With one side, 3 becomes 1 and 2 becomes 0, while 0, 1 and other values pass unchanged. With
    // both sides nothing changes.
    if (printBothSides != 0)
        return rotate180;
    if (rotate180 == 3)
        return 1;
    if (rotate180 == 2)
        return 0;
    return rotate180;
}

uint16_t panel_split_for_entries(uint16_t panelSplit, size_t entries)
{
    // An index past the rebuilt list resets to the first entry. Example: 2 with one entry gives 0,
    // and 1 with two entries stays 1.
    return panelSplit < entries ? panelSplit : 0;
}

bool encode_only_allowed(uint16_t manualRibbon, uint16_t encoderPresent)
{
    return manualRibbon != 0 || encoderPresent != 0;
}

uint16_t printing_mode_on_open(uint16_t printingMode, uint16_t manualRibbon, uint16_t encoderPresent)
{
    // Without a manual ribbon or an encoder the mode drops to 0 (print). Example: mode 1 with both
    // values 0 gives 0.
    return encode_only_allowed(manualRibbon, encoderPresent) ? printingMode : 0;
}

bool is_single_sided_model(std::string_view identification)
{
    // This is a plain substring test, so "620" matches anywhere in the text, including inside a
    // longer number.
    return contains(identification, kSingleSidedModel);
}

bool may_print_both_sides(std::string_view identification)
{
    return std::any_of(kTwoSidedModels.begin(), kTwoSidedModels.end(),
                       [identification](std::string_view model) { return contains(identification, model); });
}

void apply_model_test(PrivateSettings& settings, bool single_sided)
{
    const std::u16string_view name = single_sided ? u"620" : u"820";
    // A two-sided model keeps printBothSides as it was; only the single-sided model is forced to
    // one side.
    if (single_sided)
        settings.printBothSides = 0;
    // Clearing all 32 units first leaves no characters from an earlier, longer name and terminates
    // the three-unit name.
    std::fill(std::begin(settings.modelName), std::end(settings.modelName), u'\0');
    std::copy(name.begin(), name.end(), settings.modelName);
}

uint8_t model_code_from_identification(std::string_view identification)
{
    const auto row = std::find_if(kModelCodes.begin(), kModelCodes.end(), [identification](const ModelCodeRow& r) {
        return contains(identification, r.number);
    });
    // A text containing none of the listed numbers gives modelCode 0.
    return row == kModelCodes.end() ? 0 : row->modelCode;
}

bool monochrome_kind_available(uint8_t monochromeRibbon, std::string_view identification)
{
    const auto kind = static_cast<MonochromeRibbon>(monochromeRibbon);
    const bool varnish_kind = kind == MonochromeRibbon::ClearVarnish || kind == MonochromeRibbon::Hologram;
    // Only kinds 2 and 3 are restricted, and only when "975" appears. Example: 3 with a "975" text
    // gives false, while 1 stays available.
    return !(varnish_kind && contains(identification, kLaminatingModel));
}

uint8_t monochrome_ribbon_for_model(uint8_t monochromeRibbon, std::string_view identification)
{
    // An unavailable kind becomes 0 (K resin). Any other value, including values above 3, is
    // returned as given.
    return monochrome_kind_available(monochromeRibbon, identification) ? monochromeRibbon
                                                                       : static_cast<uint8_t>(MonochromeRibbon::KResin);
}

} // namespace rk::common
