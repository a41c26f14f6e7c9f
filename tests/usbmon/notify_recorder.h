// The stand-in for rkAsyncUIServer that the monitor tests place where the monitor loads it: it
// records every SendAsyncNotification and, like the real sender, holds the caller until the
// message is dismissed by the test (the user pressing OK) or closed by a close request for its
// printer. The recorder lives in the test library; the test reaches it through the library's
// export "rk_test_notify_recorder".
#pragma once

#include <rkcommon/notify_message.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace rk::usbmon::test {

struct NotifyCall {
    std::u16string printer;              // first argument of the call
    rk::common::NOTIFY_MESSAGE message;  // the record as received
};

class NotifyRecorder {
public:
    // SendAsyncNotification: a close request closes the printer's open messages and returns; any
    // other message returns once it is dismissed or closed.
    void deliver(std::u16string printer, const rk::common::NOTIFY_MESSAGE& message)
    {
        std::unique_lock guard(lock_);
        calls_.push_back({printer, message});
        changed_.notify_all();
        if (rk::common::is_close_request(message)) {
            std::erase_if(open_, [&](const Open& m) { return m.printer == printer; });
            changed_.notify_all();
            return;
        }
        if (auto_dismiss_)
            return;
        uint64_t id = next_id_++;
        open_.push_back({id, printer});
        changed_.wait(guard, [&] {
            return std::none_of(open_.begin(), open_.end(), [&](const Open& m) { return m.id == id; });
        });
    }

    // Waits (real time, as a bound only) until `count` calls have arrived.
    bool wait_for_calls(size_t count, std::chrono::milliseconds limit = std::chrono::seconds(20))
    {
        std::unique_lock guard(lock_);
        return changed_.wait_for(guard, limit, [&] { return calls_.size() >= count; });
    }
    // Waits until a message is open (shown and not yet answered).
    bool wait_for_open(std::chrono::milliseconds limit = std::chrono::seconds(20))
    {
        std::unique_lock guard(lock_);
        return changed_.wait_for(guard, limit, [&] { return !open_.empty(); });
    }
    // The user presses OK on every open message.
    void dismiss()
    {
        std::lock_guard guard(lock_);
        open_.clear();
        changed_.notify_all();
    }
    // From now on messages return at once, as if dismissed straight away.
    void set_auto_dismiss(bool on)
    {
        std::lock_guard guard(lock_);
        auto_dismiss_ = on;
        if (on)
            open_.clear();
        changed_.notify_all();
    }
    std::vector<NotifyCall> calls()
    {
        std::lock_guard guard(lock_);
        return calls_;
    }
    size_t open_messages()
    {
        std::lock_guard guard(lock_);
        return open_.size();
    }

private:
    struct Open {
        uint64_t id;
        std::u16string printer;
    };
    std::mutex lock_;                   // guards everything below
    std::condition_variable changed_;   // a call came, or a message was answered
    std::vector<NotifyCall> calls_;
    std::vector<Open> open_;
    uint64_t next_id_ = 1;
    bool auto_dismiss_ = false;
};

} // namespace rk::usbmon::test
