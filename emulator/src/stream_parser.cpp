// The printer's input state machine: commands end at CR, a colour header ends after its seventh
// field, "Z" starts one-bit data, "DC " starts a firmware file; payloads are counted, not trusted.
#include "rkemu/stream_parser.h"

#include <algorithm>
#include <charconv>

namespace rk::emu {

namespace {

// Succeeds only if the whole token is a base-10 long. Empty tokens, trailing characters such as
// "12x", a leading '+' and out-of-range values all fail.
bool parse_long(std::string_view token, long& out)
{
    if (token.empty())
        return false;
    auto [end, ec] = std::from_chars(token.data(), token.data() + token.size(), out);
    return ec == std::errc() && end == token.data() + token.size();
}

// Filler ends a run of stray bytes, so that run gets reported, but filler itself is never counted
// as stray.
bool is_quiet_filler(std::uint8_t byte)
{
    // A lone CR ends a cancelled download on the host side; NUL, LF and spaces carry nothing.
    return byte == kCr || byte == '\n' || byte == 0 || byte == ' ';
}

} // namespace

// Any number of spaces separates fields, and leading or trailing spaces give no empty fields: "  6
// 1  0 " yields "6", "1", "0". The views point into text, so text must outlive the result.
std::vector<std::string_view> split_fields(std::string_view text)
{
    std::vector<std::string_view> fields;
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && text[i] == ' ')
            ++i;
        std::size_t start = i;
        while (i < text.size() && text[i] != ' ')
            ++i;
        if (i > start)
            fields.push_back(text.substr(start, i - start));
    }
    return fields;
}

// position_ keeps counting across calls, so input split over several feed calls parses exactly
// like one call. current_ gives every report the offset of the byte being handled.
void StreamParser::feed(std::span<const std::uint8_t> bytes)
{
    for (std::uint8_t byte : bytes) {
        current_ = position_;
        step(byte);
        ++position_;
    }
}

// These are the states in which bytes are payload rather than command text. abort_data uses this
// to decide whether a download was cut off.
bool StreamParser::in_data() const
{
    switch (state_) {
    case State::ColourRaw:
    case State::ColourRunLength:
    case State::MonoRaw:
    case State::MonoRunLength:
    case State::ImageEnd:
    case State::ImageJunk:
    case State::FirmwareSize:
    case State::FirmwareData:
    case State::FirmwareTrailer:
        return true;
    default:
        return false;
    }
}

void StreamParser::report(std::uint64_t offset, int code, std::string detail)
{
    sink_.on_error(ErrorEvent{offset, code, std::move(detail)});
}

// Reports a run of stray bytes once, at the offset of its first byte, then clears the count so the
// next run starts afresh.
void StreamParser::flush_garbage()
{
    if (garbage_bytes_ == 0)
        return;
    report(garbage_offset_, code::kCommand, std::to_string(garbage_bytes_) + " bytes outside any command");
    garbage_bytes_ = 0;
}

// Finishes or abandons whatever was in progress and leaves the parser Idle with no pending one-bit
// header, so later feed calls start clean.
void StreamParser::end_of_stream()
{
    current_ = position_;
    switch (state_) {
    case State::Command:
        report(command_offset_, code::kCommand, "input ended inside a command");
        break;
    case State::ImageEnd:
        // All data arrived; only the closing CR is missing.
        report(current_, code::kGraphicDataSyntax, "image data not closed by CR");
        emit_image();
        break;
    // The stray bytes were already reported when ImageJunk was entered; the image is still
    // delivered, as it would be at a CR.
    case State::ImageJunk:
        emit_image();
        break;
    default:
        // Idle and SkipToEsc give nullopt here and report nothing. Every data state not handled
        // above counts as a cut-off download.
        if (auto offset = abort_data())
            report(*offset, code::kGraphicDataSyntax, "input ended inside a download");
        break;
    }
    flush_garbage();
    state_ = State::Idle;
    has_pending_mono_ = false;
}

// A cut-off firmware download is still handed to the sink, marked incomplete. An image in progress
// is dropped without on_image. Returns the offset of the command that started the download.
std::optional<std::uint64_t> StreamParser::abort_data()
{
    if (!in_data())
        return std::nullopt;
    bool firmware = state_ == State::FirmwareSize || state_ == State::FirmwareData ||
                    state_ == State::FirmwareTrailer;
    std::uint64_t offset = firmware ? firmware_.offset : image_.offset;
    if (firmware) {
        firmware_.complete = false;
        sink_.on_firmware(firmware_);
    }
    image_ = ImageDownload{};
    state_ = State::Idle;
    return offset;
}

// Flushing first makes a stray-byte report come before the command that follows those bytes.
// command_offset_ is the offset of the ESC.
void StreamParser::begin_command()
{
    flush_garbage();
    state_ = State::Command;
    command_.clear();
    command_offset_ = current_;
    colour_header_ = false;
}

// In the image data states, every payload byte adds to wire_bytes, including run-length control
// bytes.
void StreamParser::step(std::uint8_t byte)
{
    switch (state_) {
    case State::Idle:
        idle_byte(byte);
        break;
    case State::Command:
        command_byte(byte);
        break;
    case State::SkipToEsc:
        if (byte == kEsc)
            begin_command();
        break;
    case State::ColourRaw:
        ++image_.wire_bytes;
        colour_raw_byte(byte);
        break;
    case State::ColourRunLength:
        ++image_.wire_bytes;
        colour_run_byte(byte);
        break;
    case State::MonoRaw:
    case State::MonoRunLength:
        ++image_.wire_bytes;
        mono_byte(byte);
        break;
    case State::ImageEnd:
        // The payload is complete, and exactly one CR is expected to close it.
        if (byte == kCr) {
            ++image_.wire_bytes;
            emit_image();
            state_ = State::Idle;
        } else if (byte == kEsc) {
            report(current_, code::kGraphicDataSyntax, "image data not closed by CR");
            emit_image();
            begin_command();
        } else {
            report(current_, code::kGraphicDataSyntax, "bytes after the image data");
            state_ = State::ImageJunk;
        }
        break;
    case State::ImageJunk:
        // The host counts the image up to the next CR; stop early at an ESC, a command follows.
        if (byte == kCr) {
            emit_image();
            state_ = State::Idle;
        } else if (byte == kEsc) {
            emit_image();
            begin_command();
        }
        break;
    case State::FirmwareSize:
        // The four size bytes are big-endian: 00 01 00 00 gives 65536.
        firmware_.size = (firmware_.size << 8) | byte;
        if (++size_bytes_ == 4) {
            // An oversized download still goes to the sink with complete left unset. The parser
            // returns to Idle, so the bytes that follow are read as commands or stray bytes.
            if (firmware_.size > kMaxFirmwareBytes) {
                report(firmware_.offset, code::kParameters,
                       "firmware size " + std::to_string(firmware_.size) + " too large");
                sink_.on_firmware(firmware_);
                state_ = State::Idle;
            } else {
                firmware_left_ = firmware_.size;
                // A size of zero goes straight to the trailer. size_bytes_ is reset because the
                // trailer reuses it to track progress.
                state_ = firmware_left_ ? State::FirmwareData : State::FirmwareTrailer;
                size_bytes_ = 0;
            }
        }
        break;
    case State::FirmwareData:
        // The byte sum is accumulated while firmware_left_ counts down to the trailer.
        firmware_.sum += byte;
        if (--firmware_left_ == 0)
            state_ = State::FirmwareTrailer;
        break;
    case State::FirmwareTrailer:
        if (size_bytes_ == 0 && byte == 0xFF) {
            size_bytes_ = 1;
        } else if (size_bytes_ == 1 && byte == kCr) {
            firmware_.complete = true;
            sink_.on_firmware(firmware_);
            state_ = State::Idle;
        } else {
            report(current_, code::kGraphicDataSyntax, "firmware data not closed by 0xFF CR");
            sink_.on_firmware(firmware_);
            state_ = State::Idle;
            idle_byte(byte);
        }
        break;
    }
}

void StreamParser::idle_byte(std::uint8_t byte)
{
    if (byte == kEsc) {
        begin_command();
        return;
    }
    if (is_quiet_filler(byte)) {
        flush_garbage();
        return;
    }
    // Only the offset of the first byte in a run is kept; later bytes just add to the count.
    if (garbage_bytes_ == 0)
        garbage_offset_ = current_;
    ++garbage_bytes_;
}

void StreamParser::command_byte(std::uint8_t byte)
{
    // The unfinished command is abandoned; its text never reaches on_command.
    if (byte == kEsc) {
        report(command_offset_, code::kCommand, "command cut short by ESC");
        has_pending_mono_ = false;
        begin_command();
        return;
    }
    // After "GS ", no CR ends the header, so it is checked byte by byte. A refused header returns
    // to Idle if the bad byte was a CR; otherwise bytes are skipped until the next ESC.
    if (colour_header_) {
        if (!colour_header_byte(byte)) {
            has_pending_mono_ = false;
            state_ = byte == kCr ? State::Idle : State::SkipToEsc;
        }
        return;
    }
    if (byte == kCr) {
        finish_command();
        return;
    }
    command_.push_back(static_cast<char>(byte));
    // "Z" is a complete command on its own. Its data follows at once and is described by the last
    // G or vG header.
    if (command_.size() == 1 && byte == 'Z') {
        sink_.on_command(ParsedCommand{command_offset_, command_});
        start_mono();
        return;
    }
    // "DC " is followed by binary size bytes, so it must be caught here rather than waiting for a
    // CR.
    if (command_ == "DC ") {
        sink_.on_command(ParsedCommand{command_offset_, command_});
        firmware_ = FirmwareDownload{};
        firmware_.offset = command_offset_;
        size_bytes_ = 0;
        has_pending_mono_ = false;
        state_ = State::FirmwareSize;
        return;
    }
    if (command_ == "GS ") {
        colour_header_ = true;
        has_pending_mono_ = false;
        return;
    }
    // An overlong command is dropped unreported to the sink, and the rest of it is skipped until
    // the next ESC.
    if (command_.size() > kMaxCommandBytes) {
        report(command_offset_, code::kCommand, "command longer than " + std::to_string(kMaxCommandBytes) + " bytes");
        has_pending_mono_ = false;
        state_ = State::SkipToEsc;
    }
}

// Colour header: "GS" and six numbers, each followed by one or more spaces; data follow the
// space after the sixth number. Returns false when the header is refused.
bool StreamParser::colour_header_byte(std::uint8_t byte)
{
    bool digit = byte >= '0' && byte <= '9';
    // Only digits, spaces and '-' may appear, so a CR also refuses the header. A misplaced '-', as
    // in "1-2", fails later in parse_long.
    if (!digit && byte != ' ' && byte != '-') {
        report(command_offset_, code::kGraphicDataSyntax, "malformed colour image header");
        return false;
    }
    command_.push_back(static_cast<char>(byte));
    if (command_.size() > 64) {
        report(command_offset_, code::kGraphicDataSyntax, "colour image header too long");
        return false;
    }
    // Fields are rescanned only on a space right after a non-space, that is, when a field has just
    // ended. Because of this, the count first reaches six exactly when the sixth field closes: in
    // "GS 1 0 0 0 1024 640 ", that happens on the final space.
    if (byte != ' ' || command_[command_.size() - 2] == ' ')
        return true;
    auto tokens = split_fields(std::string_view(command_).substr(2));
    if (tokens.size() < 6)
        return true;
    std::vector<long> fields;
    for (auto token : tokens) {
        long value = 0;
        if (!parse_long(token, value)) {
            report(command_offset_, code::kGraphicDataSyntax, "malformed colour image header");
            return false;
        }
        fields.push_back(value);
    }
    // The data starts with the next byte; no CR follows the header.
    sink_.on_command(ParsedCommand{command_offset_, command_});
    start_colour(fields);
    return true;
}

// Header faults are reported, but the payload is still counted to the chosen length so the stream
// stays in step. image_valid_ being false only stops the image from being emitted.
void StreamParser::start_colour(const std::vector<long>& fields)
{
    // fields: panel, encoding, x, y, width, height
    image_ = ImageDownload{};
    image_.offset = command_offset_;
    image_.target = ImageTarget::Dye;
    image_valid_ = true;
    long panel = fields[0];
    int encoding = static_cast<int>(fields[1]);
    if (panel < 0 || panel >= static_cast<long>(kDyePanelByNumber.size())) {
        report(command_offset_, code::kParameters, "no dye panel " + std::to_string(panel));
        image_valid_ = false;
    } else {
        image_.panel = kDyePanelByNumber[static_cast<std::size_t>(panel)];
    }
    if (fields[2] != 0 || fields[3] != 0 || fields[4] != kCardWidth || fields[5] != kCardHeight) {
        report(command_offset_, code::kParameters, "colour image is not the whole 1024 x 640 card");
        image_valid_ = false;
    }
    // An unknown encoding falls through to the raw branch below, with raw length counting.
    if (encoding != kColourRawEncoding && encoding != kColourRunLengthEncoding) {
        // Read as the host counts it: anything but run-length is raw.
        report(command_offset_, code::kParameters, "unknown colour encoding " + std::to_string(encoding));
        image_valid_ = false;
    }
    image_.image = std::make_shared<CardImage>();
    units_ = 0;
    line_fill_ = 0;
    run_step_ = RunStep::Count;
    run_left_ = 0;
    // For run-length data, limit_ counts dots; for raw data, it counts bytes.
    if (encoding == kColourRunLengthEncoding) {
        limit_ = kColourRunLengthDots;
        state_ = State::ColourRunLength;
    } else {
        limit_ = kColourPayloadBytes;
        state_ = State::ColourRaw;
    }
}

// Among the numbers after G or vG, the third is the encoding and the fourth and fifth are the
// dimensions. The header waits in pending_mono_ until a "Z" uses it.
void StreamParser::note_mono_header(std::string_view text)
{
    // "G a b encoding 640 1024 f" or "vG a b encoding 640 1024 f"
    bool overlay = text.starts_with("vG");
    auto tokens = split_fields(text.substr(overlay ? 2 : 1));
    pending_mono_ = MonoHeader{};
    pending_mono_.offset = command_offset_;
    pending_mono_.target = overlay ? ImageTarget::OverlayBitmap : ImageTarget::Black;
    has_pending_mono_ = true;
    std::vector<long> fields;
    for (auto token : tokens) {
        long value = 0;
        if (!parse_long(token, value))
            break;
        fields.push_back(value);
    }
    // A non-numeric token stops the loop, and the count mismatch catches it. A malformed header
    // stays pending, marked raw and invalid, so the Z data that follows is counted raw and then
    // dropped.
    if (fields.size() != tokens.size() || fields.size() != 6) {
        report(command_offset_, code::kParameters, "malformed one-bit image header");
        pending_mono_.encoding = kMonoRawEncoding;
        return;
    }
    pending_mono_.encoding = static_cast<int>(fields[2]);
    pending_mono_.valid = true;
    if (fields[3] != kDotsPerLine || fields[4] != kImageLines) {
        report(command_offset_, code::kParameters, "one-bit image is not 1024 lines of 640 dots");
        pending_mono_.valid = false;
    }
    if (pending_mono_.encoding != kMonoRawEncoding && pending_mono_.encoding != kMonoRunLengthEncoding) {
        report(command_offset_, code::kParameters,
               "unknown one-bit encoding " + std::to_string(pending_mono_.encoding));
        pending_mono_.valid = false;
    }
}

// The header is recorded before on_command, and every other command clears any pending header.
void StreamParser::finish_command()
{
    state_ = State::Idle;
    bool mono_header = (command_.starts_with("G ") || command_.starts_with("vG "));
    if (mono_header)
        note_mono_header(command_);
    else
        has_pending_mono_ = false;
    sink_.on_command(ParsedCommand{command_offset_, command_});
}

// Without a pending header, the image takes the Z command's offset, is counted as raw, and is
// never emitted.
void StreamParser::start_mono()
{
    image_ = ImageDownload{};
    image_.image = std::make_shared<CardImage>();
    units_ = 0;
    limit_ = kMonoPayloadBytes;
    escape_ = false;
    run_step_ = RunStep::Count;
    run_left_ = 0;
    int encoding = kMonoRawEncoding;
    if (has_pending_mono_) {
        image_.offset = pending_mono_.offset;
        image_.target = pending_mono_.target;
        image_valid_ = pending_mono_.valid;
        encoding = pending_mono_.encoding;
    } else {
        image_.offset = command_offset_;
        image_.target = ImageTarget::Black;
        image_valid_ = false;
        report(command_offset_, code::kGraphicDataSyntax, "one-bit image data without a header");
    }
    // Each header serves only one Z.
    has_pending_mono_ = false;
    // The host counts every encoding but the raw one as run-length.
    state_ = encoding == kMonoRawEncoding ? State::MonoRaw : State::MonoRunLength;
}

void StreamParser::put_colour_dot(std::uint8_t value)
{
    int line = static_cast<int>(units_ / kDotsPerLine);
    int dot = static_cast<int>(units_ % kDotsPerLine);
    image_.image->set(line, dot, std::min<std::uint8_t>(value, kMaxDyeLevel));
    ++units_;
}

// Raw colour data is buffered one line at a time. Each big-endian 16-bit word holds three 5-bit
// dots, in bits 14-10, 9-5 and 4-0: bytes 0x7F 0xFF give 31, 31, 31. Word 213 starts at dot 639,
// so only its first dot is stored.
void StreamParser::colour_raw_byte(std::uint8_t byte)
{
    line_[line_fill_++] = byte;
    ++units_;
    if (line_fill_ == kColourLineBytes) {
        int line = static_cast<int>(units_ / kColourLineBytes) - 1;
        CardImage& image = *image_.image;
        // 213 words of three dots, a 214th word with dot 639, then four padding bytes.
        for (int word = 0; word < 214; ++word) {
            unsigned bits = (unsigned(line_[2 * word]) << 8) | line_[2 * word + 1];
            int dot = word * 3;
            image.set(line, dot, static_cast<std::uint8_t>((bits >> 10) & 0x1F));
            if (dot + 1 < kDotsPerLine)
                image.set(line, dot + 1, static_cast<std::uint8_t>((bits >> 5) & 0x1F));
            if (dot + 2 < kDotsPerLine)
                image.set(line, dot + 2, static_cast<std::uint8_t>(bits & 0x1F));
        }
        line_fill_ = 0;
    }
    if (units_ == limit_)
        data_done();
}

void StreamParser::colour_run_byte(std::uint8_t byte)
{
    // A byte with its top bit set starts a run of (low 7 bits) copies of the next byte; any other
    // byte is one dot. So 0x83 0x10 gives three dots of 16. The Literal step is never entered for
    // colour data.
    switch (run_step_) {
    case RunStep::Count:
        if (byte & 0x80) {
            run_left_ = byte & 0x7F;
            run_step_ = RunStep::RunValue;
        } else {
            put_colour_dot(byte);
        }
        break;
    case RunStep::RunValue:
        for (; run_left_ > 0 && units_ < limit_; --run_left_)
            put_colour_dot(byte);
        run_step_ = RunStep::Count;
        break;
    case RunStep::Literal:
        break;
    }
    // Data ends only when no run value is still awaited, so a trailing control byte is consumed
    // first.
    if (units_ >= limit_ && run_step_ == RunStep::Count)
        data_done();
}

void StreamParser::mono_value(std::uint8_t value)
{
    if (units_ >= limit_)
        return;
    int line = static_cast<int>(units_ / kMonoLineBytes);
    int first_dot = static_cast<int>(units_ % kMonoLineBytes) * 8;
    for (int bit = 0; bit < 8; ++bit)
        if (value & (0x80 >> bit))
            image_.image->set(kImageLines - 1 - line, first_dot + bit, 1);
    ++units_;
}

// kMonoEscape makes the next byte a literal value, even another kMonoEscape. It applies only where
// a value is expected, never to control bytes.
void StreamParser::mono_byte(std::uint8_t byte)
{
    bool value_expected = state_ == State::MonoRaw || run_step_ != RunStep::Count;
    if (value_expected) {
        if (!escape_ && byte == kMonoEscape) {
            escape_ = true;
            return;
        }
        escape_ = false;
        if (state_ == State::MonoRaw) {
            mono_value(byte);
        } else if (run_step_ == RunStep::RunValue) {
            for (; run_left_ > 0; --run_left_)
                mono_value(byte);
            run_step_ = RunStep::Count;
        } else {
            mono_value(byte);
            if (--run_left_ == 0)
                run_step_ = RunStep::Count;
        }
    } else if (byte & 0x80) {
        run_left_ = byte & 0x7F;
        run_step_ = RunStep::RunValue;
    } else {
        run_left_ = byte & 0x1F;
        run_step_ = run_left_ ? RunStep::Literal : RunStep::Count;
    }
    // Raw data ends as soon as the limit is reached; run-length data ends once no run or literal
    // group is still open.
    if (units_ >= limit_ && (state_ == State::MonoRaw || run_step_ == RunStep::Count))
        data_done();
}

void StreamParser::data_done()
{
    state_ = State::ImageEnd;
}

// Only a valid image with a buffer reaches the sink; image_ is reset in every case.
void StreamParser::emit_image()
{
    if (image_valid_ && image_.image)
        sink_.on_image(std::move(image_));
    image_ = ImageDownload{};
}

} // namespace rk::emu
