// Handle table of the process; see handles.h.
#include "handles.h"

#include <rkplatform/winerror.h>
#include <rkplatform/winbase.h>

#include <mutex>
#include <unordered_map>

namespace rk::platform {

namespace {

struct HandleTable {
    std::mutex lock; // guards every field below
    std::unordered_map<uintptr_t, std::shared_ptr<KernelObject>> objects;
    uintptr_t next = 0x100; // handle values step by 4, as on the platform
};

HandleTable& table()
{
    static HandleTable instance; // process-wide handle table, guarded by its own lock
    return instance;
}

} // namespace

DWORD KernelObject::wait(const std::chrono::steady_clock::time_point*)
{
    return WAIT_FAILED;
}

HANDLE register_object(std::shared_ptr<KernelObject> object)
{
    auto& t = table();
    std::lock_guard guard(t.lock);
    uintptr_t value = t.next;
    t.next += 4;
    t.objects.emplace(value, std::move(object));
    return reinterpret_cast<HANDLE>(value);
}

std::shared_ptr<KernelObject> lookup_object(HANDLE handle)
{
    auto& t = table();
    std::lock_guard guard(t.lock);
    auto it = t.objects.find(reinterpret_cast<uintptr_t>(handle));
    return it == t.objects.end() ? nullptr : it->second;
}

bool close_object(HANDLE handle)
{
    std::shared_ptr<KernelObject> dropped; // destroyed outside the lock
    auto& t = table();
    std::lock_guard guard(t.lock);
    auto it = t.objects.find(reinterpret_cast<uintptr_t>(handle));
    if (it == t.objects.end())
        return false;
    dropped = std::move(it->second);
    t.objects.erase(it);
    return true;
}

} // namespace rk::platform

RKAPI BOOL CloseHandle(HANDLE handle)
{
    if (!rk::platform::close_object(handle)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return TRUE;
}
