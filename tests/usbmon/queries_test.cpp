// Printer queries and service requests through GetPrinterDataFromPort: questions the monitor
// answers itself, printer commands and their replies, the readiness handshake, requests refused
// during a job, the ribbon wait, and the print, command and firmware files.
#include "monitor_fixture.h"

#include <rkplatform/strings.h>

#include <fstream>
#include <future>
#include <sstream>

namespace rk::usbmon::test {
namespace {

using namespace std::string_literals;

// Returns the writes past the first `count`, for example the last two of five when `count` is 3;
// min clamps `count` so that asking past the end gives an empty list and not an iterator beyond
// end().
std::vector<std::string> writes_after(const std::vector<std::string>& writes, size_t count)
{
    return std::vector<std::string>(writes.begin() + static_cast<long>(std::min(count, writes.size())), writes.end());
}

// The version is answered by the monitor itself: with no status and every write failing it still
// replies, and the port monitor sees only OpenPort, with no StartDocPort or EndDocPort around the
// query.
TEST_F(MonitorTest, TheFileVersionIsAnsweredWithThePrinterSwitchedOff)
{
    printer_.set_status(std::nullopt);
    printer_.fail_writes([](std::string_view) { return true; });
    HANDLE port = open_port();
    Reply reply = query(port, "\033GetFileVersion\r");
    EXPECT_TRUE(reply.ok);
    EXPECT_EQ(reply.bytes, "9.00.00.01");
    EXPECT_EQ(reply.error, static_cast<DWORD>(ERROR_SUCCESS));
    EXPECT_EQ(ports_.calls(), std::vector<std::string>{"OpenPort USB001"});

    Reply small = query(port, "\033GetFileVersion\r", 4);
    EXPECT_FALSE(small.ok);
    EXPECT_EQ(small.error, static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
}

// Between jobs a printer command is wrapped in its own StartDocPort and EndDocPort, and the
// printer receives the command followed by "\033E 2\r"; the reply keeps its trailing 0x06.
TEST_F(MonitorTest, ACommandIsAnsweredWithThePrintersReplyBetweenJobs)
{
    HANDLE port = open_port();
    Reply reply = query(port, "\033V\r");
    EXPECT_TRUE(reply.ok);
    EXPECT_EQ(reply.bytes, "820 V1.20.16 \x06");
    EXPECT_EQ(printer_.writes(), (std::vector<std::string>{"\033V\r", "\033E 2\r"}));
    EXPECT_EQ(ports_.calls(), (std::vector<std::string>{"OpenPort USB001", "StartDocPort 0", "EndDocPort"}));
}

// While a job is open, commands and file requests fail with ERROR_BUSY and write nothing, but the
// readiness question is still answered: 0 during the job, 1 after it.
TEST_F(MonitorTest, QueriesAreRefusedWithBusyDuringAJobButReadinessIsAnswered)
{
    HANDLE port = open_port();
    ASSERT_TRUE(start_job(port));
    size_t before = printer_.writes().size();

    Reply refused = query(port, "\033V\r");
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.error, static_cast<DWORD>(ERROR_BUSY));
    Reply ready = query(port, "\033ISREADY\r");
    EXPECT_TRUE(ready.ok);
    // The std::string literal suffix is needed here, since a plain "\x00" would compare as an
    // empty C string.
    EXPECT_EQ(ready.bytes, "\x00"s);
    EXPECT_EQ(request(port, u"sendcmds:C:\\x.txt").error, static_cast<DWORD>(ERROR_BUSY));
    EXPECT_EQ(printer_.writes().size(), before) << "nothing reaches the printer";

    ASSERT_TRUE(end_job(port));
    EXPECT_EQ(query(port, "\033ISREADY\r").bytes, "\x01");
    EXPECT_EQ(query(port, "\033V\r").bytes, "820 V1.20.16 \x06");
}

// One printer refusal (0x15, two digits, 0x04) and the text the monitor returns for it in its
// place.
struct NakRow {
    std::string reply;
    std::string answer;
};

TEST_F(MonitorTest, ARefusedCommandIsAnsweredWithTheNameOfItsError)
{
    // The last row's code has no name, so it is answered with the fallback text.
    const NakRow rows[] = {
        {"\x15" "08\x04", "OUT OF RIBBON"},
        {"\x15" "45\x04", "MAG_ENCODER_MISSING_OR_CARD_JAM"},
        {"\x15" "77\x04", "Unknown Error Code"},
    };
    HANDLE port = open_port();
    for (const NakRow& row : rows) {
        printer_.acknowledge_with({row.reply});
        Reply reply = query(port, "\033&CDER\r");
        EXPECT_TRUE(reply.ok);
        EXPECT_EQ(reply.bytes, row.answer);
    }
    // A buffer too small for the name takes what fits.
    printer_.acknowledge_with({"\x15" "08\x04"});
    // With a six-byte buffer the name is truncated to its first six characters, and the query
    // still succeeds.
    EXPECT_EQ(query(port, "\033&CDER\r", 6).bytes, "OUT OF");
}

// A reset is answered with 0x06 even though the printer is scripted to refuse; the only write is
// the reset itself, and the only wait is 15000 ms.
TEST_F(MonitorTest, AResetIsAnsweredAfterFifteenSecondsWithoutAskingThePrinter)
{
    HANDLE port = open_port();
    printer_.acknowledge_with({"\x15" "14\x04"});
    for (std::string reset : {"\033RESET\r"s, "\033R\r"s}) {
        size_t before = printer_.writes().size();
        // Clearing first means only this query's waits are compared.
        rk::platform::clear_recorded_waits();
        Reply reply = query(port, reset);
        EXPECT_TRUE(reply.ok);
        EXPECT_EQ(reply.bytes, "\x06");
        EXPECT_EQ(writes_after(printer_.writes(), before), std::vector<std::string>{reset});
        EXPECT_EQ(rk::platform::recorded_waits(), std::vector<DWORD>{15000});
    }
}

// Once ISREADY has answered 1, CHECK_STATUS is answered from the status byte without a write; a
// status of 0x38 returns that byte with ok still TRUE but the error set to
// ERROR_INVALID_PRINTER_STATE.
TEST_F(MonitorTest, AfterTheReadinessQuestionCheckStatusReadsTheStatusByte)
{
    HANDLE port = open_port();
    ASSERT_EQ(query(port, "\033ISREADY\r").bytes, "\x01");
    size_t before = printer_.writes().size();

    Reply ready = query(port, "\033CHECK_STATUS\r");
    EXPECT_TRUE(ready.ok);
    EXPECT_EQ(ready.bytes, "\x06");
    printer_.set_status(0x38);
    Reply stopped = query(port, "\033CHECK_STATUS\r");
    EXPECT_TRUE(stopped.ok);
    EXPECT_EQ(stopped.bytes, "\x38");
    EXPECT_EQ(stopped.error, static_cast<DWORD>(ERROR_INVALID_PRINTER_STATE));
    EXPECT_EQ(printer_.writes().size(), before);

    // Ejecting the card ends the handshake: the question goes to the printer again.
    query(port, "\033MO\r");
    query(port, "\033CHECK_STATUS\r");
    // The question is the second-to-last write, with one more write after it.
    EXPECT_EQ(printer_.writes().end()[-2], "\033CHECK_STATUS\r");
}

// The value name is passed as ANSI bytes cast to LPWSTR, as query() does; the 0xEE fill shows that
// only the first two bytes change, even though one byte is reported.
TEST_F(MonitorTest, HidQuestionsAreAnsweredWithOne)
{
    HANDLE port = open_port();
    for (std::string question : {"\033ISHIDREADY\r"s, "\033HIDDONE\r"s}) {
        std::string name = question;
        uint8_t out[4] = {0xEE, 0xEE, 0xEE, 0xEE};
        DWORD returned = 0;
        ASSERT_TRUE(monitor_.pfnGetPrinterDataFromPort(port, 0, reinterpret_cast<LPWSTR>(name.data()), nullptr, 0,
                                                       reinterpret_cast<LPWSTR>(out), sizeof out, &returned));
        EXPECT_EQ(returned, 1u);
        EXPECT_EQ(out[0], 1);
        EXPECT_EQ(out[1], 0);
    }
}

// A nonzero control code with no value name is passed on to the port monitor, which returns the
// printer's status byte.
TEST_F(MonitorTest, DeviceRequestsGoToThePortMonitor)
{
    HANDLE port = open_port();
    printer_.set_status(0x38);
    uint8_t out[4] = {};
    DWORD returned = 0;
    ASSERT_TRUE(monitor_.pfnGetPrinterDataFromPort(port, IOCTL_USBPRINT_GET_LPT_STATUS, nullptr, nullptr, 0,
                                                   reinterpret_cast<LPWSTR>(out), sizeof out, &returned));
    EXPECT_EQ(returned, 1u);
    EXPECT_EQ(out[0], 0x38);
}

// An empty scripted reply makes every read come back empty; the query still succeeds, and each
// recorded wait between reads is 10 ms.
TEST_F(MonitorTest, APrinterThatNeverAnswersGivesAnEmptyReplyAfterTwentySeconds)
{
    HANDLE port = open_port();
    printer_.acknowledge_with({""});
    rk::platform::clear_recorded_waits();
    Reply reply = query(port, "\033!NL\r");
    EXPECT_TRUE(reply.ok);
    EXPECT_TRUE(reply.bytes.empty());
    // Empty reads 10 ms apart until the time is up.
    auto waits = rk::platform::recorded_waits();
    ASSERT_FALSE(waits.empty());
    EXPECT_TRUE(std::all_of(waits.begin(), waits.end(), [](DWORD w) { return w == 10; }));
}

// start_job runs on another thread because it does not return while the ribbon answer is "0 "; it
// waits behind notification 2209 until the answer changes, and it then closes that message and
// writes the ribbon and model to rkrib.INI, separated by CR.
TEST_F(MonitorTest, WithoutARibbonTheJobWaitsUntilOneIsLoaded)
{
    printer_.answer("\033!RIBBON\r", "0 ");
    HANDLE port = open_port();
    auto started = std::async(std::launch::async, [&] { return start_job(port); });
    ASSERT_TRUE(notifications_->wait_for_open());
    EXPECT_EQ(notifications_->calls().back().message.messageId, 2209);
    printer_.answer("\033!RIBBON\r", "2 ");
    EXPECT_TRUE(started.get());
    EXPECT_TRUE(rk::common::is_close_request(notifications_->calls().back().message));
    std::ifstream file(rk::platform::map_path(rk::platform::common_documents() + u"\\rkrib.INI"), std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    EXPECT_EQ(text.str(), "Ribbon=2\rModel=820 V1.20.16 \r");
}

// Both CRLF and LF end a line, empty lines are skipped, and a last line without an end is still
// kept; the 200-character line is split into 126 + 74, each part getting its own ESC and CR.
TEST(CommandFile, LinesBeginWithEscEndWithCrAndHoldAt126Characters)
{
    std::string long_line(200, 'x');
    std::string file = "MF\r\n" + long_line + "\n\nIS 0";
    auto lines = command_file_lines({reinterpret_cast<const uint8_t*>(file.data()), file.size()});
    EXPECT_EQ(lines, (std::vector<std::string>{"\033MF\r", "\033" + std::string(126, 'x') + "\r",
                                               "\033" + std::string(74, 'x') + "\r", "\033IS 0\r"}));
}

// After "IS 0" the printer reports code 07 and the auto-dismissed message counts as giving up:
// "MO" is never sent, "\033R\r" follows, and the request fails with ERROR_CANCELLED.
TEST_F(MonitorTest, ACommandFileIsSentLineByLineAndStopsWhenTheUserGivesUp)
{
    HANDLE port = open_port();
    std::u16string path = temp_file(u"commands.txt", "MF\r\nIS 0\r\nMO\r\n");
    printer_.on_command("\033IS 0\r", [](ScriptedPrinter& p) {
        p.set_status(0x30);
        p.acknowledge_with({"\x15" "07\x04"});
    });
    notifications_->set_auto_dismiss(true);
    Reply reply = request(port, u"sendcmds:" + path);
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.error, static_cast<DWORD>(ERROR_CANCELLED));
    EXPECT_EQ(printer_.writes(),
              (std::vector<std::string>{"\033MF\r", "\033E 2\r", "\033IS 0\r", "\033E 2\r", "\033R\r"}));
    ASSERT_FALSE(notifications_->calls().empty());
    EXPECT_EQ(notifications_->calls().front().message.messageId, 8); // code 7: print head open
}

// The size 8 + 5000 = 5008 = 0x1390 goes as four big-endian bytes after "\033DC "; the data then
// goes in 4096- and 912-byte writes, followed by 0xFF, a CR and one 15000 ms wait.
TEST_F(MonitorTest, AFirmwareFileGoesWithItsSizeAndEndMark)
{
    HANDLE port = open_port();
    std::string firmware = "FIRMWARE" + std::string(5000, '\x5A');
    std::u16string path = temp_file(u"firmware.bin", firmware);
    rk::platform::clear_recorded_waits();
    Reply reply = request(port, u"download:" + path);
    EXPECT_TRUE(reply.ok);
    EXPECT_EQ(printer_.writes(), (std::vector<std::string>{"\033DC ", "\x00"s, "\x00"s, "\x13"s, "\x90"s,
                                                           firmware.substr(0, 4096), firmware.substr(4096), "\xFF",
                                                           "\r"}));
    EXPECT_EQ(rk::platform::recorded_waits(), std::vector<DWORD>{15000});
}

// The SetPrinterName request returns FALSE but still sets the name; the missing file then yields
// ERROR_PATH_NOT_FOUND and a single message 2087, with nothing written to the printer.
TEST_F(MonitorTest, AFileThatCannotBeOpenedIsReportedToTheUser)
{
    HANDLE port = open_port();
    notifications_->set_auto_dismiss(true);
    EXPECT_FALSE(request(port, u"SetPrinterName:Counter Printer").ok);
    Reply reply = request(port, u"PrintFile:C:\\missing\\card.prn");
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.error, static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
    auto calls = notifications_->calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].message.messageId, 2087);
    // The name given by "SetPrinterName:" is the one messages carry.
    EXPECT_EQ(calls[0].printer, u"Counter Printer");
    EXPECT_TRUE(printer_.writes().empty());
}

} // namespace
} // namespace rk::usbmon::test
