/*
 * Tests the ribbon helpers. They turn printer codes, stored fields and manual choices into a
 * RibbonType, name each type, and build the list of panel combinations a ribbon offers for one or
 * both sides. They also adjust the dependent settings when the ribbon or the model changes: panel
 * split, rotation, printing mode, model code, two-sided capability and monochrome kind. Each test
 * is a table of inputs and expected results. Each table includes out-of-range or unlisted values
 * to pin the fallback, which is RibbonType::None, 0, Kresin or an unchanged value depending on the
 * helper.
 */
#include "rkcommon/ribbons.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace rk::common {
namespace {

using Texts = std::vector<std::u16string_view>;

// Copies the span into a vector, so a whole list compares with one EXPECT_EQ and prints in full on
// failure.
Texts texts(std::span<const std::u16string_view> entries)
{
    return Texts(entries.begin(), entries.end());
}

TEST(RibbonCodes, EveryPrinterCodeGivesItsRibbonType)
{
    // Index = printer ribbon code; the codes the printer does not use give "None".
    const uint8_t expected[] = {
        15, 14, 0, 6, 7, 8, 5, 1, 1, 1, 1, 1, 1, 1, 0, 6, // 0 to 15
        2, 3, 10, 4, 4, 9, 11, 12, 12, 11, 12, 12, 13, 15, 0, 15, // 16 to 31
    };
    // Walks every code from 0 to 31 and compares the enum's numeric value with the table entry, so
    // each mismatch reports its own code.
    for (int code = 0; code < static_cast<int>(std::size(expected)); ++code)
        EXPECT_EQ(static_cast<int>(ribbon_type_from_code(code)), expected[code]) << "code " << code;
    // Codes below 0 or above 31 must also give None.
    for (int code : {-1, 32, 99, 1000})
        EXPECT_EQ(ribbon_type_from_code(code), RibbonType::None) << "code " << code;
}

TEST(RibbonNames, FollowTheTypeAndUnknownValuesAreNone)
{
    struct Case {
        uint8_t field;
        std::u16string_view name;
    };
    // Every field from 15 up, and the out-of-range enum value 200 below, must read as None.
    const Case cases[] = {
        {0, u"YMCKO"},           {1, u"Kresin"},       {8, u"YMCKOK"},
        {9, u"Clear Varnish"},   {10, u"Scratch Off"}, {12, u"YMCUvK"},
        {14, u"Unknown Monochrome"}, {15, u"None"},    {16, u"None"},
        {255, u"None"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ribbon_type_name(ribbon_type_from_field(c.field)), c.name) << "field " << int{c.field};
    EXPECT_EQ(ribbon_type_name(static_cast<RibbonType>(200)), u"None");
}

TEST(ManualRibbons, ChoiceGivesTheListedTypeAndOtherNonZeroValuesKresin)
{
    struct Case {
        uint16_t manualRibbon;
        RibbonType type;
    };
    // Values 1 to 10 pick the types listed for them. The rows for 11 and 0xFFFF show that any
    // other non-zero value falls back to Kresin.
    const Case cases[] = {
        {1, RibbonType::YMCKOK}, {2, RibbonType::YMCKK},  {3, RibbonType::YMCKO},     {4, RibbonType::YMCUvK},
        {5, RibbonType::Kresin}, {6, RibbonType::YMCK},   {7, RibbonType::YMC},       {8, RibbonType::KdO},
        {9, RibbonType::KrO},    {10, RibbonType::Hologram}, {11, RibbonType::Kresin}, {0xFFFF, RibbonType::Kresin},
    };
    for (const Case& c : cases) {
        const auto type = ribbon_type_from_manual(c.manualRibbon);
        ASSERT_TRUE(type.has_value()) << c.manualRibbon;
        EXPECT_EQ(*type, c.type) << "manualRibbon " << c.manualRibbon;
    }
    EXPECT_FALSE(ribbon_type_from_manual(0).has_value()) << "0 means the ribbon is detected";
}

TEST(ManualRibbons, ListEntriesAreInSelectionOrder)
{
    // The sheet selects entry manualRibbon - 1, so the list must run 1, 2, ... 10.
    for (size_t i = 0; i < kManualRibbons.size(); ++i) {
        // Entry i must hold choice i + 1, and looking that choice up must return the entry's own
        // type, so the list and ribbon_type_from_manual stay in step.
        EXPECT_EQ(kManualRibbons[i].manualRibbon, i + 1);
        EXPECT_EQ(ribbon_type_from_manual(kManualRibbons[i].manualRibbon), kManualRibbons[i].type);
    }
}

TEST(PanelCombinations, ListFollowsRibbonSidesAndMonochromeKind)
{
    struct Case {
        RibbonType type;
        uint16_t both;
        uint8_t mono;
        Texts entries;
    };
    // With both = 1, colour ribbons offer two to four entries; with both = 0 they offer a single
    // entry. Kresin, Kd, Hologram and Scratch Off name front and back in one entry. For
    // UnknownMonochrome, mono picks the wording: 1 gives Scratch Off, 2 Clear Varnish and 3
    // Hologram, while 0 and unlisted values such as 9 give K. None and the out-of-range type 40
    // give the single entry None.
    const Case cases[] = {
        {RibbonType::YMCKO, 1, 0, {u"Front YMCO, Back K", u"Front YMCKO, Back YMCKO", u"Front YMC, Back KO"}},
        {RibbonType::YMCKO, 0, 0, {u"Front YMCKO"}},
        {RibbonType::YMCK, 1, 0, {u"Front YMC, Back K", u"Front YMCK, Back YMCK"}},
        {RibbonType::YMCK, 0, 0, {u"Front YMCK"}},
        {RibbonType::YMCKK, 1, 0, {u"Front YMCK, Back K", u"Front YMCK, Back YMCK"}},
        {RibbonType::YMCKK, 0, 0, {u"Front YMCK"}},
        {RibbonType::YMCKOK, 1, 0,
         {u"Front YMCKO, Back K", u"Front YMC, Back KO", u"Front YMCKO, Back YMCKO", u"Front YMCK, Back K"}},
        {RibbonType::YMCKOK, 0, 0, {u"Front YMCKO"}},
        {RibbonType::YMCKUv, 1, 0, {u"Front YMCUv, Back K", u"Front YMCKUv, Back YMCKUv", u"Front YMC, Back KUv"}},
        {RibbonType::YMCKUv, 0, 0, {u"Print YMCKUv"}},
        {RibbonType::YMCUvK, 1, 0, {u"Front YMCUv, Back K", u"Front YMCUv, Back YMCUv"}},
        {RibbonType::YMCUvK, 0, 0, {u"Print YMCUvK"}},
        {RibbonType::Kresin, 0, 0, {u"Front K"}},
        {RibbonType::Kresin, 1, 0, {u"Front and Back K"}},
        {RibbonType::KdO, 1, 0, {u"Front KdO, Back KdO"}},
        {RibbonType::KrO, 0, 0, {u"Front KrO"}},
        {RibbonType::Hologram, 1, 0, {u"Front and Back Hologram"}},
        {RibbonType::YMC, 1, 0, {u"Front YMC, Back YMC"}},
        {RibbonType::ClearVarnish, 0, 0, {u"Front Clear Varnish"}},
        {RibbonType::ScratchOff, 1, 0, {u"Front and Back Scratch Off"}},
        {RibbonType::Kd, 0, 0, {u"Front Thermal"}},
        {RibbonType::Kd, 1, 0, {u"Front and Back Thermal"}},
        {RibbonType::UnknownMonochrome, 0, 0, {u"Front K"}},
        {RibbonType::UnknownMonochrome, 1, 1, {u"Front and Back Scratch Off"}},
        {RibbonType::UnknownMonochrome, 0, 2, {u"Front Clear Varnish"}},
        {RibbonType::UnknownMonochrome, 1, 3, {u"Front and Back Hologram"}},
        {RibbonType::UnknownMonochrome, 1, 9, {u"Front and Back K"}},
        {RibbonType::None, 0, 0, {u"None"}},
        {RibbonType::None, 1, 0, {u"None"}},
        {static_cast<RibbonType>(40), 1, 0, {u"None"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "type " << static_cast<int>(c.type) << " both " << c.both << " mono "
                                        << int{c.mono});
        EXPECT_EQ(texts(panel_combinations(c.type, c.both, c.mono)), c.entries);
    }
}

TEST(PanelSplit, ResetsWhenTheRebuiltListIsShorter)
{
    struct Case {
        const char* name;
        RibbonType type;
        uint16_t both;
        uint16_t split;
        uint16_t expected;
    };
    // A split that still points into the rebuilt list is kept, and any other split is reset to 0.
    // Split 3 survives YMCKOK's four two-sided entries but not YMCK's two. Split 1 is YMCK's last
    // entry, and one-sided YMCKO's single entry resets split 2.
    const Case cases[] = {
        {"YMCKOK split 3 stays on YMCKOK", RibbonType::YMCKOK, 1, 3, 3},
        {"YMCKOK split 3 switched to YMCK", RibbonType::YMCK, 1, 3, 0},
        {"last YMCK entry stays", RibbonType::YMCK, 1, 1, 1},
        {"one side leaves one entry", RibbonType::YMCKO, 0, 2, 0},
        {"first entry always stays", RibbonType::None, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The list is rebuilt with mono 0, since only its length matters here.
        const size_t entries = panel_combinations(c.type, c.both, 0).size();
        EXPECT_EQ(panel_split_for_entries(c.split, entries), c.expected);
    }
}

TEST(Rotation, OneSidedCardsCannotTurnTheBack)
{
    struct Case {
        uint16_t rotate180;
        uint16_t both;
        uint16_t expected;
    };
    // For one-sided cards only the lowest bit of rotate180 survives, so 3 becomes 1 and 2 becomes
    // 0. Two-sided cards keep every value.
    const Case cases[] = {
        {3, 0, 1}, {2, 0, 0}, {1, 0, 1}, {0, 0, 0}, {3, 1, 3}, {2, 1, 2}, {1, 1, 1}, {0, 1, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(rotation_for_sides(c.rotate180, c.both), c.expected)
            << "rotate180 " << c.rotate180 << " both " << c.both;
}

TEST(PrintingMode, EncodeOnlyNeedsAnEncoderOrAManualRibbon)
{
    struct Case {
        uint16_t mode;
        uint16_t manual;
        uint16_t encoder;
        bool allowed;
        uint16_t expected;
    };
    // When neither a manual ribbon nor an encoder is set, encode-only is refused and the opening
    // mode is reset to 0, as the mode 1 and mode 2 rows show. With either of them present, the
    // mode is kept.
    const Case cases[] = {
        {1, 0, 1, true, 1}, {1, 4, 0, true, 1}, {1, 0, 0, false, 0},
        {0, 0, 0, false, 0}, {2, 0, 0, false, 0}, {3, 2, 1, true, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << c.mode << " manual " << c.manual << " encoder " << c.encoder);
        EXPECT_EQ(encode_only_allowed(c.manual, c.encoder), c.allowed);
        EXPECT_EQ(printing_mode_on_open(c.mode, c.manual, c.encoder), c.expected);
    }
}

TEST(ModelCode, FirstListedModelNumberInTheIdentificationWins)
{
    struct Case {
        std::string_view identification;
        uint8_t expected;
    };
    // Model numbers are tried in list order, not text order, so "955 then 915" still gives 915's
    // code 1. 925 gives 2, 935 gives 3, 945 gives 4, and both 955 and 820 give 5. A number may sit
    // inside other characters. Text holding none of them, such as 620, 975, a partial 91 or an
    // empty string, gives 0.
    const Case cases[] = {
        {"PELLORA 915 955 V1.2", 1},
        {"955 then 915", 1},
        {"Pellora 925", 2},
        {"x935x", 3},
        {"945", 4},
        {"Pellora 955", 5},
        {"Pellora 820 V4", 5},
        {"Pellora 620", 0},
        {"Pellora 975", 0},
        {"", 0},
        {"91", 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(model_code_from_identification(c.identification), c.expected) << c.identification;
}

TEST(TwoSided, CapabilityFollowsTheIdentification)
{
    struct Case {
        std::string_view identification;
        bool single_sided;
        bool both_sides_on_sheets;
    };
    // Only 620 counts as single-sided. 820 and 955 may print both sides from the sheet, while 945,
    // 975 and an empty identification are neither.
    const Case cases[] = {
        {"Pellora 620 V2", true, false},
        {"Pellora 820 V2", false, true},
        {"Pellora 955", false, true},
        {"Pellora 945", false, false},
        {"Pellora 975", false, false},
        {"", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.identification);
        EXPECT_EQ(is_single_sided_model(c.identification), c.single_sided);
        EXPECT_EQ(may_print_both_sides(c.identification), c.both_sides_on_sheets);
    }
}

TEST(TwoSided, ModelTestSetsTheModelNameAndClearsBothSidesOnlyForTheSingleSidedModel)
{
    struct Case {
        bool single_sided;
        uint16_t both_after;
        std::u16string name;
    };
    // Both rows start with printBothSides on and modelName filled with '7' to its end, so the
    // checks show that the name is overwritten and every unit after it is cleared.
    const Case cases[] = {{true, 0, u"620"}, {false, 1, u"820"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.single_sided);
        PrivateSettings settings{};
        settings.printBothSides = 1;
        std::fill(std::begin(settings.modelName), std::end(settings.modelName), u'7');
        apply_model_test(settings, c.single_sided);
        EXPECT_EQ(settings.printBothSides, c.both_after);
        EXPECT_EQ(std::u16string(settings.modelName), c.name) << "terminated right after the digits";
        // Index 3 is just past the three digits, so the terminator and every later unit must be
        // zero.
        EXPECT_TRUE(std::all_of(std::begin(settings.modelName) + 3, std::end(settings.modelName),
                                [](char16_t u) { return u == 0; }));
    }
}

TEST(MonochromeKinds, VarnishKindsAreUnavailableOnTheLaminatingModel)
{
    struct Case {
        uint8_t mono;
        std::string_view identification;
        bool available;
        uint8_t after;
    };
    // On 975, kinds 2 and 3 are unavailable and fall back to 0, while kinds 0 and 1 stay. On 955
    // or with an empty identification, kinds 2 and 3 are kept as given.
    const Case cases[] = {
        {0, "Pellora 975", true, 0}, {1, "Pellora 975", true, 1}, {2, "Pellora 975", false, 0},
        {3, "Pellora 975", false, 0}, {2, "Pellora 955", true, 2}, {3, "", true, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << int{c.mono} << " on " << c.identification);
        EXPECT_EQ(monochrome_kind_available(c.mono, c.identification), c.available);
        EXPECT_EQ(monochrome_ribbon_for_model(c.mono, c.identification), c.after);
    }
}

} // namespace
} // namespace rk::common
