// The emulated card printer itself, without time or transport: it takes the received bytes,
// keeps the panel images it holds per card side, prints, moves and encodes cards, answers
// queries and acknowledgements, and records every card and error. Not thread-safe; see Printer.
#pragma once

#include "rkemu/card_record.h"
#include "rkemu/stream_parser.h"

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace rk::emu {

enum class ModelFamily : std::uint8_t {
    M820, // two-sided (has a flipper)
    M620, // one-sided
};

struct PrinterConfig {
    std::string model = "820";                  // identification at the start of the version reply
    std::string firmware = "V1.20.16";          // "V<major>.<minor>.<build>"
    int ribbon_code = 2;                        // answer to the ribbon query (2: YMCKO)
    std::optional<int> ribbon_remaining = 500;  // prints left; nullopt: the ribbon never runs out
    std::optional<int> cards;                   // cards in the feeder; nullopt: never runs out
    bool encoder = true;                        // magnetic encoder fitted
    bool flipper = true;                        // can turn a card over
    std::string serial = "RK0000001";
    int offset_x = 0;                           // print offsets answered to "!V 1" / "!V 2"
    int offset_y = 0;
    int heat_tables = 3;                        // heat tables the head offers
    int heat_table = 1;                         // selected heat table (1-based)
    long panels_printed = 0;                    // life counter answered to "!NL"
    std::array<std::string, 3> feeder_tracks;   // what a magnetic read finds; empty: read error
};

PrinterConfig config_for(ModelFamily family);

// Version "V1.20.16" as numbers; nullopt when the text is not of that form.
std::optional<std::array<int, 3>> parse_firmware_version(std::string_view text);

// A stop condition the printer shows in its status until it is cleared.
struct Condition {
    int code = 0;
    ErrorKind kind = ErrorKind::Mechanical;
    bool clear_on_reset = false; // the printer's reset command clears it
};

// Refuse the nth (1-based) command whose text after ESC begins with prefix.
struct NakRule {
    int code = code::kCommand;
    std::string prefix;
    int nth = 1;
    int seen = 0;
};

class PrinterModel : private ParserSink {
public:
    explicit PrinterModel(PrinterConfig config = {});
    PrinterModel(const PrinterModel&) = delete;
    PrinterModel& operator=(const PrinterModel&) = delete;

    void feed(std::span<const std::uint8_t> bytes);
    // The input ended (a decoded file): cut data are reported and a card left in the printer
    // is recorded as not ejected.
    void end_of_stream();
    // Drops a download in progress; with a code, the drop is an error the next acknowledgement
    // reports (time-out), without one it is a host's interruption.
    void drop_download(std::optional<int> error_code, std::string_view why);
    bool in_data() const { return parser_.in_data(); }
    std::uint64_t position() const { return parser_.position(); }

    // Replies produced since the last call.
    std::string take_output();

    const PrinterConfig& config() const { return config_; }
    const std::vector<Condition>& conditions() const { return conditions_; }
    bool paper_empty() const { return cards_.has_value() && *cards_ == 0; }
    bool stopped() const { return !conditions_.empty() || !held_.empty(); }
    bool card_in_printer() const { return card_.has_value(); }
    Side side() const { return side_; }
    std::optional<int> cards_left() const { return cards_; }
    std::optional<int> ribbon_left() const { return ribbon_; }
    std::uint64_t firmware_downloads() const { return record_.firmware.size(); }

    // Conditions and supplies; clearing or loading resumes held work.
    void raise(Condition condition, std::string detail = {});
    void clear(std::optional<int> code = std::nullopt);
    void load_cards(std::optional<int> cards);
    void load_ribbon(std::optional<int> prints);
    void add_nak_rule(NakRule rule);
    // What the reset command does.
    void reset(std::string_view why);
    void note_event(std::string event);
    // An error found outside the command stream (transport); recorded, not acknowledged.
    void note_error(ErrorEvent error);
    void note_web_request(WebRequest request);

    const JobRecord& record() const { return record_; }
    // Called with every card as it leaves the printer.
    void set_card_listener(std::function<void(const CardRecord&)> listener) { on_card_ = std::move(listener); }
    // Called with every command as it arrives.
    void set_command_listener(std::function<void(const ParsedCommand&)> listener) { on_command_ = std::move(listener); }
    // Called with every error as it is raised.
    void set_error_listener(std::function<void(const ErrorEvent&)> listener) { on_error_ = std::move(listener); }
    // Commands received since the last card left the printer (the card in the printer's, if any).
    const std::vector<CommandEntry>& open_commands() const { return card_ ? card_->commands : preparing_.commands; }

private:
    using Event = std::variant<ParsedCommand, ImageDownload>;
    enum class Exec : std::uint8_t { Done, Blocked };

    struct HeldSide {
        std::array<ImageRef, kDyePanelByNumber.size()> dye; // by dye panel number
        ImageRef black;                                      // one-bit black image, with "L" areas
        std::vector<AreaCommand> black_areas;                // "L" areas drawn since "F"
        std::vector<AreaCommand> overlay_areas;              // "vL" areas since "vF"
        ImageRef overlay_bitmap;                             // "vG" bitmap since "vF"
    };

    void on_command(ParsedCommand&& command) override;
    void on_image(ImageDownload&& image) override;
    void on_firmware(const FirmwareDownload& download) override;
    void on_error(const ErrorEvent& error) override;

    void accept(Event&& event);
    void resume();
    Exec execute(const Event& event);
    Exec execute_command(const ParsedCommand& command);
    void store_image(const ImageDownload& image);
    bool immediate(std::string_view word) const;
    bool refused_by_rule(const ParsedCommand& command);

    void command_error(std::uint64_t offset, int code, std::string detail);
    void reply(std::string_view text) { output_.append(text); }
    void acknowledge();
    void answer_query(const ParsedCommand& command, std::string_view word, const std::vector<std::string_view>& fields);

    Exec print(Panel panel, const ParsedCommand& command, ImageRef image);
    bool feed_card();
    bool charge_ribbon();
    void finish_card(std::string ended_by, bool ejected);
    Exec move(const ParsedCommand& command, std::string_view word, const std::vector<std::string_view>& fields);
    Exec magnetic(const ParsedCommand& command, std::string_view word, const std::vector<std::string_view>& fields);
    Exec area(const ParsedCommand& command, const std::vector<std::string_view>& fields, bool overlay);
    Exec test_card(const ParsedCommand& command, int kind);
    CardRecord& context() { return card_ ? *card_ : preparing_; }
    HeldSide& held() { return held_images_[static_cast<std::size_t>(side_)]; }
    SideRecord& printed_side() { return card_->side(side_); }

    PrinterConfig config_;
    StreamParser parser_;
    std::string output_;                       // replies not yet taken
    std::optional<ErrorEvent> unreported_;     // first refused command since the last acknowledgement
    std::vector<Condition> conditions_;        // stop conditions shown, first is reported
    std::deque<Event> held_;                   // work waiting for the conditions to clear
    std::vector<NakRule> nak_rules_;
    bool refuse_next_image_ = false;           // a rule refused the header of the coming image

    std::optional<int> cards_;
    std::optional<int> ribbon_;
    std::array<HeldSide, 2> held_images_;      // images held per card side, for prints and copies
    std::array<std::optional<std::string>, 3> tracks_; // magnetic data waiting for "&E*"
    std::optional<CardRecord> card_;           // card in the printer
    CardRecord preparing_;                     // commands and errors before the next card
    Side side_ = Side::Front;                  // side of the card facing the head
    std::array<bool, 2> ribbon_charged_ = {};  // a panel set was used for this side of the card
    int cards_started_ = 0;

    JobRecord record_;
    std::function<void(const CardRecord&)> on_card_;
    std::function<void(const ParsedCommand&)> on_command_;
    std::function<void(const ErrorEvent&)> on_error_;
};

} // namespace rk::emu
