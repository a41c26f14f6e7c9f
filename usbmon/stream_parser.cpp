// The stream parser: cuts the card command stream into whole commands and image blocks, counting
// image payload bytes so that an ESC or a CR inside image data is never taken for a command.
// Uncompressed payloads are skipped by counting and memchr, never byte by byte.
#include "rklmon.h"

#include <algorithm>
#include <cstring>

namespace rk::usbmon {

namespace {

constexpr uint8_t kPairByte = 0x5B; // "[": it and the byte after it are one monochrome data byte
constexpr std::string_view kColourHeader = "\033GS ";
// The colour header ends right after the space that begins its seventh separator.
constexpr int kColourHeaderSeparators = 7;

std::string_view text_of(Bytes bytes)
{
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

const uint8_t* find_byte(const uint8_t* begin, const uint8_t* end, uint8_t value)
{
    if (begin == end)
        return nullptr;
    return static_cast<const uint8_t*>(std::memchr(begin, value, static_cast<size_t>(end - begin)));
}

struct CommandRule {
    CommandClass unit_class;                  // the class of a command that matches
    bool at_start;                            // the pattern must begin the command
    std::array<std::string_view, 4> patterns; // any of them (empty ones are unused)
};

// Classes of ordinary commands, first match wins; everything else is CommandClass::plain.
constexpr std::array<CommandRule, 5> kCommandRules = {{
    {CommandClass::print, true, {"\033I"}},
    {CommandClass::encode, false, {"\033&E*\r"}},
    {CommandClass::mag_read, false, {"\033&R\r"}},
    {CommandClass::card_move, false, {"\033M ", "\033m "}},
    {CommandClass::card_turn, false, {"\033MF\r", "\033MO\r", "\033MI\r", "\033# 1 TF "}},
}};

struct WaitRow {
    CommandClass unit_class; // class of the unit sent
    DWORD milliseconds;      // pause before its acknowledgement is asked for
};

constexpr std::array<WaitRow, 7> kInitialWaits = {{
    {CommandClass::plain, 30},
    {CommandClass::print, 3850},
    {CommandClass::image, 100},
    {CommandClass::encode, 1000},
    {CommandClass::mag_read, 200},
    {CommandClass::card_move, 3850},
    {CommandClass::card_turn, 1000},
}};

CommandClass class_of(std::string_view command)
{
    for (const auto& rule : kCommandRules) {
        for (std::string_view pattern : rule.patterns) {
            if (pattern.empty())
                continue;
            if (rule.at_start ? command.starts_with(pattern) : command.find(pattern) != std::string_view::npos)
                return rule.unit_class;
        }
    }
    return CommandClass::plain;
}

struct Classification {
    bool complete = false;                       // the command's end is in the bytes
    size_t length = 0;                           // bytes of the command
    CommandClass unit_class = CommandClass::none;
    DataMode mode = DataMode::command;           // mode after the command
    bool sets_raw = false;                       // the command marks images as uncompressed
};

// Where a colour header ends.
struct HeaderEnd {
    size_t length = 0;        // bytes of the header, 0 when it does not end in the bytes
    bool ended_by_cr = false; // a CR came first: no colour header but an ordinary command
};

HeaderEnd colour_header_end(std::string_view text)
{
    int separators = 0;
    bool in_separator = false;
    for (size_t i = kColourHeader.size() - 1; i < text.size(); ++i) {
        char c = text[i];
        if (c == ' ') {
            if (!in_separator && ++separators == kColourHeaderSeparators)
                return {i + 1, false};
            in_separator = true;
        } else if (c == '\r') {
            return {0, true};
        } else {
            in_separator = false;
        }
    }
    return {};
}

// Classifies the command at the start of `bytes` (which begins with ESC).
Classification classify(Bytes bytes)
{
    std::string_view text = text_of(bytes);
    if (text.size() < 2)
        return {};
    if (text[1] == 'Z')
        return {true, 2, CommandClass::image, DataMode::mono_image, false};
    if (text.size() < kColourHeader.size() && kColourHeader.starts_with(text))
        return {};
    if (text.starts_with(kColourHeader)) {
        HeaderEnd end = colour_header_end(text);
        if (end.length != 0) {
            bool compressed = text.substr(0, end.length).find(" 30 ") != std::string_view::npos;
            return {true, end.length, CommandClass::image, DataMode::colour_image, !compressed};
        }
        if (!end.ended_by_cr)
            return {};
    }
    const uint8_t* cr = find_byte(bytes.data() + 1, bytes.data() + bytes.size(), kCr);
    if (cr == nullptr)
        return {};
    size_t length = static_cast<size_t>(cr - bytes.data()) + 1;
    std::string_view command = text.substr(0, length);
    CommandClass unit_class = class_of(command);
    bool sets_raw = unit_class == CommandClass::plain && command.find("G 0 0 10") != std::string_view::npos;
    return {true, length, unit_class, DataMode::command, sets_raw};
}

void apply(ParserState& state, const Classification& command)
{
    state.command_class = command.unit_class;
    state.mode = command.mode;
    if (command.sets_raw)
        state.raw_image = true;
    if (command.mode == DataMode::colour_image)
        state.colour_count = 0;
    if (command.mode == DataMode::mono_image)
        state.mono_count = 0;
    state.pending_literals = 0;
    state.split_escape = false;
}

// Counters of the four payload forms. Each advances `p` over the image data it finds, stopping
// when the count has reached `limit` with no byte of the last run still due, or at `end`.

const uint8_t* count_raw_colour(uint32_t& count, uint32_t limit, const uint8_t* p, const uint8_t* end)
{
    size_t take = std::min<size_t>(limit - std::min(count, limit), static_cast<size_t>(end - p));
    count += static_cast<uint32_t>(take);
    return p + take;
}

const uint8_t* count_raw_mono(ParserState& state, uint32_t& count, uint32_t limit, const uint8_t* p,
                              const uint8_t* end)
{
    while (p < end) {
        if (state.split_escape) {
            state.split_escape = false;
            ++p;
            continue;
        }
        if (count >= limit)
            break;
        size_t window = std::min<size_t>(limit - count, static_cast<size_t>(end - p));
        const uint8_t* pair = find_byte(p, p + window, kPairByte);
        if (pair == nullptr) {
            count += static_cast<uint32_t>(window);
            p += window;
            continue;
        }
        count += static_cast<uint32_t>(pair - p) + 1;
        p = pair + 1;
        if (p < end)
            ++p;
        else
            state.split_escape = true;
    }
    return p;
}

const uint8_t* count_colour_runs(ParserState& state, uint32_t& count, uint32_t limit, const uint8_t* p,
                                 const uint8_t* end)
{
    while (p < end) {
        if (state.pending_literals != 0) {
            // The value byte of a run.
            state.pending_literals = 0;
            ++p;
            continue;
        }
        if (count >= limit)
            break;
        uint8_t b = *p++;
        if (b & 0x80) {
            count += b & 0x7Fu;
            state.pending_literals = 1;
        } else {
            count += 1;
        }
    }
    return p;
}

const uint8_t* count_mono_runs(ParserState& state, uint32_t& count, uint32_t limit, const uint8_t* p,
                               const uint8_t* end)
{
    while (p < end) {
        if (state.split_escape) {
            state.split_escape = false;
            ++p;
            continue;
        }
        if (state.pending_literals != 0) {
            // A value or literal byte of the current run, itself a byte or a "[" pair.
            --state.pending_literals;
            if (*p++ == kPairByte) {
                if (p < end)
                    ++p;
                else
                    state.split_escape = true;
            }
            continue;
        }
        if (count >= limit)
            break;
        uint8_t b = *p++;
        if (b & 0x80) {
            count += b & 0x7Fu;
            state.pending_literals = 1;
        } else {
            uint32_t literals = b & 0x1Fu;
            count += literals;
            state.pending_literals = literals;
        }
    }
    return p;
}

Unit image_unit(ParserState& state, Bytes piece)
{
    const uint8_t* begin = piece.data();
    const uint8_t* end = begin + piece.size();
    bool colour = state.mode == DataMode::colour_image;
    uint32_t& count = colour ? state.colour_count : state.mono_count;
    uint32_t limit = colour ? (state.raw_image ? kColourRawLimit : kColourRunLimit) : kMonoLimit;

    const uint8_t* p = begin;
    if (colour && state.raw_image)
        p = count_raw_colour(count, limit, p, end);
    else if (colour)
        p = count_colour_runs(state, count, limit, p, end);
    else if (state.raw_image)
        p = count_raw_mono(state, count, limit, p, end);
    else
        p = count_mono_runs(state, count, limit, p, end);

    Unit unit;
    unit.kind = UnitKind::image_data;
    bool data_done = count >= limit && state.pending_literals == 0 && !state.split_escape;
    if (data_done) {
        // The image ends with the first CR after its data.
        if (const uint8_t* cr = find_byte(p, end, kCr)) {
            p = cr + 1;
            unit.image_ended = true;
            state.mode = DataMode::command;
            state.command_class = CommandClass::image;
        } else {
            p = end;
        }
    }
    unit.consumed = static_cast<size_t>(p - begin);
    unit.bytes = piece.first(unit.consumed);
    return unit;
}

Unit dropped_unit(size_t count)
{
    Unit unit;
    unit.consumed = count;
    unit.dropped = count;
    return unit;
}

// Command mode with an incomplete command held from the previous piece.
Unit carried_unit(ParserState& state, Bytes piece)
{
    size_t held = state.carry_length;
    size_t take = std::min(kCarryCapacity - held, piece.size());
    std::copy_n(piece.data(), take, state.carry.data() + held);
    Bytes carried(state.carry.data(), held + take);
    Classification command = classify(carried);
    if (command.complete) {
        // The held part was incomplete by itself, so the command ends in the new bytes.
        apply(state, command);
        state.carry_length = 0;
        Unit unit;
        unit.kind = UnitKind::command;
        unit.consumed = command.length - held;
        unit.bytes = carried.first(command.length);
        return unit;
    }
    if (held + take < kCarryCapacity) {
        state.carry_length = static_cast<uint16_t>(held + take);
        Unit unit;
        unit.consumed = take;
        return unit;
    }
    // No command is this long: drop what was held and the new bytes up to the next ESC.
    state.carry_length = 0;
    const uint8_t* esc = find_byte(piece.data(), piece.data() + take, kEsc);
    Unit unit = dropped_unit(esc ? static_cast<size_t>(esc - piece.data()) : take);
    unit.dropped += held;
    return unit;
}

} // namespace

DWORD initial_wait(CommandClass unit_class)
{
    for (const auto& row : kInitialWaits)
        if (row.unit_class == unit_class)
            return row.milliseconds;
    return 0;
}

Unit next_unit(ParserState& state, Bytes piece)
{
    if (piece.empty())
        return {};
    if (state.mode != DataMode::command)
        return image_unit(state, piece);
    if (state.carry_length > 0)
        return carried_unit(state, piece);

    const uint8_t* begin = piece.data();
    const uint8_t* end = begin + piece.size();
    const uint8_t* esc = find_byte(begin, end, kEsc);
    if (esc == nullptr)
        return dropped_unit(piece.size());
    // Every command begins with ESC; bytes before one belong to no command and are dropped.
    size_t skipped = static_cast<size_t>(esc - begin);
    Bytes rest = piece.subspan(skipped);
    Classification command = classify(rest);
    if (command.complete) {
        apply(state, command);
        Unit unit;
        unit.kind = UnitKind::command;
        unit.consumed = skipped + command.length;
        unit.dropped = skipped;
        unit.bytes = rest.first(command.length);
        return unit;
    }
    if (rest.size() <= kCarryCapacity) {
        std::copy(rest.begin(), rest.end(), state.carry.begin());
        state.carry_length = static_cast<uint16_t>(rest.size());
        Unit unit;
        unit.consumed = piece.size();
        unit.dropped = skipped;
        return unit;
    }
    // Longer than any command without its end: dropped up to the next ESC.
    const uint8_t* next = find_byte(esc + 1, end, kEsc);
    return dropped_unit(next ? static_cast<size_t>(next - begin) : piece.size());
}

} // namespace rk::usbmon
