// Painting with mixes, cosmetic lines, and clipping by rectangle lists in every drawing service.
#include "gdi_fixtures.h"

#include <rkplatform/windows.h>

#include <functional>

using rk::test::solid;
using rk::test::TestClip;
using rk::test::TestPath;
using rk::test::TestSurface;
using rk::test::kBlack;
using rk::test::kRed;
using rk::test::kWhite;

namespace {

// Pairs a binary raster operation with its expected result, worked bitwise on whole ULONGs;
// callers mask the result down to the width of a dot.
struct MixCase {
    int mix;
    std::function<ULONG(ULONG pen, ULONG d)> expect;
};

// All sixteen binary operations from R2_BLACK to R2_WHITE. Complements such as ~p set bits above a
// dot's width, which is why each check masks with 0xFFFFFF or 1.
const MixCase kMixes[] = {
    {R2_BLACK, [](ULONG, ULONG) { return 0u; }},
    {R2_NOTMERGEPEN, [](ULONG p, ULONG d) { return ~(p | d); }},
    {R2_MASKNOTPEN, [](ULONG p, ULONG d) { return ~p & d; }},
    {R2_NOTCOPYPEN, [](ULONG p, ULONG) { return ~p; }},
    {R2_MASKPENNOT, [](ULONG p, ULONG d) { return p & ~d; }},
    {R2_NOT, [](ULONG, ULONG d) { return ~d; }},
    {R2_XORPEN, [](ULONG p, ULONG d) { return p ^ d; }},
    {R2_NOTMASKPEN, [](ULONG p, ULONG d) { return ~(p & d); }},
    {R2_MASKPEN, [](ULONG p, ULONG d) { return p & d; }},
    {R2_NOTXORPEN, [](ULONG p, ULONG d) { return ~(p ^ d); }},
    {R2_NOP, [](ULONG, ULONG d) { return d; }},
    {R2_MERGENOTPEN, [](ULONG p, ULONG d) { return ~p | d; }},
    {R2_COPYPEN, [](ULONG p, ULONG) { return p; }},
    {R2_MERGEPENNOT, [](ULONG p, ULONG d) { return p | ~d; }},
    {R2_MERGEPEN, [](ULONG p, ULONG d) { return p | d; }},
    {R2_WHITE, [](ULONG, ULONG) { return ~0u; }},
};

} // namespace

// Each mix runs once on a 24-bit dot and then on a 1-bit surface for both pen values over both
// destination values. That covers the full truth table of the operation.
TEST(EnginePaint, EveryMixCombinesTheBrushWithTheDestination)
{
    for (const auto& c : kMixes) {
        SCOPED_TRACE("mix " + std::to_string(c.mix));
        TestSurface colour(1, 1, BMF_24BPP);
        // For R2_XORPEN this gives 0xC0A030 ^ 0x5A0FF0 = 0x9AAFC0. The two values differ in every
        // byte, so a wrong operation shows up in each channel.
        const ULONG pen = 0xC0A030, d = 0x5A0FF0;
        colour.set(0, 0, d);
        BRUSHOBJ brush = solid(pen);
        // Only the foreground byte counts for a solid brush.
        ASSERT_TRUE(EngPaint(colour.get(), nullptr, &brush, nullptr, static_cast<MIX>(0x0100 | c.mix)));
        // Masking to 24 bits turns R2_WHITE's ~0u into 0xFFFFFF and drops the top byte that other
        // complements set.
        EXPECT_EQ(colour.at(0, 0), c.expect(pen, d) & 0xFFFFFF);

        // Dot 0 keeps the black a new bitmap starts with and dot 1 is set white. One paint
        // therefore checks both destination values.
        for (ULONG p : {0u, 1u}) {
            TestSurface mono(2, 1, BMF_1BPP);
            mono.set(1, 0, 1);
            BRUSHOBJ bit = solid(p != 0 ? kWhite : kBlack);
            // Here the plain mix is passed, with no background byte above it.
            ASSERT_TRUE(EngPaint(mono.get(), nullptr, &bit, nullptr, static_cast<MIX>(c.mix)));
            EXPECT_EQ(mono.at(0, 0), c.expect(p, 0) & 1u) << "pen " << p << " on black";
            EXPECT_EQ(mono.at(1, 0), c.expect(p, 1) & 1u) << "pen " << p << " on white";
        }
    }
}

// Zero, 17 (past R2_WHITE) and 0x0D00 (no foreground mix in the low byte) must all fail with
// ERROR_INVALID_PARAMETER.
TEST(EnginePaint, AMixOutsideTheBinaryOperationsIsRefused)
{
    TestSurface surface(1, 1, BMF_24BPP);
    BRUSHOBJ brush = solid(kRed);
    for (MIX mix : {0u, 17u, 0x0D00u}) {
        // The sentinel shows that the failing call itself set the error, rather than leaving an
        // older value in place.
        SetLastError(rk::test::kLastErrorSentinel);
        EXPECT_FALSE(EngPaint(surface.get(), nullptr, &brush, nullptr, mix)) << mix;
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    }
    // After three refused calls the single dot still holds the black it was created with.
    EXPECT_EQ(surface.at(0, 0), kBlack);
}

// Each case draws a red line on a fresh 6 x 4 surface. The first dot is drawn and the last is not:
// rightwards from (1, 1) to (5, 1) lights x = 1..4, and a zero-length line lights nothing.
TEST(EngineLineTo, LinesStartOnTheirFirstDotAndLeaveOutTheirLast)
{
    struct Case {
        const char* name;
        POINTL from;
        POINTL to;
        std::vector<std::string> picture;
    };
    const Case cases[] = {
        {"rightwards", {1, 1}, {5, 1}, {"......", ".####.", "......", "......"}},
        {"leftwards", {5, 2}, {1, 2}, {"......", "......", "..####", "......"}},
        {"downwards", {2, 0}, {2, 3}, {"..#...", "..#...", "..#...", "......"}},
        {"diagonal", {0, 0}, {3, 3}, {"#.....", ".#....", "..#...", "......"}},
        {"up and left", {4, 3}, {1, 0}, {"......", "..#...", "...#..", "....#."}},
        {"a single point", {3, 3}, {3, 3}, {"......", "......", "......", "......"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestSurface surface(6, 4, BMF_24BPP);
        BRUSHOBJ brush = solid(kRed);
        // 0x0D0D puts R2_COPYPEN (13) in both mix bytes.
        ASSERT_TRUE(EngLineTo(surface.get(), nullptr, &brush, c.from.x, c.from.y, c.to.x, c.to.y, nullptr, 0x0D0D));
        EXPECT_EQ(surface.picture(kRed), c.picture);
    }
}

// From (1, 1) to (11, 4) dx is 10 and dy is 3, so the line steps by column. It takes exactly one
// dot in each of columns 1..10 and none at the left-out end.
TEST(EngineLineTo, ShallowLinesTakeOneDotPerColumnBetweenTheirEnds)
{
    TestSurface surface(12, 6, BMF_1BPP);
    // The surface starts white so that the black line's dots are the only ones reading 0.
    surface.fill(1);
    BRUSHOBJ black = solid(kBlack);
    ASSERT_TRUE(EngLineTo(surface.get(), nullptr, &black, 1, 1, 11, 4, nullptr, 0x0D0D));
    EXPECT_EQ(surface.count(0), 10);
    EXPECT_EQ(surface.at(1, 1), 0u);
    for (LONG x = 1; x < 11; ++x) {
        int in_column = 0;
        for (LONG y = 0; y < 6; ++y)
            in_column += surface.at(x, y) == 0 ? 1 : 0;
        EXPECT_EQ(in_column, 1) << "column " << x;
    }
    // The end point (11, 4) is left out, so it stays white.
    EXPECT_EQ(surface.at(11, 4), 1u);
}

namespace {

// Three rectangles, two of them overlapping.
TestClip three_rects()
{
    // The union has area 6 + 8 + 6 minus the 2-dot overlap {2, 2, 4, 3}, which is 18 dots.
    // Returning the prvalue relies on guaranteed copy elision because TestClip has no copy or move
    // constructor.
    return TestClip({{1, 1, 4, 3}, {2, 2, 6, 4}, {8, 5, 11, 7}});
}

// The union of three_rects as picture() draws it on a 12 x 8 surface. Row 2 joins the first
// rectangle's x 1..3 with the second's x 2..5.
const std::vector<std::string> kUnion = {
    "............", ".###........", ".#####......", "..####......",
    "............", "........###.", "........###.", "............",
};

using Service = std::function<BOOL(TestSurface&, CLIPOBJ*)>;

struct ServiceCase {
    const char* name;
    Service draw; // draws kRed over the whole 12 x 8 surface
};

// Every service paints the whole surface red, so only the clip can limit the red to kUnion. The
// paths and lines run past the edges (-1 to 13) so that no edge rule leaves a border dot
// unpainted.
std::vector<ServiceCase> services()
{
    std::vector<ServiceCase> out;
    out.push_back({"EngBitBlt pattern", [](TestSurface& t, CLIPOBJ* clip) {
                       BRUSHOBJ brush = solid(kRed);
                       RECTL all{0, 0, 12, 8};
                       return EngBitBlt(t.get(), nullptr, nullptr, clip, nullptr, &all, nullptr, nullptr, &brush,
                                        nullptr, ROP4_FROM_ROP3(R3_PATCOPY));
                   }});
    // The 12 x 8 red source lives only inside the lambda, which is long enough for the copy.
    out.push_back({"EngCopyBits", [](TestSurface& t, CLIPOBJ* clip) {
                       TestSurface source(12, 8, BMF_24BPP);
                       source.fill(kRed);
                       RECTL all{0, 0, 12, 8};
                       POINTL from{0, 0};
                       return EngCopyBits(t.get(), source.get(), clip, nullptr, &all, &from);
                   }});
    // Every source dot is red, so any sampling of the 2 x 2 source stretched to 12 x 8 gives red.
    out.push_back({"EngStretchBlt", [](TestSurface& t, CLIPOBJ* clip) {
                       TestSurface source(2, 2, BMF_24BPP);
                       source.fill(kRed);
                       RECTL all{0, 0, 12, 8};
                       RECTL from{0, 0, 2, 2};
                       return EngStretchBlt(t.get(), source.get(), nullptr, clip, nullptr, nullptr, nullptr, &all,
                                            &from, nullptr, COLORONCOLOR);
                   }});
    out.push_back({"EngPaint", [](TestSurface& t, CLIPOBJ* clip) {
                       BRUSHOBJ brush = solid(kRed);
                       return EngPaint(t.get(), clip, &brush, nullptr, 0x0D0D);
                   }});
    out.push_back({"EngFillPath", [](TestSurface& t, CLIPOBJ* clip) {
                       TestPath path({{-1, -1}, {13, -1}, {13, 9}, {-1, 9}}, true);
                       BRUSHOBJ brush = solid(kRed);
                       return EngFillPath(t.get(), path.get(), clip, &brush, nullptr, 0x0D0D, FP_ALTERNATEMODE);
                   }});
    // Width 12 about y = 4 covers rows -2..9, and the square caps carry the ends past x = -2 and x
    // = 14.
    out.push_back({"EngStrokePath wide", [](TestSurface& t, CLIPOBJ* clip) {
                       TestPath path({{-2, 4}, {14, 4}}, false);
                       BRUSHOBJ brush = solid(kRed);
                       LINEATTRS line{};
                       line.fl = LA_GEOMETRIC;
                       line.iEndCap = ENDCAP_SQUARE;
                       line.elWidth.e = 12.0f;
                       return EngStrokePath(t.get(), path.get(), clip, nullptr, &brush, nullptr, &line, 0x0D0D);
                   }});
    out.push_back({"EngStrokeAndFillPath", [](TestSurface& t, CLIPOBJ* clip) {
                       TestPath path({{-1, -1}, {13, -1}, {13, 9}, {-1, 9}}, true);
                       BRUSHOBJ brush = solid(kRed);
                       LINEATTRS line{};
                       line.elWidth.l = 1;
                       return EngStrokeAndFillPath(t.get(), path.get(), clip, nullptr, &brush, &line, &brush, nullptr,
                                                   0x0D0D, FP_WINDINGMODE);
                   }});
    // The left-out end at x = 13 lies off the surface anyway. The && stops drawing at the first
    // failed line.
    out.push_back({"EngLineTo on every row", [](TestSurface& t, CLIPOBJ* clip) {
                       BRUSHOBJ brush = solid(kRed);
                       BOOL ok = TRUE;
                       for (LONG y = 0; y < 8; ++y)
                           ok = ok && EngLineTo(t.get(), clip, &brush, -1, y, 13, y, nullptr, 0x0D0D);
                       return ok;
                   }});
    // The zeroed STROBJ carries no glyphs, so the red can only come from the opaque rectangle
    // painted with box.
    out.push_back({"EngTextOut opaque box", [](TestSurface& t, CLIPOBJ* clip) {
                       STROBJ text{};
                       RECTL all{0, 0, 12, 8};
                       BRUSHOBJ ink = solid(kBlack);
                       BRUSHOBJ box = solid(kRed);
                       return EngTextOut(t.get(), &text, nullptr, clip, nullptr, &all, &ink, &box, nullptr, 0x0D0D);
                   }});
    return out;
}

} // namespace

TEST(EngineClip, EveryServiceDrawsOnlyInsideTheClipRectangles)
{
    for (const auto& service : services()) {
        SCOPED_TRACE(service.name);
        TestSurface surface(12, 8, BMF_24BPP);
        TestClip clip = three_rects();
        ASSERT_TRUE(service.draw(surface, clip.get()));
        EXPECT_EQ(surface.picture(kRed), kUnion);
    }
}

// XOR with white on a black 1-bit surface would turn a dot in the overlap back to black if it were
// drawn twice. A result equal to kUnion therefore shows each dot was painted once.
TEST(EngineClip, OverlappingRectanglesDrawEachDotOnce)
{
    TestSurface surface(12, 8, BMF_1BPP);
    TestClip clip = three_rects();
    BRUSHOBJ white = solid(kWhite);
    ASSERT_TRUE(EngPaint(surface.get(), clip.get(), &white, nullptr, R2_XORPEN));
    EXPECT_EQ(surface.picture(1), kUnion);
}

// An empty list still lets the paint succeed, but no dot changes.
TEST(EngineClip, AnEmptyListClipsEverythingAway)
{
    TestSurface surface(4, 4, BMF_24BPP);
    TestClip clip({});
    BRUSHOBJ brush = solid(kRed);
    ASSERT_TRUE(EngPaint(surface.get(), clip.get(), &brush, nullptr, 0x0D0D));
    EXPECT_EQ(surface.count(kRed), 0);
}

TEST(EngineClip, EnumerationHandsOutDisjointRectanglesInTheOrderAsked)
{
    TestClip clip = three_rects();
    // More than one rectangle makes the clip complex. Its bounds take left 1 from the first
    // rectangle and bottom 7 from the third.
    EXPECT_EQ(clip.get()->iDComplexity, DC_COMPLEX);
    EXPECT_EQ(clip.get()->rclBounds.left, 1);
    EXPECT_EQ(clip.get()->rclBounds.bottom, 7);

    for (ULONG direction : {static_cast<ULONG>(CD_RIGHTDOWN), static_cast<ULONG>(CD_LEFTUP)}) {
        SCOPED_TRACE(direction == CD_RIGHTDOWN ? "right and down" : "left and up");
        // With a limit of 0 the call returns the rectangle count. The union needs at least three
        // disjoint rectangles, so a limit of 1 is exceeded and the call is expected to answer
        // 0xFFFFFFFF.
        ULONG count = CLIPOBJ_cEnumStart(clip.get(), TRUE, CT_RECTANGLES, direction, 0);
        ASSERT_GT(count, 0u);
        EXPECT_EQ(CLIPOBJ_cEnumStart(clip.get(), TRUE, CT_RECTANGLES, direction, 1), 0xFFFFFFFFu);
        // A buffer with room for two rectangles pages through them.
        struct {
            ULONG c;
            RECTL rects[2];
        } buffer;
        std::vector<RECTL> rects;
        BOOL more = TRUE;
        // The call that reports no more may still hand out rectangles, so each batch is appended
        // before the loop tests more.
        while (more) {
            more = CLIPOBJ_bEnum(clip.get(), sizeof buffer, reinterpret_cast<ULONG*>(&buffer));
            // The buffer has room for two rectangles, so each call may fill at most two.
            ASSERT_LE(buffer.c, 2u);
            rects.insert(rects.end(), buffer.rects, buffer.rects + buffer.c);
        }
        ASSERT_EQ(rects.size(), count);
        int area = 0;
        for (size_t i = 0; i < rects.size(); ++i) {
            area += (rects[i].right - rects[i].left) * (rects[i].bottom - rects[i].top);
            for (size_t j = i + 1; j < rects.size(); ++j) {
                // Right and bottom are exclusive, so rectangles that only share an edge count as
                // apart.
                bool apart = rects[i].right <= rects[j].left || rects[j].right <= rects[i].left ||
                             rects[i].bottom <= rects[j].top || rects[j].bottom <= rects[i].top;
                EXPECT_TRUE(apart) << i << " and " << j;
            }
            if (i > 0) {
                // Only the tops are compared, because rectangles in the same band may share a top.
                bool in_order = direction == CD_RIGHTDOWN ? rects[i - 1].top <= rects[i].top
                                                          : rects[i - 1].top >= rects[i].top;
                EXPECT_TRUE(in_order) << "rectangle " << i;
            }
        }
        // Disjoint pieces whose areas add up to the union's 18 dots cover the union exactly.
        EXPECT_EQ(area, 18);
    }
}

TEST(EngineClip, OneRectangleIsASimpleClip)
{
    TestClip clip({{2, 3, 7, 9}});
    EXPECT_EQ(clip.get()->iDComplexity, DC_RECT);
    EXPECT_EQ(clip.get()->rclBounds.left, 2);
    EXPECT_EQ(clip.get()->rclBounds.top, 3);
    EXPECT_EQ(clip.get()->rclBounds.right, 7);
    EXPECT_EQ(clip.get()->rclBounds.bottom, 9);
    // A CLIPOBJ not made by EngCreateClip must be refused by set_clip_rectangles.
    CLIPOBJ own{};
    EXPECT_FALSE(rk::platform::set_clip_rectangles(&own, std::vector<RECTL>{{0, 0, 1, 1}}));
}
