// The monitor's frame: its table, ports opened and closed, the start of a job (status and ribbon
// gates, the prelude), the end of a job (pause, cancel tail, offline printers), file jobs, and
// messages on older systems.
#include "card_bytes.h"
#include "monitor_fixture.h"

#include <rkplatform/desktop.h>
#include <rkplatform/strings.h>
#include <rkplatform/winuser.h>

#include <chrono>
#include <fstream>
#include <thread>
#include <sstream>

namespace rk::usbmon::test {
namespace {

using namespace std::string_literals;

// Reads the whole file as raw bytes through the root's path mapping; a file that cannot be opened
// gives an empty string.
std::string file_text(std::u16string_view platform_path)
{
    std::ifstream file(rk::platform::map_path(platform_path), std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// The port entries and GetPrinterDataFromPort must be filled in, and the other listed slots must
// stay null.
TEST_F(MonitorTest, TheTableProvidesThePortEntriesAndNothingElse)
{
    EXPECT_EQ(monitor_.pfnEnumPorts, nullptr);
    EXPECT_EQ(monitor_.pfnOpenPort, nullptr);
    EXPECT_NE(monitor_.pfnOpenPortEx, nullptr);
    EXPECT_NE(monitor_.pfnStartDocPort, nullptr);
    EXPECT_NE(monitor_.pfnWritePort, nullptr);
    EXPECT_NE(monitor_.pfnReadPort, nullptr);
    EXPECT_NE(monitor_.pfnEndDocPort, nullptr);
    EXPECT_NE(monitor_.pfnClosePort, nullptr);
    EXPECT_EQ(monitor_.pfnAddPort, nullptr);
    EXPECT_EQ(monitor_.pfnAddPortEx, nullptr);
    EXPECT_EQ(monitor_.pfnConfigurePort, nullptr);
    EXPECT_EQ(monitor_.pfnDeletePort, nullptr);
    EXPECT_NE(monitor_.pfnGetPrinterDataFromPort, nullptr);
    EXPECT_EQ(monitor_.pfnSetPortTimeOuts, nullptr);
    EXPECT_EQ(monitor_.pfnXcvOpenPort, nullptr);

    // Setting the sentinel first shows that ERROR_INVALID_PARAMETER was set by this call, which
    // got a null table pointer.
    SetLastError(rk::test::kLastErrorSentinel);
    EXPECT_FALSE(initialize_monitor_ex(nullptr, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

// Port names match without regard to letter case, so a second open of USB001 as usb001 fails with
// ERROR_BUSY before the port monitor is asked again.
TEST_F(MonitorTest, AnOpenPortIsBusyInAnyLetterCaseUntilClosed)
{
    HANDLE port = open_port(u"USB001");
    ASSERT_NE(port, nullptr);

    SetLastError(rk::test::kLastErrorSentinel);
    EXPECT_EQ(open_port(u"usb001"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BUSY));
    // The port monitor was asked once; the one record still answers.
    EXPECT_EQ(ports_.calls(), std::vector<std::string>{"OpenPort USB001"});
    // The first handle still answers queries, so the refused open left it intact.
    EXPECT_EQ(query(port, "\033GetFileVersion\r").bytes, "9.00.00.01");

    ASSERT_TRUE(monitor_.pfnClosePort(port));
    // After ClosePort the name is free again, and the port monitor sees a fresh OpenPort.
    EXPECT_NE(open_port(u"USB001"), nullptr);
    EXPECT_EQ(ports_.calls(), (std::vector<std::string>{"OpenPort USB001", "ClosePort", "OpenPort USB001"}));
}

// A name the port monitor does not know fails with ERROR_UNKNOWN_PORT and leaves nothing behind,
// so the same name opens once a printer is attached to it.
TEST_F(MonitorTest, APortThePortMonitorRefusesLeavesNoRecord)
{
    SetLastError(rk::test::kLastErrorSentinel);
    EXPECT_EQ(open_port(u"USB009"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_UNKNOWN_PORT));
    ports_.attach(u"USB009", printer_);
    EXPECT_NE(open_port(u"USB009"), nullptr);
}

// A pointer the monitor never handed out, or null, is refused: EndDocPort fails with
// ERROR_INVALID_HANDLE and WritePort reports zero bytes.
TEST_F(MonitorTest, HandlesThatAreNoPortRecordsAreRefused)
{
    int not_a_record = 0x5A45;
    SetLastError(rk::test::kLastErrorSentinel);
    EXPECT_FALSE(monitor_.pfnEndDocPort(&not_a_record));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    // written starts at 1, so the later check shows that WritePort cleared it.
    DWORD written = 1;
    uint8_t byte = 0;
    EXPECT_FALSE(monitor_.pfnWritePort(nullptr, &byte, 1, &written));
    EXPECT_EQ(written, 0u);
}

// The expected writes are the version, ribbon, version again and ribbon length queries, each
// followed by "\033E 2\r", then "\033MASTER\r"; the default length reply "500 " becomes
// remaining_ribbon.
TEST_F(MonitorTest, AJobStartsWithTheStatusAndRibbonQueriesAndThePrelude)
{
    HANDLE port = open_port();
    ASSERT_TRUE(start_job(port));
    EXPECT_EQ(printer_writes(),
              (std::vector<std::string>{"\033V\r", "\033E 2\r", "\033!RIBBON\r", "\033E 2\r", "\033V\r", "\033E 2\r",
                                        "\033!RIBLEN\r", "\033E 2\r", "\033MASTER\r"}));
    // The version query opens the printer for itself before the job does.
    EXPECT_EQ(ports_.calls(), (std::vector<std::string>{"OpenPort USB001", "StartDocPort 0", "EndDocPort",
                                                        "StartDocPort 7"}));
    EXPECT_EQ(process().remaining_ribbon.load(), 500);

    // A second start on a port whose job is still running is refused with ERROR_BUSY.
    SetLastError(rk::test::kLastErrorSentinel);
    EXPECT_FALSE(start_job(port, u"Card", 8));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BUSY));
}

// A status byte for the scripted printer and the outcome start_job must have; nullopt leaves the
// printer with no status, and the job is then refused as out of paper.
struct StatusRow {
    std::optional<uint8_t> status;
    bool accepted;
    DWORD error; // when refused
};

TEST_F(MonitorTest, TheStatusByteDecidesWhetherAJobMayStart)
{
    const StatusRow rows[] = {
        {0x18, true, 0},
        {0x38, true, 0},             // paper empty: accepted, the job's first command will say so
        {0x08, false, ERROR_NOT_READY}, // no error but not selected (busy)
        {0x10, false, ERROR_NOT_READY}, // error
        {std::nullopt, false, ERROR_OUT_OF_PAPER},
    };
    HANDLE port = open_port();
    // All rows share one port, so each accepted job is ended before the next row; otherwise the
    // next start_job would meet ERROR_BUSY.
    for (const StatusRow& row : rows) {
        printer_.set_status(row.status);
        SetLastError(rk::test::kLastErrorSentinel);
        BOOL started = start_job(port);
        // A missing status appears as 255 in the failure message.
        EXPECT_EQ(started != FALSE, row.accepted) << int(row.status.value_or(0xFF));
        if (started) {
            end_job(port);
        } else {
            EXPECT_EQ(GetLastError(), row.error);
        }
        // A refused job gives the printer back.
        EXPECT_EQ(ports_.open_documents(), 0);
    }
}

// One case of the ribbon-length gate: the document name, the reply to the length query and the
// acknowledgement given for it.
struct RibbonGateRow {
    std::u16string document;
    std::string ribbon_length_reply; // the printer's answer to "\033!RIBLEN\r" (before its ACK)
    std::string acknowledgement;     // the printer's answer to "\033E 2\r"
    bool started;
};

// An empty length reply with no acknowledgement refuses a normal card job, but a tool job's
// document name lets it start anyway.
TEST_F(MonitorTest, TheRibbonLengthGateRefusesJobsButNotToolJobs)
{
    const RibbonGateRow rows[] = {
        {u"Card", "500 ", "\x06", true},
        {u"Card", "", "", false},                // no remaining count
        {u"KORSERIES cleaning", "", "", true},   // tool jobs are not gated
    };
    HANDLE port = open_port();
    for (const RibbonGateRow& row : rows) {
        printer_.answer("\033!RIBLEN\r", row.ribbon_length_reply);
        // Once the length query is seen, the acknowledgements become the row's own, then ACK for
        // later commands.
        printer_.on_command("\033!RIBLEN\r", [ack = row.acknowledgement](ScriptedPrinter& p) {
            p.acknowledge_with({ack, "\x06"});
        });
        BOOL started = start_job(port, row.document);
        EXPECT_EQ(started != FALSE, row.started) << rk::platform::to_utf8(row.document);
        if (started)
            end_job(port);
        // Plain ACKs are restored so that one row's script does not carry into the next.
        printer_.acknowledge_with({"\x06"});
    }
}

// A bad acknowledgement on the ribbon reply must still let the job start, unlike the empty length
// reply in the gate test.
TEST_F(MonitorTest, ARibbonReplyWithoutAckNeverRefusesTheJob)
{
    printer_.answer("\033!RIBBON\r", "5 ");
    printer_.acknowledge_with({"\x06", "?"}); // "\033!RIBBON\r" comes back as "5 ?"
    printer_.answer("\033!RIBLEN\r", "");
    HANDLE port = open_port();
    EXPECT_TRUE(start_job(port));
    // No ribbon type: no ribbon file, and no ribbon-length query.
    EXPECT_FALSE(std::filesystem::exists(rk::platform::map_path(rk::platform::common_documents() + u"\\rkrib.INI")));
    auto writes = printer_.writes();
    EXPECT_EQ(std::count(writes.begin(), writes.end(), "\033!RIBLEN\r"), 0);
}

// The file holds the number from the ribbon reply and the whole version reply, each ended by a
// lone CR.
TEST_F(MonitorTest, TheRibbonFileNamesTheRibbonAndModel)
{
    printer_.answer("\033!RIBBON\r", "5 ");
    HANDLE port = open_port();
    ASSERT_TRUE(start_job(port));
    EXPECT_EQ(file_text(rk::platform::common_documents() + u"\\rkrib.INI"), "Ribbon=5\rModel=820 V1.20.16 \r");
}

// After a normal last command, EndDocPort records one 5000 ms wait, tells the spooler the last
// page was ejected, then ends the document at the port monitor.
TEST_F(MonitorTest, AFinishedJobWaitsBeforeReleasingThePort)
{
    HANDLE port = open_port();
    ASSERT_TRUE(start_job(port));
    ASSERT_TRUE(write_job(port, "\033MO\r").ok);
    // Clearing here keeps the waits made while the job started out of the check.
    rk::platform::clear_recorded_waits();
    ASSERT_TRUE(end_job(port));
    EXPECT_EQ(rk::platform::recorded_waits(), std::vector<DWORD>{5000});
    EXPECT_EQ(spooler_.job_commands(), (std::vector<std::pair<DWORD, DWORD>>{{kJob, JOB_CONTROL_LAST_PAGE_EJECTED}}));
    EXPECT_EQ(ports_.calls().back(), "EndDocPort");
    EXPECT_EQ(ports_.open_documents(), 0);
}

struct TailRow {
    std::string ribbon;              // reply to "\033!RIBBON\r"
    std::vector<std::string> tail;   // what a deleted job ends with
};

// A job marked deleting ends with the tail for its ribbon type instead of the normal pause, and
// its only recorded wait is 2000 ms rather than 5000 ms.
TEST_F(MonitorTest, ADeletedJobEndsWithTheCancelTailOfItsRibbonAndNoPause)
{
    const TailRow rows[] = {
        {"2 ", {"\r", "\033MO\r\033!FF 0\r"}}, // colour ribbon
        {"7 ", {"\033MO\r"}},                   // monochrome ribbon
    };
    HANDLE port = open_port();
    for (const TailRow& row : rows) {
        printer_.answer("\033!RIBBON\r", row.ribbon);
        ASSERT_TRUE(start_job(port));
        ASSERT_TRUE(write_job(port, "\033SXY 1\r").ok);
        spooler_.set_job_status(kJob, JOB_STATUS_PRINTING | JOB_STATUS_DELETING);
        // Only writes after this point belong to the ending, so the tail is compared from here on.
        size_t before = printer_.writes().size();
        rk::platform::clear_recorded_waits();
        ASSERT_TRUE(end_job(port));
        auto writes = printer_.writes();
        EXPECT_EQ(std::vector<std::string>(writes.begin() + static_cast<long>(before), writes.end()), row.tail);
        EXPECT_EQ(rk::platform::recorded_waits(), std::vector<DWORD>{2000});
        // end()[-2] is the second-to-last job command, so the delete must come just before
        // whatever EndDocPort sends last.
        EXPECT_EQ(spooler_.job_commands().end()[-2], (std::pair<DWORD, DWORD>{kJob, JOB_CONTROL_DELETE}));
    }
}

// A restarting job on a printer set to work offline is deleted with one message; auto-dismiss
// means no user has to answer it for EndDocPort to return.
TEST_F(MonitorTest, ARestartedJobOnAnOfflinePrinterIsDeletedWithAMessage)
{
    HANDLE port = open_port();
    ASSERT_TRUE(start_job(port));
    spooler_.set_job_status(kJob, JOB_STATUS_PRINTING | JOB_STATUS_RESTART);
    spooler_.set_printer_attributes(PRINTER_ATTRIBUTE_WORK_OFFLINE);
    notifications_->set_auto_dismiss(true);
    ASSERT_TRUE(end_job(port));
    auto calls = notifications_->calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].message.messageId, 59);
    EXPECT_EQ(calls[0].message.titleId, 2542);
    EXPECT_EQ(spooler_.job_commands().front(), (std::pair<DWORD, DWORD>{kJob, JOB_CONTROL_DELETE}));
}

// A FILE_TXT document holds its bytes until EndDocPort, then sends each line with ESC in front and
// CR in place of its line end, each followed by "\033E 2\r"; for example "MF\r\nIS 0\n" becomes
// "\033MF\r" and "\033IS 0\r".
TEST_F(MonitorTest, ACommandFileJobGoesToATempFileAndIsSentAsCommandLinesAtItsEnd)
{
    HANDLE port = open_port();
    ASSERT_TRUE(start_job(port, u"FILE_TXT", 9));
    size_t before = printer_.writes().size();
    // The document reports DOC_PENDING while the job runs and DOC_COMPLETE once it has ended.
    EXPECT_EQ(query(port, "\033IsDOCComplete\r").bytes, "DOC_PENDING");
    ASSERT_TRUE(write_job(port, "MF\r\nIS 0\n", 9).ok);
    EXPECT_EQ(printer_.writes().size(), before) << "a file job's data never reach the port while written";

    ASSERT_TRUE(end_job(port));
    auto writes = printer_.writes();
    EXPECT_EQ(std::vector<std::string>(writes.begin() + static_cast<long>(before), writes.end()),
              (std::vector<std::string>{"\033MF\r", "\033E 2\r", "\033IS 0\r", "\033E 2\r"}));
    EXPECT_EQ(query(port, "\033IsDOCComplete\r").bytes, "DOC_COMPLETE");
    // The file job gets last-page-ejected and then delete, both for job 9.
    EXPECT_EQ(spooler_.job_commands(),
              (std::vector<std::pair<DWORD, DWORD>>{{9, JOB_CONTROL_LAST_PAGE_EJECTED}, {9, JOB_CONTROL_DELETE}}));
    // The temporary file is gone.
    auto temp = rk::platform::map_path(rk::platform::temp_directory());
    // No temporary file with the QVC prefix may remain in the temp folder.
    for (const auto& entry : std::filesystem::directory_iterator(temp))
        EXPECT_FALSE(entry.path().filename().string().starts_with("QVC")) << entry.path();
}

// A FILE_PRN job sends every byte of card_job as written, image payloads included, only once the
// job ends.
TEST_F(MonitorTest, APrintFileJobIsSentUnchanged)
{
    HANDLE port = open_port();
    ASSERT_TRUE(start_job(port, u"FILE_PRN", 9));
    std::string content = card_job();
    ASSERT_TRUE(write_job(port, content, 9).ok);
    size_t before = printer_.writes().size();
    rk::platform::clear_recorded_waits();
    ASSERT_TRUE(end_job(port));
    std::string sent;
    auto writes = printer_.writes();
    for (size_t i = before; i < writes.size(); ++i)
        sent += writes[i];
    EXPECT_TRUE(sent == content);
    // The printer is given time to take the file before its status is looked at.
    EXPECT_EQ(rk::platform::recorded_waits(), (std::vector<DWORD>{15000, 15000}));
}

// With no notifier on the older system, a length reply of 10 raises the low-ribbon alert as a
// message box through the recorded call, where the default 500 raises nothing.
TEST_F(OlderSystemTest, MessagesAreBoxesCaptionedWithThePrinterName)
{
    EXPECT_EQ(process().notifier, nullptr);
    printer_.answer("\033!RIBLEN\r", "10 ");
    HANDLE port = open_port();
    ASSERT_TRUE(start_job(port));
    // The alert runs on a helper thread, so all helpers must finish before the boxes are read.
    ASSERT_TRUE(process().helpers.wait_all(INFINITE));
    auto boxes = spooler_.boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].caption, kPrinter);
    EXPECT_EQ(boxes[0].text, u"Low ribbon Alert!\nPlease be ready to replace the ribbon soon.");
    EXPECT_EQ(boxes[0].style, 0x00051030u); // top-most, foreground, system-modal, warning icon
    // On older systems the ribbon file goes to the common application data.
    EXPECT_TRUE(std::filesystem::exists(rk::platform::map_path(rk::platform::common_app_data() + u"\\rkrib.INI")));
}

TEST_F(OlderSystemTest, TheLowRibbonBoxGoesAwayByItselfAfterTenSeconds)
{
    // The platform's own message box, answered by nobody; time runs slow enough for the test
    // to see the box within the alert's ten seconds.
    struct ScriptedBoxes {
        rk::platform::Presenter saved = rk::platform::message_box_presenter();
        ScriptedBoxes() { rk::platform::set_message_box_presenter(rk::platform::Presenter::scripted); }
        ~ScriptedBoxes() { rk::platform::set_message_box_presenter(saved); }
    } scripted;
    rk::platform::set_time_scale(0.1);
    // MessageBoxW replaces the recorder bound in SetUp, so the alert uses the platform's box under
    // the scripted presenter.
    process().calls.message_box = MessageBoxW;
    printer_.answer("\033!RIBLEN\r", "5 ");
    HANDLE port = open_port();
    rk::platform::clear_recorded_waits();
    ASSERT_TRUE(start_job(port));
    // The box comes up on the alert's own thread.
    std::vector<rk::platform::ScriptedBox> boxes;
    // Polls every 5 ms up to 2000 times, about ten seconds at most, until the box appears.
    for (int poll = 0; poll < 2000 && boxes.empty(); ++poll) {
        boxes = rk::platform::scripted_boxes();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].caption, kPrinter);
    EXPECT_EQ(boxes[0].text, u"Low ribbon Alert!\nPlease be ready to replace the ribbon soon.");

    // Once the helper has finished, the 10000 ms wait is among the recorded waits and no scripted
    // box is still open.
    ASSERT_TRUE(process().helpers.wait_all(INFINITE));
    auto waits = rk::platform::recorded_waits();
    EXPECT_NE(std::find(waits.begin(), waits.end(), 10000u), waits.end());
    EXPECT_TRUE(rk::platform::scripted_boxes().empty());
}

// A folder at the ribbon file's path makes its creation fail; the job still starts and one message
// reports the failure.
TEST_F(MonitorTest, ARibbonFileThatCannotBeCreatedIsReported)
{
    // A folder where the file should be.
    std::filesystem::create_directories(rk::platform::map_path(rk::platform::common_documents() + u"\\rkrib.INI"));
    notifications_->set_auto_dismiss(true);
    HANDLE port = open_port();
    ASSERT_TRUE(start_job(port));
    auto calls = notifications_->calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].message.messageId, 2087);
    EXPECT_EQ(calls[0].message.titleId, 2541);
}

// A length reply of 10 goes through the notifier on a current system, with resource-based message
// and title ids and the printer's name.
TEST_F(MonitorTest, ALowRibbonCountShowsTheAlertForTenSeconds)
{
    printer_.answer("\033!RIBLEN\r", "10 ");
    HANDLE port = open_port();
    ASSERT_TRUE(start_job(port));
    ASSERT_TRUE(notifications_->wait_for_calls(1));
    auto call = notifications_->calls().front();
    EXPECT_EQ(call.printer, kPrinter);
    EXPECT_EQ(call.message.messageId, 2206);
    EXPECT_EQ(call.message.titleId, 2541);
    EXPECT_EQ(call.message.useResource, 1u);
    // The alert waits ten seconds for the user, then lets its message be.
    notifications_->dismiss();
    // Dismissing answers the notification, so the alert's helper can finish and wait_all returns.
    ASSERT_TRUE(process().helpers.wait_all(INFINITE));
    auto waits = rk::platform::recorded_waits();
    EXPECT_NE(std::find(waits.begin(), waits.end(), 10000u), waits.end());
}

} // namespace
} // namespace rk::usbmon::test
