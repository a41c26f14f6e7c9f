// The time source: the scale between platform and real time (RK_TIME_SCALE), Sleep, the tick
// counts and the record of the waits asked for; see timesrc.h and system.h.
//
// Platform time runs 1/scale times as fast as real time: at scale 0.01 a Sleep(5000) lasts 50 ms
// of real time, and GetTickCount advances by 5000 across it, so callers that measure their own
// waits see the lengths they asked for.
#include "timesrc.h"

#include <rkplatform/system.h>
#include <rkplatform/winbase.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

namespace rk::platform {

namespace {

using Clock = std::chrono::steady_clock;

// A long-running process (the front end printing for hours) keeps only this many of the latest
// recorded waits; tests look at a handful.
constexpr size_t kMaxRecordedWaits = 100000;

// RK_TIME_SCALE as a positive finite number; anything else (unset, empty, trailing text, zero,
// negative, NaN, infinite) means real time.
double scale_from(const char* text)
{
    if (text == nullptr || *text == '\0')
        return 1.0;
    char* end = nullptr;
    double value = std::strtod(text, &end);
    if (end == text || *end != '\0' || !std::isfinite(value) || value <= 0.0)
        return 1.0;
    return value;
}

double valid_scale(double scale)
{
    return std::isfinite(scale) && scale > 0.0 ? scale : 1.0;
}

struct TimeSource {
    std::mutex lock;                // guards every field below
    double scale;                   // real seconds per platform second
    Clock::time_point anchor_real;  // real time at the last change of scale
    double anchor_ms;               // platform milliseconds at anchor_real
    std::deque<DWORD> waits;        // recorded waits, oldest first

    TimeSource()
        : scale(scale_from(std::getenv("RK_TIME_SCALE")))
        , anchor_real(Clock::now())
        // Starts at the real monotonic clock, which counts from boot like the platform's ticks.
        , anchor_ms(std::chrono::duration<double, std::milli>(anchor_real.time_since_epoch()).count())
    {
    }

    // Platform milliseconds now; caller holds the lock.
    double now_ms(Clock::time_point real_now) const
    {
        return anchor_ms + std::chrono::duration<double, std::milli>(real_now - anchor_real).count() / scale;
    }
};

TimeSource& source()
{
    static TimeSource instance; // process-wide clock and wait record, guarded by instance.lock
    return instance;
}

void record(DWORD platform_ms)
{
    auto& s = source();
    std::lock_guard guard(s.lock);
    if (s.waits.size() == kMaxRecordedWaits)
        s.waits.pop_front();
    s.waits.push_back(platform_ms);
}

} // namespace

double time_scale()
{
    auto& s = source();
    std::lock_guard guard(s.lock);
    return s.scale;
}

void set_time_scale(double scale)
{
    scale = valid_scale(scale);
    auto& s = source();
    {
        std::lock_guard guard(s.lock);
        // Re-anchoring keeps the tick count continuous across the change.
        Clock::time_point now = Clock::now();
        s.anchor_ms = s.now_ms(now);
        s.anchor_real = now;
        s.scale = scale;
    }
    // Processes started from here run on the same scale.
    char text[32];
    std::snprintf(text, sizeof text, "%.17g", scale);
    setenv("RK_TIME_SCALE", text, 1);
}

std::vector<DWORD> recorded_waits()
{
    auto& s = source();
    std::lock_guard guard(s.lock);
    return {s.waits.begin(), s.waits.end()};
}

void clear_recorded_waits()
{
    auto& s = source();
    std::lock_guard guard(s.lock);
    s.waits.clear();
}

std::chrono::nanoseconds real_span(DWORD platform_ms)
{
    double ns = static_cast<double>(platform_ms) * time_scale() * 1e6;
    return std::chrono::nanoseconds(static_cast<std::chrono::nanoseconds::rep>(std::llround(ns)));
}

std::optional<Clock::time_point> begin_wait(DWORD platform_ms)
{
    if (platform_ms == INFINITE)
        return std::nullopt;
    if (platform_ms != 0)
        record(platform_ms);
    return Clock::now() + real_span(platform_ms);
}

} // namespace rk::platform

RKAPI void Sleep(DWORD milliseconds)
{
    using namespace std::chrono_literals;
    if (milliseconds == INFINITE) {
        for (;;)
            std::this_thread::sleep_for(24h);
    }
    if (milliseconds == 0) {
        std::this_thread::yield();
        return;
    }
    auto deadline = rk::platform::begin_wait(milliseconds);
    std::this_thread::sleep_until(*deadline);
}

RKAPI ULONGLONG GetTickCount64()
{
    auto& s = rk::platform::source();
    std::lock_guard guard(s.lock);
    return static_cast<ULONGLONG>(s.now_ms(std::chrono::steady_clock::now()));
}

RKAPI DWORD GetTickCount()
{
    return static_cast<DWORD>(GetTickCount64());
}
