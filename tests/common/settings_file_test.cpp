// The default-settings data file, read back byte by byte at the offsets the file format fixes.
#include <rkcommon/settings_file.h>

#include <gtest/gtest.h>

#include <cstring>

using namespace rk::common;

namespace {

// Copies the built file into a byte vector, so fields are read at the format's fixed offsets
// rather than through the struct's members.
std::vector<uint8_t> bytes_of(const PrivateSettings& file)
{
    std::vector<uint8_t> out(sizeof file);
    std::memcpy(out.data(), &file, sizeof file);
    return out;
}

// Reads a little-endian 16-bit value at byte `at`; the caller keeps at + 1 inside the vector.
uint16_t u16(const std::vector<uint8_t>& b, size_t at)
{
    return static_cast<uint16_t>(b[at] | (b[at + 1] << 8));
}

int32_t s32(const std::vector<uint8_t>& b, size_t at)
{
    // The top byte is widened to uint32_t before the shift by 24, so it cannot overflow a signed
    // int.
    return static_cast<int32_t>(b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<uint32_t>(b[at + 3]) << 24));
}

} // namespace

TEST(SettingsFile, SlotsLandWhereTheFileFormatSays)
{
    CustomSettings custom;
    for (size_t i = 0; i < custom.slots.size(); ++i)
        custom.slots[i] = 0x100 + i; // distinct low bytes: slot n reads as n
    custom.slots[23] = 4;            // ribbon code 4: YMCUvK
    auto b = bytes_of(build_settings_file(custom));
    // The file has a fixed size of 3916 bytes, and every offset read below lies inside it.
    ASSERT_EQ(b.size(), 3916u);

    struct Field16 {
        size_t offset;
        uint16_t value;
    };
    // Slots 0, 1, 3 and 4 land whole as 16-bit values at offsets 6, 8, 20 and 24. The 4 at offset
    // 26 matches the ribbon code set in slot 23.
    const Field16 fields[] = {
        {0, 0x5A45}, {4, 1}, {6, 0x100}, {8, 0x101}, {18, 1}, {20, 0x103}, {24, 0x104}, {26, 4}, {32, 1}, {40, 1}, {64, 1},
    };
    for (const auto& f : fields)
        EXPECT_EQ(u16(b, f.offset), f.value) << "offset " << f.offset;
    EXPECT_EQ(b[10], 12);  // ribbon type of code 4
    EXPECT_EQ(b[12], 2);   // colour option: low byte of slot 2
    EXPECT_EQ(b[22], 1);   // black panel
    EXPECT_EQ(b[23], 0);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&b[42])), "${");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&b[52])), "}$");
    EXPECT_EQ(b[62], 5); // coercivity from slot 5
    const uint8_t tracks[3][7] = {{6, 7, 0x41, 0x5A, 7, 0, 0}, {8, 9, 0x41, 0x5A, 7, 0, 0}, {10, 11, 0x41, 0x5A, 7, 0, 0}};
    // Each track takes 7 bytes starting at offset 68. The first two come from consecutive slots (6
    // and 7 for track 1), and the rest are the same for every track.
    for (int t = 0; t < 3; ++t)
        for (int i = 0; i < 7; ++i)
            EXPECT_EQ(b[68 + 7 * t + i], tracks[t][i]) << "track " << t + 1 << " byte " << i;
    // Both overlay blocks must start with 0 and hold 1023 and 639 at +12 and +16.
    for (size_t overlay : {92u, 1136u}) {
        EXPECT_EQ(u16(b, overlay), 0);
        EXPECT_EQ(s32(b, overlay + 12), 1023);
        EXPECT_EQ(s32(b, overlay + 16), 639);
    }
    EXPECT_EQ(u16(b, 2180), 0); // hologram not enabled
    EXPECT_EQ(u16(b, 2182), 1); // copies
    EXPECT_EQ(s32(b, 2180 + 16), 1023);
    const uint8_t head[11] = {12, 13, 14, 15, 17, 16, 5, 19, 21, 20, 5};
    // Under the slot numbering these bytes are slots 12 to 21 in a fixed order, with 16 and 17
    // swapped, 20 and 21 swapped, and slot 5 used twice.
    EXPECT_EQ(0, std::memcmp(&b[3228], head, 11));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&b[3862])), "9.00.00.01");
}

TEST(SettingsFile, SetupRibbonCodes)
{
    struct Case {
        uint16_t code;
        uint8_t ribbon_type;
    };
    // Codes 0, 5 and 10, and any code outside the table such as 99, give ribbon type 1.
    const Case cases[] = {{0, 1}, {1, 8}, {2, 7}, {3, 0}, {4, 12}, {5, 1}, {6, 6}, {7, 5}, {8, 2}, {9, 3}, {10, 1}, {99, 1}};
    for (const auto& c : cases)
        EXPECT_EQ(ribbon_type_of_setup_code(c.code), c.ribbon_type) << c.code;
}
