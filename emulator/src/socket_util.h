// Thin wrappers over the POSIX socket calls the emulator's transports use: an owning descriptor,
// complete reads and writes with time limits, and errno turned into an Error.
#pragma once

#include "rkemu/result.h"

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

namespace rk::emu::sock {

class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() { reset(); }
    Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Fd& operator=(Fd&& other) noexcept
    {
        if (this != &other) {
            reset();
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    int release() { return std::exchange(fd_, -1); }
    void reset(int fd = -1);

private:
    int fd_ = -1;
};

Error errno_error(std::string what);

enum class Io : std::uint8_t { Ok, Closed, TimedOut, Failed, Woken };

// Writes all bytes, waiting for room up to the time limit in all.
Io write_all(int fd, std::string_view bytes, std::chrono::milliseconds limit);
// Reads exactly size bytes; wake_fd (when valid) ends the wait when it becomes readable.
Io read_exact(int fd, void* buffer, std::size_t size, std::chrono::milliseconds limit, int wake_fd = -1);
bool set_nonblocking(int fd);
// A pipe whose read end polls readable once anything is written to the write end.
Result<std::pair<Fd, Fd>> make_wake_pipe();
void wake(int write_fd);

inline void put_be32(std::string& out, std::uint32_t value)
{
    out.push_back(static_cast<char>(value >> 24));
    out.push_back(static_cast<char>(value >> 16));
    out.push_back(static_cast<char>(value >> 8));
    out.push_back(static_cast<char>(value));
}

inline std::uint32_t get_be32(const std::uint8_t* p)
{
    return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3];
}

} // namespace rk::emu::sock
