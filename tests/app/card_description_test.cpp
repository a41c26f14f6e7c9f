// Card descriptions: what is accepted, and that every refusal names its problem.
#include "card_description.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;
using namespace rk::app;

namespace {

// Gives each test its own temporary directory holding p.png, a two-dot image, so relative image
// paths in the JSON resolve against it. The directory is removed again after the test.
class CardDescriptionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The name joins the run's random seed and the current test's name, so different tests,
        // and runs with different seeds, never share a directory.
        dir_ = fs::temp_directory_path() / ("rkcard-desc-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
                                            "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir_);
        // Pixels are stored blue, green, red per dot: bytes 255,0,0 make the first dot blue and
        // 0,0,255 make the second red. Test ReadsEveryElementKind relies on that first byte being
        // 255.
        BgrImage image{2, 1, {255, 0, 0, 0, 0, 255}}; // blue dot, red dot
        // write_png reports success with an empty string. A failed ASSERT here stops the test
        // before any parsing runs against a missing file.
        ASSERT_EQ(write_png(dir_ / "p.png", image), "");
    }
    // Runs whether or not the test passed, so failed tests leave no directory behind.
    void TearDown() override { fs::remove_all(dir_); }

    // Passes dir_ as the base for relative paths and "card.json" as the name that every error
    // message starts with. A default FaceSize is used unless a test supplies one.
    Result<CardDescription> parse(const std::string& text, FaceSize face = {})
    {
        return parse_card_description(text, dir_, "card.json", face);
    }

    fs::path dir_;
};

// The image element keeps two sizes: its placement box (1024 x 640 in the JSON) and the decoded
// picture (image->width is 2, the PNG's own width). A side with an empty element list still
// counts, giving two sides.
TEST_F(CardDescriptionTest, ReadsEveryElementKind)
{
    auto card = parse(R"({"sides": [{"elements": [
        {"type": "image", "path": "p.png", "x": 0, "y": 0, "width": 1024, "height": 640},
        {"type": "rect", "x": 10, "y": 10, "width": 100, "height": 50, "color": "#000000"},
        {"type": "line", "x1": 0, "y1": 0, "x2": 100, "y2": 0, "width": 3, "color": "#ff0000"},
        {"type": "text", "text": "Name", "x": 40, "y": 500, "size": 24, "color": "#000000", "font": "DejaVu Sans",
         "bold": true, "align": "center"}]},
        {"elements": []}]})");
    ASSERT_TRUE(card) << card.error();
    ASSERT_EQ(card->sides.size(), 2u);
    const auto& elements = card->sides[0].elements;
    ASSERT_EQ(elements.size(), 4u);
    // std::get throws if the element at that index is of another kind, so the element order in the
    // JSON above must match these indices.
    const auto& image = std::get<ImageElement>(elements[0]);
    EXPECT_EQ(image.image->width, 2);
    EXPECT_EQ(image.image->pixels[0], 255); // blue byte of the first dot
    // "#ff0000" parses to red 255, green 0, blue 0 in Color's field order.
    EXPECT_EQ(std::get<LineElement>(elements[2]).color, (Color{255, 0, 0}));
    const auto& text = std::get<TextElement>(elements[3]);
    EXPECT_EQ(text.text, "Name");
    EXPECT_TRUE(text.bold);
    EXPECT_EQ(text.align, TextAlign::center);
}

// Every case must fail, its error must contain the given fragment, and the error must begin with
// the file name passed to parse.
TEST_F(CardDescriptionTest, RefusalsNameTheProblem)
{
    struct Case {
        const char* json;
        const char* expected; // part of the error text
    };
    // The missing.png input appears twice so that both the element's position and the file name
    // are checked in the same error. The track 2 text has 38 characters, one over the 37 named in
    // the message. The rect at x 2000 misses the default face entirely.
    const Case cases[] = {
        {"{\"sides\": [", "not valid JSON"},
        {R"({"pages": []})", "\"sides\" array"},
        {R"({"sides": [{"elements": [{"type": "image", "path": "missing.png"}]}]})", "elements[0] (image)"},
        {R"({"sides": [{"elements": [{"type": "image", "path": "missing.png"}]}]})", "missing.png"},
        {R"({"sides": [{"elements": [{"type": "rect", "x": 2000, "y": 0, "width": 10, "height": 10}]}]})",
         "wholly off the card"},
        {R"({"sides": [{"elements": [{"type": "rect", "x": 0, "y": 0, "width": 10, "height": 10, "color": "red"}]}]})",
         "#rrggbb"},
        {R"({"sides": [{"elements": [{"type": "circle"}]}]})", "unknown element type \"circle\""},
        {R"({"sides": [{"elements": [{"type": "text", "x": 0, "y": 0}]}]})", "missing \"text\""},
        {R"({"sides": [{"elements": [{"type": "line", "x1": 0, "y1": 0, "x2": 5, "y2": 5, "width": 0}]}]})", "width"},
        {R"({"sides": [{"elements": []}, {"elements": []}, {"elements": []}]})", "at most two sides"},
        {R"({"sides": [{"elements": []}], "tracks": {"4": "X"}})", "tracks 1, 2 and 3"},
        {R"({"sides": [{"elements": []}], "tracks": {"2": "12345678901234567890123456789012345678"}})",
         "1 to 37 characters"},
        {R"({"sides": [{"elements": []}], "tracks": {"1": "A~C"}})", "printable ASCII"},
    };
    for (const auto& c : cases) {
        auto card = parse(c.json);
        ASSERT_FALSE(card) << c.json;
        EXPECT_NE(card.error().find(c.expected), std::string::npos) << card.error();
        // rfind with position 0 can only match at the start, so this is a starts-with test: it
        // yields 0 only when the error begins with "card.json".
        EXPECT_EQ(card.error().rfind("card.json", 0), 0u) << card.error();
    }
}

// With the default face the rect spanning x 1000 to 1100 still overlaps the card, so it is
// accepted, which shows that partly off-card elements are kept. With a face 640 dots wide every x
// from 1000 on lies past the edge, and the error quotes the face as width x height.
TEST_F(CardDescriptionTest, PartlyOffTheCardIsKeptAndTheFaceFollowsOrientation)
{
    const char* rect = R"({"sides": [{"elements": [{"type": "rect", "x": 1000, "y": 600, "width": 100, "height": 100}]}]})";
    EXPECT_TRUE(parse(rect));
    // In portrait the face is 640 dots wide, so x 1000 misses it.
    auto portrait = parse(rect, FaceSize{640, 1024});
    ASSERT_FALSE(portrait);
    EXPECT_NE(portrait.error().find("640 x 1024"), std::string::npos);
}

// load_cards makes one side per image path. With a default FaceSize each image element's box is
// 1024 x 640 whatever the picture's own size; p.png itself is only 2 x 1.
TEST_F(CardDescriptionTest, ImagesPerSide)
{
    auto card = load_cards({dir_ / "p.png", dir_ / "p.png"}, FaceSize{});
    ASSERT_TRUE(card) << card.error();
    ASSERT_EQ(card->sides.size(), 2u);
    const auto& image = std::get<ImageElement>(card->sides[1].elements[0]);
    EXPECT_EQ(image.width, 1024);
    EXPECT_EQ(image.height, 640);

    // Writes plain text under a .png name, so decoding fails; the error must name the offending
    // file.
    std::ofstream(dir_ / "bad.png") << "not a png";
    auto bad = load_cards({dir_ / "bad.png"}, FaceSize{});
    ASSERT_FALSE(bad);
    EXPECT_NE(bad.error().find("bad.png"), std::string::npos);
}

} // namespace
