// Pictures and records of printed cards.
#include "rkemu/decode.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <map>
#include <system_error>

namespace rk::emu {

namespace {

// How coatings look in the preview: mixed over the card by this share (out of 100). Clear
// varnish is nearly invisible on a real card, so the share stays small enough that the preview
// keeps the printed colours while the coated areas still show.
constexpr Rgb kOverlayTint{90, 150, 255};
constexpr Rgb kHologramTint{220, 190, 90};
constexpr Rgb kUvTint{170, 120, 255};
constexpr int kCoatingShare = 12;

// Bytes from the printer's input are single-byte text; JSON needs UTF-8.
std::string text_for_json(std::string_view bytes)
{
    std::string out;
    out.reserve(bytes.size());
    // Each byte is taken as the code point of the same value. Bytes below 0x80 are copied as they
    // are. Higher bytes become a two-byte UTF-8 sequence: 0xE9 gives 0xC0|3 = 0xC3, then 0x80|0x29
    // = 0xA9. The output can be up to twice the input, so the reserve is only a first guess.
    for (char ch : bytes) {
        auto u = static_cast<unsigned char>(ch);
        if (u < 0x80) {
            out.push_back(ch);
        } else {
            out.push_back(static_cast<char>(0xC0 | (u >> 6)));
            out.push_back(static_cast<char>(0x80 | (u & 0x3F)));
        }
    }
    return out;
}

std::uint8_t absorb(std::uint8_t value, std::uint8_t level)
{
    // The channel is scaled by the share of light the dye leaves: value·(max−level)/max, with the
    // level clamped to kMaxDyeLevel. Level 0 keeps the value, a full level gives 0, and the
    // integer division rounds down.
    return static_cast<std::uint8_t>(value * (kMaxDyeLevel - std::min<int>(level, kMaxDyeLevel)) / kMaxDyeLevel);
}

Rgb mix(Rgb base, Rgb tint, int share)
{
    auto one = [&](std::uint8_t a, std::uint8_t b) {
        // This is a weighted average per channel, with share counted out of 100. With
        // kCoatingShare 12, a channel of 200 under a tint of 100 becomes (200·88 + 100·12)/100 =
        // 188.
        return static_cast<std::uint8_t>((a * (100 - share) + b * share) / 100);
    };
    return Rgb{one(base.r, tint.r), one(base.g, tint.g), one(base.b, tint.b)};
}

Rgb ink_colour(Panel panel)
{
    switch (panel) {
    case Panel::Y: return {255, 255, 0};
    case Panel::M: return {255, 0, 255};
    case Panel::C: return {0, 255, 255};
    case Panel::Kd:
    case Panel::K: return {0, 0, 0};
    case Panel::O: return kOverlayTint;
    case Panel::H: return kHologramTint;
    case Panel::Uv: return kUvTint;
    }
    // Reached only for a value outside the listed enumerators, which falls back to black.
    return {0, 0, 0};
}

bool is_dye(Panel panel)
{
    // Uv counts as a dye here, so render_panel shades it by level. The dye pass in render_side
    // leaves it out by name.
    return panel == Panel::Y || panel == Panel::M || panel == Panel::C || panel == Panel::Kd || panel == Panel::Uv;
}

nlohmann::json area_json(const AreaCommand& a)
{
    return {{"x", a.x}, {"y", a.y}, {"width", a.width}, {"height", a.height}, {"on", a.on}, {"offset", a.offset}};
}

nlohmann::json error_json(const ErrorEvent& e)
{
    return {{"offset", e.offset}, {"code", e.code}, {"name", std::string(usb_error_name(e.code))},
            {"detail", text_for_json(e.detail)}};
}

nlohmann::json commands_json(const std::vector<CommandEntry>& commands)
{
    auto list = nlohmann::json::array();
    for (const auto& c : commands) {
        // payload_bytes is written only when it is nonzero.
        nlohmann::json entry = {{"offset", c.offset}, {"command", text_for_json(c.text)}};
        if (c.payload_bytes)
            entry["payload_bytes"] = c.payload_bytes;
        list.push_back(std::move(entry));
    }
    return list;
}

nlohmann::json side_json(int card, Side side, const SideRecord& record)
{
    nlohmann::json panels = nlohmann::json::array();
    nlohmann::json prints = nlohmann::json::array();
    // The names come back in the order of record.panels, so files[i] belongs to panel i. A print
    // without an image reports 0 dots.
    auto files = panel_file_names(card, side, record);
    for (std::size_t i = 0; i < record.panels.size(); ++i) {
        const auto& p = record.panels[i];
        panels.push_back(std::string(panel_name(p.panel)));
        prints.push_back({{"panel", std::string(panel_name(p.panel))},
                          {"command", text_for_json(p.command)},
                          {"offset", p.offset},
                          {"dots", p.image ? p.image->count_set() : 0},
                          {"image", files[i]}});
    }
    nlohmann::json out = {{"panels", panels}, {"prints", prints}, {"image", side_file_name(card, side)}};
    auto areas = nlohmann::json::array();
    for (const auto& a : record.overlay_areas)
        areas.push_back(area_json(a));
    out["overlay_areas"] = areas;
    out["overlay_bitmap"] = record.overlay_bitmap;
    auto holo = nlohmann::json::array();
    for (const auto& a : record.hologram_areas)
        holo.push_back(area_json(a));
    out["hologram_areas"] = holo;
    return out;
}

} // namespace

// Builds the PrinterConfig for the decode functions: the card count and remaining ribbon are left
// empty, and the encoder and flipper are switched on.
PrinterConfig decoding_config()
{
    PrinterConfig config;
    config.cards = std::nullopt;
    config.ribbon_remaining = std::nullopt;
    config.encoder = true;
    config.flipper = true;
    return config;
}

JobRecord decode_stream(std::span<const std::uint8_t> bytes, const PrinterConfig& config)
{
    PrinterModel printer(config);
    printer.feed(bytes);
    // end_of_stream is called once, after all the input and before record, so the record is only
    // taken after the model has been told that nothing more follows.
    printer.end_of_stream();
    return printer.record();
}

Result<JobRecord> decode_file(const std::filesystem::path& path, const PrinterConfig& config)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return Error{"cannot open " + path.string()};
    PrinterModel printer(config);
    // The file is fed in 64 KiB chunks, so a file of any size needs only this one buffer.
    std::vector<std::uint8_t> buffer(1 << 16);
    // The last read may be short or empty; gcount gives what actually arrived, and even a
    // zero-byte span is fed. Reaching end of file ends the loop through failbit, which is not an
    // error. Only badbit is reported below.
    while (in) {
        in.read(reinterpret_cast<char*>(buffer.data()), static_cast<std::streamsize>(buffer.size()));
        auto got = static_cast<std::size_t>(in.gcount());
        printer.feed(std::span(buffer.data(), got));
    }
    if (in.bad())
        return Error{"cannot read " + path.string()};
    printer.end_of_stream();
    return printer.record();
}

RgbImage render_side(const SideRecord& side)
{
    RgbImage image(kCardWidth, kCardHeight);
    // Dyes first (they mix), then resin black, then the coatings laid over everything.
    for (const auto& p : side.panels) {
        // In the dye pass each dye removes, by its level, the light it absorbs: Y removes blue, M
        // green, C red, and Kd all three. Because of this, overlapping dyes combine.
        if (!p.image || !is_dye(p.panel) || p.panel == Panel::Uv)
            continue;
        for (int y = 0; y < kCardHeight; ++y)
            for (int x = 0; x < kCardWidth; ++x) {
                std::uint8_t level = p.image->at(x, y);
                if (level == 0)
                    continue;
                Rgb& px = image.at(x, y);
                if (p.panel == Panel::Y || p.panel == Panel::Kd)
                    px.b = absorb(px.b, level);
                if (p.panel == Panel::M || p.panel == Panel::Kd)
                    px.g = absorb(px.g, level);
                if (p.panel == Panel::C || p.panel == Panel::Kd)
                    px.r = absorb(px.r, level);
            }
    }
    // The layers go K, then O, then H, whatever order the panels were printed in. K sets the dot
    // to black. The coatings blend their tint in at kCoatingShare, so a dot under both O and H is
    // tinted twice.
    for (Panel layer : {Panel::K, Panel::O, Panel::H}) {
        for (const auto& p : side.panels) {
            if (p.panel != layer || !p.image)
                continue;
            for (int y = 0; y < kCardHeight; ++y)
                for (int x = 0; x < kCardWidth; ++x) {
                    if (!p.image->at(x, y))
                        continue;
                    Rgb& px = image.at(x, y);
                    px = layer == Panel::K ? Rgb{0, 0, 0} : mix(px, ink_colour(layer), kCoatingShare);
                }
        }
    }
    return image;
}

RgbImage render_panel(const PrintedPanel& panel)
{
    RgbImage image(kCardWidth, kCardHeight);
    if (!panel.image)
        return image;
    Rgb ink = ink_colour(panel.panel);
    bool dye = is_dye(panel.panel);
    for (int y = 0; y < kCardHeight; ++y)
        for (int x = 0; x < kCardWidth; ++x) {
            int level = panel.image->at(x, y);
            if (level == 0)
                continue;
            // Dye dots are shaded by their level as a percentage of kMaxDyeLevel: a level at half
            // the maximum gives share 50. Dots of every other panel get the full ink colour. All
            // of them are mixed from Rgb{}.
            int share = dye ? std::min(level, kMaxDyeLevel) * 100 / kMaxDyeLevel : 100;
            image.at(x, y) = mix(Rgb{}, ink, share);
        }
    return image;
}

std::string side_file_name(int card, Side side)
{
    return "card" + std::to_string(card) + "-" + std::string(side_name(side)) + ".png";
}

std::vector<std::string> panel_file_names(int card, Side side, const SideRecord& record)
{
    std::vector<std::string> names;
    std::map<Panel, int> seen;
    for (const auto& p : record.panels) {
        // seen counts the prints of each panel on this side, so a repeated panel gets a suffix.
        // The first print is named "card<n>-<side>-<panel>.png" and the second
        // "card<n>-<side>-<panel>-2.png", so repeats do not overwrite each other.
        int n = ++seen[p.panel];
        std::string name = "card" + std::to_string(card) + "-" + std::string(side_name(side)) + "-" +
                           std::string(panel_name(p.panel));
        if (n > 1)
            name += "-" + std::to_string(n);
        names.push_back(name + ".png");
    }
    return names;
}

nlohmann::json card_to_json(const CardRecord& card)
{
    nlohmann::json out = {{"number", card.number}};
    out["front"] = side_json(card.number, Side::Front, card.side(Side::Front));
    // The back is listed only when it is printed. write_card_pictures uses the same test, so every
    // image name in the JSON has a picture written.
    if (card.side(Side::Back).printed())
        out["back"] = side_json(card.number, Side::Back, card.side(Side::Back));
    nlohmann::json tracks = nlohmann::json::object();
    // Track numbers become strings because JSON object keys must be strings.
    for (const auto& [track, data] : card.tracks)
        tracks[std::to_string(track)] = text_for_json(data);
    out["tracks"] = tracks;
    out["movements"] = card.movements;
    auto events = nlohmann::json::array();
    for (const auto& e : card.events)
        events.push_back(text_for_json(e));
    out["events"] = events;
    auto errors = nlohmann::json::array();
    for (const auto& e : card.errors)
        errors.push_back(error_json(e));
    out["errors"] = errors;
    out["commands"] = commands_json(card.commands);
    // The key is present only when the list was cut short.
    if (card.commands_truncated)
        out["commands_truncated"] = true;
    out["ejected"] = card.ejected;
    out["ended_by"] = card.ended_by;
    return out;
}

nlohmann::json job_to_json(const JobRecord& job)
{
    nlohmann::json out;
    auto cards = nlohmann::json::array();
    for (const auto& card : job.cards)
        cards.push_back(card_to_json(card));
    out["cards"] = cards;
    auto errors = nlohmann::json::array();
    for (const auto& e : job.errors)
        errors.push_back(error_json(e));
    out["errors"] = errors;
    out["commands_after_last_card"] = commands_json(job.loose_commands);
    nlohmann::json settings = nlohmann::json::object();
    for (const auto& [key, value] : job.settings)
        settings[text_for_json(key)] = text_for_json(value);
    out["settings"] = settings;
    auto events = nlohmann::json::array();
    for (const auto& e : job.events)
        events.push_back(text_for_json(e));
    out["events"] = events;
    auto firmware = nlohmann::json::array();
    for (const auto& f : job.firmware)
        firmware.push_back({{"offset", f.offset}, {"size", f.size}, {"sum", f.sum}, {"complete", f.complete}});
    out["firmware_downloads"] = firmware;
    auto web = nlohmann::json::array();
    for (const auto& w : job.web_requests)
        web.push_back({{"method", text_for_json(w.method)}, {"target", text_for_json(w.target)},
                       {"authorized", w.authorized}, {"body", text_for_json(w.body)}});
    out["web_requests"] = web;
    out["bytes_received"] = job.bytes_received;
    return out;
}

Outcome write_card_pictures(const CardRecord& card, const std::filesystem::path& dir)
{
    for (Side side : {Side::Front, Side::Back}) {
        const SideRecord& record = card.side(side);
        // The rule matches card_to_json: a back that was never printed gets no files. The first
        // failed write stops the card, and its error is returned.
        if (side == Side::Back && !record.printed())
            continue;
        if (auto done = write_png(dir / side_file_name(card.number, side), render_side(record)); !done)
            return done;
        auto names = panel_file_names(card.number, side, record);
        for (std::size_t i = 0; i < record.panels.size(); ++i)
            if (auto done = write_png(dir / names[i], render_panel(record.panels[i])); !done)
                return done;
    }
    return Ok{};
}

Outcome write_json(const JobRecord& job, const std::filesystem::path& file)
{
    std::filesystem::path temporary = file;
    temporary += ".tmp";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        if (!out)
            return Error{"cannot write " + temporary.string()};
        out << job_to_json(job).dump(2) << '\n';
        // The stream is checked again after the dump, so a failed write is reported instead of
        // being renamed into place.
        if (!out)
            return Error{"cannot write " + temporary.string()};
    }
    std::error_code ec;
    // rename replaces an existing file of that name.
    std::filesystem::rename(temporary, file, ec);
    if (ec)
        return Error{"cannot replace " + file.string() + ": " + ec.message()};
    return Ok{};
}

Outcome write_decoded(const JobRecord& job, const std::filesystem::path& dir)
{
    std::error_code ec;
    // create_directories also succeeds when the directory already exists.
    std::filesystem::create_directories(dir, ec);
    if (ec)
        return Error{"cannot create " + dir.string() + ": " + ec.message()};
    // All pictures are written before cards.json, and the first failure returns at once. As a
    // result, cards.json only appears after every picture has been written.
    for (const auto& card : job.cards)
        if (auto done = write_card_pictures(card, dir); !done)
            return done;
    return write_json(job, dir / "cards.json");
}

} // namespace rk::emu
