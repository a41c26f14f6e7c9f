// Text capture: the rules that turn marked text runs into magnetic track data and printer
// commands. They work on a run's characters alone, so they are tested without the engine.
#pragma once

#include "rknt.h"

namespace rk::render {

// Characters of one run that text capture looks at.
inline constexpr size_t kRunCharacters = 256;
// Characters the line buffer of line joining holds (the runs of one line, or of the lines a
// pair of capture markers spans).
inline constexpr size_t kLineCharacters = 259;

// Characters of one direct command ("~C7"): with its ESC and CR 511 bytes.
inline constexpr size_t kDirectCommandChars = 509;

// Track data written as a track command: "~C0&B 1 " and the data of track 1, and so on.
inline constexpr std::array<std::string_view, 3> kTrackCommandMarkers = {"~C0&B 1 ", "~C0&B 2 ", "~C0&B 3 "};

// The characters of a glyph-index run: a glyph found at position j of the glyph set's first run
// stands for that run's first character + j; a glyph not found there becomes 0.
std::u16string characters_of_glyphs(std::span<const HGLYPH> glyphs, const FD_GLYPHSET* glyph_set);

// Captured text as the printer takes it, one byte per character: printable ASCII stays, every
// other character (accents, other scripts, control characters such as ESC and CR, which would
// break the command stream) becomes '?'.
std::string to_ascii(std::u16string_view text);

// Whether `text` begins with the ASCII `prefix`.
bool begins_with(std::u16string_view text, std::string_view prefix);

// The capture markers of the settings, each read only within its 10-byte field (a marker that
// fills its field has no NUL and is 10 characters long).
std::string_view capture_start_marker(const PrivateSettings& settings);
std::string_view capture_end_marker(const PrivateSettings& settings);

enum class StoreMode { Replace, Append };

// Stores one captured command as ESC, `text` and CR, in place of what the buffer held or behind
// it. A command longer than the room left loses characters from the end of its text, never its
// ESC or CR, so it stays one whole command; with no room for ESC, one character and CR nothing
// is stored.
template <size_t N>
void store_command(CommandBuffer<N>& buffer, std::string_view text, StoreMode mode)
{
    if (mode == StoreMode::Replace)
        buffer.clear();
    const size_t room = N - buffer.view().size();
    if (room < 3)
        return;
    buffer.append("\033");
    buffer.append(text.substr(0, room - 2));
    buffer.append("\r");
}

// The text run hook's rules: records the run in the captured-text list and captures marked
// text. True when the run was consumed (it is then not drawn). Nothing happens while text
// capture is off. `characters` are read as far as the first NUL, at most kRunCharacters.
bool capture_run(CardJob& job, std::u16string_view characters, const RECTL& bounds);

// The storing rules of line joining for track data found in joined runs; false when they refuse
// the candidate (the track keeps what it held).
bool store_joined_track(PrivateSettings& settings, int track, std::u16string_view candidate);

} // namespace rk::render
