// Paths: filling polygons by the alternate and winding rules, wide lines with their ends and
// joins, cosmetic outlines, Bézier curves and path enumeration.
#include "gdi_fixtures.h"

#include <rkplatform/windows.h>

#include <cmath>
#include <numbers>

using rk::test::solid;
using rk::test::TestPath;
using rk::test::TestSurface;
using rk::test::kRed;
using rk::test::kWhite;

namespace {

// Fills with solid red, no clip and the copy mix, leaving only the fill mode to vary.
BOOL fill(TestSurface& surface, PATHOBJ* path, FLONG mode)
{
    BRUSHOBJ brush = solid(kRed);
    return EngFillPath(surface.get(), path, nullptr, &brush, nullptr, 0x0D0D, mode);
}

// Builds a geometric pen whose float width is in dots. Miter limit 10 keeps a right-angle mitre
// from being cut to a bevel.
LINEATTRS wide(float width, ULONG end_cap, ULONG join = JOIN_ROUND)
{
    LINEATTRS line{};
    line.fl = LA_GEOMETRIC;
    line.elWidth.e = width;
    line.iEndCap = end_cap;
    line.iJoin = join;
    line.eMiterLimit = 10.0f;
    return line;
}

BOOL stroke(TestSurface& surface, PATHOBJ* path, LINEATTRS line, MIX mix = 0x0D0D, ULONG color = kRed)
{
    BRUSHOBJ brush = solid(color);
    return EngStrokePath(surface.get(), path, nullptr, nullptr, &brush, nullptr, &line, mix);
}

} // namespace

// The triangle's corners are (0, 0), (10, 0) and (0, 10). The filled rows run 10 + 9 + ... + 1
// dots, which is 55 in total.
TEST(EngineFillPath, ATriangleCoversTheDotCentresInsideIt)
{
    TestSurface surface(12, 12, BMF_24BPP);
    TestPath triangle({{0, 0}, {10, 0}, {0, 10}}, true);
    ASSERT_TRUE(fill(surface, triangle.get(), FP_ALTERNATEMODE));
    // Row y holds the dots left of the slanted edge: 10 - y of them; the bottom vertex row none.
    EXPECT_EQ(surface.count(kRed), 55);
    for (LONG y = 0; y < 12; ++y) {
        // Row y's dot x is inside while x + y < 10, since the slanted edge is a right edge and so
        // outside. That gives 10 - y dots, and none from row 10 on.
        LONG expected = std::max<LONG>(0, 10 - y);
        LONG run = 0;
        while (run < 12 && surface.at(run, y) == kRed)
            ++run;
        EXPECT_EQ(run, expected) << "row " << y;
    }
}

// The dot at x is taken when x lies in [left, right), and likewise for y. In 28.4, 16 units make a
// dot: half dots 8..40 is 0.5..2.5 and takes dots 1 and 2, while 17..49 is 1.06..3.06 and takes
// dots 2 and 3.
TEST(EngineFillPath, LeftAndTopEdgesAreInsideAndRightAndBottomOnesOutside)
{
    struct Case {
        const char* name;
        std::initializer_list<POINTL> points; // in 28.4
        std::vector<std::string> picture;
    };
    const Case cases[] = {
        {"whole dots", {{16, 16}, {48, 16}, {48, 48}, {16, 48}}, {"....", ".##.", ".##.", "...."}},
        {"half dots", {{8, 8}, {40, 8}, {40, 40}, {8, 40}}, {"....", ".##.", ".##.", "...."}},
        {"just past the centres", {{17, 17}, {49, 17}, {49, 49}, {17, 49}}, {"....", "....", "..##", "..##"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestSurface surface(4, 4, BMF_24BPP);
        // Passing fixed = true hands the points to the path unscaled, already in 28.4.
        TestPath square(c.points, true, true);
        ASSERT_TRUE(fill(surface, square.get(), FP_ALTERNATEMODE));
        EXPECT_EQ(surface.picture(kRed), c.picture);
    }
}

// Five tips on a circle of radius 18 about (20, 20) are joined every 144 degrees, so the edges
// cross. The central pentagon has winding number 2, which the alternate rule leaves empty and the
// winding rule fills.
TEST(EngineFillPath, AStarLeavesItsCentreOpenOnlyByTheAlternateRule)
{
    std::vector<POINTL> tips;
    for (int k = 0; k < 5; ++k) {
        // k = 0 starts at -pi/2, which puts the first tip at (20, 2) on the top row side.
        double angle = -std::numbers::pi / 2 + k * 4 * std::numbers::pi / 5;
        tips.push_back({static_cast<LONG>(std::lround(20 + 18 * std::cos(angle))),
                        static_cast<LONG>(std::lround(20 + 18 * std::sin(angle)))});
    }
    TestSurface alternate(40, 40, BMF_24BPP);
    TestSurface winding(40, 40, BMF_24BPP);
    TestPath star_a({tips[0], tips[1], tips[2], tips[3], tips[4]}, true);
    TestPath star_w({tips[0], tips[1], tips[2], tips[3], tips[4]}, true);
    ASSERT_TRUE(fill(alternate, star_a.get(), FP_ALTERNATEMODE));
    ASSERT_TRUE(fill(winding, star_w.get(), FP_WINDINGMODE));
    EXPECT_NE(alternate.at(20, 20), kRed);
    EXPECT_EQ(winding.at(20, 20), kRed);
    // The points of the star are filled either way.
    EXPECT_EQ(alternate.at(20, 5), kRed);
    EXPECT_EQ(winding.at(20, 5), kRed);
    // The pentagon in the middle adds well over 100 dots to the winding fill.
    EXPECT_GT(winding.count(kRed), alternate.count(kRed) + 100);
}

TEST(EngineFillPath, BezierCurvesAreFollowed)
{
    TestSurface surface(20, 16, BMF_24BPP);
    PATHOBJ* path = EngCreatePath();
    POINTFIX start{0, 0};
    // The points are in dots scaled by 16. At t = 1/2 the curve is at (P0 + 3P1 + 3P2 + P3) / 8 =
    // ((0 + 0 + 48 + 16) / 8, (0 + 48 + 48 + 0) / 8) = (8, 12).
    POINTFIX curve[] = {{0, 16 * 16}, {16 * 16, 16 * 16}, {16 * 16, 0}};
    ASSERT_TRUE(PATHOBJ_bMoveTo(path, start));
    ASSERT_TRUE(PATHOBJ_bPolyBezierTo(path, curve, 3));
    ASSERT_TRUE(PATHOBJ_bCloseFigure(path));
    ASSERT_TRUE(fill(surface, path, FP_ALTERNATEMODE));
    // The curve's middle is at (8, 12).
    EXPECT_EQ(surface.at(8, 11), kRed);
    EXPECT_NE(surface.at(8, 13), kRed);
    EXPECT_EQ(surface.at(1, 1), kRed);
    // The curve ends at x = 16, so (17, 1) lies outside the closed figure.
    EXPECT_NE(surface.at(17, 1), kRed);
    EngDeletePath(path);
}

// Width 6 about y = 10 spans [7, 13). Butt ends keep columns 10..29, giving 20 x 6 dots. Square
// ends add half the width at each end, columns 7..32, giving 26 x 6 dots.
TEST(EngineStrokePath, WideLineEndsFollowTheEndCap)
{
    struct Case {
        const char* name;
        ULONG cap;
        int dots;           // -1: only bounds checked
        bool past_the_ends; // dots beyond the ends on the centre line
    };
    const Case cases[] = {
        {"butt", ENDCAP_BUTT, 20 * 6, false},
        {"square", ENDCAP_SQUARE, 26 * 6, true},
        {"round", ENDCAP_ROUND, -1, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestSurface surface(40, 20, BMF_24BPP);
        TestPath line({{10, 10}, {30, 10}}, false);
        ASSERT_TRUE(stroke(surface, line.get(), wide(6.0f, c.cap)));
        // Six rows from 7 to 12 whatever the ends.
        EXPECT_EQ(surface.at(20, 7), kRed);
        EXPECT_EQ(surface.at(20, 12), kRed);
        EXPECT_NE(surface.at(20, 6), kRed);
        EXPECT_NE(surface.at(20, 13), kRed);
        if (c.dots >= 0) {
            EXPECT_EQ(surface.count(kRed), c.dots);
        }
        // (8, 10) and (31, 10) lie 2 dots beyond the ends, within the 3-dot reach of square and
        // round caps.
        EXPECT_EQ(surface.at(8, 10) == kRed, c.past_the_ends);
        EXPECT_EQ(surface.at(31, 10) == kRed, c.past_the_ends);
        // A round end has no corners.
        EXPECT_EQ(surface.at(7, 7) == kRed, c.cap == ENDCAP_SQUARE);
    }
}

TEST(EngineStrokePath, CornersOfWideLinesFollowTheJoin)
{
    struct Case {
        const char* name;
        ULONG join;
        bool corner;      // (32, 7): the tip of a mitre
        bool near_corner; // (32, 8): inside a round join too
    };
    const Case cases[] = {
        {"mitre", JOIN_MITER, true, true},
        {"round", JOIN_ROUND, false, true},
        {"bevel", JOIN_BEVEL, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestSurface surface(40, 40, BMF_24BPP);
        TestPath corner({{10, 10}, {30, 10}, {30, 30}}, false);
        // The horizontal part ends at x = 30 and the vertical part starts at y = 10, both with
        // butt ends. Only the join covers (30, 9), which is why every join must include it.
        ASSERT_TRUE(stroke(surface, corner.get(), wide(6.0f, ENDCAP_BUTT, c.join)));
        // The mitre reaches the outer corner (33, 7). A round join of radius 3 about (30, 10)
        // misses (32, 7) at about 3.6 and takes (32, 8) at about 2.8. The bevel edge x - y = 23
        // leaves (32, 8) out and keeps (30, 9).
        EXPECT_EQ(surface.at(32, 7) == kRed, c.corner);
        EXPECT_EQ(surface.at(32, 8) == kRed, c.near_corner);
        EXPECT_EQ(surface.at(30, 9), kRed); // every join closes the gap next to the corner
    }
}

TEST(EngineStrokePath, ACosmeticOutlineDrawsEachDotOnce)
{
    TestSurface surface(7, 7, BMF_1BPP);
    // Each side leaves out its last dot, which the next side starts on. Four sides of four dots
    // give the 16 border dots, each drawn once.
    TestPath square({{1, 1}, {5, 1}, {5, 5}, {1, 5}}, true);
    LINEATTRS cosmetic{};
    cosmetic.elWidth.l = 1;
    // With XOR a dot drawn twice would turn black again.
    ASSERT_TRUE(stroke(surface, square.get(), cosmetic, R2_XORPEN, kWhite));
    EXPECT_EQ(surface.picture(1), (std::vector<std::string>{
                                      ".......",
                                      ".#####.",
                                      ".#...#.",
                                      ".#...#.",
                                      ".#...#.",
                                      ".#####.",
                                      ".......",
                                  }));
}

// A styled line must be refused with ERROR_NOT_SUPPORTED and draw nothing.
TEST(EngineStrokePath, StyledLinesAreRefused)
{
    TestSurface surface(8, 8, BMF_24BPP);
    TestPath line({{0, 4}, {8, 4}}, false);
    LINEATTRS dashed{};
    dashed.fl = LA_STYLED;
    dashed.elWidth.l = 1;
    SetLastError(rk::test::kLastErrorSentinel);
    EXPECT_FALSE(stroke(surface, line.get(), dashed));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_SUPPORTED));
    EXPECT_EQ(surface.count(kRed), 0);
}

TEST(EngineStrokePath, StrokeAndFillPaintsTheOutlineOverTheInside)
{
    TestSurface surface(8, 8, BMF_24BPP);
    TestPath square({{1, 1}, {6, 1}, {6, 6}, {1, 6}}, true);
    BRUSHOBJ outline = solid(kRed);
    BRUSHOBJ inside = solid(0x00FF00);
    LINEATTRS cosmetic{};
    cosmetic.elWidth.l = 1;
    // The fill takes dots 1..5 in each direction. The outline then covers the 20 border dots of
    // the 6 x 6 square from 1 to 6, leaving a 4 x 4 green inside at 2..5.
    ASSERT_TRUE(EngStrokeAndFillPath(surface.get(), square.get(), nullptr, nullptr, &outline, &cosmetic, &inside,
                                     nullptr, 0x0D0D, FP_ALTERNATEMODE));
    EXPECT_EQ(surface.at(1, 1), kRed);
    EXPECT_EQ(surface.at(6, 6), kRed);
    EXPECT_EQ(surface.at(3, 3), 0x00FF00u);
    EXPECT_EQ(surface.count(kRed), 20);
    EXPECT_EQ(surface.count(0x00FF00), 16);
}

TEST(EnginePath, EnumerationGivesRunsOfOneKindWithTheirFigureFlags)
{
    PATHOBJ* path = EngCreatePath();
    POINTFIX lines[] = {{32, 0}, {32, 32}};
    POINTFIX curve[] = {{16, 48}, {0, 48}, {0, 16}};
    POINTFIX second[] = {{80, 80}};
    ASSERT_TRUE(PATHOBJ_bMoveTo(path, {0, 0}));
    ASSERT_TRUE(PATHOBJ_bPolyLineTo(path, lines, 2));
    ASSERT_TRUE(PATHOBJ_bPolyBezierTo(path, curve, 3));
    ASSERT_TRUE(PATHOBJ_bCloseFigure(path));
    ASSERT_TRUE(PATHOBJ_bMoveTo(path, {64, 64}));
    ASSERT_TRUE(PATHOBJ_bPolyLineTo(path, second, 1));
    // The path holds two line segments, one Bézier and the second figure's line, four curves in
    // all. Every coordinate is a multiple of 16, which makes the path all integers.
    EXPECT_EQ(path->cCurves, 4u);
    EXPECT_EQ(path->fl & PO_BEZIERS, static_cast<FLONG>(PO_BEZIERS));
    EXPECT_EQ(path->fl & PO_ALL_INTEGERS, static_cast<FLONG>(PO_ALL_INTEGERS));

    struct Run {
        FLONG flags;
        ULONG count;
    };
    const Run expected[] = {
        {PD_BEGINSUBPATH, 3},
        {PD_BEZIERS | PD_CLOSEFIGURE | PD_ENDSUBPATH, 3},
        {PD_BEGINSUBPATH | PD_ENDSUBPATH, 2},
    };
    // Each run holds points of one kind. The start point counts in the first run, and the close
    // and end flags ride on the figure's last run.
    PATHOBJ_vEnumStart(path);
    PATHDATA data{};
    for (size_t i = 0; i < 3; ++i) {
        BOOL more = PATHOBJ_bEnum(path, &data);
        EXPECT_EQ(more, i < 2 ? TRUE : FALSE) << "run " << i;
        EXPECT_EQ(data.flags, expected[i].flags) << "run " << i;
        EXPECT_EQ(data.count, expected[i].count) << "run " << i;
    }
    // The last run's points are the second figure's move point (64, 64) followed by (80, 80).
    EXPECT_EQ(data.pptfx[1].x, 80);

    RECTFX bounds{};
    PATHOBJ_vGetBounds(path, &bounds);
    EXPECT_EQ(bounds.xLeft, 0);
    EXPECT_EQ(bounds.yBottom, 80);
    // Bézier points come in threes, so two points are refused.
    EXPECT_FALSE(PATHOBJ_bPolyBezierTo(path, curve, 2));
    EngDeletePath(path);

    PATHOBJ* empty = EngCreatePath();
    EXPECT_FALSE(PATHOBJ_bPolyLineTo(empty, lines, 2)); // no figure begun
    EngDeletePath(empty);
}
