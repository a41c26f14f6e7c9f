// The printer's error codes, the texts it reports them by and the messages that show them, and
// the readings of its NAK replies.
#include "rklmon.h"

#include <charconv>

namespace rk::usbmon {

namespace {

// Searched in this order; the first row whose name matches wins.
constexpr std::array<ErrorCodeRow, 41> kErrorCodeTable = {{
    {-1, "PRINTER_MECHANICAL_ERROR", 6},
    {1, "BROKEN RIBBON", 28},
    {2, "TEMPERATURE", 6},
    {3, "MECHANICAL ERROR", 6},
    {4, "OUT OF CARD", 31},
    {5, "CARD_IN_ENCODER", 32},
    {6, "CARD_NOT_IN_ENCODER", 33},
    {7, "PRINT HEAD OPEN", 8},
    {8, "OUT OF RIBBON", 4},
    {9, "REMOVE RIBBON", 53},
    {10, "PARAMETERS ERROR", 47},
    {11, "INVALID_COORDINATES", 35},
    {12, "UNKNOWN_BARCODE", 34},
    {13, "UNKNOWN_TEXT", 34},
    {14, "COMMAND ERROR", 34},
    {20, "BARCODE_DATA_SYNTAX", 47},
    {21, "TEXT_DATA_SYNTAX", 47},
    {22, "GRAPHIC_DATA_SYNTAX", 47},
    {30, "GRAPHIC_IMAGE_INITIALIZATION", 47},
    {31, "GRAPHIC_IMAGE_MAXIMUM_WIDTH_EXCEEDED", 47},
    {32, "GRAPHIC_IMAGE_MAXIMUM_HEIGHT_EXCEEDED", 47},
    {33, "GRAPHIC_IMAGE_DATA_CHECKSUM_ERROR", 47},
    {34, "DATA_TRANSFER_TIME_OUT", 47},
    {35, "CHECK RIBBON", 2208},
    {40, "INVALID MAGNETIC DATA", 47},
    {41, "MAG_ENCODER_WRITE", 48},
    {42, "READING ERROR", 13},
    {43, "MAG_ENCODER_MECHANICAL", 20},
    {44, "MAG_ENCODER_NOT_RESPONDING", 51},
    {45, "MAG_ENCODER_MISSING_OR_CARD_JAM", 21},
    {47, "ROTATION ERROR", 2207},
    {48, "CHECK RIBBON", 2208},
    {49, "ENCODING ERROR", 12},
    {50, "MAGNETIC ERROR", 14},
    {51, "LID OPEN", 15},
    {52, "FLASH ERROR", 16},
    {53, "NO ACCESS", 17},
    {54, "SEQUENCE ERROR", 54},
    {67, "UHF WRITE ERROR", 67},
    {68, "UHF READ ERROR", 68},
    {69, "UHF COMMUNICATION ERROR", 69},
}};

// Linear search in table order that stops at the first row carrying the code; returns null when no
// row has it, and the two callers below turn that into the unknown-error values.
const ErrorCodeRow* row_of(int code)
{
    for (const auto& row : kErrorCodeTable)
        if (row.code == code)
            return &row;
    return nullptr;
}

bool is_letter(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

} // namespace

std::span<const ErrorCodeRow> error_code_table()
{
    return kErrorCodeTable;
}

int message_for_code(int code)
{
    const ErrorCodeRow* row = row_of(code);
    return row ? row->message_id : kUnknownErrorMessage;
}

std::string_view name_for_code(int code)
{
    const ErrorCodeRow* row = row_of(code);
    return row ? row->name : kUnknownErrorName;
}

// Skips any leading characters that are not ASCII letters, so a reply such as "\r\n  LID OPEN" is
// compared as "LID OPEN". Each row's name must then be a prefix of the text, and the first such
// row in table order wins; the two "CHECK RIBBON" rows both give message 2208, so their order does
// not change the result.
int message_for_text(std::string_view printer_text)
{
    size_t first = 0;
    while (first < printer_text.size() && !is_letter(printer_text[first]))
        ++first;
    std::string_view text = printer_text.substr(first);
    for (const auto& row : kErrorCodeTable)
        if (text.starts_with(row.name))
            return row.message_id;
    return kUnknownErrorMessage;
}

// Needs at least three bytes, beginning with the NAK byte. The code is built from the low four
// bits of the next two bytes, which is the digit value for ASCII digits: NAK, '4', '2' gives 4 *
// 10 + 2 = 42.
std::optional<int> nak_reply_code(std::string_view reply)
{
    if (reply.size() < 3 || static_cast<uint8_t>(reply[0]) != kNak)
        return std::nullopt;
    return (reply[1] & 0x0F) * 10 + (reply[2] & 0x0F);
}

// Reads the text after the NAK as a decimal number: at most 31 characters, cut at the first EOT,
// with leading spaces and tabs and one '+' skipped. For example NAK, " 42", EOT gives 42, and "42
// LID" also gives 42 because parsing stops at the first non-digit. A reply with no digits there
// gives no code.
std::optional<int> nak_text_code(std::string_view reply)
{
    if (reply.empty() || static_cast<uint8_t>(reply[0]) != kNak)
        return std::nullopt;
    std::string_view digits = reply.substr(1, 31);
    digits = digits.substr(0, digits.find(static_cast<char>(kEot)));
    size_t first = digits.find_first_not_of(" \t");
    if (first == std::string_view::npos)
        return std::nullopt;
    digits.remove_prefix(first);
    if (digits.starts_with('+'))
        digits.remove_prefix(1);
    int code = 0;
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), code);
    if (error != std::errc() || end == digits.data())
        return std::nullopt;
    return code;
}

// Only bits 0x20 and 0x08 are looked at. Neither set gives message 7, only 0x20 set gives 6, and
// 0x08 set, with or without 0x20, gives the unknown-error message.
int message_for_status_bits(uint16_t status)
{
    switch (status & 0x28) {
    case 0x28: return kUnknownErrorMessage;
    case 0x00: return 7;
    case 0x20: return 6;
    default: return kUnknownErrorMessage;
    }
}

} // namespace rk::usbmon
