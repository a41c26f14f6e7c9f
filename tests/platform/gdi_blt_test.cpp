// Block transfers of the engine: raster operations on both formats, transfers between formats,
// masks, overlapping copies, copying and stretching.
#include "gdi_fixtures.h"

#include <rkplatform/windows.h>

#include <functional>

using rk::test::solid;
using rk::test::TestSurface;
using rk::test::kBlack;
using rk::test::kWhite;

namespace {

// One raster operation under test. The expected function computes the result bitwise on whole
// ULONG words from the pattern, source and destination values; each caller masks it to the bits
// its surface holds.
struct RopCase {
    const char* name;
    BYTE rop;
    std::function<ULONG(ULONG p, ULONG s, ULONG d)> expect;
};

// Each code is paired with the formula it must apply. The last entry is given by number only: its
// formula yields the destination where the source bit is 1 and the pattern where it is 0 (s = 1: p
// ^ (d ^ p) = d; s = 0: p).
const RopCase kRops[] = {
    {"SRCCOPY", R3_SRCCOPY, [](ULONG, ULONG s, ULONG) { return s; }},
    {"PATCOPY", R3_PATCOPY, [](ULONG p, ULONG, ULONG) { return p; }},
    {"BLACKNESS", R3_BLACKNESS, [](ULONG, ULONG, ULONG) { return 0u; }},
    {"WHITENESS", R3_WHITENESS, [](ULONG, ULONG, ULONG) { return ~0u; }},
    {"SRCAND", R3_SRCAND, [](ULONG, ULONG s, ULONG d) { return s & d; }},
    {"SRCPAINT", R3_SRCPAINT, [](ULONG, ULONG s, ULONG d) { return s | d; }},
    {"SRCINVERT", R3_SRCINVERT, [](ULONG, ULONG s, ULONG d) { return s ^ d; }},
    {"NOTSRCCOPY", R3_NOTSRCCOPY, [](ULONG, ULONG s, ULONG) { return ~s; }},
    {"DSTINVERT", R3_DSTINVERT, [](ULONG, ULONG, ULONG d) { return ~d; }},
    {"MERGECOPY", R3_MERGECOPY, [](ULONG p, ULONG s, ULONG) { return p & s; }},
    {"PATINVERT", R3_PATINVERT, [](ULONG p, ULONG, ULONG d) { return p ^ d; }},
    {"PSDPxax", 0xB8, [](ULONG p, ULONG s, ULONG d) { return p ^ (s & (d ^ p)); }},
};

// Passes no mask, mask origin, colour info or brush origin, so these transfers run without a mask.
// A null source turns into a null source surface, which lets tests check operations that need no
// source.
BOOL blt(TestSurface& target, TestSurface* source, RECTL rect, POINTL from, BRUSHOBJ* brush, ROP4 rop,
         XLATEOBJ* xlate = nullptr, CLIPOBJ* clip = nullptr)
{
    return EngBitBlt(target.get(), source != nullptr ? source->get() : nullptr, nullptr, clip, xlate, &rect, &from,
                     nullptr, brush, nullptr, rop);
}

} // namespace

TEST(EngineBitBlt, RopsCombinePatternSourceAndDestinationOnColourDots)
{
    // Three different values, so each formula gives its own answer. SRCAND, for example, gives
    // 0x55AA0F & 0x336699 = 0x112209.
    const ULONG p = 0xF0F00F, s = 0x55AA0F, d = 0x336699;
    for (const auto& c : kRops) {
        SCOPED_TRACE(c.name);
        TestSurface target(1, 1, BMF_24BPP);
        TestSurface source(1, 1, BMF_24BPP);
        target.set(0, 0, d);
        source.set(0, 0, s);
        BRUSHOBJ brush = solid(p);
        ASSERT_TRUE(blt(target, &source, {0, 0, 1, 1}, {0, 0}, &brush, ROP4_FROM_ROP3(c.rop)));
        // The mask keeps the 24 bits a dot holds. WHITENESS gives ~0u = 0xFFFFFFFF and NOTSRCCOPY
        // gives ~0x55AA0F = 0xFFAA55F0, so both need their top byte dropped: 0xFFFFFF and
        // 0xAA55F0.
        EXPECT_EQ(target.at(0, 0), c.expect(p, s, d) & 0xFFFFFF);
    }
}

TEST(EngineBitBlt, RopsCombineBitsOnOneBitDots)
{
    // The four source and destination bit pairs side by side, once for each pattern bit.
    for (const auto& c : kRops) {
        for (ULONG p : {0u, 1u}) {
            SCOPED_TRACE(std::string(c.name) + (p != 0 ? " white brush" : " black brush"));
            TestSurface target(4, 1, BMF_1BPP);
            TestSurface source(4, 1, BMF_1BPP);
            // Dot x holds source bit (x >> 1) & 1 and destination bit x & 1. Dots 0..3 therefore
            // give the pairs (0,0), (0,1), (1,0), (1,1), all four inputs of the truth table for
            // this pattern bit.
            for (LONG x = 0; x < 4; ++x) {
                source.set(x, 0, (x >> 1) & 1);
                target.set(x, 0, x & 1);
            }
            // Pattern bit 1 is given as a white brush and 0 as a black one, because a white colour
            // lands as 1 on a one-bit surface.
            BRUSHOBJ brush = solid(p != 0 ? kWhite : kBlack);
            ASSERT_TRUE(blt(target, &source, {0, 0, 4, 1}, {0, 0}, &brush, ROP4_FROM_ROP3(c.rop)));
            for (LONG x = 0; x < 4; ++x)
                EXPECT_EQ(target.at(x, 0), c.expect(p, (x >> 1) & 1, x & 1) & 1u) << "dot " << x;
        }
    }
}

TEST(EngineBitBlt, SourcesAreTranslatedBetweenFormats)
{
    // Table translation: source index 0 becomes 0x0000FF and index 1 becomes 0x00FF00.
    ULONG two_colours[] = {0x0000FF, 0x00FF00};
    XLATEOBJ table{};
    table.flXlate = XO_TABLE;
    table.cEntries = 2;
    table.pulXlate = two_colours;
    // Maps index 0 to white and 1 to black. On a one-bit target white lands as 1, so {0, 1, 0}
    // turns into {1, 0, 1}.
    ULONG inverting[] = {kWhite, kBlack};
    XLATEOBJ invert{};
    invert.flXlate = XO_TABLE;
    invert.cEntries = 2;
    invert.pulXlate = inverting;

    struct Case {
        const char* name;
        ULONG source_format;
        ULONG target_format;
        XLATEOBJ* xlate;
        ULONG source[3];
        ULONG expect[3];
    };
    // Without a table, a colour source becomes 1 on a one-bit target only for exactly kWhite.
    // 0xFFFFFE, one below white, still becomes 0.
    const Case cases[] = {
        {"1-bit to colour in black and white", BMF_1BPP, BMF_24BPP, nullptr, {0, 1, 0}, {kBlack, kWhite, kBlack}},
        {"1-bit to colour through the table", BMF_1BPP, BMF_24BPP, &table, {0, 1, 1}, {0x0000FF, 0x00FF00, 0x00FF00}},
        {"colour to 1-bit: only white is white", BMF_24BPP, BMF_1BPP, nullptr, {kWhite, 0xFFFFFE, 0x000001}, {1, 0, 0}},
        {"1-bit to 1-bit through an inverting table", BMF_1BPP, BMF_1BPP, &invert, {0, 1, 0}, {1, 0, 1}},
        {"colour to colour keeps the colour", BMF_24BPP, BMF_24BPP, nullptr, {0x123456, 0, kWhite}, {0x123456, 0, kWhite}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestSurface source(3, 1, c.source_format);
        TestSurface target(3, 1, c.target_format);
        for (LONG x = 0; x < 3; ++x)
            source.set(x, 0, c.source[x]);
        RECTL rect{0, 0, 3, 1};
        POINTL from{0, 0};
        // The null between the surfaces is the clip, so the whole rectangle is copied through the
        // case's translation, or through none.
        ASSERT_TRUE(EngCopyBits(target.get(), source.get(), nullptr, c.xlate, &rect, &from));
        for (LONG x = 0; x < 3; ++x)
            EXPECT_EQ(target.at(x, 0), c.expect[x]) << "dot " << x;
    }
}

TEST(EngineBitBlt, AMaskChoosesBetweenTheTwoOperations)
{
    TestSurface target(4, 1, BMF_24BPP);
    TestSurface source(4, 1, BMF_24BPP);
    TestSurface mask(4, 1, BMF_1BPP);
    source.fill(rk::test::kRed);
    // Mask dots 1 and 3 are set, so only those two target dots should take the red source.
    mask.set(1, 0, 1);
    mask.set(3, 0, 1);
    RECTL rect{0, 0, 4, 1};
    POINTL from{0, 0};
    POINTL mask_from{0, 0};
    // 0xAACC: copy the source where the mask is set, leave the destination where it is clear.
    ASSERT_TRUE(EngBitBlt(target.get(), source.get(), mask.get(), nullptr, nullptr, &rect, &from, &mask_from, nullptr,
                          nullptr, 0xAACC));
    // The target starts black, so the clear mask dots 0 and 2 stay black ('.') and only 1 and 3
    // turn red ('#').
    EXPECT_EQ(target.picture(rk::test::kRed), std::vector<std::string>{".#.#"});

    // The sentinel is set first, so the error check below can tell that the failing call set the
    // last error.
    SetLastError(rk::test::kLastErrorSentinel);
    // The same mask-using operation without a mask surface is refused as an invalid parameter.
    EXPECT_FALSE(EngBitBlt(target.get(), source.get(), nullptr, nullptr, nullptr, &rect, &from, nullptr, nullptr,
                           nullptr, 0xAACC));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

TEST(EngineBitBlt, TransfersNeedWhatTheirOperationUses)
{
    TestSurface target(2, 2, BMF_24BPP);
    // A colour of 0xFFFFFFFF marks a brush that has no solid colour. The case name calls it a
    // pattern brush, and a pattern copy refuses it just as it refuses no brush.
    BRUSHOBJ pattern_brush = solid(0xFFFFFFFF);
    struct Case {
        const char* name;
        BRUSHOBJ* brush;
        BYTE rop;
    };
    // Every case passes no source. The source copy lacks a source, and both pattern copies lack a
    // usable brush.
    const Case cases[] = {
        {"source copy without a source", nullptr, R3_SRCCOPY},
        {"pattern copy without a brush", nullptr, R3_PATCOPY},
        {"pattern copy with a pattern brush", &pattern_brush, R3_PATCOPY},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetLastError(rk::test::kLastErrorSentinel);
        EXPECT_FALSE(blt(target, nullptr, {0, 0, 2, 2}, {0, 0}, c.brush, ROP4_FROM_ROP3(c.rop)));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    }
    // WHITENESS uses neither source nor pattern, so it succeeds with both absent and whitens all 4
    // dots of the 2 x 2 target.
    EXPECT_TRUE(blt(target, nullptr, {0, 0, 2, 2}, {0, 0}, nullptr, ROP4_FROM_ROP3(R3_WHITENESS)));
    EXPECT_EQ(target.count(kWhite), 4);
}

TEST(EngineBitBlt, OnlyTheDotsTheSourceHasAreTransferred)
{
    TestSurface source(4, 4, BMF_24BPP);
    TestSurface target(6, 6, BMF_24BPP);
    source.fill(rk::test::kRed);
    // Target (x, y) reads source (x + 2, y + 2). Only target dots 0..1 in each direction map onto
    // the 4 x 4 source, which gives 4 red dots.
    ASSERT_TRUE(blt(target, &source, {0, 0, 6, 6}, {2, 2}, nullptr, ROP4_FROM_ROP3(R3_SRCCOPY)));
    EXPECT_EQ(target.count(rk::test::kRed), 4);
    // Target (1, 1) reads source (3, 3), the last source dot. Target (2, 2) would read source (4,
    // 4), which lies outside, so it keeps its black.
    EXPECT_EQ(target.at(1, 1), rk::test::kRed);
    EXPECT_EQ(target.at(2, 2), kBlack);
}

TEST(EngineBitBlt, CopyWithinOneSurfaceReadsBeforeWriting)
{
    for (ULONG format : {BMF_24BPP, BMF_1BPP}) {
        TestSurface surface(6, 1, format);
        const ULONG row[] = {1, 0, 1, 1, 0, 0};
        for (LONG x = 0; x < 6; ++x)
            surface.set(x, 0, row[x] != 0 ? (surface.mono() ? 1 : kWhite) : 0);
        // Target dots 1..5 take source dots 0..4 of the same row, a shift of one dot to the right.
        // From 1 0 1 1 0 0 this gives 1 1 0 1 1 0. Copying left to right while writing in place
        // would carry the first 1 along and give 1 1 1 1 1 1.
        RECTL rect{1, 0, 6, 1};
        POINTL from{0, 0};
        ASSERT_TRUE(EngCopyBits(surface.get(), surface.get(), nullptr, nullptr, &rect, &from));
        EXPECT_EQ(surface.picture(surface.mono() ? 1 : kWhite), std::vector<std::string>{"##.##."});
    }
}

TEST(EngineStretchBlt, EnlargingRepeatsEachDot)
{
    TestSurface source(2, 2, BMF_24BPP);
    TestSurface target(4, 4, BMF_24BPP);
    const ULONG colours[] = {0x0000FF, 0x00FF00, 0xFF0000, 0x808080};
    // Dot i sits at x = i % 2, y = i / 2, so the colours run row by row: blue, green, then red,
    // grey.
    for (LONG i = 0; i < 4; ++i)
        source.set(i % 2, i / 2, colours[i]);
    RECTL to{0, 0, 4, 4};
    RECTL from{0, 0, 2, 2};
    ASSERT_TRUE(EngStretchBlt(target.get(), source.get(), nullptr, nullptr, nullptr, nullptr, nullptr, &to, &from,
                              nullptr, COLORONCOLOR));
    for (LONG y = 0; y < 4; ++y)
        for (LONG x = 0; x < 4; ++x)
            EXPECT_EQ(target.at(x, y), colours[(y / 2) * 2 + x / 2]) << x << "," << y;
}

TEST(EngineStretchBlt, ShrinkingKeepsThinLinesOnlyInTheModesThatKeepThem)
{
    struct Case {
        const char* name;
        ULONG mode;
        ULONG line;       // the 1-dot line's value in the source
        int line_columns; // columns of the line colour left after shrinking 4:1
    };
    const Case cases[] = {
        {"black on white keeps a black line", BLACKONWHITE, 0, 1},
        {"colour on colour samples past it", COLORONCOLOR, 0, 0},
        {"halftone samples past it", HALFTONE, 0, 0},
        {"white on black keeps a white line", WHITEONBLACK, 1, 1},
    };
    for (ULONG target_format : {BMF_1BPP, BMF_24BPP}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (target_format == BMF_1BPP ? " (1-bit)" : " (24-bit)"));
            TestSurface source(16, 4, BMF_1BPP);
            // The background is the opposite value of the line, so the line is the only dot of its
            // value in the source.
            source.fill(1 - c.line);
            for (LONG y = 0; y < 4; ++y)
                source.set(5, y, c.line);
            TestSurface target(4, 4, target_format);
            RECTL to{0, 0, 4, 4};
            // Shrinking 16 columns to 4 maps each target column onto 4 source columns. The line in
            // source column 5 falls in the group 4..7, which is target column 1.
            RECTL from{0, 0, 16, 4};
            ASSERT_TRUE(EngStretchBlt(target.get(), source.get(), nullptr, nullptr, nullptr, nullptr, nullptr, &to,
                                      &from, nullptr, c.mode));
            // On a colour target, value 1 of the one-bit source lands as white and 0 lands as
            // black.
            ULONG line_dot = target.mono() ? c.line : (c.line != 0 ? kWhite : kBlack);
            // Each kept column is 4 dots high, so one kept line gives 4 dots of its value and a
            // dropped one gives none.
            EXPECT_EQ(target.count(line_dot), 4 * c.line_columns);
            if (c.line_columns == 1) {
                for (LONG y = 0; y < 4; ++y)
                    EXPECT_EQ(target.at(1, y), line_dot);
            }
        }
    }
}

TEST(EngineStretchBlt, ATargetGivenRightToLeftMirrors)
{
    TestSurface source(3, 1, BMF_24BPP);
    TestSurface target(3, 1, BMF_24BPP);
    source.set(0, 0, 0x0000FF);
    source.set(1, 0, 0x00FF00);
    source.set(2, 0, 0xFF0000);
    // The target rectangle's left (3) is greater than its right (0). The transfer then runs right
    // to left, so target dot 0 receives source dot 2.
    RECTL to{3, 0, 0, 1};
    RECTL from{0, 0, 3, 1};
    ASSERT_TRUE(EngStretchBlt(target.get(), source.get(), nullptr, nullptr, nullptr, nullptr, nullptr, &to, &from,
                              nullptr, COLORONCOLOR));
    EXPECT_EQ(target.at(0, 0), 0xFF0000u);
    EXPECT_EQ(target.at(1, 0), 0x00FF00u);
    EXPECT_EQ(target.at(2, 0), 0x0000FFu);
}

TEST(EngineObjects, TranslationAndBrushServicesAnswerFromTheirRecords)
{
    ULONG entries[] = {0x0000FF, 0x00FF00};
    XLATEOBJ table{};
    table.flXlate = XO_TABLE;
    table.cEntries = 2;
    table.pulXlate = entries;
    EXPECT_EQ(XLATEOBJ_iXlate(&table, 1), 0x00FF00u);
    // Index 2 is past the table's cEntries of 2, and the answer is 0xFFFFFFFF.
    EXPECT_EQ(XLATEOBJ_iXlate(&table, 2), 0xFFFFFFFFu);
    XLATEOBJ trivial{};
    trivial.flXlate = XO_TRIVIAL;
    EXPECT_EQ(XLATEOBJ_iXlate(&trivial, 0x123456), 0x123456u);
    // Both a trivial translation and a null one return the index unchanged.
    EXPECT_EQ(XLATEOBJ_iXlate(nullptr, 7), 7u);

    BRUSHOBJ brush = solid(0x00A0B0);
    EXPECT_EQ(BRUSHOBJ_ulGetBrushColor(&brush), 0x00A0B0u);
    // For a null brush the colour query answers 0xFFFFFFFF, the same value used above to mark a
    // brush without a solid colour.
    EXPECT_EQ(BRUSHOBJ_ulGetBrushColor(nullptr), 0xFFFFFFFFu);
}
