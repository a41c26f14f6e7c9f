// Whole jobs through the monitor to the emulated printer behind its in-process USB exchange: the
// printer decodes every command and image the monitor cut from the stream, and an out-of-cards
// stop is shown and recovered from as a user would.
#include "card_bytes.h"
#include "monitor_fixture.h"

#include <future>

namespace rk::usbmon::test {
namespace {

using namespace std::string_view_literals;

class EmulatorJobTest : public MonitorTest {
protected:
    void attach_emulator(rk::emu::PrinterConfig config)
    {
        device_ = std::make_unique<EmulatedDevice>(std::move(config));
        ports_.attach(u"USB002", *device_);
    }

    std::unique_ptr<EmulatedDevice> device_;
};

// A card whose colour data are full of ESC and CR bytes.
std::string awkward_card()
{
    return std::string("\033SXY 1\r\033$F\r") + colour_image(0, "\033\r"sv) + "\033IS 0\r\033F\r" +
           black_image("\x5B\x1B\x0D\x00"sv) + "\033I 10\r\033MO\r";
}

TEST_F(EmulatorJobTest, ACardJobReachesTheEmulatedPrinterCommandByCommand)
{
    attach_emulator({});
    HANDLE port = open_port(u"USB002");
    ASSERT_NE(port, nullptr);
    ASSERT_TRUE(start_job(port));
    Written written = write_job(port, awkward_card());
    EXPECT_TRUE(written.ok);
    ASSERT_TRUE(end_job(port));

    rk::emu::Printer& printer = device_->printer();
    EXPECT_TRUE(printer.snapshot().errors.empty());
    auto cards = printer.cards();
    ASSERT_EQ(cards.size(), 1u);
    EXPECT_TRUE(cards[0].ejected);
    EXPECT_EQ(cards[0].ended_by, "MO");
    const auto& panels = cards[0].side(rk::emu::Side::Front).panels;
    ASSERT_EQ(panels.size(), 2u);
    EXPECT_EQ(panels[0].command, "IS 0");
    EXPECT_EQ(panels[1].command, "I 10");
    EXPECT_TRUE(notifications_->calls().empty());
}

TEST_F(EmulatorJobTest, AnEmptyFeederIsShownAndTheCardPrintsOnceCardsAreLoaded)
{
    rk::emu::PrinterConfig config;
    config.cards = 0;
    attach_emulator(config);
    HANDLE port = open_port(u"USB002");
    ASSERT_TRUE(start_job(port));
    auto job = std::async(std::launch::async, [&] { return write_job(port, awkward_card()).ok; });

    ASSERT_TRUE(notifications_->wait_for_open());
    EXPECT_EQ(notifications_->calls().back().message.messageId, 31);
    device_->printer().load_cards(std::nullopt);
    EXPECT_TRUE(job.get());
    EXPECT_TRUE(rk::common::is_close_request(notifications_->calls().back().message));
    ASSERT_TRUE(end_job(port));
    auto cards = device_->printer().cards();
    ASSERT_EQ(cards.size(), 1u);
    EXPECT_TRUE(cards[0].ejected);
    EXPECT_EQ(spooler_.job_commands().back(), (std::pair<DWORD, DWORD>{kJob, JOB_CONTROL_LAST_PAGE_EJECTED}));
}

} // namespace
} // namespace rk::usbmon::test
