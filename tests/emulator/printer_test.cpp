// The printer's answers, acknowledgements, status bytes, stop conditions and injected faults.
#include "stream_builder.h"

#include <rkemu/printer.h>

#include <gtest/gtest.h>

namespace rk::emu {
namespace {

using namespace std::chrono_literals;
using test::cmd;

// The acknowledgement byte that ends every accepted command's reply.
const std::string kAck = "\x06";

// Formats a NAK as 0x15, the code in two digits, then 0x04; for example, nak(4) is 0x15, "04",
// 0x04. Eight chars leave room for a three-digit code and the terminator.
std::string nak(int code)
{
    char text[8];
    std::snprintf(text, sizeof text, "\x15%02d\x04", code);
    return text;
}

// A clock that moves only when the test says so.
struct ManualClock {
    // Held through a shared pointer so every copy of the closure returned by clock() sees advance.
    // A Printer built with clock() therefore moves only when the test advances it.
    std::shared_ptr<TimePoint> now = std::make_shared<TimePoint>(std::chrono::steady_clock::now());
    Clock clock() const
    {
        return [t = now] { return *t; };
    }
    void advance(milliseconds by) { *now += by; }
};

class PrinterTest : public ::testing::Test {
protected:
    // Appends E 2, which asks for the acknowledgement, then returns everything queued: any answer
    // text followed by ACK or NAK.
    std::string ask(Printer& printer, std::string_view command)
    {
        printer.write(cmd(command) + cmd("E 2"));
        return printer.read(4096);
    }
    ManualClock time_;
};

TEST_F(PrinterTest, AnswersQueriesWithTextThenAck)
{
    PrinterConfig config;
    config.serial = "SN-42";
    config.feeder_tracks = {"HELLO", "", "123"};
    Printer printer(config, time_.clock());
    struct Case {
        const char* command;
        std::string reply;
    };
    // The cases run in order on one printer, so state carries over. +O 5 is read back by !V 1, and
    // HTABLE 0 0 answers 1 before HTABLE 2 0 and 2 after it. &L2 reads the empty second feeder
    // track and gets kReading.
    const Case cases[] = {
        {"V", "820 V1.20.16" + kAck},
        {"!RIBBON", "2 " + kAck},
        {"!RIBLEN", "500 " + kAck},
        {"!V 20", "1 " + kAck},
        {"+O 5", kAck},
        {"!V 1", "5 " + kAck},
        {"!V 2", "0 " + kAck},
        {"!V 7", nak(code::kParameters)},
        {"+OY 25", nak(code::kParameters)},
        {"%SERIE", "SN-42" + kAck},
        {"!NL", "0 " + kAck},
        {"NHEAT", "3" + kAck},
        {"HTABLE 0 0", "1" + kAck},
        {"HTABLE 2 0", kAck},
        {"HTABLE 0 0", "2" + kAck},
        {"HTABLE 4 0", nak(code::kParameters)},
        {"&L1", "HELLO" + kAck},
        {"&L2", nak(code::kReading)},
        {"&L3", "123" + kAck},
        {"SLAVE", kAck},
        {"NOSUCH", nak(code::kCommand)},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ask(printer, c.command), c.reply) << c.command;
}

TEST_F(PrinterTest, ConfigurationShapesTheAnswers)
{
    struct Case {
        PrinterConfig config;
        const char* command;
        std::string reply;
    };
    PrinterConfig one_sided = config_for(ModelFamily::M620);
    PrinterConfig no_encoder;
    no_encoder.encoder = false;
    PrinterConfig old_firmware;
    old_firmware.firmware = "V1.16.11";
    PrinterConfig middle_firmware;
    middle_firmware.firmware = "V1.20.15";
    PrinterConfig ribbon;
    ribbon.ribbon_code = 16;
    ribbon.ribbon_remaining = 20;
    // Each case builds its own printer. V1.16.11 refuses both HTABLE and NHEAT, V1.20.15 takes
    // HTABLE but not NHEAT, and the default answers both.
    const Case cases[] = {
        {one_sided, "V", "620 V1.20.16" + kAck},
        {one_sided, "MF", kAck}, // no card in the printer: nothing to turn
        {no_encoder, "!V 20", "0 " + kAck},
        {no_encoder, "&E*", nak(code::kEncoderNotResponding)},
        {no_encoder, "&L1", nak(code::kEncoderNotResponding)},
        {old_firmware, "HTABLE 0 0", nak(code::kCommand)},
        {old_firmware, "NHEAT", nak(code::kCommand)},
        {middle_firmware, "HTABLE 0 0", "1" + kAck},
        {middle_firmware, "NHEAT", nak(code::kCommand)},
        {ribbon, "!RIBBON", "16 " + kAck},
        {ribbon, "!RIBLEN", "20 " + kAck},
    };
    for (const auto& c : cases) {
        Printer printer(c.config, time_.clock());
        EXPECT_EQ(ask(printer, c.command), c.reply) << c.config.model << " " << c.command;
    }
}

TEST_F(PrinterTest, OneSidedPrinterRefusesToTurnACard)
{
    Printer printer(config_for(ModelFamily::M620), time_.clock());
    // Unlike MF with no card inside, MF with a card is refused here. The card still leaves with
    // only MO recorded.
    printer.write(cmd("IS 0"));
    EXPECT_EQ(ask(printer, "MF"), nak(code::kCommand));
    printer.write(cmd("MO"));
    ASSERT_EQ(printer.cards().size(), 1u);
    EXPECT_EQ(printer.cards()[0].movements, (std::vector<std::string>{"MO"}));
}

TEST_F(PrinterTest, OutOfCardsStopsThePrinterUntilCardsAreLoaded)
{
    PrinterConfig config;
    config.cards = 1;
    Printer printer(config, time_.clock());
    // With one card in the feeder, the first card prints and empties it.
    EXPECT_EQ(ask(printer, "IS 0"), kAck);
    EXPECT_EQ(ask(printer, "MO"), kAck);
    EXPECT_EQ(printer.usb_status(), 0x38); // feeder empty, no error yet

    // The second card finds none: the NAK, the usb_read text and stop_code all report kOutOfCard.
    EXPECT_EQ(ask(printer, "IS 1"), nak(code::kOutOfCard));
    EXPECT_EQ(printer.usb_read(255, 0ms), "OUT OF CARD");
    EXPECT_EQ(printer.stop_code(), code::kOutOfCard);
    // Queries are still answered while the job waits.
    printer.write(cmd("V"));
    EXPECT_EQ(printer.read(100), "820 V1.20.16");
    printer.write(cmd("IS 2") + cmd("MO"));
    // The waiting IS 1 and the commands after it are held, so no second card exists yet.
    EXPECT_EQ(printer.cards().size(), 1u);

    // Loading resumes the held commands: the second card gets M from the retried IS 1 and C from
    // IS 2. One card is taken from the ten loaded.
    printer.load_cards(10);
    EXPECT_EQ(printer.usb_status(), 0x18);
    EXPECT_EQ(ask(printer, "V").back(), '\x06');
    auto cards = printer.cards();
    ASSERT_EQ(cards.size(), 2u);
    ASSERT_EQ(cards[1].side(Side::Front).panels.size(), 2u);
    EXPECT_EQ(cards[1].side(Side::Front).panels[0].panel, Panel::M);
    EXPECT_EQ(cards[1].side(Side::Front).panels[1].panel, Panel::C);
    EXPECT_EQ(printer.config().cards, 9);
}

TEST_F(PrinterTest, StopConditionsShowInStatusAndReads)
{
    struct Case {
        const char* what;
        std::function<void(Printer&)> raise;
        std::uint8_t usb;
        std::uint8_t net;
        std::string name;
        int code;
    };
    // Each case starts from a fresh printer. After the fault, any command, here SXY 1, is answered
    // with the case's NAK, and usb_read gives the fault's name cut to the requested length.
    const Case cases[] = {
        {"feeder empty", [](Printer& p) { p.load_cards(0); p.write(cmd("MI")); }, 0x38, 0x78, "OUT OF CARD", 4},
        {"ribbon out", [](Printer& p) { p.load_ribbon(0); p.write(cmd("IS 0")); }, 0x38, 0x78, "OUT OF RIBBON", 8},
        {"head open", [](Printer& p) { p.raise_error(code::kHeadOpen); }, 0x30, 0x70, "PRINT HEAD OPEN", 7},
        {"lid open", [](Printer& p) { p.raise_error(51); }, 0x30, 0x70, "LID OPEN", 51},
        {"stuck command error", [](Printer& p) { p.raise_error(22); }, 0x10, 0x50, "GRAPHIC_DATA_SYNTAX", 22},
    };
    for (const auto& c : cases) {
        Printer printer({}, time_.clock());
        EXPECT_EQ(printer.usb_status(), 0x18) << c.what;
        EXPECT_EQ(printer.net_status(), 0x58) << c.what;
        c.raise(printer);
        EXPECT_EQ(printer.usb_status(), c.usb) << c.what;
        EXPECT_EQ(printer.net_status(), c.net) << c.what;
        EXPECT_EQ(ask(printer, "SXY 1"), nak(c.code)) << c.what;
        EXPECT_EQ(printer.usb_read(255, 0ms), c.name) << c.what;
        EXPECT_EQ(printer.usb_read(4, 0ms), c.name.substr(0, 4)) << c.what;
        printer.clear_errors();
        // nullopt is the value that "cards unlimited" parses to. After it and clear_errors, the
        // status is back to idle and usb_read is empty.
        printer.load_cards(std::nullopt);
        printer.load_ribbon(std::nullopt);
        EXPECT_EQ(printer.usb_status(), 0x18) << c.what;
        EXPECT_EQ(printer.usb_read(255, 0ms), "") << c.what;
    }
}

TEST_F(PrinterTest, ErrorsRecoverAfterADelayOrByReset)
{
    Printer printer({}, time_.clock());
    ErrorOptions for_half_a_second;
    for_half_a_second.duration = 500ms;
    // Two faults stack: head open for 500 ms over error 3 until reset. At 499 ms head open still
    // shows; at 501 ms it has expired and error 3 becomes the stop code.
    printer.raise_error(code::kHeadOpen, for_half_a_second);
    ErrorOptions until_reset;
    until_reset.until_reset = true;
    printer.raise_error(3, until_reset);
    time_.advance(499ms);
    EXPECT_EQ(printer.stop_code(), code::kHeadOpen);
    time_.advance(2ms);
    EXPECT_EQ(printer.stop_code(), 3);
    printer.write(cmd("R"));
    EXPECT_EQ(printer.stop_code(), std::nullopt);

    printer.raise_error(3);
    printer.write(cmd("RESET"));
    EXPECT_EQ(printer.stop_code(), 3); // a mechanical fault outlasts a reset
}

TEST_F(PrinterTest, ResetDropsTheCardInThePrinter)
{
    Printer printer({}, time_.clock());
    // R with a card inside closes that card as not ejected, with ended_by "reset". IS 1 then
    // starts a second card.
    printer.write(cmd("IS 0") + cmd("R") + cmd("IS 1") + cmd("MO"));
    auto cards = printer.cards();
    ASSERT_EQ(cards.size(), 2u);
    EXPECT_FALSE(cards[0].ejected);
    EXPECT_EQ(cards[0].ended_by, "reset");
    EXPECT_TRUE(cards[1].ejected);
}

TEST_F(PrinterTest, NakOnTheNthOccurrenceOfACommand)
{
    Printer printer({}, time_.clock());
    // Only the second IS gets NAK 22, while the first and third are acknowledged and the status
    // stays idle. The card keeps two panels, the second being C, and records error 22.
    printer.nak_on(22, "IS", 2);
    EXPECT_EQ(ask(printer, "IS 0"), kAck);
    EXPECT_EQ(ask(printer, "IS 1"), nak(22));
    EXPECT_EQ(ask(printer, "IS 2"), kAck);
    EXPECT_EQ(printer.usb_status(), 0x18);
    printer.write(cmd("MO"));
    auto cards = printer.cards();
    ASSERT_EQ(cards.size(), 1u);
    ASSERT_EQ(cards[0].side(Side::Front).panels.size(), 2u);
    EXPECT_EQ(cards[0].side(Side::Front).panels[1].panel, Panel::C);
    ASSERT_EQ(cards[0].errors.size(), 1u);
    EXPECT_EQ(cards[0].errors[0].code, 22);
}

TEST_F(PrinterTest, BusyNoReplyAndSlowReplies)
{
    Printer printer({}, time_.clock());
    // Busy shows in both status bytes until the clock passes one second.
    printer.busy_for(1s);
    EXPECT_EQ(printer.usb_status(), 0x08);
    EXPECT_EQ(printer.net_status(), 0xD8);
    time_.advance(1s);
    EXPECT_EQ(printer.usb_status(), 0x18);

    printer.slow_replies(300ms);
    // The reply is withheld until 300 ms have passed and then delivered whole. slow_replies(0ms)
    // turns this off so later steps are not delayed.
    printer.write(cmd("V") + cmd("E 2"));
    EXPECT_EQ(printer.read(100), "");
    time_.advance(300ms);
    EXPECT_EQ(printer.read(100), "820 V1.20.16" + kAck);
    printer.slow_replies(0ms);

    // During no_reply, neither the answer nor the fault name is given. After 200 ms the version
    // text comes back with the head-open NAK.
    printer.no_reply(200ms);
    printer.raise_error(code::kHeadOpen);
    EXPECT_EQ(ask(printer, "V"), "");
    EXPECT_EQ(printer.usb_read(255, 0ms), "");
    time_.advance(200ms);
    EXPECT_EQ(ask(printer, "V"), "820 V1.20.16" + nak(code::kHeadOpen));
}

TEST_F(PrinterTest, StalledDownloadTimesOut)
{
    Printer printer({}, time_.clock());
    printer.set_data_timeout(2s);
    // Only 1000 zero bytes follow the GS header, so the download stays open until the 2 s data
    // timeout passes at 2001 ms.
    printer.write("\x1bGS 0 32 0 0 1024 640 " + std::string(1000, '\0'));
    EXPECT_TRUE(printer.in_data());
    time_.advance(2001ms);
    EXPECT_FALSE(printer.in_data());
    // The timeout is reported on the next acknowledgement, after the version text.
    EXPECT_EQ(ask(printer, "V"), "820 V1.20.16" + nak(code::kTransferTimeOut));
}

TEST_F(PrinterTest, FirmwareDownloadIsTakenAndMakesThePrinterBusy)
{
    Printer printer({}, time_.clock());
    printer.set_firmware_busy(3s);
    std::string file = "\x01\x02\x03";
    // The length after "DC " is four bytes, big-endian, here 3. The recorded sum is 1 + 2 + 3 = 6.
    printer.write(std::string("\x1b" "DC \0\0\0\3", 8) + file + "\xff\r");
    auto record = printer.snapshot();
    ASSERT_EQ(record.firmware.size(), 1u);
    EXPECT_EQ(record.firmware[0].size, 3u);
    EXPECT_EQ(record.firmware[0].sum, 6u);
    EXPECT_TRUE(record.firmware[0].complete);
    EXPECT_EQ(printer.usb_status(), 0x08);
    time_.advance(3s);
    EXPECT_EQ(ask(printer, "V"), "820 V1.20.16" + kAck);
}

TEST_F(PrinterTest, FaultScriptsRunNowAndLater)
{
    // Lines starting with # are skipped. The cards and nak lines apply at once, while each at line
    // is timed from apply on the manual clock.
    auto script = parse_fault_script(
        "# a test\n"
        "cards 1\n"
        "nak 14 \"MO\" 1\n"
        "at 100ms head-open for 1s\n"
        "at 2s busy 500ms\n");
    ASSERT_TRUE(script) << script.error().message;
    Printer printer({}, time_.clock());
    printer.apply(*script);
    EXPECT_EQ(printer.config().cards, 1);
    EXPECT_EQ(ask(printer, "MO"), nak(14));
    EXPECT_EQ(printer.stop_code(), std::nullopt);
    // Trace on the manual clock: head open runs from 100 ms to 1100 ms, then clears, and busy
    // starts at 2000 ms.
    time_.advance(100ms);
    EXPECT_EQ(printer.stop_code(), code::kHeadOpen);
    time_.advance(1s);
    EXPECT_EQ(printer.stop_code(), std::nullopt);
    time_.advance(900ms);
    EXPECT_EQ(printer.usb_status(), 0x08);
}

TEST(FaultScript, ReadsEveryDirective)
{
    auto script = parse_fault_script(
        "cards unlimited\nribbon 3\nout-of-cards for 2s\nribbon-out\nerror 51 until-reset\nclear\nclear 7\n"
        "nak 22 \"GS 1\" 2\nbusy 10\nno-reply for 5ms\nslow-reply 1s\nrefuse data for 3s\naccept data\n"
        "drop status\nsnmp-silent\nsnmp-answer\nat 1s refuse usb\n");
    ASSERT_TRUE(script) << script.error().message;
    const auto& d = script->directives;
    // One directive per line, seventeen in all. "unlimited" parses to no number, and out-of-cards
    // at index 2 is stored as number 0 with its duration.
    ASSERT_EQ(d.size(), 17u);
    EXPECT_EQ(d[0].action, FaultAction::Cards);
    EXPECT_EQ(d[0].number, std::nullopt);
    EXPECT_EQ(d[2].number, 0);
    EXPECT_EQ(d[2].duration, 2s);
    EXPECT_TRUE(d[4].until_reset);
    EXPECT_EQ(d[4].number, 51);
    EXPECT_EQ(d[7].prefix, "GS 1");
    EXPECT_EQ(d[7].nth, 2);
    EXPECT_EQ(d[11].channel, Channel::Data);
    EXPECT_EQ(d[11].duration, 3s);
    EXPECT_EQ(d[16].at, 1s);
    EXPECT_EQ(d[16].channel, Channel::Usb);
}

TEST(FaultScript, RefusesWhatItCannotRead)
{
    const char* bad[] = {
        "explode", "cards many", "error", "nak 10", "nak 10 \"IS", "busy", "refuse printer", "at soon cards 1",
        "head-open for", "cards 2 extra", "nak 10 \"IS\" 0",
    };
    for (const char* text : bad) {
        auto script = parse_fault_script(std::string("cards 1\n") + text);
        ASSERT_FALSE(script) << text;
        EXPECT_NE(script.error().message.find("line 2"), std::string::npos) << script.error().message;
    }
}

} // namespace
} // namespace rk::emu
