// A USB port on an emulated printer that serves the USB exchange on a Unix stream socket
// ("emulator:/path/to/socket"). This is the client end of the emulator's wire protocol: every
// request is answered, in order, on one connection.
//   request: op (1 byte) | length (4 bytes, big-endian) | payload (at most 1 MiB)
//   reply:   result (1 byte) | length (4 bytes, big-endian) | payload
//   'W' payload: the bytes for the printer;       reply: bytes taken (4 bytes, big-endian)
//   'R' payload: max bytes (4) | time limit (4, ms, at most 60000); reply: the bytes
//   'S' no payload;                                reply: the status byte
//   result 0 done, 1 device unavailable (unplugged), 2 malformed request (the server hangs up)
#include "port_io.h"
#include "port_monitors.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <poll.h>

namespace rk::platform::ports {

namespace {

using namespace port_io;
using namespace std::chrono_literals;

constexpr uint8_t kOpWrite = 'W';
constexpr uint8_t kOpRead = 'R';
constexpr uint8_t kOpStatus = 'S';
constexpr uint8_t kDone = 0;
constexpr uint8_t kUnavailable = 1;
constexpr size_t kHeaderSize = 5;
constexpr uint32_t kMaxPayload = 1u << 20;
constexpr std::chrono::milliseconds kMaxReadLimit{60000};
// Real time the emulator has to answer a request, on top of the time limit of a read. It stands
// for the link, not for a wait the caller asked for, so the time scale leaves it alone.
constexpr auto kAnswerTime = 5s;
// The most one receive takes from the socket.
constexpr size_t kInboxSize = 64 * 1024;

void put_be32(std::vector<uint8_t>& out, uint32_t value)
{
    out.push_back(static_cast<uint8_t>(value >> 24));
    out.push_back(static_cast<uint8_t>(value >> 16));
    out.push_back(static_cast<uint8_t>(value >> 8));
    out.push_back(static_cast<uint8_t>(value));
}

uint32_t get_be32(const uint8_t* in)
{
    return static_cast<uint32_t>(in[0]) << 24 | static_cast<uint32_t>(in[1]) << 16 |
           static_cast<uint32_t>(in[2]) << 8 | static_cast<uint32_t>(in[3]);
}

class EmulatorLink final : public UsbDevice {
public:
    explicit EmulatorLink(UniqueFd fd) : fd_(std::move(fd)) {}

    UsbResult<size_t> write(std::span<const uint8_t> bytes) override
    {
        size_t taken = 0;
        while (taken < bytes.size()) {
            auto piece = bytes.subspan(taken, std::min<size_t>(bytes.size() - taken, kMaxPayload));
            auto reply = call(kOpWrite, piece, kAnswerTime);
            if (!reply.ok())
                return taken > 0 ? UsbResult<size_t>(taken) : reply.fault();
            if (reply.value().size() != 4)
                return broken();
            size_t took = std::min<size_t>(get_be32(reply.value().data()), piece.size());
            taken += took;
            if (took < piece.size())
                break;
        }
        return taken;
    }

    UsbResult<std::vector<uint8_t>> read(size_t max, std::chrono::milliseconds timeout) override
    {
        max = std::min<size_t>(max, kMaxPayload);
        auto deadline = std::chrono::steady_clock::now() + timeout;
        // The emulator waits at most a minute per request; longer waits take several.
        for (;;) {
            auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            auto limit = std::clamp(left, 0ms, kMaxReadLimit);
            std::vector<uint8_t> request;
            put_be32(request, static_cast<uint32_t>(max));
            put_be32(request, static_cast<uint32_t>(limit.count()));
            auto reply = call(kOpRead, request, limit + kAnswerTime);
            if (!reply.ok())
                return reply;
            if (reply.value().size() > max)
                return broken();
            if (!reply.value().empty() || max == 0 || std::chrono::steady_clock::now() >= deadline)
                return reply;
        }
    }

    UsbResult<uint8_t> status() override
    {
        auto reply = call(kOpStatus, {}, kAnswerTime);
        if (!reply.ok())
            return reply.fault();
        if (reply.value().size() != 1)
            return broken();
        return reply.value()[0];
    }

private:
    // One request and its reply: the reply's payload when the result is "done".
    UsbResult<std::vector<uint8_t>> call(uint8_t op, std::span<const uint8_t> payload,
                                         std::chrono::milliseconds answer_time)
    {
        if (broken_)
            return UsbFault::disconnected;
        auto deadline = std::chrono::steady_clock::now() + answer_time;
        std::vector<uint8_t> frame{op};
        put_be32(frame, static_cast<uint32_t>(payload.size()));
        frame.insert(frame.end(), payload.begin(), payload.end());
        if (auto sent = send_all(frame, deadline); sent)
            return fail(*sent);
        std::array<uint8_t, kHeaderSize> header{};
        if (auto got = receive_exactly(header, deadline); got)
            return fail(*got);
        uint32_t length = get_be32(header.data() + 1);
        if (length > kMaxPayload)
            return broken();
        std::vector<uint8_t> reply(length);
        if (auto got = receive_exactly(reply, deadline); got)
            return fail(*got);
        if (header[0] == kUnavailable)
            return UsbFault::disconnected;
        if (header[0] != kDone)
            return broken(); // a request the emulator took as malformed: it hangs up
        return reply;
    }

    // Sends all of `bytes` by `deadline`; the fault when it could not. The socket nearly always
    // has room, so the send is tried before any wait.
    std::optional<UsbFault> send_all(std::span<const uint8_t> bytes, Deadline deadline)
    {
        size_t done = 0;
        while (done < bytes.size()) {
            auto moved = send_some(fd_.get(), bytes.subspan(done));
            if (moved.ok()) {
                done += moved.value;
                continue;
            }
            if (moved.error != EAGAIN)
                return fault_of_errno(moved.error);
            auto ready = wait_ready(fd_.get(), POLLOUT, deadline);
            if (!ready.ok())
                return fault_of_errno(ready.error);
            if (!ready.value)
                return UsbFault::timed_out;
        }
        return std::nullopt;
    }

    // Receives exactly as many bytes as `bytes` holds by `deadline`; the fault when it could not.
    // Each receive takes what the socket holds, so a reply's header and payload usually come in
    // one; what is left over stays for the next part of the reply.
    std::optional<UsbFault> receive_exactly(std::span<uint8_t> bytes, Deadline deadline)
    {
        size_t done = 0;
        while (done < bytes.size()) {
            if (inbox_at_ < inbox_end_) {
                size_t n = std::min(bytes.size() - done, inbox_end_ - inbox_at_);
                std::memcpy(bytes.data() + done, inbox_.data() + inbox_at_, n);
                inbox_at_ += n;
                done += n;
                continue;
            }
            auto ready = wait_ready(fd_.get(), POLLIN, deadline);
            if (!ready.ok())
                return fault_of_errno(ready.error);
            if (!ready.value)
                return UsbFault::timed_out;
            if (inbox_.empty())
                inbox_.resize(kInboxSize);
            auto moved = receive_some(fd_.get(), inbox_);
            inbox_at_ = 0;
            inbox_end_ = moved.ok() ? moved.value : 0;
            if (!moved.ok()) {
                if (moved.error == EAGAIN)
                    continue;
                return fault_of_errno(moved.error);
            }
            if (moved.value == 0)
                return UsbFault::disconnected; // the emulator hung up
        }
        return std::nullopt;
    }

    // A request cut off halfway leaves the stream out of step: the link is given up.
    UsbFault fail(UsbFault fault)
    {
        broken_ = true;
        return fault;
    }

    UsbFault broken() { return fail(UsbFault::failed); }

    UniqueFd fd_;                // the connection to the emulator
    bool broken_ = false;        // a request failed halfway: nothing more goes over this connection
    std::vector<uint8_t> inbox_; // room for one receive, made at the first
    size_t inbox_end_ = 0;       // the bytes the last receive put into it
    size_t inbox_at_ = 0;        // how many of those the reply has used
};

} // namespace

bool socket_path_fits(const std::filesystem::path& socket)
{
    return fits_socket_address(socket);
}

UsbResult<std::shared_ptr<UsbDevice>> open_emulator_link(const std::filesystem::path& socket)
{
    auto connected = connect_unix(socket);
    if (!connected.ok())
        return connected.error == ENAMETOOLONG ? UsbFault::disconnected : fault_of_errno(connected.error);
    return std::shared_ptr<UsbDevice>(std::make_shared<EmulatorLink>(std::move(connected.value)));
}

} // namespace rk::platform::ports
