// The emulated printer as the transports see it: a thread-safe PrinterModel with time (busy bit,
// slow replies, timed recovery, download time-outs), the status bytes of the USB and network
// exchanges, fault injection, and the records of what was printed.
#pragma once

#include "rkemu/faults.h"
#include "rkemu/printer_model.h"

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace rk::emu {

using TimePoint = std::chrono::steady_clock::time_point;
using Clock = std::function<TimePoint()>;
using std::chrono::milliseconds;

// Status bits shared by both exchanges.
inline constexpr std::uint8_t kStatusNoError = 0x08;
inline constexpr std::uint8_t kStatusSelected = 0x10;
inline constexpr std::uint8_t kStatusPaperEmpty = 0x20;
inline constexpr std::uint8_t kNetStatusBase = 0x40;
inline constexpr std::uint8_t kNetStatusBusy = 0x80;

struct ErrorOptions {
    std::optional<milliseconds> duration;  // cleared by itself after this time
    bool until_reset = false;              // cleared by the printer's reset command
    std::optional<ErrorKind> kind;         // default: the kind the error table gives the code
};

class Printer {
public:
    // The clock drives busy times, slow replies and timed faults; tests may pass a manual one.
    explicit Printer(PrinterConfig config = {}, Clock clock = {});
    Printer(const Printer&) = delete;
    Printer& operator=(const Printer&) = delete;

    // Host side.
    void write(std::span<const std::uint8_t> bytes);
    void write(std::string_view bytes);
    // Replies that are due now, at most max bytes.
    std::string read(std::size_t max);
    // Waits up to timeout (real time) for a reply.
    std::string read_wait(std::size_t max, milliseconds timeout);
    // A read on the USB exchange: replies first; with none left and the printer stopped, the
    // name of its error ("OUT OF CARD").
    std::string usb_read(std::size_t max, milliseconds timeout);
    // USB status byte: 0x18 ready; 0x08 clear (no error) but busy; 0x38 stopped for supplies
    // (cards, ribbon); 0x30 stopped by a mechanical error; 0x20 is also set while the feeder is
    // empty. nullopt while the USB device is unplugged ("refuse usb").
    std::optional<std::uint8_t> usb_status();
    // Network status byte: 0x40 | the USB bits with "selected" kept | 0x80 while busy (0x58 ready).
    std::uint8_t net_status();
    // The network status port's interruption ("111") drops the download in progress and
    // discards data until "222".
    void interrupt();
    void end_interruption();
    bool interrupted();
    bool in_data();
    std::uint64_t bytes_received();
    // An authorised web-server reset: the printer resets and accepts connections again.
    void web_request(WebRequest request);

    // Supplies and faults.
    void load_cards(std::optional<int> cards);
    void load_ribbon(std::optional<int> prints);
    void raise_error(int code, ErrorOptions options = {});
    void clear_errors(std::optional<int> code = std::nullopt);
    void nak_on(int code, std::string prefix, int nth = 1);
    void busy_for(milliseconds time);
    void no_reply(std::optional<milliseconds> duration);
    void slow_replies(milliseconds delay);
    void refuse(Channel channel, std::optional<milliseconds> duration = std::nullopt);
    void accept_connections(Channel channel);
    void drop(Channel channel);
    void silence_snmp(std::optional<milliseconds> duration);
    void answer_snmp();
    void apply(const FaultScript& script);
    // Incomplete downloads are dropped after this much silence (DATA_TRANSFER_TIME_OUT).
    void set_data_timeout(milliseconds timeout);
    // Busy time after a firmware download.
    void set_firmware_busy(milliseconds time);

    // What the transports ask.
    bool refusing(Channel channel);
    std::uint64_t drops(Channel channel);
    bool snmp_silent();
    // Text the SNMP agent answers for the system description.
    std::string description();
    // A fault of the transport layer (bad frame, oversized length) recorded as an error.
    void transport_error(int code, std::string detail);

    // Records.
    PrinterConfig config() const;
    JobRecord snapshot() const;          // every card so far, with the commands not yet on a card
    std::vector<CardRecord> cards() const;
    std::optional<int> stop_code(); // error code the printer is stopped with
    // Listeners run with the printer's lock held and must not call the printer.
    void set_card_listener(std::function<void(const CardRecord&)> listener);
    void set_command_listener(std::function<void(const ParsedCommand&)> listener);
    void set_error_listener(std::function<void(const ErrorEvent&)> listener);

private:
    struct Chunk {
        TimePoint due;       // not readable before this time
        std::string bytes;
    };
    struct Timer {
        TimePoint due;
        std::function<void()> action; // runs with the lock held
    };

    TimePoint now() const { return clock_(); }
    void run_due();          // timers and download time-out; lock held
    void collect_output();   // model replies into the reply queue; lock held
    void schedule(milliseconds delay, std::function<void()> action);
    std::string take_due(std::size_t max);
    std::uint8_t error_bits() const;
    bool busy() const;
    void apply_directive(const FaultDirective& directive);

    mutable std::mutex mutex_;
    std::condition_variable replies_;
    Clock clock_;
    PrinterModel model_;
    std::deque<Chunk> out_;
    std::vector<Timer> timers_;
    TimePoint busy_until_{};
    std::optional<TimePoint> silent_until_;   // no replies until then (max time: until cleared)
    milliseconds reply_delay_{0};
    std::array<bool, 4> refusing_{};          // by Channel
    std::array<std::uint64_t, 4> drops_{};    // by Channel, bumped by "drop"
    std::optional<TimePoint> snmp_silent_until_;
    bool interrupted_ = false;
    TimePoint last_data_{};
    milliseconds data_timeout_{10000};
    milliseconds firmware_busy_{2000};
    std::uint64_t firmware_seen_ = 0;
};

} // namespace rk::emu
