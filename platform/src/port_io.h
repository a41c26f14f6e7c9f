// The Linux calls behind the USB port monitor: device files, Unix stream sockets, waits for a
// descriptor, and the printer status ioctl. Each system call is wrapped here once; a failure
// comes back as its errno, never as a thrown error or a signal.
#pragma once

#include "process_unix.h"

#include <rkplatform/usbports.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>

namespace rk::platform::port_io {

using unix_io::UniqueFd;
using Deadline = std::chrono::steady_clock::time_point;

// A call's value, or the errno it failed with (0 when it did not fail).
template <class T>
struct Sys {
    T value{};
    int error = 0;
    bool ok() const { return error == 0; }
};

// Opens a device for reading and writing without blocking on it and without making a terminal
// the process's controlling one.
Sys<UniqueFd> open_device(const std::filesystem::path& path);

// Connects a stream socket to the Unix socket file `path`.
Sys<UniqueFd> connect_unix(const std::filesystem::path& path);
// Whether `path` fits the address of a Unix socket.
bool fits_socket_address(const std::filesystem::path& path);

// Waits until `fd` is ready for `events` (POLLIN, POLLOUT) or `deadline` passes: true when it
// is ready, false when the time ran out. A hang-up or an error on the descriptor counts as ready,
// so that the next call on it reports what happened.
Sys<bool> wait_ready(int fd, short events, Deadline deadline);

// One read or write of what is possible now; EAGAIN comes back as its errno. A read of 0 bytes
// from a non-empty buffer is the end of the stream.
Sys<size_t> read_some(int fd, std::span<uint8_t> buffer);
Sys<size_t> write_some(int fd, std::span<const uint8_t> bytes);
// The same on a socket, never blocking and never raising SIGPIPE.
Sys<size_t> receive_some(int fd, std::span<uint8_t> buffer);
Sys<size_t> send_some(int fd, std::span<const uint8_t> bytes);

// The status byte of a USB printer device (LPGETSTATUS). Devices without one (terminals, pipes)
// fail with ENOTTY.
Sys<uint8_t> printer_status(int fd);

// The device fault that an errno stands for.
UsbFault fault_of_errno(int error);

} // namespace rk::platform::port_io
