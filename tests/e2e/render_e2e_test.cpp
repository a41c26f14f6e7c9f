// rkprint render: a card description drawn through the rendering driver, the stream decoded by
// the emulator and compared with what was drawn.
#include "test_root.h"

#include "png_image.h"

#include <rkemu/decode.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sys/wait.h>

namespace fs = std::filesystem;

namespace {

// Exit status, or -1 when the pipe could not open or the program did not exit normally, plus its
// merged output.
struct ProgramRun {
    int status = -1;
    std::string output;
};

// Runs rkprint with the test's root and returns its exit status and everything it printed.
ProgramRun rkprint(const fs::path& root, const std::string& arguments)
{
    // The root and the program path are single-quoted for the shell, and stderr is sent into the
    // pipe, so error messages land in run.output.
    std::string command = "RK_ROOT='" + root.string() + "' '" + rk::test::built_program("rkprint").string() + "' " +
                          arguments + " 2>&1";
    ProgramRun run;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr)
        return run;
    char buffer[512];
    // Appends each chunk until fread returns 0 at the end of the stream.
    while (size_t n = fread(buffer, 1, sizeof buffer, pipe))
        run.output.append(buffer, n);
    int status = pclose(pipe);
    // pclose gives a wait status; an exit becomes its code, and a run ended by a signal gives -1.
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

class RenderRoad : public rk::test::RootTest {
protected:
    // Writes text to a file of that name in the test root and returns its path; a later write with
    // the same name replaces it.
    fs::path write(const std::string& name, const std::string& text)
    {
        fs::path file = root_.path() / name;
        std::ofstream(file) << text;
        return file;
    }

    // Renders the card to job.prn with the given options and decodes the result. A failed run or
    // decode is recorded as a failure but still returns. An undecodable job gives an empty
    // JobRecord, so the callers' ASSERTs on the card count stop the test.
    rk::emu::JobRecord render(const std::string& card_json, const std::string& options = "")
    {
        fs::path card = write("card.json", card_json);
        fs::path job = root_.path() / "job.prn";
        ProgramRun run = rkprint(root_.path(), "render '" + card.string() + "' -o '" + job.string() + "' " + options);
        EXPECT_EQ(run.status, 0) << run.output;
        auto decoded = rk::emu::decode_file(job);
        EXPECT_TRUE(decoded) << "the job does not decode";
        return decoded ? decoded.value() : rk::emu::JobRecord{};
    }
};

bool is_red(const rk::emu::Rgb& p)
{
    return p.r > 180 && p.g < 80 && p.b < 80;
}

bool is_white(const rk::emu::Rgb& p)
{
    // White needs every channel above 200 and dark every channel below 90; dots between the two
    // thresholds count as neither.
    return p.r > 200 && p.g > 200 && p.b > 200;
}

bool is_dark(const rk::emu::Rgb& p)
{
    return p.r < 90 && p.g < 90 && p.b < 90;
}

// Counts the dots of a side's preview inside [x0, x1) x [y0, y1) that satisfy `test`.
template <class Test>
int count(const rk::emu::RgbImage& image, int x0, int y0, int x1, int y1, Test test)
{
    int n = 0;
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x)
            n += test(image.at(x, y)) ? 1 : 0;
    return n;
}

// A 200 by 100 red rectangle and black text at 600, 400, both on a single front side.
const char* kRedRectAndText = R"({"sides": [{"elements": [
    {"type": "rect", "x": 100, "y": 50, "width": 200, "height": 100, "color": "#ff0000"},
    {"type": "text", "text": "HELLO", "x": 600, "y": 400, "size": 20, "color": "#000000"}]}]})";

TEST_F(RenderRoad, LandscapeCardComesBackWhereItWasDrawn)
{
    auto job = render(kRedRectAndText, "--ribbon YMCKO");
    ASSERT_EQ(job.cards.size(), 1u);
    auto preview = rk::emu::render_side(job.cards[0].side(rk::emu::Side::Front));
    ASSERT_EQ(preview.width, 1024);
    // The rectangle, inset by a dot for the edges, is red; just outside it is white.
    EXPECT_EQ(count(preview, 101, 51, 299, 149, is_red), 198 * 98);
    // Rows 152 to 159 start two dots below the rectangle's bottom edge at 150 and must be wholly
    // white.
    EXPECT_EQ(count(preview, 100, 152, 300, 160, is_white), 200 * 8);
    // The text's ink lies in its box and nowhere else on the card.
    int ink_in_box = count(preview, 600, 400, 1024, 500, is_dark);
    EXPECT_GT(ink_in_box, 300);
    EXPECT_EQ(count(preview, 0, 0, 1024, 640, is_dark), ink_in_box);
}

TEST_F(RenderRoad, PortraitAndRotatedSidesLandInThePrintersFrame)
{
    const char* corner = R"({"sides": [{"elements": [
        {"type": "rect", "x": 0, "y": 0, "width": 100, "height": 60, "color": "#ff0000"}]}]})";
    struct Case {
        const char* options;
        int x0, y0, x1, y1; // where the rectangle lies in the printer's 1024 x 640 frame
    };
    // The card's 100 by 60 rectangle at the top-left moves with orientation and rotation. Rotate 1
    // sends it to the bottom-right corner. Portrait turns it into a 60 wide by 100 tall box at the
    // bottom-left, and portrait with rotate 1 puts that box at the top-right.
    const Case cases[] = {
        {"--ribbon YMC", 0, 0, 100, 60},
        // Portrait rows run along the card; its left column is the frame's bottom edge.
        {"--ribbon YMC --orientation portrait", 0, 540, 60, 640},
        {"--ribbon YMC --rotate 1", 924, 580, 1024, 640},
        {"--ribbon YMC --orientation portrait --rotate 1", 964, 0, 1024, 100},
    };
    for (const auto& c : cases) {
        auto job = render(corner, c.options);
        ASSERT_EQ(job.cards.size(), 1u) << c.options;
        auto preview = rk::emu::render_side(job.cards[0].side(rk::emu::Side::Front));
        // Each row's box has its own width and height, so the area follows the swap under
        // portrait. The second count shows that no red lies anywhere else.
        int area = (c.x1 - c.x0) * (c.y1 - c.y0);
        EXPECT_EQ(count(preview, c.x0, c.y0, c.x1, c.y1, is_red), area) << c.options;
        EXPECT_EQ(count(preview, 0, 0, 1024, 640, is_red), area) << c.options;
    }
}

TEST_F(RenderRoad, TwoSidesGiveFrontAndBackOfOneCard)
{
    auto job = render(R"({"sides": [
        {"elements": [{"type": "rect", "x": 0, "y": 0, "width": 10, "height": 10, "color": "#ff0000"}]},
        {"elements": [{"type": "rect", "x": 500, "y": 300, "width": 10, "height": 10, "color": "#ff0000"}]}]})",
                      "--ribbon YMC");
    ASSERT_EQ(job.cards.size(), 1u);
    const auto& card = job.cards[0];
    // A second side in the description must print as the back of the same card, not as a new card.
    EXPECT_TRUE(card.side(rk::emu::Side::Back).printed());
    auto back = rk::emu::render_side(card.side(rk::emu::Side::Back));
    EXPECT_EQ(count(back, 500, 300, 510, 310, is_red), 100);
    // The card must be closed by the MO command.
    EXPECT_EQ(card.ended_by, "MO");
}

TEST_F(RenderRoad, BadInputIsRefusedByNameAndWritesNoJob)
{
    struct Case {
        const char* json;
        const char* expected;
    };
    // Invalid JSON, a missing image file and a rectangle wholly off the card must each exit with
    // status 1 and name the problem in the output.
    const Case cases[] = {
        {"{\"sides\": [", "not valid JSON"},
        {R"({"sides": [{"elements": [{"type": "image", "path": "nowhere.png"}]}]})", "nowhere.png"},
        {R"({"sides": [{"elements": [{"type": "rect", "x": 5000, "y": 0, "width": 5, "height": 5}]}]})",
         "wholly off the card"},
    };
    for (const auto& c : cases) {
        fs::path card = write("bad.json", c.json);
        fs::path job = root_.path() / "bad.prn";
        ProgramRun run = rkprint(root_.path(), "render '" + card.string() + "' -o '" + job.string() + "'");
        EXPECT_EQ(run.status, 1) << run.output;
        EXPECT_NE(run.output.find(c.expected), std::string::npos) << run.output;
        // Besides the job itself, no file whose name contains bad.prn may be left in the root, so
        // a partial or temporary output would also fail.
        EXPECT_FALSE(fs::exists(job)) << c.json;
        for (const auto& entry : fs::directory_iterator(root_.path()))
            EXPECT_EQ(entry.path().filename().string().find("bad.prn"), std::string::npos) << entry.path();
    }
}

TEST_F(RenderRoad, UnknownRibbonIsNamed)
{
    fs::path card = write("card.json", kRedRectAndText);
    // The job path is relative here; only the exit status and the message naming the ribbon are
    // checked.
    ProgramRun run = rkprint(root_.path(), "render '" + card.string() + "' -o x.prn --ribbon PURPLE");
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.output.find("unknown ribbon \"PURPLE\""), std::string::npos) << run.output;
}

} // namespace
