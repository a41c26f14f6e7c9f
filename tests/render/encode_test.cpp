// The payload encoders: dot values, line and dot orders in both orientations with and without
// rotation, the end of every colour line, and the doubling of 0x5B in one-bit data. Images are
// read back with the test's own stream reader.
#include "render_fixture.h"

#include <gtest/gtest.h>

namespace {

using namespace rk::render;
using rk::test::StreamItem;
using rk::test::TestCard;

// Where dot d of line k lies on the surface, for colour (and dye-black) panels and for the
// black panel, in each orientation and rotation.
POINTL colour_position(Orientation orientation, bool rotated, int k, int d)
{
    // For line k (0 to 1023) and dot d (0 to 639), landscape uses column k and row d. Rotation
    // reverses both, so k=0, d=0 reads (1023, 639). Portrait takes the line from the row and the
    // dot from the column read right to left, so unrotated d=0 is x=639.
    if (orientation == Orientation::Landscape)
        return rotated ? POINTL{1023 - k, 639 - d} : POINTL{k, d};
    return rotated ? POINTL{d, 1023 - k} : POINTL{639 - d, k};
}

POINTL black_position(Orientation orientation, bool rotated, int k, int d)
{
    if (orientation == Orientation::Landscape)
        return rotated ? POINTL{k, 639 - d} : POINTL{1023 - k, d};
    return rotated ? POINTL{d, k} : POINTL{639 - d, 1023 - k};
}

// The colour panels take the inverted top five bits of the opposite channel, in BGR byte order.
// For example, blue 0 gives yellow 31 - 0 = 31. Dye black weights the inverted channels 59/11/30
// over 800, so full black gives 25500 / 800 = 31 and white gives 0.
int expected_dot(ColourPanel panel, const uint8_t* bgr)
{
    const int blue = bgr[0], green = bgr[1], red = bgr[2];
    switch (panel) {
    case ColourPanel::Yellow:
        return 31 - (blue >> 3);
    case ColourPanel::Magenta:
        return 31 - (green >> 3);
    case ColourPanel::Cyan:
        return 31 - (red >> 3);
    case ColourPanel::DyeBlack:
        return ((255 - green) * 59 + (255 - blue) * 11 + (255 - red) * 30) / 800;
    }
    // Not reached for the four panels; -1 can never equal a dot.
    return -1;
}

// The payload is wrapped in a colour image command so the test's stream reader decodes it.
// Anything other than exactly one item gives an empty item, which then fails the dot count check.
StreamItem read_colour(const TestCard& card, ColourPanel panel, bool rotated)
{
    std::vector<uint8_t> out(kColourPayloadBytes);
    EXPECT_EQ(encode_colour_panel(card.surfaces().colour, panel, rotated, out), kColourPayloadBytes);
    const std::string stream = "\033GS 0 32 0 0 1024 640 " + std::string(out.begin(), out.end()) + "\r";
    auto items = rk::test::read_stream(stream);
    return items.size() == 1 ? items[0] : StreamItem{};
}

StreamItem read_black(const TestCard& card, bool rotated, size_t* length = nullptr,
                      BlackKernel kernel = BlackKernel::Best)
{
    // The encoded length depends on how many 0x5B bytes are doubled, so only the n bytes written
    // go into the stream, and the caller may ask for that length.
    std::vector<uint8_t> out(kBlackEncodeRoom);
    const size_t n = encode_black_panel(card.surfaces().black, rotated, out, kernel);
    if (length != nullptr)
        *length = n;
    const std::string stream = "\033G 0 0 10 640 1024 1\r\033Z" + std::string(out.begin(), out.begin() + n) + "\r";
    auto items = rk::test::read_stream(stream);
    return items.size() == 1 ? items[0] : StreamItem{};
}

struct OrderCase {
    Orientation orientation;
    bool rotated;
};

constexpr OrderCase kOrders[] = {
    {Orientation::Landscape, false},
    {Orientation::Landscape, true},
    {Orientation::Portrait, false},
    {Orientation::Portrait, true},
};

std::string name_of(const OrderCase& c)
{
    return std::string(c.orientation == Orientation::Landscape ? "landscape" : "portrait") +
           (c.rotated ? " rotated" : "");
}

// The buffer starts at 0xAA, so any byte that is left unwritten or is nonzero breaks the count.
TEST(ColourEncoder, WhiteInAllChannelsEncodesAsZero)
{
    TestCard card(Orientation::Landscape);
    std::vector<uint8_t> out(kColourPayloadBytes, 0xAA);
    for (ColourPanel panel : {ColourPanel::Yellow, ColourPanel::Magenta, ColourPanel::Cyan, ColourPanel::DyeBlack}) {
        encode_colour_panel(card.surfaces().colour, panel, false, out);
        EXPECT_EQ(std::count(out.begin(), out.end(), 0), static_cast<long>(out.size()));
    }
}

// Each 16-bit word carries three five-bit dots in bits 14 to 0, so 0x7FFF is three dots of 31. 213
// words hold 639 dots, word 213 holds dot 639 as 0x7C00, and bytes 428 to 431 are zero.
TEST(ColourEncoder, LinesEndWithDot639AloneAndFourZeroBytes)
{
    // Full colour everywhere: every dot is 31, so every bit a dot may use is set.
    TestCard card(Orientation::Landscape);
    for (int y = 0; y < card.height(); ++y)
        for (int x = 0; x < card.width(); ++x)
            card.set_colour(x, y, 0, 0, 0);
    std::vector<uint8_t> out(kColourPayloadBytes);
    encode_colour_panel(card.surfaces().colour, ColourPanel::Cyan, false, out);
    for (int k = 0; k < kPanelLines; ++k) {
        const uint8_t* line = out.data() + k * kColourLineBytes;
        ASSERT_EQ(line[0], 0x7F) << k;
        ASSERT_EQ(line[1], 0xFF) << k;
        // Word 213 holds dot 639 in bits 14-10 only; four zero bytes follow.
        ASSERT_EQ(line[426], 0x7C) << k;
        ASSERT_EQ(line[427], 0x00) << k;
        ASSERT_EQ(std::count(line + 428, line + 432, 0), 4) << k;
    }
}

// A fixed seed keeps the random colours the same on every run. Each panel stops after five
// mismatches to keep the output short.
TEST(ColourEncoder, EveryPanelFollowsTheLineAndDotOrder)
{
    for (const OrderCase& order : kOrders) {
        TestCard card(order.orientation);
        card.fill_colour_randomly(7);
        for (ColourPanel panel : {ColourPanel::Yellow, ColourPanel::Magenta, ColourPanel::Cyan, ColourPanel::DyeBlack}) {
            SCOPED_TRACE(name_of(order) + ", panel " + std::to_string(static_cast<int>(panel)));
            const StreamItem image = read_colour(card, panel, order.rotated);
            ASSERT_EQ(image.dots.size(), static_cast<size_t>(kPanelLines * kLineDots));
            int wrong = 0;
            for (int k = 0; k < kPanelLines && wrong < 5; ++k)
                for (int d = 0; d < kLineDots && wrong < 5; ++d) {
                    const POINTL at = colour_position(order.orientation, order.rotated, k, d);
                    const int expected = expected_dot(panel, card.colour_at(at.x, at.y));
                    if (image.dot(k, d) != expected) {
                        ADD_FAILURE() << "line " << k << " dot " << d << ": " << int(image.dot(k, d))
                                      << " instead of " << expected;
                        ++wrong;
                    }
                }
        }
    }
}

// Both kernels must give the same dots in the same order; only the way they compute them may
// differ.
TEST(BlackEncoder, EveryDotFollowsTheLineAndDotOrder)
{
    for (BlackKernel kernel : {BlackKernel::Best, BlackKernel::Portable})
    for (const OrderCase& order : kOrders) {
        SCOPED_TRACE(name_of(order) + (kernel == BlackKernel::Portable ? ", portable" : ""));
        TestCard card(order.orientation);
        card.fill_black_randomly(11);
        const StreamItem image = read_black(card, order.rotated, nullptr, kernel);
        ASSERT_EQ(image.dots.size(), static_cast<size_t>(kPanelLines * kLineDots));
        int wrong = 0;
        for (int k = 0; k < kPanelLines && wrong < 5; ++k)
            for (int d = 0; d < kLineDots && wrong < 5; ++d) {
                const POINTL at = black_position(order.orientation, order.rotated, k, d);
                if ((image.dot(k, d) == 1) != card.black_at(at.x, at.y)) {
                    ADD_FAILURE() << "line " << k << " dot " << d;
                    ++wrong;
                }
            }
    }
}

TEST(BlackEncoder, OnlyTheByte5BIsSentTwice)
{
    // Portrait, rotated: line 0 is row 0 from left to right, so the row's bytes are the line's
    // bytes with black as a set bit.
    TestCard card(Orientation::Portrait);
    const uint8_t line[] = {0x5B, 0x5A, 0xB5, 0x5B, 0x00, 0xFF};
    for (int b = 0; b < 6; ++b)
        for (int bit = 0; bit < 8; ++bit)
            if (line[b] & (0x80 >> bit))
                card.set_black(b * 8 + bit, 0);
    std::vector<uint8_t> out(kBlackEncodeRoom);
    const size_t n = encode_black_panel(card.surfaces().black, true, out);
    // 0x5A and 0xB5 differ from 0x5B and stay single. The 0x00 after 0xFF is the first of the
    // line's white bytes.
    const std::vector<uint8_t> expected_start = {0x5B, 0x5B, 0x5A, 0xB5, 0x5B, 0x5B, 0x00, 0xFF, 0x00};
    EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + 9), expected_start);
    // The two 0x5B bytes each add one byte to the fixed payload length, and every later byte is
    // zero.
    EXPECT_EQ(n, kBlackPayloadBytes + 2);
    EXPECT_EQ(std::count(out.begin() + 9, out.begin() + static_cast<long>(n), 0), static_cast<long>(n - 9));
}

TEST(BlackEncoder, RandomDataKeepsItsLengthPlusOneBytePer5B)
{
    TestCard card(Orientation::Landscape);
    card.fill_black_randomly(3);
    size_t length = 0;
    const StreamItem image = read_black(card, false, &length);
    ASSERT_FALSE(image.dots.empty());
    EXPECT_GT(length, kBlackPayloadBytes); // random data holds 0x5B bytes
    // The reader's payload count must equal the encoded length, doubled bytes included.
    EXPECT_EQ(image.payload_bytes, length);
}

TEST(BlackSurface, BlackDotsAreFoundAnywhereAndOnlyWithinTheWidth)
{
    // Rows are 136 bytes apart, but 1024 dots fill only 128 bytes. 0xFF is white, so a black dot
    // is a clear bit.
    std::vector<uint8_t> bits(static_cast<size_t>(136 * 640), 0xFF);
    BlackSurface surface{bits.data(), 136, 1024, 640};
    // Row padding beyond the 128 bytes of a row is not part of the card.
    for (int y = 0; y < 640; ++y)
        std::fill_n(bits.begin() + y * 136 + 128, 8, 0x00);
    EXPECT_FALSE(has_black_dot(surface));
    // 0xFE clears only the lowest bit of the last byte of the last row, which is dot 1023 of row
    // 639.
    bits[639 * 136 + 127] = 0xFE; // the last dot of the last row
    EXPECT_TRUE(has_black_dot(surface));
}

} // namespace
