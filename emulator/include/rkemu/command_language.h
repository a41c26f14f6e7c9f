// What the emulated printer knows of its command language: card geometry, payload sizes, panel
// names, and the error codes it reports with the names the USB and network exchanges spell.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace rk::emu {

// A card face is 1024 x 640 dots. Image data arrive as 1024 lines of 640 dots; line k lies on the
// card's column k (dye panels) or column 1023 - k (one-bit panels), dots running down the column.
inline constexpr int kCardWidth = 1024;
inline constexpr int kCardHeight = 640;
inline constexpr int kImageLines = kCardWidth;
inline constexpr int kDotsPerLine = kCardHeight;

inline constexpr std::size_t kColourLineBytes = 432;
inline constexpr std::size_t kColourPayloadBytes = kColourLineBytes * kImageLines; // 442,368
inline constexpr std::size_t kColourRunLengthDots = std::size_t{kImageLines} * kDotsPerLine;
inline constexpr std::size_t kMonoLineBytes = kDotsPerLine / 8;
inline constexpr std::size_t kMonoPayloadBytes = kMonoLineBytes * kImageLines; // 81,920
inline constexpr int kMaxDyeLevel = 31;

// Image encodings named by the number in an image header.
inline constexpr int kColourRawEncoding = 32;
inline constexpr int kColourRunLengthEncoding = 30;
inline constexpr int kMonoRawEncoding = 10;
inline constexpr int kMonoRunLengthEncoding = 12;

inline constexpr std::uint8_t kEsc = 0x1B;
inline constexpr std::uint8_t kCr = 0x0D;
inline constexpr std::uint8_t kAck = 0x06;
inline constexpr std::uint8_t kNak = 0x15;
inline constexpr std::uint8_t kEot = 0x04;
inline constexpr std::uint8_t kMonoEscape = 0x5B; // '[' and the byte after it stand for that byte

enum class Side : std::uint8_t { Front = 0, Back = 1 };

constexpr std::string_view side_name(Side side) { return side == Side::Front ? "front" : "back"; }

// Ribbon panels the printer lays on a card.
enum class Panel : std::uint8_t { Y, M, C, Kd, K, O, H, Uv };

inline constexpr std::array<std::string_view, 8> kPanelNames = {"Y", "M", "C", "Kd", "K", "O", "H", "Uv"};

constexpr std::string_view panel_name(Panel panel) { return kPanelNames[static_cast<std::size_t>(panel)]; }

// Dye panels downloaded with a colour header, by the panel number of that header.
inline constexpr std::array<Panel, 5> kDyePanelByNumber = {Panel::Y, Panel::M, Panel::C, Panel::Kd, Panel::Uv};

// How an error shows in the printer's state.
enum class ErrorKind : std::uint8_t {
    Command,    // refused command or data: reported by the next acknowledgement, then forgotten
    Supply,     // cards or ribbon exhausted: the printer stops until supplies are loaded
    Mechanical, // head, lid, jam, encoder: the printer stops until the condition is cleared
};

struct ErrorRow {
    int code;                  // decimal code sent after NAK
    std::string_view usb_name; // text a USB read returns while the error holds
    std::string_view net_name; // name the network exchange gives the code
    ErrorKind kind;            // default behaviour when the printer raises this code
};

inline constexpr std::array<ErrorRow, 45> kErrorTable = {{
    {1, "BROKEN RIBBON", "OUT OF RIBBON", ErrorKind::Supply},
    {2, "TEMPERATURE", "TEMPERATURE", ErrorKind::Mechanical},
    {3, "MECHANICAL ERROR", "MECHANICAL ERROR", ErrorKind::Mechanical},
    {4, "OUT OF CARD", "OUT OF CARD", ErrorKind::Supply},
    {5, "CARD_IN_ENCODER", "CARD_IN_ENCODER", ErrorKind::Mechanical},
    {6, "CARD_NOT_IN_ENCODER", "CARD_NOT_IN_ENCODER", ErrorKind::Mechanical},
    {7, "PRINT HEAD OPEN", "HEAD OPEN", ErrorKind::Mechanical},
    {8, "OUT OF RIBBON", "OUT OF RIBBON", ErrorKind::Supply},
    {9, "REMOVE RIBBON", "REMOVE RIBBON", ErrorKind::Mechanical},
    {10, "PARAMETERS ERROR", "COMMAND ERROR", ErrorKind::Command},
    {11, "INVALID_COORDINATES", "COMMAND ERROR", ErrorKind::Command},
    {12, "UNKNOWN_BARCODE", "COMMAND ERROR", ErrorKind::Command},
    {13, "UNKNOWN_TEXT", "COMMAND ERROR", ErrorKind::Command},
    {14, "COMMAND ERROR", "COMMAND ERROR", ErrorKind::Command},
    {16, "INSERT CARD", "INSERT CARD", ErrorKind::Mechanical},
    {20, "BARCODE_DATA_SYNTAX", "COMMAND ERROR", ErrorKind::Command},
    {21, "TEXT_DATA_SYNTAX", "COMMAND ERROR", ErrorKind::Command},
    {22, "GRAPHIC_DATA_SYNTAX", "COMMAND ERROR", ErrorKind::Command},
    {30, "GRAPHIC_IMAGE_INITIALIZATION", "COMMAND ERROR", ErrorKind::Command},
    {31, "GRAPHIC_IMAGE_MAXIMUM_WIDTH_EXCEEDED", "COMMAND ERROR", ErrorKind::Command},
    {32, "GRAPHIC_IMAGE_MAXIMUM_HEIGHT_EXCEEDED", "COMMAND ERROR", ErrorKind::Command},
    {33, "GRAPHIC_IMAGE_DATA_CHECKSUM_ERROR", "COMMAND ERROR", ErrorKind::Command},
    {34, "DATA_TRANSFER_TIME_OUT", "COMMAND ERROR", ErrorKind::Command},
    {35, "CHECK RIBBON", "CHECK RIBBON", ErrorKind::Supply},
    {40, "INVALID MAGNETIC DATA", "PARAMETERS ERROR", ErrorKind::Command},
    {41, "MAG_ENCODER_WRITE", "ENCODING ERROR", ErrorKind::Mechanical},
    {42, "READING ERROR", "READING ERROR", ErrorKind::Command},
    {43, "MAG_ENCODER_MECHANICAL", "MECHANICAL ERROR", ErrorKind::Mechanical},
    {44, "MAG_ENCODER_NOT_RESPONDING", "MAGNETIC ERROR", ErrorKind::Mechanical},
    {45, "MAG_ENCODER_MISSING_OR_CARD_JAM", "BLANK TRACK", ErrorKind::Mechanical},
    {47, "ROTATION ERROR", "ROTATION ERROR", ErrorKind::Mechanical},
    {48, "CHECK RIBBON", "CHECK RIBBON", ErrorKind::Supply},
    {49, "ENCODING ERROR", "ENCODING ERROR", ErrorKind::Mechanical},
    {50, "MAGNETIC ERROR", "MAGNETIC ERROR", ErrorKind::Mechanical},
    {51, "LID OPEN", "COVER OPEN", ErrorKind::Mechanical},
    {52, "FLASH ERROR", "FLASH ERROR", ErrorKind::Mechanical},
    {53, "NO ACCESS", "NO ACCESS", ErrorKind::Mechanical},
    {54, "SEQUENCE ERROR", "SEQUENCE_ERROR", ErrorKind::Command},
    {55, "ERROR PROX", "ERROR PROX", ErrorKind::Mechanical},
    {56, "ERROR CONTACT DATA", "ERROR CONTACT DATA", ErrorKind::Mechanical},
    {57, "ERROR PROX DATA", "ERROR PROX DATA", ErrorKind::Mechanical},
    {60, "FLASH ERROR", "FLASH ERROR", ErrorKind::Mechanical},
    {67, "UHF WRITE ERROR", "UHF_WRITE_ERROR", ErrorKind::Mechanical},
    {68, "UHF READ ERROR", "UHF_READ_ERROR", ErrorKind::Mechanical},
    {69, "UHF COMMUNICATION ERROR", "UHF COMMUNICATION ERROR", ErrorKind::Mechanical},
}};

// Codes the printer itself raises.
namespace code {
inline constexpr int kOutOfRibbon = 8;
inline constexpr int kOutOfCard = 4;
inline constexpr int kHeadOpen = 7;
inline constexpr int kParameters = 10;
inline constexpr int kInvalidCoordinates = 11;
inline constexpr int kCommand = 14;
inline constexpr int kGraphicDataSyntax = 22;
inline constexpr int kTransferTimeOut = 34;
inline constexpr int kInvalidMagneticData = 40;
inline constexpr int kReading = 42;
inline constexpr int kEncoderNotResponding = 44;
inline constexpr int kRotation = 47;
} // namespace code

constexpr const ErrorRow* find_error(int code)
{
    for (const auto& row : kErrorTable)
        if (row.code == code)
            return &row;
    return nullptr;
}

// Name a USB read returns for a code; codes outside the table are reported as a mechanical fault.
constexpr std::string_view usb_error_name(int code)
{
    const ErrorRow* row = find_error(code);
    return row ? row->usb_name : std::string_view("PRINTER_MECHANICAL_ERROR");
}

constexpr std::string_view net_error_name(int code)
{
    const ErrorRow* row = find_error(code);
    return row ? row->net_name : std::string_view("MECHANICAL ERROR");
}

constexpr ErrorKind default_error_kind(int code)
{
    const ErrorRow* row = find_error(code);
    return row ? row->kind : ErrorKind::Mechanical;
}

} // namespace rk::emu
