// The text run hook's rules: every run drawn while text capture is on is recorded for line
// joining, and a run written with the capture markers becomes track data or printer commands
// instead of being drawn.
#include "capture.h"

#include <algorithm>

namespace rk::render {

namespace {

// How far each track's data reaches in a run captured on its own: characters before `limit`
// are looked at, and the data may open with `sentinel`, which is dropped with the run's last
// character.
struct ImmediateTrack {
    size_t limit;      // run positions looked at
    char16_t sentinel; // start sentinel of the track's data
};

constexpr std::array<ImmediateTrack, 3> kImmediateTracks = {{
    {80, u'%'},
    {42, u';'},
    {110, u';'},
}};

constexpr size_t kAfterPanelChars = 253; // "~C2", "~C4"
constexpr size_t kShortEncoderChars = 7; // "~C0&R", "~C0&D": positions 3 to 9
constexpr size_t kLongEncoderChars = 253; // "~C0&CDER" ...: positions 3 to 255

bool ends_with(std::u16string_view text, std::string_view suffix)
{
    return text.size() >= suffix.size() && begins_with(text.substr(text.size() - suffix.size()), suffix);
}

std::string_view marker_of(const char (&field)[rk::common::kCaptureMarkerBytes])
{
    return {field, static_cast<size_t>(std::find(std::begin(field), std::end(field), '\0') - std::begin(field))};
}

// The characters from position `first` up to (not including) `end`, both held to the run.
std::u16string_view part(std::u16string_view text, size_t first, size_t end)
{
    end = std::min(end, text.size());
    return first < end ? text.substr(first, end - first) : std::u16string_view{};
}

void record_run(CapturedText& list, std::u16string_view text, const RECTL& bounds)
{
    CapturedRun run;
    const size_t length = std::min(text.size(), run.text.size() - 1);
    std::copy_n(text.begin(), length, run.text.begin());
    run.bounds = bounds;
    if (list.runs.empty() || list.runs.back().bounds.top != bounds.top)
        ++list.line;
    run.line = list.line;
    list.runs.push_back(run);
}

// Stores the run's characters from the "&" (position 3) on, at most `kept` of them.
template <size_t N>
void capture_command(CommandBuffer<N>& buffer, std::u16string_view text, size_t kept, StoreMode mode)
{
    store_command(buffer, to_ascii(part(text, 3, 3 + kept)), mode);
}

// "~C2", "~C4", "~C7": commands sent after the black image, after the overlay areas, and first
// in the magnetic block.
bool capture_panel_command(CaptureBuffers& captures, std::u16string_view text)
{
    if (text.size() <= 3)
        return false;
    if (begins_with(text, "~C2"))
        capture_command(captures.after_black, text, kAfterPanelChars, StoreMode::Append);
    else if (begins_with(text, "~C4"))
        capture_command(captures.after_overlay, text, kAfterPanelChars, StoreMode::Append);
    else if (begins_with(text, "~C7"))
        capture_command(captures.direct, text, kDirectCommandChars, StoreMode::Append);
    else
        return false;
    return true;
}

// A run that begins with the start marker, names a track and ends with the end marker. Both
// markers must be set: without them any run beginning with a digit 1 to 3 would be taken.
bool capture_marked_track(PrivateSettings& settings, std::u16string_view text)
{
    const std::string_view start = capture_start_marker(settings);
    const std::string_view end = capture_end_marker(settings);
    if (start.empty() || end.empty() || text.size() < start.size() + 1 + end.size())
        return false;
    if (!begins_with(text, start) || !ends_with(text, end))
        return false;
    const char16_t digit = text[start.size()];
    if (digit < u'1' || digit > u'3')
        return false;
    const size_t first = start.size() + 1;
    store_track(settings, digit - u'0', to_ascii(part(text, first, text.size() - end.size())));
    return true;
}

// "~1", "~2", "~3": the rest of the run is the track's data, without its sentinels.
void capture_immediate_track(PrivateSettings& settings, std::u16string_view text, int track)
{
    const ImmediateTrack& rule = kImmediateTracks[static_cast<size_t>(track - 1)];
    const std::u16string_view data = text[2] == rule.sentinel ? part(text, 3, std::min(text.size() - 1, rule.limit))
                                                              : part(text, 2, rule.limit);
    store_track(settings, track, to_ascii(data));
}

bool capture_tilde_run(CardJob& job, std::u16string_view text)
{
    PrivateSettings& settings = job.private_settings;
    CaptureBuffers& c = job.captures;
    if (text.size() <= 2 || text[0] != u'~')
        return false;
    if (text[1] >= u'1' && text[1] <= u'3') {
        capture_immediate_track(settings, text, text[1] - u'0');
        return true;
    }
    if (begins_with(text, "~C0&B 11")) {
        capture_command(c.encoder_b11, text, kLongEncoderChars, StoreMode::Replace);
        return true;
    }
    if (begins_with(text, "~C0&B 12")) {
        capture_command(c.encoder_b12, text, kLongEncoderChars, StoreMode::Replace);
        return true;
    }
    if (begins_with(text, "~C0&B 13")) {
        capture_command(c.encoder_b13, text, kLongEncoderChars, StoreMode::Replace);
        return true;
    }
    if (text.size() > 8) {
        for (size_t i = 0; i < kTrackCommandMarkers.size(); ++i) {
            if (begins_with(text, kTrackCommandMarkers[i])) {
                const std::u16string_view data = part(text, kTrackCommandMarkers[i].size(), kImmediateTracks[i].limit);
                store_track(settings, static_cast<int>(i + 1), to_ascii(data));
                return true;
            }
        }
    }
    if (begins_with(text, "~C0&R")) {
        capture_command(c.encoder_read, text, kShortEncoderChars, StoreMode::Replace);
        return true;
    }
    if (begins_with(text, "~C0&D")) {
        capture_command(c.encoder_d, text, kShortEncoderChars, StoreMode::Replace);
        return true;
    }
    if (begins_with(text, "~C0&CDER")) {
        capture_command(c.encoder_cder, text, kLongEncoderChars, StoreMode::Replace);
        return true;
    }
    if (begins_with(text, "~C0&CDEW")) {
        capture_command(c.encoder_cdew, text, kLongEncoderChars, StoreMode::Replace);
        return true;
    }
    // The encode command is the driver's to send: one written by the application is dropped.
    return text == u"~C0&E ";
}

} // namespace

std::u16string characters_of_glyphs(std::span<const HGLYPH> glyphs, const FD_GLYPHSET* glyph_set)
{
    std::u16string characters(glyphs.size(), u'\0');
    if (glyph_set == nullptr || glyph_set->cRuns == 0)
        return characters;
    const WCRUN& run = glyph_set->awcrun[0];
    for (size_t i = 0; i < glyphs.size(); ++i) {
        for (USHORT j = 0; j < run.cGlyphs; ++j) {
            // Without handles the glyph set's handles are the characters themselves.
            const HGLYPH handle = run.phg != nullptr ? run.phg[j] : static_cast<HGLYPH>(run.wcLow + j);
            if (handle == glyphs[i]) {
                characters[i] = static_cast<char16_t>(run.wcLow + j);
                break;
            }
        }
    }
    return characters;
}

std::string to_ascii(std::u16string_view text)
{
    std::string bytes(text.size(), '?');
    std::transform(text.begin(), text.end(), bytes.begin(),
                   [](char16_t c) { return c >= 0x20 && c < 0x7F ? static_cast<char>(c) : '?'; });
    return bytes;
}

bool begins_with(std::u16string_view text, std::string_view prefix)
{
    return text.size() >= prefix.size() &&
           std::equal(prefix.begin(), prefix.end(), text.begin(),
                      [](char a, char16_t b) { return static_cast<unsigned char>(a) == b; });
}

std::string_view capture_start_marker(const PrivateSettings& settings)
{
    return marker_of(settings.encoderSettings.captureStart);
}

std::string_view capture_end_marker(const PrivateSettings& settings)
{
    return marker_of(settings.encoderSettings.captureEnd);
}

bool capture_run(CardJob& job, std::u16string_view characters, const RECTL& bounds)
{
    if (job.private_settings.encoderSettings.captureEnabled == 0)
        return false;
    std::u16string_view text = characters.substr(0, std::min(characters.size(), kRunCharacters));
    text = text.substr(0, std::min(text.size(), text.find(u'\0')));
    if (text.empty())
        return false;
    record_run(job.captured_text, text, bounds);
    return capture_panel_command(job.captures, text) || capture_marked_track(job.private_settings, text) ||
           capture_tilde_run(job, text);
}

} // namespace rk::render
