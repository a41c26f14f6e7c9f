// Text: finding installed faces by family, realising them at a size, string objects with their
// characters and glyph positions, glyph sets, and EngTextOut's drawing and clipping.
#include "eng.h"
#include "fonts.h"
#include "gdi_fixtures.h"

#include <rkplatform/strings.h>
#include <rkplatform/windows.h>

using namespace rk::platform;
using rk::test::solid;
using rk::test::TestClip;
using rk::test::TestSurface;
using rk::test::kBlack;
using rk::test::kWhite;

namespace {

// Looks up a face for the family, weight and slant, then realises it at the given height. When no
// face matches, EXPECT_TRUE fails the current test and nullptr comes back, so each caller must
// ASSERT on the result before using it.
std::shared_ptr<fonts::RealizedFont> realize(std::u16string_view family, LONG height, int weight = FW_NORMAL,
                                             bool italic = false)
{
    auto face = fonts::find_face(family, weight, italic);
    EXPECT_TRUE(face.has_value());
    return face ? fonts::RealizedFont::create(*face, height, 50, weight, italic) : nullptr;
}

// The left and top fields start at 1 << 20 and right and bottom at -1, so the first matching dot
// sets all four through min and max. A box with zero dots keeps these starting values and bounds
// nothing.
struct InkBox {
    LONG left = 1 << 20, top = 1 << 20, right = -1, bottom = -1; // right and bottom are the last ink dots
    int dots = 0;
};

// Scans every dot row by row and widens the box for each dot equal to ink. For example, dots at
// (3,5) and (7,2) give left 3, top 2, right 7, bottom 5 and dots 2.
InkBox ink_of(const TestSurface& surface, ULONG ink)
{
    InkBox box;
    for (LONG y = 0; y < surface.height(); ++y)
        for (LONG x = 0; x < surface.width(); ++x)
            if (surface.at(x, y) == ink) {
                box = {std::min(box.left, x), std::min(box.top, y), std::max(box.right, x), std::max(box.bottom, y),
                       box.dots + 1};
            }
    return box;
}

} // namespace

// The family is matched without regard to case, so "dejavu sans mono" finds the Mono file. Weight
// and slant then pick the file within the family. Condensed is a family of its own, and an unknown
// family falls back to DejaVuSans.ttf rather than failing.
TEST(Fonts, FacesAreFoundByFamilyWeightAndSlant)
{
    struct Case {
        const char16_t* family;
        int weight;
        bool italic;
        const char* file;
    };
    const Case cases[] = {
        {u"DejaVu Sans", FW_NORMAL, false, "DejaVuSans.ttf"},
        {u"DejaVu Sans", FW_BOLD, true, "DejaVuSans-BoldOblique.ttf"},
        {u"dejavu sans mono", FW_BOLD, false, "DejaVuSansMono-Bold.ttf"},
        {u"DejaVu Serif", FW_NORMAL, true, "DejaVuSerif-Italic.ttf"},
        {u"DejaVu Sans Condensed", FW_NORMAL, false, "DejaVuSansCondensed.ttf"},
        {u"No Such Family", FW_NORMAL, false, "DejaVuSans.ttf"},
    };
    for (const auto& c : cases) {
        // Labels any failure inside the loop with the family being looked up.
        SCOPED_TRACE(to_utf8(c.family));
        auto face = fonts::find_face(c.family, c.weight, c.italic);
        ASSERT_TRUE(face.has_value());
        EXPECT_EQ(face->file.filename().string(), c.file);
    }
}

TEST(Fonts, SizesFollowTheCharacterOrCellHeight)
{
    // A negative height sets the em size, so -20 gives an em of 20. A positive height sets the
    // cell: ascent plus descent comes to 30 within one dot, which leaves the em below 30.
    auto by_em = realize(u"DejaVu Sans", -20);
    ASSERT_TRUE(by_em);
    EXPECT_EQ(by_em->em(), 20);
    auto by_cell = realize(u"DejaVu Sans", 30);
    ASSERT_TRUE(by_cell);
    EXPECT_NEAR(by_cell->ascent() + by_cell->descent(), 30, 1);
    EXPECT_LT(by_cell->em(), 30);
}

// A bold request for this family is expected to be simulated. The realised font reports it, and
// EngineFont carries it into flFontType as FO_SIM_BOLD.
TEST(Fonts, AMissingWeightIsSimulated)
{
    auto regular = realize(u"DejaVu Math TeX Gyre", -40);
    auto bold = realize(u"DejaVu Math TeX Gyre", -40, FW_BOLD);
    ASSERT_TRUE(regular && bold);
    EXPECT_FALSE(regular->simulated_bold());
    EXPECT_TRUE(bold->simulated_bold());
    eng::EngineFont font(bold, 300, 10);
    EXPECT_NE(font.obj.flFontType & FO_SIM_BOLD, 0u);

    // Counts the set bits of the glyph for 'l' in its one-bit bitmap. Each row is padded to whole
    // bytes: a width of 5 gives 1 byte per row, and a width of 9 gives 2. The simulated bold must
    // then show more ink than the regular face.
    auto ink = [](const fonts::RealizedFont& f) {
        const GLYPHBITS* bits = f.bits(f.glyph_of(u'l'));
        auto* rows = reinterpret_cast<const BYTE*>(bits) + offsetof(GLYPHBITS, aj);
        int dots = 0;
        LONG row_bytes = (bits->sizlBitmap.cx + 7) / 8;
        for (LONG i = 0; i < row_bytes * bits->sizlBitmap.cy; ++i)
            dots += __builtin_popcount(rows[i]);
        return dots;
    };
    EXPECT_GT(ink(*bold), ink(*regular));
}

TEST(EngineText, AStringCarriesItsCharactersAndAdvancingGlyphOrigins)
{
    auto face = realize(u"DejaVu Sans", -32);
    ASSERT_TRUE(face);
    eng::EngineFont font(face, 300, 8);
    // The string "Hi!" gets its glyph origin at x 10 on a baseline at y 40.
    eng::EngineString text(font, u"Hi!", {10, 40});
    STROBJ* s = &text.obj;
    ASSERT_EQ(s->cGlyphs, 3u);
    EXPECT_EQ(std::u16string_view(s->pwszOrg), u"Hi!");
    ULONG count = 0;
    GLYPHPOS* glyphs = nullptr;
    STROBJ_vEnumStart(s);
    // A single enumeration hands back all three glyphs at once, and FALSE means no more follow.
    // The second call at the end therefore yields a count of 0.
    EXPECT_FALSE(STROBJ_bEnum(s, &count, &glyphs));
    ASSERT_EQ(count, 3u);
    // The pen runs in 1/64 dot units, starting at 640, and advance() is added in the same units.
    // Each glyph's x is the rounded pen, (pen + 32) / 64. For example, a pen of 672 (10.5 dots)
    // gives 704 / 64 = 11.
    LONG pen = 10 * 64;
    for (ULONG i = 0; i < count; ++i) {
        HGLYPH expected = face->glyph_of(s->pwszOrg[i]);
        EXPECT_EQ(glyphs[i].hg, expected);
        EXPECT_EQ(glyphs[i].ptl.y, 40);
        EXPECT_EQ(glyphs[i].ptl.x, (pen + 32) / 64) << "glyph " << i;
        ASSERT_NE(glyphs[i].pgdf, nullptr);
        EXPECT_NE(glyphs[i].pgdf->pgb, nullptr);
        pen += face->advance(expected);
    }
    EXPECT_LT(glyphs[0].ptl.x, glyphs[1].ptl.x);
    EXPECT_LT(glyphs[1].ptl.x, glyphs[2].ptl.x);
    // The background box runs from the origin to the rounded end of the pen. Vertically it spans
    // from ascent above the baseline to descent below it.
    EXPECT_EQ(s->rclBkGround.left, 10);
    EXPECT_EQ(s->rclBkGround.right, (pen + 32) / 64);
    EXPECT_EQ(s->rclBkGround.top, 40 - face->ascent());
    EXPECT_EQ(s->rclBkGround.bottom, 40 + face->descent());
    EXPECT_FALSE(STROBJ_bEnum(s, &count, &glyphs));
    EXPECT_EQ(count, 0u);
}

TEST(EngineText, AGlyphIsDrawnInsideItsBoxStandingOnTheBaseline)
{
    auto face = realize(u"DejaVu Sans", -40);
    ASSERT_TRUE(face);
    eng::EngineFont font(face, 300, 10);
    eng::EngineString text(font, u"H", {10, 50});
    TestSurface surface(80, 80, BMF_1BPP);
    // The surface is filled with 1 so that any dot of value 0 can only be drawn ink.
    surface.fill(1);
    BRUSHOBJ black = solid(kBlack);
    ASSERT_TRUE(EngTextOut(surface.get(), &text.obj, &font.obj, nullptr, nullptr, nullptr, &black, nullptr, nullptr,
                           0x0D0D));
    InkBox box = ink_of(surface, 0);
    ASSERT_GT(box.dots, 0);
    LONG advance = text.obj.rclBkGround.right - 10;
    EXPECT_GE(box.left, 10);
    EXPECT_LT(box.right, 10 + advance);
    // The lowest ink row is 49, directly above the baseline row at y 50.
    EXPECT_EQ(box.bottom, 49);
    // Capitals of this face are 0.73 em high.
    EXPECT_NEAR(50 - box.top, 29, 1);
    // The two stems of the H: the middle column of the ink holds only the bar.
    LONG middle = (box.left + box.right) / 2;
    int in_middle = 0;
    for (LONG y = box.top; y <= box.bottom; ++y)
        in_middle += surface.at(middle, y) == 0 ? 1 : 0;
    // Fewer than a third of the rows are inked in the middle column, since only the bar crosses
    // it.
    EXPECT_LT(in_middle, (box.bottom - box.top) / 3);
}

TEST(EngineText, WhiteTextClearsBlackAndTheOpaqueBoxIsPaintedFirst)
{
    auto face = realize(u"DejaVu Sans", -30);
    ASSERT_TRUE(face);
    eng::EngineFont font(face, 300, 7);
    eng::EngineString text(font, u"O", {4, 30});
    // This surface is left unfilled, so it starts at 0, as the check on dot (0,0) confirms. The
    // white brush then shows as dots of value 1.
    TestSurface surface(40, 40, BMF_1BPP);
    BRUSHOBJ white = solid(kWhite);
    ASSERT_TRUE(EngTextOut(surface.get(), &text.obj, &font.obj, nullptr, nullptr, nullptr, &white, nullptr, nullptr,
                           0x0D0D));
    InkBox cleared = ink_of(surface, 1);
    EXPECT_GT(cleared.dots, 20);
    EXPECT_EQ(surface.at(0, 0), 0u);

    TestSurface boxed(40, 40, BMF_24BPP);
    RECTL box = text.obj.rclBkGround;
    BRUSHOBJ ink = solid(kBlack);
    BRUSHOBJ paper = solid(kWhite);
    // Here the opaque box is painted white first and the black glyph is drawn over it. The white
    // left over should therefore be the box area minus the glyph's dots counted on the one-bit
    // surface.
    ASSERT_TRUE(EngTextOut(boxed.get(), &text.obj, &font.obj, nullptr, nullptr, &box, &ink, &paper, nullptr, 0x0D0D));
    // The box's bottom (baseline 30 plus descent) may pass the surface's 40 rows, so only rows
    // inside the surface are counted.
    LONG box_dots = (box.right - box.left) * (std::min<LONG>(box.bottom, 40) - box.top);
    EXPECT_EQ(boxed.count(kWhite), box_dots - cleared.dots);
}

TEST(EngineText, GlyphsAreClipped)
{
    auto face = realize(u"DejaVu Sans", -40);
    ASSERT_TRUE(face);
    eng::EngineFont font(face, 300, 10);
    eng::EngineString text(font, u"HH", {0, 40});
    TestSurface surface(80, 50, BMF_24BPP);
    surface.fill(kWhite);
    // Two clip rectangles, [0,20) and [40,45) across all rows, leave gaps that both H glyphs fall
    // partly into.
    TestClip clip({{0, 0, 20, 50}, {40, 0, 45, 50}});
    BRUSHOBJ black = solid(kBlack);
    ASSERT_TRUE(EngTextOut(surface.get(), &text.obj, &font.obj, clip.get(), nullptr, nullptr, &black, nullptr,
                           nullptr, 0x0D0D));
    for (LONG y = 0; y < 50; ++y)
        for (LONG x = 0; x < 80; ++x)
            if (surface.at(x, y) == kBlack) {
                // Every black dot must lie inside one of the two clip rectangles.
                EXPECT_TRUE(x < 20 || (x >= 40 && x < 45)) << x << "," << y;
            }
    EXPECT_GT(surface.count(kBlack), 0);
}

TEST(EngineText, TheGlyphSetMapsCharactersToTheGlyphsOfTheFace)
{
    auto face = realize(u"DejaVu Sans", -20);
    ASSERT_TRUE(face);
    eng::EngineFont font(face, 300, 5);
    FD_GLYPHSET* set = FONTOBJ_pfdg(&font.obj);
    ASSERT_NE(set, nullptr);
    EXPECT_GT(set->cGlyphsSupported, 1000u);
    // Each run covers the characters from wcLow up to wcLow + cGlyphs - 1, and phg holds their
    // glyphs in order. 'A' is therefore read at index 'A' - wcLow.
    const WCRUN* runs = set->awcrun;
    bool found = false;
    for (ULONG i = 0; i < set->cRuns; ++i) {
        if (u'A' >= runs[i].wcLow && u'A' < runs[i].wcLow + runs[i].cGlyphs) {
            EXPECT_EQ(runs[i].phg[u'A' - runs[i].wcLow], face->glyph_of(u'A'));
            found = true;
        }
    }
    EXPECT_TRUE(found);
    // A zero-initialised FONTOBJ that no EngineFont built has no glyph set, so the call returns
    // nullptr.
    FONTOBJ own{};
    EXPECT_EQ(FONTOBJ_pfdg(&own), nullptr);
}
