// Reading fault scripts (format in faults.h).
#include "rkemu/faults.h"

#include <charconv>

namespace rk::emu {

namespace {

// A cursor over the words of one line. take returns the next word and advances; peek looks at it
// without advancing. Both give nothing once next reaches the end.
struct Tokens {
    std::vector<std::string> items;
    std::size_t next = 0;

    bool done() const { return next >= items.size(); }
    const std::string* peek() const { return done() ? nullptr : &items[next]; }
    std::optional<std::string> take()
    {
        if (done())
            return std::nullopt;
        return items[next++];
    }
};

// Splits a line into words; "quoted text" is one word. Returns false on an unclosed quote.
bool tokenize(std::string_view line, std::vector<std::string>& out)
{
    std::size_t i = 0;
    while (i < line.size()) {
        if (line[i] == ' ' || line[i] == '\t') {
            ++i;
            continue;
        }
        // '#' starts a comment only where a word would begin. Inside an unquoted word it is kept,
        // so "a#b" is a single word.
        if (line[i] == '#')
            break;
        std::string word;
        // A quoted word may be empty or may hold blanks and '#'. A '"' inside an unquoted word is
        // kept as an ordinary character.
        if (line[i] == '"') {
            std::size_t end = line.find('"', i + 1);
            if (end == std::string_view::npos)
                return false;
            word = std::string(line.substr(i + 1, end - i - 1));
            i = end + 1;
        } else {
            while (i < line.size() && line[i] != ' ' && line[i] != '\t')
                word.push_back(line[i++]);
        }
        out.push_back(std::move(word));
    }
    return true;
}

std::optional<int> parse_int(std::string_view text)
{
    int value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Only a whole string of decimal digits is accepted, "0" included. Empty text, trailing
    // characters, a value too large for int (from_chars reports result_out_of_range) and negative
    // numbers all give nothing.
    if (ec != std::errc() || end != text.data() + text.size() || text.empty() || value < 0)
        return std::nullopt;
    return value;
}

std::optional<std::chrono::milliseconds> parse_duration(std::string_view text)
{
    long long factor = 1;
    // "ms" is tested before "s" because "ms" also ends in s. "250ms" gives 250 ms, "2s" gives 2000
    // ms, and a bare "5" gives 5 ms. The product is taken in long long, so large second counts do
    // not overflow int.
    if (text.ends_with("ms")) {
        text.remove_suffix(2);
    } else if (text.ends_with("s")) {
        text.remove_suffix(1);
        factor = 1000;
    }
    auto value = parse_int(text);
    if (!value)
        return std::nullopt;
    return std::chrono::milliseconds(*value * factor);
}

std::optional<Channel> parse_channel(std::string_view text)
{
    if (text == "usb")
        return Channel::Usb;
    if (text == "data")
        return Channel::Data;
    if (text == "status")
        return Channel::Status;
    if (text == "web")
        return Channel::Web;
    return std::nullopt;
}

Error line_error(int line, const std::string& what)
{
    return Error{"fault script line " + std::to_string(line) + ": " + what};
}

// Reads the optional "for T" and "until-reset" words that may end a directive.
bool read_tail(Tokens& tokens, FaultDirective& d, bool allow_until_reset, std::string& problem)
{
    // Every remaining word is consumed. A repeated "for" overwrites the earlier duration.
    // "until-reset" is accepted only when the caller allows it; otherwise it fails like any
    // unknown word.
    while (auto word = tokens.take()) {
        if (*word == "for") {
            auto value = tokens.take();
            auto duration = value ? parse_duration(*value) : std::nullopt;
            if (!duration) {
                problem = "\"for\" needs a time";
                return false;
            }
            d.duration = duration;
        } else if (*word == "until-reset" && allow_until_reset) {
            d.until_reset = true;
        } else {
            problem = "unexpected \"" + *word + "\"";
            return false;
        }
    }
    return true;
}

} // namespace

Result<FaultScript> parse_fault_script(std::string_view text)
{
    FaultScript script;
    int line_number = 0;
    std::size_t start = 0;
    // The `<=` lets the last line run even when the text has no final newline. Text ending in '\n'
    // yields one more, empty line, which is skipped.
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos)
            end = text.size();
        std::string_view line = text.substr(start, end - start);
        start = end + 1;
        ++line_number;
        // The CR is dropped so CRLF scripts parse like LF ones.
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);

        Tokens tokens;
        if (!tokenize(line, tokens.items))
            return line_error(line_number, "unclosed quote");
        // Blank and comment-only lines yield no directive, but they still advance line_number, so
        // errors name the right line.
        if (tokens.done())
            continue;
        FaultDirective d;
        d.line = line_number;
        // An optional leading "at T" sets d.at. Without it, d.at keeps its default.
        if (*tokens.peek() == "at") {
            tokens.take();
            auto value = tokens.take();
            auto at = value ? parse_duration(*value) : std::nullopt;
            if (!at)
                return line_error(line_number, "\"at\" needs a time");
            d.at = *at;
        }
        auto verb = tokens.take();
        if (!verb)
            return line_error(line_number, "directive missing");
        std::string problem;
        // Shared by "cards" and "ribbon". "unlimited" leaves d.number empty, while a number is
        // stored. Either way only "for" may follow, not "until-reset".
        auto count_or_unlimited = [&](FaultAction action) {
            d.action = action;
            auto value = tokens.take();
            if (!value) {
                problem = "needs a number or \"unlimited\"";
                return false;
            }
            if (*value != "unlimited") {
                d.number = parse_int(*value);
                if (!d.number) {
                    problem = "needs a number or \"unlimited\"";
                    return false;
                }
            }
            return read_tail(tokens, d, false, problem);
        };
        bool ok = true;
        if (*verb == "cards") {
            ok = count_or_unlimited(FaultAction::Cards);
        } else if (*verb == "ribbon") {
            ok = count_or_unlimited(FaultAction::Ribbon);
        } else if (*verb == "out-of-cards" || *verb == "ribbon-out") {
            d.action = *verb == "out-of-cards" ? FaultAction::Cards : FaultAction::Ribbon;
            // These are short forms of "cards 0" and "ribbon 0".
            d.number = 0;
            ok = read_tail(tokens, d, false, problem);
        } else if (*verb == "head-open" || *verb == "error") {
            d.action = FaultAction::Error;
            if (*verb == "head-open") {
                // "head-open" is the error action with code 7 fixed. These two verbs are the only
                // ones whose tail may hold "until-reset".
                d.number = 7;
            } else {
                auto value = tokens.take();
                d.number = value ? parse_int(*value) : std::nullopt;
                if (!d.number) {
                    problem = "\"error\" needs a code";
                    ok = false;
                }
            }
            ok = ok && read_tail(tokens, d, true, problem);
        } else if (*verb == "clear") {
            d.action = FaultAction::Clear;
            // The code is optional; without it, d.number stays empty.
            if (auto value = tokens.take()) {
                d.number = parse_int(*value);
                if (!d.number) {
                    problem = "\"clear\" takes an error code";
                    ok = false;
                }
            }
        } else if (*verb == "nak") {
            d.action = FaultAction::Nak;
            auto code = tokens.take();
            auto prefix = tokens.take();
            d.number = code ? parse_int(*code) : std::nullopt;
            if (!d.number || !prefix || prefix->empty()) {
                problem = "\"nak\" needs a code and a command";
                ok = false;
            } else {
                d.prefix = *prefix;
                // An optional fourth word sets d.nth, which must be 1 or more. Without it, d.nth
                // keeps its default.
                if (auto nth = tokens.take()) {
                    auto value = parse_int(*nth);
                    if (!value || *value < 1) {
                        problem = "occurrence must be 1 or more";
                        ok = false;
                    } else {
                        d.nth = *value;
                    }
                }
            }
        } else if (*verb == "busy" || *verb == "slow-reply") {
            d.action = *verb == "busy" ? FaultAction::Busy : FaultAction::SlowReply;
            auto value = tokens.take();
            // busy and slow-reply take exactly one time and no tail words. Anything after the time
            // is caught by the leftover check below.
            d.duration = value ? parse_duration(*value) : std::nullopt;
            if (!d.duration) {
                problem = "needs a time";
                ok = false;
            }
        } else if (*verb == "no-reply" || *verb == "snmp-silent") {
            d.action = *verb == "no-reply" ? FaultAction::NoReply : FaultAction::SnmpSilent;
            ok = read_tail(tokens, d, false, problem);
        } else if (*verb == "snmp-answer") {
            // Takes no arguments.
            d.action = FaultAction::SnmpAnswer;
        } else if (*verb == "refuse" || *verb == "accept" || *verb == "drop") {
            d.action = *verb == "refuse" ? FaultAction::Refuse : *verb == "accept" ? FaultAction::Accept : FaultAction::Drop;
            auto value = tokens.take();
            auto channel = value ? parse_channel(*value) : std::nullopt;
            if (!channel) {
                problem = "needs usb, data, status or web";
                ok = false;
            } else {
                d.channel = *channel;
                // Only refuse reads tail words; accept and drop must end right after the channel.
                if (d.action == FaultAction::Refuse)
                    ok = read_tail(tokens, d, false, problem);
            }
        } else {
            return line_error(line_number, "unknown directive \"" + *verb + "\"");
        }
        if (!ok)
            return line_error(line_number, *verb + ": " + problem);
        // Catches words left over by directives that do not call read_tail, such as "busy 1s
        // extra" or "clear 3 4".
        if (!tokens.done())
            return line_error(line_number, "unexpected \"" + *tokens.peek() + "\"");
        script.directives.push_back(std::move(d));
    }
    return script;
}

} // namespace rk::emu
