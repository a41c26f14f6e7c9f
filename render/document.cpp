// The document and page entry points: DrvStartDoc, DrvStartPage, DrvSendPage and DrvEndDoc, and
// the environment they give the card job (the device's printer and the driver's lock).
#include "rknt.h"

#include <rkplatform/winspool.h>

#include <new>

namespace rk::render {

namespace {

// No exception leaves the driver: a failed allocation inside an entry point fails the call.
template <class Call>
auto out_of_memory_fails(Call call, decltype(call()) failed)
{
    // Only std::bad_alloc is caught: it becomes a failed return with ERROR_OUTOFMEMORY as the last
    // error, while any other exception passes through.
    try {
        return call();
    } catch (const std::bad_alloc&) {
        SetLastError(ERROR_OUTOFMEMORY);
        return failed;
    }
}

// A surface with no RenderDevice gets ERROR_INVALID_PARAMETER, and the caller returns FALSE on the
// null result.
RenderDevice* device_or_fail(SURFOBJ* surface)
{
    RenderDevice* device = device_of(surface);
    if (device == nullptr)
        SetLastError(ERROR_INVALID_PARAMETER);
    return device;
}

} // namespace

bool DeviceEnvironment::write(std::span<const uint8_t> bytes)
{
    DWORD written = 0;
    // WritePrinter takes a non-const buffer, hence the const_cast; the result is WritePrinter's
    // own success.
    return WritePrinter(device_.printer, const_cast<uint8_t*>(bytes.data()), static_cast<DWORD>(bytes.size()),
                        &written) != FALSE;
}

void DeviceEnvironment::lock_panels()
{
    // Panel locking takes the driver-wide lock, so it also excludes any other holder of that lock.
    lock_driver();
}

void DeviceEnvironment::unlock_panels()
{
    unlock_driver();
}

bool DeviceEnvironment::detect_printer_and_ribbon(PrivateSettings& settings, std::string& printer_version)
{
    return rk::render::detect_printer_and_ribbon(device_, settings, printer_version);
}

size_t DeviceEnvironment::encode_overlay_bitmap(const OverlayArea& record, std::span<uint8_t> out)
{
    return rk::render::encode_overlay_bitmap(record, out);
}

BOOL DrvStartDoc(SURFOBJ* surface, LPWSTR, DWORD)
{
    RenderDevice* device = device_or_fail(surface);
    if (device == nullptr)
        return FALSE;
    // start_document returns an error code, not a flag, and is not wrapped in the out-of-memory
    // guard.
    const DWORD error = start_document(device->job);
    if (error != ERROR_SUCCESS) {
        SetLastError(error);
        return FALSE;
    }
    return TRUE;
}

BOOL DrvStartPage(SURFOBJ* surface)
{
    RenderDevice* device = device_or_fail(surface);
    if (device == nullptr)
        return FALSE;
    return out_of_memory_fails(
        [&] {
            // The locked surfaces and the environment live only inside the guarded call, so a
            // bad_alloc from start_page destroys them before FALSE is returned.
            LockedSurfaces surfaces(*device);
            DeviceEnvironment env(*device);
            return start_page(device->job, surfaces.views(), env) ? TRUE : FALSE;
        },
        FALSE);
}

BOOL DrvSendPage(SURFOBJ* surface)
{
    RenderDevice* device = device_or_fail(surface);
    if (device == nullptr)
        return FALSE;
    return out_of_memory_fails(
        [&] {
            LockedSurfaces surfaces(*device);
            DeviceEnvironment env(*device);
            const CallResult result = send_page(device->job, surfaces.views(), env);
            // The last error is set only for a real error code; the return value follows result.ok
            // alone.
            if (result.error != ERROR_SUCCESS)
                SetLastError(result.error);
            return result.ok ? TRUE : FALSE;
        },
        FALSE);
}

BOOL DrvEndDoc(SURFOBJ* surface, FLONG)
{
    RenderDevice* device = device_or_fail(surface);
    if (device == nullptr)
        return FALSE;
    return out_of_memory_fails(
        [&] {
            // Ending the document needs only the environment, so no surfaces are locked here.
            DeviceEnvironment env(*device);
            return end_document(device->job, env) ? TRUE : FALSE;
        },
        FALSE);
}

} // namespace rk::render
