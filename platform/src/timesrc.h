// The platform's clock inside the library: turns the milliseconds that callers ask for into
// real time under the time scale, and keeps the record of the waits asked for.
#pragma once

#include <rkplatform/wintypes.h>

#include <chrono>
#include <optional>

namespace rk::platform {

// Real time that `platform_ms` platform milliseconds last under the current scale.
std::chrono::nanoseconds real_span(DWORD platform_ms);

// Starts a wait of `platform_ms` as the caller asked for it: records it when it is a timed wait
// and returns its real-time deadline, or nothing for INFINITE.
//
// What is recorded: every Sleep and every wait whose length is neither 0 nor INFINITE. A zero
// length is a poll that never pauses, and INFINITE is no length at all; recording either would
// only bury the pauses a test looks for under the noise of polling loops.
std::optional<std::chrono::steady_clock::time_point> begin_wait(DWORD platform_ms);

} // namespace rk::platform
