// Panel separation: which sides carry black, pure-black extraction, colour adjustment, sharpening
// and screening, the monochrome conversions and thinning.
#include "separation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <string>
#include <vector>

namespace rk::render {
namespace {

// Tests the separation routines in separation.h against hand-built sides and reference formulas.
// TestSide owns a colour surface (three bytes a dot) and a one-bit black surface, both starting as
// 0xFF bytes with padding past each row. It hands out fresh BgrBitmap and MonoBitmap views over
// them, and most conversion tests end by checking that the padding still holds 0xFF. Routing is
// checked with tables of ribbon, both-sides flag, panel split and page, and adjustment is compared
// level by level with pow-based copies of the formula. Where the processor has AVX2, each vector
// path is run beside the baseline on identical pictures and must give byte-identical surfaces.
constexpr Bgr kWhite{255, 255, 255};
constexpr Bgr kBlack{0, 0, 0};

// Builds a dot with all three channels equal to v; callers keep v within 0..255, so the narrowing
// cast loses nothing.
Bgr grey(int v)
{
    const auto level = static_cast<uint8_t>(v);
    return {level, level, level};
}

// Both surfaces of a side, rows padded past their dots so that a wrong row step shows.
struct TestSide {
    int width;
    int height;
    // Three bytes a dot plus five spare bytes, so width 6 gives a pitch of 23. width and height
    // are declared before this field and are set first; moving them below it would read them
    // before they are set.
    ptrdiff_t colour_pitch = 3 * width + 5;
    // One bit a dot rounded up to whole bytes, plus three spare bytes: width 12 takes 2 bytes and
    // gets a pitch of 5, width 37 takes 5 and gets 8.
    ptrdiff_t black_pitch = (width + 7) / 8 + 3;
    // Both surfaces start as 0xFF. On the black surface that reads as all white, as the untouched
    // '.' dots in the pure-black test show, and padding_untouched expects this value in the
    // padding.
    std::vector<uint8_t> colour = std::vector<uint8_t>(static_cast<size_t>(colour_pitch * height), 0xFF);
    std::vector<uint8_t> black = std::vector<uint8_t>(static_cast<size_t>(black_pitch * height), 0xFF);

    TestSide(int w, int h) : width(w), height(h) {}

    // The view is rebuilt from the vector on each call, so a copied TestSide (as in the sharpening
    // test) gets views over its own storage, not over the original's.
    BgrBitmap bgr() { return {colour.data(), width, height, colour_pitch}; }
    MonoBitmap mono() { return {black.data(), width, height, black_pitch}; }
    // Writes every dot through the view but leaves the padding alone, so padding_untouched stays
    // true after a fill.
    void fill(Bgr c)
    {
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                bgr().set(x, y, c);
    }
    // Rows of '#' (black) and '.' (white) on the black surface, and back.
    void draw_black(const std::vector<std::string>& rows)
    {
        // rows must hold height strings of at least width characters each; '#' clears the white
        // bit and any other character sets it.
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                mono().set_white(x, y, rows[static_cast<size_t>(y)][static_cast<size_t>(x)] != '#');
    }
    // The inverse of draw_black, so tests compare whole surfaces as readable '#'/'.' strings.
    std::vector<std::string> black_rows()
    {
        std::vector<std::string> rows;
        for (int y = 0; y < height; ++y) {
            std::string row;
            for (int x = 0; x < width; ++x)
                row += mono().white(x, y) ? '.' : '#';
            rows.push_back(row);
        }
        return rows;
    }
    // The padding past each row, which no conversion may touch.
    bool padding_untouched() const
    {
        // Only whole padding bytes are checked: bits past width in a row's last used black byte
        // (bits 37 to 39 when width is 37) are not examined.
        for (int y = 0; y < height; ++y) {
            for (ptrdiff_t i = 3 * width; i < colour_pitch; ++i)
                if (colour[static_cast<size_t>(y * colour_pitch + i)] != 0xFF)
                    return false;
            for (ptrdiff_t i = (width + 7) / 8; i < black_pitch; ++i)
                if (black[static_cast<size_t>(y * black_pitch + i)] != 0xFF)
                    return false;
        }
        return true;
    }
};

// An allocator that always fails. With it, prepare_colour returns false, and the tests show that
// the level adjustment is already applied while the screening step is not.
std::unique_ptr<uint8_t[]> no_memory(size_t)
{
    return nullptr;
}

// ---------------------------------------------------------------------------------------------
// Which sides carry black.

struct SideCase {
    RibbonType ribbon;
    bool both_sides;
    // The panel split value, passed through as it is to the routing functions.
    uint16_t split;
    int32_t page; // odd: front, even: back
    bool expected;
};

// Each row pins the answer for one combination rather than a general rule. A ribbon value past the
// named ones (40) must give false, as None does.
TEST(BlackRouting, SidesThatTakeBlackDrawing)
{
    const SideCase cases[] = {
        {RibbonType::YMCKO, false, 0, 1, true},   {RibbonType::YMCKO, false, 3, 2, true},
        {RibbonType::YMCKO, true, 1, 1, true},    {RibbonType::YMCKO, true, 1, 2, true},
        {RibbonType::YMCKO, true, 0, 1, false},   {RibbonType::YMCKO, true, 2, 2, false},
        {RibbonType::YMCKUv, true, 1, 2, true},   {RibbonType::YMCKUv, true, 0, 2, false},
        {RibbonType::YMCK, false, 0, 1, true},    {RibbonType::YMCK, true, 0, 1, false},
        {RibbonType::YMCK, true, 0, 2, false},    {RibbonType::YMCK, true, 2, 2, true},
        {RibbonType::YMCKK, false, 0, 2, true},   {RibbonType::YMCKK, true, 0, 1, true},
        {RibbonType::YMCKK, true, 0, 2, false},   {RibbonType::YMCKK, true, 1, 1, true},
        {RibbonType::YMCKK, true, 1, 2, true},    {RibbonType::YMCKK, true, 2, 1, false},
        {RibbonType::YMCUvK, true, 0, 3, true},   {RibbonType::YMCUvK, true, 3, 2, false},
        {RibbonType::YMCKOK, false, 1, 2, true},  {RibbonType::YMCKOK, true, 0, 1, true},
        {RibbonType::YMCKOK, true, 1, 1, false},  {RibbonType::YMCKOK, true, 2, 1, true},
        {RibbonType::YMCKOK, true, 0, 2, false},  {RibbonType::YMCKOK, true, 2, 2, true},
        {RibbonType::YMCKOK, true, 3, 2, false},  {RibbonType::YMC, false, 0, 1, false},
        {RibbonType::Kresin, false, 0, 1, false}, {RibbonType::KdO, true, 1, 2, false},
        {RibbonType::None, false, 0, 1, false},   {static_cast<RibbonType>(40), false, 0, 1, false},
    };
    // The failure message names all four inputs, because a bare table index would not say which
    // case failed.
    for (const auto& c : cases)
        EXPECT_EQ(takes_black_drawing(c.ribbon, c.both_sides, c.split, c.page), c.expected)
            << "ribbon " << static_cast<int>(c.ribbon) << " both " << c.both_sides << " split " << c.split
            << " page " << c.page;
}

// Monochrome ribbons (Kresin, KrO, Hologram, ClearVarnish, ScratchOff, UnknownMonochrome) give
// true on either page and either sides setting. For a colour ribbon, conversion appears only for
// some backs of both-sided jobs. For YMCKO, split 2 on page 2 draws no black in the table above
// and is converted here, while split 1, which draws black on the back, is not.
TEST(BlackRouting, SidesConvertedToMonochrome)
{
    const SideCase cases[] = {
        {RibbonType::YMCKO, true, 0, 2, true},       {RibbonType::YMCKO, true, 2, 2, true},
        {RibbonType::YMCKO, true, 1, 2, false},      {RibbonType::YMCKO, true, 0, 1, false},
        {RibbonType::YMCKO, false, 0, 2, false},     {RibbonType::YMCKUv, true, 2, 4, true},
        {RibbonType::YMCK, true, 0, 2, true},        {RibbonType::YMCK, true, 2, 2, false},
        {RibbonType::YMCKK, true, 0, 2, true},       {RibbonType::YMCUvK, true, 1, 2, false},
        {RibbonType::YMCKOK, true, 0, 2, true},      {RibbonType::YMCKOK, true, 3, 2, true},
        {RibbonType::YMCKOK, true, 2, 2, false},     {RibbonType::YMCKOK, true, 0, 1, false},
        {RibbonType::KdO, false, 0, 1, false},       {RibbonType::YMC, true, 0, 2, false},
        {RibbonType::Kd, false, 0, 1, false},        {RibbonType::None, false, 0, 1, false},
        {static_cast<RibbonType>(16), true, 0, 2, false},
        {RibbonType::Kresin, false, 0, 1, true},     {RibbonType::KrO, true, 0, 1, true},
        {RibbonType::Hologram, true, 0, 2, true},    {RibbonType::ClearVarnish, false, 0, 1, true},
        {RibbonType::ScratchOff, false, 0, 1, true}, {RibbonType::UnknownMonochrome, true, 1, 2, true},
    };
    // The same input order as takes_black_drawing, so one SideCase type serves both tables.
    for (const auto& c : cases)
        EXPECT_EQ(converted_to_monochrome(c.ribbon, c.both_sides, c.split, c.page), c.expected)
            << "ribbon " << static_cast<int>(c.ribbon) << " both " << c.both_sides << " split " << c.split
            << " page " << c.page;
}

// The settings overloads must read ribbonType, printBothSides and panelSplit. They must give the
// same answers as the explicit tables for YMCKK, both sides, split 0: black drawn on page 1 only,
// and conversion on page 2 only.
TEST(BlackRouting, SettingsGiveRibbonBothSidesAndSplit)
{
    PrivateSettings settings{};
    settings.ribbonType = static_cast<uint8_t>(RibbonType::YMCKK);
    settings.printBothSides = 1;
    settings.panelSplit = 0;
    EXPECT_TRUE(takes_black_drawing(settings, 1));
    EXPECT_FALSE(takes_black_drawing(settings, 2));
    EXPECT_FALSE(converted_to_monochrome(settings, 1));
    EXPECT_TRUE(converted_to_monochrome(settings, 2));
}

// Method and thinning come from one conversion code but are decided separately. Codes 4 and up
// give no method, yet 6 and 0xFFFE still ask for thinning, and 2 and 3 share Threshold but differ
// in thinning.
TEST(BlackCompletionSettings, MethodThinningAndVariant)
{
    struct Case {
        uint16_t conversion;
        MonochromeMethod method;
        bool thin;
    };
    const Case cases[] = {
        {0, MonochromeMethod::ErrorDiffusion, false}, {1, MonochromeMethod::OrderedDither, false},
        {2, MonochromeMethod::Threshold, true},       {3, MonochromeMethod::Threshold, false},
        {4, MonochromeMethod::None, false},           {6, MonochromeMethod::None, true},
        {0xFFFE, MonochromeMethod::None, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(monochrome_method(c.conversion), c.method) << c.conversion;
        EXPECT_EQ(thinning_wanted(c.conversion), c.thin) << c.conversion;
    }
    // The variant depends on both arguments: an empty string with 0 gives A, but the same empty
    // string with 3 gives B. A string alone can also select B.
    EXPECT_EQ(diffusion_variant("", 0), DiffusionVariant::A);
    EXPECT_EQ(diffusion_variant("CARD 955 V3.10", 0), DiffusionVariant::A);
    EXPECT_EQ(diffusion_variant("CARD 955 V4.02", 0), DiffusionVariant::B);
    EXPECT_EQ(diffusion_variant("", 3), DiffusionVariant::B);
}

// ---------------------------------------------------------------------------------------------
// Pure-black extraction.

TEST(PureBlack, BlackDotsMoveToTheBlackPanelOverTheColourBeforeThem)
{
    // dark differs from pure black by one blue level, so it must stay in the colour panel and
    // leave no black dot.
    const Bgr red{0, 0, 255}, blue{255, 0, 0}, dark{1, 0, 0};
    TestSide side(6, 2);
    const Bgr rows[2][6] = {{red, kBlack, blue, kBlack, kBlack, dark}, {kBlack, kBlack, red, kBlack, kWhite, kBlack}};
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 6; ++x)
            side.bgr().set(x, y, rows[y][x]);

    // Pure black dots are set in the black surface; the colour surface is rewritten in place.
    move_pure_black(side.bgr(), side.mono());

    // Only the exact 0,0,0 dots turn black: row 0 is red K blue K K dark, giving .#.##. with the
    // dark dot left white.
    EXPECT_EQ(side.black_rows(), (std::vector<std::string>{".#.##.", "##.#.#"}));
    // Each black dot takes the colour of the dot before it in its row, after that dot has itself
    // been replaced. In row 0 the K K after blue both become blue. Row 1 opens with black and has
    // no dot before it, so it becomes white. Its last K follows white and becomes white.
    const Bgr expected[2][6] = {{red, red, blue, blue, blue, dark}, {kWhite, kWhite, red, red, kWhite, kWhite}};
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 6; ++x)
            EXPECT_EQ(side.bgr().at(x, y), expected[y][x]) << x << "," << y;
    EXPECT_TRUE(side.padding_untouched());
}

// ---------------------------------------------------------------------------------------------
// Colour adjustment, as the formula states it, computed here with pow for every level.

int expected_colour_level(int level, int brightness, int contrast)
{
    // Brightness is a percentage of 255 with truncating integer division: 40 adds 102, and -30
    // subtracts 76 because -7650/100 is -76.
    if (brightness != 0)
        level = std::clamp(level + brightness * 255 / 100, 0, 255);
    // Positive contrast lowers the exponent below 1, which lifts mid levels. Contrast 60 gives
    // (255 - 108)/255, about 0.576. Dividing by 255.5 keeps the base below 1, so level 255 comes
    // out as 254.
    if (contrast > 0)
        return static_cast<int>(std::pow(level / 255.5, (255 - contrast * 180 / 100) / 255.0) * 255.0);
    // At -100 the exponent's denominator 255 - 255 would be zero, so the whole channel is 0.
    if (contrast == -100)
        return 0;
    // Negative contrast raises the exponent above 1, which darkens. Contrast -45 gives -114
    // (truncated toward zero), so the exponent is 255/141, about 1.81.
    if (contrast < 0)
        return static_cast<int>(std::pow(level / 255.5, 255.0 / (255 + contrast * 255 / 100)) * 255.0);
    return level;
}

// The grey reference takes the weighted sum of red, green and blue, truncated, before brightness
// and contrast. It differs from the colour formula only for negative contrast, where the base
// divides by 255.1 and the result scales by 230, so grey then stays below 230.
int expected_grey(Bgr c, int brightness, int contrast)
{
    int grey = static_cast<int>(0.299 * c.r + 0.587 * c.g + 0.114 * c.b);
    if (brightness != 0)
        grey = std::clamp(grey + brightness * 255 / 100, 0, 255);
    if (contrast > 0)
        return static_cast<int>(std::pow(grey / 255.5, (255 - contrast * 180 / 100) / 255.0) * 255.0);
    if (contrast == -100)
        return 0;
    if (contrast < 0)
        return static_cast<int>(std::pow(grey / 255.1, 255.0 / (255 + contrast * 255 / 100)) * 230.0);
    return grey;
}

// The three settings reach both ends of brightness and contrast, including -100 and -99, and small
// ±1 values next to zero.
TEST(ColourPreparation, AdjustmentFollowsTheFormulaAndStopsWithoutRowBuffers)
{
    const ColourAdjustment cases[] = {
        {.blue = {40, 0}, .green = {0, 60}, .red = {-30, -45}},
        {.blue = {0, -100}, .green = {-100, 100}, .red = {100, -99}},
        {.blue = {-1, 1}, .green = {1, -1}, .red = {0, 0}},
    };
    for (const auto& a : cases) {
        // 256 columns give every level once per row, and row 1 runs the levels backwards so a
        // wrong row step or column order shows.
        TestSide side(256, 2);
        for (int x = 0; x < 256; ++x) {
            side.bgr().set(x, 0, grey(x));
            side.bgr().set(x, 1, grey(255 - x));
        }
        ScreenRandom random(1);
        // With no row buffers the call reports failure, and the checks below show the channels
        // were still adjusted and left unscreened.
        EXPECT_FALSE(prepare_colour(side.bgr(), a, random, no_memory));
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 256; ++x) {
                const int level = y == 0 ? x : 255 - x;
                const Bgr got = side.bgr().at(x, y);
                // ASSERT stops at the first wrong level, so one bad formula does not print 256
                // failures.
                ASSERT_EQ(got.b, expected_colour_level(level, a.blue.brightness, a.blue.contrast)) << level;
                ASSERT_EQ(got.g, expected_colour_level(level, a.green.brightness, a.green.contrast)) << level;
                ASSERT_EQ(got.r, expected_colour_level(level, a.red.brightness, a.red.contrast)) << level;
            }
        EXPECT_TRUE(side.padding_untouched());
    }
}

// With every channel at brightness 0 and contrast 0 and no row buffers, the call must not change a
// single byte, padding included.
TEST(ColourPreparation, NoAdjustmentWhenEveryChannelSettingIsZero)
{
    TestSide side(5, 1);
    for (int x = 0; x < 5; ++x)
        side.bgr().set(x, 0, Bgr{static_cast<uint8_t>(x * 50), 7, 200});
    // A copy of the whole buffer, padding included, taken before the call.
    const std::vector<uint8_t> before = side.colour;
    ScreenRandom random(1);
    EXPECT_FALSE(prepare_colour(side.bgr(), ColourAdjustment{}, random, no_memory));
    EXPECT_EQ(side.colour, before);
}

TEST(ColourPreparation, SettingsComeFromTheirFieldsAndAreHeldToTheirRange)
{
    PrivateSettings settings{};
    // Intensity K, R, G, B, then contrast K, R, G, B.
    const int16_t values[8] = {11, 12, 13, 14, -150, 160, 17, -18};
    // The order of colorAdjust comes from the comment above: grey first, then red, green and blue,
    // with contrasts after the four intensities.
    std::copy(std::begin(values), std::end(values), settings.colorAdjust);
    const ColourAdjustment colour = colour_adjustment(settings);
    EXPECT_EQ(colour.red.brightness, 12);
    EXPECT_EQ(colour.green.brightness, 13);
    EXPECT_EQ(colour.blue.brightness, 14);
    // 160 is held to 100. The grey contrast below shows -150 held to -100.
    EXPECT_EQ(colour.red.contrast, 100);
    EXPECT_EQ(colour.green.contrast, 17);
    EXPECT_EQ(colour.blue.contrast, -18);
    const LevelAdjustment grey = grey_adjustment(settings);
    EXPECT_EQ(grey.brightness, 11);
    EXPECT_EQ(grey.contrast, -100);
    // A contrast below -100 would otherwise raise 0 to a negative power.
    const LevelTable table = colour_level_table({0, -100});
    // With contrast -100 every entry of the table is zero, matching the -100 branch of
    // expected_colour_level.
    for (uint8_t level : table)
        EXPECT_EQ(level, 0);
}

TEST(GreyConversion, AdjustedGreyFollowsTheFormula)
{
    // Pure blue and pure red are included so that each channel's weight is checked on its own.
    const Bgr colours[] = {kWhite, kBlack, grey(7), grey(128), {10, 200, 30}, {255, 0, 0}, {0, 0, 255}, {3, 9, 250}};
    const LevelAdjustment adjustments[] = {{0, 0}, {35, 0}, {-60, 0}, {0, 50}, {0, -40}, {0, -100}, {20, 100},
                                           {-20, -99}};
    for (const auto& a : adjustments) {
        // One GreyLevels is built per adjustment and then called with blue, green, red in that
        // order.
        const GreyLevels greys(a);
        for (const auto& c : colours)
            EXPECT_EQ(greys(c.b, c.g, c.r), expected_grey(c, a.brightness, a.contrast))
                << int(c.b) << "," << int(c.g) << "," << int(c.r) << " b " << a.brightness << " c " << a.contrast;
    }
}

// ---------------------------------------------------------------------------------------------
// Screening.

TEST(Screening, QRoundsUpByTheRemainder)
{
    // Each level v is tried against all 17 draws 0..16. The result is 16 x (v / 17) or 16 more,
    // and exactly v % 17 of the draws round up. For v = 40 the result is 32 or 48, with 6 of 17
    // draws giving 48, so 0..255 maps onto 0..240 on average.
    for (int v = 1; v < 255; ++v) {
        int up = 0;
        for (unsigned r = 0; r <= 16; ++r) {
            const unsigned q = screen_level(v, r);
            ASSERT_TRUE(q == 16u * (v / 17) || q == 16u * (v / 17) + 16) << v;
            up += q != 16u * (v / 17);
        }
        EXPECT_EQ(up, v % 17) << v;
    }
    // Values outside 0..255 are clamped: a negative value gives 0, and 325 gives the same 240 as
    // 255. 255 is a multiple of 17, so it gives 240 whatever the draw.
    EXPECT_EQ(screen_level(-40, 0), 0u);
    EXPECT_EQ(screen_level(0, 0), 0u);
    EXPECT_EQ(screen_level(255, 0), 240u);
    EXPECT_EQ(screen_level(325, 0), 240u);
}

TEST(Screening, RandomDrawsCoverZeroToSixteenEvenly)
{
    ScreenRandom random(42);
    std::array<int, 17> counts{};
    // 68,000 draws, 4,000 expected per value; a value more than 300 away fails.
    for (int i = 0; i < 17 * 4000; ++i) {
        const unsigned r = random.next();
        ASSERT_LE(r, 16u);
        ++counts[r];
    }
    for (int count : counts)
        EXPECT_NEAR(count, 4000, 300);
    // Every raw word stands for one draw, each draw for 3855 or 3856 words.
    std::array<int, 17> words{};
    // 65,536 = 17 x 3855 + 1, so exactly one draw value takes the one extra word.
    for (unsigned h = 0; h < 65536; ++h)
        ++words[ScreenRandom::draw_of(static_cast<uint16_t>(h))];
    for (int count : words)
        EXPECT_TRUE(count == 3855 || count == 3856) << count;
}

TEST(Screening, FlatWhiteSideScreensTo240)
{
    // Uses the default allocator, so, unlike the no_memory tests, screening runs even with no
    // adjustment. White screens to 240 for every draw, so the seed cannot change the result.
    TestSide side(1024, 640);
    ScreenRandom random(kScreenSeed);
    EXPECT_TRUE(prepare_colour(side.bgr(), ColourAdjustment{}, random));
    for (int y = 0; y < side.height; ++y)
        for (int x = 0; x < side.width; ++x)
            ASSERT_EQ(side.bgr().at(x, y), (Bgr{240, 240, 240})) << x << "," << y;
    EXPECT_TRUE(side.padding_untouched());
}

// A picture with every level in every channel and sharp edges.
void draw_picture(TestSide& side)
{
    // Blue ramps by 7 a column and wraps through the narrowing cast, green is x*y mod 256, and red
    // switches between 255 and a 13-step ramp every 4 columns and 3 rows, which gives sharp edges.
    for (int y = 0; y < side.height; ++y)
        for (int x = 0; x < side.width; ++x)
            side.bgr().set(x, y,
                           Bgr{static_cast<uint8_t>(x * 7 + y), static_cast<uint8_t>((x * y) % 256),
                               static_cast<uint8_t>((x / 4 + y / 3) % 2 != 0 ? 255 : x * 13)});
}

TEST(Screening, EveryChannelEndsOnTheSixteenLevelsAndASeedReproducesTheSide)
{
    const ColourAdjustment adjustments[] = {{}, {.blue = {10, 20}, .green = {-5, -30}, .red = {0, 70}}};
    for (const auto& adjustment : adjustments) {
        // Three identical pictures: two get the same seed and one a different seed.
        TestSide first(61, 37), again(61, 37), other(61, 37);
        for (TestSide* side : {&first, &again, &other})
            draw_picture(*side);
        ScreenRandom seeded(7), same_seed(7), other_seed(8);
        ASSERT_TRUE(prepare_colour(first.bgr(), adjustment, seeded));
        ASSERT_TRUE(prepare_colour(again.bgr(), adjustment, same_seed));
        ASSERT_TRUE(prepare_colour(other.bgr(), adjustment, other_seed));

        std::set<int> levels;
        for (int y = 0; y < first.height; ++y)
            for (int x = 0; x < first.width; ++x)
                for (int c = 0; c < 3; ++c)
                    levels.insert(first.bgr().dot(x, y)[c]);
        for (int level : levels)
            EXPECT_TRUE(level % 16 == 0 && level <= 240) << level;
        // Whole vectors are compared, so equal seeds must give identical dots and identical
        // padding, and a different seed must change at least one byte.
        EXPECT_EQ(first.colour, again.colour);
        EXPECT_NE(first.colour, other.colour);
        EXPECT_TRUE(first.padding_untouched());
    }
}

TEST(Screening, EveryVectorUnitGivesTheSameSide)
{
    // Skips the test where the processor has no AVX2 rather than failing it.
    if (best_vector_unit() != VectorUnit::Avx2)
        GTEST_SKIP() << "no AVX2 on this processor";
    // Odd widths leave every kind of row tail.
    for (int width : {3, 4, 9, 61, 1024}) {
        TestSide baseline(width, 11), avx2(width, 11);
        draw_picture(baseline);
        draw_picture(avx2);
        const ColourAdjustment adjustment{.blue = {10, 20}, .green = {-5, -30}, .red = {0, 70}};
        ScreenRandom first(99), second(99);
        // allocate_rows is passed explicitly only so that the unit argument can follow it.
        ASSERT_TRUE(prepare_colour(baseline.bgr(), adjustment, first, allocate_rows, VectorUnit::Baseline));
        ASSERT_TRUE(prepare_colour(avx2.bgr(), adjustment, second, allocate_rows, VectorUnit::Avx2));
        EXPECT_EQ(baseline.colour, avx2.colour) << width;
    }
}

// ---------------------------------------------------------------------------------------------
// Sharpening. 136 is 8 x 17, so a flat 136 screens to 128 whatever the draw: only a change of
// level can bring randomness in.

TEST(Sharpening, UsesTheNeighboursFromBeforeTheStep)
{
    // Screened neighbours (128) in place of the ones from before the step (136) would sharpen
    // the flat field and scatter 144s into it.
    TestSide side(23, 17);
    // Flat 136 is used because, as explained above, it screens to 128 whatever the draw.
    side.fill(grey(136));
    for (uint64_t seed = 1; seed <= 4; ++seed) {
        // A fresh copy for each seed, because prepare_colour works in place.
        TestSide flat = side;
        ScreenRandom random(seed);
        ASSERT_TRUE(prepare_colour(flat.bgr(), ColourAdjustment{}, random));
        for (int y = 0; y < flat.height; ++y)
            for (int x = 0; x < flat.width; ++x)
                ASSERT_EQ(flat.bgr().at(x, y), grey(128)) << x << "," << y;
    }
}

TEST(Sharpening, ADarkDotLightensItsNeighboursButBorderDotsAreScreenedOnly)
{
    for (uint64_t seed = 1; seed <= 8; ++seed) {
        // A fresh side for each seed; all four checks must hold for eight different draws.
        TestSide side(7, 6);
        side.fill(grey(136));
        // The dark dot is one in from the corner, so its right, lower and diagonal neighbours are
        // inside the sharpening area, while row 0 and column 0 are border dots.
        side.bgr().set(1, 1, grey(34));
        ScreenRandom random(seed);
        ASSERT_TRUE(prepare_colour(side.bgr(), ColourAdjustment{}, random));
        // The dots are grey, so green stands for all three channels.
        auto level = [&](int x, int y) { return side.bgr().at(x, y).g; };
        // The dark dot: 12 x 34 - 2 x 544 - 544 is far below, so delta is -70 and 34 - 70 < 0.
        EXPECT_EQ(level(1, 1), 0);
        // Beside it: (12 x 136 - 2 x 442 - 544) x 5 + 8 = 1028, delta 64: Q(200), 176 or 192.
        EXPECT_TRUE(level(2, 1) == 176 || level(2, 1) == 192) << level(2, 1);
        // The dot below gets the same weights as the dot to the right, so it gets the same two
        // choices.
        EXPECT_TRUE(level(1, 2) == 176 || level(1, 2) == 192) << level(1, 2);
        // Diagonally: (1632 - 1088 - 442) x 5 + 8 = 518, delta 32: Q(168), 144 or 160.
        EXPECT_TRUE(level(2, 2) == 144 || level(2, 2) == 160) << level(2, 2);
        // On the border the dot is screened as it was: Q(136) = 128.
        for (auto [x, y] : {std::pair{0, 0}, {1, 0}, {2, 0}, {0, 1}, {0, 2}})
            EXPECT_EQ(level(x, y), 128) << x << "," << y;
    }
}

// ---------------------------------------------------------------------------------------------
// Threshold and ordered dither.

TEST(Threshold, HalfGreyIsAllWhiteAndBlackAllBlack)
{
    struct Case {
        Bgr colour;
        LevelAdjustment adjustment;
        bool white;
    };
    // Grey 6 is black and grey 9 white at neutral settings. Brightness -50 pushes 128 down to 1,
    // which is black. Contrast -100 forces 0. Brightness 5 lifts grey 2 to 14, which is white.
    const Case cases[] = {
        {grey(128), {}, true},      {kBlack, {}, false},         {kWhite, {}, true},
        {grey(6), {}, false},       {grey(9), {}, true},         {grey(128), {-50, 0}, false},
        {grey(10), {0, -100}, false}, {grey(2), {5, 0}, true},
    };
    const std::string stripes = [] {
        std::string row;
        for (int x = 0; x < 37; ++x)
            row += x % 3 == 0 ? '#' : '.';
        return row;
    }();
    // Both units run here without checking best_vector_unit.
    for (const auto unit : {VectorUnit::Baseline, VectorUnit::Avx2}) {
        for (const auto& c : cases) {
            TestSide side(37, 3);
            side.fill(c.colour);
            // The black surface starts as a full black row, a striped row and a full white row.
            // After the call every row must equal the decision, so threshold replaces what was
            // drawn rather than adding to it.
            side.draw_black({std::string(37, '#'), stripes, std::string(37, '.')});
            threshold_to_black(side.bgr(), side.mono(), c.adjustment, unit);
            const std::string expected(37, c.white ? '.' : '#');
            EXPECT_EQ(side.black_rows(), (std::vector<std::string>{expected, expected, expected}))
                << int(c.colour.g) << " b " << c.adjustment.brightness << " c " << c.adjustment.contrast;
            // The colour surface is overwritten too: the blue byte holds 0xFF for a white decision
            // and 0 for a black one.
            EXPECT_EQ(side.bgr().at(4, 1).b, c.white ? 0xFF : 0);
            EXPECT_TRUE(side.padding_untouched());
        }
    }
}

TEST(OrderedDither, BlackWhereTheLevelReachesTheMatrix)
{
    // The matrix T[x mod 8][y mod 8], row by row of x mod 8.
    const int matrix[8][8] = {
        {151, 167, 159, 135, 111, 95, 103, 127}, {223, 231, 239, 183, 39, 31, 23, 79},
        {215, 255, 247, 175, 47, 7, 15, 87},     {191, 207, 199, 143, 71, 55, 63, 119},
        {111, 95, 103, 127, 151, 167, 159, 135}, {39, 31, 23, 79, 223, 231, 239, 183},
        {47, 7, 15, 87, 215, 255, 247, 175},     {71, 55, 63, 119, 191, 207, 199, 143},
    };
    // A grey v has k = ((255 - v) x (11 + 59 + 30)) / 100 = 255 - v.
    for (const auto unit : {VectorUnit::Baseline, VectorUnit::Avx2})
        for (int k : {0, 6, 7, 100, 127, 128, 200, 231, 254, 255}) {
            // 19 x 17 covers more than two matrix periods in each direction and leaves a partial
            // one.
            TestSide side(19, 17);
            // k = 0 is white everywhere, since the smallest entry is 7. k = 6 and 7 sit on either
            // side of that entry. k = 255 is black everywhere, because 255 < 255 is false.
            side.fill(grey(255 - k));
            ordered_dither_to_black(side.bgr(), side.mono(), unit);
            for (int y = 0; y < side.height; ++y)
                for (int x = 0; x < side.width; ++x)
                    ASSERT_EQ(side.mono().white(x, y), k < matrix[x % 8][y % 8])
                        << "k " << k << " at " << x << "," << y;
            EXPECT_TRUE(side.padding_untouched());
        }
    // The channels weigh 11 (blue), 59 (green) and 30 (red): a dot short of red alone has k = 76,
    // one short of green alone k = 150.
    for (const auto& [colour, k] : {std::pair{Bgr{255, 255, 0}, 76}, std::pair{Bgr{255, 0, 255}, 150}}) {
        TestSide side(8, 8);
        side.fill(colour);
        // Uses the default unit, so the weights are checked on whatever path the call picks.
        ordered_dither_to_black(side.bgr(), side.mono());
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x)
                ASSERT_EQ(side.mono().white(x, y), k < matrix[x][y]) << "k " << k << " at " << x << "," << y;
    }
}

TEST(Threshold, EveryVectorUnitGivesTheSameDecisions)
{
    if (best_vector_unit() != VectorUnit::Avx2)
        GTEST_SKIP() << "no AVX2 on this processor";
    // Greys right at the edge of white: with brightness -97 only greys of 254 and up are white,
    // and a dot of 254 in every channel sums to exactly 254000, where the doubles decide.
    const LevelAdjustment adjustments[] = {{}, {-97, 0}, {40, -60}, {0, 100}, {0, -100}, {100, 0}};
    for (const auto& a : adjustments)
        for (int width : {37, 64, 1024}) {
            TestSide baseline(width, 9), avx2(width, 9);
            for (TestSide* side : {&baseline, &avx2}) {
                draw_picture(*side);
                // Even columns of row 4 get greys 250 to 255, and the last dot of row 5 gets 254,
                // so the edge levels also fall in the last dots of a row.
                for (int x = 0; x < width; x += 2)
                    side->bgr().set(x, 4, grey(250 + x % 6));
                side->bgr().set(width - 1, 5, grey(254));
            }
            threshold_to_black(baseline.bgr(), baseline.mono(), a, VectorUnit::Baseline);
            threshold_to_black(avx2.bgr(), avx2.mono(), a, VectorUnit::Avx2);
            // Threshold also rewrites the colour surface, so both surfaces are compared.
            EXPECT_EQ(baseline.colour, avx2.colour) << a.brightness << " " << a.contrast << " " << width;
            EXPECT_EQ(baseline.black, avx2.black) << a.brightness << " " << a.contrast << " " << width;
        }
}

TEST(OrderedDither, EveryVectorUnitGivesTheSameDecisions)
{
    if (best_vector_unit() != VectorUnit::Avx2)
        GTEST_SKIP() << "no AVX2 on this processor";
    for (int width : {37, 64, 1024}) {
        TestSide baseline(width, 19), avx2(width, 19);
        draw_picture(baseline);
        draw_picture(avx2);
        ordered_dither_to_black(baseline.bgr(), baseline.mono(), VectorUnit::Baseline);
        ordered_dither_to_black(avx2.bgr(), avx2.mono(), VectorUnit::Avx2);
        // Only the black surface is compared here.
        EXPECT_EQ(baseline.black, avx2.black) << width;
    }
}

// ---------------------------------------------------------------------------------------------
// Error diffusion.

TEST(ErrorDiffusion, AfterABlackDecisionTheNextDotStartsWithAFullErrorTowardsWhite)
{
    // The first dot decides; the second (grey 60, stretched to about 83) is black on its own,
    // white only with the 255 towards white that a black dot before it leaves. Row 1 holds the
    // side's darkest and lightest dots, so the stretch is the same in both cases.
    struct Case {
        int first;
        bool second_white;
    };
    for (auto variant : {DiffusionVariant::A, DiffusionVariant::B})
        for (const Case c : {Case{0, true}, Case{255, false}}) {
            // The third dot repeats grey 60 so that the second dot is not the last one on its row.
            TestSide side(3, 2);
            side.bgr().set(0, 0, grey(c.first));
            side.bgr().set(1, 0, grey(60));
            side.bgr().set(2, 0, grey(60));
            // Row 1 holds 0 and 255, so the side's range and therefore the stretch do not depend
            // on the first dot's value.
            side.bgr().set(0, 1, kBlack);
            side.bgr().set(1, 1, kWhite);
            side.bgr().set(2, 1, kBlack);
            // The adjustment is empty; the decision is read back from the blue byte as 0 or 0xFF.
            diffuse_errors(side.bgr(), {}, variant);
            EXPECT_EQ(side.bgr().at(0, 0).b, c.first == 0 ? 0 : 0xFF);
            EXPECT_EQ(side.bgr().at(1, 0).b, c.second_white ? 0xFF : 0)
                << "first " << c.first << " variant " << static_cast<int>(variant);
        }
}

TEST(ErrorDiffusion, VariantBWalksColumnsOnAPortraitSurface)
{
    // Dot (0,0) has grey 180; its right-hand neighbour is as grey, the one below is 250. Walking
    // the row, the next dot is no brighter and the stretched value (about 168) makes it white;
    // walking the column, the next dot is brighter by more than 64 and makes it black.
    auto first_dot = [](int width, int height, DiffusionVariant variant) {
        TestSide side(width, height);
        side.fill(grey(180));
        side.bgr().set(0, 1, grey(250));
        // The corner dot gives the side a darker level than 180.
        side.bgr().set(width - 1, height - 1, grey(100));
        diffuse_errors(side.bgr(), {}, variant);
        // Every dot must end as a pure decision, whichever walk is taken.
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                EXPECT_TRUE(side.bgr().at(x, y).b == 0 || side.bgr().at(x, y).b == 0xFF);
        return side.bgr().at(0, 0).b == 0xFF ? "white" : "black";
    };
    // Only variant B on a portrait (2 wide, 3 high) surface walks the column and reaches the 250
    // below. Variant A walks rows on both shapes.
    EXPECT_STREQ(first_dot(2, 3, DiffusionVariant::B), "black");
    EXPECT_STREQ(first_dot(3, 2, DiffusionVariant::B), "white");
    EXPECT_STREQ(first_dot(2, 3, DiffusionVariant::A), "white");
    EXPECT_STREQ(first_dot(3, 2, DiffusionVariant::A), "white");
}

TEST(ErrorDiffusion, EveryVectorUnitGivesTheSameSide)
{
    if (best_vector_unit() != VectorUnit::Avx2)
        GTEST_SKIP() << "no AVX2 on this processor";
    const LevelAdjustment adjustments[] = {{}, {30, -40}};
    for (const auto& a : adjustments)
        for (auto variant : {DiffusionVariant::A, DiffusionVariant::B})
            for (auto [width, height] : {std::pair{37, 23}, std::pair{64, 70}}) {
                TestSide baseline(width, height), avx2(width, height);
                draw_picture(baseline);
                draw_picture(avx2);
                error_diffusion_to_black(baseline.bgr(), baseline.mono(), a, variant, VectorUnit::Baseline);
                error_diffusion_to_black(avx2.bgr(), avx2.mono(), a, variant, VectorUnit::Avx2);
                EXPECT_EQ(baseline.colour, avx2.colour) << width << "x" << height;
                EXPECT_EQ(baseline.black, avx2.black) << width << "x" << height;
            }
}

TEST(ErrorDiffusion, PackingTurnsTheDecisionsIntoTheBlackPanel)
{
    for (auto variant : {DiffusionVariant::A, DiffusionVariant::B}) {
        // A portrait side, so variant B walks columns here.
        TestSide side(45, 70);
        draw_picture(side);
        // (3,3) is forced black, (3,4) follows it on a column walk, and (4,3) is forced white and
        // follows it on a row walk.
        side.bgr().set(3, 3, kBlack);
        side.bgr().set(3, 4, kBlack); // the dot after it on a column walk
        side.bgr().set(4, 3, kWhite);
        error_diffusion_to_black(side.bgr(), side.mono(), {}, variant);
        int black = 0;
        for (int y = 0; y < side.height; ++y)
            for (int x = 0; x < side.width; ++x) {
                const uint8_t decision = side.bgr().at(x, y).b;
                ASSERT_TRUE(decision == 0 || decision == 0xFF);
                // Each dot of the black panel must match the decision left in the blue byte: white
                // exactly where the decision is 0xFF.
                ASSERT_EQ(side.mono().white(x, y), decision != 0) << x << "," << y;
                black += decision == 0;
            }
        EXPECT_FALSE(side.mono().white(3, 3));
        EXPECT_TRUE(side.mono().white(4, 3));
        // A picture of every grey dithers into both.
        EXPECT_GT(black, side.width * side.height / 20);
        EXPECT_LT(black, side.width * side.height * 19 / 20);
        EXPECT_TRUE(side.padding_untouched());
    }
}

// ---------------------------------------------------------------------------------------------
// Thinning.

TEST(Thinning, LastDotOfEachRunIsWhitenedWithoutCascading)
{
    struct Case {
        std::string line;
        std::string thinned;
    };
    // Thinning is judged on the line as it was. In ###.###.## the last dot of each of the first
    // two runs is cleared, but the final run reaches the line's end and stays.
    const Case cases[] = {
        {"..####....", "..###....."}, // one dot off the run's end, not four
        {"#.........", "#........."}, // the first dot of a line never changes
        {"##........", "#........."},
        {"........##", "........##"}, // nor does the last
        {".#.#.#.#..", ".#.#.#.#.."}, // single dots have no black before them
        {"###.###.##", "##..##..##"},
    };
    for (const auto& c : cases) {
        // Along a row of a landscape surface; a column of it is left alone.
        TestSide wide(10, 3);
        // Row 2 puts a black dot at the start of a row on the wide surface. The expected rows show
        // rows 0 and 1 thinned and row 2 unchanged.
        wide.draw_black({c.line, c.line, "#........."});
        thin_black(wide.mono());
        EXPECT_EQ(wide.black_rows(), (std::vector<std::string>{c.thinned, c.thinned, "#........."})) << c.line;
        EXPECT_TRUE(wide.padding_untouched());

        // Along a column of a portrait surface.
        TestSide tall(3, 10);
        std::vector<std::string> rows, expected;
        for (size_t y = 0; y < 10; ++y) {
            // Columns 0 and 1 of the tall surface carry the line top to bottom. Column 2 is black
            // the whole way and ends at the border, so it stays unchanged.
            rows.push_back(std::string(2, c.line[y]) + "#");
            expected.push_back(std::string(2, c.thinned[y]) + "#");
        }
        tall.draw_black(rows);
        thin_black(tall.mono());
        EXPECT_EQ(tall.black_rows(), expected) << c.line;
        EXPECT_TRUE(tall.padding_untouched());
    }
}

// ---------------------------------------------------------------------------------------------
// Black completion as a whole.

TEST(BlackCompletion, ConvertsOnlySidesThatCarryBlackAloneAndThinsEverySide)
{
    PrivateSettings settings{};
    settings.ribbonType = static_cast<uint8_t>(RibbonType::YMCKO);
    settings.printBothSides = 1;
    settings.panelSplit = 0;
    // Code 2 selects threshold with thinning, as the table above shows.
    settings.monochromeConversion = 2; // threshold and thinning

    for (int32_t page : {1, 2}) {
        TestSide side(12, 3);
        side.fill(kWhite);
        for (int x = 0; x < 5; ++x)
            side.bgr().set(x, 0, kBlack);
        side.draw_black({"............", ".......####.", "............"});
        // The same settings serve both pages; only the page number changes the plan.
        const BlackCompletion completion = black_completion(settings, page, "");
        complete_black(side.bgr(), side.mono(), completion);
        // Page 2 is converted: threshold replaces the drawn black with the five black colour dots
        // (#####), and thinning then clears the fifth. Page 1 is not converted: only the drawn run
        // of four is thinned to three.
        if (page == 2) // a back of split 0: converted, then thinned
            EXPECT_EQ(side.black_rows(), (std::vector<std::string>{"####........", "............", "............"}));
        else // a front keeps what routing drew, thinned
            EXPECT_EQ(side.black_rows(), (std::vector<std::string>{"............", ".......###..", "............"}));
    }
}

} // namespace
} // namespace rk::render
