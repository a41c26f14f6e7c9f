// The waitable kernel objects (events, mutexes, threads, named objects shared with other
// processes) and the one wait loop behind WaitForSingleObject and WaitForMultipleObjects.
#pragma once

#include "handles.h"

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace rk::platform {

// One lock over the state of every in-process waitable object and every list of waiters, so a
// wait for several objects sees and takes them all at one instant.
std::mutex& sync_lock();

// What a wait takes from an object that is signalled.
enum class Take {
    none,      // not signalled: nothing taken
    taken,     // taken (an auto-reset event cleared, a mutex owned, ...)
    abandoned, // a mutex taken whose previous owner ended without releasing it
};

// Base of the objects the wait loop knows. The loop calls try_take and give_back with
// sync_lock() held; they never block for long and never take sync_lock() themselves.
class WaitableObject : public KernelObject {
public:
    bool waitable() const final { return true; }
    DWORD wait(const std::chrono::steady_clock::time_point* deadline) override;

    // Takes the object for `thread` if it is signalled.
    virtual Take try_take(DWORD thread) = 0;
    // Undoes a try_take that took the object (`taken` says how), for a wait for all objects that
    // could not complete.
    virtual void give_back(DWORD thread, Take taken) = 0;

    // A descriptor that becomes readable when another process changes the object, or -1.
    virtual int remote_wake_fd() const { return -1; }
    // Consumes what made remote_wake_fd() readable.
    virtual void drain_remote_wake() {}
    // Whether the object can become signalled with no wake-up at all (a named mutex whose owner
    // process died), so that waiters must look again now and then.
    virtual bool needs_recheck() const { return false; }

    // The waiters of this object, as their wake descriptors. Callers hold sync_lock().
    void add_waiter(int wake_fd);
    void remove_waiter(int wake_fd);
    // Wakes every thread waiting for this object so it looks again. Caller holds sync_lock().
    void wake_waiters();

private:
    std::vector<int> waiter_fds_; // guarded by sync_lock()
};

// Waits until one (or all) of `objects` can be taken, or the deadline passes. Returns
// WAIT_OBJECT_0 + i, WAIT_ABANDONED + i, WAIT_TIMEOUT, or WAIT_FAILED when the calling thread
// cannot wait (no wake descriptor). Objects that are waitable() but not WaitableObjects are
// polled with their own wait() and a deadline already past, with sync_lock() held (so that wait
// must not use the objects here); they cannot be given back, so a wait for all takes them last.
DWORD wait_for_objects(std::span<KernelObject* const> objects, bool wait_all,
                       const std::chrono::steady_clock::time_point* deadline);

// Events and mutexes take sync_lock() themselves in set, reset and release; false means the
// object's state could not be changed (a named object whose files failed).
class EventObject : public WaitableObject {
public:
    virtual bool set() = 0;
    virtual bool reset() = 0;
};

// Mutexes are owned by a thread; when it ends still owning one, the mutex is abandoned.
class MutexObject : public WaitableObject, public std::enable_shared_from_this<MutexObject> {
public:
    // False when `thread` does not own the mutex.
    virtual bool release(DWORD thread) = 0;
    // The owner thread has ended. Caller holds sync_lock().
    virtual void abandon(DWORD thread) = 0;
};

// The calling thread's record: its platform id, the descriptor that wakes it from a wait, and the
// mutexes it owns. Made on first use in any thread; the threads of CreateThread get theirs
// before their routine runs.
struct ThreadRecord {
    DWORD id = 0;
    int wake_fd = -1;                               // eventfd, made on the first wait
    std::vector<std::weak_ptr<MutexObject>> owned;  // touched only by this thread, under sync_lock()

    ThreadRecord();
    ~ThreadRecord();
    ThreadRecord(const ThreadRecord&) = delete;
    ThreadRecord& operator=(const ThreadRecord&) = delete;

    // Abandons every mutex the thread still owns. Caller holds sync_lock().
    void abandon_owned();
};

ThreadRecord& this_thread_record();
DWORD current_thread_id();
// The calling thread's wake descriptor, made on first use; -1 when none can be made.
int current_wake_fd();
// Keeps or drops `mutex` in the calling thread's list of owned mutexes. Caller holds sync_lock().
void note_owned(MutexObject& mutex);
void forget_owned(MutexObject& mutex);

// Named objects, shared between every process of the same system root.
enum class NamedKind { event, mutex };

struct NamedResult {
    std::shared_ptr<WaitableObject> object; // null on failure
    DWORD error;                            // ERROR_SUCCESS, ERROR_ALREADY_EXISTS or the failure
};

NamedResult create_named_event(std::u16string_view name, bool manual_reset, bool initial_state);
// A new mutex with initial_owner is owned by the calling thread.
NamedResult create_named_mutex(std::u16string_view name, bool initial_owner);
// Opens an object that some process holds a handle to; ERROR_FILE_NOT_FOUND when none does.
NamedResult open_named(std::u16string_view name, NamedKind kind);

} // namespace rk::platform
