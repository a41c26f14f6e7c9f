// The sender in this process and the tray client in its own: messages shown and answered, close
// requests, starting the client, and the ends of a conversation that nobody can answer.
#include "notify_fixture.h"

#include <rkcommon/notify_message.h>
#include <rkplatform/prnasnot.h>
#include <rkplatform/processthreadsapi.h>
#include <rkplatform/strings.h>
#include <rkplatform/system.h>

#include <algorithm>
#include <csignal>

namespace {

using namespace rk::test;
using rk::common::make_close_request;
using rk::common::make_resource_message;
using rk::common::make_text_message;

constexpr char16_t kPrinter[] = u"Card USB";
// The text the client is expected to show for make_resource_message(kPrinter, 4, 2541).
constexpr std::u16string_view kOutOfRibbon =
    u"\nThe Printer is OUT OF RIBBON!\nCorrect the error and press the printer button to continue.\n"
    u"Press OK to cancel the current job.";

// Counts the recorded waits of one length; tests count waits of 100 to see whether the sender
// paused.
size_t count_of(const std::vector<DWORD>& waits, DWORD value)
{
    return static_cast<size_t>(std::count(waits.begin(), waits.end(), value));
}

bool ready(const std::future<void>& call)
{
    // Checks with a zero timeout, so it tells whether the call has returned at this moment; tests
    // use it to show a call is still blocked.
    return call.wait_for(0s) == std::future_status::ready;
}

bool returns(const std::future<void>& call)
{
    // Waits up to kNoHang, so it tells whether the call returns promptly once it is able to.
    return call.wait_for(kNoHang) == std::future_status::ready;
}

// A client running and registered for the printer.
class RunningClient : public NotifyTest {
protected:
    // After the client has registered, the recorded process starts and waits are cleared, so each
    // test sees only what its own sends cause.
    void SetUp() override
    {
        install_printer(kPrinter, kUsbDriver);
        client_ = start_client();
        ASSERT_TRUE(eventually([] { return rk::platform::print_notification_registrations(kPrinter) == 1; }));
        rk::platform::clear_recorded_process_starts();
        rk::platform::clear_recorded_waits();
    }

    Sender sender_;
    Client client_;
};

TEST_F(RunningClient, MessagesAreShownAsSystemModalBoxesAndTheSenderReturnsOnOk)
{
    struct Case {
        const char* name;
        rk::common::NOTIFY_MESSAGE message;
        std::u16string_view shown;
    };
    const Case cases[] = {
        {"resource message", make_resource_message(kPrinter, 4, 2541), kOutOfRibbon},
        {"text message", make_text_message(kPrinter, u"Name: Card USB\r\nError", u"caption"), u"Name: Card USB\r\nError"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The sender's call blocks until the client answers, so it runs on another thread while
        // the test finds and presses the box.
        std::future<void> call = sender_.send_async(kPrinter, c.message);
        auto boxes = wait_for_boxes(kPrinter, 1);
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].text, c.shown);
        EXPECT_EQ(boxes[0].flags, 0x51000u);
        EXPECT_EQ(boxes[0].owner_title, kClientTitle);
        // The box comes from the client's process, not from the sender's.
        EXPECT_EQ(boxes[0].process_id, client_.id);
        // Before OK is pressed the sender's call must still be blocked.
        EXPECT_FALSE(ready(call));
        ASSERT_TRUE(rk::platform::press(boxes[0], IDOK));
        EXPECT_TRUE(returns(call));
        EXPECT_TRUE(boxes_captioned(kPrinter).empty());
    }
    // With a client running nothing is started and nothing paused.
    EXPECT_TRUE(rk::platform::recorded_process_starts().empty());
    EXPECT_EQ(count_of(rk::platform::recorded_waits(), 100), 0u);
}

TEST_F(RunningClient, CloseRequestClosesTheOpenBoxAndBothCallsReturn)
{
    std::future<void> message = sender_.send_async(kPrinter, make_resource_message(kPrinter, 4, 2541));
    ASSERT_EQ(wait_for_boxes(kPrinter, 1).size(), 1u);
    // The close request goes through the same printer while the first call is still blocked on its
    // open box.
    std::future<void> close = sender_.send_async(kPrinter, make_close_request(kPrinter));
    // Both calls return: the close request at once, and the message call because its box was
    // closed.
    EXPECT_TRUE(returns(close));
    EXPECT_TRUE(returns(message));
    EXPECT_TRUE(boxes_captioned(kPrinter).empty());
}

TEST_F(RunningClient, CloseRequestWithoutAnOpenBoxIsAnsweredAtOnce)
{
    std::future<void> close = sender_.send_async(kPrinter, make_close_request(kPrinter));
    EXPECT_TRUE(returns(close));
}

TEST_F(RunningClient, TwoCallsForOnePrinterShowTwoBoxesAndEachReturnsWithItsOwn)
{
    std::future<void> first = sender_.send_async(kPrinter, make_text_message(kPrinter, u"first"));
    ASSERT_EQ(wait_for_boxes(kPrinter, 1).size(), 1u);
    // The second send runs while the first box is still open, so both boxes are up together.
    std::future<void> second = sender_.send_async(kPrinter, make_text_message(kPrinter, u"second"));
    auto boxes = wait_for_boxes(kPrinter, 2);
    ASSERT_EQ(boxes.size(), 2u);
    auto first_box = std::find_if(boxes.begin(), boxes.end(), [](auto& b) { return b.text == u"first"; });
    ASSERT_NE(first_box, boxes.end());
    ASSERT_TRUE(rk::platform::press(*first_box, IDOK));
    EXPECT_TRUE(returns(first));
    auto left = boxes_captioned(kPrinter);
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].text, u"second");
    // Pressing the first box released only the first call; the second stays blocked until its own
    // box is answered.
    EXPECT_FALSE(ready(second));
    ASSERT_TRUE(rk::platform::press(left[0], IDOK));
    EXPECT_TRUE(returns(second));
}

TEST_F(RunningClient, ClientEndingWithABoxOpenReleasesTheSender)
{
    std::future<void> call = sender_.send_async(kPrinter, make_text_message(kPrinter, u"paper jam"));
    ASSERT_EQ(wait_for_boxes(kPrinter, 1).size(), 1u);
    // The client is killed with SIGKILL so it cannot answer, yet the sender's call must still
    // return.
    ASSERT_EQ(::kill(static_cast<pid_t>(client_.id), SIGKILL), 0);
    EXPECT_TRUE(returns(call));
}

TEST_F(RunningClient, ResourceMessageWithoutTheLibraryIsAnsweredUnseenButTextStillShows)
{
    // The client is restarted after the resource library is removed, so it runs without it from
    // the start.
    stop_clients();
    std::filesystem::remove(rk::platform::map_path(std::u16string(kResourcePath)));
    client_ = start_client();
    ASSERT_TRUE(eventually([] { return rk::platform::print_notification_registrations(kPrinter) == 1; }));

    sender_.send(kPrinter, make_resource_message(kPrinter, 4, 2541)); // returns at once
    EXPECT_TRUE(boxes_captioned(kPrinter).empty());

    std::future<void> call = sender_.send_async(kPrinter, make_text_message(kPrinter, u"still shown"));
    auto boxes = wait_for_boxes(kPrinter, 1);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, u"still shown");
    rk::platform::press(boxes[0], IDOK);
    EXPECT_TRUE(returns(call));
}

// Real time here: the client must come up and register within the pause and the service's
// delivery window.
class NoClient : public NotifyTest {
protected:
    NoClient() : NotifyTest(1.0) {}
    void SetUp() override { install_printer(kPrinter, kUsbDriver); }
    Sender sender_;
};

// With no client running, the send starts exactly one client and pauses once with a wait of 100
// before the new client shows the message.
TEST_F(NoClient, OneStartAndOnePauseThenTheStartedClientShowsTheMessage)
{
    std::future<void> call = sender_.send_async(kPrinter, make_text_message(kPrinter, u"first message"));
    auto boxes = wait_for_boxes(kPrinter, 1);
    ASSERT_EQ(boxes.size(), 1u);
    std::vector<std::u16string> starts = rk::platform::recorded_process_starts();
    ASSERT_EQ(starts.size(), 1u);
    EXPECT_EQ(starts[0], u"\"C:\\Windows\\System32\\rkAsyncUIClient.exe\"");
    EXPECT_EQ(count_of(rk::platform::recorded_waits(), 100), 1u);
    ASSERT_TRUE(rk::platform::press(boxes[0], IDOK));
    EXPECT_TRUE(returns(call));
}

TEST_F(NoClient, NobodyToAnswerEndsTheWait)
{
    // The client cannot be started, so nothing registers for the printer.
    std::filesystem::remove(rk::platform::map_path(std::u16string(kClientPath)));
    // A small time scale shortens the sender's waits, so the test does not sit through the full
    // delivery window.
    rk::platform::set_time_scale(0.01);
    std::future<void> call = sender_.send_async(kPrinter, make_text_message(kPrinter, u"nobody sees this"));
    EXPECT_TRUE(returns(call));
    // One start is still attempted even though the client program is missing.
    EXPECT_EQ(rk::platform::recorded_process_starts().size(), 1u);
}

TEST_F(NoClient, UnknownPrinterReturnsAtOnceWithoutStartingTheClient)
{
    // The printer is not installed, so the call returns without starting a client or pausing.
    sender_.send(u"Not Installed", make_text_message(u"Not Installed", u"text"));
    EXPECT_TRUE(rk::platform::recorded_process_starts().empty());
    EXPECT_EQ(count_of(rk::platform::recorded_waits(), 100), 0u);
}

} // namespace
