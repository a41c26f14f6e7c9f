// Card descriptions: what the front end draws on each side of a card, read from a JSON file or
// made from one image file per side. Positions and sizes are in card dots (300 per inch).
#pragma once

#include "png_image.h"
#include "result.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <variant>
#include <vector>

namespace rk::app {

struct Color {
    uint8_t r = 0;
    uint8_t g = 0;
    uint8_t b = 0;
    bool operator==(const Color&) const = default;
};

struct ImageElement {
    std::filesystem::path path;           // the file, resolved against the description's folder
    std::shared_ptr<const BgrImage> image; // its pixels, read when the description is loaded
    int x = 0;                            // left edge
    int y = 0;                            // top edge
    int width = 0;                        // width drawn (the image is scaled to it)
    int height = 0;                       // height drawn
};

struct RectElement {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    Color color;
};

struct LineElement {
    int x1 = 0;
    int y1 = 0;
    int x2 = 0;
    int y2 = 0;
    int width = 1; // in dots
    Color color;
};

enum class TextAlign { left, center, right };

struct TextElement {
    std::string text;                 // UTF-8
    int x = 0;                        // left edge (or centre or right edge, by align)
    int y = 0;                        // top of the text line
    double size = 12;                 // in points (1/72 inch)
    Color color;
    std::string font = "DejaVu Sans"; // family name
    bool bold = false;
    bool italic = false;
    TextAlign align = TextAlign::left;
};

using Element = std::variant<ImageElement, RectElement, LineElement, TextElement>;

struct CardSide {
    std::vector<Element> elements; // drawn in order, later ones on top
};

struct CardDescription {
    std::vector<CardSide> sides;          // one per page: front, then back
    std::map<int, std::string> tracks;    // magnetic stripe data by track number 1 to 3
};

// Longest data each track carries on a card.
inline constexpr size_t kTrackCapacity[3] = {76, 37, 104};

// Dots of a card face as drawn: 1024 x 640 in landscape, 640 x 1024 in portrait.
struct FaceSize {
    int width = 1024;
    int height = 640;
};

// Parses a JSON description; `base` is the folder image paths are relative to. Every error
// names the file and the element it is about.
Result<CardDescription> parse_card_description(const std::string& json, const std::filesystem::path& base,
                                               const std::string& source_name, FaceSize face);

// Loads the cards given on a command line: one JSON description, or one PNG image per side
// (each drawn over the whole face).
Result<CardDescription> load_cards(const std::vector<std::filesystem::path>& files, FaceSize face);

} // namespace rk::app
