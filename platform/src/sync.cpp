// Waits, events, mutexes, critical sections and interlocked operations of the process; named
// events and mutexes are made in named.cpp and waited for here like the others.
//
// Every waiting thread owns an eventfd (its wake descriptor) and registers it with the objects it
// waits for; whoever changes an object writes to the descriptors of its waiters, who then look
// again under sync_lock(). Named objects add a descriptor of their own that other processes
// write to, and a named mutex is looked at again every kRecheck, because an owner process that
// dies announces nothing.
#include "sync_objects.h"
#include "timesrc.h"

#include <rkplatform/strings.h>
#include <rkplatform/winbase.h>

#include <algorithm>
#include <cerrno>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace rk::platform {

namespace {

using Clock = std::chrono::steady_clock;

constexpr DWORD kMaximumWaitObjects = 64;
constexpr std::chrono::milliseconds kRecheck{20}; // real time

DWORD first_result(Take take, size_t index)
{
    return (take == Take::abandoned ? WAIT_ABANDONED : WAIT_OBJECT_0) + static_cast<DWORD>(index);
}

// A look at an object the wait loop does not know: its own wait with a deadline already past.
Take poll_foreign(KernelObject& object)
{
    Clock::time_point past = Clock::now();
    DWORD result = object.wait(&past);
    if (result == WAIT_OBJECT_0)
        return Take::taken;
    if (result == WAIT_ABANDONED)
        return Take::abandoned;
    return Take::none;
}

struct WaitSet {
    std::span<KernelObject* const> objects;
    std::vector<WaitableObject*> known; // objects[i] as a WaitableObject, or null
    DWORD thread;

    // Takes the first object that can be taken, in order. Caller holds sync_lock().
    DWORD take_any() const
    {
        for (size_t i = 0; i < objects.size(); ++i) {
            Take take = known[i] ? known[i]->try_take(thread) : poll_foreign(*objects[i]);
            if (take != Take::none)
                return first_result(take, i);
        }
        return WAIT_TIMEOUT;
    }

    // Takes every object or none: what was taken is given back when one cannot be. Objects of
    // other kinds cannot be given back, so they come last. Caller holds sync_lock().
    DWORD take_all() const
    {
        std::vector<Take> taken(objects.size(), Take::none);
        auto give_back = [&] {
            for (size_t i = objects.size(); i-- > 0;)
                if (known[i] && taken[i] != Take::none)
                    known[i]->give_back(thread, taken[i]);
        };
        for (size_t i = 0; i < objects.size(); ++i) {
            if (!known[i])
                continue;
            taken[i] = known[i]->try_take(thread);
            if (taken[i] == Take::none) {
                give_back();
                return WAIT_TIMEOUT;
            }
        }
        for (size_t i = 0; i < objects.size(); ++i) {
            if (known[i])
                continue;
            taken[i] = poll_foreign(*objects[i]);
            if (taken[i] == Take::none) {
                give_back();
                return WAIT_TIMEOUT;
            }
        }
        auto abandoned = std::find(taken.begin(), taken.end(), Take::abandoned);
        return abandoned == taken.end() ? WAIT_OBJECT_0
                                        : WAIT_ABANDONED + static_cast<DWORD>(abandoned - taken.begin());
    }
};

void drain(int fd)
{
    uint64_t value;
    while (::read(fd, &value, sizeof value) > 0) {
    }
}

timespec to_timespec(std::chrono::nanoseconds span)
{
    auto seconds = std::chrono::duration_cast<std::chrono::seconds>(span);
    return timespec{static_cast<time_t>(seconds.count()), static_cast<long>((span - seconds).count())};
}

class LocalEvent final : public EventObject {
public:
    LocalEvent(bool manual_reset, bool initial_state) : manual_reset_(manual_reset), signalled_(initial_state) {}

    Take try_take(DWORD) override
    {
        if (!signalled_)
            return Take::none;
        if (!manual_reset_)
            signalled_ = false;
        return Take::taken;
    }

    void give_back(DWORD, Take) override
    {
        if (!manual_reset_)
            signalled_ = true;
    }

    bool set() override
    {
        std::lock_guard guard(sync_lock());
        signalled_ = true;
        wake_waiters();
        return true;
    }

    bool reset() override
    {
        std::lock_guard guard(sync_lock());
        signalled_ = false;
        return true;
    }

private:
    const bool manual_reset_;
    bool signalled_; // guarded by sync_lock()
};

class LocalMutex final : public MutexObject {
public:
    Take try_take(DWORD thread) override
    {
        if (owner_ == thread) {
            ++count_;
            return Take::taken;
        }
        if (owner_ != 0)
            return Take::none;
        owner_ = thread;
        count_ = 1;
        note_owned(*this);
        Take take = abandoned_ ? Take::abandoned : Take::taken;
        abandoned_ = false;
        return take;
    }

    void give_back(DWORD, Take taken) override
    {
        if (--count_ == 0) {
            owner_ = 0;
            abandoned_ = taken == Take::abandoned;
            forget_owned(*this);
        }
    }

    bool release(DWORD thread) override
    {
        std::lock_guard guard(sync_lock());
        if (owner_ != thread || owner_ == 0)
            return false;
        if (--count_ == 0) {
            owner_ = 0;
            forget_owned(*this);
            wake_waiters();
        }
        return true;
    }

    void abandon(DWORD thread) override
    {
        if (owner_ != thread)
            return;
        owner_ = 0;
        count_ = 0;
        abandoned_ = true;
        wake_waiters();
    }

private:
    DWORD owner_ = 0;        // owning thread, 0 when free; guarded by sync_lock()
    DWORD count_ = 0;        // how often the owner has taken it; guarded by sync_lock()
    bool abandoned_ = false; // the last owner ended owning it; guarded by sync_lock()
};

// The handle of a new or opened object, with the last error the platform leaves: 0 for a new
// object, ERROR_ALREADY_EXISTS for an existing named one, the failure otherwise.
HANDLE hand_out(std::shared_ptr<WaitableObject> object, DWORD error)
{
    HANDLE handle = object ? register_object(std::move(object)) : nullptr;
    SetLastError(error);
    return handle;
}

} // namespace

std::mutex& sync_lock()
{
    static std::mutex lock; // process-wide: the state of every waitable object and waiter list
    return lock;
}

void WaitableObject::add_waiter(int wake_fd)
{
    waiter_fds_.push_back(wake_fd);
}

void WaitableObject::remove_waiter(int wake_fd)
{
    auto it = std::find(waiter_fds_.begin(), waiter_fds_.end(), wake_fd);
    if (it != waiter_fds_.end())
        waiter_fds_.erase(it);
}

void WaitableObject::wake_waiters()
{
    uint64_t one = 1;
    for (int fd : waiter_fds_) {
        // A full counter already means "look again"; nothing is lost when the write fails.
        [[maybe_unused]] ssize_t written = ::write(fd, &one, sizeof one);
    }
}

DWORD WaitableObject::wait(const Clock::time_point* deadline)
{
    KernelObject* const self[] = {this};
    return wait_for_objects(self, false, deadline);
}

DWORD wait_for_objects(std::span<KernelObject* const> objects, bool wait_all, const Clock::time_point* deadline)
{
    int wake_fd = current_wake_fd();
    if (wake_fd < 0)
        return WAIT_FAILED;
    WaitSet set{objects, {}, current_thread_id()};
    bool recheck = false;
    for (KernelObject* object : objects) {
        auto* known = dynamic_cast<WaitableObject*>(object);
        set.known.push_back(known);
        recheck = recheck || !known || known->needs_recheck();
    }

    std::unique_lock lock(sync_lock());
    for (WaitableObject* known : set.known)
        if (known)
            known->add_waiter(wake_fd);

    auto run = [&]() -> DWORD {
        for (;;) {
            DWORD result = wait_all ? set.take_all() : set.take_any();
            if (result != WAIT_TIMEOUT)
                return result;
            Clock::time_point now = Clock::now();
            if (deadline && now >= *deadline)
                return WAIT_TIMEOUT;

            std::vector<pollfd> fds{{wake_fd, POLLIN, 0}};
            std::vector<WaitableObject*> remote;
            for (WaitableObject* known : set.known) {
                int fd = known ? known->remote_wake_fd() : -1;
                if (fd < 0 || std::find(remote.begin(), remote.end(), known) != remote.end())
                    continue;
                fds.push_back({fd, POLLIN, 0});
                remote.push_back(known);
            }
            std::optional<std::chrono::nanoseconds> span;
            if (deadline)
                span = *deadline - now;
            if (recheck)
                span = span ? std::min<std::chrono::nanoseconds>(*span, kRecheck) : kRecheck;
            timespec timeout = span ? to_timespec(*span) : timespec{};

            lock.unlock();
            ::ppoll(fds.data(), fds.size(), span ? &timeout : nullptr, nullptr);
            lock.lock();

            drain(wake_fd);
            for (size_t i = 1; i < fds.size(); ++i) {
                if (fds[i].revents == 0)
                    continue;
                // Other threads of this process may be waiting for the same object on the same
                // descriptor; this thread drained it, so it wakes them.
                remote[i - 1]->drain_remote_wake();
                remote[i - 1]->wake_waiters();
            }
        }
    };
    DWORD result = run();
    for (WaitableObject* known : set.known)
        if (known)
            known->remove_waiter(wake_fd);
    return result;
}

} // namespace rk::platform

using rk::platform::EventObject;
using rk::platform::KernelObject;
using rk::platform::MutexObject;
using rk::platform::WaitableObject;

RKAPI DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds)
{
    std::shared_ptr<KernelObject> object = rk::platform::lookup_object(handle);
    if (!object || !object->waitable()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return WAIT_FAILED;
    }
    auto deadline = rk::platform::begin_wait(milliseconds);
    DWORD result = object->wait(deadline ? &*deadline : nullptr);
    if (result == WAIT_FAILED && dynamic_cast<WaitableObject*>(object.get()))
        SetLastError(ERROR_NOT_ENOUGH_MEMORY); // no wake descriptor for this thread
    return result;
}

RKAPI DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL wait_all, DWORD milliseconds)
{
    if (count == 0 || count > rk::platform::kMaximumWaitObjects || handles == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return WAIT_FAILED;
    }
    std::vector<std::shared_ptr<KernelObject>> held; // keeps every object alive through the wait
    std::vector<KernelObject*> objects;
    for (DWORD i = 0; i < count; ++i) {
        std::shared_ptr<KernelObject> object = rk::platform::lookup_object(handles[i]);
        if (!object || !object->waitable()) {
            SetLastError(ERROR_INVALID_HANDLE);
            return WAIT_FAILED;
        }
        // Waiting for all of one object twice would mean taking it twice at one instant.
        if (wait_all && std::find(objects.begin(), objects.end(), object.get()) != objects.end()) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return WAIT_FAILED;
        }
        objects.push_back(object.get());
        held.push_back(std::move(object));
    }
    auto deadline = rk::platform::begin_wait(milliseconds);
    DWORD result = rk::platform::wait_for_objects(objects, wait_all != FALSE, deadline ? &*deadline : nullptr);
    if (result == WAIT_FAILED)
        SetLastError(ERROR_NOT_ENOUGH_MEMORY); // no wake descriptor for this thread
    return result;
}

RKAPI HANDLE CreateEventW(LPSECURITY_ATTRIBUTES, BOOL manual_reset, BOOL initial_state, LPCWSTR name)
{
    std::u16string_view text = rk::platform::wide_view(name);
    if (!text.empty()) {
        auto named = rk::platform::create_named_event(text, manual_reset != FALSE, initial_state != FALSE);
        return rk::platform::hand_out(std::move(named.object), named.error);
    }
    return rk::platform::hand_out(
        std::make_shared<rk::platform::LocalEvent>(manual_reset != FALSE, initial_state != FALSE), ERROR_SUCCESS);
}

RKAPI HANDLE OpenEventW(DWORD, BOOL, LPCWSTR name)
{
    std::u16string_view text = rk::platform::wide_view(name);
    if (text.empty()) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto named = rk::platform::open_named(text, rk::platform::NamedKind::event);
    return rk::platform::hand_out(std::move(named.object), named.error);
}

RKAPI BOOL SetEvent(HANDLE event)
{
    auto object = rk::platform::lookup_as<EventObject>(event);
    if (!object) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (!object->set()) {
        SetLastError(ERROR_GEN_FAILURE);
        return FALSE;
    }
    return TRUE;
}

RKAPI BOOL ResetEvent(HANDLE event)
{
    auto object = rk::platform::lookup_as<EventObject>(event);
    if (!object) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (!object->reset()) {
        SetLastError(ERROR_GEN_FAILURE);
        return FALSE;
    }
    return TRUE;
}

RKAPI HANDLE CreateMutexW(LPSECURITY_ATTRIBUTES, BOOL initial_owner, LPCWSTR name)
{
    std::u16string_view text = rk::platform::wide_view(name);
    if (!text.empty()) {
        auto named = rk::platform::create_named_mutex(text, initial_owner != FALSE);
        return rk::platform::hand_out(std::move(named.object), named.error);
    }
    auto mutex = std::make_shared<rk::platform::LocalMutex>();
    if (initial_owner) {
        std::lock_guard guard(rk::platform::sync_lock());
        mutex->try_take(rk::platform::current_thread_id());
    }
    return rk::platform::hand_out(std::move(mutex), ERROR_SUCCESS);
}

RKAPI HANDLE OpenMutexW(DWORD, BOOL, LPCWSTR name)
{
    std::u16string_view text = rk::platform::wide_view(name);
    if (text.empty()) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto named = rk::platform::open_named(text, rk::platform::NamedKind::mutex);
    return rk::platform::hand_out(std::move(named.object), named.error);
}

RKAPI BOOL ReleaseMutex(HANDLE mutex)
{
    auto object = rk::platform::lookup_as<MutexObject>(mutex);
    if (!object) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (!object->release(rk::platform::current_thread_id())) {
        SetLastError(ERROR_NOT_OWNER);
        return FALSE;
    }
    return TRUE;
}

namespace rk::platform {

namespace {

// The lock behind a CRITICAL_SECTION record; the record's own fields are written only by the
// thread that holds it.
struct CriticalLock {
    std::recursive_mutex lock;
};

CriticalLock& critical_lock(LPCRITICAL_SECTION section)
{
    return *static_cast<CriticalLock*>(section->impl);
}

void note_entered(LPCRITICAL_SECTION section)
{
    if (section->recursionCount++ == 0)
        section->owningThread = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(current_thread_id()));
    section->lockCount = 0;
}

} // namespace

} // namespace rk::platform

RKAPI void InitializeCriticalSection(LPCRITICAL_SECTION section)
{
    *section = CRITICAL_SECTION{};
    section->impl = std::make_unique<rk::platform::CriticalLock>().release();
    section->lockCount = -1;
}

RKAPI void EnterCriticalSection(LPCRITICAL_SECTION section)
{
    rk::platform::critical_lock(section).lock.lock();
    rk::platform::note_entered(section);
}

RKAPI BOOL TryEnterCriticalSection(LPCRITICAL_SECTION section)
{
    if (!rk::platform::critical_lock(section).lock.try_lock())
        return FALSE;
    rk::platform::note_entered(section);
    return TRUE;
}

// Leaving a section the calling thread does not hold is a caller's fault that the platform leaves
// undefined; here it is ignored rather than unlocking another thread's lock.
RKAPI void LeaveCriticalSection(LPCRITICAL_SECTION section)
{
    auto me = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(rk::platform::current_thread_id()));
    if (section->owningThread != me || section->recursionCount <= 0)
        return;
    if (--section->recursionCount == 0) {
        section->owningThread = nullptr;
        section->lockCount = -1;
    }
    rk::platform::critical_lock(section).lock.unlock();
}

RKAPI void DeleteCriticalSection(LPCRITICAL_SECTION section)
{
    std::unique_ptr<rk::platform::CriticalLock> lock(static_cast<rk::platform::CriticalLock*>(section->impl));
    *section = CRITICAL_SECTION{};
}

// The platform's interlocked operations are full barriers.
RKAPI LONG InterlockedIncrement(LONG volatile* value)
{
    return __atomic_add_fetch(value, 1, __ATOMIC_SEQ_CST);
}

RKAPI LONG InterlockedDecrement(LONG volatile* value)
{
    return __atomic_sub_fetch(value, 1, __ATOMIC_SEQ_CST);
}

RKAPI LONG InterlockedExchange(LONG volatile* target, LONG value)
{
    return __atomic_exchange_n(target, value, __ATOMIC_SEQ_CST);
}

RKAPI LONG InterlockedCompareExchange(LONG volatile* target, LONG exchange, LONG comparand)
{
    __atomic_compare_exchange_n(target, &comparand, exchange, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
    return comparand;
}
