// See socket_util.h.
#include "socket_util.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace rk::emu::sock {

namespace {

using SteadyClock = std::chrono::steady_clock;

// Gives the time left before deadline as a poll timeout, clamped to 0..1000 ms so no single wait
// blocks for more than a second. For example, 2500 ms left gives 1000 and a passed deadline gives
// 0.
int remaining_ms(SteadyClock::time_point deadline)
{
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now()).count();
    return left < 0 ? 0 : static_cast<int>(std::min<long long>(left, 1000));
}

} // namespace

// Closes the descriptor held now, if there is one, before taking fd. The default argument of -1
// just closes and empties the wrapper.
void Fd::reset(int fd)
{
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = fd;
}

Error errno_error(std::string what)
{
    // errno is read before the message string is built, so later library calls cannot change the
    // value that is reported.
    int error = errno;
    return Error{what + ": " + std::strerror(error), error};
}

Io write_all(int fd, std::string_view bytes, std::chrono::milliseconds limit)
{
    auto deadline = SteadyClock::now() + limit;
    std::size_t done = 0;
    while (done < bytes.size()) {
        // MSG_DONTWAIT stops send from blocking, so poll enforces the deadline. MSG_NOSIGNAL turns
        // a peer that has closed into EPIPE instead of a SIGPIPE.
        ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        // Only EAGAIN or EWOULDBLOCK lead to a wait; a peer that closed or reset maps to Closed. A
        // zero return from send falls through to the deadline check.
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
            return errno == EPIPE || errno == ECONNRESET ? Io::Closed : Io::Failed;
        // The deadline covers the whole write, not each chunk. The poll result is ignored because
        // the next send reports the real state.
        if (SteadyClock::now() >= deadline)
            return Io::TimedOut;
        pollfd p{fd, POLLOUT, 0};
        ::poll(&p, 1, remaining_ms(deadline));
    }
    return Io::Ok;
}

Io read_exact(int fd, void* buffer, std::size_t size, std::chrono::milliseconds limit, int wake_fd)
{
    auto deadline = SteadyClock::now() + limit;
    auto* out = static_cast<char*>(buffer);
    std::size_t done = 0;
    while (done < size) {
        // When wake_fd is negative, only the first entry is passed to poll, so the second one is
        // never examined.
        pollfd p[2] = {{fd, POLLIN, 0}, {wake_fd, POLLIN, 0}};
        int r = ::poll(p, wake_fd >= 0 ? 2 : 1, remaining_ms(deadline));
        if (r < 0 && errno != EINTR)
            return Io::Failed;
        // A wake wins over data that is ready in the same round. Bytes already read stay in
        // buffer, but the call still returns Woken.
        if (wake_fd >= 0 && (p[1].revents & POLLIN))
            return Io::Woken;
        // POLLHUP and POLLERR also go to recv, so a hangup is seen as a zero read (Closed) instead
        // of waiting out the deadline.
        if (r > 0 && (p[0].revents & (POLLIN | POLLHUP | POLLERR))) {
            ssize_t n = ::recv(fd, out + done, size - done, MSG_DONTWAIT);
            if (n == 0)
                return Io::Closed;
            if (n < 0) {
                if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)
                    continue;
                return errno == ECONNRESET ? Io::Closed : Io::Failed;
            }
            done += static_cast<std::size_t>(n);
            continue;
        }
        // This is reached after a poll timeout or EINTR. A partial read still ends as TimedOut
        // once the total limit has passed.
        if (SteadyClock::now() >= deadline)
            return Io::TimedOut;
    }
    return Io::Ok;
}

bool set_nonblocking(int fd)
{
    int flags = ::fcntl(fd, F_GETFL, 0);
    // Keeps the existing flags and adds O_NONBLOCK; false if either fcntl call fails.
    return flags >= 0 && ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

Result<std::pair<Fd, Fd>> make_wake_pipe()
{
    int fds[2];
    // With both ends nonblocking, wake can never block, and O_CLOEXEC keeps the ends out of child
    // processes.
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0)
        return errno_error("pipe2");
    return std::pair<Fd, Fd>(Fd(fds[0]), Fd(fds[1]));
}

void wake(int write_fd)
{
    char byte = 1;
    // The result is ignored: if the pipe is full, the write fails with EAGAIN, but the read end
    // already polls readable.
    [[maybe_unused]] ssize_t n = ::write(write_fd, &byte, 1);
}

} // namespace rk::emu::sock
