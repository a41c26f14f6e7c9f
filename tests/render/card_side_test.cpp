// Card sides: the panel groups for every ribbon type, side and split, the overlay of a side, the
// laminator selection, the end of a job after a front and the magnetic block.
#include "render_fixture.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>

namespace {

using namespace rk::render;
using rk::test::black_image_group;
using rk::test::colour_group;
using rk::test::dye_black_group;
using rk::test::FakeEnvironment;
using rk::test::join;
using rk::test::TestCard;
using Texts = std::vector<std::string>;

// The side a case renders. job_for turns OneSided into printBothSides 0, and turns Front and Back
// into printBothSides 1 with pages_started 1 or 2.
enum class Page { OneSided, Front, Back };

// What a side case sets; everything else is the zero record.
struct SideSetup {
    // Ribbon type index copied into ribbonType. In these cases, 15 and 40 both leave only "MO".
    uint8_t ribbon = 0;
    Page page = Page::OneSided;
    // Copied into panelSplit. With ribbon 0, splits 2 and 5 give the same groups.
    uint16_t split = 0;
    // When false, side_texts draws nothing. The black group and its "I" line then give way to
    // kNoBlack, or disappear, depending on the ribbon.
    bool black_drawn = true;      // a black dot drawn on both surfaces (sides converted to black take it from colour)
    // Copied into blackPanel. Setting it to 0 swaps the YMCKO black group for kNoBlack, but ribbon
    // 1 still prints its black group.
    uint8_t black_panel = 1;
    // The cases show it counts only for ribbon 14. A kind of 2 on ribbon 1 still prints resin
    // black.
    uint8_t kind = 0;             // monochromeRibbon
    uint8_t model = 0;
    uint16_t mode = 0;            // printingMode
    // With model 7 and mode 2, options 0 and 2 print kPlainOverlay on a one-sided card, while
    // option 1 prints the side's own record.
    uint16_t laminate_overlay = 0;
    // Copied into laminationSide. It only matters for laminator_selection, which gives nothing for
    // option 3.
    uint16_t lamination_side = 0;
};

// name labels failures through SCOPED_TRACE. expected lists the command texts that FakeEnvironment
// collects from write_card_side.
struct SideCase {
    const char* name;
    SideSetup setup;
    Texts expected;
};

// The front's record is a full varnish, the back's a selected area: each prints apart from the
// other and from the plain overlay.
const Texts kFrontOverlay = {"vF", "IV 30"};
// Built from job_for's back record {2, 0, 100, 50, 300, 150}. The vL line carries 100 and 50, then
// 300 − 100 = 200 and 150 − 50 = 100.
const Texts kBackOverlay = {"vF", "vL 100 50 200 100 1", "IV 31"};
// The side-free overlay: it has no area line and ends in "IV 31", where the front's type-0 record
// ends in "IV 30".
const Texts kPlainOverlay = {"vF", "IV 31"};

// Starts from rk::test::started_job and copies every SideSetup field into the private settings. It
// also gives the two overlay records different types so each side's overlay can be told apart.
CardJob job_for(const SideSetup& s)
{
    CardJob job = rk::test::started_job();
    PrivateSettings& p = job.private_settings;
    p.ribbonType = s.ribbon;
    // OneSided is the only page that prints a single side. Front and Back both belong to a
    // two-sided job.
    p.printBothSides = s.page == Page::OneSided ? 0 : 1;
    p.panelSplit = s.split;
    p.blackPanel = s.black_panel;
    p.monochromeRibbon = s.kind;
    p.modelCode = s.model;
    p.printingMode = s.mode;
    p.laminateOverlay = s.laminate_overlay;
    p.laminationSide = s.lamination_side;
    p.frontOverlay.type = 0;
    // Type 2 with a fixed rectangle, so any back that uses its own record shows the "vL 100 50 200
    // 100 1" line of kBackOverlay.
    p.backOverlay = {2, 0, 100, 50, 300, 150, {}};
    // The back is told apart from the front only by the page count. A one-sided job also counts as
    // page 1.
    job.pages_started = s.page == Page::Back ? 2 : 1;
    return job;
}

// Renders one side of a landscape test card and returns the command texts the fake environment
// received. Rendering must report ERROR_SUCCESS.
Texts side_texts(const SideSetup& s)
{
    CardJob job = job_for(s);
    TestCard card(Orientation::Landscape);
    // The single dot at (100, 200) is drawn on both the black and the colour surface. Sides that
    // print black therefore have an image whichever surface they read.
    if (s.black_drawn) {
        card.set_black(100, 200);
        card.set_colour(100, 200, 0, 0, 0);
    }
    FakeEnvironment env;
    // EXPECT_EQ does not stop the test, so a failing status is reported and the texts are still
    // returned and compared.
    EXPECT_EQ(write_card_side(job, card.surfaces(), env), static_cast<DWORD>(ERROR_SUCCESS));
    return env.texts();
}

// Each case gets a fresh job, card and environment. SCOPED_TRACE tags any mismatch with the case
// name, so one table can cover many ribbons.
void run(const std::vector<SideCase>& cases)
{
    for (const SideCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(side_texts(c.setup), c.expected);
    }
}

// Shared groups built by the fixture for the colour image, the resin black image and the dye black
// image.
const Texts C = colour_group();
const Texts K = black_image_group();
const Texts D = dye_black_group();
// What the YMCKO and YMCK cases emit in place of the black group and its "I" line when no black is
// drawn or no black panel is set.
const Texts kNoBlack = {"F", "!FF 1"};

// With ribbon 0, split 0 prints only colour on the front. The back then takes black with "I 30",
// "MF" and the front record. Splits 1, 2 and 5 put the back record on the back. YMCKOK (8) adds
// "!FF 1" on one-sided cards. Its split 3 front uses the plain overlay, and its split 4 front
// prints nothing. In these cases, only a back or a one-sided card ends with "MO".
TEST(CardSide, ColourRibbonsWithOverlay)
{
    run({
        {"YMCKO one-sided", {.ribbon = 0}, join({C, K, {"I 10"}, kFrontOverlay, {"MO"}})},
        {"YMCKO one-sided, blank black", {.ribbon = 0, .black_drawn = false},
         join({C, kNoBlack, kFrontOverlay, {"MO"}})},
        {"YMCKO one-sided, no black panel", {.ribbon = 0, .black_panel = 0},
         join({C, kNoBlack, kFrontOverlay, {"MO"}})},
        {"YMCKO split 1 front", {.ribbon = 0, .page = Page::Front, .split = 1},
         join({C, K, {"I 10"}, kFrontOverlay})},
        {"YMCKO split 1 back", {.ribbon = 0, .page = Page::Back, .split = 1},
         join({C, K, {"I 10"}, kBackOverlay, {"MO"}})},
        {"YMCKO split 0 front", {.ribbon = 0, .page = Page::Front, .split = 0}, C},
        {"YMCKO split 0 back", {.ribbon = 0, .page = Page::Back, .split = 0},
         join({K, {"I 30", "MF"}, kFrontOverlay, {"MO"}})},
        {"YMCKO split 0 back, blank black", {.ribbon = 0, .page = Page::Back, .black_drawn = false},
         join({kNoBlack, {"MF"}, kFrontOverlay, {"MO"}})},
        {"YMCKO split 2 front", {.ribbon = 0, .page = Page::Front, .split = 2}, C},
        {"YMCKO split 2 back", {.ribbon = 0, .page = Page::Back, .split = 2},
         join({K, {"I 10"}, kBackOverlay, {"MO"}})},
        {"YMCKO split 5 back", {.ribbon = 0, .page = Page::Back, .split = 5},
         join({K, {"I 10"}, kBackOverlay, {"MO"}})},
        {"YMCKUv split 0 back", {.ribbon = 11, .page = Page::Back, .split = 0},
         join({K, {"I 30", "MF"}, kFrontOverlay, {"MO"}})},
        {"YMCKOK one-sided", {.ribbon = 8}, join({C, K, {"I 10"}, kFrontOverlay, {"!FF 1", "MO"}})},
        {"YMCKOK split 0 front", {.ribbon = 8, .page = Page::Front}, join({C, K, {"I 10"}, kFrontOverlay})},
        {"YMCKOK split 0 back", {.ribbon = 8, .page = Page::Back}, join({K, {"I 30", "MO"}})},
        {"YMCKOK split 0 back, blank", {.ribbon = 8, .page = Page::Back, .black_drawn = false}, {"!FF 1", "MO"}},
        {"YMCKOK split 1 front", {.ribbon = 8, .page = Page::Front, .split = 1}, C},
        {"YMCKOK split 1 back", {.ribbon = 8, .page = Page::Back, .split = 1},
         join({K, {"I 10"}, kBackOverlay, {"MO"}})},
        {"YMCKOK split 2 front", {.ribbon = 8, .page = Page::Front, .split = 2}, join({C, K, {"I 10"}, kFrontOverlay})},
        {"YMCKOK split 2 front, no black panel", {.ribbon = 8, .page = Page::Front, .split = 2, .black_panel = 0},
         join({C, {"F", "I 30"}, kFrontOverlay})},
        {"YMCKOK split 2 back", {.ribbon = 8, .page = Page::Back, .split = 2},
         join({C, K, {"I 10"}, kBackOverlay, {"MO"}})},
        {"YMCKOK split 3 front", {.ribbon = 8, .page = Page::Front, .split = 3}, join({C, K, {"I 10"}, kPlainOverlay})},
        {"YMCKOK split 3 back", {.ribbon = 8, .page = Page::Back, .split = 3}, join({K, {"I 30", "MO"}})},
        {"YMCKOK split 3 back, blank", {.ribbon = 8, .page = Page::Back, .split = 3, .black_drawn = false},
         {"I 30", "MO"}},
        {"YMCKOK split 4 front", {.ribbon = 8, .page = Page::Front, .split = 4}, {}},
        {"YMCKOK split 4 back", {.ribbon = 8, .page = Page::Back, .split = 4}, {"MO"}},
    });
}

// Without an overlay panel, YMC prints only the colour group. YMCK and YMCKK print black with "I
// 30" rather than "I 10". YMCKK, and YMCUvK (12) on a split 1 back, add "!FF 1" before "MO". A
// split 0 back carries only the black group.
TEST(CardSide, ColourRibbonsWithoutOverlay)
{
    run({
        {"YMC one-sided", {.ribbon = 5}, join({C, {"MO"}})},
        {"YMC front", {.ribbon = 5, .page = Page::Front}, C},
        {"YMC back split 1", {.ribbon = 5, .page = Page::Back, .split = 1}, join({C, {"MO"}})},
        {"YMCK one-sided", {.ribbon = 6}, join({C, K, {"I 30", "MO"}})},
        {"YMCK one-sided, no black panel", {.ribbon = 6, .black_panel = 0}, join({C, kNoBlack, {"MO"}})},
        {"YMCK split 1 front", {.ribbon = 6, .page = Page::Front, .split = 1}, join({C, K, {"I 30"}})},
        {"YMCK split 0 front", {.ribbon = 6, .page = Page::Front}, C},
        {"YMCK split 0 back", {.ribbon = 6, .page = Page::Back}, join({K, {"I 30", "MO"}})},
        {"YMCK split 0 back, blank", {.ribbon = 6, .page = Page::Back, .black_drawn = false},
         join({kNoBlack, {"MO"}})},
        {"YMCKK one-sided", {.ribbon = 7}, join({C, K, {"I 30", "!FF 1", "MO"}})},
        {"YMCKK one-sided, blank", {.ribbon = 7, .black_drawn = false}, join({C, {"!FF 1", "MO"}})},
        {"YMCKK one-sided, no black panel", {.ribbon = 7, .black_panel = 0},
         join({C, {"F", "I 30", "!FF 1", "MO"}})},
        {"YMCKK split 0 front", {.ribbon = 7, .page = Page::Front}, join({C, K, {"I 30"}})},
        {"YMCKK split 0 back", {.ribbon = 7, .page = Page::Back}, join({K, {"I 30", "MO"}})},
        {"YMCKK split 0 back, blank", {.ribbon = 7, .page = Page::Back, .black_drawn = false}, {"MO"}},
        {"YMCUvK split 1 back", {.ribbon = 12, .page = Page::Back, .split = 1},
         join({C, K, {"I 30", "!FF 1", "MO"}})},
    });
}

// KdO (2) prints the dye black group with the side's overlay record, and Kd (13) prints it without
// one. KrO (3) prints resin black with "I 20". It keeps "I 20" and the overlay even when no black
// is drawn.
TEST(CardSide, DyeBlackAndResinRibbons)
{
    run({
        {"KdO one-sided", {.ribbon = 2}, join({D, kFrontOverlay, {"MO"}})},
        {"KdO front", {.ribbon = 2, .page = Page::Front}, join({D, kFrontOverlay})},
        {"KdO back split 3", {.ribbon = 2, .page = Page::Back, .split = 3}, join({D, kBackOverlay, {"MO"}})},
        {"Kd one-sided", {.ribbon = 13}, join({D, {"MO"}})},
        {"Kd back", {.ribbon = 13, .page = Page::Back}, join({D, {"MO"}})},
        {"KrO one-sided", {.ribbon = 3}, join({K, {"I 20"}, kFrontOverlay, {"MO"}})},
        {"KrO one-sided, blank", {.ribbon = 3, .black_drawn = false}, join({{"I 20"}, kFrontOverlay, {"MO"}})},
        {"KrO back", {.ribbon = 3, .page = Page::Back}, join({K, {"I 20"}, kBackOverlay, {"MO"}})},
    });
}

// Ribbon 14 chooses its single pass from kind: 0 gives resin "I 30", 2 gives varnish "MI"/"IV", 3
// gives hologram "IH 31", and 4 gives nothing before "MO". Ribbon 1 ignores both black_panel and
// kind.
TEST(CardSide, MonochromeRibbonsAndNoRibbon)
{
    run({
        {"Kresin", {.ribbon = 1}, join({K, {"I 30", "MO"}})},
        {"Kresin, blank", {.ribbon = 1, .black_drawn = false}, {"MO"}},
        {"Kresin, even with no black panel", {.ribbon = 1, .black_panel = 0}, join({K, {"I 30", "MO"}})},
        {"Hologram", {.ribbon = 4}, join({K, {"IH 31", "MO"}})},
        {"Clear varnish", {.ribbon = 9}, join({K, {"MI", "IV", "MO"}})},
        {"Scratch off back", {.ribbon = 10, .page = Page::Back}, join({K, {"I 30", "MO"}})},
        {"Unknown monochrome, K resin", {.ribbon = 14, .kind = 0}, join({K, {"I 30", "MO"}})},
        {"Unknown monochrome, clear varnish", {.ribbon = 14, .kind = 2}, join({K, {"MI", "IV", "MO"}})},
        {"Unknown monochrome, hologram", {.ribbon = 14, .kind = 3}, join({K, {"IH 31", "MO"}})},
        {"Unknown monochrome, kind 4", {.ribbon = 14, .kind = 4}, {"MO"}},
        // The monochrome kind belongs to the undetermined ribbon only; a stale kind does not turn
        // a detected resin ribbon's black panel into a varnish pass.
        {"Kresin with a stale kind", {.ribbon = 1, .kind = 2}, join({K, {"I 30", "MO"}})},
        {"no ribbon", {.ribbon = 15}, {"MO"}},
        {"ribbon past the table", {.ribbon = 40}, {"MO"}},
    });
}

// Model 7 in mode 2 adds "MF" before the final "MO" and picks the overlay by the laminate option.
// In mode 0 it adds nothing. Model 6 inserts "+DLAMI" lines, one of them ahead of the panels. A
// back lists it a second time after "MF", and that copy follows the mode and side option.
TEST(CardSide, LaminatingCaseAndLaminatorSelection)
{
    run({
        {"laminating, one-sided, option 0: plain overlay", {.ribbon = 0, .model = 7, .mode = 2},
         join({C, K, {"I 10"}, kPlainOverlay, {"MF", "MO"}})},
        {"laminating, one-sided, option 1: the side's record",
         {.ribbon = 0, .model = 7, .mode = 2, .laminate_overlay = 1}, join({C, K, {"I 10"}, kFrontOverlay, {"MF", "MO"}})},
        {"laminating, one-sided, option 2: plain overlay", {.ribbon = 0, .model = 7, .mode = 2, .laminate_overlay = 2},
         join({C, K, {"I 10"}, kPlainOverlay, {"MF", "MO"}})},
        {"laminating, split 1 front, option 0", {.ribbon = 0, .page = Page::Front, .split = 1, .model = 7, .mode = 2},
         join({C, K, {"I 10"}, kPlainOverlay})},
        {"laminating, split 1 front, option 2",
         {.ribbon = 0, .page = Page::Front, .split = 1, .model = 7, .mode = 2, .laminate_overlay = 2},
         join({C, K, {"I 10"}, kFrontOverlay})},
        {"laminating, split 1 back, option 1",
         {.ribbon = 0, .page = Page::Back, .split = 1, .model = 7, .mode = 2, .laminate_overlay = 1},
         join({C, K, {"I 10"}, kBackOverlay, {"MO"}})},
        {"laminating, split 0 back, option 2",
         {.ribbon = 0, .page = Page::Back, .model = 7, .mode = 2, .laminate_overlay = 2},
         join({K, {"I 30", "MF"}, kFrontOverlay, {"MF", "MO"}})},
        {"laminating, split 0 back, option 0", {.ribbon = 0, .page = Page::Back, .model = 7, .mode = 2},
         join({K, {"I 30", "MF"}, kPlainOverlay, {"MO"}})},
        {"laminating model, printing mode 0", {.ribbon = 5, .model = 7}, join({C, {"MO"}})},
        {"laminating, YMC one-sided", {.ribbon = 5, .model = 7, .mode = 2}, join({C, {"MF", "MO"}})},
        {"laminator model, mode 0, split 0 back", {.ribbon = 0, .page = Page::Back, .model = 6},
         join({{"+DLAMI 1 0"}, K, {"I 30", "MF", "+DLAMI 1 0"}, kFrontOverlay, {"MO"}})},
        {"laminator model, mode 2, side 0, split 0 back", {.ribbon = 0, .page = Page::Back, .model = 6, .mode = 2},
         join({{"+DLAMI 1 0"}, K, {"I 30", "MF", "+DLAMI 0 1"}, kFrontOverlay, {"MO"}})},
        {"laminator model, mode 2, side 1, KdO front",
         {.ribbon = 2, .page = Page::Front, .model = 6, .mode = 2, .lamination_side = 1},
         join({D, {"+DLAMI 1 0"}, kFrontOverlay})},
        {"laminator model, mode 2, side 1, YMC back",
         {.ribbon = 5, .page = Page::Back, .model = 6, .mode = 2, .lamination_side = 1},
         join({{"+DLAMI 0 1"}, C, {"MO"}})},
        {"laminator model, mode 2, side 3", {.ribbon = 5, .model = 6, .mode = 2, .lamination_side = 3},
         join({C, {"MO"}})},
    });
}

// Only model 6 in mode 0 or 2 with side option 0 to 2 yields a command. Mode 0 always gives "1 0".
// Mode 2 option 0 gives "0 1" except on the back. Option 1 is the mirror of that, and option 2
// gives "0 1" on every side.
TEST(LaminatorSelection, ByPrintingModeOptionAndSide)
{
    struct Row {
        uint8_t model;
        uint16_t mode;
        uint16_t side_option;
        const char* one_sided;
        const char* front;
        const char* back;
    };
    const Row rows[] = {
        {6, 0, 0, "\033+DLAMI 1 0\r", "\033+DLAMI 1 0\r", "\033+DLAMI 1 0\r"},
        {6, 2, 0, "\033+DLAMI 0 1\r", "\033+DLAMI 0 1\r", "\033+DLAMI 1 0\r"},
        {6, 2, 1, "\033+DLAMI 1 0\r", "\033+DLAMI 1 0\r", "\033+DLAMI 0 1\r"},
        {6, 2, 2, "\033+DLAMI 0 1\r", "\033+DLAMI 0 1\r", "\033+DLAMI 0 1\r"},
        {6, 2, 3, "", "", ""},
        {6, 1, 0, "", "", ""},
        {6, 3, 0, "", "", ""},
        {7, 0, 0, "", "", ""},
        {5, 2, 1, "", "", ""},
    };
    for (const Row& r : rows) {
        // Zero-initialised so only the three row fields differ between rows.
        PrivateSettings settings{};
        settings.modelCode = r.model;
        settings.printingMode = r.mode;
        settings.laminationSide = r.side_option;
        // Labels a failing row as model/mode/side option, for example "6/2/1".
        SCOPED_TRACE(std::to_string(r.model) + "/" + std::to_string(r.mode) + "/" + std::to_string(r.side_option));
        EXPECT_EQ(laminator_selection(settings, Side::OneSided), r.one_sided);
        EXPECT_EQ(laminator_selection(settings, Side::Front), r.front);
        EXPECT_EQ(laminator_selection(settings, Side::Back), r.back);
    }
}

// Printing mode 1 sends no panels, only two "MO" lines. Mode 3 sends "MI", "MF" and "MO".
TEST(CardSide, EncodeOnlyAndPrintingMode3EndTheCardWithoutPanels)
{
    run({
        {"encode only", {.ribbon = 0, .mode = 1}, {"MO", "MO"}},
        {"mode 3", {.ribbon = 0, .mode = 3}, {"MI", "MF", "MO"}},
    });
}

// Types 0, 1, 4 and 8 add no area lines. Type 2 marks the record's rectangle with flag 1. Type 3
// marks the whole card 0 0 1023 639 and then clears the record's rectangle. Types 5 to 7 clear
// fixed rectangles that ignore the record. Rotated type 2 places the area at 1023 − 100 − 200 =
// 723 and 639 − 50 − 100 = 489.
TEST(OverlayArea, CommandsByTypePlainAndRotated)
{
    struct Row {
        uint16_t type;
        const char* plain;
        const char* rotated;
    };
    const Row rows[] = {
        {0, "", ""},
        {1, "", ""},
        {2, "\033vL 100 50 200 100 1\r", "\033vL 723 489 200 100 1\r"},
        {3, "\033vL 0 0 1023 639 1\r\033vL 100 50 200 100 0\r", "\033vL 0 0 1023 639 1\r\033vL 723 489 200 100 0\r"},
        {4, "", ""},
        {5, "\033vL 0 0 1023 639 1\r\033vL 85 197 194 159 0\r", "\033vL 0 0 1023 639 1\r\033vL 743 289 194 159 0\r"},
        {6, "\033vL 0 0 1023 639 1\r\033vL 85 97 158 160 0\r", "\033vL 0 0 1023 639 1\r\033vL 768 388 158 160 0\r"},
        {7, "\033vL 0 0 1023 639 1\r\033vL 0 0 1023 230 0\r", "\033vL 0 0 1023 639 1\r\033vL 0 415 1023 230 0\r"},
        {8, "", ""},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE("type " + std::to_string(r.type));
        // The second record field selects the column: 0 gives the plain command, 1 the rotated
        // one.
        EXPECT_EQ(overlay_area_commands({r.type, 0, 100, 50, 300, 150, {}}), r.plain);
        EXPECT_EQ(overlay_area_commands({r.type, 1, 100, 50, 300, 150, {}}), r.rotated);
    }
}

// The width and height come out as 2147483647 − (−2147483648) = 4294967295. The subtraction must
// therefore not wrap in 32 bits.
TEST(OverlayArea, ExtremeStoredValuesDoNotOverflow)
{
    const OverlayArea area{2, 0, INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX, {}};
    EXPECT_EQ(overlay_area_commands(area), "\033vL -2147483648 -2147483648 4294967295 4294967295 1\r");
}

// Order within an overlay: "vF", then either the bitmap for type 4 or the area lines for type 2,
// then the captured after-overlay command, then the closing "IV". A missing bitmap drops only the
// "vG" item.
TEST(Overlay, BitmapAndCapturedCommandsComeBeforeThePrint)
{
    CardJob job = rk::test::started_job();
    job.captures.after_overlay.assign("\033XA\r");
    // A payload of kBlackPayloadBytes zero bytes followed by CR, which the stream reader shows as
    // the "+image" item.
    const std::string bitmap = std::string(kBlackPayloadBytes, '\0') + "\r";
    struct Row {
        uint16_t type;
        bool bitmap_found;
        Texts expected;
    };
    const Row rows[] = {
        {4, true, {"vF", "vG 0 0 10 640 1024 1 +image", "XA", "IV 31"}},
        {4, false, {"vF", "XA", "IV 31"}},
        {2, true, {"vF", "vL 100 50 200 100 1", "XA", "IV 31"}},
        {0, true, {"vF", "XA", "IV 30"}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE("type " + std::to_string(r.type));
        FakeEnvironment env;
        if (r.bitmap_found)
            env.overlay_bitmap = bitmap;
        // The "+image" text comes from the stream reader decoding the bitmap's one-bit payload.
        write_overlay(job, env, {r.type, 0, 100, 50, 300, 150, {}});
        EXPECT_EQ(env.texts(), r.expected);
    }
}

// After a front, split 0 on ribbons 0 and 11 closes the card with "F", an overlay and "MO". Split
// 1 and YMC send only "MO". Mode 2 adds "MF", and option 0 in mode 2 switches to the plain "IV 31"
// overlay.
TEST(JobEnd, AfterAFront)
{
    struct Row {
        const char* name;
        uint8_t ribbon;
        uint16_t split;
        uint16_t mode;
        uint16_t laminate_overlay;
        Texts expected;
    };
    const std::vector<Row> rows = {
        {"YMCKO split 0", 0, 0, 0, 0, {"F", "vF", "IV 30", "MO"}},
        {"YMCKUv split 0", 11, 0, 0, 0, {"F", "vF", "IV 30", "MO"}},
        {"YMCKO split 0, mode 2, option 2", 0, 0, 2, 2, {"F", "vF", "IV 30", "MF", "MO"}},
        {"YMCKO split 0, mode 2, option 0", 0, 0, 2, 0, {"F", "vF", "IV 31", "MF", "MO"}},
        {"YMCKO split 1", 0, 1, 0, 0, {"MO"}},
        {"YMC", 5, 0, 0, 0, {"MO"}},
        {"YMC, mode 2", 5, 0, 2, 0, {"MF", "MO"}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        CardJob job = rk::test::started_job();
        job.private_settings.ribbonType = r.ribbon;
        job.private_settings.printBothSides = 1;
        job.private_settings.panelSplit = r.split;
        job.private_settings.printingMode = r.mode;
        job.private_settings.laminateOverlay = r.laminate_overlay;
        // A type-2 back record is set, yet no expected row has a "vL" line, so the job end does
        // not print the back's area.
        job.private_settings.backOverlay.type = 2;
        FakeEnvironment env;
        write_job_end_after_front(job, env);
        EXPECT_EQ(env.texts(), r.expected);
    }
}

// Compares raw writes rather than parsed texts. Tracks, cut to 76, 37 and 104 characters, go out
// in track order with "&E*" closing the write. Captured encoder commands are reordered. Direct
// commands travel as a separate earlier write. Encode-only mode appends "MO", and nothing at all
// is written when nothing is captured.
TEST(MagneticBlock, DirectCommandsEncoderCommandsAndTracks)
{
    struct Row {
        const char* name;
        std::function<void(CardJob&)> capture;
        std::vector<std::string> writes;
    };
    const std::vector<Row> rows = {
        {"nothing captured", [](CardJob&) {}, {}},
        {"track 1", [](CardJob& j) { store_track(j.private_settings, 1, "ABC"); }, {"\033&B 1 ABC\r\033&E*\r"}},
        {"all tracks, cut to what one card sends",
         [](CardJob& j) {
             // Stored in the order 3, 1, 2 but expected in the order 1, 2, 3. Each track is also
             // longer than its cut: 109 → 104, 79 → 76, 41 → 37.
             store_track(j.private_settings, 3, std::string(109, '3'));
             store_track(j.private_settings, 1, std::string(79, '1'));
             store_track(j.private_settings, 2, std::string(41, '2'));
         },
         {"\033&B 1 " + std::string(76, '1') + "\r\033&B 2 " + std::string(37, '2') + "\r\033&B 3 " +
          std::string(104, '3') + "\r\033&E*\r"}},
        {"encoder commands in their order",
         [](CardJob& j) {
             j.captures.encoder_b13.assign("\033&B 13\r");
             j.captures.encoder_d.assign("\033&D\r");
             j.captures.encoder_read.assign("\033&R\r");
             j.captures.encoder_cdew.assign("\033&CDEW\r");
             j.captures.encoder_cder.assign("\033&CDER\r");
             j.captures.encoder_b11.assign("\033&B 11\r");
             j.captures.encoder_b12.assign("\033&B 12\r");
         },
         {"\033&R\r\033&CDER\r\033&CDEW\r\033&D\r\033&B 11\r\033&B 12\r\033&B 13\r\033&E*\r"}},
        {"direct commands alone", [](CardJob& j) { j.captures.direct.assign("\033XY\r"); }, {"\033XY\r\033&E*\r"}},
        {"direct commands before track data",
         [](CardJob& j) {
             j.captures.direct.assign("\033XY\r");
             store_track(j.private_settings, 2, "123=45");
         },
         {"\033XY\r", "\033&B 2 123=45\r\033&E*\r"}},
        {"encode only ends the card", [](CardJob& j) { j.private_settings.printingMode = 1; }, {"\033MO\r"}},
        {"encode only with a track",
         [](CardJob& j) {
             j.private_settings.printingMode = 1;
             store_track(j.private_settings, 1, "ABC");
         },
         {"\033&B 1 ABC\r\033&E*\r\033MO\r"}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        CardJob job = rk::test::started_job();
        r.capture(job);
        FakeEnvironment env;
        write_magnetic_block(job, env);
        EXPECT_EQ(env.writes, r.writes);
    }
}

// An 8-byte buffer keeps the 5 bytes of "\033ABC\r" and only the first 3 bytes of "\033DEF\r".
// assign then replaces everything held.
TEST(CommandBuffer, WhatDoesNotFitIsCut)
{
    CommandBuffer<8> buffer;
    buffer.append("\033ABC\r");
    buffer.append("\033DEF\r");
    EXPECT_EQ(buffer.view(), "\033ABC\r\033DE");
    buffer.assign("\033G\r");
    EXPECT_EQ(buffer.view(), "\033G\r");
}

} // namespace
