// The overlay bitmap of a type-4 overlay record: a one-bit BMP file scaled to the card and encoded
// in the black panel's line order.
#include "separation.h"

#include "pbm.h"
#include "test_root.h"

#include <rkplatform/system.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

namespace rk::render {
namespace {

constexpr int kCardWidth = 1024;
constexpr int kCardHeight = 640;
constexpr size_t kLineBytes = kCardHeight / 8;

using rk::test::Picture;
using rk::test::read_pbm;

// The payload taken apart: 1024 lines of 640 dots, true for black, with every 0x5B undoubled.
struct Payload {
    std::vector<uint8_t> bytes; // 1024 x 80
    bool black(int line, int dot) const
    {
        return (bytes[static_cast<size_t>(line) * kLineBytes + static_cast<size_t>(dot / 8)] >> (7 - dot % 8) & 1) != 0;
    }
};

Payload undouble(std::span<const uint8_t> payload)
{
    Payload p;
    EXPECT_FALSE(payload.empty());
    if (payload.empty())
        return p;
    EXPECT_EQ(payload.back(), '\r');
    for (size_t i = 0; i + 1 < payload.size(); ++i) {
        p.bytes.push_back(payload[i]);
        if (payload[i] == 0x5B) {
            EXPECT_EQ(payload[i + 1], 0x5B) << "undoubled 0x5B at " << i;
            ++i;
        }
    }
    EXPECT_EQ(p.bytes.size(), size_t{1024} * kLineBytes);
    return p;
}

// The card dot (x, y) that dot `dot` of line `line` prints, in the black panel's order on a
// landscape surface.
std::pair<int, int> card_dot(int line, int dot, bool rotated)
{
    return rotated ? std::pair{line, kCardHeight - 1 - dot} : std::pair{kCardWidth - 1 - line, dot};
}

std::u16string path_of(const std::filesystem::path& file)
{
    return file.u16string();
}

// A one-bit bottom-up BMP as the platform writes them: 40-byte header, black then white.
std::vector<uint8_t> one_bit_bmp(int width, int height, const std::function<bool(int, int)>& black)
{
    const size_t stride = (static_cast<size_t>(width) + 31) / 32 * 4;
    const uint32_t offset = 14 + 40 + 8;
    const auto size = static_cast<uint32_t>(offset + stride * static_cast<size_t>(height));
    std::vector<uint8_t> f(size, 0);
    auto put16 = [&](size_t at, uint32_t v) { f[at] = v & 0xFF, f[at + 1] = (v >> 8) & 0xFF; };
    auto put32 = [&](size_t at, uint32_t v) { put16(at, v & 0xFFFF), put16(at + 2, v >> 16); };
    f[0] = 'B', f[1] = 'M';
    put32(2, size);
    put32(10, offset);
    put32(14, 40);
    put32(18, static_cast<uint32_t>(width));
    put32(22, static_cast<uint32_t>(height));
    put16(26, 1);
    put16(28, 1);
    put32(34, static_cast<uint32_t>(stride * static_cast<size_t>(height)));
    f[58] = f[59] = f[60] = 0xFF; // colour 1 white; colour 0 stays black
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            if (!black(x, y))
                f[offset + static_cast<size_t>(height - 1 - y) * stride + static_cast<size_t>(x / 8)] |=
                    static_cast<uint8_t>(0x80u >> (x % 8));
    return f;
}

void write_file(const std::filesystem::path& file, const std::vector<uint8_t>& bytes)
{
    std::filesystem::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

class OverlayBitmap : public rk::test::RootTest {
protected:
    std::vector<uint8_t> out_ = std::vector<uint8_t>(0xA1000, 0xEE);

    Payload encode(std::u16string_view path, bool rotated)
    {
        const size_t length = encode_overlay_bitmap_file(path, rotated, out_);
        EXPECT_GT(length, 0u);
        return undouble(std::span(out_).first(length));
    }
};

TEST_F(OverlayBitmap, ScalesToTheCardInTheBlackPanelLineOrder)
{
    // 64 x 40 scales by exactly 16 both ways: every source dot becomes a 16 x 16 block.
    const Picture picture = read_pbm(rk::test::test_data("bmp/overlay_64x40.pbm"));
    for (bool rotated : {false, true}) {
        const Payload payload = encode(path_of(rk::test::test_data("bmp/overlay_64x40_netpbm.bmp")), rotated);
        ASSERT_FALSE(payload.bytes.empty());
        for (int line = 0; line < 1024; ++line)
            for (int dot = 0; dot < 640; ++dot) {
                const auto [x, y] = card_dot(line, dot, rotated);
                ASSERT_EQ(payload.black(line, dot), picture.at(x / 16, y / 16))
                    << "rotated " << rotated << " line " << line << " dot " << dot;
            }
    }
}

TEST_F(OverlayBitmap, ReadsAPlatformPathUnderTheSystemRoot)
{
    const std::u16string path = u"C:\\Users\\Public\\Documents\\Overlay.bmp";
    std::ifstream in(rk::test::test_data("bmp/overlay_64x40_netpbm.bmp"), std::ios::binary);
    write_file(rk::platform::map_path(path), {std::istreambuf_iterator<char>(in), {}});
    const Picture picture = read_pbm(rk::test::test_data("bmp/overlay_64x40.pbm"));
    const Payload payload = encode(path, false);
    ASSERT_FALSE(payload.bytes.empty());
    EXPECT_EQ(payload.black(1023, 0), picture.at(0, 0));
    EXPECT_EQ(payload.black(0, 639), picture.at(63, 39));
}

TEST_F(OverlayBitmap, ShrinkingKeepsThinBlackLines)
{
    // 2048 x 1280 halves both ways; a one-dot line at an odd column and row survives.
    const auto file = root_.path() / "thin.bmp";
    write_file(file, one_bit_bmp(2048, 1280, [](int x, int y) { return x == 1001 || y == 777; }));
    const Payload payload = encode(path_of(file), false);
    ASSERT_FALSE(payload.bytes.empty());
    for (int line = 0; line < 1024; ++line)
        for (int dot = 0; dot < 640; ++dot) {
            const auto [x, y] = card_dot(line, dot, false);
            ASSERT_EQ(payload.black(line, dot), x == 500 || y == 388) << x << "," << y;
        }
}

TEST_F(OverlayBitmap, FirstColourPrintsBlackWhateverTheFileSays)
{
    // ImageMagick lists white first for a picture of white alone; the overlay forces the first
    // colour to black and the second to white, so this file prints black all over.
    const Payload payload = encode(path_of(rk::test::test_data("bmp/white_1x1_im3.bmp")), false);
    ASSERT_FALSE(payload.bytes.empty());
    for (uint8_t byte : payload.bytes)
        ASSERT_EQ(byte, 0xFF);
}

TEST_F(OverlayBitmap, NoBitmapIsSentWhenItCannotBeHad)
{
    const std::u16string good = path_of(rk::test::test_data("bmp/overlay_64x40_netpbm.bmp"));
    struct Case {
        std::u16string path;
        size_t room;
    };
    const Case cases[] = {
        {path_of(root_.path() / "missing.bmp"), out_.size()},
        {path_of(rk::test::test_data("bmp/colour_8x8_im3.bmp")), out_.size()},
        {u"", out_.size()},
        {good, overlay_bitmap_room() - 1},
    };
    for (const auto& c : cases) {
        std::fill(out_.begin(), out_.end(), 0xEE);
        EXPECT_EQ(encode_overlay_bitmap_file(c.path, false, std::span(out_).first(c.room)), 0u);
        EXPECT_EQ(std::count(out_.begin(), out_.end(), 0xEE), static_cast<ptrdiff_t>(out_.size()));
    }
    EXPECT_GT(encode_overlay_bitmap_file(good, false, std::span(out_).first(overlay_bitmap_room())), 0u);
}

TEST(OverlayBitmapPath, StopsAtItsTerminatorOrTheEndOfTheField)
{
    OverlayArea record{};
    std::fill(std::begin(record.bitmapPath), std::end(record.bitmapPath), u'a');
    EXPECT_EQ(overlay_bitmap_path(record).size(), std::size(record.bitmapPath));
    record.bitmapPath[10] = u'\0';
    EXPECT_EQ(overlay_bitmap_path(record), std::u16string(10, u'a'));
}

} // namespace
} // namespace rk::render
