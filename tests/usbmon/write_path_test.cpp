// The write path and the status exchange: a job cut into commands and image blocks with their
// waits and acknowledgements, printer errors shown until the printer recovers or the user gives
// up, and ports or printers that stop answering.
#include "card_bytes.h"
#include "monitor_fixture.h"

#include <chrono>
#include <future>
#include <thread>

namespace rk::usbmon::test {
namespace {

using namespace std::string_literals;
using namespace std::string_view_literals;

// A job running on a thread of its own, as the spooler's port thread runs it, so that the test
// can answer the messages it shows. A test that stops early lets every message go first.
class JobThread {
public:
    // std::launch::async starts the job at once on its own thread; done_ carries its result.
    JobThread(NotifyRecorder* notifications, std::function<bool()> job)
        : notifications_(notifications), done_(std::async(std::launch::async, std::move(job)))
    {
    }
    ~JobThread()
    {
        // A valid future means result() was never called, so the test stopped early. Auto-dismiss
        // lets a job blocked on a message finish, and waiting keeps the job from outliving the
        // locals its lambda captured by reference.
        if (done_.valid()) {
            notifications_->set_auto_dismiss(true);
            done_.wait();
        }
    }
    JobThread(const JobThread&) = delete;
    JobThread& operator=(const JobThread&) = delete;
    // get can be called once; afterwards done_ is invalid, so the destructor skips its wait.
    bool result() { return done_.get(); }

private:
    NotifyRecorder* notifications_;
    std::future<bool> done_;
};

// The writes from the first one equal to `from` on.
std::vector<std::string> writes_from(const std::vector<std::string>& writes, const std::string& from)
{
    // When `from` never appears, the result is empty, so the comparisons fail instead of reading
    // out of range.
    auto first = std::find(writes.begin(), writes.end(), from);
    return std::vector<std::string>(first, writes.end());
}

TEST_F(MonitorTest, AJobGoesCommandByCommandWithItsWaitsAndAcknowledgements)
{
    HANDLE port = open_port();
    // Cleared after open_port, so only the waits of the job itself are compared.
    rk::platform::clear_recorded_waits();
    ASSERT_TRUE(start_job(port));
    Written written = write_job(port, card_job());
    EXPECT_TRUE(written.ok);
    // Every byte of the job was reported as taken.
    EXPECT_EQ(written.taken, card_job().size());
    ASSERT_TRUE(end_job(port));

    // Plain commands are acknowledged by the ready status byte, the others by "\033E 2\r".
    EXPECT_EQ(writes_from(printer_writes(), "\033MASTER\r"),
              (std::vector<std::string>{"\033MASTER\r", "\033SXY 1\r", "\033$F\r", "\033GS 0 32 0 0 1024 640 ",
                                        "<image 442369>", "\033E 2\r", "\033IS 0\r", "\033E 2\r", "\033F\r",
                                        "\033G 0 0 10 640 1024 1\r", "\033Z", "<image 102401>", "\033E 2\r",
                                        "\033I 10\r", "\033E 2\r", "\033&E*\r", "\033E 2\r", "\033MF\r", "\033E 2\r",
                                        "\033M 1\r", "\033E 2\r", "\033&R\r", "\033E 2\r", "\033MO\r", "\033E 2\r"}));
    // With the time scaled, every wait the job asked for is there, in order.
    EXPECT_EQ(rk::platform::recorded_waits(),
              (std::vector<DWORD>{30, 30, 100, 3850, 30, 30, 100, 3850, 1000, 1000, 3850, 200, 1000, 5000}));
    // A job that never errs shows no message.
    EXPECT_TRUE(notifications_->calls().empty());
}

TEST_F(MonitorTest, ABusyPrinterAcknowledgesPlainCommandsOnRequest)
{
    HANDLE port = open_port();
    ASSERT_TRUE(start_job(port));
    // Set after start_job, so only the job's own commands see a status other than the ready 0x18.
    // Each plain command is therefore followed by its own "\033E 2\r".
    printer_.set_status(0x08);
    ASSERT_TRUE(write_job(port, "\033SXY 1\r\033+C 5\r").ok);
    EXPECT_EQ(writes_from(printer_writes(), "\033SXY 1\r"),
              (std::vector<std::string>{"\033SXY 1\r", "\033E 2\r", "\033+C 5\r", "\033E 2\r"}));
}

TEST_F(MonitorTest, OutOfCardsIsShownUntilThePrinterRecoversAndTheJobGoesOn)
{
    HANDLE port = open_port();
    ASSERT_TRUE(start_job(port));
    // The card feed fails at the first print: the printer stops with its error text.
    printer_.on_command("\033IS 0\r", [](ScriptedPrinter& p) {
        p.set_status(0x38);
        p.set_error_text("OUT OF CARD");
        p.acknowledge_with({"\x15" "04\x04", "\x06"});
    });
    std::string job = std::string("\033$F\r") + colour_image(0, "\x12"sv) + "\033IS 0\r\033MO\r";
    // write_job blocks while the message is open, so it runs on its own thread and the test can
    // act on the printer.
    JobThread spooler(notifications_, [&] { return write_job(port, job).ok; });

    ASSERT_TRUE(notifications_->wait_for_open());
    auto shown = notifications_->calls().back();
    EXPECT_EQ(shown.printer, kPrinter);
    EXPECT_EQ(shown.message.useResource, 1u);
    EXPECT_EQ(shown.message.messageId, 31);
    EXPECT_EQ(shown.message.titleId, 2541);
    EXPECT_EQ(rk::common::field_text(shown.message.title), kPrinter);

    // Cards loaded: the monitor closes the message itself.
    printer_.set_error_text("");
    printer_.set_status(0x18);
    EXPECT_TRUE(spooler.result());
    auto calls = notifications_->calls();
    // Exactly two notifications: the message and its close request.
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_TRUE(rk::common::is_close_request(calls[1].message));
    EXPECT_EQ(calls[1].printer, kPrinter);
    EXPECT_EQ(calls[1].message.messageId, 0);
    EXPECT_EQ(notifications_->open_messages(), 0u);

    // The job went on after recovery: "\033MO\r" was sent and acknowledged.
    EXPECT_EQ(printer_writes().back(), "\033E 2\r");
    EXPECT_EQ(printer_writes().end()[-2], "\033MO\r");
    // No SetJob call, so the job was not deleted.
    EXPECT_TRUE(spooler_.job_commands().empty());
    ASSERT_TRUE(end_job(port));
    EXPECT_EQ(query(port, "\033CheckPortStatus\r").bytes, "STATUS_SUCCESS");
}

TEST_F(MonitorTest, AMessageThatCannotBeShownDoesNotGiveTheJobUp)
{
    // No notification sender: nobody can answer, so nobody gave up either.
    process().send_async_notification = nullptr;
    HANDLE port = open_port();
    ASSERT_TRUE(start_job(port));
    printer_.on_command("\033IS 0\r", [](ScriptedPrinter& p) {
        p.set_status(0x38);
        p.set_error_text("OUT OF CARD");
        p.acknowledge_with({"\x15" "04\x04", "\x06"});
    });
    // A value other than 31, so the loop below can tell when the monitor has set message 31 for
    // this episode.
    process().current_message_id = kUnknownErrorMessage;
    JobThread spooler(notifications_, [&] { return write_job(port, "\033IS 0\r\033MO\r").ok; });
    // The printer recovers on its own a few polls after the episode has begun.
    for (int poll = 0; poll < 10000 && process().current_message_id != 31; ++poll)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // Gives the monitor time to poll a few times inside the episode before the printer recovers.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    printer_.set_error_text("");
    printer_.set_status(0x18);
    EXPECT_TRUE(spooler.result());
    EXPECT_TRUE(spooler_.job_commands().empty()) << "the job was not deleted";
    EXPECT_EQ(printer_writes().end()[-2], "\033MO\r");
    // With no sender, nothing is recorded as shown.
    EXPECT_TRUE(notifications_->calls().empty());
}

TEST_F(MonitorTest, DismissingTheMessageDeletesTheJobAndResetsThePrinter)
{
    HANDLE port = open_port();
    ASSERT_TRUE(start_job(port));
    printer_.on_command("\033IS 0\r", [](ScriptedPrinter& p) {
        p.set_status(0x38);
        p.set_error_text("OUT OF CARD");
        // A single reply, so every later status request gets the error again and the printer never
        // recovers on its own.
        p.acknowledge_with({"\x15" "04\x04"});
    });
    std::string job = std::string("\033$F\r") + colour_image(0, "\x12"sv) + "\033IS 0\r\033IS 1\r\033MO\r";
    JobThread spooler(notifications_, [&] {
        Written written = write_job(port, job);
        // True only when the write succeeds and also reports the job as deleted.
        return written.ok && written.deleted;
    });
    ASSERT_TRUE(notifications_->wait_for_open());
    // Answers the message as a user giving up.
    notifications_->dismiss();
    EXPECT_TRUE(spooler.result()) << "the spooler finds the job being deleted and stops writing";

    // Exactly one SetJob call, deleting the job.
    EXPECT_EQ(spooler_.job_commands(), (std::vector<std::pair<DWORD, DWORD>>{{kJob, JOB_CONTROL_DELETE}}));
    std::vector<std::string> writes = printer_writes();
    EXPECT_EQ(writes.back(), "\033R\r");
    // The job stopped at the error: "\033R\r" was sent last and "\033IS 1\r" never went out.
    EXPECT_EQ(std::count(writes.begin(), writes.end(), "\033IS 1\r"), 0);

    // The job has failed: no cancel tail, no pause, and the tools hear that it failed.
    rk::platform::clear_recorded_waits();
    ASSERT_TRUE(end_job(port));
    EXPECT_EQ(printer_writes().back(), "\033R\r");
    EXPECT_EQ(rk::platform::recorded_waits(), std::vector<DWORD>{2000});
    // The tools' status query now reports the failure.
    EXPECT_EQ(query(port, "\033CheckPortStatus\r").bytes, "STATUS_FAILED");
}

// reply is what the printer gives to the status request after "\033IS 0\r"; message is the message
// ID expected for it.
struct NakRow {
    std::string reply;
    int message;
};

TEST_F(MonitorTest, ANakWithAnErrorCodeShowsTheMessageOfThatCode)
{
    const NakRow rows[] = {
        {"\x15" "07\x04", 8},  // print head open
        {"\x15" "04\x04", 31}, // out of cards
        {"\x15" "99\x04", 2},  // a code the table does not know
    };
    HANDLE port = open_port();
    // Auto-dismiss lets each write_job return without a JobThread.
    notifications_->set_auto_dismiss(true);
    for (const NakRow& row : rows) {
        ASSERT_TRUE(start_job(port));
        // The printer refuses "\033IS 0\r" and stops, saying nothing more.
        printer_.on_command("\033IS 0\r", [reply = row.reply](ScriptedPrinter& p) {
            p.set_status(0x30);
            p.acknowledge_with({reply});
        });
        size_t before = notifications_->calls().size();
        // The write's result is not checked; only the first message shown for this row matters.
        write_job(port, "\033IS 0\r");
        auto calls = notifications_->calls();
        ASSERT_GT(calls.size(), before);
        // On failure, prints the two code characters, such as "07".
        EXPECT_EQ(calls[before].message.messageId, row.message) << row.reply.substr(1, 2);
        end_job(port);
        // Each row starts from ready status and plain acknowledgements. Status 0 clears the
        // DELETING bit set_job left when auto-dismiss deleted the job, because a job marked
        // deleting takes no bytes.
        printer_.set_status(0x18);
        printer_.acknowledge_with({"\x06"});
        spooler_.set_job_status(kJob, 0);
    }
}

struct TextRow {
    std::string error_text;
    std::string reply; // to "\033E 2\r"
    int message;
};

TEST_F(MonitorTest, ThePrintersErrorTextChoosesTheMessage)
{
    const TextRow rows[] = {
        {"OUT OF RIBBON", "\x15" "04\x04", 4}, // the text wins over the code
        {"\r\nLID OPEN\r", "\x15" "51\x04", 15},
        {"STRANGE THINGS", "\x15" "99\x04", 2},
        {"STRANGE THINGS", "?", 2},
    };
    HANDLE port = open_port();
    notifications_->set_auto_dismiss(true);
    for (const TextRow& row : rows) {
        ASSERT_TRUE(start_job(port));
        // row is copied into the action, which outlives the loop step that registers it.
        printer_.on_command("\033IS 0\r", [row](ScriptedPrinter& p) {
            p.set_status(0x38);
            p.set_error_text(row.error_text);
            p.acknowledge_with({row.reply});
        });
        size_t before = notifications_->calls().size();
        write_job(port, "\033IS 0\r");
        auto calls = notifications_->calls();
        ASSERT_GT(calls.size(), before);
        EXPECT_EQ(calls[before].message.messageId, row.message) << row.error_text;
        end_job(port);
        printer_.set_status(0x18);
        // The error text is reset too, since read returns it whenever nothing is queued.
        printer_.set_error_text("");
        printer_.acknowledge_with({"\x06"});
        spooler_.set_job_status(kJob, 0);
    }
}

TEST_F(MonitorTest, AStatusRequestThatCannotBeWrittenEndsInMessage8136AfterFiveTries)
{
    HANDLE port = open_port();
    ASSERT_TRUE(start_job(port));
    // Only the status request fails; commands still go out.
    printer_.fail_writes([](std::string_view bytes) { return bytes == "\033E 2\r"; });
    notifications_->set_auto_dismiss(true);
    rk::platform::clear_recorded_waits();
    // The job is still reported as written after the failed status requests.
    ASSERT_TRUE(write_job(port, "\033MO\r").ok);

    // Five failed status requests and six one-second waits, then one message: 8136 with title
    // 2541.
    EXPECT_EQ(printer_.failed_writes(), 5);
    EXPECT_EQ(rk::platform::recorded_waits(), (std::vector<DWORD>{1000, 1000, 1000, 1000, 1000, 1000}));
    auto calls = notifications_->calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].message.messageId, 8136);
    EXPECT_EQ(calls[0].message.titleId, 2541);
}

TEST_F(MonitorTest, APrinterThatStaysSilentOpensAnErrorEpisodeAfterTheSixthEmptyReply)
{
    HANDLE port = open_port();
    ASSERT_TRUE(start_job(port));
    printer_.on_command("\033IS 0\r", [](ScriptedPrinter& p) {
        // An empty reply queues nothing, and the error text is empty too, so each status request
        // reads 0 bytes.
        p.acknowledge_with({""});
        p.set_status(0x30);
    });
    notifications_->set_auto_dismiss(true);
    write_job(port, "\033IS 0\r");

    auto writes = writes_from(printer_.writes(), "\033IS 0\r");
    // Counted from "\033IS 0\r" on, so status requests made before the job are left out.
    EXPECT_EQ(std::count(writes.begin(), writes.end(), "\033E 2\r"), 6);
    auto calls = notifications_->calls();
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls[0].message.messageId, 2);
}

TEST_F(MonitorTest, APrinterThatVanishesDuringAnEpisodeEndsTheJob)
{
    HANDLE port = open_port();
    ASSERT_TRUE(start_job(port));
    printer_.on_command("\033IS 0\r", [](ScriptedPrinter& p) {
        p.set_status(0x30);
        p.acknowledge_with({"\x15" "03\x04"});
    });
    // The result here is whether the job ended deleted.
    JobThread spooler(notifications_, [&] { return write_job(port, "\033IS 0\r\033MO\r").deleted; });
    ASSERT_TRUE(notifications_->wait_for_open());
    // A failed status request stands for the printer disappearing while the message is open.
    printer_.set_status(std::nullopt);
    EXPECT_TRUE(spooler.result());
    EXPECT_EQ(spooler_.job_commands(), (std::vector<std::pair<DWORD, DWORD>>{{kJob, JOB_CONTROL_DELETE}}));
    // The job is deleted, and the last notification closes the open message.
    EXPECT_TRUE(rk::common::is_close_request(notifications_->calls().back().message));
}

TEST_F(MonitorTest, AFailedImageWriteIsTriedAFewTimesThenPausesAndResumesWithoutLosingBytes)
{
    HANDLE port = open_port();
    ASSERT_TRUE(start_job(port));
    std::string job = std::string("\033$F\r") + colour_image(2, "\x01\x02\x03"sv) + "\033IS 2\r";
    // The port stops taking bytes in the middle of the image and comes back later.
    int image_writes = 0;
    printer_.fail_writes([&](std::string_view bytes) {
        // Short-circuiting counts only writes longer than 64 bytes. The 20th through 26th such
        // writes fail, 7 in all.
        return bytes.size() > 64 && ++image_writes >= 20 && image_writes < 20 + 7;
    });
    rk::platform::clear_recorded_waits();
    Written written = write_job(port, job);
    EXPECT_TRUE(written.ok);
    EXPECT_EQ(written.taken, job.size());
    // Five tries a second apart, the pause of the next call, then two more failures and success.
    auto waits = rk::platform::recorded_waits();
    // Seven one-second waits appear among the recorded waits.
    EXPECT_EQ(std::count(waits.begin(), waits.end(), 1000u), 4 + 1 + 2);
    EXPECT_EQ(printer_.failed_writes(), 7);
    // Every byte of the image reached the printer once, in order.
    EXPECT_EQ(writes_from(printer_writes(), "\033$F\r"),
              (std::vector<std::string>{"\033$F\r", "\033GS 2 32 0 0 1024 640 ", "<image 442369>", "\033E 2\r",
                                        "\033IS 2\r", "\033E 2\r"}));
    // The joined writes contain the whole image as one run, so no byte was lost or sent twice
    // around the failures.
    EXPECT_NE(printer_.received().find(colour_image(2, "\x01\x02\x03"sv)), std::string::npos);
}

TEST_F(MonitorTest, ImageBytesThePortTookBeforeFailingAreNotSentAgain)
{
    HANDLE port = open_port();
    ASSERT_TRUE(start_job(port));
    std::string image = colour_image(1, "\x05\x06\x07"sv);
    // The port takes 1000 bytes a write; after two such writes it fails five times in a row.
    printer_.take_at_most(1000);
    int image_writes = 0;
    printer_.fail_writes([&](std::string_view bytes) {
        // The 3rd through 7th image writes fail, 5 in all, after two writes of 1000 bytes each.
        return bytes.size() > 64 && ++image_writes >= 3 && image_writes < 3 + 5;
    });
    Written written = write_job(port, "\033$F\r" + image + "\033IS 1\r");
    EXPECT_TRUE(written.ok);
    EXPECT_EQ(printer_.failed_writes(), 5);
    EXPECT_EQ(writes_from(printer_writes(), "\033$F\r"),
              (std::vector<std::string>{"\033$F\r", "\033GS 1 32 0 0 1024 640 ", "<image 442369>", "\033E 2\r",
                                        "\033IS 1\r", "\033E 2\r"}));
    // The image is contiguous in what the printer received, so the monitor resumed exactly after
    // the 2000 bytes already taken.
    EXPECT_NE(printer_.received().find(image), std::string::npos);
}

TEST_F(MonitorTest, ACommandSplitOverTwoWritesIsSentOnceWholeWhenItsCrArrives)
{
    HANDLE port = open_port();
    ASSERT_TRUE(start_job(port));
    std::string first = "\033IS";
    std::string second = " 0\r\033MO\r";
    DWORD written = 0;
    ASSERT_TRUE(monitor_.pfnWritePort(port, reinterpret_cast<LPBYTE>(first.data()), 3, &written));
    // All 3 bytes are reported taken, yet nothing reaches the printer until the command is
    // complete.
    EXPECT_EQ(written, 3u);
    EXPECT_EQ(printer_writes().back(), "\033MASTER\r");
    ASSERT_TRUE(monitor_.pfnWritePort(port, reinterpret_cast<LPBYTE>(second.data()), 7, &written));
    // Only " 0\r" counts as taken, leaving "\033MO\r" for the next write.
    EXPECT_EQ(written, 3u) << "only the bytes that completed the command";
    EXPECT_EQ(writes_from(printer_writes(), "\033MASTER\r"),
              (std::vector<std::string>{"\033MASTER\r", "\033IS 0\r", "\033E 2\r"}));
}

TEST_F(MonitorTest, BytesOutsideAnyCommandAreTakenButNotSent)
{
    HANDLE port = open_port();
    ASSERT_TRUE(start_job(port));
    // "\r\n" before and two spaces after the command count toward taken: 2 + 4 + 2 = 8. Only
    // "\033MO\r" and its status request reach the printer.
    Written written = write_job(port, "\r\n\033MO\r  ");
    EXPECT_TRUE(written.ok);
    EXPECT_EQ(written.taken, 8u);
    EXPECT_EQ(writes_from(printer_writes(), "\033MASTER\r"),
              (std::vector<std::string>{"\033MASTER\r", "\033MO\r", "\033E 2\r"}));
}

TEST_F(MonitorTest, AJobTheSpoolerIsDeletingTakesNoMoreBytes)
{
    HANDLE port = open_port();
    ASSERT_TRUE(start_job(port));
    spooler_.set_job_status(kJob, JOB_STATUS_PRINTING | JOB_STATUS_DELETING);
    // 99 shows that written is set to 0, not left as it was.
    DWORD written = 99;
    std::string bytes = "\033MO\r";
    // The write succeeds while taking nothing, and nothing reaches the printer.
    EXPECT_TRUE(monitor_.pfnWritePort(port, reinterpret_cast<LPBYTE>(bytes.data()), 4, &written));
    EXPECT_EQ(written, 0u);
    EXPECT_EQ(printer_writes().back(), "\033MASTER\r");
}

TEST_F(MonitorTest, OnlyUsbPortsTakeJobData)
{
    ScriptedPrinter parallel;
    // Answers the ribbon query made on this port.
    parallel.answer("\033!RIBBON\r", "7 ");
    ports_.attach(u"LPT1:", parallel);
    HANDLE port = open_port(u"LPT1:");
    ASSERT_TRUE(start_job(port));
    // The queries of a parallel port ask with "\033E 1\r".
    EXPECT_EQ(parallel.writes()[1], "\033E 1\r");
    DWORD written = 0;
    std::string bytes = "\033MO\r";
    // The sentinel shows that the monitor set ERROR_NOT_SUPPORTED itself.
    SetLastError(rk::test::kLastErrorSentinel);
    EXPECT_FALSE(monitor_.pfnWritePort(port, reinterpret_cast<LPBYTE>(bytes.data()), 4, &written));
    EXPECT_EQ(written, 0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_SUPPORTED));
}

} // namespace
} // namespace rk::usbmon::test
