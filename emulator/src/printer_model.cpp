// The emulated printer's behaviour: what each command does to the held images, the card in the
// printer, the supplies and the replies, and when work waits for a stop condition to clear.
#include "rkemu/printer_model.h"

#include <algorithm>
#include <charconv>
#include <cstdio>

namespace rk::emu {

namespace {

// Emulates the card printer's command set on top of the parser. feed passes bytes to parser_, and
// parsed commands, downloaded images and firmware come back through on_command, on_image and
// on_firmware, which log them into the current card record. accept answers immediate commands at
// once, holds other work in held_ while the printer is stopped, and resume replays it once
// conditions clear. Commands draw into the held images of the current side, feed cards, charge the
// ribbon and finish cards into record_, and replies build up in output_ until take_output drains
// them. The stop conditions in conditions_ decide what "E" answers.
constexpr std::size_t kMaxCommandsPerCard = 20000;

// The operation a command word maps to. Several words share one operation, and execute_command
// switches on it.
enum class Op : std::uint8_t {
    Ack, Version, RibbonQuery, RibbonLength, Parameter, PanelsPrinted, Serial, HeatCount, HeatTable,
    ReadTrack, Reset, Session, Header, Setting, Offset, ClearDye, ClearBlack, ClearOverlay, OverlayArea,
    BlackArea, PrintDye, PrintBlack, PrintOverlay, PrintHologram, Move, TrackData, Encode,
    TestCard, Clean,
};

struct OpRow {
    std::string_view word; // command word, the text after ESC up to the first space
    Op op;
    bool immediate;        // answered at once, even while the printer is stopped
};

// Looked up by exact word, in table order.
constexpr auto kOps = std::to_array<OpRow>({
    {"E", Op::Ack, true},
    {"V", Op::Version, true},
    {"!RIBBON", Op::RibbonQuery, true},
    {"!RIBLEN", Op::RibbonLength, true},
    {"!V", Op::Parameter, true},
    {"!NL", Op::PanelsPrinted, true},
    {"%SERIE", Op::Serial, true},
    {"NHEAT", Op::HeatCount, true},
    {"HTABLE", Op::HeatTable, true},
    {"&L1", Op::ReadTrack, true},
    {"&L2", Op::ReadTrack, true},
    {"&L3", Op::ReadTrack, true},
    {"R", Op::Reset, true},
    {"RESET", Op::Reset, true},
    {".", Op::Session, true},
    {"MASTER", Op::Session, true},
    {"SLAVE", Op::Session, true},
    {"DMSG", Op::Session, true},
    {"GS", Op::Header, true},
    {"G", Op::Header, true},
    {"vG", Op::Header, true},
    {"Z", Op::Header, true},
    {"DC", Op::Header, true},
    {"SXY", Op::Setting, false},
    {"+$C", Op::Setting, false},
    {"+$L", Op::Setting, false},
    {"+C", Op::Setting, false},
    {"+CH", Op::Setting, false},
    {"+CV", Op::Setting, false},
    {"+DLAMI", Op::Setting, false},
    {"!FF", Op::Setting, false},
    {"+O", Op::Offset, false},
    {"+OY", Op::Offset, false},
    {"$F", Op::ClearDye, false},
    {"F", Op::ClearBlack, false},
    {"vF", Op::ClearOverlay, false},
    {"vL", Op::OverlayArea, false},
    {"L", Op::BlackArea, false},
    {"IS", Op::PrintDye, false},
    {"I", Op::PrintBlack, false},
    {"IV", Op::PrintOverlay, false},
    {"IH", Op::PrintHologram, false},
    {"MI", Op::Move, false},
    {"MF", Op::Move, false},
    {"MO", Op::Move, false},
    {"MC", Op::Move, false},
    {"ME", Op::Move, false},
    {"MS", Op::Move, false},
    {"&B", Op::TrackData, false},
    {"&E*", Op::Encode, false},
    {"A", Op::TestCard, false},
    {"CLEAN", Op::Clean, false},
});

// Encoder commands the printer takes as they come ("&R", "&D", "&CDER...", "&CDEW...").
constexpr std::array<std::string_view, 4> kEncoderWords = {"&R", "&D", "&CDER", "&CDEW"};

// Linear search for an exact match, with "MCLEAN" as an alias of "CLEAN". Any other word gives
// nullptr, including encoder words, which execute_command checks separately.
const OpRow* find_op(std::string_view word)
{
    for (const auto& row : kOps)
        if (row.word == word)
            return &row;
    if (word == "MCLEAN")
        return find_op("CLEAN");
    return nullptr;
}

bool is_encoder_word(std::string_view word)
{
    return std::any_of(kEncoderWords.begin(), kEncoderWords.end(), [&](std::string_view w) {
        // The two-character words must match exactly and the longer ones as prefixes, so "&CDER12"
        // is an encoder word but "&RX" is not.
        return w.size() <= 2 ? word == w : word.starts_with(w);
    });
}

// Accepts only an optional leading minus and digits that fill the whole token. "+5", "5x", "" and
// values outside long all give nullopt.
std::optional<long> to_long(std::string_view token)
{
    long value = 0;
    auto [end, ec] = std::from_chars(token.data(), token.data() + token.size(), value);
    if (ec != std::errc() || end != token.data() + token.size() || token.empty())
        return std::nullopt;
    return value;
}

// All fields after the word as numbers; nullopt when one is not a number.
std::optional<std::vector<long>> numbers_of(const std::vector<std::string_view>& fields)
{
    std::vector<long> numbers;
    // Starts at 1 to skip the command word, so a bare word gives an empty vector, not nullopt.
    for (std::size_t i = 1; i < fields.size(); ++i) {
        auto value = to_long(fields[i]);
        if (!value)
            return std::nullopt;
        numbers.push_back(*value);
    }
    return numbers;
}

// Builds NAK, then the code as at least two digits, then EOT: code 5 gives NAK "05" EOT.
std::string nak_reply(int code)
{
    char digits[16];
    std::snprintf(digits, sizeof digits, "%02d", code);
    std::string reply(1, static_cast<char>(kNak));
    reply += digits;
    reply.push_back(static_cast<char>(kEot));
    return reply;
}

// Magnetic data a track accepts: track 1 the alphanumeric set, tracks 2 and 3 the numeric set.
bool valid_track_data(int track, std::string_view data)
{
    // The track must be 1 to 3, which the caller checks. Data longer than the track's capacity
    // fail; empty data pass.
    static constexpr std::array<std::size_t, 3> kCapacity = {79, 40, 107};
    if (data.size() > kCapacity[static_cast<std::size_t>(track - 1)])
        return false;
    return std::all_of(data.begin(), data.end(), [track](char c) {
        auto u = static_cast<unsigned char>(c);
        return track == 1 ? (u >= 0x20 && u <= 0x5F) : (u >= 0x30 && u <= 0x3F);
    });
}

// One shared blank image stands in for every panel printed while no image is held.
ImageRef blank_image()
{
    static const ImageRef blank = std::make_shared<const CardImage>();
    return blank;
}

// Built once with every pixel set to 1 and then shared; it is the mask for whole-card overlay and
// hologram.
ImageRef full_image()
{
    static const ImageRef full = [] {
        auto image = std::make_shared<CardImage>();
        image->fill(1);
        return ImageRef(image);
    }();
    return full;
}

// The comparison is strict and goes part by part, and a firmware string that does not parse counts
// as not above. Example: V1.20.16 is above {1, 20, 15}, V1.20.15 is not.
bool firmware_above(std::string_view firmware, std::array<int, 3> version)
{
    auto parsed = parse_firmware_version(firmware);
    return parsed && *parsed > version;
}

} // namespace

PrinterConfig config_for(ModelFamily family)
{
    PrinterConfig config;
    // Only the 620 family differs from the defaults: it has its own model name and no flipper.
    if (family == ModelFamily::M620) {
        config.model = "620";
        config.flipper = false;
    }
    return config;
}

std::optional<std::array<int, 3>> parse_firmware_version(std::string_view text)
{
    if (!text.starts_with("V"))
        return std::nullopt;
    std::array<int, 3> version{};
    std::string_view rest = text.substr(1);
    for (std::size_t i = 0; i < 3; ++i) {
        std::size_t dot = rest.find('.');
        std::string_view part = rest.substr(0, i < 2 ? dot : rest.size());
        if (i < 2 && dot == std::string_view::npos)
            return std::nullopt;
        auto value = to_long(part);
        if (!value || *value < 0)
            return std::nullopt;
        version[i] = static_cast<int>(*value);
        if (i < 2)
            rest = rest.substr(dot + 1);
    }
    return version;
}

PrinterModel::PrinterModel(PrinterConfig config)
    : config_(std::move(config)), parser_(*this), cards_(config_.cards), ribbon_(config_.ribbon_remaining)
{
}

void PrinterModel::feed(std::span<const std::uint8_t> bytes)
{
    parser_.feed(bytes);
    // Keeps record_.bytes_received equal to the parser's byte position after every chunk.
    record_.bytes_received = parser_.position();
}

void PrinterModel::end_of_stream()
{
    parser_.end_of_stream();
    // A card still in the printer is logged as not ejected. Commands logged before any card was
    // fed become the record's loose commands.
    if (card_)
        finish_card("end of stream", false);
    record_.loose_commands = std::move(preparing_.commands);
    preparing_ = CardRecord{};
}

void PrinterModel::drop_download(std::optional<int> error_code, std::string_view why)
{
    auto offset = parser_.abort_data();
    // Nothing is recorded when no download was open. With a code the drop becomes an error that
    // the next "E" reports; without one it is only an event.
    if (!offset)
        return;
    if (error_code)
        on_error(ErrorEvent{*offset, *error_code, std::string(why)});
    else
        note_event(std::string(why));
}

std::string PrinterModel::take_output()
{
    std::string out;
    // Swapping leaves output_ empty for the next replies.
    out.swap(output_);
    return out;
}

void PrinterModel::on_command(ParsedCommand&& command)
{
    CardRecord& log = context();
    // The per-card log stops at kMaxCommandsPerCard entries and marks itself truncated, but every
    // command still runs. The listener sees each command before it executes.
    if (log.commands.size() < kMaxCommandsPerCard)
        log.commands.push_back(CommandEntry{command.offset, command.text, 0});
    else
        log.commands_truncated = true;
    if (on_command_)
        on_command_(command);
    accept(Event(std::move(command)));
}

void PrinterModel::on_image(ImageDownload&& image)
{
    CardRecord& log = context();
    // The download's size goes on the last logged command, which is the header that announced it.
    if (!log.commands.empty())
        log.commands.back().payload_bytes = image.wire_bytes;
    // Set when that header was refused by a NAK rule: the image is logged but not stored.
    if (refuse_next_image_) {
        refuse_next_image_ = false;
        return;
    }
    accept(Event(std::move(image)));
}

void PrinterModel::on_firmware(const FirmwareDownload& download)
{
    CardRecord& log = context();
    if (!log.commands.empty())
        log.commands.back().payload_bytes = download.size;
    record_.firmware.push_back(download);
    note_event(download.complete ? "firmware download of " + std::to_string(download.size) + " bytes"
                                 : "firmware download cut short");
}

void PrinterModel::on_error(const ErrorEvent& error)
{
    record_.errors.push_back(error);
    context().errors.push_back(error);
    // Only the first error since the last report is kept for acknowledge; later ones do not
    // replace it.
    if (!unreported_)
        unreported_ = error;
    if (on_error_)
        on_error_(error);
}

void PrinterModel::command_error(std::uint64_t offset, int code, std::string detail)
{
    on_error(ErrorEvent{offset, code, std::move(detail)});
}

void PrinterModel::note_event(std::string event)
{
    record_.events.push_back(std::move(event));
}

// Logs like on_error but leaves unreported_ alone, so the next "E" is not turned into a NAK.
void PrinterModel::note_error(ErrorEvent error)
{
    record_.errors.push_back(error);
    context().errors.push_back(error);
    if (on_error_)
        on_error_(error);
}

void PrinterModel::note_web_request(WebRequest request)
{
    record_.web_requests.push_back(std::move(request));
}

bool PrinterModel::immediate(std::string_view word) const
{
    const OpRow* row = find_op(word);
    return row && row->immediate;
}

bool PrinterModel::refused_by_rule(const ParsedCommand& command)
{
    // Every rule whose prefix matches counts the command. The first rule whose count reaches
    // exactly nth refuses it and ends the scan, so rules after it do not count that command. A
    // rule fires at most once, and one with nth of 0 or less never fires. Example: prefix "I" with
    // nth 2 lets "IS 0" pass, refuses the next "I..." command and lets later ones pass.
    for (auto& rule : nak_rules_) {
        if (!std::string_view(command.text).starts_with(rule.prefix))
            continue;
        if (++rule.seen != rule.nth)
            continue;
        command_error(command.offset, rule.code, "command refused (fault rule \"" + rule.prefix + "\")");
        return true;
    }
    return false;
}

void PrinterModel::accept(Event&& event)
{
    if (auto* command = std::get_if<ParsedCommand>(&event)) {
        auto fields = split_fields(command->text);
        std::string_view word = fields.empty() ? std::string_view() : fields[0];
        // "E" is exempt, so the printer can still report errors. A refused header marks the image
        // that follows it to be dropped.
        if (word != "E" && refused_by_rule(*command)) {
            if (word == "GS" || word == "G" || word == "vG" || word == "Z")
                refuse_next_image_ = true;
            return;
        }
        // Immediate commands run now even while stopped, ahead of anything held.
        if (immediate(word)) {
            execute(event);
            return;
        }
    }
    // Images and other commands wait behind earlier held work while stopped.
    if (stopped()) {
        held_.push_back(std::move(event));
        return;
    }
    // A blocked command has raised a condition. Putting it back at the front keeps it first in
    // line when resume replays.
    if (execute(event) == Exec::Blocked)
        held_.push_front(std::move(event));
}

void PrinterModel::resume()
{
    // Replays in arrival order while no condition is active. A command that blocks again goes back
    // to the front and ends the replay.
    while (conditions_.empty() && !held_.empty()) {
        Event event = std::move(held_.front());
        held_.pop_front();
        if (execute(event) == Exec::Blocked) {
            held_.push_front(std::move(event));
            break;
        }
    }
}

PrinterModel::Exec PrinterModel::execute(const Event& event)
{
    if (const auto* image = std::get_if<ImageDownload>(&event)) {
        store_image(*image);
        return Exec::Done;
    }
    return execute_command(std::get<ParsedCommand>(event));
}

void PrinterModel::store_image(const ImageDownload& image)
{
    HeldSide& side = held();
    switch (image.target) {
    case ImageTarget::Dye: {
        // The dye slot is the panel's position in kDyePanelByNumber.
        auto it = std::find(kDyePanelByNumber.begin(), kDyePanelByNumber.end(), image.panel);
        side.dye[static_cast<std::size_t>(it - kDyePanelByNumber.begin())] = image.image;
        break;
    }
    case ImageTarget::Black:
        // A new black image replaces any drawn areas, so the area list is emptied with it.
        side.black = image.image;
        side.black_areas.clear();
        break;
    case ImageTarget::OverlayBitmap:
        side.overlay_bitmap = image.image;
        break;
    }
}

void PrinterModel::acknowledge()
{
    // An active condition is reported on every "E" while it lasts. Otherwise the first unreported
    // error is reported once, and otherwise a single ACK is sent.
    if (!conditions_.empty()) {
        reply(nak_reply(conditions_.front().code));
        return;
    }
    if (unreported_) {
        reply(nak_reply(unreported_->code));
        unreported_.reset();
        return;
    }
    output_.push_back(static_cast<char>(kAck));
}

void PrinterModel::answer_query(const ParsedCommand& command, std::string_view word,
                                const std::vector<std::string_view>& fields)
{
    auto numbers = numbers_of(fields);
    // "!V 1" and "!V 2" give the X and Y offsets and "!V 20" the encoder flag, each followed by a
    // space.
    if (word == "!V") {
        if (!numbers || numbers->size() != 1) {
            command_error(command.offset, code::kParameters, "\"!V\" takes one number");
            return;
        }
        switch ((*numbers)[0]) {
        case 1: reply(std::to_string(config_.offset_x) + " "); break;
        case 2: reply(std::to_string(config_.offset_y) + " "); break;
        case 20: reply(config_.encoder ? "1 " : "0 "); break;
        default: command_error(command.offset, code::kParameters, "no printer parameter " + std::string(fields[1]));
        }
        return;
    }
    if (word == "NHEAT") {
        if (!firmware_above(config_.firmware, {1, 20, 15}))
            command_error(command.offset, code::kCommand, "heat table count needs firmware above V1.20.15");
        else
            reply(std::to_string(config_.heat_tables));
        return;
    }
    // A first number of 0 asks for the current table. A number from 1 to heat_tables selects that
    // table without a reply, and a second number of 1 records the choice as permanent, anything
    // else as temporary.
    if (word == "HTABLE") {
        if (!firmware_above(config_.firmware, {1, 16, 11})) {
            command_error(command.offset, code::kCommand, "heat tables need firmware above V1.16.11");
        } else if (!numbers || numbers->size() != 2) {
            command_error(command.offset, code::kParameters, "\"HTABLE\" takes two numbers");
        } else if ((*numbers)[0] == 0) {
            reply(std::to_string(config_.heat_table));
        } else if ((*numbers)[0] < 1 || (*numbers)[0] > config_.heat_tables) {
            command_error(command.offset, code::kParameters, "no heat table " + std::to_string((*numbers)[0]));
        } else {
            config_.heat_table = static_cast<int>((*numbers)[0]);
            record_.settings["HTABLE"] = std::to_string(config_.heat_table) +
                                         ((*numbers)[1] == 1 ? " permanent" : " temporary");
        }
        return;
    }
    if (word.starts_with("&L")) {
        // The word is one of "&L1" to "&L3" from kOps, so the digit gives track 1 to 3.
        int track = word[2] - '0';
        if (!config_.encoder) {
            command_error(command.offset, code::kEncoderNotResponding, "no magnetic encoder");
            return;
        }
        const std::string& data = config_.feeder_tracks[static_cast<std::size_t>(track - 1)];
        if (data.empty())
            command_error(command.offset, code::kReading, "no data on track " + std::to_string(track));
        else
            reply(data);
        return;
    }
}

PrinterModel::Exec PrinterModel::execute_command(const ParsedCommand& command)
{
    auto fields = split_fields(command.text);
    std::string_view word = fields.empty() ? std::string_view() : fields[0];
    const OpRow* row = find_op(word);
    if (!row) {
        // Encoder words are accepted and only logged when an encoder is fitted.
        if (is_encoder_word(word)) {
            if (!config_.encoder)
                command_error(command.offset, code::kEncoderNotResponding, "no magnetic encoder");
            else
                context().events.push_back("encoder command " + command.text);
            return Exec::Done;
        }
        command_error(command.offset, code::kCommand, "unknown command \"" + std::string(word) + "\"");
        return Exec::Done;
    }
    auto numbers = numbers_of(fields);
    // param(i) is nullopt when any field was not a number or fewer than i+1 numbers were given;
    // count is then 0.
    auto param = [&](std::size_t i) { return numbers && numbers->size() > i ? std::optional<long>((*numbers)[i]) : std::nullopt; };
    std::size_t count = numbers ? numbers->size() : 0;

    switch (row->op) {
    case Op::Ack:
        acknowledge();
        return Exec::Done;
    case Op::Version:
        reply(config_.model + " " + config_.firmware);
        return Exec::Done;
    case Op::RibbonQuery:
        reply(std::to_string(config_.ribbon_code) + " ");
        return Exec::Done;
    case Op::RibbonLength:
        reply(std::to_string(ribbon_.value_or(0)) + " ");
        return Exec::Done;
    case Op::PanelsPrinted:
        reply(std::to_string(config_.panels_printed) + " ");
        return Exec::Done;
    case Op::Serial:
        reply(config_.serial);
        return Exec::Done;
    case Op::Parameter:
    case Op::HeatCount:
    case Op::HeatTable:
    case Op::ReadTrack:
        answer_query(command, word, fields);
        return Exec::Done;
    case Op::Reset:
        reset(word);
        return Exec::Done;
    case Op::Session:
    case Op::Header:
        return Exec::Done;
    case Op::Setting: {
        // Settings accept any count of numbers, including none, but no words.
        if (!numbers) {
            command_error(command.offset, code::kParameters, "\"" + std::string(word) + "\" takes numbers");
            return Exec::Done;
        }
        bool per_panel = word == "+$C" || word == "+$L";
        if (per_panel && count != 2) {
            command_error(command.offset, code::kParameters, "\"" + std::string(word) + "\" takes a panel and a value");
            return Exec::Done;
        }
        // "+$C" and "+$L" are keyed by panel: "+$C 2 15" stores settings["+$C 2"] = "15". Other
        // settings store every number after the word joined by single spaces, so a bare "SXY"
        // stores an empty value.
        std::string key(word);
        std::size_t first_value = 1;
        if (per_panel) {
            key += " " + std::string(fields[1]);
            first_value = 2;
        }
        std::string value;
        for (std::size_t i = first_value; i < fields.size(); ++i)
            value += (value.empty() ? "" : " ") + std::string(fields[i]);
        record_.settings[key] = value;
        return Exec::Done;
    }
    case Op::Offset: {
        auto value = param(0);
        // count is checked first, so value holds a number when it is dereferenced.
        if (count != 1 || *value < -24 || *value > 24) {
            command_error(command.offset, code::kParameters, "offset must be one number from -24 to 24");
            return Exec::Done;
        }
        (word == "+O" ? config_.offset_x : config_.offset_y) = static_cast<int>(*value);
        return Exec::Done;
    }
    case Op::ClearDye:
        held().dye = {};
        return Exec::Done;
    case Op::ClearBlack:
        held().black.reset();
        held().black_areas.clear();
        return Exec::Done;
    case Op::ClearOverlay:
        held().overlay_areas.clear();
        held().overlay_bitmap.reset();
        return Exec::Done;
    case Op::OverlayArea:
    case Op::BlackArea:
        return area(command, fields, row->op == Op::OverlayArea);
    case Op::PrintDye: {
        auto panel = param(0);
        // count is checked before panel is read. The dye image held for that slot may be null, and
        // print then uses the blank image.
        if (count != 1 || *panel < 0 || *panel >= static_cast<long>(kDyePanelByNumber.size())) {
            command_error(command.offset, code::kParameters, "\"IS\" takes a dye panel number 0 to 4");
            return Exec::Done;
        }
        auto n = static_cast<std::size_t>(*panel);
        return print(kDyePanelByNumber[n], command, held().dye[n]);
    }
    case Op::PrintBlack: {
        if (!numbers || count > 1) {
            command_error(command.offset, code::kParameters, "\"I\" takes at most one number");
            return Exec::Done;
        }
        // A blocked print returns before the card is finished, so the whole command is replayed
        // later.
        if (print(Panel::K, command, held().black) == Exec::Blocked)
            return Exec::Blocked;
        // The bare form prints a resin copy and lets the card out: no "MO" follows it.
        if (count == 0)
            finish_card("I", true);
        return Exec::Done;
    }
    case Op::PrintOverlay: {
        if (!numbers || count > 1 || (count == 1 && *param(0) != 30 && *param(0) != 31)) {
            command_error(command.offset, code::kParameters, "\"IV\" takes nothing, 30 or 31");
            return Exec::Done;
        }
        const HeldSide& side = held();
        ImageRef mask;
        if (count == 0) {
            mask = side.black; // clear varnish where the black image is set
        } else if (*param(0) == 30) {
            mask = full_image();
        } else {
            // "IV 31" builds its mask from a copy of the overlay bitmap with each overlay area
            // drawn over it in order, later areas winning where they overlap.
            auto defined = std::make_shared<CardImage>();
            if (side.overlay_bitmap)
                *defined = *side.overlay_bitmap;
            for (const auto& a : side.overlay_areas)
                defined->fill_rect(a.x, a.y, a.x + a.width, a.y + a.height, a.on ? 1 : 0);
            mask = defined;
        }
        if (print(Panel::O, command, mask) == Exec::Blocked)
            return Exec::Blocked;
        SideRecord& printed = printed_side();
        if (count == 1 && *param(0) == 31) {
            printed.overlay_areas.insert(printed.overlay_areas.end(), side.overlay_areas.begin(), side.overlay_areas.end());
            printed.overlay_bitmap = printed.overlay_bitmap || side.overlay_bitmap != nullptr;
        } else if (count == 0) {
            printed.hologram_areas.insert(printed.hologram_areas.end(), side.black_areas.begin(), side.black_areas.end());
        }
        return Exec::Done;
    }
    case Op::PrintHologram: {
        if (count != 1 || (*param(0) != 30 && *param(0) != 31)) {
            command_error(command.offset, code::kParameters, "\"IH\" takes 30 or 31");
            return Exec::Done;
        }
        const HeldSide& side = held();
        // "IH 30" covers the whole card. "IH 31" uses the black image as its mask and records the
        // black areas as hologram areas.
        if (print(Panel::H, command, *param(0) == 30 ? full_image() : side.black) == Exec::Blocked)
            return Exec::Blocked;
        if (*param(0) == 31)
            printed_side().hologram_areas.insert(printed_side().hologram_areas.end(), side.black_areas.begin(),
                                                 side.black_areas.end());
        return Exec::Done;
    }
    case Op::Move:
        return move(command, word, fields);
    case Op::TrackData:
    case Op::Encode:
        return magnetic(command, word, fields);
    case Op::TestCard: {
        if (!numbers || count > 1 || (count == 1 && (*param(0) < 1 || *param(0) > 2))) {
            command_error(command.offset, code::kParameters, "\"A\" takes nothing, 1 or 2");
            return Exec::Done;
        }
        return test_card(command, count ? static_cast<int>(*param(0)) : 0);
    }
    case Op::Clean:
        note_event("cleaning (" + command.text + ")");
        return Exec::Done;
    }
    return Exec::Done;
}

PrinterModel::Exec PrinterModel::area(const ParsedCommand& command, const std::vector<std::string_view>& fields,
                                      bool overlay)
{
    auto numbers = numbers_of(fields);
    // Needs exactly five numbers: x and y inside the card, width and height from 0 to the card
    // size, and on as 0 or 1.
    if (!numbers || numbers->size() != 5) {
        command_error(command.offset, code::kParameters, "an area takes x, y, width, height and on");
        return Exec::Done;
    }
    const auto& n = *numbers;
    if (n[0] < 0 || n[0] >= kCardWidth || n[1] < 0 || n[1] >= kCardHeight || n[2] < 0 || n[3] < 0 ||
        n[2] > kCardWidth || n[3] > kCardHeight || (n[4] != 0 && n[4] != 1)) {
        command_error(command.offset, code::kInvalidCoordinates, "area outside the card: " + command.text);
        return Exec::Done;
    }
    AreaCommand a{static_cast<int>(n[0]), static_cast<int>(n[1]), static_cast<int>(n[2]), static_cast<int>(n[3]),
                  n[4] == 1, command.offset};
    HeldSide& side = held();
    // Overlay areas are only stored; they take effect when "IV 31" builds its mask.
    if (overlay) {
        side.overlay_areas.push_back(a);
        return Exec::Done;
    }
    // The black image is copied before drawing, so panels already printed that share the old image
    // keep it unchanged.
    auto image = side.black ? std::make_shared<CardImage>(*side.black) : std::make_shared<CardImage>();
    image->fill_rect(a.x, a.y, a.x + a.width, a.y + a.height, a.on ? 1 : 0);
    side.black = image;
    side.black_areas.push_back(a);
    return Exec::Done;
}

bool PrinterModel::feed_card()
{
    // Feeds at most one card: with one already in, nothing changes. An unset count means unlimited
    // cards. A count of zero raises out-of-card and blocks the caller.
    if (card_)
        return true;
    if (cards_ && *cards_ == 0) {
        raise(Condition{code::kOutOfCard, ErrorKind::Supply, false}, "the feeder is empty");
        return false;
    }
    if (cards_)
        --*cards_;
    // Events and commands logged before the feed move into the new card, and cards are numbered
    // from 1.
    card_ = std::move(preparing_);
    preparing_ = CardRecord{};
    card_->number = ++cards_started_;
    ribbon_charged_ = {};
    return true;
}

bool PrinterModel::charge_ribbon()
{
    auto index = static_cast<std::size_t>(side_);
    // The ribbon is charged once per side of each card, however many panels that side gets. A
    // front with five panels costs one print, and printing the back after "MF" costs another.
    if (ribbon_charged_[index])
        return true;
    if (ribbon_ && *ribbon_ == 0) {
        raise(Condition{code::kOutOfRibbon, ErrorKind::Supply, false}, "the ribbon is used up");
        return false;
    }
    if (ribbon_)
        --*ribbon_;
    ribbon_charged_[index] = true;
    return true;
}

PrinterModel::Exec PrinterModel::print(Panel panel, const ParsedCommand& command, ImageRef image)
{
    if (!feed_card() || !charge_ribbon())
        return Exec::Blocked;
    // panels_printed counts panels, not cards, and "!NL" reports it.
    printed_side().panels.push_back(PrintedPanel{panel, command.text, command.offset, image ? image : blank_image()});
    ++config_.panels_printed;
    return Exec::Done;
}

void PrinterModel::finish_card(std::string ended_by, bool ejected)
{
    // Needs a card in the printer. The card moves into record_.cards, the next card starts on the
    // front with no ribbon charged, and the listener sees the stored record.
    card_->ended_by = std::move(ended_by);
    card_->ejected = ejected;
    record_.cards.push_back(std::move(*card_));
    card_.reset();
    side_ = Side::Front;
    ribbon_charged_ = {};
    if (on_card_)
        on_card_(record_.cards.back());
}

PrinterModel::Exec PrinterModel::move(const ParsedCommand& command, std::string_view word,
                                      const std::vector<std::string_view>& fields)
{
    // "MS" needs one station number; every other move takes none.
    if (word == "MS") {
        auto numbers = numbers_of(fields);
        if (!numbers || numbers->size() != 1) {
            command_error(command.offset, code::kParameters, "\"MS\" takes a station number");
            return Exec::Done;
        }
    } else if (fields.size() != 1) {
        command_error(command.offset, code::kParameters, "\"" + std::string(word) + "\" takes no parameters");
        return Exec::Done;
    }
    // "MI" and "MS" feed a card if none is in and keep it in the printer.
    if (word == "MI" || word == "MS") {
        if (!feed_card())
            return Exec::Blocked;
        card_->movements.push_back(command.text);
        return Exec::Done;
    }
    if (word == "ME") {
        if (!feed_card())
            return Exec::Blocked;
        card_->movements.push_back("ME");
        finish_card("ME", true);
        return Exec::Done;
    }
    // Flipping, "MO" and "MC" need a card; without one they are only noted in the pending log.
    if (!card_) {
        preparing_.events.push_back(std::string(word) + " with no card in the printer");
        return Exec::Done;
    }
    if (word == "MF") {
        if (!config_.flipper) {
            command_error(command.offset, code::kCommand, "this printer cannot turn a card over");
            return Exec::Done;
        }
        side_ = side_ == Side::Front ? Side::Back : Side::Front;
        card_->movements.push_back("MF");
        return Exec::Done;
    }
    // The remaining words, "MO" and "MC", eject the card under their own name.
    card_->movements.push_back(std::string(word));
    finish_card(std::string(word), true);
    return Exec::Done;
}

PrinterModel::Exec PrinterModel::magnetic(const ParsedCommand& command, std::string_view word,
                                          const std::vector<std::string_view>& fields)
{
    if (!config_.encoder) {
        command_error(command.offset, code::kEncoderNotResponding, "no magnetic encoder");
        return Exec::Done;
    }
    if (word == "&E*") {
        if (!feed_card())
            return Exec::Blocked;
        // Writes each track buffered by "&B" to the card, keyed 1 to 3, then empties the buffer.
        // Tracks without data are left off.
        for (std::size_t i = 0; i < tracks_.size(); ++i)
            if (tracks_[i])
                card_->tracks[static_cast<int>(i + 1)] = *tracks_[i];
        tracks_ = {};
        return Exec::Done;
    }
    // "&B n data": the data are everything after the one space that follows the track number.
    if (fields.size() < 2) {
        command_error(command.offset, code::kParameters, "\"&B\" takes a track number");
        return Exec::Done;
    }
    std::string_view text = command.text;
    // Relies on fields being views into command.text. Example: "&B 2 1234" has the track at 3 and
    // the data from 5, giving "1234"; "&B 2" gives empty data.
    std::size_t track_at = static_cast<std::size_t>(fields[1].data() - text.data());
    std::size_t data_at = std::min(text.size(), track_at + fields[1].size() + 1);
    std::string_view data = text.substr(data_at);
    auto track = to_long(fields[1]);
    // Tracks 11 to 13 only store their text as a setting.
    if (track && *track >= 11 && *track <= 13) {
        record_.settings["&B " + std::string(fields[1])] = std::string(data);
        return Exec::Done;
    }
    if (!track || *track < 1 || *track > 3) {
        command_error(command.offset, code::kParameters, "no magnetic track " + std::string(fields[1]));
        return Exec::Done;
    }
    if (!valid_track_data(static_cast<int>(*track), data)) {
        command_error(command.offset, code::kInvalidMagneticData,
                      "track " + std::to_string(*track) + " cannot hold \"" + std::string(data) + "\"");
        return Exec::Done;
    }
    // Buffered until "&E*" or reset; a later "&B" for the same track replaces it.
    tracks_[static_cast<std::size_t>(*track - 1)] = std::string(data);
    return Exec::Done;
}

PrinterModel::Exec PrinterModel::test_card(const ParsedCommand& command, int kind)
{
    // Prints from its own images, not the held ones, and costs one ribbon print.
    if (!feed_card() || !charge_ribbon())
        return Exec::Blocked;
    // Three dye ramps across the card in bands, and a black frame with one bar per test kind.
    std::array<std::shared_ptr<CardImage>, 4> images;
    for (auto& image : images)
        image = std::make_shared<CardImage>();
    for (int y = 0; y < kCardHeight; ++y) {
        // Rows split into three equal bands for Y, M and C. Each band ramps from 0 at the left
        // edge to kMaxDyeLevel at the right.
        int band = y * 3 / kCardHeight;
        for (int x = 0; x < kCardWidth; ++x)
            images[static_cast<std::size_t>(band)]->set(x, y, static_cast<std::uint8_t>(x * kMaxDyeLevel / (kCardWidth - 1)));
    }
    images[3]->fill_rect(0, 0, kCardWidth - 1, 15, 1);
    images[3]->fill_rect(0, kCardHeight - 16, kCardWidth - 1, kCardHeight - 1, 1);
    images[3]->fill_rect(0, 0, 15, kCardHeight - 1, 1);
    images[3]->fill_rect(kCardWidth - 16, 0, kCardWidth - 1, kCardHeight - 1, 1);
    // Kind 0 draws one bar and each higher kind adds one more, 48 pixels apart from x 64: kind 2
    // gives bars at 64, 112 and 160.
    for (int bar = 0; bar <= kind; ++bar)
        images[3]->fill_rect(64 + bar * 48, 288, 96 + bar * 48, 352, 1);
    constexpr std::array<Panel, 4> kPanels = {Panel::Y, Panel::M, Panel::C, Panel::K};
    for (std::size_t i = 0; i < kPanels.size(); ++i)
        printed_side().panels.push_back(PrintedPanel{kPanels[i], command.text, command.offset, images[i]});
    config_.panels_printed += static_cast<long>(kPanels.size());
    card_->events.push_back("test card " + std::to_string(kind));
    finish_card("A", true);
    return Exec::Done;
}

void PrinterModel::raise(Condition condition, std::string detail)
{
    // A code already active is ignored entirely, with no new error event. A new error is placed at
    // the parser's current byte position.
    bool present = std::any_of(conditions_.begin(), conditions_.end(),
                               [&](const Condition& c) { return c.code == condition.code; });
    if (present)
        return;
    conditions_.push_back(condition);
    ErrorEvent error{parser_.position(), condition.code, std::move(detail)};
    record_.errors.push_back(error);
    context().errors.push_back(error);
    if (on_error_)
        on_error_(error);
}

void PrinterModel::clear(std::optional<int> code)
{
    // No code clears every condition; held work is then replayed.
    std::erase_if(conditions_, [&](const Condition& c) { return !code || c.code == *code; });
    resume();
}

void PrinterModel::load_cards(std::optional<int> cards)
{
    cards_ = cards;
    // Only an unlimited or positive count clears out-of-card; loading zero keeps it.
    if (!cards || *cards > 0)
        std::erase_if(conditions_, [](const Condition& c) { return c.code == code::kOutOfCard; });
    resume();
}

void PrinterModel::load_ribbon(std::optional<int> prints)
{
    ribbon_ = prints;
    if (!prints || *prints > 0)
        std::erase_if(conditions_, [](const Condition& c) { return c.code == code::kOutOfRibbon || c.code == 1; });
    resume();
}

void PrinterModel::add_nak_rule(NakRule rule)
{
    nak_rules_.push_back(std::move(rule));
}

void PrinterModel::reset(std::string_view why)
{
    // Held work is discarded, not replayed, and a card in the printer is logged as not ejected.
    // Conditions stay unless they are marked clear-on-reset or are of command kind, and replies
    // not yet taken are lost. NAK rules, settings and the configuration are kept.
    if (parser_.abort_data())
        note_event("download dropped by reset");
    held_.clear();
    if (card_)
        finish_card("reset", false);
    unreported_.reset();
    std::erase_if(conditions_, [](const Condition& c) { return c.clear_on_reset || c.kind == ErrorKind::Command; });
    held_images_ = {};
    tracks_ = {};
    output_.clear();
    refuse_next_image_ = false;
    side_ = Side::Front;
    note_event("reset (" + std::string(why) + ")");
    resume();
}

} // namespace rk::emu
