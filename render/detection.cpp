// Printer and ribbon detection: reading the ribbon file and the printer's replies, the
// client-side-rendering path of a printer that does not answer itself, and the corrections of
// the job's settings.
#include "detection.h"

#include <algorithm>
#include <climits>

namespace rk::render {

namespace {

constexpr std::string_view kRibbonLine = "Ribbon=";
constexpr std::string_view kModelLine = "Model=";
constexpr size_t kRibbonCodeChars = 12;

// Model numbers in the model text and the model code each stands for, in the order they are
// looked for; two-sided and laminating models by the same numbers.
struct ModelRow {
    std::string_view number; // three digits looked for anywhere in the text
    uint8_t code;            // PrivateSettings::modelCode
    bool two_sided;          // the model can turn the card over
    bool laminating;         // the model has a laminator
};

constexpr std::array<ModelRow, 8> kModels = {{
    {"915", 1, false, false},
    {"925", 2, false, false},
    {"935", 3, false, false},
    {"945", 4, false, false},
    {"955", 5, true, false},
    {"820", 5, true, false},
    {"965", 6, true, true},
    {"975", 7, true, true},
}};

std::string_view as_text(std::span<const uint8_t> bytes)
{
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// The text as far as the first of `stops`, at most `limit` characters.
std::string_view up_to(std::string_view text, std::string_view stops, size_t limit)
{
    text = text.substr(0, std::min(text.size(), limit));
    return text.substr(0, std::min(text.size(), text.find_first_of(stops)));
}

// A decimal number as the C library reads one: blanks, a sign, digits; 0 when there are none.
long leading_number(std::string_view text)
{
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r')))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        negative = text[i++] == '-';
    long value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        const int digit = text[i] - '0';
        if (value > (LONG_MAX - digit) / 10)
            return negative ? LONG_MIN : LONG_MAX;
        value = value * 10 + digit;
    }
    return negative ? -value : value;
}

bool contains(std::string_view text, std::string_view part)
{
    return text.find(part) != std::string_view::npos;
}

const ModelRow* model_row(std::string_view model)
{
    const auto row = std::find_if(kModels.begin(), kModels.end(),
                                  [model](const ModelRow& r) { return contains(model, r.number); });
    return row == kModels.end() ? nullptr : &*row;
}

// Takes the replies into the facts; true when both queries succeeded.
bool take_replies(PrinterFacts& facts, const PrinterReplies& replies)
{
    if (replies.version)
        if (std::optional<std::string> model = model_from_reply(*replies.version))
            facts.model = std::move(*model);
    if (replies.ribbon)
        facts.ribbon_code = ribbon_code_from_reply(*replies.ribbon);
    return replies.version && replies.ribbon;
}

// The text of `from` between the first `open` and the next `close` after it.
std::optional<std::u16string_view> between(std::u16string_view from, char16_t open, char16_t close)
{
    const size_t first = from.find(open);
    if (first == std::u16string_view::npos)
        return std::nullopt;
    const size_t last = from.find(close, first + 1);
    if (last == std::u16string_view::npos)
        return std::nullopt;
    return from.substr(first + 1, last - first - 1);
}

} // namespace

PrinterFacts read_ribbon_file(std::span<const uint8_t> bytes)
{
    const std::string_view text = as_text(bytes);
    PrinterFacts facts;
    constexpr std::string_view kLineEnds("\r\0", 2);
    if (const size_t at = text.find(kRibbonLine); at != std::string_view::npos)
        facts.ribbon_code = leading_number(up_to(text.substr(at + kRibbonLine.size()), kLineEnds, kRibbonCodeChars));
    if (const size_t at = text.find(kModelLine); at != std::string_view::npos)
        facts.model = up_to(text.substr(at + kModelLine.size()), kLineEnds, kModelTextChars);
    return facts;
}

std::optional<std::string> model_from_reply(std::span<const uint8_t> reply)
{
    // An empty reply has no last byte to be ACK.
    if (reply.empty() || reply.back() != kAck)
        return std::nullopt;
    const std::string_view text = as_text(reply.first(reply.size() - 1));
    return std::string(up_to(text, std::string_view("\0", 1), kModelTextChars));
}

long ribbon_code_from_reply(std::span<const uint8_t> reply)
{
    if (reply.empty() || reply.back() != kAck)
        return 0;
    std::string_view text = as_text(reply.first(reply.size() - 1));
    if (reply.size() != 2 && text.ends_with(' '))
        text.remove_suffix(1);
    return leading_number(up_to(text, std::string_view("\0", 1), text.size()));
}

RibbonType ribbon_type_of_code(long code)
{
    if (code < INT_MIN || code > INT_MAX)
        return RibbonType::None;
    return rk::common::ribbon_type_from_code(static_cast<int>(code));
}

uint8_t model_code_of(std::string_view model)
{
    const ModelRow* row = model_row(model);
    return row != nullptr ? row->code : 0;
}

bool two_sided_model(std::string_view model)
{
    return std::any_of(kModels.begin(), kModels.end(),
                       [model](const ModelRow& r) { return r.two_sided && contains(model, r.number); });
}

bool laminating_model(std::string_view model)
{
    return std::any_of(kModels.begin(), kModels.end(),
                       [model](const ModelRow& r) { return r.laminating && contains(model, r.number); });
}

uint16_t panels_per_side(RibbonType ribbon)
{
    switch (ribbon) {
    case RibbonType::YMCKO:
    case RibbonType::YMCKUv:
        return 3;
    case RibbonType::YMCK:
    case RibbonType::YMCKK:
    case RibbonType::YMCUvK:
        return 2;
    case RibbonType::YMCKOK:
        return 4;
    default:
        return 1;
    }
}

bool correct_settings(PrivateSettings& settings, const PrinterFacts& facts)
{
    const RibbonType ribbon = facts.ribbon_code ? ribbon_type_of_code(*facts.ribbon_code) : RibbonType::None;
    settings.ribbonType = static_cast<uint8_t>(ribbon);
    const bool prints = settings.printingMode == 0 || settings.printingMode == 2;
    const bool page_fails = prints && ribbon == RibbonType::None;

    if (settings.printBothSides != 0 && settings.panelSplit >= panels_per_side(ribbon))
        settings.panelSplit = 0;

    settings.modelCode = model_code_of(facts.model);
    if (!two_sided_model(facts.model))
        settings.printBothSides = 0;

    // One-sided cards have no back to turn: "back" goes, "front and back" keeps the front.
    if (settings.printBothSides == 0 && settings.rotate180 > 1)
        settings.rotate180 = settings.rotate180 == 3 ? 1 : 0;

    const bool encoder = settings.encoderSettings.encoderPresent != 0;
    if (laminating_model(facts.model)) {
        if (!encoder && settings.printingMode == 1)
            settings.printingMode = 0;
    } else if (!encoder || settings.printingMode > 1) {
        settings.printingMode = 0;
    }
    return !page_fails;
}

std::optional<ClientSideNames> client_side_names(std::u16string_view printer_name)
{
    const std::optional<std::u16string_view> server = between(printer_name, u'|', u'\\');
    const std::optional<std::u16string_view> id = between(printer_name, u'{', u'}');
    if (!server || !id)
        return std::nullopt;
    return ClientSideNames{std::u16string(*server), std::u16string(*id)};
}

std::u16string client_side_key(const ClientSideNames& names)
{
    return u"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Print\\Providers\\Client Side Rendering Print "
           u"Provider\\Servers\\" +
           names.server + u"\\Monitors\\Client Side Port\\{" + names.id + u"}";
}

std::optional<std::u16string> client_side_printer(std::u16string_view printer_path)
{
    constexpr std::u16string_view kHostStart = u"\\^\\^\\";
    constexpr std::u16string_view kShareStart = u"^\\";
    const size_t marker = printer_path.find(kHostStart);
    if (marker == std::u16string_view::npos)
        return std::nullopt;
    const size_t host_at = marker + kHostStart.size();
    const size_t share_marker = printer_path.find(kShareStart, host_at);
    if (share_marker == std::u16string_view::npos)
        return std::nullopt;
    const std::u16string_view host = printer_path.substr(host_at, share_marker - host_at);
    const std::u16string_view share = printer_path.substr(share_marker + kShareStart.size());
    if (host.empty() || share.empty())
        return std::nullopt;
    return u"\\\\" + std::u16string(host) + u"\\" + std::u16string(share);
}

Detection detect_printer_and_ribbon(PrivateSettings& settings, DetectionSources& sources)
{
    PrinterFacts facts;
    const auto corrected = [&] { return Detection{correct_settings(settings, facts), facts.model}; };
    // The job keeps the settings it was given; the model text learnt on the way is still kept.
    const auto unchanged = [&] { return Detection{true, facts.model}; };

    if (const std::optional<std::vector<uint8_t>> file = sources.ribbon_file()) {
        facts = read_ribbon_file(*file);
        return corrected();
    }
    const std::optional<std::u16string> name = sources.printer_name();
    if (!name)
        return corrected();
    const std::optional<PrinterReplies> replies = sources.ask_printer(*name);
    if (!replies)
        return corrected();
    if (take_replies(facts, *replies))
        return corrected();

    // The printer did not answer both queries: a printer connected through client-side
    // rendering is asked under the name of the shared printer it stands for. When that cannot
    // be found the job keeps the settings it was given.
    const std::optional<ClientSideNames> names = client_side_names(*name);
    if (!names)
        return unchanged();
    const std::optional<std::u16string> value = sources.client_side_printer_path(*names);
    if (!value)
        return unchanged();
    const std::optional<std::u16string> shared = client_side_printer(*value);
    if (!shared)
        return unchanged();
    const std::optional<PrinterReplies> shared_replies = sources.ask_printer(*shared);
    if (shared_replies && !take_replies(facts, *shared_replies))
        return unchanged();
    return corrected();
}

} // namespace rk::render
