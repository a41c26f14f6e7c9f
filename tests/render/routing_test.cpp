// Panel separation through the driver: where each drawing call lands (black routing), pure-black
// extraction, colour screening, black completion of resin sides and thinning, and the overlay
// bitmap, each checked on the job the driver wrote as the card printer emulator decodes it.
#include "driver_print.h"
#include "render_fixture.h"
#include "separation.h"

#include <rkplatform/system.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace {

using rk::common::DocumentSettings;
using rk::emu::CardImage;
using rk::emu::Panel;
using rk::emu::SideRecord;

// Dots of a landscape surface; an upright surface swaps the two, as the tests below do when they
// map portrait dots.
constexpr int kCardWidth = 1024;
constexpr int kCardHeight = 640;
// Colour preparation screens every channel to 0, 16, ..., 240: white prints as dot value 1.
constexpr uint8_t kWhiteDot = 1;
// What the colour panels hold where a channel prints at full strength, such as each of Y, M and C
// under black that stays in colour.
constexpr uint8_t kFullDot = 31;

// A rectangle of dots, right and bottom edges outside.
struct Area {
    // For example {100, 50, 300, 150} holds x from 100 to 299 and y from 50 to 149, and dots()
    // gives 200 * 100 = 20000.
    int left, top, right, bottom;

    bool contains(int x, int y) const { return x >= left && x < right && y >= top && y < bottom; }
    int dots() const { return (right - left) * (bottom - top); }
};

// Manual ribbon list values and the ribbon types they stand for.
struct Ribbon {
    uint16_t manual;
    uint8_t type;
};
// The manual value and the type must agree, since card() sets both and detection is skipped.
constexpr Ribbon kYmcko{3, 0};
constexpr Ribbon kYmc{7, 5};
constexpr Ribbon kKresin{5, 1};
constexpr Ribbon kKdo{8, 2};

// A one-sided landscape card on a ribbon chosen by hand (no detection), with a black panel mode.
DocumentSettings card(Ribbon ribbon, uint16_t black_panel, uint16_t black_bitmaps = 0)
{
    // A non-zero manual ribbon is what skips detection; the resin test sets it back to 0 when it
    // wants the ribbon file read.
    DocumentSettings settings = rk::test::driver_settings();
    settings.privateSettings.manualRibbon = ribbon.manual;
    settings.privateSettings.ribbonType = ribbon.type;
    settings.privateSettings.blackPanel = black_panel;
    settings.privateSettings.blackBitmap = black_bitmaps;
    settings.privateSettings.frontOverlay.type = 1; // no overlay panel
    return settings;
}

// The first panel of that kind that carries an image; null when the side never printed it, so
// callers check before dereferencing.
const CardImage* printed_panel(const SideRecord& side, Panel panel)
{
    for (const rk::emu::PrintedPanel& p : side.panels)
        if (p.panel == panel && p.image != nullptr)
            return p.image.get();
    return nullptr;
}

// Whether the black panel prints (x, y); a side without a black panel prints no black.
bool black_at(const SideRecord& side, int x, int y)
{
    const CardImage* k = printed_panel(side, Panel::K);
    // Any non-zero dot counts as black, not only a particular value.
    return k != nullptr && k->at(x, y) != 0;
}

int black_dots(const SideRecord& side)
{
    const CardImage* k = printed_panel(side, Panel::K);
    return k != nullptr ? static_cast<int>(k->count_set()) : 0;
}

// Every dot of the three colour panels is white.
void expect_colour_white(const SideRecord& side)
{
    // An ASSERT here leaves only this helper, skipping the panels after it, while the caller's
    // test goes on with the failure recorded.
    for (Panel panel : {Panel::Y, Panel::M, Panel::C}) {
        const CardImage* image = printed_panel(side, panel);
        ASSERT_NE(image, nullptr) << rk::emu::panel_name(panel);
        const auto& dots = image->dots();
        EXPECT_EQ(std::count(dots.begin(), dots.end(), kWhiteDot), static_cast<ptrdiff_t>(dots.size()))
            << rk::emu::panel_name(panel);
    }
}

void fill(HDC dc, Area area, COLORREF colour)
{
    // FillRect takes the brush directly, so it need not be selected and can be deleted at once.
    HBRUSH brush = CreateSolidBrush(colour);
    const RECT rect{area.left, area.top, area.right, area.bottom};
    EXPECT_NE(FillRect(dc, &rect, brush), 0);
    DeleteObject(brush);
}

void pattern_blt(HDC dc, Area area, COLORREF colour)
{
    HBRUSH brush = CreateSolidBrush(colour);
    // PatBlt paints with the selected brush, so the brush is selected, and the old one is put back
    // before deleting, since a brush still selected into a device context should not be deleted.
    HGDIOBJ old = SelectObject(dc, brush);
    EXPECT_TRUE(PatBlt(dc, area.left, area.top, area.right - area.left, area.bottom - area.top, PATCOPY));
    SelectObject(dc, old);
    DeleteObject(brush);
}

// A top-down 24-bit DIB of one colour.
struct SolidDib {
    BITMAPINFO info{};
    std::vector<uint8_t> bits;

    SolidDib(int width, int height, COLORREF colour)
    {
        // A negative height makes the DIB top-down, so row 0 is the top row on the card.
        info.bmiHeader = {sizeof(BITMAPINFOHEADER), width, -height, 1, 24, BI_RGB, 0, 11811, 11811, 0, 0};
        // Rows round up to four bytes: width 200 gives 600, width 50 gives 150 + 3 rounded down to
        // 152.
        const size_t stride = (static_cast<size_t>(width) * 3 + 3) / 4 * 4;
        bits.assign(stride * static_cast<size_t>(height), 0);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                uint8_t* dot = bits.data() + static_cast<size_t>(y) * stride + static_cast<size_t>(x) * 3;
                // The DIB holds blue first, so the COLORREF's parts are written in reverse.
                dot[0] = GetBValue(colour);
                dot[1] = GetGValue(colour);
                dot[2] = GetRValue(colour);
            }
    }
};

// A top-down one-bit DIB, colour 0 black and colour 1 white, of 8 x 8 blocks in a checker.
struct CheckerDib {
    static constexpr int kWidth = 64;
    static constexpr int kHeight = 40;
    struct {
        BITMAPINFOHEADER header;
        RGBQUAD colours[2];
    } info{};
    std::vector<uint8_t> bits;

    // Block (0, 0) is black; for example dot (8, 0) lies in block (1, 0), whose sum is odd, so it
    // is white.
    static bool black(int x, int y) { return (x / 8 + y / 8) % 2 == 0; }

    CheckerDib()
    {
        // Two colours are used; colours[0] stays zero from value-initialisation, which is black,
        // and colours[1] is white, so only white dots get a set bit.
        info.header = {sizeof(BITMAPINFOHEADER), kWidth, -kHeight, 1, 1, BI_RGB, 0, 11811, 11811, 2, 0};
        info.colours[1] = {255, 255, 255, 0};
        // Eight bytes per row is already a multiple of four, so rows need no padding.
        constexpr size_t kStride = kWidth / 8;
        bits.assign(kStride * kHeight, 0);
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x)
                if (!black(x, y))
                    bits[static_cast<size_t>(y) * kStride + static_cast<size_t>(x / 8)] |=
                        static_cast<uint8_t>(0x80u >> (x % 8));
    }

    // Drawn at (x, y) enlarged `scale` times: at scale 1 a copy, else a stretch.
    void draw(HDC dc, int x, int y, int scale) const { draw_part(dc, x, y, {0, 0, kWidth, kHeight}, scale); }

    // The dots of `part` drawn at (x, y) enlarged `scale` times.
    void draw_part(HDC dc, int x, int y, Area part, int scale) const
    {
        // At scale 1 the destination has the source's size, which the driver sees as a copy; any
        // other scale makes it a stretch.
        const int width = part.right - part.left, height = part.bottom - part.top;
        EXPECT_EQ(StretchDIBits(dc, x, y, width * scale, height * scale, part.left, part.top, width, height,
                                bits.data(), reinterpret_cast<const BITMAPINFO*>(&info), DIB_RGB_COLORS, SRCCOPY),
                  kHeight);
    }
};

// Drives the driver through GDI calls and decodes what it wrote with the card printer emulator.
class RoutedCard : public rk::test::DriverPrint {
protected:
    // Prints the pages drawn by `draws`, one page each, and returns the decoded job.
    rk::emu::JobRecord print(const DocumentSettings& settings, std::initializer_list<std::function<void(HDC)>> draws)
    {
        // When the driver cannot start, an empty record comes back so each test fails on its own
        // expectations instead of crashing.
        HDC dc = begin(settings);
        if (dc == nullptr)
            return {};
        // Each draw gets its own page, since a drawing call outside a page draws nothing, as a
        // test below shows.
        for (const auto& draw : draws) {
            EXPECT_GT(StartPage(dc), 0);
            draw(dc);
            EXPECT_GT(EndPage(dc), 0);
        }
        finish();
        return decoded();
    }

    // The front of the job's only card.
    SideRecord front(const DocumentSettings& settings, const std::function<void(HDC)>& draw)
    {
        const rk::emu::JobRecord job = print(settings, {draw});
        EXPECT_TRUE(job.errors.empty());
        EXPECT_EQ(job.cards.size(), 1u);
        // With no card an empty side is returned, so lookups find no panels rather than reading
        // past an empty vector.
        return job.cards.empty() ? SideRecord{} : job.cards[0].side(rk::emu::Side::Front);
    }

    std::vector<std::string> texts() const { return rk::test::stream_texts(printed()); }
};

// The lines a one-sided YMCKO card starts with, as stream_texts lists them; the overlay test puts
// them before the colour group.
const std::vector<std::string> kYmckoHeader = {"MASTER",  "SXY 1",   "+$C 0 0", "+$C 1 0", "+$C 2 0",
                                               "+$L 0 0", "+$L 1 0", "+$L 2 0", "+C 0",    "+CV 0"};

// ---------------------------------------------------------------------------------------------
// Black drawing.

TEST_F(RoutedCard, BlackDrawnByAnyCallEndsInTheBlackPanelAloneWithMode1)
{
    // Each row draws black in a different way; bounds may be a little larger than the shape where
    // the pen adds an outline.
    struct Row {
        const char* name;
        std::function<void(HDC)> draw;
        Area bounds; // where black may land
        int least;   // black dots at least
    };
    // The thin line uses the default one-dot pen, so it covers 200 dots on row 100; the nine-dot
    // pen covers at least 8 rows of 200.
    const Row rows[] = {
        {"paint", [](HDC dc) { fill(dc, {100, 50, 300, 150}, RGB(0, 0, 0)); }, {100, 50, 300, 150}, 200 * 100},
        // Mode 1 transfers to colour; pure-black extraction moves the black over.
        {"pattern transfer", [](HDC dc) { pattern_blt(dc, {100, 50, 300, 150}, RGB(0, 0, 0)); },
         {100, 50, 300, 150}, 200 * 100},
        {"copied black picture",
         [](HDC dc) {
             const SolidDib dib(200, 100, RGB(0, 0, 0));
             EXPECT_EQ(StretchDIBits(dc, 100, 50, 200, 100, 0, 0, 200, 100, dib.bits.data(), &dib.info,
                                     DIB_RGB_COLORS, SRCCOPY),
                       100);
         },
         {100, 50, 300, 150}, 200 * 100},
        {"filled path",
         [](HDC dc) {
             // The null pen leaves no outline, so only the fill lands, inside 100 to 299 by 50 to
             // 149.
             HGDIOBJ pen = SelectObject(dc, GetStockObject(NULL_PEN));
             HGDIOBJ brush = SelectObject(dc, GetStockObject(BLACK_BRUSH));
             const POINT points[] = {{100, 50}, {300, 50}, {300, 150}, {100, 150}};
             EXPECT_TRUE(Polygon(dc, points, 4));
             SelectObject(dc, pen);
             SelectObject(dc, brush);
         },
         {100, 50, 300, 150}, 200 * 100},
        {"stroked and filled path, the black pen deciding",
         [](HDC dc) {
             // The default black pen still outlines this polygon, and the outline reaches x = 300
             // and y = 150, hence bounds one dot larger than the fill.
             HBRUSH red = CreateSolidBrush(RGB(255, 0, 0));
             HGDIOBJ brush = SelectObject(dc, red);
             const POINT points[] = {{100, 50}, {300, 50}, {300, 150}, {100, 150}};
             EXPECT_TRUE(Polygon(dc, points, 4));
             SelectObject(dc, brush);
             DeleteObject(red);
         },
         // The whole call goes to the black surface, where the red fill is black too.
         {100, 50, 301, 151}, 200 * 100},
        {"wide line",
         [](HDC dc) {
             HPEN pen = CreatePen(PS_SOLID, 9, RGB(0, 0, 0));
             HGDIOBJ old = SelectObject(dc, pen);
             MoveToEx(dc, 100, 100, nullptr);
             EXPECT_TRUE(LineTo(dc, 300, 100));
             SelectObject(dc, old);
             DeleteObject(pen);
         },
         {90, 90, 310, 111}, 200 * 8},
        {"thin line",
         [](HDC dc) {
             MoveToEx(dc, 100, 100, nullptr);
             EXPECT_TRUE(LineTo(dc, 300, 100));
         },
         {100, 100, 300, 101}, 200},
        {"text",
         [](HDC dc) {
             // The text's bounds are a loose box around where the letters fall at (600, 400); at
             // least 1000 dots must print.
             HFONT font = CreateFontW(60, 0, 0, 0, 700, 0, 0, 0, 0, 0, 0, 0, 0, u"DejaVu Sans");
             HGDIOBJ old = SelectObject(dc, font);
             EXPECT_TRUE(TextOutW(dc, 600, 400, u"HIT", 3));
             SelectObject(dc, old);
             DeleteObject(font);
         },
         {590, 390, 780, 490}, 1000},
    };
    // Every row prints a fresh job on YMCKO with mode 1; colour panels must stay white, so all the
    // black has moved to the black panel.
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        const SideRecord side = front(card(kYmcko, 1), r.draw);
        expect_colour_white(side);
        const int black = black_dots(side);
        EXPECT_GE(black, r.least);
        // Counting black only inside the bounds and comparing with the total proves no black lies
        // outside what was drawn.
        int inside = 0;
        for (int y = r.bounds.top; y < r.bounds.bottom; ++y)
            for (int x = r.bounds.left; x < r.bounds.right; ++x)
                inside += black_at(side, x, y) ? 1 : 0;
        EXPECT_EQ(inside, black) << "black outside what was drawn";
        // The stream must hold the full-card black image command that black_image_group lists,
        // followed by the next command.
        EXPECT_NE(printed().find("\033F\r\033G 0 0 10 640 1024 1\r\033Z"), std::string::npos);
    }
}

TEST_F(RoutedCard, WithoutABlackPanelOrOnARibbonWithoutOneBlackStaysInColour)
{
    struct Row {
        const char* name;
        Ribbon ribbon;
        uint16_t black_panel;
        std::vector<std::string> panels; // after the header
    };
    const std::vector<std::string> colour = rk::test::colour_group();
    const Row rows[] = {
        {"YMCKO, black panel mode 0", kYmcko, 0, rk::test::join({colour, {"F", "!FF 1", "vF", "IV 31", "MO"}})},
        {"YMC, black panel mode 1", kYmc, 1, rk::test::join({colour, {"MO"}})},
    };
    const Area rect{100, 50, 300, 150};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        const SideRecord side = front(card(r.ribbon, r.black_panel), [&](HDC dc) { fill(dc, rect, RGB(0, 0, 0)); });
        const std::vector<std::string> all = texts();
        ASSERT_GE(all.size(), r.panels.size());
        // Only the tail after the header is compared, since the header differs between the two
        // ribbons.
        EXPECT_EQ(std::vector<std::string>(all.end() - static_cast<ptrdiff_t>(r.panels.size()), all.end()), r.panels);
        // No black image command may appear at all.
        EXPECT_EQ(printed().find("\033G 0 0"), std::string::npos);
        // The black panel that mode 0 leaves empty is replaced by the no-black command.
        EXPECT_EQ(printed().find("\033F\r\033!FF 1\r") != std::string::npos, r.black_panel == 0);
        for (Panel panel : {Panel::Y, Panel::M, Panel::C}) {
            const CardImage* image = printed_panel(side, panel);
            ASSERT_NE(image, nullptr);
            // Black stays in colour as full dots in each of Y, M and C over exactly the rectangle,
            // white everywhere else.
            for (int y = 0; y < kCardHeight; ++y)
                for (int x = 0; x < kCardWidth; ++x)
                    ASSERT_EQ(image->at(x, y), rect.contains(x, y) ? kFullDot : kWhiteDot)
                        << rk::emu::panel_name(panel) << " " << x << "," << y;
        }
    }
}

TEST_F(RoutedCard, ColouredTextClearsTheBlackUnderIt)
{
    const Area rect{50, 50, 700, 300};
    // Both modes that move black to its own panel must clear it under coloured text.
    for (uint16_t mode : {1, 3}) {
        SCOPED_TRACE("black panel mode " + std::to_string(mode));
        const SideRecord side = front(card(kYmcko, mode), [&](HDC dc) {
            fill(dc, rect, RGB(0, 0, 0));
            HFONT font = CreateFontW(80, 0, 0, 0, 700, 0, 0, 0, 0, 0, 0, 0, 0, u"DejaVu Sans");
            HGDIOBJ old = SelectObject(dc, font);
            SetTextColor(dc, RGB(255, 0, 0));
            EXPECT_TRUE(TextOutW(dc, 100, 100, u"RED INK", 7));
            SelectObject(dc, old);
            DeleteObject(font);
        });
        const CardImage* yellow = printed_panel(side, Panel::Y);
        ASSERT_NE(yellow, nullptr);
        // The text prints red (full yellow) on the colour panels; the black panel prints the
        // rectangle everywhere but there.
        int text = 0;
        for (int y = 0; y < kCardHeight; ++y)
            for (int x = 0; x < kCardWidth; ++x) {
                // Red text prints full yellow, so a full yellow dot marks where the text landed.
                const bool red = yellow->at(x, y) == kFullDot;
                text += red ? 1 : 0;
                ASSERT_EQ(black_at(side, x, y), rect.contains(x, y) && !red) << x << "," << y;
            }
        // Makes sure the text printed, so the check above is not passed by an empty page.
        EXPECT_GT(text, 2000);
    }
}

TEST_F(RoutedCard, TheBoxBehindBlackTextIsPaintedByItsOwnColour)
{
    // Black text goes to the black panel; its opaque box is a paint of the background colour:
    // white clears both surfaces, a colour stays on the colour surface.
    struct Row {
        const char* name;
        COLORREF background;
        uint8_t box_yellow; // the yellow panel inside the box
    };
    const Row rows[] = {
        {"yellow box", RGB(255, 255, 0), kFullDot},
        {"white box over a red rectangle", RGB(255, 255, 255), kWhiteDot},
    };
    const Area red{0, 0, 1024, 640};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        SIZE extent{};
        const SideRecord side = front(card(kYmcko, 1), [&](HDC dc) {
            // The white row first paints the whole card red, so a white box that clears the colour
            // surface shows as white yellow dots.
            if (r.background == RGB(255, 255, 255))
                fill(dc, red, RGB(255, 0, 0));
            HFONT font = CreateFontW(80, 0, 0, 0, 700, 0, 0, 0, 0, 0, 0, 0, 0, u"DejaVu Sans");
            HGDIOBJ old = SelectObject(dc, font);
            SetBkMode(dc, OPAQUE);
            SetBkColor(dc, r.background);
            EXPECT_TRUE(TextOutW(dc, 200, 200, u"BOXED", 5));
            // The extent is taken with the same font still selected, so box matches the opaque
            // area TextOutW painted.
            EXPECT_TRUE(GetTextExtentPoint32W(dc, u"BOXED", 5, &extent));
            SelectObject(dc, old);
            DeleteObject(font);
        });
        const Area box{200, 200, 200 + extent.cx, 200 + extent.cy};
        // Two dots are trimmed on each side to keep away from rounding at the box's edges.
        const Area inner{box.left + 2, box.top + 2, box.right - 2, box.bottom - 2};
        const CardImage* yellow = printed_panel(side, Panel::Y);
        ASSERT_NE(yellow, nullptr);
        int glyph = 0;
        for (int y = 0; y < kCardHeight; ++y)
            for (int x = 0; x < kCardWidth; ++x) {
                if (inner.contains(x, y)) {
                    ASSERT_EQ(yellow->at(x, y), r.box_yellow) << x << "," << y;
                }
                if (black_at(side, x, y)) {
                    ASSERT_TRUE(box.contains(x, y)) << "black outside the box at " << x << "," << y;
                    ++glyph;
                }
            }
        // The letters, not the box, print black.
        EXPECT_GT(glyph, 1000);
        // Fewer than half the inner dots may be black, so the box itself cannot have gone to the
        // black panel.
        EXPECT_LT(glyph, inner.dots() / 2);
    }
}

TEST_F(RoutedCard, TransfersCopiesAndStretchesFollowTheBlackPanelMode)
{
    // A black rectangle painted first, then one more call; where black prints afterwards and where
    // the yellow panel prints full.
    const Area painted{100, 100, 500, 400};
    const Area part{200, 200, 300, 300};
    const Area aside{600, 100, 700, 200};
    using Where = std::function<bool(int, int)>;
    struct Row {
        const char* name;
        uint16_t mode;
        uint16_t bitmaps;
        std::function<void(HDC)> draw;
        Where black;
        Where yellow;
    };
    const CheckerDib checker;
    // Maps a card dot back to the checker by dividing by scale; for example at scale 2 from (600,
    // 100), dot (617, 100) gives source (8, 0), which is white.
    auto checker_at = [](int left, int top, int scale) {
        return [=](int x, int y) {
            const Area area{left, top, left + CheckerDib::kWidth * scale, top + CheckerDib::kHeight * scale};
            return area.contains(x, y) && CheckerDib::black((x - left) / scale, (y - top) / scale);
        };
    };
    auto in = [](Area a) { return [=](int x, int y) { return a.contains(x, y); }; };
    auto nowhere = [](int, int) { return false; };
    // Black expected over the painted rectangle except the hole a later call clears.
    auto painted_but = [&](Area hole) {
        return [=](int x, int y) { return painted.contains(x, y) && !hole.contains(x, y); };
    };
    const std::vector<Row> rows = {
        {"mode 3 with bitmaps: a transfer with the black brush goes to the black panel alone", 3, 1,
         [&](HDC dc) { pattern_blt(dc, aside, RGB(0, 0, 0)); },
         [&](int x, int y) { return painted.contains(x, y) || aside.contains(x, y); }, nowhere},
        // The transfer is repeated on the black surface in white: its area is whitened there.
        {"mode 3 with bitmaps: a transfer with a red brush clears the black under it", 3, 1,
         [&](HDC dc) { pattern_blt(dc, part, RGB(255, 0, 0)); }, painted_but(part), in(part)},
        {"mode 3 with bitmaps: a picture ANDed on clears the black under it, not copied there", 3, 1,
         [&](HDC dc) {
             const SolidDib dib(100, 100, RGB(128, 0, 0));
             EXPECT_EQ(StretchDIBits(dc, part.left, part.top, 100, 100, 0, 0, 100, 100, dib.bits.data(), &dib.info,
                                     DIB_RGB_COLORS, SRCAND),
                       100);
         },
         painted_but(part), in(part)},
        {"mode 1: a transfer with a red brush leaves the black", 1, 1,
         [&](HDC dc) { pattern_blt(dc, part, RGB(255, 0, 0)); }, in(painted), in(part)},
        {"mode 1: a white paint clears both surfaces", 1, 0,
         [&](HDC dc) {
             fill(dc, part, RGB(255, 255, 255));
         },
         painted_but(part), nowhere},
        {"mode 1: a colour picture copied on clears the black under it", 1, 0,
         [&](HDC dc) {
             const SolidDib dib(100, 100, RGB(0, 0, 255));
             EXPECT_EQ(StretchDIBits(dc, part.left, part.top, 100, 100, 0, 0, 100, 100, dib.bits.data(), &dib.info,
                                     DIB_RGB_COLORS, SRCCOPY),
                       100);
         },
         painted_but(part), nowhere},
        {"mode 1: a colour picture stretched on clears the black under it", 1, 0,
         [&](HDC dc) {
             const SolidDib dib(50, 50, RGB(0, 0, 255));
             EXPECT_EQ(StretchDIBits(dc, part.left, part.top, 100, 100, 0, 0, 50, 50, dib.bits.data(), &dib.info,
                                     DIB_RGB_COLORS, SRCCOPY),
                       50);
         },
         painted_but(part), nowhere},
        {"mode 3 with bitmaps: a one-bit picture copied goes to the black panel alone", 3, 1,
         [&](HDC dc) { checker.draw(dc, aside.left, aside.top, 1); },
         [&, c = checker_at(aside.left, aside.top, 1)](int x, int y) { return painted.contains(x, y) || c(x, y); },
         nowhere},
        // A copy keeps the size of what it copies, also when it takes part of a picture.
        {"mode 3 with bitmaps: part of a one-bit picture copied goes to the black panel at its size", 3, 1,
         [&](HDC dc) { checker.draw_part(dc, aside.left, aside.top, {12, 4, 44, 20}, 1); },
         [&](int x, int y) {
             // The part {12, 4, 44, 20} is 32 by 16 dots; card dot (600, 100) shows source dot
             // (12, 4), in block (1, 0), so it is white.
             const Area copied{aside.left, aside.top, aside.left + 32, aside.top + 16};
             return painted.contains(x, y) ||
                    (copied.contains(x, y) && CheckerDib::black(x - aside.left + 12, y - aside.top + 4));
         },
         nowhere},
        {"mode 3 with bitmaps: a one-bit picture stretched goes to the black panel alone", 3, 1,
         [&](HDC dc) { checker.draw(dc, aside.left, aside.top, 2); },
         [&, c = checker_at(aside.left, aside.top, 2)](int x, int y) { return painted.contains(x, y) || c(x, y); },
         nowhere},
        {"mode 3 without bitmaps: a one-bit picture is colour", 3, 0,
         [&](HDC dc) { checker.draw(dc, aside.left, aside.top, 1); }, in(painted),
         checker_at(aside.left, aside.top, 1)},
        {"mode 1: a one-bit picture's black is moved to the black panel", 1, 1,
         [&](HDC dc) { checker.draw(dc, aside.left, aside.top, 2); },
         [&, c = checker_at(aside.left, aside.top, 2)](int x, int y) { return painted.contains(x, y) || c(x, y); },
         nowhere},
    };
    // Every row paints the black rectangle first and then makes its one call, so each checks how
    // that call treats black already drawn.
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        const SideRecord side = front(card(kYmcko, r.mode, r.bitmaps), [&](HDC dc) {
            fill(dc, painted, RGB(0, 0, 0));
            r.draw(dc);
        });
        const CardImage* yellow = printed_panel(side, Panel::Y);
        ASSERT_NE(yellow, nullptr);
        for (int y = 0; y < kCardHeight; ++y)
            for (int x = 0; x < kCardWidth; ++x) {
                // Every dot of both the black and the yellow panel is compared, so stray black or
                // colour anywhere fails the row.
                ASSERT_EQ(black_at(side, x, y), r.black(x, y)) << "black at " << x << "," << y;
                ASSERT_EQ(yellow->at(x, y), r.yellow(x, y) ? kFullDot : kWhiteDot) << "yellow at " << x << "," << y;
            }
    }
}

TEST_F(RoutedCard, ADrawingCallOutsideAPageDrawsNothing)
{
    DocumentSettings settings = card(kYmcko, 1);
    HDC dc = begin(settings);
    ASSERT_NE(dc, nullptr);
    HBRUSH black = CreateSolidBrush(RGB(0, 0, 0));
    const RECT rect{0, 0, 100, 100};
    // No page is started yet, so both drawing calls must fail and leave nothing on the card.
    EXPECT_EQ(FillRect(dc, &rect, black), 0);
    DeleteObject(black);
    EXPECT_FALSE(PatBlt(dc, 0, 0, 100, 100, BLACKNESS));
    // The page is still started and ended so the job yields one card, which must be blank.
    ASSERT_GT(StartPage(dc), 0);
    ASSERT_GT(EndPage(dc), 0);
    finish();
    const rk::emu::JobRecord job = decoded();
    ASSERT_EQ(job.cards.size(), 1u);
    EXPECT_EQ(black_dots(job.cards[0].side(rk::emu::Side::Front)), 0);
    expect_colour_white(job.cards[0].side(rk::emu::Side::Front));
}

// ---------------------------------------------------------------------------------------------
// Colour preparation.

TEST_F(RoutedCard, AFlatWhiteSideScreensToTheLightestLevelInEveryPanel)
{
    struct Row {
        const char* name;
        Ribbon ribbon;
        std::vector<Panel> panels;
    };
    const Row rows[] = {
        {"YMC", kYmc, {Panel::Y, Panel::M, Panel::C}},
        {"YMCKO", kYmcko, {Panel::Y, Panel::M, Panel::C}},
        // Dye black from 240 in every channel: 15 x 100 / 800.
        {"KdO", kKdo, {Panel::Kd}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // Nothing is drawn, so every panel shows what white screens to.
        const SideRecord side = front(card(r.ribbon, 1), [](HDC) {});
        for (Panel panel : r.panels) {
            const CardImage* image = printed_panel(side, panel);
            ASSERT_NE(image, nullptr) << rk::emu::panel_name(panel);
            const auto& dots = image->dots();
            EXPECT_EQ(std::count(dots.begin(), dots.end(), kWhiteDot), static_cast<ptrdiff_t>(dots.size()))
                << rk::emu::panel_name(panel);
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Black completion.

// A grey photograph: lighter to the right, with noise, as a top-down 24-bit DIB.
struct GreyPhoto {
    static constexpr int kWidth = 400;
    static constexpr int kHeight = 300;
    BITMAPINFO info{};
    std::vector<uint8_t> bits;

    // The fixed seed gives the same noise in each run, so the expected diffusion and the printed
    // one see the same photo.
    GreyPhoto()
    {
        info.bmiHeader = {sizeof(BITMAPINFOHEADER), kWidth, -kHeight, 1, 24, BI_RGB, 0, 11811, 11811, 0, 0};
        std::mt19937 random(7);
        std::uniform_int_distribution<int> noise(-80, 80);
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x) {
                // The level climbs from 0 at x = 0 to 255 at x = 399 before noise; clamping keeps
                // noisy values in 0 to 255, so both ends have runs of pure black or white.
                const auto level = static_cast<uint8_t>(std::clamp(x * 255 / (kWidth - 1) + noise(random), 0, 255));
                // Rows are 400 * 3 = 1200 bytes, a multiple of four, so the DIB needs no padding.
                bits.insert(bits.end(), {level, level, level});
            }
    }
};

// What error diffusion makes of a white surface with the photo at (left, top): true where black.
std::vector<bool> diffused(const GreyPhoto& photo, int width, int height, int left, int top,
                           rk::render::LevelAdjustment grey, rk::render::DiffusionVariant variant)
{
    // White surfaces the size of the printed face, without row padding, so pitches are width * 3
    // and width / 8.
    std::vector<uint8_t> colour(static_cast<size_t>(width) * 3 * static_cast<size_t>(height), 0xFF);
    std::vector<uint8_t> black(static_cast<size_t>(width) / 8 * static_cast<size_t>(height), 0xFF);
    // The photo's rows are copied to (left, top), as StretchDIBits at scale 1 would place them.
    for (int y = 0; y < GreyPhoto::kHeight; ++y)
        std::memcpy(colour.data() + (static_cast<size_t>(top + y) * static_cast<size_t>(width) + left) * 3,
                    photo.bits.data() + static_cast<size_t>(y) * GreyPhoto::kWidth * 3, GreyPhoto::kWidth * 3);
    const rk::render::MonoBitmap mono(black.data(), width, height, width / 8);
    // The same routine and variant the driver is expected to use, so the result must match the
    // printed panel dot for dot.
    rk::render::error_diffusion_to_black(rk::render::BgrBitmap(colour.data(), width, height, width * 3), mono, grey,
                                         variant);
    std::vector<bool> out;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            out.push_back(!mono.white(x, y));
    return out;
}

class ResinCard : public RoutedCard {
protected:
    static void place_ribbon_file(std::string_view text)
    {
        // The ribbon file goes where the driver's detection is expected to read it, under the
        // mapped common documents folder.
        const std::filesystem::path file = rk::platform::map_path(rk::platform::common_documents() + u"\\rkrib.INI");
        std::filesystem::create_directories(file.parent_path());
        std::ofstream(file, std::ios::binary) << text;
    }
};

TEST_F(ResinCard, AGreyPhotoIsErrorDiffusedIntoTheBlackPanelByThePrintersVariant)
{
    using rk::render::DiffusionVariant;
    struct Row {
        const char* name;
        const char* ribbon_file; // null: the ribbon chosen by hand
        SHORT orientation;
        int16_t brightness;
        DiffusionVariant variant;
    };
    const Row rows[] = {
        {"detected printer of version 1", "Ribbon=9\rModel=935 V1.20\r", DMORIENT_LANDSCAPE, 0, DiffusionVariant::A},
        {"detected printer of version 4", "Ribbon=9\rModel=935 V4.02\r", DMORIENT_LANDSCAPE, 0, DiffusionVariant::B},
        {"ribbon chosen by hand", nullptr, DMORIENT_LANDSCAPE, 0, DiffusionVariant::B},
        {"ribbon chosen by hand, upright card", nullptr, DMORIENT_PORTRAIT, 0, DiffusionVariant::B},
        {"detected printer of version 1, brightness 40", "Ribbon=9\rModel=935 V1.20\r", DMORIENT_LANDSCAPE, 40,
         DiffusionVariant::A},
    };
    const GreyPhoto photo;
    const int left = 100, top = 100;
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // Removed first so a file placed by an earlier row cannot reach the rows that choose the
        // ribbon by hand.
        std::filesystem::remove(rk::platform::map_path(rk::platform::common_documents() + u"\\rkrib.INI"));
        DocumentSettings settings = card(kKresin, 0);
        settings.publicPart.dmOrientation = r.orientation;
        settings.privateSettings.colorAdjust[0] = r.brightness;
        if (r.ribbon_file != nullptr) {
            place_ribbon_file(r.ribbon_file);
            // With no manual ribbon the driver detects the printer, reading the version and ribbon
            // from the file just placed.
            settings.privateSettings.manualRibbon = 0;
        }
        const SideRecord side = front(settings, [&](HDC dc) {
            EXPECT_EQ(StretchDIBits(dc, left, top, GreyPhoto::kWidth, GreyPhoto::kHeight, 0, 0, GreyPhoto::kWidth,
                                    GreyPhoto::kHeight, photo.bits.data(), &photo.info, DIB_RGB_COLORS, SRCCOPY),
                      GreyPhoto::kHeight);
        });
        // A resin side with black must carry the same I 30 command before MO that the threshold
        // test lists.
        EXPECT_NE(printed().find("\033I 30\r\033MO\r"), std::string::npos);

        const bool portrait = r.orientation == DMORIENT_PORTRAIT;
        const int width = portrait ? kCardHeight : kCardWidth;
        const int height = portrait ? kCardWidth : kCardHeight;
        const rk::render::LevelAdjustment grey{r.brightness, 0};
        const std::vector<bool> expected = diffused(photo, width, height, left, top, grey, r.variant);
        const DiffusionVariant other = r.variant == DiffusionVariant::A ? DiffusionVariant::B : DiffusionVariant::A;
        // Checks the two variants differ on this photo, else matching one would not show which
        // variant the driver used.
        ASSERT_NE(expected, diffused(photo, width, height, left, top, grey, other)) << "the variants do not differ";
        if (r.brightness != 0) {
            // Likewise checks the brightness changes the result, so a driver ignoring it would
            // fail.
            ASSERT_NE(expected, diffused(photo, width, height, left, top, {}, r.variant));
        }

        // Upright surfaces lie on the card with their rows along it and their left column at the
        // bottom edge.
        std::vector<bool> got;
        int dark_end = 0, light_end = 0;
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                // An upright surface dot (x, y) lies on the card at (y, 639 - x); for example
                // surface (0, 0) lands on card (0, 639).
                const bool black = portrait ? black_at(side, y, kCardHeight - 1 - x) : black_at(side, x, y);
                got.push_back(black);
                if (y >= top && y < top + GreyPhoto::kHeight) {
                    dark_end += black && x >= left && x < left + 40 ? 1 : 0;
                    light_end += black && x >= left + GreyPhoto::kWidth - 40 && x < left + GreyPhoto::kWidth ? 1 : 0;
                }
            }
        EXPECT_TRUE(got == expected);
        // The dark end of the photo prints far more black than its light end.
        EXPECT_GT(dark_end, 40 * GreyPhoto::kHeight * 35 / 100);
        EXPECT_GT(dark_end, 4 * light_end);
    }
}

TEST_F(ResinCard, ThresholdTurnsHalfGreyWhiteAndBlackBlack)
{
    struct Row {
        uint16_t conversion;
        COLORREF colour;
        bool black;
    };
    // Conversions 2 and 3 must both treat mid grey as white and pure black as black; near-black
    // greys fall on either side per row.
    const Row rows[] = {
        {2, RGB(128, 128, 128), false}, {3, RGB(128, 128, 128), false}, {2, RGB(8, 8, 8), false},
        {2, RGB(0, 0, 0), true},        {3, RGB(0, 0, 0), true},        {3, RGB(6, 6, 6), true},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE("conversion " + std::to_string(r.conversion) + ", grey " + std::to_string(GetRValue(r.colour)));
        DocumentSettings settings = card(kKresin, 0);
        settings.privateSettings.monochromeConversion = r.conversion;
        const rk::emu::JobRecord job =
            print(settings, {[&](HDC dc) { fill(dc, {0, 0, kCardWidth, kCardHeight}, r.colour); }});
        if (!r.black) {
            // A resin side without black prints nothing.
            EXPECT_EQ(texts(), (std::vector<std::string>{"MASTER", "SXY 1", "+C 0", "MO"}));
            continue;
        }
        EXPECT_EQ(texts(), (std::vector<std::string>{"MASTER", "SXY 1", "+C 0", "F", "G 0 0 10 640 1024 1 +image",
                                                     "I 30", "MO"}));
        ASSERT_EQ(job.cards.size(), 1u);
        // A full-card black fill prints every one of the 1024 * 640 dots.
        EXPECT_EQ(black_dots(job.cards[0].side(rk::emu::Side::Front)), kCardWidth * kCardHeight);
    }
}

TEST_F(RoutedCard, ThinningWhitensTheTrailingEdgeOfBlackAlongTheLines)
{
    struct Row {
        const char* name;
        uint16_t conversion;
        SHORT orientation;
        bool thinned;
    };
    const Row rows[] = {
        {"error diffusion", 0, DMORIENT_LANDSCAPE, false},
        {"threshold with thinning", 2, DMORIENT_LANDSCAPE, true},
        {"threshold", 3, DMORIENT_LANDSCAPE, false},
        {"no conversion, thinning", 6, DMORIENT_LANDSCAPE, true},
        {"threshold with thinning, upright card", 2, DMORIENT_PORTRAIT, true},
    };
    // Drawn in surface dots; a landscape surface thins along rows (the right edge goes), an
    // upright one along columns (the bottom edge goes).
    const Area rect{100, 50, 300, 150};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        DocumentSettings settings = card(kYmcko, 1);
        settings.publicPart.dmOrientation = r.orientation;
        settings.privateSettings.monochromeConversion = r.conversion;
        const SideRecord side = front(settings, [&](HDC dc) { fill(dc, rect, RGB(0, 0, 0)); });
        const bool portrait = r.orientation == DMORIENT_PORTRAIT;
        Area kept = rect;
        if (r.thinned)
            (portrait ? kept.bottom : kept.right) -= 1;
        const int width = portrait ? kCardHeight : kCardWidth;
        const int height = portrait ? kCardWidth : kCardHeight;
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                // The same upright mapping as in the photo test, so kept is checked in surface
                // dots.
                const bool black = portrait ? black_at(side, y, kCardHeight - 1 - x) : black_at(side, x, y);
                ASSERT_EQ(black, kept.contains(x, y)) << x << "," << y;
            }
    }
}

// ---------------------------------------------------------------------------------------------
// The overlay bitmap.

// A plain PBM (P1) picture: true where the dot is black.
std::vector<std::vector<bool>> read_pbm(const std::filesystem::path& file)
{
    std::ifstream in(file);
    std::string magic;
    int width = 0, height = 0;
    in >> magic >> width >> height;
    std::vector<std::vector<bool>> rows(static_cast<size_t>(height), std::vector<bool>(static_cast<size_t>(width)));
    for (auto& row : rows)
        for (size_t x = 0; x < row.size(); ++x) {
            int dot = 0;
            in >> dot;
            row[x] = dot == 1;
        }
    // Any read that fell short leaves the stream failed, which fails the test.
    EXPECT_TRUE(in) << file;
    return rows;
}

std::vector<uint8_t> file_bytes(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    // A missing file reads as no bytes.
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class OverlayCard : public RoutedCard {
protected:
    // The overlay path written into the settings, mapped to a real file by place.
    static constexpr char16_t kPath[] = u"C:\\Users\\Public\\Documents\\Overlay.bmp";

    static void place(const std::vector<uint8_t>& bytes)
    {
        const std::filesystem::path file = rk::platform::map_path(kPath);
        std::filesystem::create_directories(file.parent_path());
        // trunc lets a shorter file fully replace a longer one from an earlier row.
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }

    static DocumentSettings settings(uint16_t rotate)
    {
        DocumentSettings s = card(kYmcko, 1);
        // Type 4 takes the overlay from the bitmap at bitmapPath.
        s.privateSettings.frontOverlay.type = 4;
        s.privateSettings.frontOverlay.rotate180 = rotate;
        // std::end of the array includes its terminating zero, so the path arrives terminated.
        std::copy(std::begin(kPath), std::end(kPath), s.privateSettings.frontOverlay.bitmapPath);
        return s;
    }
};

TEST_F(OverlayCard, AOneBitBitmapPrintsAsTheOverlay)
{
    std::vector<uint8_t> file = file_bytes(rk::test::test_data("bmp/overlay_64x40_netpbm.bmp"));
    // 64 x 40 scales to the card by 16 both ways.
    const auto picture = read_pbm(rk::test::test_data("bmp/overlay_64x40.pbm"));
    for (uint16_t rotate : {0, 1}) {
        SCOPED_TRACE("rotate " + std::to_string(rotate));
        if (rotate != 0)
            file[4] = 0x10; // a size field beyond the file: read as far as the file reaches
        place(file);
        const SideRecord side = front(settings(rotate), [](HDC) {});
        // The overlay's full-card image command must appear in the stream.
        EXPECT_NE(printed().find("\033vF\r\033vG 0 0 10 640 1024 1\r\033Z"), std::string::npos);
        EXPECT_TRUE(side.overlay_bitmap);
        const CardImage* overlay = printed_panel(side, Panel::O);
        ASSERT_NE(overlay, nullptr);
        for (int y = 0; y < kCardHeight; ++y)
            for (int x = 0; x < kCardWidth; ++x) {
                // Rotation turns the picture half a turn, mirroring both axes; each picture dot
                // covers 16 by 16 card dots, so with rotation card (1023, 639) shows
                // picture[0][0].
                const int px = rotate != 0 ? kCardWidth - 1 - x : x;
                const int py = rotate != 0 ? kCardHeight - 1 - y : y;
                ASSERT_EQ(overlay->at(x, y) != 0, picture[static_cast<size_t>(py / 16)][static_cast<size_t>(px / 16)])
                    << x << "," << y;
            }
    }
}

TEST_F(OverlayCard, ABitmapThatCannotBeReadIsLeftOutAndTheSidePrints)
{
    const std::vector<uint8_t> good = file_bytes(rk::test::test_data("bmp/overlay_64x40_netpbm.bmp"));
    // The file must be long enough for the header offsets patched below.
    ASSERT_GT(good.size(), 62u);
    // The good file with the little-endian field at `at` set to `value`.
    auto with = [&](size_t at, uint32_t value) {
        std::vector<uint8_t> f = good;
        for (size_t i = 0; i < 4; ++i)
            f.at(at + i) = static_cast<uint8_t>(value >> (8 * i));
        return f;
    };
    struct Row {
        const char* name;
        std::vector<uint8_t> bytes;
    };
    const std::vector<Row> rows = {
        {"cut in its dots", std::vector<uint8_t>(good.begin(), good.begin() + 200)},
        {"cut in its header", std::vector<uint8_t>(good.begin(), good.begin() + 30)},
        {"the file header alone", std::vector<uint8_t>(good.begin(), good.begin() + 14)},
        {"a size field that leaves out the dots", with(2, 64)},
        {"rows claimed beyond the dots", with(22, 4096)},
        {"dots said to start past the end", with(10, 0xFFFF)},
        {"a width beyond any card", with(18, 0x7FFFFFFF)},
        {"a colour table larger than two", with(46, 255)},
        {"24 bits per dot", file_bytes(rk::test::test_data("bmp/colour_8x8_im3.bmp"))},
        {"empty", {}},
    };
    // Every unreadable file must print as if no overlay were chosen: header, colour group, the
    // no-black command and the overlay commands.
    const std::vector<std::string> expected = rk::test::join(
        {kYmckoHeader, rk::test::colour_group(), {"F", "!FF 1", "vF", "IV 31", "MO"}});
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        place(r.bytes);
        const SideRecord side = front(settings(0), [](HDC) {});
        EXPECT_EQ(printed().find("\033vG"), std::string::npos);
        EXPECT_EQ(texts(), expected);
        EXPECT_FALSE(side.overlay_bitmap);
    }
    // With the file removed the result must be the same as for a bad file.
    std::filesystem::remove(rk::platform::map_path(kPath));
    front(settings(0), [](HDC) {});
    EXPECT_EQ(texts(), expected) << "a missing file";
}

} // namespace
