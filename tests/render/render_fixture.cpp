// See render_fixture.h.
#include "render_fixture.h"

#include <random>

namespace rk::test {

using namespace rk::render;

namespace {

// Nine is odd, so a colour row ends off any four-byte boundary; only code that steps rows by
// pitch, not by width times three, reads the right dots.
constexpr int kColourPadding = 9; // bytes after each colour row
constexpr int kBlackPadding = 4;  // bytes after each black row

} // namespace

// Both buffers start as 0xFF: white on the colour surface, and no black on the black surface,
// since black_at reads a cleared bit as black. For example a width of 1024 gives a colour pitch of
// 1024 * 3 + 9 = 3081 and a black pitch of 128 + 4 = 132.
TestCard::TestCard(Orientation orientation)
{
    const SIZEL size = surface_size(orientation);
    const ptrdiff_t colour_pitch = size.cx * 3 + kColourPadding;
    const ptrdiff_t black_pitch = size.cx / 8 + kBlackPadding;
    colour_bits_.assign(static_cast<size_t>(colour_pitch * size.cy), 0xFF);
    black_bits_.assign(static_cast<size_t>(black_pitch * size.cy), 0xFF);
    // The surfaces point into the two vectors, which is why the header deletes copying: a copy
    // would keep pointers into the first card's storage.
    surfaces_.colour = {colour_bits_.data(), colour_pitch, size.cx, size.cy};
    surfaces_.black = {black_bits_.data(), black_pitch, size.cx, size.cy};
}

// Dots are three bytes in blue, green, red order at y * pitch + x * 3; nothing checks x or y, so
// both must lie on the surface.
void TestCard::set_colour(int x, int y, uint8_t blue, uint8_t green, uint8_t red)
{
    uint8_t* dot = colour_bits_.data() + y * surfaces_.colour.pitch + x * 3;
    dot[0] = blue;
    dot[1] = green;
    dot[2] = red;
}

const uint8_t* TestCard::colour_at(int x, int y) const
{
    return colour_bits_.data() + y * surfaces_.colour.pitch + x * 3;
}

// Dot x sits in byte x / 8 under mask 0x80 >> (x % 8), most significant bit first; clearing the
// bit marks black. For example x = 10 clears bit 0x20 of the row's byte 1.
void TestCard::set_black(int x, int y)
{
    black_bits_[static_cast<size_t>(y * surfaces_.black.pitch + x / 8)] &= static_cast<uint8_t>(~(0x80u >> (x % 8)));
}

bool TestCard::black_at(int x, int y) const
{
    return (black_bits_[static_cast<size_t>(y * surfaces_.black.pitch + x / 8)] & (0x80u >> (x % 8))) == 0;
}

// Every byte gets a value, row padding included, and only the low eight bits of each draw are
// kept; the same seed always gives the same card.
void TestCard::fill_colour_randomly(unsigned seed)
{
    std::mt19937 random(seed);
    for (uint8_t& byte : colour_bits_)
        byte = static_cast<uint8_t>(random());
}

void TestCard::fill_black_randomly(unsigned seed)
{
    std::mt19937 random(seed);
    for (uint8_t& byte : black_bits_)
        byte = static_cast<uint8_t>(random());
}

// Each call is kept as its own string so tests can see how the stream was split; a write made
// under the lock fails the test but is still recorded.
bool FakeEnvironment::write(std::span<const uint8_t> bytes)
{
    EXPECT_FALSE(locked_) << "WritePrinter called while the driver's lock is held";
    writes.emplace_back(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    events.push_back("write");
    return write_result;
}

void FakeEnvironment::lock_panels()
{
    EXPECT_FALSE(locked_) << "lock taken twice";
    locked_ = true;
    events.push_back("lock");
}

void FakeEnvironment::unlock_panels()
{
    EXPECT_TRUE(locked_) << "lock released without being held";
    locked_ = false;
    events.push_back("unlock");
}

bool FakeEnvironment::detect_printer_and_ribbon(PrivateSettings&, std::string& version)
{
    ++detections;
    version = printer_version;
    return detection_result;
}

// Answers 0 both when the payload does not fit and when overlay_bitmap is empty, so 0 means no
// overlay to the caller.
size_t FakeEnvironment::encode_overlay_bitmap(const OverlayArea&, std::span<uint8_t> out)
{
    EXPECT_TRUE(locked_) << "overlay bitmap encoded outside the lock";
    if (overlay_bitmap.size() > out.size())
        return 0;
    std::copy(overlay_bitmap.begin(), overlay_bitmap.end(), out.begin());
    return overlay_bitmap.size();
}

std::string FakeEnvironment::stream() const
{
    std::string all;
    for (const std::string& w : writes)
        all += w;
    return all;
}

// A failed start is reported as a test failure, but the job is still returned so the test goes on.
CardJob started_job()
{
    CardJob job;
    job.public_settings.dmSize = 212;
    job.public_settings.dmOrientation = DMORIENT_LANDSCAPE;
    job.public_settings.dmCopies = 1;
    EXPECT_EQ(start_document(job), static_cast<DWORD>(ERROR_SUCCESS));
    return job;
}

std::vector<std::string> colour_group()
{
    return {"$F", "GS 0 32 0 0 1024 640 +image", "IS 0", "GS 1 32 0 0 1024 640 +image", "IS 1",
            "GS 2 32 0 0 1024 640 +image", "IS 2"};
}

std::vector<std::string> dye_black_group()
{
    return {"$F", "GS 3 32 0 0 1024 640 +image", "IS 3"};
}

std::vector<std::string> black_image_group()
{
    return {"F", "G 0 0 10 640 1024 1 +image"};
}

// Parts keep their order and duplicates stay, so expected streams can repeat a group.
std::vector<std::string> join(std::initializer_list<std::vector<std::string>> parts)
{
    std::vector<std::string> all;
    for (const auto& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

} // namespace rk::test
