// The whole printing road in one process: the front end installs the package into a test root,
// an emulated printer sits behind USB001, and a card goes through the rendering driver, the
// spooler, the USB language monitor and the port monitor to the printer.
#include "test_root.h"

#include "emulated_port.h"
#include "install.h"
#include "printing.h"

#include <rkemu/decode.h>
#include <rkplatform/desktop.h>
#include <rkplatform/system.h>
#include <rkplatform/winspool.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

namespace fs = std::filesystem;

namespace {

// The port where the emulated printer is attached and through which the installed package prints.
constexpr char16_t kPort[] = u"USB001";

const char* kCard = R"({"sides": [{"elements": [
    {"type": "rect", "x": 100, "y": 50, "width": 200, "height": 100, "color": "#ff0000"}]}]})";

class PrintRoad : public rk::test::RootTest {
protected:
    // Attaches the emulated printer on kPort, then installs the package for that port and writes
    // the default card into the test root. A failed ASSERT here returns from start only, not from
    // the test.
    void start(rk::emu::PrinterConfig config)
    {
        printer_ = rk::app::attach_emulated_printer(kPort, std::move(config));
        ASSERT_TRUE(printer_);
        rk::app::InstallOptions install;
        install.port = kPort;
        auto installed = rk::app::install_package(install);
        ASSERT_TRUE(installed) << installed.error();
        card_ = root_.path() / "card.json";
        std::ofstream(card_) << kCard;
    }

    // Runs after each test and stops the spooler and detaches the printer, so the next test's
    // start attaches to a free port.
    void TearDown() override
    {
        rk::platform::stop_spooler();
        rk::app::detach_emulated_printer(kPort);
    }

    rk::app::InstallOptions install_;
    // Handle to the emulated printer; tests read its printed cards and load cards through it.
    std::shared_ptr<rk::emu::Printer> printer_;
    fs::path card_;
};

// Red needs r above 180 with g and b below 80, which allows some colour error through the print
// round trip.
bool is_red(const rk::emu::Rgb& p)
{
    return p.r > 180 && p.g < 80 && p.b < 80;
}

// Renders the front side of a printed card and counts red dots in [x0, x1) by [y0, y1).
int red_dots(const rk::emu::CardRecord& card, int x0, int y0, int x1, int y1)
{
    auto preview = rk::emu::render_side(card.side(rk::emu::Side::Front));
    int n = 0;
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x)
            n += is_red(preview.at(x, y)) ? 1 : 0;
    return n;
}

TEST_F(PrintRoad, ACardReachesThePrinterAsDrawn)
{
    start(rk::emu::config_for(rk::emu::ModelFamily::M820));
    rk::app::JobOptions options; // the ribbon comes from the printer
    auto printed = rk::app::print_cards(install_.printer, {card_}, options, nullptr);
    ASSERT_TRUE(printed) << printed.error();
    EXPECT_EQ(printed->outcome, "printed");
    auto cards = printer_->cards();
    ASSERT_EQ(cards.size(), 1u);
    EXPECT_TRUE(cards[0].ejected);
    // The whole 1024 by 640 front and the rectangle's own 200 by 100 box both hold exactly 20000
    // red dots, so all the red is in place and none lies elsewhere.
    EXPECT_EQ(red_dots(cards[0], 0, 0, 1024, 640), 200 * 100);
    EXPECT_EQ(red_dots(cards[0], 100, 50, 300, 150), 200 * 100);

    // The printer answers the front end's queries through the same road.
    auto state = rk::app::printer_state(install_.printer);
    ASSERT_TRUE(state) << state.error();
    EXPECT_NE(state->model.find("820"), std::string::npos);
    EXPECT_NE(state->ribbon.find("YMCKO"), std::string::npos);
}

TEST_F(PrintRoad, TwoJobsInARowAreBothPrinted)
{
    start(rk::emu::config_for(rk::emu::ModelFamily::M820));
    rk::app::JobOptions options;
    ASSERT_TRUE(rk::app::print_cards(install_.printer, {card_}, options, nullptr));
    ASSERT_TRUE(rk::app::print_cards(install_.printer, {card_}, options, nullptr));
    auto cards = printer_->cards();
    ASSERT_EQ(cards.size(), 2u);
    // The second card must carry the same rectangle, so a job that follows another is printed in
    // full.
    EXPECT_EQ(red_dots(cards[1], 100, 50, 300, 150), 200 * 100);
}

TEST_F(PrintRoad, OutOfCardsAsksTheUserAndTheCardCompletesWhenCardsAreLoaded)
{
    // On the older system the monitor shows its messages itself, with message boxes.
    rk::platform::OsVersion version = rk::platform::reported_os_version();
    // Version 5.1.2600 selects the older system, and the scripted presenter collects message boxes
    // instead of showing them. The reported version is saved first and restored after the job.
    rk::platform::set_reported_os_version({5, 1, 2600});
    rk::platform::set_message_box_presenter(rk::platform::Presenter::scripted);
    auto config = rk::emu::config_for(rk::emu::ModelFamily::M820);
    // A printer with no cards forces the out-of-cards message as soon as the job reaches it.
    config.cards = 0;
    start(config);

    std::u16string seen;
    // Plays the user: it polls every 10 ms for up to 60 seconds, records the first box's text and
    // loads five cards. Meanwhile print_cards runs on the test thread and blocks until the printer
    // recovers.
    std::thread operator_([&] {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < deadline) {
            auto boxes = rk::platform::scripted_boxes();
            if (!boxes.empty()) {
                seen = boxes.front().text;
                printer_->load_cards(5); // the user fills the feeder; the printer recovers
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    });
    rk::app::JobOptions options;
    auto printed = rk::app::print_cards(install_.printer, {card_}, options, nullptr);
    // Joined before any check, so `seen` is fully written before it is read.
    operator_.join();
    rk::platform::set_reported_os_version(version);

    EXPECT_NE(seen.find(u"The feeder is Empty."), std::u16string::npos);
    ASSERT_TRUE(printed) << printed.error();
    EXPECT_EQ(printed->outcome, "printed");
    // The recovery closed the message; nothing waits for the user any more.
    EXPECT_TRUE(rk::platform::scripted_boxes().empty());
    auto cards = printer_->cards();
    ASSERT_EQ(cards.size(), 1u);
    EXPECT_EQ(red_dots(cards[0], 100, 50, 300, 150), 200 * 100);
}

TEST_F(PrintRoad, TrackDataIsEncodedAndNeverPrinted)
{
    start(rk::emu::config_for(rk::emu::ModelFamily::M820));
    // Rewrites the card file with track data for tracks 1 to 3 besides the rectangle.
    std::ofstream(card_) << R"({"sides": [{"elements": [
        {"type": "rect", "x": 100, "y": 50, "width": 200, "height": 100, "color": "#ff0000"}]}],
        "tracks": {"1": "ABC123", "2": "12345=67", "3": "987"}})";
    rk::app::JobOptions options;
    auto printed = rk::app::print_cards(install_.printer, {card_}, options, nullptr);
    ASSERT_TRUE(printed) << printed.error();
    auto cards = printer_->cards();
    ASSERT_EQ(cards.size(), 1u);
    // Each track must arrive as written, keyed by its number.
    EXPECT_EQ(cards[0].tracks, (std::map<int, std::string>{{1, "ABC123"}, {2, "12345=67"}, {3, "987"}}));
    // No marker text reached any panel: outside the red rectangle the card is blank.
    auto preview = rk::emu::render_side(cards[0].side(rk::emu::Side::Front));
    int marked = 0;
    for (int y = 0; y < 640; ++y)
        for (int x = 0; x < 1024; ++x) {
            bool in_rect = x >= 100 && x < 300 && y >= 50 && y < 150;
            const auto& p = preview.at(x, y);
            // Outside the rectangle, any channel below 150 counts as a mark, so even faint text
            // would be caught.
            marked += !in_rect && (p.r < 150 || p.g < 150 || p.b < 150) ? 1 : 0;
        }
    EXPECT_EQ(marked, 0);
}

TEST_F(PrintRoad, CopiesComeOutAsCardsOfTheSameImageSentOnce)
{
    start(rk::emu::config_for(rk::emu::ModelFamily::M820));
    rk::app::JobOptions options;
    options.copies = 3;
    ASSERT_TRUE(rk::app::print_cards(install_.printer, {card_}, options, nullptr));
    auto cards = printer_->cards();
    ASSERT_EQ(cards.size(), 3u);
    for (const auto& card : cards)
        EXPECT_EQ(red_dots(card, 100, 50, 300, 150), 200 * 100) << "card " << card.number;
    // A command with payload_bytes above 0 carried image data. Three copies must send just three
    // such commands in all.
    size_t images = 0;
    for (const auto& card : cards)
        for (const auto& command : card.commands)
            images += command.payload_bytes > 0 ? 1 : 0;
    EXPECT_EQ(images, 3u); // yellow, magenta and cyan once, for the first card only
}

TEST_F(PrintRoad, DetectionFollowsThePrintersRibbon)
{
    auto config = rk::emu::config_for(rk::emu::ModelFamily::M820);
    config.ribbon_code = 6; // YMC
    start(config);
    rk::app::JobOptions options;
    ASSERT_TRUE(rk::app::print_cards(install_.printer, {card_}, options, nullptr));
    auto cards = printer_->cards();
    ASSERT_EQ(cards.size(), 1u);
    // Collects, in order, the command that started each front panel.
    std::vector<std::string> panels;
    for (const auto& panel : cards[0].side(rk::emu::Side::Front).panels)
        panels.push_back(panel.command);
    EXPECT_EQ(panels, (std::vector<std::string>{"IS 0", "IS 1", "IS 2"})); // no black, no overlay
}

} // namespace
