// Splits the bytes a printer receives into commands, image downloads and firmware downloads,
// byte by byte and across any split of the input, never trusting a length it was sent.
#pragma once

#include "rkemu/card_record.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace rk::emu {

// The fields of a command's text, split at runs of spaces.
std::vector<std::string_view> split_fields(std::string_view text);

struct ParsedCommand {
    std::uint64_t offset = 0; // position of the ESC
    std::string text;         // bytes after ESC up to (not including) the CR; download headers as sent
};

enum class ImageTarget : std::uint8_t {
    Dye,           // colour header "GS n": a dye panel
    Black,         // "G ... " then "Z": the one-bit black image
    OverlayBitmap, // "vG ..." then "Z": the overlay bitmap
};

struct ImageDownload {
    std::uint64_t offset = 0;          // position of the header's ESC
    ImageTarget target = ImageTarget::Dye;
    Panel panel = Panel::K;            // the dye panel for Dye targets
    std::size_t wire_bytes = 0;        // payload bytes received, escapes and CR included
    std::shared_ptr<CardImage> image;  // decoded into card coordinates
};

class ParserSink {
public:
    virtual ~ParserSink() = default;
    virtual void on_command(ParsedCommand&& command) = 0;
    virtual void on_image(ImageDownload&& image) = 0;
    virtual void on_firmware(const FirmwareDownload& download) = 0;
    virtual void on_error(const ErrorEvent& error) = 0;
};

class StreamParser {
public:
    // Longest command kept, counted after the ESC; longer ones are refused.
    static constexpr std::size_t kMaxCommandBytes = 1024;
    // Largest firmware file accepted by the download command.
    static constexpr std::uint32_t kMaxFirmwareBytes = 64u << 20;

    explicit StreamParser(ParserSink& sink) : sink_(sink) {}

    void feed(std::span<const std::uint8_t> bytes);
    // The input ended: a cut command or download is reported and dropped.
    void end_of_stream();
    // Drops a download in progress (interruption, time-out) and returns to reading commands;
    // gives the position of the dropped download's header, if there was one.
    std::optional<std::uint64_t> abort_data();
    bool in_data() const;
    std::uint64_t position() const { return position_; }

private:
    enum class State : std::uint8_t {
        Idle, Command, ColourRaw, ColourRunLength, MonoRaw, MonoRunLength, ImageEnd, ImageJunk,
        SkipToEsc, FirmwareSize, FirmwareData, FirmwareTrailer,
    };
    enum class RunStep : std::uint8_t { Count, RunValue, Literal };

    struct MonoHeader {
        std::uint64_t offset = 0;
        ImageTarget target = ImageTarget::Black;
        int encoding = kMonoRawEncoding;
        bool valid = false;
    };

    void step(std::uint8_t byte);
    void idle_byte(std::uint8_t byte);
    void command_byte(std::uint8_t byte);
    void finish_command();
    bool colour_header_byte(std::uint8_t byte);
    void start_colour(const std::vector<long>& fields);
    void start_mono();
    void note_mono_header(std::string_view text);
    void colour_raw_byte(std::uint8_t byte);
    void colour_run_byte(std::uint8_t byte);
    void mono_byte(std::uint8_t byte);
    void mono_value(std::uint8_t value);
    void put_colour_dot(std::uint8_t value);
    void data_done();
    void emit_image();
    void report(std::uint64_t offset, int code, std::string detail);
    void flush_garbage();
    void begin_command();

    ParserSink& sink_;
    State state_ = State::Idle;
    std::uint64_t position_ = 0;     // bytes consumed so far
    std::uint64_t current_ = 0;      // position of the byte being handled

    std::string command_;            // text of the command being read
    std::uint64_t command_offset_ = 0;
    bool colour_header_ = false;     // the command is a colour header ("GS ")
    bool has_pending_mono_ = false;  // the last command was a one-bit image header
    MonoHeader pending_mono_;        // header awaiting its "Z"

    std::uint64_t garbage_offset_ = 0;
    std::size_t garbage_bytes_ = 0;  // bytes outside any command not yet reported

    ImageDownload image_;            // download being received
    bool image_valid_ = true;        // false: the header was refused, the data are only counted
    std::size_t units_ = 0;          // dots (colour run-length), bytes (colour raw, mono) taken so far
    std::size_t limit_ = 0;          // units making a complete payload
    std::uint8_t line_[kColourLineBytes] = {};
    std::size_t line_fill_ = 0;
    bool escape_ = false;            // a '[' was read, the next byte is its value
    RunStep run_step_ = RunStep::Count;
    std::size_t run_left_ = 0;

    FirmwareDownload firmware_;
    std::uint32_t firmware_left_ = 0;
    int size_bytes_ = 0;
};

} // namespace rk::emu
