// Reading card descriptions; see card_description.h.
#include "card_description.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <optional>
#include <sstream>

namespace rk::app {

namespace {

using nlohmann::json;

// Raised inside the parser and turned into a failed result at its edge.
struct DescriptionError {
    std::string text;
};

// Takes the string by value and lowercases each byte in place, passing it through unsigned char so
// std::tolower never gets a negative value. It is used for extensions and align words, so ".PNG"
// compares as ".png" and "Centre" as "centre".
std::string lower(std::string s)
{
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

// Parser turns a parsed JSON tree into a CardDescription and throws DescriptionError at the first
// problem. base_ resolves relative image paths, source_ starts every message, and face_ bounds the
// off-card checks.
class Parser {
public:
    Parser(const std::filesystem::path& base, std::string source, FaceSize face)
        : base_(base), source_(std::move(source)), face_(face) {}

    CardDescription parse(const json& root)
    {
        // The shape is checked before root["sides"] is indexed, so a missing or non-array "sides"
        // gives a message here instead of reaching the loop.
        if (!root.is_object() || !root.contains("sides") || !root["sides"].is_array())
            fail(source_, "expected an object with a \"sides\" array");
        CardDescription card;
        const json& sides = root["sides"];
        // Zero sides or more than two fail. The sides are kept in order, so sides[0] becomes the
        // front page and sides[1] the back.
        if (sides.empty())
            fail(source_, "\"sides\" is empty");
        if (sides.size() > 2)
            fail(source_, "a card has at most two sides, found " + std::to_string(sides.size()));
        for (size_t s = 0; s < sides.size(); ++s) {
            // Each nested check gets this location path and extends it, so a message reads like
            // "card.json: sides[1].elements[3]: missing \"x\"".
            std::string where = "sides[" + std::to_string(s) + "]";
            const json& side = sides[s];
            if (!side.is_object() || !side.contains("elements") || !side["elements"].is_array())
                fail(where, "expected an object with an \"elements\" array");
            CardSide out;
            const json& elements = side["elements"];
            for (size_t e = 0; e < elements.size(); ++e)
                out.elements.push_back(element(elements[e], where + ".elements[" + std::to_string(e) + "]"));
            card.sides.push_back(std::move(out));
        }
        // "tracks" is optional; without it card.tracks stays empty and no stripe data is drawn.
        if (root.contains("tracks"))
            card.tracks = tracks(root["tracks"]);
        return card;
    }

private:
    // "tracks": {"1": "ABC", "2": "123", "3": "456"}: printable ASCII, within each track's size.
    std::map<int, std::string> tracks(const json& t) const
    {
        if (!t.is_object())
            fail("tracks", "expected an object of track number to data");
        std::map<int, std::string> out;
        for (const auto& [key, value] : t.items()) {
            std::string where = "tracks." + key;
            // Only the exact keys "1", "2" and "3" pass, so key[0] - '0' below is 1 to 3 and
            // number - 1 indexes kTrackCapacity.
            if (key != "1" && key != "2" && key != "3")
                fail(where, "a card has tracks 1, 2 and 3");
            if (!value.is_string())
                fail(where, "track data must be a string");
            std::string data = value.get<std::string>();
            int number = key[0] - '0';
            // Example: key "2" gives number 2 and capacity kTrackCapacity[1] = 37. So "123"
            // passes, while empty data or 38 characters fail.
            if (data.empty() || data.size() > kTrackCapacity[number - 1])
                fail(where, "track " + key + " holds 1 to " + std::to_string(kTrackCapacity[number - 1]) +
                                " characters");
            // The data travel as marked text; a marker character inside them would end them early.
            if (!std::all_of(data.begin(), data.end(), [](unsigned char c) { return c >= 0x20 && c < 0x7F && c != '~'; }))
                fail(where, "track data must be printable ASCII without '~'");
            // Tracks are stored under their number, so the std::map hands them to the renderer in
            // ascending order, 1 then 2 then 3.
            out[number] = data;
        }
        return out;
    }

    // The location is left out when it equals the source name, so a top-level error reads
    // "card.json: \"sides\" is empty" without the name twice. Because it is [[noreturn]],
    // element() may end in a call to it without a return.
    [[noreturn]] void fail(const std::string& where, const std::string& what) const
    {
        throw DescriptionError{source_ + ": " + (where == source_ ? "" : where + ": ") + what};
    }

    // A missing key returns the fallback if one is given, otherwise it fails. Any JSON number is
    // accepted within ±100000 and its fraction is truncated toward zero: 12.9 gives 12 and -3.7
    // gives -3. The bound keeps sums such as x + width far inside int range.
    int integer(const json& e, const char* key, const std::string& where, std::optional<int> fallback = {}) const
    {
        if (!e.contains(key)) {
            if (fallback)
                return *fallback;
            fail(where, std::string("missing \"") + key + "\"");
        }
        const json& v = e[key];
        if (!v.is_number())
            fail(where, std::string("\"") + key + "\" must be a number");
        double d = v.get<double>();
        if (d < -100000 || d > 100000)
            fail(where, std::string("\"") + key + "\" is out of range");
        return static_cast<int>(d);
    }

    // A missing color is black, since Color{} zeroes all three bytes. A present value must be '#'
    // plus six hex digits, and a non-string becomes empty text and fails. Example: "#1a2b3c"
    // parses to 0x1a2b3c, and the uint8_t casts keep the low byte of each shift, giving r 26, g
    // 43, b 60.
    Color color(const json& e, const std::string& where) const
    {
        if (!e.contains("color"))
            return Color{};
        const json& v = e["color"];
        std::string text = v.is_string() ? v.get<std::string>() : std::string();
        if (text.size() != 7 || text[0] != '#' ||
            !std::all_of(text.begin() + 1, text.end(), [](unsigned char c) { return std::isxdigit(c) != 0; }))
            fail(where, "\"color\" must be written #rrggbb");
        unsigned long value = std::stoul(text.substr(1), nullptr, 16);
        return Color{static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)};
    }

    // An element that misses the face entirely is an error (it would print nothing, which is
    // never what was meant); one that covers part of it is clipped when drawn.
    void check_on_card(int left, int top, int right, int bottom, const std::string& where) const
    {
        // Right and bottom are exclusive. On a 1024-dot-wide face, a rectangle at x = 1024 fails,
        // while one at x = 1023 passes and is clipped when drawn.
        if (right <= 0 || bottom <= 0 || left >= face_.width || top >= face_.height)
            fail(where, "lies wholly off the card (" + std::to_string(face_.width) + " x " +
                            std::to_string(face_.height) + " dots)");
    }

    Element element(const json& e, const std::string& where)
    {
        if (!e.is_object() || !e.contains("type") || !e["type"].is_string())
            fail(where, "expected an object with a \"type\"");
        std::string type = e["type"].get<std::string>();
        // Image and text pass the kind in the location they hand on; rect and line add it only to
        // their on-card check.
        if (type == "image")
            return image(e, where + " (image)");
        if (type == "rect") {
            RectElement r{integer(e, "x", where), integer(e, "y", where), integer(e, "width", where),
                          integer(e, "height", where), color(e, where)};
            if (r.width <= 0 || r.height <= 0)
                fail(where, "a rectangle needs a positive width and height");
            check_on_card(r.x, r.y, r.x + r.width, r.y + r.height, where + " (rect)");
            return r;
        }
        if (type == "line") {
            // Only the width has a default (1); the four end coordinates are required.
            LineElement l{integer(e, "x1", where), integer(e, "y1", where), integer(e, "x2", where),
                          integer(e, "y2", where), integer(e, "width", where, 1), color(e, where)};
            if (l.width <= 0 || l.width > 640)
                fail(where, "a line's width must be 1 to 640 dots");
            // The box grows by half the pen width rounded up, plus one more on the far edges.
            // Example: width 5 gives half 3, so x1 = 10 and x2 = 100 are checked as the span 7 to
            // 104.
            int half = (l.width + 1) / 2;
            check_on_card(std::min(l.x1, l.x2) - half, std::min(l.y1, l.y2) - half, std::max(l.x1, l.x2) + half + 1,
                          std::max(l.y1, l.y2) + half + 1, where + " (line)");
            return l;
        }
        if (type == "text")
            return text(e, where + " (text)");
        fail(where, "unknown element type \"" + type + "\" (expected image, rect, line or text)");
    }

    Element image(const json& e, const std::string& where)
    {
        if (!e.contains("path") || !e["path"].is_string())
            fail(where, "missing \"path\"");
        std::filesystem::path path = e["path"].get<std::string>();
        // A relative path is joined to base_, the description's folder, so "logo.png" beside
        // card.json is found from any working directory.
        if (path.is_relative())
            path = base_ / path;
        // The PNG is read while parsing, and its error text becomes the message.
        auto read = read_png(path);
        if (!read)
            fail(where, read.error());
        auto pixels = std::make_shared<const BgrImage>(std::move(read.value()));
        // x and y default to 0, and width and height to the image's own pixel size. The decoded
        // pixels travel in the element through a shared_ptr.
        ImageElement out{path, pixels, integer(e, "x", where, 0), integer(e, "y", where, 0),
                         integer(e, "width", where, pixels->width), integer(e, "height", where, pixels->height)};
        if (out.width <= 0 || out.height <= 0)
            fail(where, "an image needs a positive width and height");
        check_on_card(out.x, out.y, out.x + out.width, out.y + out.height, where);
        return out;
    }

    Element text(const json& e, const std::string& where)
    {
        TextElement t;
        if (!e.contains("text") || !e["text"].is_string())
            fail(where, "missing \"text\"");
        t.text = e["text"].get<std::string>();
        t.x = integer(e, "x", where);
        t.y = integer(e, "y", where);
        if (e.contains("size")) {
            // "size" is optional; when it is absent the TextElement default of 12 points stays.
            if (!e["size"].is_number() || e["size"].get<double>() <= 0 || e["size"].get<double>() > 400)
                fail(where, "\"size\" must be a number of points above 0 and at most 400");
            t.size = e["size"].get<double>();
        }
        t.color = color(e, where);
        if (e.contains("font")) {
            if (!e["font"].is_string())
                fail(where, "\"font\" must be a family name");
            t.font = e["font"].get<std::string>();
        }
        // e.value throws a json::exception for a present "bold" or "italic" that is not a boolean;
        // parse_card_description catches it.
        t.bold = e.value("bold", false);
        t.italic = e.value("italic", false);
        // Alignment is matched case-insensitively and accepts both spellings of center.
        std::string align = lower(e.value("align", std::string("left")));
        if (align == "left")
            t.align = TextAlign::left;
        else if (align == "center" || align == "centre")
            t.align = TextAlign::center;
        else if (align == "right")
            t.align = TextAlign::right;
        else
            fail(where, "\"align\" must be left, center or right");
        // The exact extent needs the font; a line of text is at most as wide as 1 em per character.
        int height = static_cast<int>(t.size * 300.0 / 72.0) + 1;
        // The height converts points to dots at 300 per inch, plus one. Example: size 12 gives 50
        // + 1 = 51 dots, and "ABC" (3 bytes) gives a width of 153. Empty text still counts as one
        // character.
        int width = height * static_cast<int>(std::max<size_t>(t.text.size(), 1));
        // The left edge depends on the alignment. Centered at x = 500 with width 153, it is 500 -
        // 76 = 424; right-aligned, it is 500 - 153 = 347.
        int left = t.align == TextAlign::left ? t.x : t.align == TextAlign::center ? t.x - width / 2 : t.x - width;
        check_on_card(left, t.y, left + width, t.y + height, where);
        return t;
    }

    std::filesystem::path base_;
    std::string source_;
    FaceSize face_;
};

// Reads the whole file as bytes; nullopt means only that the file could not be opened.
std::optional<std::string> read_file(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

} // namespace

Result<CardDescription> parse_card_description(const std::string& text, const std::filesystem::path& base,
                                               const std::string& source_name, FaceSize face)
{
    // With exceptions turned off, malformed text gives a discarded value instead of a throw.
    json root = json::parse(text, nullptr, false);
    if (root.is_discarded())
        return Result<CardDescription>::failure(source_name + ": not valid JSON");
    // DescriptionError already carries the full message. A json::exception, such as one from
    // e.value on a wrong-typed field, gets the source name put in front.
    try {
        return Parser(base, source_name, face).parse(root);
    } catch (const DescriptionError& e) {
        return Result<CardDescription>::failure(e.text);
    } catch (const json::exception& e) {
        return Result<CardDescription>::failure(source_name + ": " + e.what());
    }
}

Result<CardDescription> load_cards(const std::vector<std::filesystem::path>& files, FaceSize face)
{
    if (files.empty())
        return Result<CardDescription>::failure("no card given");
    // Only a single file with a .json extension, in any case, is read as a description. A .json
    // file given alongside another file is refused in the loop below.
    bool json_given = files.size() == 1 && lower(files[0].extension().string()) == ".json";
    if (json_given) {
        auto text = read_file(files[0]);
        if (!text)
            return Result<CardDescription>::failure(files[0].string() + ": cannot read the file");
        // The description's own folder becomes the base for its relative image paths.
        return parse_card_description(*text, files[0].parent_path(), files[0].string(), face);
    }
    if (files.size() > 2)
        return Result<CardDescription>::failure("give one image per side: at most two, found " +
                                                std::to_string(files.size()));
    CardDescription card;
    for (const auto& file : files) {
        if (lower(file.extension().string()) == ".json")
            return Result<CardDescription>::failure(file.string() + ": a JSON description comes alone");
        auto image = read_png(file);
        if (!image)
            return Result<CardDescription>::failure(image.error());
        auto pixels = std::make_shared<const BgrImage>(std::move(image.value()));
        // Each image becomes one side holding a single element at 0,0 stretched over the whole
        // face. For example, a 640-dot-wide image on a landscape face is drawn 1024 wide.
        card.sides.push_back(CardSide{{ImageElement{file, pixels, 0, 0, face.width, face.height}}});
    }
    return card;
}

} // namespace rk::app
