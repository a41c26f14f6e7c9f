// The catalog of installed fonts and the cache that spares opening unchanged font files.
#include "fonts.h"
#include "test_root.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace rk::platform;

namespace {

const fs::path kDejaVu = "/usr/share/fonts/truetype/dejavu";

// One line per face, to compare catalogs and show them when they differ.
std::vector<std::string> summary(const std::vector<fonts::FaceInfo>& catalog)
{
    std::vector<std::string> lines;
    for (const auto& face : catalog)
        lines.push_back(face.file.filename().string() + "#" + std::to_string(face.index) + " " + face.family + " / " +
                        face.style + " " + std::to_string(face.weight) + (face.italic ? " italic" : ""));
    return lines;
}

std::string read_text(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class FontCatalogTest : public rk::test::RootTest {
protected:
    void SetUp() override
    {
        folder_ = root_.path() / "fonts";
        fs::create_directories(folder_ / "sub");
        fs::copy_file(kDejaVu / "DejaVuSans.ttf", folder_ / "DejaVuSans.ttf");
        fs::copy_file(kDejaVu / "DejaVuSerif.ttf", folder_ / "sub" / "DejaVuSerif.ttf");
        cache_ = root_.path() / "fonts.cache";
    }

    std::vector<std::string> cached() { return summary(fonts::make_catalog({folder_}, cache_)); }
    // Every file opened: what the cache must agree with.
    std::vector<std::string> opened() { return summary(fonts::make_catalog({folder_}, root_.path() / "none" / "cache")); }

    fs::path folder_;
    fs::path cache_;
};

} // namespace

TEST_F(FontCatalogTest, FilesAreOpenedAgainOnlyWhenTheyChange)
{
    auto first = cached();
    ASSERT_EQ(first.size(), 2u);
    EXPECT_EQ(first, opened());
    ASSERT_TRUE(fs::exists(cache_));

    // Same size and time, other contents: the cache answers without opening the file.
    fs::path sans = folder_ / "DejaVuSans.ttf";
    auto time = fs::last_write_time(sans);
    auto size = fs::file_size(sans);
    std::ofstream(sans, std::ios::binary | std::ios::trunc) << std::string(size, 'x');
    fs::last_write_time(sans, time);
    EXPECT_EQ(cached(), first);

    // A file touched since is opened again (and now holds no face).
    fs::last_write_time(sans, time + std::chrono::seconds(1));
    EXPECT_EQ(cached(), opened());
    EXPECT_EQ(cached().size(), 1u);

    // Files removed and added.
    fs::remove(folder_ / "sub" / "DejaVuSerif.ttf");
    fs::copy_file(kDejaVu / "DejaVuSans-Bold.ttf", folder_ / "sub" / "DejaVuSans-Bold.ttf");
    auto later = cached();
    EXPECT_EQ(later, opened());
    EXPECT_EQ(later, (std::vector<std::string>{"DejaVuSans-Bold.ttf#0 DejaVu Sans / Bold 700"}));
}

TEST_F(FontCatalogTest, ACacheItDidNotWriteIsIgnoredAndWrittenAgain)
{
    const auto expected = opened();
    ASSERT_EQ(expected.size(), 2u);
    const std::string header = "rkcard font catalog 1\n";
    const std::string file_line = "F\t1\t2\t" + (folder_ / "DejaVuSans.ttf").string() + "\n";
    struct Case {
        const char* label;
        std::string text;
    };
    const Case cases[] = {
        {"empty", ""},
        {"other header", "font catalog 0\n"},
        {"face before any file", header + "A\t0\t400\t0\tFake\tRegular\n"},
        {"number with text", header + "F\t1x\t2\t/x.ttf\n"},
        {"italic out of range", header + file_line + "A\t0\t400\t2\tFake\tRegular\n"},
        {"missing field", header + file_line + "A\t0\t400\t0\tFake\n"},
        {"unknown line", header + "Z\n"},
    };
    for (const auto& c : cases) {
        std::ofstream(cache_, std::ios::binary | std::ios::trunc) << c.text;
        EXPECT_EQ(cached(), expected) << c.label;
        EXPECT_TRUE(read_text(cache_).starts_with(header)) << c.label;
        EXPECT_EQ(cached(), expected) << c.label; // and the new cache is read back the same
    }
}
