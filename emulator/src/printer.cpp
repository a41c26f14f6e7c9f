// Time, status bytes, fault injection and locking around the printer model.
#include "rkemu/printer.h"

#include <algorithm>

namespace rk::emu {

namespace {

// Wraps a PrinterModel for transports and tests. Every public call takes mutex_, and most first
// call run_due to fire due timers, expire silence windows, drop a stalled download and move the
// model's new replies into out_. Replies wait in out_ with a due time of now plus reply_delay_ and
// are handed out in order by read, read_wait and usb_read. Fault injection and fault scripts
// change the model, the busy window, per-channel refusal flags, drop counters and the reply and
// SNMP silence windows, with timed undo steps queued in timers_. Time comes from the injected
// clock, except for the real-time timeout in read_wait.
constexpr TimePoint kForever = TimePoint::max();

// Maps a Channel's enum value to its slot in refusing_ and drops_.
std::size_t channel_index(Channel channel)
{
    return static_cast<std::size_t>(channel);
}

} // namespace

// A null clock falls back to steady_clock. last_data_ starts at construction, so the data timeout
// is measured from then until the first write.
Printer::Printer(PrinterConfig config, Clock clock)
    : clock_(clock ? std::move(clock) : Clock([] { return std::chrono::steady_clock::now(); })),
      model_(std::move(config))
{
    last_data_ = now();
}

void Printer::write(std::string_view bytes)
{
    write(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

// Bytes arriving while interrupted are discarded without touching last_data_ or the model.
void Printer::write(std::span<const std::uint8_t> bytes)
{
    std::lock_guard lock(mutex_);
    run_due();
    if (interrupted_ || bytes.empty())
        return;
    last_data_ = now();
    model_.feed(bytes);
    // A change in the model's firmware download count extends the busy window by firmware_busy_.
    // std::max never shortens a window already set further out.
    if (model_.firmware_downloads() != firmware_seen_) {
        firmware_seen_ = model_.firmware_downloads();
        busy_until_ = std::max(busy_until_, now() + firmware_busy_);
    }
    collect_output();
}

// Moves whatever the model has queued into out_. During a no-reply window the reply is still taken
// from the model but thrown away rather than delayed, so it never reaches the host. Waiters in
// read_wait are woken for each queued chunk.
void Printer::collect_output()
{
    std::string reply = model_.take_output();
    if (reply.empty())
        return;
    if (silent_until_ && now() < *silent_until_)
        return;
    out_.push_back(Chunk{now() + reply_delay_, std::move(reply)});
    replies_.notify_all();
}

void Printer::run_due()
{
    TimePoint t = now();
    // Timers may schedule further timers; run in rounds until none is due.
    for (;;) {
        auto it = std::find_if(timers_.begin(), timers_.end(), [&](const Timer& timer) { return timer.due <= t; });
        if (it == timers_.end())
            break;
        // Timer actions run here with mutex_ held. Each is moved out and erased before it runs,
        // because it may push new timers and invalidate the iterator.
        auto action = std::move(it->action);
        timers_.erase(it);
        action();
    }
    // An open download that has had no bytes for longer than data_timeout_ is dropped with a
    // transfer time-out error.
    if (model_.in_data() && t - last_data_ > data_timeout_)
        model_.drop_download(code::kTransferTimeOut, "download stopped arriving");
    // Ended silence windows are cleared, so the has_value checks elsewhere see them as over.
    if (silent_until_ && t >= *silent_until_)
        silent_until_.reset();
    if (snmp_silent_until_ && t >= *snmp_silent_until_)
        snmp_silent_until_.reset();
    collect_output();
}

// The delay is measured from the injected clock at scheduling time. The action runs on the first
// run_due at or after that point, not on a thread of its own.
void Printer::schedule(milliseconds delay, std::function<void()> action)
{
    timers_.push_back(Timer{now() + delay, std::move(action)});
}

// Takes up to max bytes from the front chunks whose due time has passed, splitting a chunk when
// max runs out; the rest stays at the front with its due time. A chunk not yet due blocks all
// later ones, even due ones. Example: max 4 with due chunks "AB" and "CDEF" returns "ABCD" and
// leaves "EF".
std::string Printer::take_due(std::size_t max)
{
    std::string result;
    TimePoint t = now();
    while (!out_.empty() && result.size() < max && out_.front().due <= t) {
        Chunk& chunk = out_.front();
        std::size_t take = std::min(max - result.size(), chunk.bytes.size());
        result.append(chunk.bytes, 0, take);
        chunk.bytes.erase(0, take);
        if (chunk.bytes.empty())
            out_.pop_front();
    }
    return result;
}

std::string Printer::read(std::size_t max)
{
    std::lock_guard lock(mutex_);
    run_due();
    return take_due(max);
}

// Max 0 returns at once with nothing. The deadline uses the real steady clock, so a fake injected
// clock neither stretches nor shortens the wait. The lock is released while waiting.
std::string Printer::read_wait(std::size_t max, milliseconds timeout)
{
    auto deadline = std::chrono::steady_clock::now() + timeout;
    std::unique_lock lock(mutex_);
    for (;;) {
        run_due();
        std::string got = take_due(max);
        if (!got.empty() || max == 0)
            return got;
        auto real_now = std::chrono::steady_clock::now();
        if (real_now >= deadline)
            return got;
        // Short slices: replies may fall due on the clock without anyone notifying.
        replies_.wait_for(lock, std::min<std::chrono::steady_clock::duration>(deadline - real_now, milliseconds(5)));
    }
}

std::string Printer::usb_read(std::size_t max, milliseconds timeout)
{
    {
        std::lock_guard lock(mutex_);
        run_due();
        bool silent = silent_until_.has_value();
        // While a stop condition is active, nothing is queued and replies are not silenced, the
        // USB read answers at once with the name of the first condition, cut to max bytes. It does
        // not wait.
        if (out_.empty() && !silent && !model_.conditions().empty() && max > 0) {
            std::string name(usb_error_name(model_.conditions().front().code));
            return name.substr(0, max);
        }
    }
    // The lock is released before read_wait, which takes it again itself.
    return read_wait(max, timeout);
}

// Reads busy_until_ without locking; the callers in this file hold mutex_.
bool Printer::busy() const
{
    return now() < busy_until_;
}

// Only the first stop condition decides the bits. None gives the no-error bit, plus paper-empty
// when the model reports it. A supply error gives both bits, a mechanical error only paper-empty,
// and a command error none.
std::uint8_t Printer::error_bits() const
{
    if (model_.conditions().empty())
        return kStatusNoError | (model_.paper_empty() ? kStatusPaperEmpty : 0);
    switch (model_.conditions().front().kind) {
    case ErrorKind::Supply:
        return kStatusNoError | kStatusPaperEmpty;
    case ErrorKind::Mechanical:
        return kStatusPaperEmpty;
    case ErrorKind::Command:
        return 0;
    }
    return 0;
}

std::optional<std::uint8_t> Printer::usb_status()
{
    std::lock_guard lock(mutex_);
    run_due();
    // Returns nothing while USB connections are refused; otherwise the selected bit is added only
    // when not busy.
    if (refusing_[channel_index(Channel::Usb)])
        return std::nullopt;
    return static_cast<std::uint8_t>(error_bits() | (busy() ? 0 : kStatusSelected));
}

std::uint8_t Printer::net_status()
{
    std::lock_guard lock(mutex_);
    run_due();
    // Unlike usb_status, this ignores refusal, always sets the selected bit and marks busy with
    // its own bit.
    return static_cast<std::uint8_t>(kNetStatusBase | kStatusSelected | error_bits() | (busy() ? kNetStatusBusy : 0));
}

void Printer::interrupt()
{
    std::lock_guard lock(mutex_);
    run_due();
    interrupted_ = true;
    // The open download is dropped with no error code, so it is only noted as an event. Later
    // writes are ignored until end_interruption.
    model_.drop_download(std::nullopt, "download interrupted by the host");
    model_.note_event("interruption started");
}

void Printer::end_interruption()
{
    std::lock_guard lock(mutex_);
    // Does not run timers. The event is noted only when an interruption was active.
    if (interrupted_)
        model_.note_event("interruption ended");
    interrupted_ = false;
}

bool Printer::interrupted()
{
    std::lock_guard lock(mutex_);
    run_due();
    return interrupted_;
}

bool Printer::in_data()
{
    std::lock_guard lock(mutex_);
    run_due();
    return model_.in_data();
}

std::uint64_t Printer::bytes_received()
{
    std::lock_guard lock(mutex_);
    run_due();
    return model_.position();
}

void Printer::web_request(WebRequest request)
{
    std::lock_guard lock(mutex_);
    run_due();
    bool reset = request.authorized;
    model_.note_web_request(std::move(request));
    // Every request is recorded, but only an authorized one resets the model, clears all channel
    // refusals and ends an interruption. Drop counters, the busy window and the silence windows
    // are left as they are.
    if (!reset)
        return;
    model_.reset("web server");
    refusing_ = {};
    interrupted_ = false;
    collect_output();
}

void Printer::load_cards(std::optional<int> cards)
{
    std::lock_guard lock(mutex_);
    model_.load_cards(cards);
    collect_output();
}

void Printer::load_ribbon(std::optional<int> prints)
{
    std::lock_guard lock(mutex_);
    model_.load_ribbon(prints);
    collect_output();
}

void Printer::raise_error(int code, ErrorOptions options)
{
    std::lock_guard lock(mutex_);
    // The kind defaults from the code.
    Condition condition{code, options.kind.value_or(default_error_kind(code)), options.until_reset};
    model_.raise(condition, "raised by fault injection");
    // The timer clears by code, so it also removes a condition with the same code raised again
    // later. The model ignores a raise whose code is already active, but the timer is still
    // scheduled.
    if (options.duration)
        schedule(*options.duration, [this, code] { model_.clear(code); });
}

void Printer::clear_errors(std::optional<int> code)
{
    std::lock_guard lock(mutex_);
    model_.clear(code);
    collect_output();
}

void Printer::nak_on(int code, std::string prefix, int nth)
{
    std::lock_guard lock(mutex_);
    // The rule's seen counter starts at 0. The model refuses only the command on which the count
    // of matching commands equals nth.
    model_.add_nak_rule(NakRule{code, std::move(prefix), nth, 0});
}

void Printer::busy_for(milliseconds time)
{
    std::lock_guard lock(mutex_);
    busy_until_ = std::max(busy_until_, now() + time);
}

void Printer::no_reply(std::optional<milliseconds> duration)
{
    std::lock_guard lock(mutex_);
    // Without a duration, replies stay silenced until another call sets a new window; the clock
    // never reaches kForever.
    silent_until_ = duration ? now() + *duration : kForever;
}

void Printer::slow_replies(milliseconds delay)
{
    std::lock_guard lock(mutex_);
    // Applies only to replies collected from now on; chunks already in out_ keep their due times.
    reply_delay_ = delay;
}

void Printer::refuse(Channel channel, std::optional<milliseconds> duration)
{
    std::lock_guard lock(mutex_);
    refusing_[channel_index(channel)] = true;
    // The timer sets the flag back to false, whatever has happened to it since.
    if (duration)
        schedule(*duration, [this, channel] { refusing_[channel_index(channel)] = false; });
}

void Printer::accept_connections(Channel channel)
{
    std::lock_guard lock(mutex_);
    refusing_[channel_index(channel)] = false;
}

void Printer::drop(Channel channel)
{
    std::lock_guard lock(mutex_);
    // Only counts the request; the counter is read back through drops.
    ++drops_[channel_index(channel)];
}

void Printer::silence_snmp(std::optional<milliseconds> duration)
{
    std::lock_guard lock(mutex_);
    snmp_silent_until_ = duration ? now() + *duration : kForever;
}

void Printer::answer_snmp()
{
    std::lock_guard lock(mutex_);
    snmp_silent_until_.reset();
}

void Printer::set_data_timeout(milliseconds timeout)
{
    std::lock_guard lock(mutex_);
    data_timeout_ = timeout;
}

void Printer::set_firmware_busy(milliseconds time)
{
    std::lock_guard lock(mutex_);
    firmware_busy_ = time;
}

void Printer::apply(const FaultScript& script)
{
    std::lock_guard lock(mutex_);
    // Directives with a zero offset run at once, in script order. Others become timers measured
    // from now, each holding its own copy of the directive.
    for (const auto& directive : script.directives) {
        if (directive.at.count() == 0)
            apply_directive(directive);
        else
            schedule(directive.at, [this, directive] { apply_directive(directive); });
    }
    collect_output();
}

// Runs one directive with the lock held.
void Printer::apply_directive(const FaultDirective& d)
{
    // Runs with mutex_ held, both when called from apply and from a timer inside run_due.
    auto for_time = d.duration;
    switch (d.action) {
    case FaultAction::Cards:
        model_.load_cards(d.number);
        // An emptied feeder with a duration is refilled afterwards with no card count, which the
        // model treats as unlimited.
        if (d.number && *d.number == 0 && for_time)
            schedule(*for_time, [this] { model_.load_cards(std::nullopt); });
        break;
    case FaultAction::Ribbon:
        model_.load_ribbon(d.number);
        if (d.number && *d.number == 0 && for_time)
            schedule(*for_time, [this] { model_.load_ribbon(std::nullopt); });
        break;
    case FaultAction::Error: {
        // An error directive without a number raises the head-open code, with its kind derived
        // from the code.
        int code = d.number.value_or(code::kHeadOpen);
        model_.raise(Condition{code, default_error_kind(code), d.until_reset}, "raised by fault script");
        if (for_time)
            schedule(*for_time, [this, code] { model_.clear(code); });
        break;
    }
    case FaultAction::Clear:
        model_.clear(d.number);
        break;
    case FaultAction::Nak:
        model_.add_nak_rule(NakRule{d.number.value_or(code::kCommand), d.prefix, d.nth, 0});
        break;
    case FaultAction::Busy:
        // Busy with no duration adds nothing, and std::max keeps a longer window already set.
        busy_until_ = std::max(busy_until_, now() + for_time.value_or(milliseconds(0)));
        break;
    case FaultAction::NoReply:
        silent_until_ = for_time ? now() + *for_time : kForever;
        break;
    case FaultAction::SlowReply:
        // Without a duration, the reply delay goes back to zero.
        reply_delay_ = for_time.value_or(milliseconds(0));
        break;
    case FaultAction::Refuse: {
        Channel channel = d.channel;
        refusing_[channel_index(channel)] = true;
        if (for_time)
            schedule(*for_time, [this, channel] { refusing_[channel_index(channel)] = false; });
        break;
    }
    case FaultAction::Accept:
        refusing_[channel_index(d.channel)] = false;
        break;
    case FaultAction::Drop:
        ++drops_[channel_index(d.channel)];
        break;
    case FaultAction::SnmpSilent:
        snmp_silent_until_ = for_time ? now() + *for_time : kForever;
        break;
    case FaultAction::SnmpAnswer:
        snmp_silent_until_.reset();
        break;
    }
}

bool Printer::refusing(Channel channel)
{
    std::lock_guard lock(mutex_);
    run_due();
    return refusing_[channel_index(channel)];
}

std::uint64_t Printer::drops(Channel channel)
{
    std::lock_guard lock(mutex_);
    run_due();
    return drops_[channel_index(channel)];
}

bool Printer::snmp_silent()
{
    std::lock_guard lock(mutex_);
    run_due();
    return snmp_silent_until_.has_value();
}

std::string Printer::description()
{
    std::lock_guard lock(mutex_);
    return "Card printer " + model_.config().model + " " + model_.config().firmware;
}

void Printer::transport_error(int code, std::string detail)
{
    std::lock_guard lock(mutex_);
    // Recorded through note_error, so unlike errors reported through the model's on_error it does
    // not turn the next "E" reply into a NAK.
    model_.note_error(ErrorEvent{model_.position(), code, std::move(detail)});
}

PrinterConfig Printer::config() const
{
    std::lock_guard lock(mutex_);
    // Returns the model's configuration with the live card and ribbon counts in place of the
    // loaded ones.
    PrinterConfig config = model_.config();
    config.cards = model_.cards_left();
    config.ribbon_remaining = model_.ribbon_left();
    return config;
}

JobRecord Printer::snapshot() const
{
    std::lock_guard lock(mutex_);
    JobRecord record = model_.record();
    record.loose_commands = model_.open_commands();
    return record;
}

std::vector<CardRecord> Printer::cards() const
{
    std::lock_guard lock(mutex_);
    return model_.record().cards;
}

std::optional<int> Printer::stop_code()
{
    std::lock_guard lock(mutex_);
    run_due();
    // Reports the code of the first active condition, the same one acknowledge and error_bits use.
    if (model_.conditions().empty())
        return std::nullopt;
    return model_.conditions().front().code;
}

void Printer::set_card_listener(std::function<void(const CardRecord&)> listener)
{
    std::lock_guard lock(mutex_);
    // Listeners go to the model, so they are called from inside model calls made while mutex_ is
    // held.
    model_.set_card_listener(std::move(listener));
}

void Printer::set_command_listener(std::function<void(const ParsedCommand&)> listener)
{
    std::lock_guard lock(mutex_);
    model_.set_command_listener(std::move(listener));
}

void Printer::set_error_listener(std::function<void(const ErrorEvent&)> listener)
{
    std::lock_guard lock(mutex_);
    model_.set_error_listener(std::move(listener));
}

} // namespace rk::emu
