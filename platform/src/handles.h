// The process's handle table: every kernel object (file, event, mutex, thread, ...) that a
// platform call hands out as a HANDLE lives here until CloseHandle drops it.
#pragma once

#include <rkplatform/wintypes.h>

#include <chrono>
#include <memory>

namespace rk::platform {

class KernelObject {
public:
    virtual ~KernelObject() = default;

    // Objects that can be waited on (events, mutexes, threads) override both.
    virtual bool waitable() const { return false; }
    // Waits until the object is signalled or the real-time deadline passes. Returns
    // WAIT_OBJECT_0, WAIT_ABANDONED or WAIT_TIMEOUT. A null deadline waits without end.
    virtual DWORD wait(const std::chrono::steady_clock::time_point* deadline);
};

// Stores the object and returns its new handle (never null, never INVALID_HANDLE_VALUE).
HANDLE register_object(std::shared_ptr<KernelObject> object);

// The object behind a handle, or null for a handle that is not open.
std::shared_ptr<KernelObject> lookup_object(HANDLE handle);

template <class T>
std::shared_ptr<T> lookup_as(HANDLE handle)
{
    return std::dynamic_pointer_cast<T>(lookup_object(handle));
}

// Drops the handle's reference; false when the handle was not open.
bool close_object(HANDLE handle);

} // namespace rk::platform
