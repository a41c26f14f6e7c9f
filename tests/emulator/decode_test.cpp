// Decoding hand-built command streams into panels, previews, card records and files.
#include "stream_builder.h"
#include "temp_dir.h"

#include <rkemu/decode.h>

#include <gtest/gtest.h>

#include <fstream>

namespace rk::emu {
namespace {

using test::as_bytes;
using test::cmd;

// Decodes a whole stream in one call, so each test checks the finished JobRecord rather than a
// running printer.
JobRecord decode(const std::string& stream)
{
    return decode_stream(as_bytes(stream));
}

// Builds one side from three full-card colour downloads, each printed by its own IS command. The
// tests expect the panels in Y, M, C order, so each download index must match its IS number. Each
// level is a flat fill made by test::flat.
std::string ymc_side(int y, int m, int c)
{
    return cmd("$F") + test::colour_download(0, test::flat(y)) + cmd("IS 0") + test::colour_download(1, test::flat(m)) +
           cmd("IS 1") + test::colour_download(2, test::flat(c)) + cmd("IS 2");
}

// Lists a side's panels by name in print order, so one comparison checks both which panels were
// printed and their order.
std::vector<std::string> panel_names(const SideRecord& side)
{
    std::vector<std::string> names;
    for (const auto& p : side.panels)
        names.emplace_back(panel_name(p.panel));
    return names;
}

TEST(Decode, DyeLevelsComposeIntoColour)
{
    struct Case {
        int y, m, c;
        Rgb expected;
    };
    // Each dye at 31 removes one channel and at 0 removes none. Full Y alone leaves (255, 255, 0),
    // all three at 31 give black, and none gives white.
    const Case cases[] = {
        {31, 31, 31, {0, 0, 0}},
        {0, 0, 0, {255, 255, 255}},
        {31, 0, 0, {255, 255, 0}},
        {0, 31, 0, {255, 0, 255}},
        {0, 0, 31, {0, 255, 255}},
    };
    for (const auto& c : cases) {
        auto job = decode(cmd("MASTER") + ymc_side(c.y, c.m, c.c) + cmd("MO"));
        ASSERT_EQ(job.cards.size(), 1u);
        RgbImage preview = render_side(job.cards[0].side(Side::Front));
        EXPECT_EQ(preview.at(0, 0), c.expected) << c.y << " " << c.m << " " << c.c;
        // The far corner is checked as well as the origin, so a flat level that filled only part
        // of the card would fail.
        EXPECT_EQ(preview.at(1023, 639), c.expected) << c.y << " " << c.m << " " << c.c;
    }
}

TEST(Decode, ColourLineIsCardColumnWithDotsDownwards)
{
    // Word boundaries, both ends of a line and dot 639, which rides alone in the 214th word.
    const std::pair<int, int> points[] = {{0, 0}, {5, 1}, {1023, 2}, {17, 638}, {700, 639}, {300, 320}};
    // Returns full level 31 at the listed points and 0 elsewhere, giving a sparse image in which
    // every set dot is known.
    auto level = [&](int line, int dot) {
        for (auto [l, d] : points)
            if (l == line && d == dot)
                return 31;
        return 0;
    };
    auto job = decode(test::colour_download(0, level) + cmd("IS 0") + cmd("MO"));
    ASSERT_EQ(job.cards.size(), 1u);
    const auto& panel = job.cards[0].side(Side::Front).panels.at(0);
    EXPECT_EQ(panel.panel, Panel::Y);
    for (auto [line, dot] : points)
        EXPECT_EQ(panel.image->at(line, dot), 31) << line << "," << dot;
    // Checking the count as well as the six points catches a misaligned word that sets stray dots
    // elsewhere.
    EXPECT_EQ(panel.image->count_set(), std::size(points));
    EXPECT_TRUE(job.errors.empty());
}

TEST(Decode, DoubledEscapeByteDecodesToOneByte)
{
    // Line 0 starts with the byte 0x5B (dots 1, 3, 4, 6, 7); line 1 sets only its last dot, so a
    // doubled byte kept twice would shift it off.
    auto set = [](int line, int dot) {
        // The byte is read most significant bit first. For dot 1, 0x5B << 1 is 0xB6 and its 0x80
        // bit is set; for dot 2 the shifted value is 0x16C, whose 0x80 bit is clear.
        if (line == 0 && dot < 8)
            return ((0x5B << dot) & 0x80) != 0;
        return line == 1 && dot == 639;
    };
    std::string download = test::black_download(set);
    // Guards the test itself: without a doubled 0x5B in the encoded download, the decoder's
    // unescaping would go unexercised.
    ASSERT_NE(download.find("\x5b\x5b"), std::string::npos);
    auto job = decode(download + cmd("I 10") + cmd("MO"));
    ASSERT_EQ(job.cards.size(), 1u);
    const auto& panel = job.cards[0].side(Side::Front).panels.at(0);
    EXPECT_EQ(panel.panel, Panel::K);
    // One-bit line k lies on card column 1023 - k.
    for (int dot : {1, 3, 4, 6, 7})
        EXPECT_EQ(panel.image->at(1023, dot), 1) << dot;
    EXPECT_EQ(panel.image->at(1022, 639), 1);
    EXPECT_EQ(panel.image->count_set(), 6u);
    EXPECT_TRUE(job.errors.empty());
}

TEST(Decode, TurnOverBetweenSidesGivesFrontAndBack)
{
    // Sets the first 100 lines. Because line k lies on column 1023 - k, these become columns 924
    // to 1023, so the back is black at column 1023 and white at column 0.
    auto bar = [](int line, int) { return line < 100; };
    auto job = decode(cmd("MASTER") + ymc_side(31, 0, 0) + cmd("MF") + test::black_download(bar) + cmd("I 30") +
                      cmd("MO"));
    ASSERT_EQ(job.cards.size(), 1u);
    const CardRecord& card = job.cards[0];
    EXPECT_EQ(panel_names(card.side(Side::Front)), (std::vector<std::string>{"Y", "M", "C"}));
    EXPECT_EQ(panel_names(card.side(Side::Back)), (std::vector<std::string>{"K"}));
    // Only the movement commands are recorded, in order, and the final MO also marks the card
    // ejected.
    EXPECT_EQ(card.movements, (std::vector<std::string>{"MF", "MO"}));
    EXPECT_TRUE(card.ejected);
    RgbImage back = render_side(card.side(Side::Back));
    EXPECT_EQ(back.at(1023, 10), (Rgb{0, 0, 0}));
    EXPECT_EQ(back.at(0, 10), (Rgb{255, 255, 255}));
    // The front's full Y dye survives the turn-over, so MF switches sides without clearing the
    // front.
    EXPECT_EQ(render_side(card.side(Side::Front)).at(1023, 10), (Rgb{255, 255, 0}));
}

TEST(Decode, OverlayAreasShadeExactlyTheirRectangles)
{
    struct Case {
        std::string definition;
        std::function<bool(int, int)> coated;
    };
    // Each rectangle covers x to x + width and y to y + height, both ends included: 100 50 200 100
    // spans x 100..300 and y 50..150. The second case coats the whole card, then its area with a
    // final 0 takes out 85..279 by 197..356 (85 + 194, 197 + 159). With no area, IV 30 coats
    // everything and IV 31 coats nothing.
    const Case cases[] = {
        {cmd("vF") + cmd("vL 100 50 200 100 1") + cmd("IV 31"),
         [](int x, int y) { return x >= 100 && x <= 300 && y >= 50 && y <= 150; }},
        {cmd("vF") + cmd("vL 0 0 1023 639 1") + cmd("vL 85 197 194 159 0") + cmd("IV 31"),
         [](int x, int y) { return !(x >= 85 && x <= 279 && y >= 197 && y <= 356); }},
        {cmd("vF") + cmd("IV 30"), [](int, int) { return true; }},
        {cmd("vF") + cmd("IV 31"), [](int, int) { return false; }},
    };
    for (const auto& c : cases) {
        auto job = decode(c.definition + cmd("MO"));
        ASSERT_EQ(job.cards.size(), 1u) << c.definition;
        const SideRecord& side = job.cards[0].side(Side::Front);
        ASSERT_EQ(panel_names(side), (std::vector<std::string>{"O"}));
        const CardImage& mask = *side.panels[0].image;
        RgbImage preview = render_side(side);
        std::size_t wrong = 0;
        for (int y = 0; y < kCardHeight; ++y)
            for (int x = 0; x < kCardWidth; ++x) {
                bool expected = c.coated(x, y);
                bool shaded = preview.at(x, y) != Rgb{};
                // A pixel counts as wrong if either the stored mask or the rendered preview
                // disagrees with the expected shape. Any preview colour other than a default Rgb
                // counts as shaded.
                wrong += (mask.at(x, y) != 0) != expected || shaded != expected;
            }
        EXPECT_EQ(wrong, 0u) << c.definition;
    }
}

TEST(Decode, OverlayAreasAreRecordedWithThePrint)
{
    auto job = decode(cmd("vF") + cmd("vL 100 50 200 100 1") + cmd("IV 31") + cmd("MO"));
    ASSERT_EQ(job.cards.size(), 1u);
    const auto& areas = job.cards[0].side(Side::Front).overlay_areas;
    ASSERT_EQ(areas.size(), 1u);
    // The area is kept with its numbers as written, not as the expanded rectangle.
    EXPECT_EQ(areas[0], (AreaCommand{100, 50, 200, 100, true, 4}));
}

TEST(Decode, FurtherCopiesPrintTheHeldPanelsOfEachSide)
{
    // A two-sided YMC card, then one copy as the driver writes it after the back.
    std::string stream = ymc_side(31, 0, 0) + cmd("MF") + ymc_side(0, 0, 31) + cmd("MO") +
                         cmd("IS 0") + cmd("IS 1") + cmd("IS 2") + cmd("MF") + cmd("IS 0") + cmd("IS 1") +
                         cmd("IS 2") + cmd("MO");
    // After the first MO, IS commands with no new download reprint what the printer still holds
    // for that side. The copy's back panels therefore come from the back downloads, not from the
    // front's.
    auto job = decode(stream);
    ASSERT_EQ(job.cards.size(), 2u);
    for (Side side : {Side::Front, Side::Back}) {
        const auto& first = job.cards[0].side(side).panels;
        const auto& copy = job.cards[1].side(side).panels;
        ASSERT_EQ(copy.size(), 3u);
        for (std::size_t i = 0; i < 3; ++i)
            EXPECT_EQ(*copy[i].image, *first[i].image) << side_name(side) << " " << i;
    }
    // The copy keeps a yellow front and a cyan back, so the held panels were not mixed between
    // sides.
    EXPECT_EQ(render_side(job.cards[1].side(Side::Front)).at(500, 300), (Rgb{255, 255, 0}));
    EXPECT_EQ(render_side(job.cards[1].side(Side::Back)).at(500, 300), (Rgb{0, 255, 255}));
}

TEST(Decode, BareBlackPrintIsACopyThatLeavesThePrinter)
{
    auto all = [](int, int) { return true; };
    auto job = decode(test::black_download(all) + cmd("I 30") + cmd("MO") + cmd("I") + cmd("I"));
    ASSERT_EQ(job.cards.size(), 3u);
    for (const auto& card : job.cards) {
        EXPECT_EQ(panel_names(card.side(Side::Front)), (std::vector<std::string>{"K"}));
        EXPECT_TRUE(card.ejected);
        EXPECT_EQ(card.side(Side::Front).panels[0].image->count_set(), std::size_t{kCardWidth} * kCardHeight);
    }
    EXPECT_EQ(job.cards[2].ended_by, "I");
}

TEST(Decode, MagneticDataIsEncodedOnTheCard)
{
    // Both tracks from the first &E* land on the card printed with IS 0. The second card's track 3
    // holds lowercase text, which leaves its tracks empty and records kInvalidMagneticData on that
    // card.
    auto job = decode(cmd("&B 1 ABC") + cmd("&B 2 123=45") + cmd("&E*") + cmd("IS 0") + cmd("MO") +
                      cmd("&B 3 lowercase") + cmd("&E*") + cmd("MO"));
    ASSERT_EQ(job.cards.size(), 2u);
    EXPECT_EQ(job.cards[0].tracks, (std::map<int, std::string>{{1, "ABC"}, {2, "123=45"}}));
    EXPECT_TRUE(job.cards[1].tracks.empty());
    ASSERT_EQ(job.cards[1].errors.size(), 1u);
    EXPECT_EQ(job.cards[1].errors[0].code, code::kInvalidMagneticData);
}

TEST(Decode, CardLeftInThePrinterIsRecordedAsNotEjected)
{
    // Without a closing MO, the stream ends with the card still inside.
    auto job = decode(ymc_side(5, 5, 5));
    ASSERT_EQ(job.cards.size(), 1u);
    EXPECT_FALSE(job.cards[0].ejected);
    EXPECT_EQ(job.cards[0].ended_by, "end of stream");
}

// Reads a whole file as bytes. A missing file yields an empty string, which the size check below
// then rejects.
std::string read_file(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(Decode, WritesPicturesAndRecord)
{
    test::TempDir dir;
    auto dots = [](int line, int) { return line % 2 == 0; };
    // Builds one card: the front gets Y, M, C, K and an overlay before MF, and the back gets one
    // black panel. The magnetic track comes before any printing.
    std::string stream = cmd("MASTER") + cmd("&B 1 ABC") + cmd("&E*") + ymc_side(10, 20, 30) +
                         test::black_download(dots) + cmd("I 10") + cmd("vF") + cmd("IV 30") + cmd("MF") +
                         test::black_download(dots) + cmd("I 30") + cmd("MO");
    auto job = decode(stream);
    ASSERT_TRUE(write_decoded(job, dir.path()));

    auto record = nlohmann::json::parse(read_file(dir.path() / "cards.json"));
    ASSERT_EQ(record["cards"].size(), 1u);
    const auto& card = record["cards"][0];
    EXPECT_EQ(card["front"]["panels"], (nlohmann::json{"Y", "M", "C", "K", "O"}));
    EXPECT_EQ(card["back"]["panels"], (nlohmann::json{"K"}));
    EXPECT_EQ(card["tracks"]["1"], "ABC");
    EXPECT_EQ(card["movements"], (nlohmann::json{"MF", "MO"}));
    EXPECT_EQ(card["commands"][0]["command"], "MASTER");
    // MASTER opens the stream, so its byte offset is 0.
    EXPECT_EQ(card["commands"][0]["offset"], 0);
    // There is one composite picture per side plus one per printed panel, named by card number,
    // side and panel.
    for (const char* name : {"card1-front.png", "card1-back.png", "card1-front-Y.png", "card1-front-M.png",
                             "card1-front-C.png", "card1-front-K.png", "card1-front-O.png", "card1-back-K.png"}) {
        std::string png = read_file(dir.path() / name);
        ASSERT_GT(png.size(), 24u) << name;
        // Bytes 1 to 3 of the PNG signature are the letters PNG.
        EXPECT_EQ(png.substr(1, 3), "PNG") << name;
        // IHDR: width and height, big-endian, at bytes 16 and 20.
        EXPECT_EQ(png.substr(16, 8), std::string("\0\0\x04\0\0\0\x02\x80", 8)) << name;
    }
}

} // namespace
} // namespace rk::emu
