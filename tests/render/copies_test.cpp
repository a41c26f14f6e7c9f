// Further copies: the copy commands of every ribbon and case byte for byte, the count, the track
// data of each copy, the one-sided resin series, and copies within whole jobs.
#include "driver_print.h"
#include "render_fixture.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

using namespace rk::render;
using rk::test::FakeEnvironment;
using rk::test::TestCard;

// Expected writes are put together from these fragments, each an ESC command ended by CR. IS3 is
// the three colour panel commands of one side in a single string.
const std::string IS3 = "\033IS 0\r\033IS 1\r\033IS 2\r";
const std::string MF = "\033MF\r";
const std::string MO = "\033MO\r";
const std::string FF = "\033!FF 1\r";
const std::string I10 = "\033I 10\r";
const std::string I30 = "\033I 30\r";
const std::string F30 = "\033F\r\033I 30\r";
const std::string IV31 = "\033IV 31\r";
const std::string IV30 = "\033IV 30\r";
const std::string DYE = "\033IS 3\r";
const std::string I20 = "\033I 20\r";
const std::string LS10 = "\033+DLAMI 1 0\r";
const std::string LS01 = "\033+DLAMI 0 1\r";

using Prepare = std::function<void(CardJob&)>;

// Ribbon, sides and split; the laminating case (printing mode 2 on model 7) and the laminator
// model (6) as asked.
Prepare card(uint8_t ribbon, uint16_t both_sides = 0, uint16_t split = 0)
{
    // The arguments are captured by value, so each case keeps its own settings after card() has
    // returned.
    return [=](CardJob& job) {
        job.private_settings.ribbonType = ribbon;
        job.private_settings.printBothSides = both_sides;
        job.private_settings.panelSplit = split;
    };
}

Prepare laminating(uint16_t option)
{
    return [=](CardJob& job) {
        // Sets model 7 and printing mode 2 together, because the laminating case needs both;
        // option is the laminate overlay choice the case rows vary.
        job.private_settings.modelCode = 7;
        job.private_settings.printingMode = 2;
        job.private_settings.laminateOverlay = option;
    };
}

Prepare laminator(uint16_t mode)
{
    return [=](CardJob& job) {
        // Sets model 6 with the printing mode as given: modes 0 and 2 in the cases below produce
        // the +DLAMI commands.
        job.private_settings.modelCode = 6;
        job.private_settings.printingMode = mode;
    };
}

Prepare black_panel(uint8_t value)
{
    return [=](CardJob& job) { job.private_settings.blackPanel = value; };
}

Prepare front_without_black()
{
    // The flag belongs to the job, not to the private settings, so it is set directly on CardJob.
    return [](CardJob& job) { job.front_has_no_black = 1; };
}

Prepare overlays(uint16_t front, uint16_t back)
{
    return [=](CardJob& job) {
        job.private_settings.frontOverlay.type = front;
        job.private_settings.backOverlay.type = back;
    };
}

Prepare monochrome_kind(uint8_t kind)
{
    return [=](CardJob& job) { job.private_settings.monochromeRibbon = kind; };
}

// One expected further copy: the setup steps, the single string written, and which row set is
// used.
struct CopyCase {
    const char* name;
    std::vector<Prepare> setup;
    std::string copy; // the one write of one copy
    CopyRows rows = CopyRows::AsJob;
};

// Each case starts from a fresh started job with two copies, which means exactly one further copy,
// and with the black panel on before the setup, so that black_panel(0) can turn it off.
void expect_copies(const std::vector<CopyCase>& cases)
{
    for (const CopyCase& c : cases) {
        SCOPED_TRACE(c.name);
        CardJob job = rk::test::started_job();
        job.public_settings.dmCopies = 2;
        job.private_settings.blackPanel = 1;
        for (const Prepare& step : c.setup)
            step(job);
        FakeEnvironment env;
        write_further_copies(job, env, c.rows);
        // Comparing with a one-element vector requires the whole copy to be one write, not a
        // sequence of commands.
        EXPECT_EQ(env.writes, std::vector<std::string>{c.copy});
    }
}

// A trace of ribbon 0, one-sided, with a front overlay of type 2: IS3, I 10, IV 31, MO. Without
// that overlay, as in the laminator case, the same card ends IV 30. Laminating option 0 gives IV
// 31 and option 2 gives IV 30, with MF written before MO in both.
TEST(CopyCommands, YmckoAndYmckuv)
{
    expect_copies({
        {"one-sided, front with black", {card(0), overlays(2, 0)}, IS3 + I10 + IV31 + MO},
        {"one-sided, front without black", {card(0), overlays(2, 0), front_without_black()}, IS3 + FF + IV31 + MO},
        {"one-sided, no black panel", {card(11), black_panel(0)}, IS3 + FF + IV30 + MO},
        {"one-sided, laminator", {card(0), laminator(0)}, LS10 + IS3 + I10 + IV30 + MO},
        {"one-sided laminating, option 0", {card(0), laminating(0)}, IS3 + I10 + IV31 + MF + MO},
        {"one-sided laminating, option 2", {card(0), laminating(2)}, IS3 + I10 + IV30 + MF + MO},
        {"split 0, laminator", {card(0, 1, 0), laminator(0)}, IS3 + MF + LS10 + I30 + MF + LS10 + IV30 + MO},
        {"split 0 laminating, option 2", {card(0, 1, 0), laminating(2), overlays(2, 0)},
         IS3 + MF + I30 + MF + IV31 + MF + MO},
        {"split 0 laminating, option 0", {card(0, 1, 0), laminating(0)}, IS3 + MF + I30 + MF + IV31 + MO},
        {"split 1", {card(0, 1, 1), overlays(0, 3)}, IS3 + I10 + IV30 + MF + IS3 + I10 + IV31 + MO},
        {"split 1 laminating, option 1", {card(11, 1, 1), laminating(1)}, IS3 + I10 + IV31 + MF + IS3 + I10 + IV30 + MO},
        {"split 1 laminating, option 2, no black panel", {card(0, 1, 1), laminating(2), black_panel(0)},
         IS3 + F30 + IV30 + MF + IS3 + F30 + IV31 + MO},
        {"split 2", {card(0, 1, 2), overlays(0, 1)}, IS3 + MF + I10 + IV31 + MO},
        {"split 5, laminator", {card(0, 1, 5), laminator(0)}, LS10 + IS3 + MF + LS10 + I10 + IV30 + MO},
    });
}

// KdO panels are written as "IS 3" rather than the three colour panels. KrO sides use "I 20", and
// the laminating option decides which side's IV gets 31.
TEST(CopyCommands, KdoAndKro)
{
    expect_copies({
        {"KdO one-sided", {card(2)}, DYE + IV30 + MO},
        {"KdO one-sided laminating, option 1", {card(2), laminating(1)}, DYE + IV31 + MF + MO},
        {"KdO one-sided laminating, option 3", {card(2), laminating(3)}, DYE + IV30 + MF + MO},
        {"KdO two-sided, laminator", {card(2, 1), laminator(2)}, LS01 + DYE + IV30 + MF + LS10 + DYE + IV30 + MO},
        {"KrO two-sided", {card(3, 1, 1), overlays(1, 0)}, I20 + IV31 + MF + I20 + IV30 + MO},
        {"KrO two-sided laminating, option 1", {card(3, 1), laminating(1)}, I20 + IV31 + MF + I20 + IV30 + MO},
        {"KrO two-sided laminating, option 2", {card(3, 1), laminating(2)}, I20 + IV30 + MF + I20 + IV31 + MO},
        {"KrO two-sided laminating, option 0", {card(3, 1), laminating(0)}, I20 + IV31 + MF + I20 + IV31 + MO},
    });
}

// Ribbons without an overlay panel never write IV. Black panels appear as I 30, or as !FF 1 when
// the front has no black or the black panel is off.
TEST(CopyCommands, ColourRibbonsWithoutOverlay)
{
    expect_copies({
        {"YMC one-sided", {card(5)}, IS3 + MO},
        {"YMC one-sided laminating", {card(5), laminating(0)}, IS3 + MF + MO},
        {"YMC two-sided", {card(5, 1)}, IS3 + MF + IS3 + MO},
        {"YMC two-sided, laminator", {card(5, 1), laminator(2)}, LS01 + IS3 + MF + LS10 + IS3 + MO},
        {"YMCK one-sided", {card(6)}, IS3 + I30 + MO},
        {"YMCK one-sided, front without black", {card(6), front_without_black()}, IS3 + FF + MO},
        {"YMCK one-sided, no black panel", {card(6), black_panel(0)}, IS3 + FF + MO},
        {"YMCK split 0", {card(6, 1, 0)}, IS3 + MF + I30 + MO},
        {"YMCK split 1, no black panel", {card(6, 1, 1), black_panel(0)}, IS3 + F30 + MF + IS3 + F30 + MO},
        {"YMCKK one-sided", {card(7)}, IS3 + I30 + FF + MO},
        {"YMCUvK split 0", {card(12, 1, 0), black_panel(0)}, IS3 + F30 + MF + I30 + MO},
        {"YMCKK split 1", {card(7, 1, 1)}, IS3 + I30 + FF + MF + IS3 + I30 + FF + MO},
        {"Kd one-sided", {card(13)}, DYE + MO},
        {"Kd two-sided", {card(13, 1)}, DYE + MF + DYE + MO},
    });
}

// Splits 0 to 3 move the colour, black and overlay commands between the sides in different ways;
// split 4 writes MO and nothing else.
TEST(CopyCommands, Ymckok)
{
    expect_copies({
        {"one-sided", {card(8)}, IS3 + I10 + IV30 + FF + MO},
        {"one-sided, front without black", {card(8), front_without_black()}, IS3 + FF + IV30 + FF + MO},
        {"one-sided laminating, option 1", {card(8), laminating(1)}, IS3 + I10 + IV31 + MF + FF + MO},
        {"split 0", {card(8, 1, 0), overlays(2, 0)}, IS3 + I10 + IV31 + MF + I30 + MO},
        {"split 0 laminating, option 0", {card(8, 1, 0), laminating(0)}, IS3 + I10 + IV31 + MF + I30 + MO},
        {"split 0 laminating, option 2", {card(8, 1, 0), laminating(2)}, IS3 + I10 + IV30 + MF + I30 + MO},
        {"split 1", {card(8, 1, 1)}, IS3 + MF + I10 + IV30 + MO},
        {"split 1 laminating, option 0", {card(8, 1, 1), laminating(0)}, IS3 + MF + I10 + IV31 + MO},
        {"split 2, no black panel", {card(8, 1, 2), black_panel(0)}, IS3 + F30 + IV30 + MF + IS3 + F30 + IV30 + MO},
        {"split 2 laminating, option 2", {card(8, 1, 2), laminating(2)}, IS3 + I10 + IV30 + MF + IS3 + I10 + IV31 + MO},
        {"split 3", {card(8, 1, 3)}, IS3 + I10 + "\033vF\r\033IV 31\r\033MF\r" + I30 + MO},
        {"split 4", {card(8, 1, 4)}, MO},
    });
}

// Resin and scratch-off copies end with a bare "I" and no MO. For ribbon 14 the monochrome kind
// picks varnish (2), hologram (3) or scratch-off (1); kind 4, no ribbon, and ribbon 200 write only
// MO.
TEST(CopyCommands, MonochromeRibbons)
{
    expect_copies({
        {"clear varnish", {card(9)}, "\033MI\r\033IV\r" + MO},
        {"clear varnish laminating", {card(9), laminating(0)}, "\033MI\r\033IV\r" + MF + MO},
        {"hologram", {card(4)}, "\033IH 31\r" + MO},
        {"hologram two-sided", {card(4, 1)}, "\033IH 31\r\033MF\r\033IH 31\r" + MO},
        {"undetermined, varnish kind", {card(14), monochrome_kind(2)}, "\033MI\r\033IV\r" + MO},
        {"undetermined, hologram kind", {card(14), monochrome_kind(3)}, "\033IH 31\r" + MO},
        {"undetermined, kind 4", {card(14), monochrome_kind(4)}, MO},
        {"resin", {card(1)}, "\033I\r"},
        {"scratch off", {card(10)}, "\033I\r"},
        {"undetermined, scratch-off kind", {card(14), monochrome_kind(1)}, "\033I\r"},
        {"resin laminating", {card(1), laminating(0)}, "\033I\r" + MF},
        {"resin two-sided", {card(1, 1)}, I30 + MF + I30 + MO},
        {"resin two-sided, laminator", {card(1, 1), laminator(0)}, LS10 + I30 + MF + LS10 + I30 + MO},
        {"no ribbon", {card(15)}, MO},
        {"a ribbon past the table", {card(200)}, MO},
    });
}

// With OneSided rows a two-sided job copies only its front: YMC becomes IS3 + MO instead of IS3 +
// MF + IS3 + MO.
TEST(CopyCommands, CopiesAtTheEndOfADocumentUseTheOneSidedRows)
{
    expect_copies({
        {"YMC", {card(5, 1)}, IS3 + MO, CopyRows::OneSided},
        {"YMCKO split 1", {card(0, 1, 1)}, IS3 + I10 + IV30 + MO, CopyRows::OneSided},
        {"resin", {card(1, 1)}, "\033I\r", CopyRows::OneSided},
    });
}

TEST(CopySeries, CountTracksAndPrintingModes)
{
    struct Row {
        const char* name;
        short copies;
        std::vector<Prepare> setup;
        std::vector<std::string> writes;
    };
    // Track 1 is written before track 3 even though track 3 is stored first, so the writes run in
    // track order, not in the order the tracks were stored.
    const std::string tracks = "\033&B 1 " + std::string(79, '1') + "\r\033&B 3 3\r";
    const std::vector<Row> rows = {
        {"one copy: nothing further", 1, {card(5)}, {}},
        {"no copies asked", 0, {card(5)}, {}},
        {"three copies: two further", 3, {card(5)}, {IS3 + MO, IS3 + MO}},
        {"a resin series lets every card out itself", 3, {card(1)}, {"\033I\r", "\033I\r"}},
        {"track data before every copy, whole",
         3,
         {card(5),
          [](CardJob& j) {
              store_track(j.private_settings, 3, "3");
              store_track(j.private_settings, 1, std::string(79, '1'));
          }},
         {tracks, "\033&E*\r" + IS3 + MO, tracks, "\033&E*\r" + IS3 + MO}},
        {"track data in a resin series",
         2,
         {card(1), [](CardJob& j) { store_track(j.private_settings, 2, "12"); }},
         {"\033&B 2 12\r", "\033&E*\r\033I\r"}},
        {"encode only: the magnetic block per copy",
         3,
         {card(5),
          [](CardJob& j) {
              // Printing mode 1 writes only the magnetic block and MO for each copy, with no
              // panels.
              j.private_settings.printingMode = 1;
              store_track(j.private_settings, 1, "ABC");
          }},
         {"\033&B 1 ABC\r\033&E*\r" + MO, "\033&B 1 ABC\r\033&E*\r" + MO}},
        {"printing mode 3", 3, {card(0), [](CardJob& j) { j.private_settings.printingMode = 3; }},
         {"\033MI\r\033MF\r\033MO\r", "\033MI\r\033MF\r\033MO\r"}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        CardJob job = rk::test::started_job();
        job.public_settings.dmCopies = r.copies;
        for (const Prepare& step : r.setup)
            step(job);
        FakeEnvironment env;
        write_further_copies(job, env, CopyRows::AsJob);
        EXPECT_EQ(env.writes, r.writes);
    }
}

TEST(CopySeries, ACopyCountOfAThousandOrMoreGivesNineHundredNinetyNine)
{
    // 1000, 1500 and even 32767 copies all give 999 further writes, and the last of them is still
    // a complete YMC copy.
    for (short copies : {1000, 1500, 32767}) {
        CardJob job = rk::test::started_job();
        job.public_settings.dmCopies = copies;
        job.private_settings.ribbonType = 5;
        FakeEnvironment env;
        write_further_copies(job, env, CopyRows::AsJob);
        EXPECT_EQ(env.writes.size(), 999u) << copies;
        EXPECT_EQ(env.writes.back(), IS3 + MO);
    }
}

TEST(CopiesInAJob, AOneSidedResinCardWithThreeCopies)
{
    CardJob job = rk::test::started_job();
    job.public_settings.dmCopies = 3;
    job.private_settings.ribbonType = 1;
    TestCard card(Orientation::Landscape);
    FakeEnvironment env;
    ASSERT_TRUE(start_page(job, card.surfaces(), env));
    // A trace with 3 copies: the page ends I 30 and MO, then two bare "I" writes follow, one for
    // each further copy.
    card.set_colour(10, 10, 0, 0, 0); // a resin side's black panel is converted from its colours
    ASSERT_TRUE(send_page(job, card.surfaces(), env).ok);
    ASSERT_TRUE(end_document(job, env));
    EXPECT_EQ(env.texts(), rk::test::join({{"MASTER", "SXY 1", "+C 0"}, rk::test::black_image_group(),
                                           {"I 30", "MO", "I", "I"}}));
}

TEST(CopiesInAJob, ATwoSidedYmcCardWithTwoCopiesWritesOneBufferAfterTheBack)
{
    CardJob job = rk::test::started_job();
    job.public_settings.dmCopies = 2;
    job.private_settings.ribbonType = 5;
    job.private_settings.printBothSides = 1;
    TestCard card(Orientation::Landscape);
    FakeEnvironment env;
    ASSERT_TRUE(start_page(job, card.surfaces(), env));
    ASSERT_TRUE(send_page(job, card.surfaces(), env).ok);
    // Nothing is copied after the front of a two-sided card, because the copy needs both sides.
    EXPECT_EQ(env.writes.back(), "\033IS 2\r"); // no copies after the front
    ASSERT_TRUE(start_page(job, card.surfaces(), env));
    ASSERT_TRUE(send_page(job, card.surfaces(), env).ok);
    ASSERT_TRUE(end_document(job, env));
    ASSERT_GE(env.writes.size(), 2u);
    // MO ends the original card, and a single buffer then carries the whole copy, front and back
    // with MF between them.
    EXPECT_EQ(env.writes[env.writes.size() - 2], MO);
    EXPECT_EQ(env.writes.back(), IS3 + MF + IS3 + MO);
}

TEST(CopiesInAJob, ATwoSidedDocumentEndingAfterItsFrontCopiesOneSided)
{
    CardJob job = rk::test::started_job();
    job.public_settings.dmCopies = 3;
    job.private_settings.ribbonType = 5;
    job.private_settings.printBothSides = 1;
    TestCard card(Orientation::Landscape);
    FakeEnvironment env;
    ASSERT_TRUE(start_page(job, card.surfaces(), env));
    ASSERT_TRUE(send_page(job, card.surfaces(), env).ok);
    ASSERT_TRUE(end_document(job, env));
    ASSERT_GE(env.writes.size(), 3u);
    // The document ended after the front, so its two further copies of three use the one-sided
    // rows: IS3 + MO each.
    EXPECT_EQ(std::vector<std::string>(env.writes.end() - 3, env.writes.end()),
              (std::vector<std::string>{MO, IS3 + MO, IS3 + MO}));
}

// Reuses the DriverPrint fixture's begin, finish and decoded helpers to print through the driver
// and decode the job that results.
class CopiedCard : public rk::test::DriverPrint {};

TEST_F(CopiedCard, ATwoSidedCopyPrintsBothSidesFromTheHeldPanels)
{
    rk::common::DocumentSettings settings = rk::test::driver_settings();
    settings.publicPart.dmCopies = 2;
    settings.privateSettings.manualRibbon = 7; // YMC
    settings.privateSettings.printBothSides = 1;
    HDC dc = begin(settings);
    ASSERT_NE(dc, nullptr);
    for (COLORREF colour : {RGB(255, 0, 0), RGB(0, 0, 255)}) {
        ASSERT_GT(StartPage(dc), 0);
        HBRUSH brush = CreateSolidBrush(colour);
        const RECT rect{200, 100, 400, 300};
        EXPECT_NE(FillRect(dc, &rect, brush), 0);
        DeleteObject(brush);
        ASSERT_GT(EndPage(dc), 0);
    }
    finish();

    const rk::emu::JobRecord job = decoded();
    EXPECT_TRUE(job.errors.empty());
    // Two copies decode as two cards. The copy's three panels on each side must match the
    // original's in both command and image.
    ASSERT_EQ(job.cards.size(), 2u);
    for (rk::emu::Side side : {rk::emu::Side::Front, rk::emu::Side::Back}) {
        const auto& first = job.cards[0].side(side).panels;
        const auto& copy = job.cards[1].side(side).panels;
        ASSERT_EQ(first.size(), 3u);
        ASSERT_EQ(copy.size(), 3u);
        for (size_t panel = 0; panel < 3; ++panel) {
            EXPECT_EQ(copy[panel].command, first[panel].command);
            ASSERT_NE(copy[panel].image, nullptr);
            EXPECT_EQ(*copy[panel].image, *first[panel].image);
        }
    }
    // The copy is the front's red and the back's blue again.
    EXPECT_EQ(job.cards[1].side(rk::emu::Side::Front).panels[0].image->at(300, 200), 31); // yellow of red
    EXPECT_EQ(job.cards[1].side(rk::emu::Side::Back).panels[0].image->at(300, 200), 1);   // blue: white's yellow
    // The copy ends with MO, as the first card does.
    EXPECT_EQ(job.cards[1].ended_by, "MO");
}

} // namespace
