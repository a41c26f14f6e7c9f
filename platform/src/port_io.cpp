// See port_io.h.
#include "port_io.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/lp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace rk::platform::port_io {

namespace {

// poll() takes whole milliseconds; a wait rounds up so that it never ends before its deadline.
int poll_timeout(Deadline deadline)
{
    auto left = deadline - std::chrono::steady_clock::now();
    if (left <= std::chrono::steady_clock::duration::zero())
        return 0;
    auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
    return static_cast<int>(std::min<decltype(ms)>(ms, 1000 * 60 * 60));
}

template <class T>
Sys<T> failed(int error)
{
    return Sys<T>{T{}, error};
}

struct FaultRow {
    int error;      // errno
    UsbFault fault; // what it means for the device
};

constexpr std::array kFaults{
    FaultRow{ENOENT, UsbFault::disconnected},       // no device file or socket at the address
    FaultRow{ENODEV, UsbFault::disconnected},       // the device was unplugged
    FaultRow{ENXIO, UsbFault::disconnected},        // a device file whose device is absent
    FaultRow{ESHUTDOWN, UsbFault::disconnected},    // the device's endpoint was shut down
    FaultRow{EPIPE, UsbFault::disconnected},        // the other end has gone
    FaultRow{ECONNRESET, UsbFault::disconnected},   // the other end dropped the connection
    FaultRow{ECONNREFUSED, UsbFault::disconnected}, // a socket file nobody listens on
    FaultRow{ENOTCONN, UsbFault::disconnected},     // a socket no longer connected
    FaultRow{EBUSY, UsbFault::busy},                // held open by another user
    FaultRow{EACCES, UsbFault::access_denied},
    FaultRow{EPERM, UsbFault::access_denied},
    FaultRow{ENOTTY, UsbFault::not_supported},      // no such request for this kind of file
    FaultRow{EOPNOTSUPP, UsbFault::not_supported},
    FaultRow{ETIMEDOUT, UsbFault::timed_out},       // the device did not answer the request
};

} // namespace

Sys<UniqueFd> open_device(const std::filesystem::path& path)
{
    for (;;) {
        int fd = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd >= 0)
            return {UniqueFd(fd), 0};
        if (errno != EINTR)
            return failed<UniqueFd>(errno);
    }
}

bool fits_socket_address(const std::filesystem::path& path)
{
    return !path.empty() && path.native().size() < sizeof(sockaddr_un::sun_path);
}

Sys<UniqueFd> connect_unix(const std::filesystem::path& path)
{
    if (!fits_socket_address(path))
        return failed<UniqueFd>(ENAMETOOLONG);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.native().size() + 1);
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd)
        return failed<UniqueFd>(errno);
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        return failed<UniqueFd>(errno);
    return {std::move(fd), 0};
}

Sys<bool> wait_ready(int fd, short events, Deadline deadline)
{
    for (;;) {
        pollfd p{fd, events, 0};
        int n = ::poll(&p, 1, poll_timeout(deadline));
        if (n > 0)
            return {true, 0};
        if (n == 0) {
            if (std::chrono::steady_clock::now() >= deadline)
                return {false, 0};
            continue; // woken before the rounded-up end; the next pass waits the rest
        }
        if (errno != EINTR)
            return failed<bool>(errno);
    }
}

Sys<size_t> read_some(int fd, std::span<uint8_t> buffer)
{
    for (;;) {
        ssize_t n = ::read(fd, buffer.data(), buffer.size());
        if (n >= 0)
            return {static_cast<size_t>(n), 0};
        if (errno != EINTR)
            return failed<size_t>(errno);
    }
}

Sys<size_t> write_some(int fd, std::span<const uint8_t> bytes)
{
    for (;;) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n >= 0)
            return {static_cast<size_t>(n), 0};
        if (errno != EINTR)
            return failed<size_t>(errno);
    }
}

Sys<size_t> receive_some(int fd, std::span<uint8_t> buffer)
{
    for (;;) {
        ssize_t n = ::recv(fd, buffer.data(), buffer.size(), MSG_DONTWAIT);
        if (n >= 0)
            return {static_cast<size_t>(n), 0};
        if (errno != EINTR)
            return failed<size_t>(errno);
    }
}

Sys<size_t> send_some(int fd, std::span<const uint8_t> bytes)
{
    for (;;) {
        ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n >= 0)
            return {static_cast<size_t>(n), 0};
        if (errno != EINTR)
            return failed<size_t>(errno);
    }
}

Sys<uint8_t> printer_status(int fd)
{
    // The printer class driver answers with the status byte in an int.
    int status = 0;
    for (;;) {
        if (::ioctl(fd, LPGETSTATUS, &status) == 0)
            return {static_cast<uint8_t>(status & 0xFF), 0};
        if (errno != EINTR)
            return failed<uint8_t>(errno);
    }
}

UsbFault fault_of_errno(int error)
{
    auto row = std::find_if(kFaults.begin(), kFaults.end(), [&](const FaultRow& r) { return r.error == error; });
    return row == kFaults.end() ? UsbFault::failed : row->fault;
}

} // namespace rk::platform::port_io
