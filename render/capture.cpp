// Captured text at send time: marked text that an application split over several runs is put
// together again into track data and commands, and the runs consumed as track data are erased
// from the card image.
#include "capture.h"

#include <algorithm>
#include <map>

namespace rk::render {

namespace {

// What line joining keeps of each track: the characters one card sends, and the sentinel that
// opens data written after "~1", "~2" or "~3".
struct JoinedTrack {
    size_t longest;    // characters kept
    char16_t sentinel; // dropped with the last character when the data opens with it
};

constexpr std::array<JoinedTrack, 3> kJoinedTracks = {{
    {76, u'%'},
    {37, u';'},
    {104, u';'},
}};

constexpr std::array<std::string_view, 3> kTrackMarkers = {"~1", "~2", "~3"};
constexpr std::string_view kDirectMarker = "~C7";

// The room of a track buffer as far as its NUL.
constexpr size_t kWholeTrack = 110;

std::u16string_view run_text(const CapturedRun& run)
{
    const auto end = std::find(run.text.begin(), run.text.end(), u'\0');
    return {run.text.data(), static_cast<size_t>(end - run.text.begin())};
}

std::u16string widen(std::string_view text)
{
    std::u16string wide(text.size(), u'\0');
    std::transform(text.begin(), text.end(), wide.begin(), [](char c) { return static_cast<unsigned char>(c); });
    return wide;
}

// Where `marker` lies in `text` with nothing but spaces before it.
std::optional<size_t> marker_after_spaces(std::u16string_view text, std::string_view marker)
{
    for (size_t at = 0; at <= text.size(); ++at) {
        if (begins_with(text.substr(at), marker))
            return at;
        if (at == text.size() || text[at] != u' ')
            break;
    }
    return std::nullopt;
}

class LineJoiner {
public:
    explicit LineJoiner(CardJob& job) : job_(job), runs_(job.captured_text.runs)
    {
        // Line numbers only grow along the list, so each line is one stretch of runs.
        line_first_.resize(runs_.size());
        line_end_.resize(runs_.size());
        for (size_t i = 0; i < runs_.size(); ++i)
            line_first_[i] = i > 0 && runs_[i - 1].line == runs_[i].line ? line_first_[i - 1] : i;
        for (size_t i = runs_.size(); i-- > 0;)
            line_end_[i] = i + 1 < runs_.size() && runs_[i + 1].line == runs_[i].line ? line_end_[i + 1] : i + 1;
        const std::string_view start = capture_start_marker(job.private_settings);
        const std::string_view end = capture_end_marker(job.private_settings);
        // A start marker that fills its whole field has no NUL and is not taken for joining.
        markers_set_ = !start.empty() && start.size() < rk::common::kCaptureMarkerBytes && !end.empty();
        start_ = start;
        end_ = widen(end);
    }

    void run()
    {
        std::u16string line;      // the runs of the current line collected so far
        size_t line_first = 0;    // the run the collected text begins with
        int32_t line_number = -1; // line number of the collected runs
        for (size_t i = 0; i < runs_.size(); ++i) {
            const std::u16string_view text = run_text(runs_[i]);
            if (text.find(u'~') != std::u16string_view::npos)
                look_at_joined_line(i);
            if (runs_[i].line != line_number || line.size() + text.size() > kLineCharacters) {
                line.clear();
                line_first = i;
                line_number = runs_[i].line;
            }
            line += text;
            if (!markers_set_)
                continue;
            const std::optional<size_t> at = marker_after_spaces(line, start_);
            if (at && line.size() > *at + start_.size()) {
                join_marked_track(line_first, *at);
                line.clear();
                line_first = i + 1;
            }
        }
        rebuild_direct_commands();
    }

private:
    // The runs [first, end) of the line run `i` is on.
    std::pair<size_t, size_t> line_of(size_t i) const { return {line_first_[i], line_end_[i]}; }

    std::u16string joined(size_t first, size_t end) const
    {
        std::u16string text;
        for (size_t j = first; j < end && text.size() < kLineCharacters; ++j) {
            const std::u16string_view piece = run_text(runs_[j]);
            text += piece.substr(0, std::min(piece.size(), kLineCharacters - text.size()));
        }
        return text;
    }

    // Marks every run of the lines from the one of run `first` to the one of run `last`.
    void wipe_lines(size_t first, size_t last)
    {
        for (size_t j = line_first_[first]; j < line_end_[last]; ++j)
            runs_[j].wipe = 1;
    }

    // Markers at the start of a whole line: track data after "~1" ... or a track command, and a
    // direct command after "~C7".
    void look_at_joined_line(size_t i)
    {
        const auto [first, end] = line_of(i);
        const std::u16string text = joined(first, end);
        for (size_t t = 0; t < kTrackMarkers.size(); ++t) {
            const std::optional<size_t> at = marker_after_spaces(text, kTrackMarkers[t]);
            if (!at || text.size() <= *at + kTrackMarkers[t].size())
                continue;
            std::u16string_view candidate = std::u16string_view(text).substr(*at + kTrackMarkers[t].size());
            if (candidate.front() == kJoinedTracks[t].sentinel)
                candidate = candidate.size() >= 2 ? candidate.substr(1, candidate.size() - 2) : std::u16string_view{};
            if (store_joined_track(job_.private_settings, static_cast<int>(t + 1), candidate))
                wipe_lines(i, i);
            return;
        }
        for (size_t t = 0; t < kTrackCommandMarkers.size(); ++t) {
            const std::optional<size_t> at = marker_after_spaces(text, kTrackCommandMarkers[t]);
            if (!at || text.size() <= *at + kTrackCommandMarkers[t].size())
                continue;
            const std::u16string_view candidate = std::u16string_view(text).substr(*at + kTrackCommandMarkers[t].size());
            if (store_joined_track(job_.private_settings, static_cast<int>(t + 1), candidate))
                wipe_lines(i, i);
            return;
        }
        const std::optional<size_t> at = marker_after_spaces(text, kDirectMarker);
        if (at && text.size() > *at + kDirectMarker.size()) {
            direct_by_line_[runs_[i].line] =
                to_ascii(std::u16string_view(text).substr(*at + kDirectMarker.size(), kDirectCommandChars));
            wipe_lines(i, i);
        }
    }

    // The start marker opens the collected text at `at` (run `first` onward): the runs from there
    // are joined, across lines, until the end marker comes.
    void join_marked_track(size_t first, size_t at)
    {
        const size_t digit_at = at + start_.size();
        std::u16string text;
        std::optional<size_t> end_at;
        size_t last = first;
        for (size_t j = first; j < runs_.size() && !end_at; ++j) {
            const std::u16string_view piece = run_text(runs_[j]);
            const size_t taken = std::min(piece.size(), kLineCharacters - text.size());
            text += piece.substr(0, taken);
            if (const size_t found = text.find(end_, digit_at + 1); found != std::u16string::npos) {
                end_at = found;
                last = j;
            } else if (taken < piece.size()) {
                break; // the end marker would lie beyond what one joined line holds
            }
        }
        if (!end_at || digit_at >= text.size())
            return;
        const char16_t digit = text[digit_at];
        if (digit < u'1' || digit > u'3')
            return;
        const int track = digit - u'0';
        const std::u16string_view data = std::u16string_view(text).substr(digit_at + 1, *end_at - digit_at - 1);
        if (data.size() > kJoinedTracks[static_cast<size_t>(track - 1)].longest)
            return;
        if (store_joined_track(job_.private_settings, track, data))
            wipe_lines(first, last);
    }

    // The direct commands of the page, rebuilt in drawing order once a line was found whose
    // "~C7" command was split over several runs: that line gives its joined command, every other
    // line the commands its own "~C7" runs gave. Commands of earlier lines are kept.
    void rebuild_direct_commands()
    {
        if (direct_by_line_.empty())
            return;
        CommandBuffer<1024> direct;
        for (size_t first = 0; first < runs_.size();) {
            const size_t end = line_of(first).second;
            if (const auto found = direct_by_line_.find(runs_[first].line); found != direct_by_line_.end()) {
                store_command(direct, found->second, StoreMode::Append);
            } else {
                for (size_t j = first; j < end; ++j) {
                    const std::u16string_view text = run_text(runs_[j]);
                    if (text.size() > kDirectMarker.size() && begins_with(text, kDirectMarker))
                        store_command(direct, to_ascii(text.substr(kDirectMarker.size(), kDirectCommandChars)),
                                      StoreMode::Append);
                }
            }
            first = end;
        }
        job_.captures.direct = direct;
    }

    CardJob& job_;
    std::vector<CapturedRun>& runs_;
    bool markers_set_ = false;                   // a start marker of 1 to 9 characters and an end marker
    std::string_view start_;                     // the start marker
    std::u16string end_;                         // the end marker
    std::map<int32_t, std::string> direct_by_line_; // joined "~C7" commands by line number
    std::vector<size_t> line_first_;             // by run: the first run of its line
    std::vector<size_t> line_end_;               // by run: the run after the last of its line
};

} // namespace

bool store_joined_track(PrivateSettings& settings, int track, std::u16string_view candidate)
{
    if (track < 1 || track > 3)
        return false;
    const JoinedTrack& rule = kJoinedTracks[static_cast<size_t>(track - 1)];
    std::string data = to_ascii(candidate.substr(0, std::min(candidate.size(), rule.longest)));
    if (track != 1)
        data.erase(data.find_last_not_of(' ') + 1);
    const std::string_view held = track_text(settings, track, kWholeTrack);
    if (!held.empty()) {
        if (held.size() >= rule.longest)
            return false;
        // The same data again, or data that runs on into another marker, leaves the track as it is.
        if (data.starts_with(held) &&
            (data.size() == held.size() || data.find('~', held.size()) != std::string::npos))
            return false;
    }
    if (!data.empty() && data.back() == '?')
        data.pop_back();
    store_track(settings, track, data);
    return true;
}

void join_captured_lines(CardJob& job)
{
    LineJoiner(job).run();
}

void wipe_captured_runs(const CardJob& job, const ColourSurface* colour, const BlackSurface* black)
{
    for (const CapturedRun& run : job.captured_text.runs) {
        if (run.wipe == 0)
            continue;
        if (colour != nullptr)
            erase_to_white(*colour, run.bounds);
        if (black != nullptr)
            erase_to_white(*black, run.bounds);
    }
}

} // namespace rk::render
