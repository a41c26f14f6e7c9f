// The USB exchange of an emulated printer over a Unix-domain stream socket, so that a port
// monitor in another process can drive it.
//
// Protocol: the client sends requests, the server answers each in order.
//   request:  op (1 byte) | length (4 bytes, big-endian) | payload (length bytes, at most 1 MiB)
//   reply:    result (1 byte) | length (4 bytes, big-endian) | payload
//   op 'W': payload = bytes for the printer; reply payload = bytes taken (4 bytes, big-endian)
//   op 'R': payload = max bytes (4) | time limit in ms (4, at most 60000); reply payload = the bytes
//   op 'S': no payload; reply payload = the status byte
//   result 0 = done, 1 = device unavailable (unplugged), 2 = malformed request
// A malformed request is answered with result 2 and the connection is closed.
#pragma once

#include "rkemu/usb_exchange.h"

#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace rk::emu {

namespace usb_socket {
inline constexpr std::uint8_t kOpWrite = 'W';
inline constexpr std::uint8_t kOpRead = 'R';
inline constexpr std::uint8_t kOpStatus = 'S';
inline constexpr std::uint8_t kDone = 0;
inline constexpr std::uint8_t kUnavailable = 1;
inline constexpr std::uint8_t kMalformed = 2;
inline constexpr std::uint32_t kMaxPayload = 1u << 20;
inline constexpr std::uint32_t kMaxReadTimeMs = 60000;
} // namespace usb_socket

class UsbSocketServer {
public:
    // Listens on path (an existing socket file there is replaced).
    static Result<std::unique_ptr<UsbSocketServer>> start(Printer& printer, std::filesystem::path path);
    ~UsbSocketServer();
    UsbSocketServer(const UsbSocketServer&) = delete;
    UsbSocketServer& operator=(const UsbSocketServer&) = delete;

    const std::filesystem::path& path() const { return path_; }
    void stop();

private:
    UsbSocketServer(Printer& printer, std::filesystem::path path, int listener, int wake_read, int wake_write);
    void accept_loop();
    void serve(int connection);
    bool open_listener();

    Printer& printer_;
    std::filesystem::path path_;
    int listener_;
    int wake_read_;   // the loops poll this; stop() writes to wake_write_
    int wake_write_;
    std::atomic<bool> stopping_{false};
    std::thread acceptor_;
    struct Served {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> finished; // set by the thread as it ends
    };
    void reap_finished();

    std::mutex threads_mutex_;
    std::vector<Served> connections_;
};

class UsbSocketClient final : public UsbExchange {
public:
    static Result<std::unique_ptr<UsbSocketClient>> connect(const std::filesystem::path& path);
    ~UsbSocketClient() override;
    UsbSocketClient(const UsbSocketClient&) = delete;
    UsbSocketClient& operator=(const UsbSocketClient&) = delete;

    Result<std::size_t> write(std::span<const std::uint8_t> bytes) override;
    Result<std::string> read(std::size_t max, std::chrono::milliseconds timeout) override;
    Result<std::uint8_t> status() override;

private:
    explicit UsbSocketClient(int fd) : fd_(fd) {}
    Result<std::string> call(std::uint8_t op, std::string_view payload);

    int fd_;
};

} // namespace rk::emu
