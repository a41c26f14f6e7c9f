// Events, mutexes, waits for several objects, critical sections, interlocked operations and
// threads within one process.
#include "test_root.h"

#include <rkplatform/system.h>
#include <rkplatform/winbase.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <future>
#include <numeric>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace std::chrono_literals;

// This is the bound on real time that a test spends waiting for a future or a polled condition, so
// a missing wake-up fails the test instead of hanging it.
constexpr auto kNoHang = 30s;
// Long enough (10 s of real time at the test roots' scale of 0.01) that it ends by a wake-up,
// or fails the test by timing out.
constexpr DWORD kLongWait = 1000000;

// Every sync test runs under a test root, whose time scale kLongWait depends on.
class SyncTest : public rk::test::RootTest {};

DWORD WINAPI run_function(LPVOID parameter)
{
    // The CreateThread parameter is a pointer to the caller's std::function, and its DWORD result
    // becomes the thread's exit code.
    return (*static_cast<std::function<DWORD()>*>(parameter))();
}

// Starts `body` on a thread of CreateThread; `body` must outlive the thread.
HANDLE start_thread(std::function<DWORD()>& body, DWORD flags = 0, DWORD* id = nullptr)
{
    return CreateThread(nullptr, 0, run_function, &body, flags, id);
}

// Waits for all of `handles` for kLongWait. A wait that ends only when its time runs out counts
// as timed out even if it then finds the objects signalled: it was not woken.
DWORD wait_woken(std::initializer_list<HANDLE> handles)
{
    ULONGLONG start = GetTickCount64();
    // wait_all is TRUE, so the result is WAIT_OBJECT_0 only when every handle was taken together.
    DWORD result = WaitForMultipleObjects(static_cast<DWORD>(handles.size()), handles.begin(), TRUE, kLongWait);
    return GetTickCount64() - start >= kLongWait ? WAIT_TIMEOUT : result;
}

DWORD wait_woken(HANDLE handle)
{
    ULONGLONG start = GetTickCount64();
    DWORD result = WaitForSingleObject(handle, kLongWait);
    return GetTickCount64() - start >= kLongWait ? WAIT_TIMEOUT : result;
}

std::future<DWORD> wait_async(HANDLE handle)
{
    // The handle is captured by value because the lambda runs on another thread after wait_async
    // has returned. A future from std::async still blocks in its destructor until the wait ends.
    return std::async(std::launch::async, [=] { return wait_woken(handle); });
}

DWORD result_of(std::future<DWORD>& wait)
{
    // A wait not finished within kNoHang yields WAIT_FAILED, which no successful wait returns, so
    // the EXPECT fails instead of blocking in get().
    return wait.wait_for(kNoHang) == std::future_status::ready ? wait.get() : WAIT_FAILED;
}

// Lets waits on other threads get as far as recording themselves, so what follows wakes
// waiters rather than meets a signalled object.
void until_recorded(size_t count)
{
    // Polls until `count` waits have been recorded, giving up after kNoHang; on giving up it
    // carries on, and the test's later checks fail.
    auto limit = std::chrono::steady_clock::now() + kNoHang;
    while (rk::platform::recorded_waits().size() < count && std::chrono::steady_clock::now() < limit)
        std::this_thread::sleep_for(1ms);
    // This extra sleep runs whether or not the count was reached.
    std::this_thread::sleep_for(5ms);
}

// Each row is one instantiation: how the event is created, the results of two zero-timeout waits
// made right after creation, and the label that names the case.
struct EventRow {
    const char* label;
    BOOL manual_reset;
    BOOL initial_state;
    DWORD first_wait;
    DWORD second_wait;
};

// Lets gtest print a row by its label in failure messages instead of as raw bytes.
void PrintTo(const EventRow& row, std::ostream* out)
{
    *out << row.label;
}

class SyncEventTest : public SyncTest, public ::testing::WithParamInterface<EventRow> {};

TEST_P(SyncEventTest, StartsAsMadeAndResetsByItsKind)
{
    const EventRow& row = GetParam();
    HANDLE event = CreateEventW(nullptr, row.manual_reset, row.initial_state, nullptr);
    ASSERT_NE(event, nullptr);
    // A successful wait on an auto-reset event clears it, so the second wait times out. A
    // manual-reset event stays set.
    EXPECT_EQ(WaitForSingleObject(event, 0), row.first_wait);
    EXPECT_EQ(WaitForSingleObject(event, 0), row.second_wait);

    ASSERT_TRUE(SetEvent(event));
    ASSERT_TRUE(SetEvent(event)); // setting twice is still one signal
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
    // The zero-timeout wait above cleared an auto-reset event, so this 10 ms wait times out; a
    // manual-reset event stays set until ResetEvent.
    EXPECT_EQ(WaitForSingleObject(event, 10), row.manual_reset ? WAIT_OBJECT_0 : WAIT_TIMEOUT);
    ASSERT_TRUE(ResetEvent(event));
    EXPECT_EQ(WaitForSingleObject(event, 10), WAIT_TIMEOUT);
    CloseHandle(event);
}

// The name generator uses each row's label, so the cases appear as
// SyncEvents/SyncEventTest.auto_set and so on.
INSTANTIATE_TEST_SUITE_P(SyncEvents, SyncEventTest,
                         ::testing::Values(EventRow{"auto_set", FALSE, TRUE, WAIT_OBJECT_0, WAIT_TIMEOUT},
                                           EventRow{"auto_clear", FALSE, FALSE, WAIT_TIMEOUT, WAIT_TIMEOUT},
                                           EventRow{"manual_set", TRUE, TRUE, WAIT_OBJECT_0, WAIT_OBJECT_0},
                                           EventRow{"manual_clear", TRUE, FALSE, WAIT_TIMEOUT, WAIT_TIMEOUT}),
                         [](const auto& info) { return std::string(info.param.label); });

TEST_F(SyncTest, AutoResetEventReleasesOneWaiterPerSet)
{
    // Auto-reset and initially clear, so no waiter can get through before the first SetEvent.
    HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    std::vector<std::future<DWORD>> waits;
    for (int i = 0; i < 3; ++i)
        waits.push_back(wait_async(event));
    until_recorded(3);

    auto finished = [&] {
        return std::count_if(waits.begin(), waits.end(),
                             [](auto& w) { return w.wait_for(0s) == std::future_status::ready; });
    };
    // After each set, the loop polls until `set` futures are ready, so the next SetEvent comes
    // only after the previous one has released a waiter. For example, after set 2 exactly two
    // waits have finished.
    for (int set = 1; set <= 3; ++set) {
        ASSERT_TRUE(SetEvent(event));
        auto limit = std::chrono::steady_clock::now() + kNoHang;
        while (finished() < set && std::chrono::steady_clock::now() < limit)
            std::this_thread::sleep_for(1ms);
    }
    for (auto& wait : waits)
        EXPECT_EQ(result_of(wait), WAIT_OBJECT_0);
    // Had one set released two waiters, the last set would have found none and stayed.
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
    CloseHandle(event);
}

TEST_F(SyncTest, ManualResetEventReleasesEveryWaiter)
{
    // Manual-reset and initially clear, so all three waiters block until the single SetEvent.
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    std::vector<std::future<DWORD>> waits;
    for (int i = 0; i < 3; ++i)
        waits.push_back(wait_async(event));
    until_recorded(3);
    ASSERT_TRUE(SetEvent(event));
    for (auto& wait : waits)
        EXPECT_EQ(result_of(wait), WAIT_OBJECT_0);
    // Releasing the waiters does not clear a manual-reset event.
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
    CloseHandle(event);
}

// Mutex behaviour is the same for a mutex of the process and a named one.
class SyncMutexTest : public SyncTest, public ::testing::WithParamInterface<const char16_t*> {
protected:
    // The parameter is the mutex name, and nullptr gives an unnamed mutex. A failed creation is
    // only an EXPECT, so the test goes on with a null handle.
    HANDLE make_mutex(BOOL initial_owner)
    {
        HANDLE mutex = CreateMutexW(nullptr, initial_owner, GetParam());
        EXPECT_NE(mutex, nullptr);
        return mutex;
    }
};

TEST_P(SyncMutexTest, OwnerTakesItAgainAndOthersWaitForTheLastRelease)
{
    HANDLE mutex = make_mutex(TRUE);
    // The owner's own wait succeeds at once and adds a second hold, so two releases are now
    // needed.
    EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_OBJECT_0);
    // Makes a zero-timeout attempt from another thread and releases at once if it succeeds, so the
    // main thread can take the mutex again. The .get() call makes each attempt synchronous.
    auto other_try = [&] {
        return std::async(std::launch::async, [&] {
                   DWORD result = WaitForSingleObject(mutex, 0);
                   if (result == WAIT_OBJECT_0)
                       ReleaseMutex(mutex);
                   return result;
               }).get();
    };
    EXPECT_EQ(other_try(), WAIT_TIMEOUT);
    EXPECT_TRUE(ReleaseMutex(mutex));
    EXPECT_EQ(other_try(), WAIT_TIMEOUT); // still held once
    EXPECT_TRUE(ReleaseMutex(mutex));
    // After the second release the mutex is free, so the other thread gets it.
    EXPECT_EQ(other_try(), WAIT_OBJECT_0);

    // The sentinel proves that ReleaseMutex itself wrote the error code, not some earlier call.
    SetLastError(rk::test::kLastErrorSentinel);
    // Releasing a mutex that no thread holds fails.
    EXPECT_FALSE(ReleaseMutex(mutex));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_OWNER));
    CloseHandle(mutex);
}

TEST_P(SyncMutexTest, OnlyTheOwnerCanReleaseIt)
{
    HANDLE mutex = make_mutex(TRUE);
    // A release from a thread that is not the owner fails. The creator's later release succeeds,
    // showing that ownership was unchanged.
    auto other = std::async(std::launch::async, [&] {
        SetLastError(rk::test::kLastErrorSentinel);
        BOOL released = ReleaseMutex(mutex);
        return std::make_pair(released, GetLastError());
    });
    auto [released, error] = other.get();
    EXPECT_FALSE(released);
    EXPECT_EQ(error, static_cast<DWORD>(ERROR_NOT_OWNER));
    EXPECT_TRUE(ReleaseMutex(mutex));
    CloseHandle(mutex);
}

TEST_P(SyncMutexTest, AMutexWhoseOwnerThreadEndsIsAbandonedOnce)
{
    HANDLE mutex = make_mutex(FALSE);
    // The thread takes the mutex and returns without releasing it. The wait result becomes its
    // exit code, which is checked below.
    std::function<DWORD()> take = [&] { return WaitForSingleObject(mutex, 0); };
    HANDLE thread = start_thread(take);
    ASSERT_NE(thread, nullptr);
    ASSERT_EQ(wait_woken(thread), WAIT_OBJECT_0);
    DWORD code = 0;
    ASSERT_TRUE(GetExitCodeThread(thread, &code));
    ASSERT_EQ(code, WAIT_OBJECT_0);

    // The thread counts as ended only after its mutexes are abandoned.
    EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_ABANDONED);
    // The abandoned wait still gives ownership to this thread, so it must be released. The next
    // wait reports a plain WAIT_OBJECT_0, showing that abandonment is reported once.
    EXPECT_TRUE(ReleaseMutex(mutex));
    EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_OBJECT_0);
    EXPECT_TRUE(ReleaseMutex(mutex));
    CloseHandle(thread);
    CloseHandle(mutex);
}

TEST_P(SyncMutexTest, AWaiterIsWokenWithAbandonedWhenTheOwnerEnds)
{
    HANDLE mutex = make_mutex(FALSE);
    // A manual-reset event that keeps the owner thread alive, holding the mutex, until the waiter
    // is recorded.
    HANDLE go = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    // A thread that is not one of CreateThread ends owning the mutex.
    std::promise<void> owning;
    std::thread owner([&] {
        // The mutex was created unowned, so this zero-timeout wait takes it before the promise is
        // fulfilled.
        WaitForSingleObject(mutex, 0);
        owning.set_value();
        WaitForSingleObject(go, kLongWait);
    });
    owning.get_future().wait();
    // The baseline already includes the owner's own wait on `go`, so until_recorded waits for just
    // the one new wait.
    size_t recorded = rk::platform::recorded_waits().size();
    auto wait = wait_async(mutex);
    until_recorded(recorded + 1);
    // Setting `go` lets the owner end without releasing, which wakes the blocked waiter with
    // WAIT_ABANDONED.
    ASSERT_TRUE(SetEvent(go));
    owner.join();
    EXPECT_EQ(result_of(wait), WAIT_ABANDONED);
    CloseHandle(go);
    CloseHandle(mutex);
}

INSTANTIATE_TEST_SUITE_P(SyncMutexes, SyncMutexTest, ::testing::Values(nullptr, u"Local\\rkSyncMutex"),
                         [](const auto& info) { return std::string(info.param ? "named" : "unnamed"); });

class SyncMultiTest : public SyncTest {
protected:
    // Three fresh auto-reset events, all initially clear, are made for each test, and TearDown
    // closes them.
    void SetUp() override
    {
        for (auto& e : events)
            e = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    }
    void TearDown() override
    {
        for (auto& e : events)
            CloseHandle(e);
    }
    // A zero-timeout wait clears an auto-reset event, so setting it again afterwards keeps the
    // check from changing the state it reads.
    bool is_set(int i)
    {
        if (WaitForSingleObject(events[i], 0) != WAIT_OBJECT_0)
            return false;
        SetEvent(events[i]);
        return true;
    }
    HANDLE events[3] = {};
};

TEST_F(SyncMultiTest, AnyTakesOnlyTheLowestSignalledObject)
{
    struct Row {
        unsigned set_mask;
        DWORD expected;
    };
    // Bit i of set_mask sets event i. For 0b110, events 1 and 2 are set, the wait returns
    // WAIT_OBJECT_0 + 1, and event 2 stays set.
    const Row rows[] = {{0b000, WAIT_TIMEOUT}, {0b100, WAIT_OBJECT_0 + 2}, {0b110, WAIT_OBJECT_0 + 1},
                        {0b111, WAIT_OBJECT_0}, {0b101, WAIT_OBJECT_0}};
    for (const Row& row : rows) {
        for (int i = 0; i < 3; ++i) {
            // Each event is reset first because the previous row may have left it set.
            ResetEvent(events[i]);
            if (row.set_mask & (1u << i))
                SetEvent(events[i]);
        }
        EXPECT_EQ(WaitForMultipleObjects(3, events, FALSE, 0), row.expected) << row.set_mask;
        for (int i = 0; i < 3; ++i) {
            // Only the event whose index was returned is consumed; every other event keeps the
            // state the mask gave it.
            bool taken = row.expected == WAIT_OBJECT_0 + static_cast<DWORD>(i);
            EXPECT_EQ(is_set(i), (row.set_mask & (1u << i)) != 0 && !taken) << row.set_mask << " event " << i;
        }
    }
}

TEST_F(SyncMultiTest, AllTakesEveryObjectOrNone)
{
    SetEvent(events[0]);
    SetEvent(events[1]);
    // With event 2 clear, the wait-all times out and must leave events 0 and 1 signalled instead
    // of taking part of the set.
    EXPECT_EQ(WaitForMultipleObjects(3, events, TRUE, 20), WAIT_TIMEOUT);
    EXPECT_TRUE(is_set(0));
    EXPECT_TRUE(is_set(1));

    SetEvent(events[2]);
    // Once all three are set, the wait-all takes them together and clears each auto-reset event.
    EXPECT_EQ(WaitForMultipleObjects(3, events, TRUE, 0), WAIT_OBJECT_0);
    for (int i = 0; i < 3; ++i)
        EXPECT_FALSE(is_set(i)) << i;
}

TEST_F(SyncMultiTest, AllWaitsForAMutexOwnedElsewhereWithoutTakingTheRest)
{
    HANDLE mutex = CreateMutexW(nullptr, FALSE, nullptr);
    HANDLE release = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    std::promise<void> owning;
    // The owner holds the mutex until `release` is set and then gives it up.
    std::thread owner([&] {
        WaitForSingleObject(mutex, 0);
        owning.set_value();
        WaitForSingleObject(release, kLongWait);
        ReleaseMutex(mutex);
    });
    owning.get_future().wait();
    SetEvent(events[0]);
    HANDLE both[] = {events[0], mutex};
    // While the mutex is held elsewhere, a wait-all fails and leaves event 0 set.
    EXPECT_EQ(WaitForMultipleObjects(2, both, TRUE, 0), WAIT_TIMEOUT);
    EXPECT_TRUE(is_set(0));

    size_t recorded = rk::platform::recorded_waits().size();
    // The mutex now belongs to the async thread that won it, so that thread releases it before
    // returning.
    auto wait = std::async(std::launch::async, [&] {
        DWORD result = wait_woken({events[0], mutex});
        ReleaseMutex(mutex);
        return result;
    });
    // The baseline already includes the owner's wait on `release`.
    until_recorded(recorded + 1);
    SetEvent(release);
    EXPECT_EQ(result_of(wait), WAIT_OBJECT_0);
    // The woken wait-all took event 0 together with the mutex.
    EXPECT_FALSE(is_set(0));
    owner.join();
    CloseHandle(release);
    CloseHandle(mutex);
}

TEST_F(SyncMultiTest, AnAbandonedMutexIsReportedByItsIndex)
{
    HANDLE mutex = CreateMutexW(nullptr, FALSE, nullptr);
    // A std::thread takes the mutex and ends without releasing it, so the mutex becomes abandoned.
    std::thread([&] { WaitForSingleObject(mutex, 0); }).join();
    HANDLE handles[] = {events[0], events[1], mutex};
    // Events 0 and 1 are clear, so the mutex at index 2 is taken and reported as WAIT_ABANDONED +
    // 2. That wait gives ownership, hence the release that follows.
    EXPECT_EQ(WaitForMultipleObjects(3, handles, FALSE, 0), WAIT_ABANDONED + 2);
    ReleaseMutex(mutex);

    std::thread([&] { WaitForSingleObject(mutex, 0); }).join();
    SetEvent(events[0]);
    SetEvent(events[1]);
    // A wait-all that includes an abandoned mutex reports WAIT_ABANDONED plus that mutex's index,
    // here 2.
    EXPECT_EQ(WaitForMultipleObjects(3, handles, TRUE, 0), WAIT_ABANDONED + 2);
    ReleaseMutex(mutex);
    CloseHandle(mutex);
}

TEST_F(SyncTest, WaitsRefuseBadArguments)
{
    HANDLE event = CreateEventW(nullptr, TRUE, TRUE, nullptr);
    // This handle is closed at once, so it stands for a handle that was once valid.
    HANDLE closed = CreateEventW(nullptr, TRUE, TRUE, nullptr);
    CloseHandle(closed);
    // Sixty-five copies of one handle, one more than the 64 that a wait accepts.
    std::vector<HANDLE> many(65, event);
    HANDLE with_closed[] = {event, closed};
    HANDLE twice[] = {event, event};
    auto bogus = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(0x7ffff0));
    struct Row {
        const char* label;
        DWORD count;
        const HANDLE* handles;
        BOOL wait_all;
        DWORD error;
    };
    // The "no objects" row passes a real array with a count of 0, so the failure comes from the
    // count and not from a null pointer. With wait_all, the same object listed twice is refused.
    const Row rows[] = {
        {"no objects", 0, twice, FALSE, ERROR_INVALID_PARAMETER},
        {"more than 64", 65, many.data(), FALSE, ERROR_INVALID_PARAMETER},
        {"null array", 1, nullptr, FALSE, ERROR_INVALID_PARAMETER},
        {"closed handle", 2, with_closed, FALSE, ERROR_INVALID_HANDLE},
        {"one object twice, all", 2, twice, TRUE, ERROR_INVALID_PARAMETER},
    };
    for (const Row& row : rows) {
        SetLastError(rk::test::kLastErrorSentinel);
        EXPECT_EQ(WaitForMultipleObjects(row.count, row.handles, row.wait_all, 0), WAIT_FAILED) << row.label;
        EXPECT_EQ(GetLastError(), row.error) << row.label;
    }
    // The same object twice is fine when any one will do.
    EXPECT_EQ(WaitForMultipleObjects(2, twice, FALSE, 0), WAIT_OBJECT_0);

    // A closed handle, an arbitrary value and null each make a single wait fail with
    // ERROR_INVALID_HANDLE.
    for (HANDLE handle : {closed, bogus, static_cast<HANDLE>(nullptr)}) {
        SetLastError(rk::test::kLastErrorSentinel);
        EXPECT_EQ(WaitForSingleObject(handle, 0), WAIT_FAILED);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    }
    SetLastError(rk::test::kLastErrorSentinel);
    EXPECT_FALSE(SetEvent(closed));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    HANDLE mutex = CreateMutexW(nullptr, FALSE, nullptr);
    SetLastError(rk::test::kLastErrorSentinel);
    // Handle kinds are checked: SetEvent refuses a mutex and ReleaseMutex refuses an event.
    EXPECT_FALSE(SetEvent(mutex));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    SetLastError(rk::test::kLastErrorSentinel);
    EXPECT_FALSE(ReleaseMutex(event));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    CloseHandle(mutex);
    CloseHandle(event);
}

TEST_F(SyncTest, CriticalSectionKeepsThreadsApartAndLetsTheOwnerIn)
{
    CRITICAL_SECTION section;
    InitializeCriticalSection(&section);
    // Initialization allocates impl, and a lockCount of -1 means the section is not held.
    EXPECT_NE(section.impl, nullptr);
    EXPECT_EQ(section.lockCount, -1);

    long counter = 0;
    constexpr int kThreads = 4, kRounds = 20000;
    // Each round enters twice to exercise recursion. The read, yield and write of counter would
    // lose increments if two threads were ever inside at once, and the yield every 64 rounds
    // widens that window.
    std::function<DWORD()> body = [&] {
        for (int i = 0; i < kRounds; ++i) {
            EnterCriticalSection(&section);
            EnterCriticalSection(&section);
            long seen = counter;
            if (i % 64 == 0)
                std::this_thread::yield();
            counter = seen + 1;
            LeaveCriticalSection(&section);
            LeaveCriticalSection(&section);
        }
        return 0;
    };
    std::vector<HANDLE> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.push_back(start_thread(body));
    // Four thread handles are within the 64-handle limit, and wait-all returns only when every
    // thread has ended.
    EXPECT_EQ(WaitForMultipleObjects(kThreads, threads.data(), TRUE, kLongWait), WAIT_OBJECT_0);
    // Expected total: 4 threads × 20000 rounds = 80000.
    EXPECT_EQ(counter, kThreads * kRounds);
    for (HANDLE thread : threads)
        CloseHandle(thread);

    EnterCriticalSection(&section);
    // A try by the owner succeeds and raises recursionCount to 2.
    EXPECT_TRUE(TryEnterCriticalSection(&section));
    EXPECT_EQ(section.recursionCount, 2);
    // owningThread holds the owner's thread id cast to a handle.
    EXPECT_EQ(section.owningThread, reinterpret_cast<HANDLE>(static_cast<uintptr_t>(GetCurrentThreadId())));
    // Tries from another thread and leaves at once if it got in, so the main thread still owns the
    // section afterwards.
    auto try_elsewhere = [&] {
        return std::async(std::launch::async, [&] {
                   BOOL entered = TryEnterCriticalSection(&section);
                   if (entered)
                       LeaveCriticalSection(&section);
                   return entered;
               }).get();
    };
    EXPECT_FALSE(try_elsewhere());
    LeaveCriticalSection(&section);
    // After one leave the section is still held once, so the other thread is still refused.
    EXPECT_FALSE(try_elsewhere());
    LeaveCriticalSection(&section);
    // The last leave restores lockCount to -1 and clears the owner.
    EXPECT_EQ(section.lockCount, -1);
    EXPECT_EQ(section.owningThread, nullptr);
    EXPECT_TRUE(try_elsewhere());
    DeleteCriticalSection(&section);
    // Deletion frees impl and sets it back to null.
    EXPECT_EQ(section.impl, nullptr);
}

// Each thread keeps what its operations returned: under contention every value must still be
// handed out exactly once, increments giving 1..N and decrements N-1..0.
TEST_F(SyncTest, InterlockedCountersHandEachValueOutOnceUnderContention)
{
    LONG volatile value = 0;
    constexpr int kThreads = 4, kRounds = 50000;
    constexpr LONG kTotal = kThreads * kRounds;
    // Each thread keeps its own vector, so recording needs no locking. The lists are merged and
    // sorted only after every thread has joined.
    auto run = [&](LONG (*operation)(LONG volatile*)) {
        std::vector<std::vector<LONG>> seen(kThreads);
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t)
            threads.emplace_back([&, t] {
                for (int i = 0; i < kRounds; ++i)
                    seen[t].push_back(operation(&value));
            });
        for (auto& thread : threads)
            thread.join();
        std::vector<LONG> all;
        for (auto& values : seen)
            all.insert(all.end(), values.begin(), values.end());
        std::sort(all.begin(), all.end());
        return all;
    };
    // 4 × 50000 = 200000 values in all.
    std::vector<LONG> expected(kTotal);

    std::vector<LONG> increments = run(InterlockedIncrement);
    EXPECT_EQ(value, kTotal);
    // Increment returns the new value, so counting up from 0 gives exactly 1..200000.
    std::iota(expected.begin(), expected.end(), 1);
    EXPECT_TRUE(increments == expected);

    std::vector<LONG> decrements = run(InterlockedDecrement);
    EXPECT_EQ(value, 0);
    // Decrement also returns the new value, so counting down from 200000 gives 199999..0, which is
    // iota from 0.
    std::iota(expected.begin(), expected.end(), 0);
    EXPECT_TRUE(decrements == expected);
}

TEST_F(SyncTest, InterlockedExchangesReturnTheValueBefore)
{
    struct Row {
        LONG initial, exchange, comparand, returned, after;
    };
    // The target is replaced only when the comparand matches. In {5, 9, 4} it does not, so 5 is
    // returned and the target stays 5; the last row checks a negative value.
    const Row rows[] = {{5, 9, 5, 5, 9}, {5, 9, 4, 5, 5}, {-1, 0, -1, -1, 0}};
    for (const Row& row : rows) {
        LONG volatile target = row.initial;
        EXPECT_EQ(InterlockedCompareExchange(&target, row.exchange, row.comparand), row.returned);
        EXPECT_EQ(target, row.after);
    }
    LONG volatile target = 3;
    EXPECT_EQ(InterlockedExchange(&target, 8), 3);
    EXPECT_EQ(target, 8);
}

struct ExitInfo {
    bool unwound = false;
    bool ran_past_exit = false;
};

// ExitThread is called from a nested frame, and the Guard destructor records whether that frame
// was unwound.
void exit_from_deep_inside(ExitInfo& info)
{
    struct Guard {
        ExitInfo& info;
        ~Guard() { info.unwound = true; }
    } guard{info};
    ExitThread(42);
    // This line would run only if ExitThread returned to its caller.
    info.ran_past_exit = true;
}

TEST_F(SyncTest, ThreadExitCodeComesFromItsReturnOrExitThread)
{
    ExitInfo info;
    std::function<DWORD()> returns = [] { return DWORD{7}; };
    std::function<DWORD()> exits = [&] {
        exit_from_deep_inside(info);
        return DWORD{1};
    };
    struct Row {
        std::function<DWORD()>* body;
        DWORD code;
    };
    // The exit code is the body's return value (7) or the argument to ExitThread (42), never the 1
    // the exiting lambda would return.
    for (const Row& row : {Row{&returns, 7}, Row{&exits, 42}}) {
        HANDLE thread = start_thread(*row.body);
        ASSERT_NE(thread, nullptr);
        EXPECT_EQ(wait_woken(thread), WAIT_OBJECT_0);
        DWORD code = 0;
        EXPECT_TRUE(GetExitCodeThread(thread, &code));
        EXPECT_EQ(code, row.code);
        CloseHandle(thread);
    }
    EXPECT_TRUE(info.unwound);
    EXPECT_FALSE(info.ran_past_exit);
}

TEST_F(SyncTest, RunningThreadIsStillActiveAndItsHandleUnsignalled)
{
    HANDLE go = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    // Returns 3 when woken by `go` and 4 when the wait ran out.
    std::function<DWORD()> body = [&] { return wait_woken(go) == WAIT_OBJECT_0 ? 3u : 4u; };
    HANDLE thread = start_thread(body);
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeThread(thread, &code));
    // The body is still blocked on `go`, so the code reads STILL_ACTIVE.
    EXPECT_EQ(code, STILL_ACTIVE);
    EXPECT_EQ(WaitForSingleObject(thread, 20), WAIT_TIMEOUT);
    SetEvent(go);
    EXPECT_EQ(wait_woken(thread), WAIT_OBJECT_0);
    EXPECT_TRUE(GetExitCodeThread(thread, &code));
    EXPECT_EQ(code, 3u);
    // An ended thread stays signalled for every later wait.
    EXPECT_EQ(WaitForSingleObject(thread, 0), WAIT_OBJECT_0);
    CloseHandle(thread);
    CloseHandle(go);
}

TEST_F(SyncTest, SuspendedThreadRunsOnlyWhenResumed)
{
    std::atomic<bool> ran{false};
    std::function<DWORD()> body = [&] {
        ran = true;
        return DWORD{0};
    };
    HANDLE thread = start_thread(body, CREATE_SUSPENDED);
    ASSERT_NE(thread, nullptr);
    EXPECT_EQ(WaitForSingleObject(thread, 100), WAIT_TIMEOUT);
    EXPECT_FALSE(ran);
    // ResumeThread returns the previous suspend count; here it is 1, which then lets the thread
    // run.
    EXPECT_EQ(ResumeThread(thread), 1u);
    EXPECT_EQ(wait_woken(thread), WAIT_OBJECT_0);
    EXPECT_TRUE(ran);
    // The thread has ended and is no longer suspended, so the previous count is 0.
    EXPECT_EQ(ResumeThread(thread), 0u);
    CloseHandle(thread);
}

TEST_F(SyncTest, ThreadIdsAreStablePerThreadAndDistinct)
{
    DWORD main_id = GetCurrentThreadId();
    EXPECT_NE(main_id, 0u);
    EXPECT_EQ(GetCurrentThreadId(), main_id);
    DWORD inside = 0;
    std::function<DWORD()> body = [&] {
        inside = GetCurrentThreadId();
        return DWORD{0};
    };
    DWORD reported = 0;
    // The id written through the out parameter must equal what the thread sees from
    // GetCurrentThreadId.
    HANDLE thread = start_thread(body, 0, &reported);
    ASSERT_EQ(wait_woken(thread), WAIT_OBJECT_0);
    EXPECT_EQ(inside, reported);
    EXPECT_NE(inside, main_id);
    EXPECT_NE(inside, 0u);
    // The process id is the Linux pid.
    EXPECT_EQ(GetCurrentProcessId(), static_cast<DWORD>(getpid()));
    CloseHandle(thread);
}

TEST_F(SyncTest, ThreadCallsRefuseHandlesOfOtherKinds)
{
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    SetLastError(rk::test::kLastErrorSentinel);
    // On a handle that is not a thread, ResumeThread returns (DWORD)-1 and sets
    // ERROR_INVALID_HANDLE.
    EXPECT_EQ(ResumeThread(event), static_cast<DWORD>(-1));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    DWORD code = 0;
    SetLastError(rk::test::kLastErrorSentinel);
    EXPECT_FALSE(GetExitCodeThread(event, &code));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    CloseHandle(event);
}

} // namespace
