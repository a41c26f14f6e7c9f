// One-bit BMP files and memory device contexts: real files as common tools write them decode
// dot for dot; files whose sizes, offsets or format lie are refused without a byte read past what
// they hold; a DIB scales onto a memory DC's bitmap and reads back with GetDIBits.
#include <rkplatform/winerror.h>
#include <rkplatform/wingdi_dib.h>

#include "pbm.h"
#include "test_root.h"

#include <gtest/gtest.h>

#include <climits>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

namespace {

using rk::platform::BitmapFile;
using Bytes = std::vector<uint8_t>;

// Reads the whole file into memory as bytes, with no newline translation because the stream is
// binary.
Bytes read_bytes(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_bytes(const std::filesystem::path& file, const Bytes& bytes)
{
    std::ofstream out(file, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Stores v little-endian in the four bytes starting at `at`. The vector must already hold at + 4
// bytes, because operator[] does no bounds check. For example, 300 written at offset 2 gives the
// bytes 0x2C, 0x01, 0, 0.
void put32(Bytes& b, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b[at + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (8 * i));
}

// The same little-endian store, for two bytes; it is used for the 16-bit plane and bit-count
// fields.
void put16(Bytes& b, size_t at, uint16_t v)
{
    b[at] = static_cast<uint8_t>(v);
    b[at + 1] = static_cast<uint8_t>(v >> 8);
}

using rk::test::Picture;
using rk::test::read_pbm;

bool is_black(const RGBQUAD& c)
{
    // Only pure black counts, and the reserved byte is ignored. A table entry of grey therefore
    // reads as not black.
    return c.rgbRed == 0 && c.rgbGreen == 0 && c.rgbBlue == 0;
}

// The file's dots as it stores them, through its own colour table.
Picture dots_of(BitmapFile& file)
{
    // A positive height means rows are stored bottom to top, so picture row y is read from stored
    // row height - 1 - y. For height 23, row 0 comes from stored row 22. A negative height keeps y
    // as it is.
    Picture p;
    p.width = file.width();
    p.height = std::abs(file.height());
    const auto* bits = static_cast<const uint8_t*>(file.bits());
    for (int y = 0; y < p.height; ++y) {
        const int stored = file.height() < 0 ? y : p.height - 1 - y;
        for (int x = 0; x < p.width; ++x) {
            // The shift binds tighter than &, so this is (byte >> (7 - x % 8)) & 1, with the
            // leftmost dot in the high bit. For x = 9 this reads byte 1 shifted by 6. The bit is
            // an index into the file's colour table, not a colour.
            const int index = bits[static_cast<size_t>(stored) * file.stride() + static_cast<size_t>(x / 8)] >>
                                  (7 - x % 8) &
                              1;
            p.black.push_back(is_black(file.colour(static_cast<size_t>(index))));
        }
    }
    return p;
}

// A BITMAPINFO with room for two colours.
struct OneBitInfo {
    // bmiColors holds only one entry, so the RGBQUAD that follows gives GetDIBits room to write
    // the second colour of a one-bit table.
    BITMAPINFO info;
    RGBQUAD second_colour;
};

OneBitInfo one_bit_info(LONG width, LONG height)
{
    // Value-initialised, so every field not set here stays 0, including biSizeImage and both
    // colours.
    OneBitInfo i{};
    i.info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    i.info.bmiHeader.biWidth = width;
    i.info.bmiHeader.biHeight = height;
    i.info.bmiHeader.biPlanes = 1;
    i.info.bmiHeader.biBitCount = 1;
    i.info.bmiHeader.biCompression = BI_RGB;
    return i;
}

// A memory DC with a one-bit bitmap of its own selected.
class MemoryDc {
public:
    // Selects its own bitmap at once and keeps the object it displaced, so the destructor can
    // restore it. If creating the DC, creating the bitmap or selecting fails, ready() reports
    // false.
    MemoryDc(int width, int height, const void* bits = nullptr)
        : width_(width), height_(height), dc_(CreateCompatibleDC(nullptr)),
          bitmap_(CreateBitmap(width, height, 1, 1, bits))
    {
        previous_ = rk::platform::memory_dc_select_object(dc_, bitmap_);
    }
    ~MemoryDc()
    {
        rk::platform::memory_dc_select_object(dc_, previous_);
        rk::platform::memory_dc_delete_object(bitmap_);
        rk::platform::memory_dc_delete(dc_);
    }
    bool ready() const { return dc_ != nullptr && bitmap_ != nullptr && previous_ != nullptr; }
    HDC dc() const { return dc_; }
    HBITMAP bitmap() const { return bitmap_; }

    // The bitmap read back, top row first.
    Picture read_back() const
    {
        // DIB rows are padded to 32 bits. A width of 37 gives (37 + 31) / 32 * 4 = 8 bytes per
        // row.
        const size_t stride = (static_cast<size_t>(width_) + 31) / 32 * 4;
        Bytes dib(stride * static_cast<size_t>(height_));
        // The negative height asks GetDIBits for rows top to bottom, so row y of the buffer is
        // picture row y.
        OneBitInfo info = one_bit_info(width_, -height_);
        EXPECT_EQ(GetDIBits(dc_, bitmap_, 0, static_cast<UINT>(height_), dib.data(), &info.info, DIB_RGB_COLORS),
                  height_);
        // The checks on the returned table show that bit 0 is black and bit 1 is not, which is why
        // the test below treats a 0 bit as black.
        EXPECT_TRUE(is_black(info.info.bmiColors[0]));
        EXPECT_FALSE(is_black(info.second_colour));
        Picture p;
        p.width = width_;
        p.height = height_;
        for (int y = 0; y < height_; ++y) {
            const uint8_t* row = dib.data() + static_cast<size_t>(y) * stride;
            for (int x = 0; x < width_; ++x)
                p.black.push_back((row[x / 8] >> (7 - x % 8) & 1) == 0);
        }
        return p;
    }

private:
    int width_;
    int height_;
    HDC dc_;
    HBITMAP bitmap_;
    HGDIOBJ previous_ = nullptr;
};

int stretch(const MemoryDc& dc, int dest_width, int dest_height, const BitmapFile& file)
{
    return rk::platform::memory_dc_stretch_dib_bits(dc.dc(), 0, 0, dest_width, dest_height, 0, 0, file.width(),
                                                    std::abs(file.height()), file.bits(), file.info(),
                                                    DIB_RGB_COLORS, SRCCOPY);
}

void expect_same(const Picture& got, const Picture& want, const std::string& what)
{
    ASSERT_EQ(got.width, want.width) << what;
    ASSERT_EQ(got.height, want.height) << what;
    for (int y = 0; y < want.height; ++y)
        for (int x = 0; x < want.width; ++x)
            ASSERT_EQ(got.at(x, y), want.at(x, y)) << what << " at " << x << "," << y;
}

std::filesystem::path fixture(const std::string& name)
{
    // Fixture names are resolved inside the bmp folder of the test data.
    return rk::test::test_data("bmp/" + name);
}

class Dib : public rk::test::RootTest {};

TEST_F(Dib, RealOneBitFilesDecodeDotForDot)
{
    struct Case {
        const char* bmp;
        const char* pbm;
        uint32_t header_size; // as the tool wrote it
    };
    const Case cases[] = {
        {"pattern_37x23_netpbm.bmp", "pattern_37x23.pbm", 40},
        {"pattern_37x23_os2.bmp", "pattern_37x23.pbm", 12},
        {"pattern_37x23_im3.bmp", "pattern_37x23.pbm", 40},
        {"pattern_37x23_im4.bmp", "pattern_37x23.pbm", 108},
        {"stripes_100x3_netpbm.bmp", "stripes_100x3.pbm", 40},
        {"overlay_64x40_netpbm.bmp", "overlay_64x40.pbm", 40},
    };
    for (const auto& c : cases) {
        const Bytes raw = read_bytes(fixture(c.bmp));
        ASSERT_GE(raw.size(), 18u) << c.bmp;
        // Bytes 14 and 15 are the low half of the info header size. This confirms each fixture
        // really has the header variant the case names: 12, 40 or 108 bytes.
        ASSERT_EQ(raw[14] | raw[15] << 8, static_cast<int>(c.header_size)) << c.bmp;
        const Picture want = read_pbm(fixture(c.pbm));

        auto file = BitmapFile::read(fixture(c.bmp).u16string().c_str());
        ASSERT_TRUE(file) << c.bmp << " error " << GetLastError();
        EXPECT_EQ(file->width(), want.width);
        EXPECT_EQ(file->height(), want.height); // positive: rows stored bottom to top
        EXPECT_EQ(file->stride() % 4, 0u);
        // Whatever header size the file stored, info() presents a plain 40-byte BITMAPINFOHEADER,
        // so the GDI calls see one layout.
        EXPECT_EQ(file->info()->bmiHeader.biSize, sizeof(BITMAPINFOHEADER));
        expect_same(dots_of(*file), want, c.bmp);

        // The same file is also drawn at its own size onto a memory DC. Its read-back must match
        // the reference dots as well.
        MemoryDc dc(want.width, want.height);
        ASSERT_TRUE(dc.ready());
        EXPECT_EQ(stretch(dc, want.width, want.height, *file), want.height);
        expect_same(dc.read_back(), want, std::string(c.bmp) + " through a memory DC");
    }
}

TEST_F(Dib, TopDownCopyOfARealFileDecodesTheSame)
{
    Bytes bytes = read_bytes(fixture("pattern_37x23_netpbm.bmp"));
    const Picture want = read_pbm(fixture("pattern_37x23.pbm"));
    // Bytes 10 and 11 are the low half of the dots offset. For this fixture it is 62, that is 14 +
    // 40 + 8.
    const size_t offset = bytes[10] | bytes[11] << 8;
    // 37 dots round up to 8-byte rows, and the picture has 23 rows.
    const size_t stride = 8, rows = 23;
    Bytes flipped = bytes;
    // Writes stored row 22 - y into slot y, reversing the row order so that the first stored row
    // becomes the top row.
    for (size_t y = 0; y < rows; ++y)
        std::copy_n(bytes.begin() + static_cast<ptrdiff_t>(offset + (rows - 1 - y) * stride), stride,
                    flipped.begin() + static_cast<ptrdiff_t>(offset + y * stride));
    // A height of -23 at offset 22 marks the rows as top to bottom, which matches the reordered
    // rows.
    put32(flipped, 22, static_cast<uint32_t>(-23));

    auto file = BitmapFile::parse(flipped);
    ASSERT_TRUE(file);
    EXPECT_EQ(file->height(), -23);
    expect_same(dots_of(*file), want, "top-down");
    MemoryDc dc(want.width, want.height);
    ASSERT_TRUE(dc.ready());
    EXPECT_EQ(stretch(dc, want.width, want.height, *file), 23);
    expect_same(dc.read_back(), want, "top-down through a memory DC");
}

// A mutation of a real file (netpbm, 37 x 23: 14 + 40 + 8 bytes of headers and colours, then 23
// rows of 8 bytes, 246 bytes in all) and whether the result is still a bitmap to accept.
struct Mutation {
    // what names the case in failure messages, apply edits a copy of the real file's bytes, and
    // accepted states whether the edited bytes must still parse.
    const char* what;
    std::function<void(Bytes&)> apply;
    bool accepted;
};

// The offsets touched are those of the file size (2), dots offset (10), header size (14), width
// (18), height (22), planes (26), bits per dot (28), compression (30) and colour count (46). A
// size field past the real file is tolerated, but one that ends before the dots is refused.
// Setting the width to 65 makes rows of 12 bytes, and 23 such rows need 276 bytes where only 184
// are held.
const Mutation kMutations[] = {
    {"as written", [](Bytes&) {}, true},
    {"size field beyond the file", [](Bytes& b) { put32(b, 2, 0xFFFFFFFF); }, true},
    {"size field a little beyond", [](Bytes& b) { put32(b, 2, 300); }, true},
    {"file shorter than its file header", [](Bytes& b) { b.resize(13); }, false},
    {"file header only", [](Bytes& b) { b.resize(14); }, false},
    {"cut inside the info header", [](Bytes& b) { b.resize(30); }, false},
    {"cut inside the colour table", [](Bytes& b) { b.resize(58); }, false},
    {"cut before the dots", [](Bytes& b) { b.resize(62); }, false},
    {"cut in the last row", [](Bytes& b) { b.resize(245); }, false},
    {"size field short of the dots", [](Bytes& b) { put32(b, 2, 200); }, false},
    {"size field inside the file header", [](Bytes& b) { put32(b, 2, 10); }, false},
    {"not BM", [](Bytes& b) { b[1] = 'A'; }, false},
    {"dots offset past the file", [](Bytes& b) { put32(b, 10, 247); }, false},
    {"dots offset near 4 GiB", [](Bytes& b) { put32(b, 10, 0xFFFFFFF0); }, false},
    {"dots offset inside the headers", [](Bytes& b) { put32(b, 10, 20); }, false},
    {"dots offset inside the colour table", [](Bytes& b) { put32(b, 10, 58); }, false},
    {"dots offset 0", [](Bytes& b) { put32(b, 10, 0); }, false},
    {"header size 0", [](Bytes& b) { put32(b, 14, 0); }, false},
    {"header size 39", [](Bytes& b) { put32(b, 14, 39); }, false},
    {"header size past the file", [](Bytes& b) { put32(b, 14, 0xFFFFFFFF); }, false},
    {"header size 124 over a 40-byte header", [](Bytes& b) { put32(b, 14, 124); }, false},
    {"width 0", [](Bytes& b) { put32(b, 18, 0); }, false},
    {"width negative", [](Bytes& b) { put32(b, 18, static_cast<uint32_t>(-37)); }, false},
    {"width huge", [](Bytes& b) { put32(b, 18, 0x7FFFFFFF); }, false},
    {"width past its rows", [](Bytes& b) { put32(b, 18, 65); }, false},
    {"height 0", [](Bytes& b) { put32(b, 22, 0); }, false},
    {"height one row more than held", [](Bytes& b) { put32(b, 22, 24); }, false},
    {"height most negative", [](Bytes& b) { put32(b, 22, 0x80000000u); }, false},
    {"height huge", [](Bytes& b) { put32(b, 22, 0x7FFFFFFF); }, false},
    {"two planes", [](Bytes& b) { put16(b, 26, 2); }, false},
    {"24 bits per dot", [](Bytes& b) { put16(b, 28, 24); }, false},
    {"8 bits per dot", [](Bytes& b) { put16(b, 28, 8); }, false},
    {"run-length compression", [](Bytes& b) { put32(b, 30, 1); }, false},
    {"bit fields", [](Bytes& b) { put32(b, 30, 3); }, false},
    {"three colours", [](Bytes& b) { put32(b, 46, 3); }, false},
    {"colour count huge", [](Bytes& b) { put32(b, 46, 0xFFFFFFFF); }, false},
};

TEST_F(Dib, LyingOrForeignFilesAreRefusedWithinTheirBytes)
{
    const Bytes original = read_bytes(fixture("pattern_37x23_netpbm.bmp"));
    // 246 bytes is 62 bytes of headers and table plus 23 rows of 8 bytes. Each cut size in the
    // table depends on this total.
    ASSERT_EQ(original.size(), 246u);
    const Picture want = read_pbm(fixture("pattern_37x23.pbm"));
    for (const auto& m : kMutations) {
        Bytes bytes = original;
        m.apply(bytes);
        // Exactly as large as the file, so a read past it is caught by the address sanitizer.
        auto parsed = BitmapFile::parse(std::span<const uint8_t>(bytes));
        // The same bytes also go through read() from a real file, so the in-memory entry point and
        // the file entry point must agree case by case.
        const auto file = root_.path() / "mutated.bmp";
        write_bytes(file, bytes);
        // The sentinel ensures that a refusal itself sets ERROR_INVALID_DATA, rather than the
        // check passing on a last error left from earlier.
        SetLastError(rk::test::kLastErrorSentinel);
        auto read = BitmapFile::read(file.u16string().c_str());
        if (m.accepted) {
            ASSERT_TRUE(parsed && read) << m.what;
            // Accepted edits must still decode to the same dots. This shows an overstated size
            // field changes nothing that is read.
            expect_same(dots_of(*read), want, m.what);
        } else {
            EXPECT_FALSE(parsed) << m.what;
            EXPECT_FALSE(read) << m.what;
            EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_DATA)) << m.what;
        }
    }
}

TEST_F(Dib, OtherFilesAreRefusedWithTheirReason)
{
    SetLastError(rk::test::kLastErrorSentinel);
    // A colour fixture is refused with ERROR_INVALID_DATA like a corrupt one, while a missing path
    // gives ERROR_FILE_NOT_FOUND.
    EXPECT_FALSE(BitmapFile::read(fixture("colour_8x8_im3.bmp").u16string().c_str()));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_DATA));

    SetLastError(rk::test::kLastErrorSentinel);
    EXPECT_FALSE(BitmapFile::read((root_.path() / "missing.bmp").u16string().c_str()));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));

    // A file too large to hold, whatever its header says.
    Bytes header = read_bytes(fixture("pattern_37x23_netpbm.bmp"));
    put32(header, 2, 0xFFFFFFFF);
    const auto big = root_.path() / "big.bmp";
    write_bytes(big, header);
    // The file grows to one byte past kLargestFile. Refusing it must report
    // ERROR_NOT_ENOUGH_MEMORY rather than ERROR_INVALID_DATA.
    std::filesystem::resize_file(big, BitmapFile::kLargestFile + 1);
    SetLastError(rk::test::kLastErrorSentinel);
    EXPECT_FALSE(BitmapFile::read(big.u16string().c_str()));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_ENOUGH_MEMORY));
}

TEST_F(Dib, ColoursComeFromTheFilesTable)
{
    // ImageMagick lists white first in the table of a picture of white alone.
    auto file = BitmapFile::read(fixture("white_1x1_im3.bmp").u16string().c_str());
    ASSERT_TRUE(file);
    // Index 0 maps to white here, so a decoder that assumed 0 means black would draw this picture
    // black.
    EXPECT_FALSE(is_black(file->colour(0)));
    MemoryDc dc(3, 2);
    ASSERT_TRUE(dc.ready());
    // The one-row source reports one line copied, even though it fills three columns and two rows.
    ASSERT_EQ(stretch(dc, 3, 2, *file), 1);
    expect_same(dc.read_back(), Picture{3, 2, std::vector<bool>(6, false)}, "white");

    // colour() gives a writable reference into the table that stretch reads. Rewriting entry 0
    // turns the same dots black without touching any bits.
    file->colour(0) = RGBQUAD{0, 0, 0, 0};
    ASSERT_EQ(stretch(dc, 3, 2, *file), 1);
    expect_same(dc.read_back(), Picture{3, 2, std::vector<bool>(6, true)}, "forced black");
}

TEST_F(Dib, StretchingKeepsBlackWhenShrinkingAndRepeatsDotsWhenEnlarging)
{
    auto file = BitmapFile::read(fixture("stripes_100x3_netpbm.bmp").u16string().c_str());
    ASSERT_TRUE(file);
    const Picture source = read_pbm(fixture("stripes_100x3.pbm"));

    MemoryDc half(50, 3);
    ASSERT_TRUE(half.ready());
    EXPECT_EQ(stretch(half, 50, 3, *file), 3);
    const Picture shrunk = half.read_back();
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 50; ++x)
            ASSERT_EQ(shrunk.at(x, y), source.at(2 * x, y) || source.at(2 * x + 1, y)) << x << "," << y;

    MemoryDc triple(300, 9);
    ASSERT_TRUE(triple.ready());
    EXPECT_EQ(stretch(triple, 300, 9, *file), 3);
    const Picture grown = triple.read_back();
    for (int y = 0; y < 9; ++y)
        for (int x = 0; x < 300; ++x)
            ASSERT_EQ(grown.at(x, y), source.at(x / 3, y / 3)) << x << "," << y;
}

TEST_F(Dib, BitmapsBelongToOneDcAtATime)
{
    // Rows of CreateBitmap's bits are padded to 16 bits: 10 dots take 2 bytes.
    const uint8_t bits[] = {0x0F, 0xC0, 0xF0, 0x3F};
    HDC first = CreateCompatibleDC(nullptr);
    HDC second = CreateCompatibleDC(nullptr);
    HBITMAP bitmap = CreateBitmap(10, 2, 1, 1, bits);
    ASSERT_TRUE(first && second && bitmap);
    EXPECT_TRUE(rk::platform::is_memory_dc(first));
    EXPECT_TRUE(rk::platform::is_memory_bitmap(bitmap));

    // The first selection returns the DC's initial object, which is kept so it can be restored
    // before anything is deleted.
    HGDIOBJ initial = rk::platform::memory_dc_select_object(first, bitmap);
    ASSERT_NE(initial, nullptr);
    // While the bitmap is selected into the first DC, a second DC cannot select it and it cannot
    // be deleted.
    EXPECT_EQ(rk::platform::memory_dc_select_object(second, bitmap), nullptr);
    EXPECT_FALSE(rk::platform::memory_dc_delete_object(bitmap));

    OneBitInfo info = one_bit_info(10, -2);
    uint8_t dib[8] = {};
    EXPECT_EQ(GetDIBits(first, bitmap, 0, 2, dib, &info.info, DIB_RGB_COLORS), 2);
    // Each DIB row is padded to 4 bytes. In the second row only the top two bits of 0x3F are dots,
    // and both are 0, so that byte reads back as 0x00. In the first row 0xC0 keeps its two set dot
    // bits.
    EXPECT_EQ(std::vector<uint8_t>(dib, dib + 8), (std::vector<uint8_t>{0x0F, 0xC0, 0, 0, 0xF0, 0x00, 0, 0}));
    info = one_bit_info(10, 2); // bottom-up: DIB line 0 is the bottom row
    EXPECT_EQ(GetDIBits(first, bitmap, 1, 5, dib, &info.info, DIB_RGB_COLORS), 1);
    EXPECT_EQ(dib[0], 0x0F);

    OneBitInfo query{};
    query.info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    // With a null buffer the call fills in the bitmap's format instead. biSizeImage is 2 rows of 4
    // padded bytes, which is 8.
    EXPECT_NE(GetDIBits(first, bitmap, 0, 0, nullptr, &query.info, DIB_RGB_COLORS), 0);
    EXPECT_EQ(query.info.bmiHeader.biWidth, 10);
    EXPECT_EQ(query.info.bmiHeader.biHeight, 2);
    EXPECT_EQ(query.info.bmiHeader.biBitCount, 1);
    EXPECT_EQ(query.info.bmiHeader.biSizeImage, 8u);

    // Restoring the initial object hands back the bitmap. The second DC can then select it and
    // gets back the same default object the first DC started with.
    EXPECT_EQ(rk::platform::memory_dc_select_object(first, initial), bitmap);
    EXPECT_EQ(rk::platform::memory_dc_select_object(second, bitmap), initial);
    // The second DC is deleted while the bitmap is still selected into it. After that, deleting
    // the bitmap succeeds.
    EXPECT_TRUE(rk::platform::memory_dc_delete(second));
    EXPECT_TRUE(rk::platform::memory_dc_delete_object(bitmap));
    EXPECT_TRUE(rk::platform::memory_dc_delete(first));

    SetLastError(rk::test::kLastErrorSentinel);
    // A second delete of the same DC fails with ERROR_INVALID_HANDLE, and the deleted handles are
    // refused by the later calls too.
    EXPECT_FALSE(rk::platform::memory_dc_delete(first));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    EXPECT_FALSE(rk::platform::is_memory_bitmap(bitmap));
    EXPECT_EQ(GetDIBits(first, bitmap, 0, 2, dib, &info.info, DIB_RGB_COLORS), 0);
    SetLastError(rk::test::kLastErrorSentinel);
    // Only one-bit bitmaps are created; 24 bits per dot gives null with ERROR_NOT_SUPPORTED.
    EXPECT_EQ(CreateBitmap(4, 4, 1, 24, nullptr), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_SUPPORTED));
}

} // namespace
