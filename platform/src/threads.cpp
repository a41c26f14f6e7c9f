// Threads: CreateThread and its handle, thread ids, exit codes, and the per-thread record the
// waits use (thread id, wake descriptor, owned mutexes).
//
// A thread of CreateThread is a detached pthread; its ThreadObject, shared by the handle and the
// running thread, carries the exit code and becomes signalled when the routine has ended and
// the mutexes it still owned are abandoned.
#include "sync_objects.h"

#include <rkplatform/winbase.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace rk::platform {

namespace {

// Ids are handed out in order and never reused within the process, so a mutex owner id cannot
// be mistaken for a later thread.
DWORD next_thread_id()
{
    static std::atomic<DWORD> next{1}; // process-wide counter; atomic, needs no other lock
    return next.fetch_add(1);
}

// Set by the CreateThread trampoline so the thread's record takes the id CreateThread reported.
thread_local DWORD preset_thread_id = 0;

// Thrown by ExitThread and caught in the trampoline; deliberately not a std::exception, so that
// handlers for those let it pass.
struct ThreadExit {
    DWORD code;
};

thread_local bool in_created_thread = false;

class ThreadObject final : public WaitableObject {
public:
    ThreadObject(LPTHREAD_START_ROUTINE start, LPVOID parameter, DWORD id, bool suspended)
        : start(start), parameter(parameter), id(id), suspend_count(suspended ? 1 : 0)
    {
    }

    Take try_take(DWORD) override { return ended ? Take::taken : Take::none; }
    void give_back(DWORD, Take) override {}

    const LPTHREAD_START_ROUTINE start;
    const LPVOID parameter;
    const DWORD id;
    DWORD suspend_count;            // guarded by sync_lock()
    bool ended = false;             // guarded by sync_lock()
    DWORD exit_code = STILL_ACTIVE; // guarded by sync_lock()
    std::condition_variable resumed; // notified under sync_lock() when suspend_count drops to 0
};

void* run_thread(void* argument)
{
    std::shared_ptr<ThreadObject> thread;
    {
        std::unique_ptr<std::shared_ptr<ThreadObject>> holder(static_cast<std::shared_ptr<ThreadObject>*>(argument));
        thread = std::move(*holder);
    }
    preset_thread_id = thread->id;
    in_created_thread = true;
    {
        std::unique_lock lock(sync_lock());
        thread->resumed.wait(lock, [&] { return thread->suspend_count == 0; });
    }
    DWORD code;
    try {
        code = thread->start(thread->parameter);
    } catch (const ThreadExit& exit) {
        code = exit.code;
    }
    // The mutexes go before the thread counts as ended, so whoever waited for the thread finds
    // them abandoned, as on the platform.
    std::lock_guard guard(sync_lock());
    this_thread_record().abandon_owned();
    thread->exit_code = code;
    thread->ended = true;
    thread->wake_waiters();
    return nullptr;
}

bool start_native_thread(const std::shared_ptr<ThreadObject>& thread, SIZE_T stack_size)
{
    pthread_attr_t attributes;
    if (pthread_attr_init(&attributes) != 0)
        return false;
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    if (stack_size != 0) {
        long page = sysconf(_SC_PAGESIZE);
        SIZE_T size = std::max<SIZE_T>(stack_size, PTHREAD_STACK_MIN);
        size = (size + page - 1) / page * page;
        pthread_attr_setstacksize(&attributes, size);
    }
    auto holder = std::make_unique<std::shared_ptr<ThreadObject>>(thread);
    pthread_t native;
    bool started = pthread_create(&native, &attributes, run_thread, holder.get()) == 0;
    if (started)
        holder.release(); // run_thread owns it now
    pthread_attr_destroy(&attributes);
    return started;
}

} // namespace

ThreadRecord::ThreadRecord() : id(preset_thread_id != 0 ? preset_thread_id : next_thread_id()) {}

ThreadRecord::~ThreadRecord()
{
    {
        std::lock_guard guard(sync_lock());
        abandon_owned();
    }
    if (wake_fd >= 0)
        ::close(wake_fd);
}

void ThreadRecord::abandon_owned()
{
    std::vector<std::weak_ptr<MutexObject>> mutexes;
    mutexes.swap(owned);
    for (auto& weak : mutexes)
        if (auto mutex = weak.lock())
            mutex->abandon(id);
}

ThreadRecord& this_thread_record()
{
    thread_local ThreadRecord record;
    return record;
}

DWORD current_thread_id()
{
    return this_thread_record().id;
}

int current_wake_fd()
{
    ThreadRecord& record = this_thread_record();
    if (record.wake_fd < 0)
        record.wake_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    return record.wake_fd;
}

void note_owned(MutexObject& mutex)
{
    this_thread_record().owned.push_back(mutex.weak_from_this());
}

void forget_owned(MutexObject& mutex)
{
    auto& owned = this_thread_record().owned;
    std::erase_if(owned, [&](const std::weak_ptr<MutexObject>& weak) {
        auto held = weak.lock();
        return !held || held.get() == &mutex;
    });
}

} // namespace rk::platform

RKAPI HANDLE CreateThread(LPSECURITY_ATTRIBUTES, SIZE_T stack_size, LPTHREAD_START_ROUTINE start, LPVOID parameter,
                          DWORD flags, LPDWORD thread_id)
{
    if (start == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto thread = std::make_shared<rk::platform::ThreadObject>(start, parameter, rk::platform::next_thread_id(),
                                                               (flags & CREATE_SUSPENDED) != 0);
    if (!rk::platform::start_native_thread(thread, stack_size)) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    if (thread_id != nullptr)
        *thread_id = thread->id;
    return rk::platform::register_object(std::move(thread));
}

RKAPI DWORD ResumeThread(HANDLE handle)
{
    auto thread = rk::platform::lookup_as<rk::platform::ThreadObject>(handle);
    if (!thread) {
        SetLastError(ERROR_INVALID_HANDLE);
        return static_cast<DWORD>(-1);
    }
    std::lock_guard guard(rk::platform::sync_lock());
    DWORD previous = thread->suspend_count;
    if (previous > 0 && --thread->suspend_count == 0)
        thread->resumed.notify_all();
    return previous;
}

RKAPI BOOL GetExitCodeThread(HANDLE handle, LPDWORD exit_code)
{
    auto thread = rk::platform::lookup_as<rk::platform::ThreadObject>(handle);
    if (!thread || exit_code == nullptr) {
        SetLastError(thread ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE);
        return FALSE;
    }
    std::lock_guard guard(rk::platform::sync_lock());
    *exit_code = thread->exit_code;
    return TRUE;
}

RKAPI DWORD GetCurrentThreadId()
{
    return rk::platform::current_thread_id();
}

RKAPI DWORD GetCurrentProcessId()
{
    return static_cast<DWORD>(::getpid());
}

// Ends the routine of a thread made by CreateThread by unwinding to its start, so destructors
// run and the code becomes the thread's exit code; a catch (...) on the way that does not
// rethrow stops it. Any other thread (the main thread, a std::thread) is ended with pthread_exit:
// its exit code has nowhere to go, and the process lives on while other threads run, as on the
// platform.
RKAPI void ExitThread(DWORD exit_code)
{
    if (rk::platform::in_created_thread)
        throw rk::platform::ThreadExit{exit_code};
    pthread_exit(nullptr);
}
