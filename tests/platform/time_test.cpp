// The time source: the scale, the recorded waits, and tick counts that follow scaled sleeps.
#include "test_root.h"

#include <rkplatform/system.h>
#include <rkplatform/winbase.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

// The environment of this process, which scale_of_child copies to build the child's environment.
extern char** environ;

namespace {

// Runs on RootTest's setup. TimeScaleTest below adds a scale parameter to it.
class TimeTest : public rk::test::RootTest {};

TEST_F(TimeTest, RecordsTheMillisecondsOfEverySleepAndTimedWait)
{
    HANDLE clear = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE set = CreateEventW(nullptr, TRUE, TRUE, nullptr);
    // A wait for all of both can never succeed because clear is never signalled, so the
    // WaitForMultipleObjects call below always runs out its 75 ms.
    HANDLE both[] = {clear, set};
    // Starts the record empty so that only the waits of this test are compared.
    rk::platform::clear_recorded_waits();

    Sleep(250);
    Sleep(0);                                          // a yield, not a pause
    EXPECT_EQ(WaitForSingleObject(clear, 40), WAIT_TIMEOUT);
    EXPECT_EQ(WaitForSingleObject(clear, 0), WAIT_TIMEOUT);    // a poll
    EXPECT_EQ(WaitForSingleObject(set, INFINITE), WAIT_OBJECT_0); // no length to record
    EXPECT_EQ(WaitForSingleObject(set, 15000), WAIT_OBJECT_0);   // recorded even when it ends at once
    EXPECT_EQ(WaitForMultipleObjects(2, both, TRUE, 75), WAIT_TIMEOUT);
    // Zero-length sleeps, zero-length polls and INFINITE waits leave no entry. The 15000 ms wait
    // on the signalled event is recorded although it returns at once, so the record holds the
    // lengths asked for, not the time spent.
    EXPECT_EQ(rk::platform::recorded_waits(), (std::vector<DWORD>{250, 40, 15000, 75}));

    rk::platform::clear_recorded_waits();
    EXPECT_TRUE(rk::platform::recorded_waits().empty());
    CloseHandle(clear);
    CloseHandle(set);
}

TEST_F(TimeTest, RecordsWaitsFromManyThreadsWithoutLosingAny)
{
    // Thread t sleeps t + 1 ms each time, so 4 threads of 200 sleeps give 800 entries: 200 each of
    // 1, 2, 3 and 4. A lost or torn entry breaks either the size or one of the counts.
    constexpr int kThreads = 4, kSleeps = 200;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < kSleeps; ++i)
                Sleep(static_cast<DWORD>(t + 1));
        });
    for (auto& thread : threads)
        thread.join();
    std::vector<DWORD> waits = rk::platform::recorded_waits();
    // ASSERT so the counts below are never checked against a short list.
    ASSERT_EQ(waits.size(), static_cast<size_t>(kThreads * kSleeps));
    for (int t = 0; t < kThreads; ++t)
        EXPECT_EQ(std::count(waits.begin(), waits.end(), static_cast<DWORD>(t + 1)), kSleeps) << t;
}

// Each test below runs once for every scale listed in INSTANTIATE_TEST_SUITE_P.
class TimeScaleTest : public TimeTest, public ::testing::WithParamInterface<double> {};

// Across a scaled sleep the tick count moves by what was asked, not by the real time that passed.
// The upper bound only catches a clock scaled twice (or not at all in the other direction); it
// leaves a second of real time for a busy machine.
TEST_P(TimeScaleTest, TickCountAdvancesByTheAskedMillisecondsAcrossASleep)
{
    double scale = GetParam();
    // At 0.01 the 5000 ms sleep takes about 50 ms of real time. The upper bound is 5000 + 1000 /
    // 0.01 = 105000 tick ms, which is one second of real time at that scale; at 0.05 it is 5000 +
    // 20000.
    rk::platform::set_time_scale(scale);
    ULONGLONG before = GetTickCount64();
    DWORD before32 = GetTickCount();
    Sleep(5000);
    ULONGLONG elapsed = GetTickCount64() - before;
    // The 32-bit difference is unsigned, so it still comes out right if GetTickCount wraps between
    // the two readings.
    DWORD elapsed32 = GetTickCount() - before32;
    EXPECT_GE(elapsed, 5000u);
    EXPECT_LT(elapsed, 5000u + static_cast<ULONGLONG>(1000 / scale));
    EXPECT_GE(elapsed32, 5000u);
    EXPECT_LT(elapsed32, 5000u + static_cast<DWORD>(1000 / scale));
}

TEST_P(TimeScaleTest, TimedOutWaitLastsTheAskedMillisecondsOnTheTickCount)
{
    rk::platform::set_time_scale(GetParam());
    HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    ULONGLONG before = GetTickCount64();
    EXPECT_EQ(WaitForSingleObject(event, 3000), WAIT_TIMEOUT);
    // Only a lower bound is checked, so a slow machine can make the wait longer but never shorter
    // than asked.
    EXPECT_GE(GetTickCount64() - before, 3000u);
    CloseHandle(event);
}

INSTANTIATE_TEST_SUITE_P(TimeScales, TimeScaleTest, ::testing::Values(0.01, 0.05));

TEST_F(TimeTest, TickCountRunsOnWithoutAJumpWhenTheScaleChanges)
{
    rk::platform::set_time_scale(0.01);
    // At 0.01 this sleep moves the tick count 1000 ms in about 10 ms of real time, so the tick
    // count no longer matches real time when the scale changes.
    Sleep(1000);
    ULONGLONG before = GetTickCount64();
    rk::platform::set_time_scale(1.0);
    ULONGLONG after = GetTickCount64();
    rk::platform::set_time_scale(0.01);
    ULONGLONG last = GetTickCount64();
    EXPECT_GE(after, before);
    // A step back or a difference beyond these bounds would be a jump. At 1.0 the bound is a
    // second; after the switch back to 0.01, 100000 tick ms is also one second of real time.
    EXPECT_LT(after - before, 1000u);
    EXPECT_GE(last, after);
    EXPECT_LT(last - after, 100000u);
}

TEST_F(TimeTest, SetTimeScaleRefusesWhatIsNotAPositiveNumber)
{
    struct Row {
        double given;
        double kept;
    };
    // Each refused value leaves 1.0, not the 3.0 set by the row before it. A refusal therefore
    // returns the scale to real time rather than keeping the previous scale.
    const Row rows[] = {{0.25, 0.25}, {3.0, 3.0}, {0.0, 1.0}, {-2.0, 1.0}, {std::nan(""), 1.0}, {INFINITY, 1.0}};
    for (const Row& row : rows) {
        rk::platform::set_time_scale(row.given);
        EXPECT_EQ(rk::platform::time_scale(), row.kept) << row.given;
    }
}

// The time scale a freshly started process reports, with RK_TIME_SCALE set to `value` (or
// removed when null).
std::optional<double> scale_of_child(const char* value)
{
    std::vector<std::string> env_text;
    // The 14 bytes compared are the whole "RK_TIME_SCALE=" prefix, so every inherited setting is
    // dropped before the row's own value is added.
    for (char** e = environ; *e != nullptr; ++e)
        if (std::strncmp(*e, "RK_TIME_SCALE=", 14) != 0)
            env_text.emplace_back(*e);
    if (value != nullptr)
        env_text.push_back(std::string("RK_TIME_SCALE=") + value);
    // env holds pointers into env_text's strings, so env_text must stay alive and unchanged until
    // posix_spawn has returned.
    std::vector<char*> env;
    for (auto& text : env_text)
        env.push_back(text.data());
    env.push_back(nullptr);

    int out[2];
    // O_CLOEXEC keeps both pipe ends out of the child. dup2 gives the child a copy of the write
    // end as its standard output, and that copy does not carry the flag.
    if (pipe2(out, O_CLOEXEC) != 0)
        return std::nullopt;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    // Runs the program built as named_probe with the argument "scale". Its whole standard output
    // is read and parsed as the scale.
    std::string program = rk::test::built_program("named_probe").string();
    std::string command = "scale";
    char* args[] = {program.data(), command.data(), nullptr};
    pid_t pid = -1;
    int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, args, env.data());
    posix_spawn_file_actions_destroy(&actions);
    // The parent's write end must be closed, or read would never see end of file and the loop
    // below would block after the child exits.
    close(out[1]);
    std::string text;
    char chunk[64];
    for (ssize_t got; spawned == 0 && (got = read(out[0], chunk, sizeof chunk)) > 0;)
        text.append(chunk, static_cast<size_t>(got));
    close(out[0]);
    int status = 0;
    // A failed spawn, a failed wait, a death by signal and a nonzero exit all give nullopt, which
    // the callers ASSERT against.
    if (spawned != 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return std::nullopt;
    // Output that does not start with a number makes std::stod throw, which fails the test instead
    // of returning nullopt.
    return std::stod(text);
}

TEST_F(TimeTest, ScaleComesFromTheEnvironmentAndFallsBackToRealTime)
{
    struct Row {
        const char* value;
        double scale;
    };
    // Exponent notation such as "1e-3" is accepted, while "0.5x" is refused whole for its trailing
    // text. Unset, empty, non-numeric, zero, negative, NaN and infinite values all fall back to
    // 1.0, real time.
    const Row rows[] = {
        {"0.5", 0.5}, {"2", 2.0},   {"1e-3", 0.001}, {nullptr, 1.0}, {"", 1.0},    {"abc", 1.0},
        {"0", 1.0},   {"-1", 1.0},  {"0.5x", 1.0},   {"nan", 1.0},   {"inf", 1.0},
    };
    for (const Row& row : rows) {
        std::optional<double> scale = scale_of_child(row.value);
        ASSERT_TRUE(scale.has_value()) << (row.value ? row.value : "(unset)");
        EXPECT_DOUBLE_EQ(*scale, row.scale) << (row.value ? row.value : "(unset)");
    }
}

TEST_F(TimeTest, ProcessesStartedAfterSetTimeScaleRunOnTheSameScale)
{
    rk::platform::set_time_scale(0.125);
    // set_time_scale also puts RK_TIME_SCALE in this process's environment. Handing that exact
    // text to a child shows it parses back to 0.125.
    const char* exported = std::getenv("RK_TIME_SCALE");
    ASSERT_NE(exported, nullptr);
    std::optional<double> scale = scale_of_child(exported);
    ASSERT_TRUE(scale.has_value());
    EXPECT_DOUBLE_EQ(*scale, 0.125);
}

} // namespace
