// A USB port on a Linux USB printer device ("/dev/usb/lp0"): print data are written to the
// device file, replies read from it, and the status byte comes from the printer class driver's
// LPGETSTATUS request, which carries the same bits as the platform's (0x08 no error, 0x10
// selected, 0x20 paper empty). A device file without that request (a terminal standing in for a
// printer) gives no status byte: the request fails with ERROR_NOT_SUPPORTED.
#include "port_io.h"
#include "port_monitors.h"
#include "timesrc.h"

#include <cerrno>
#include <poll.h>

namespace rk::platform::ports {

namespace {

using namespace port_io;

// How long a write waits for a printer that takes nothing (platform milliseconds). After it the
// write reports that it took nothing, and the language monitor offers the bytes again.
constexpr DWORD kWriteWait = 10000;

class DeviceFile final : public UsbDevice {
public:
    explicit DeviceFile(UniqueFd fd) : fd_(std::move(fd)) {}

    // A transfer still under way when the device is closed would be cut off, so closing first
    // lets the last write go out (for as long as a write may wait).
    ~DeviceFile() override
    {
        auto limit = std::chrono::steady_clock::now() + real_span(kWriteWait);
        [[maybe_unused]] auto drained = wait_ready(fd_.get(), POLLOUT, limit);
    }

    DeviceFile(const DeviceFile&) = delete;
    DeviceFile& operator=(const DeviceFile&) = delete;

    UsbResult<size_t> write(std::span<const uint8_t> bytes) override
    {
        // A device that can take bytes now is written without a pause, and without recording one.
        auto ready = wait_ready(fd_.get(), POLLOUT, std::chrono::steady_clock::now());
        if (ready.ok() && !ready.value)
            ready = wait_ready(fd_.get(), POLLOUT, *begin_wait(kWriteWait));
        if (!ready.ok())
            return fault_of_errno(ready.error);
        if (!ready.value)
            return size_t{0};
        auto written = write_some(fd_.get(), bytes);
        if (!written.ok())
            return written.error == EAGAIN ? UsbResult<size_t>(size_t{0}) : fault_of_errno(written.error);
        return written.value;
    }

    UsbResult<std::vector<uint8_t>> read(size_t max, std::chrono::milliseconds timeout) override
    {
        std::vector<uint8_t> reply;
        if (max == 0)
            return reply;
        auto ready = wait_ready(fd_.get(), POLLIN, std::chrono::steady_clock::now() + timeout);
        if (!ready.ok())
            return fault_of_errno(ready.error);
        if (!ready.value)
            return reply;
        reply.resize(max);
        auto got = read_some(fd_.get(), reply);
        if (!got.ok() && got.error != EAGAIN)
            return fault_of_errno(got.error);
        // Nothing after all (EAGAIN), or the end of the device's stream: no reply this time.
        reply.resize(got.ok() ? got.value : 0);
        return reply;
    }

    UsbResult<uint8_t> status() override
    {
        auto status = printer_status(fd_.get());
        if (!status.ok())
            return fault_of_errno(status.error);
        return status.value;
    }

private:
    UniqueFd fd_; // the open device file
};

} // namespace

UsbResult<std::shared_ptr<UsbDevice>> open_device_file(const std::filesystem::path& path)
{
    auto opened = open_device(path);
    if (!opened.ok())
        return fault_of_errno(opened.error);
    return std::shared_ptr<UsbDevice>(std::make_shared<DeviceFile>(std::move(opened.value)));
}

} // namespace rk::platform::ports
