// Named events and mutexes between this process and a second one (named_probe), and within one
// process by name.
#include "test_root.h"

#include <rkplatform/strings.h>
#include <rkplatform/system.h>
#include <rkplatform/winbase.h>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <future>
#include <optional>
#include <poll.h>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

using namespace std::chrono_literals;

// Bound for anything that should happen promptly; reaching it means the test failed, not that
// the system is slow.
constexpr auto kNoHang = 30s;
// A wait long enough (in platform ms, at the test roots' scale of 0.01: 10 s of real time) that
// it ends by a wake-up, or fails the test by timing out.
constexpr DWORD kLongWait = 1000000;

// The probe process, driven over its stdin and stdout.
class Probe {
public:
    explicit Probe(const std::filesystem::path& root)
    {
        int to_child[2], from_child[2];
        EXPECT_EQ(pipe2(to_child, O_CLOEXEC), 0);
        EXPECT_EQ(pipe2(from_child, O_CLOEXEC), 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, to_child[0], 0);
        posix_spawn_file_actions_adddup2(&actions, from_child[1], 1);

        std::vector<std::string> env_text;
        for (char** e = environ; *e != nullptr; ++e)
            if (std::strncmp(*e, "RK_ROOT=", 8) != 0)
                env_text.emplace_back(*e);
        env_text.push_back("RK_ROOT=" + root.string());
        std::vector<char*> env;
        for (auto& text : env_text)
            env.push_back(text.data());
        env.push_back(nullptr);

        std::string program = rk::test::built_program("named_probe").string();
        char* args[] = {program.data(), nullptr};
        int spawned = posix_spawn(&pid_, program.c_str(), &actions, nullptr, args, env.data());
        EXPECT_EQ(spawned, 0) << program;
        posix_spawn_file_actions_destroy(&actions);
        close(to_child[0]);
        close(from_child[1]);
        to_ = to_child[1];
        from_ = from_child[0];
    }

    ~Probe()
    {
        close(to_);
        close(from_);
        if (pid_ > 0)
            reap(false);
    }

    Probe(const Probe&) = delete;
    Probe& operator=(const Probe&) = delete;

    void send(const std::string& command)
    {
        std::string line = command + "\n";
        ASSERT_EQ(write(to_, line.data(), line.size()), static_cast<ssize_t>(line.size()));
    }

    std::string read_line()
    {
        auto limit = std::chrono::steady_clock::now() + kNoHang;
        for (;;) {
            if (auto end = buffer_.find('\n'); end != std::string::npos) {
                std::string line = buffer_.substr(0, end);
                buffer_.erase(0, end + 1);
                return line;
            }
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(limit - std::chrono::steady_clock::now());
            pollfd fd{from_, POLLIN, 0};
            if (left.count() <= 0 || poll(&fd, 1, static_cast<int>(left.count())) <= 0)
                return "no answer";
            char chunk[256];
            ssize_t got = read(from_, chunk, sizeof chunk);
            if (got <= 0)
                return "probe ended";
            buffer_.append(chunk, static_cast<size_t>(got));
        }
    }

    struct Answer {
        long long value = -2;
        DWORD error = 0;
        ULONGLONG lasted = 0; // of a wait, in platform ms
    };

    Answer parse(const std::string& line)
    {
        Answer answer;
        std::istringstream in(line);
        in >> answer.value >> answer.error >> answer.lasted;
        return answer;
    }

    Answer ask(const std::string& command)
    {
        send(command);
        return parse(read_line());
    }

    // Slot of a handle the probe made; fails the test when it made none.
    long long make(const std::string& command)
    {
        Answer answer = ask(command);
        EXPECT_GE(answer.value, 0) << command << " failed with " << answer.error;
        return answer.value;
    }

    // Starts a wait in the probe and returns once the probe is about to wait.
    void start_wait(long long slot, DWORD ms)
    {
        send("wait " + std::to_string(slot) + " " + std::to_string(ms));
        EXPECT_EQ(read_line(), "waiting");
        waited_ms_ = ms;
    }

    // The result of the wait started last. A timed wait that lasted all its time counts as
    // timed out even if it then found the object signalled: it was not woken.
    DWORD wait_result()
    {
        Answer answer = parse(read_line());
        if (waited_ms_ != 0 && answer.lasted >= waited_ms_)
            return WAIT_TIMEOUT;
        return static_cast<DWORD>(answer.value);
    }

    DWORD wait(long long slot, DWORD ms)
    {
        start_wait(slot, ms);
        return wait_result();
    }

    void kill_now()
    {
        ::kill(pid_, SIGKILL);
        reap(true);
    }

    // Ends the probe by closing its input, as a process that exits without closing its handles.
    void end_input()
    {
        close(to_);
        to_ = -1;
        reap(true);
    }

private:
    void reap(bool expect_prompt)
    {
        auto limit = std::chrono::steady_clock::now() + kNoHang;
        int status = 0;
        while (waitpid(pid_, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > limit) {
                if (expect_prompt)
                    ADD_FAILURE() << "probe did not end";
                ::kill(pid_, SIGKILL);
                waitpid(pid_, &status, 0);
                break;
            }
            std::this_thread::sleep_for(1ms);
        }
        pid_ = -1;
    }

    pid_t pid_ = -1;
    int to_ = -1;
    int from_ = -1;
    std::string buffer_;
    DWORD waited_ms_ = 0;
};

// Waits kLongWait for a wake-up. A wait that ends only when its time runs out counts as timed
// out even if it then finds the object signalled: it was not woken.
DWORD wait_woken(HANDLE handle)
{
    ULONGLONG start = GetTickCount64();
    DWORD result = WaitForSingleObject(handle, kLongWait);
    return GetTickCount64() - start >= kLongWait ? WAIT_TIMEOUT : result;
}

// Runs wait_woken on a thread of this process.
std::future<DWORD> wait_here(HANDLE handle)
{
    return std::async(std::launch::async, [=] { return wait_woken(handle); });
}

// Result of a wait started with wait_here, or WAIT_FAILED if it never ended.
DWORD result_of(std::future<DWORD>& wait)
{
    return wait.wait_for(kNoHang) == std::future_status::ready ? wait.get() : WAIT_FAILED;
}

// Lets a wait on another thread get as far as recording itself, so what follows wakes a waiter
// rather than meets a signalled object.
void until_recorded(size_t count)
{
    auto limit = std::chrono::steady_clock::now() + kNoHang;
    while (rk::platform::recorded_waits().size() < count && std::chrono::steady_clock::now() < limit)
        std::this_thread::sleep_for(1ms);
    std::this_thread::sleep_for(5ms);
}

class NamedTest : public rk::test::RootTest {};

enum class Departure { close_handle, exit_without_closing, killed };

void PrintTo(Departure departure, std::ostream* out)
{
    static constexpr const char* kNames[] = {"close_handle", "exit_without_closing", "killed"};
    *out << kNames[static_cast<int>(departure)];
}

class NamedPresenceTest : public NamedTest, public ::testing::WithParamInterface<Departure> {};

TEST_P(NamedPresenceTest, OpenMutexFindsTheMutexOnlyWhileAProcessHoldsIt)
{
    const char16_t* name = u"Global\\rkPresenceMutex";
    SetLastError(rk::test::kLastErrorSentinel);
    EXPECT_EQ(OpenMutexW(MUTEX_ALL_ACCESS, TRUE, name), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));

    Probe probe(root_.path());
    long long slot = probe.make("create-mutex Global\\rkPresenceMutex 1");

    HANDLE opened = OpenMutexW(MUTEX_ALL_ACCESS, TRUE, name);
    ASSERT_NE(opened, nullptr);
    ASSERT_TRUE(CloseHandle(opened));

    switch (GetParam()) {
    case Departure::close_handle:
        EXPECT_EQ(probe.ask("close " + std::to_string(slot)).value, TRUE);
        break;
    case Departure::exit_without_closing:
        probe.end_input();
        break;
    case Departure::killed:
        probe.kill_now();
        break;
    }
    SetLastError(rk::test::kLastErrorSentinel);
    EXPECT_EQ(OpenMutexW(MUTEX_ALL_ACCESS, TRUE, name), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

INSTANTIATE_TEST_SUITE_P(NamedDepartures, NamedPresenceTest,
                         ::testing::Values(Departure::close_handle, Departure::exit_without_closing,
                                           Departure::killed));

TEST_F(NamedTest, OpenEventFindsTheEventOnlyWhileAProcessHoldsIt)
{
    const char16_t* name = u"Global\\rkPresenceEvent";
    Probe probe(root_.path());
    long long slot = probe.make("create-event Global\\rkPresenceEvent 0 0");
    HANDLE opened = OpenEventW(EVENT_MODIFY_STATE, TRUE, name);
    ASSERT_NE(opened, nullptr);
    ASSERT_TRUE(CloseHandle(opened));

    EXPECT_EQ(probe.ask("close " + std::to_string(slot)).value, TRUE);
    SetLastError(rk::test::kLastErrorSentinel);
    EXPECT_EQ(OpenEventW(EVENT_MODIFY_STATE, TRUE, name), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

TEST_F(NamedTest, MutexOwnedByAnotherProcessIsFreeAgainWhenThatProcessIsKilled)
{
    Probe probe(root_.path());
    probe.make("create-mutex Global\\rkHeldMutex 1");

    SetLastError(rk::test::kLastErrorSentinel);
    HANDLE mutex = CreateMutexW(nullptr, TRUE, u"Global\\rkHeldMutex");
    ASSERT_NE(mutex, nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
    // The initial-owner flag of an existing mutex changes nothing.
    EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_TIMEOUT);
    EXPECT_EQ(WaitForSingleObject(mutex, 200), WAIT_TIMEOUT);
    EXPECT_FALSE(ReleaseMutex(mutex));

    probe.kill_now();
    EXPECT_EQ(wait_woken(mutex), WAIT_ABANDONED);
    EXPECT_TRUE(ReleaseMutex(mutex));
    // Once released properly the mutex is an ordinary one again.
    EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_OBJECT_0);
    EXPECT_TRUE(ReleaseMutex(mutex));
    CloseHandle(mutex);
}

TEST_F(NamedTest, WaiterForAMutexWakesWhenItsOwnerProcessIsKilled)
{
    Probe probe(root_.path());
    probe.make("create-mutex Global\\rkKilledOwner 1");
    HANDLE mutex = OpenMutexW(MUTEX_ALL_ACCESS, TRUE, u"Global\\rkKilledOwner");
    ASSERT_NE(mutex, nullptr);

    auto wait = wait_here(mutex);
    until_recorded(1);
    probe.kill_now();
    EXPECT_EQ(result_of(wait), WAIT_ABANDONED);
    CloseHandle(mutex);
}

TEST_F(NamedTest, ReleasedMutexWakesAWaiterInTheOtherProcess)
{
    Probe probe(root_.path());
    long long slot = probe.make("create-mutex Global\\rkPassedMutex 1");
    HANDLE mutex = OpenMutexW(MUTEX_ALL_ACCESS, TRUE, u"Global\\rkPassedMutex");
    ASSERT_NE(mutex, nullptr);

    // From the probe to a thread here.
    std::promise<DWORD> taken_here;
    std::promise<void> release_here;
    auto here = std::async(std::launch::async, [&] {
        taken_here.set_value(wait_woken(mutex));
        release_here.get_future().wait();
        return ReleaseMutex(mutex) ? WAIT_OBJECT_0 : WAIT_FAILED;
    });
    until_recorded(1);
    EXPECT_EQ(probe.ask("release " + std::to_string(slot)).value, TRUE);
    auto taken = taken_here.get_future();
    EXPECT_EQ(taken.wait_for(kNoHang), std::future_status::ready);
    EXPECT_EQ(taken.get(), WAIT_OBJECT_0);
    // The thread here owns it until told to let go, so the probe cannot take it.
    EXPECT_EQ(probe.wait(slot, 200), WAIT_TIMEOUT);

    // And back: the probe blocks until the thread here lets go.
    probe.start_wait(slot, kLongWait);
    release_here.set_value();
    EXPECT_EQ(result_of(here), WAIT_OBJECT_0);
    EXPECT_EQ(probe.wait_result(), WAIT_OBJECT_0);
    CloseHandle(mutex);
}

struct EventCase {
    const char* label;
    bool manual_reset;
    DWORD second_wait; // what a second wait finds after the first took the event
};

void PrintTo(const EventCase& c, std::ostream* out)
{
    *out << c.label;
}

class NamedEventTest : public NamedTest, public ::testing::WithParamInterface<EventCase> {};

TEST_P(NamedEventTest, SetByTheOtherProcessWakesAWaiterHere)
{
    const EventCase& c = GetParam();
    HANDLE event = CreateEventW(nullptr, c.manual_reset, FALSE, u"Global\\rkWakeHere");
    ASSERT_NE(event, nullptr);
    Probe probe(root_.path());
    long long slot = probe.make("open-event Global\\rkWakeHere");

    auto wait = wait_here(event);
    until_recorded(1);
    EXPECT_EQ(probe.ask("set " + std::to_string(slot)).value, TRUE);
    EXPECT_EQ(result_of(wait), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(event, 0), c.second_wait);
    CloseHandle(event);
}

TEST_P(NamedEventTest, SetHereWakesAWaiterInTheOtherProcess)
{
    const EventCase& c = GetParam();
    Probe probe(root_.path());
    std::string create = std::string("create-event Global\\rkWakeThere ") + (c.manual_reset ? "1" : "0") + " 0";
    long long slot = probe.make(create);
    HANDLE event = OpenEventW(EVENT_MODIFY_STATE, TRUE, u"Global\\rkWakeThere");
    ASSERT_NE(event, nullptr);

    probe.start_wait(slot, kLongWait);
    EXPECT_TRUE(SetEvent(event));
    EXPECT_EQ(probe.wait_result(), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(event, 0), c.second_wait);
    CloseHandle(event);
}

TEST_P(NamedEventTest, OneSetIsTakenOnceOrSeenByAllAcrossProcesses)
{
    const EventCase& c = GetParam();
    HANDLE event = CreateEventW(nullptr, c.manual_reset, FALSE, u"Global\\rkShared");
    ASSERT_NE(event, nullptr);
    Probe probe(root_.path());
    long long slot = probe.make("open-event Global\\rkShared");

    ASSERT_TRUE(SetEvent(event));
    EXPECT_EQ(probe.wait(slot, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(event, 0), c.second_wait);

    // Reset in the other process clears it here.
    ASSERT_TRUE(SetEvent(event));
    EXPECT_EQ(probe.ask("reset " + std::to_string(slot)).value, TRUE);
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
    CloseHandle(event);
}

INSTANTIATE_TEST_SUITE_P(NamedKinds, NamedEventTest,
                         ::testing::Values(EventCase{"auto", false, WAIT_TIMEOUT},
                                           EventCase{"manual", true, WAIT_OBJECT_0}),
                         [](const auto& info) { return std::string(info.param.label); });

TEST_F(NamedTest, CreatingAnExistingEventKeepsItsKindAndState)
{
    Probe probe(root_.path());
    probe.make("create-event Local\\rkExisting 1 1");

    SetLastError(rk::test::kLastErrorSentinel);
    HANDLE event = CreateEventW(nullptr, FALSE, FALSE, u"Local\\rkExisting");
    ASSERT_NE(event, nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
    // Still manual reset and still set, as the probe made it.
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
    CloseHandle(event);
}

TEST_F(NamedTest, NamespacesAndCaseKeepNamesApart)
{
    struct Row {
        const char16_t* name;
        bool same_object;
    };
    // The probe holds "Global\rkSpace" and "Local\rkLocalSpace".
    const Row rows[] = {
        {u"Global\\rkSpace", true},       {u"global\\rkSpace", true},     {u"Global\\rkspace", false},
        {u"Local\\rkSpace", false},       {u"rkSpace", false},            {u"Local\\rkLocalSpace", true},
        {u"rkLocalSpace", true},          {u"Global\\rkLocalSpace", false},
    };
    Probe probe(root_.path());
    probe.make("create-event Global\\rkSpace 1 0");
    probe.make("create-event Local\\rkLocalSpace 1 0");
    for (const Row& row : rows) {
        SetLastError(rk::test::kLastErrorSentinel);
        HANDLE event = OpenEventW(EVENT_MODIFY_STATE, TRUE, row.name);
        EXPECT_EQ(event != nullptr, row.same_object) << rk::platform::to_utf8(row.name);
        if (event)
            CloseHandle(event);
        else
            EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    }
}

TEST_F(NamedTest, LongAndUnusualNamesReachTheSameObject)
{
    // Two names alike in their first 300 characters, with characters no file name should carry.
    std::u16string name = u"Global\\" + std::u16string(300, u'x') + u"\\p\u00e4th/..%\u00fc:*";
    std::u16string other = name + u"2";
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, name.c_str());
    ASSERT_NE(event, nullptr);
    HANDLE different = CreateEventW(nullptr, TRUE, FALSE, other.c_str());
    ASSERT_NE(different, nullptr);

    Probe probe(root_.path());
    long long slot = probe.make("open-event " + rk::platform::to_utf8(name));
    EXPECT_EQ(probe.ask("set " + std::to_string(slot)).value, TRUE);
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(different, 0), WAIT_TIMEOUT);
    CloseHandle(event);
    CloseHandle(different);
}

TEST_F(NamedTest, OneNameIsOneObjectWithinAProcess)
{
    HANDLE first = CreateEventW(nullptr, FALSE, FALSE, u"rkInProcess");
    ASSERT_NE(first, nullptr);
    SetLastError(rk::test::kLastErrorSentinel);
    HANDLE second = CreateEventW(nullptr, TRUE, TRUE, u"rkInProcess");
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
    HANDLE opened = OpenEventW(EVENT_MODIFY_STATE, FALSE, u"rkInProcess");
    ASSERT_NE(opened, nullptr);

    EXPECT_EQ(WaitForSingleObject(second, 0), WAIT_TIMEOUT); // auto reset and clear, as first made it
    auto wait = wait_here(first);
    until_recorded(1);
    ASSERT_TRUE(SetEvent(opened));
    EXPECT_EQ(result_of(wait), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(second, 0), WAIT_TIMEOUT);
    for (HANDLE h : {first, second, opened})
        CloseHandle(h);
}

TEST_F(NamedTest, ANameHoldsOneKindOfObject)
{
    HANDLE mutex = CreateMutexW(nullptr, FALSE, u"Global\\rkKind");
    ASSERT_NE(mutex, nullptr);
    SetLastError(rk::test::kLastErrorSentinel);
    EXPECT_EQ(CreateEventW(nullptr, TRUE, FALSE, u"Global\\rkKind"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    SetLastError(rk::test::kLastErrorSentinel);
    EXPECT_EQ(OpenEventW(EVENT_MODIFY_STATE, FALSE, u"Global\\rkKind"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));

    Probe probe(root_.path());
    Probe::Answer answer = probe.ask("open-event Global\\rkKind");
    EXPECT_EQ(answer.value, -1);
    EXPECT_EQ(answer.error, static_cast<DWORD>(ERROR_INVALID_HANDLE));
    CloseHandle(mutex);
}

TEST_F(NamedTest, ANewNamedMutexOwnedAtCreationIsOwnedBeforeOthersCanTakeIt)
{
    SetLastError(rk::test::kLastErrorSentinel);
    HANDLE mutex = CreateMutexW(nullptr, TRUE, u"Global\\rkOwnedAtStart");
    ASSERT_NE(mutex, nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
    Probe probe(root_.path());
    long long slot = probe.make("open-mutex Global\\rkOwnedAtStart");
    EXPECT_EQ(probe.wait(slot, 0), WAIT_TIMEOUT);
    EXPECT_TRUE(ReleaseMutex(mutex));
    EXPECT_EQ(probe.wait(slot, 0), WAIT_OBJECT_0);
    CloseHandle(mutex);
}

} // namespace
