// Records of what the emulated printer did: the panel images it holds and printed, each finished
// card with its sides, tracks, movements, commands and errors, and the events of the whole run.
#pragma once

#include "rkemu/command_language.h"

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace rk::emu {

// One value per card dot, in card coordinates (x 0..1023 left to right, y 0..639 top to bottom).
// Dye panels hold levels 0..31; one-bit panels and coverage masks hold 0 or 1.
class CardImage {
public:
    CardImage() : dots_(std::size_t{kCardWidth} * kCardHeight, 0) {}

    std::uint8_t at(int x, int y) const { return dots_[index(x, y)]; }
    void set(int x, int y, std::uint8_t value) { dots_[index(x, y)] = value; }
    void fill(std::uint8_t value) { dots_.assign(dots_.size(), value); }
    // Sets every dot of the rectangle, both corners included, clipped to the card.
    void fill_rect(int x0, int y0, int x1, int y1, std::uint8_t value);
    bool empty() const; // no dot set
    std::size_t count_set() const;
    const std::vector<std::uint8_t>& dots() const { return dots_; }

    bool operator==(const CardImage&) const = default;

private:
    static std::size_t index(int x, int y) { return std::size_t(y) * kCardWidth + std::size_t(x); }
    std::vector<std::uint8_t> dots_;
};

using ImageRef = std::shared_ptr<const CardImage>;

// A rectangle of an overlay or hologram definition; on = 1 coats it, 0 leaves it bare. The area
// covers columns x..x+width and rows y..y+height, both ends included: "0 0 1023 639" is the card.
struct AreaCommand {
    int x = 0, y = 0, width = 0, height = 0;
    bool on = true;
    std::uint64_t offset = 0; // where the command began in the received stream

    bool operator==(const AreaCommand&) const = default;
};

struct PrintedPanel {
    Panel panel = Panel::Y;
    std::string command;      // the print command, without ESC and CR ("IS 0", "I 10", "IV 31")
    std::uint64_t offset = 0; // where that command began
    ImageRef image;           // levels (dye panels) or coverage (K, O, H)
};

struct SideRecord {
    std::vector<PrintedPanel> panels;          // in the order printed
    std::vector<AreaCommand> overlay_areas;    // areas of the overlay definitions printed here
    std::vector<AreaCommand> hologram_areas;   // areas drawn into the black image before "IH"/"IV"
    bool overlay_bitmap = false;               // an overlay bitmap shaped an overlay printed here
    bool printed() const { return !panels.empty(); }
};

struct ErrorEvent {
    std::uint64_t offset = 0; // stream position of the command or data that raised it
    int code = 0;
    std::string detail;       // what the printer found, for people
};

struct CommandEntry {
    std::uint64_t offset = 0;        // position of the ESC in the received stream
    std::string text;                // bytes between ESC and CR (header text for downloads)
    std::size_t payload_bytes = 0;   // bytes of image or file data that followed the header
};

struct CardRecord {
    int number = 0;                               // 1 for the first card of the run
    std::array<SideRecord, 2> sides;              // by Side
    std::map<int, std::string> tracks;            // magnetic tracks encoded, by track number
    std::vector<std::string> movements;           // "MI", "MF", "MO", "MC", "ME", "MS 2" ... in order
    std::vector<std::string> events;              // other things done to the card ("test card 1")
    std::vector<ErrorEvent> errors;               // errors raised while the card was prepared or printed
    std::vector<CommandEntry> commands;           // commands since the previous card ended
    bool commands_truncated = false;              // too many commands to keep them all
    bool ejected = false;                         // left the printer normally
    std::string ended_by;                         // "MO", "MC", "ME", "I", "A", "reset", "end of stream"

    const SideRecord& side(Side s) const { return sides[static_cast<std::size_t>(s)]; }
    SideRecord& side(Side s) { return sides[static_cast<std::size_t>(s)]; }
};

struct FirmwareDownload {
    std::uint64_t offset = 0;
    std::uint32_t size = 0;      // size announced in the header
    std::uint32_t sum = 0;       // byte sum of the data received
    bool complete = false;       // all data and the 0xFF CR trailer arrived
};

struct WebRequest {
    std::string method;
    std::string target;
    bool authorized = false;     // the Authorization header carried the configured credential
    std::string body;
};

// Everything the printer did that is not one card.
struct JobRecord {
    std::vector<CardRecord> cards;                // finished cards, in order
    std::vector<ErrorEvent> errors;               // every error raised, in order
    std::vector<CommandEntry> loose_commands;     // commands after the last card
    std::map<std::string, std::string> settings;  // last value of every setting command, by word
    std::vector<FirmwareDownload> firmware;
    std::vector<std::string> events;              // cleanings, resets, interruptions ...
    std::vector<WebRequest> web_requests;
    std::uint64_t bytes_received = 0;
};

} // namespace rk::emu
