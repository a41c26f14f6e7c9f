// The printer's error reports: error texts and NAK codes to messages and names.
#include "rklmon.h"

#include <gtest/gtest.h>

namespace rk::usbmon {
namespace {

using namespace std::string_literals;

struct TextRow {
    std::string printer_text;
    int message;
};

TEST(ErrorTable, ThePrintersErrorTextChoosesTheMessage)
{
    const TextRow rows[] = {
        {"OUT OF RIBBON", 4},
        {"\r\n  OUT OF CARD\r", 31},           // leading bytes that are no letters are skipped
        {"PRINT HEAD OPENED", 8},              // names are compared over their own length
        {"CHECK RIBBON", 2208},
        {"UHF COMMUNICATION ERROR", 69},
        {"MAG_ENCODER_MISSING_OR_CARD_JAM", 21},
        {"PAPER JAM", kUnknownErrorMessage},   // no such name
        {"", kUnknownErrorMessage},
        {"out of card", kUnknownErrorMessage}, // names are upper case
    };
    for (const TextRow& row : rows)
        EXPECT_EQ(message_for_text(row.printer_text), row.message) << row.printer_text;
}

TEST(ErrorTable, CodesGiveTheirNameAndMessage)
{
    EXPECT_EQ(name_for_code(4), "OUT OF CARD");
    EXPECT_EQ(message_for_code(4), 31);
    EXPECT_EQ(name_for_code(-1), "PRINTER_MECHANICAL_ERROR");
    EXPECT_EQ(message_for_code(47), 2207);
    EXPECT_EQ(name_for_code(46), "Unknown Error Code");
    EXPECT_EQ(message_for_code(46), kUnknownErrorMessage);
}

TEST(ErrorTable, NakRepliesCarryTheirCode)
{
    EXPECT_EQ(nak_reply_code("\x15" "04\x04"s), 4);
    EXPECT_EQ(nak_reply_code("\x15" "69"s), 69);
    EXPECT_EQ(nak_reply_code("\x15" "4"s), std::nullopt);  // too short for two digits
    EXPECT_EQ(nak_reply_code("\x06"s), std::nullopt);

    EXPECT_EQ(nak_text_code("\x15" "45\x04trailing"s), 45);
    EXPECT_EQ(nak_text_code("\x15" "-1\x04"s), -1);
    EXPECT_EQ(nak_text_code("\x15\x04"s), std::nullopt);
    EXPECT_EQ(nak_text_code("04"s), std::nullopt);
}

TEST(ErrorTable, ParallelPortsAreReadFromTheStatusBits)
{
    EXPECT_EQ(message_for_status_bits(0x128), kUnknownErrorMessage);
    EXPECT_EQ(message_for_status_bits(0x100), 7);
    EXPECT_EQ(message_for_status_bits(0x130), 6);
}

} // namespace
} // namespace rk::usbmon
