// A small blocking TCP/UDP client on loopback for the network printer tests.
#pragma once

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <string_view>
#include <sys/socket.h>
#include <unistd.h>

namespace rk::emu::test {

// Owns at most one socket in fd_, which is -1 when closed. Copying is deleted so two objects never
// close the same descriptor.
class NetClient {
public:
    NetClient() = default;
    ~NetClient() { close(); }
    NetClient(const NetClient&) = delete;
    NetClient& operator=(const NetClient&) = delete;

    // 0 on success, else the connect errno.
    int connect(std::uint16_t port)
    {
        // Closing any earlier socket first lets a test reuse one client for a fresh connection.
        close();
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address = loopback(port);
        // If socket() itself failed, fd_ is -1 and connect fails too, so its errno is still
        // returned.
        if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0)
            return 0;
        int error = errno;
        close();
        return error;
    }
    bool send(std::string_view bytes)
    {
        // MSG_NOSIGNAL makes a write to a closed peer fail with an error instead of raising
        // SIGPIPE. A partial send counts as failure.
        return ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
    }
    // Reads until want bytes came, the peer closed, or the time is up.
    std::string receive(std::size_t want, std::chrono::milliseconds limit = std::chrono::milliseconds(3000))
    {
        std::string got;
        auto deadline = std::chrono::steady_clock::now() + limit;
        while (got.size() < want && std::chrono::steady_clock::now() < deadline) {
            // Polling in 20 ms slices keeps the deadline checked even when nothing arrives.
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0)
                continue;
            char buffer[4096];
            // Reads up to 4096 bytes at a time, so the result can be longer than want.
            ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
            // Zero means the peer closed and a negative value means an error. Both end the wait
            // and set closed_.
            if (n <= 0) {
                closed_ = true;
                break;
            }
            got.append(buffer, static_cast<std::size_t>(n));
        }
        return got;
    }
    bool peer_closed() const { return closed_; }
    void close()
    {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
        // Resetting closed_ makes peer_closed report only on the current connection.
        closed_ = false;
    }

    static sockaddr_in loopback(std::uint16_t port)
    {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return address;
    }

private:
    int fd_ = -1;
    bool closed_ = false;
};

// A data-port frame: 4-byte big-endian length, then the bytes.
inline std::string frame(std::string_view payload)
{
    // For example, a 65536-byte payload gets the header 00 01 00 00, and a 34464-byte payload gets
    // 00 00 86 A0.
    std::string out;
    auto n = static_cast<std::uint32_t>(payload.size());
    out.push_back(static_cast<char>(n >> 24));
    out.push_back(static_cast<char>(n >> 16));
    out.push_back(static_cast<char>(n >> 8));
    out.push_back(static_cast<char>(n));
    out.append(payload);
    return out;
}

} // namespace rk::emu::test
