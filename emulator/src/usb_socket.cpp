// The USB exchange over a Unix-domain socket (protocol in usb_socket.h).
#include "rkemu/usb_socket.h"

#include "socket_util.h"

#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace rk::emu {

using namespace std::chrono_literals;
namespace us = usb_socket;

namespace {

// Reply writes and request reads each get up to five seconds.
constexpr auto kReplyWriteLimit = 5s;
constexpr auto kRequestReadLimit = 5s;
// Waits on the printer are made in 50 ms slices, so the stop flag and the deadline are rechecked
// often.
constexpr auto kReadSlice = 50ms;

// The path must be nonempty and fit in sun_path together with its terminating NUL, which the copy
// includes.
Result<sockaddr_un> socket_address(const std::filesystem::path& path)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::string text = path.string();
    if (text.empty() || text.size() >= sizeof(address.sun_path))
        return Error{"socket path too long: " + text};
    std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
    return address;
}

// A frame is a result byte, a four-byte big-endian length, then the payload; a 2-byte payload
// makes a 7-byte frame.
std::string reply_frame(std::uint8_t result, std::string_view payload)
{
    std::string frame(1, static_cast<char>(result));
    sock::put_be32(frame, static_cast<std::uint32_t>(payload.size()));
    frame.append(payload);
    return frame;
}

} // namespace

Result<std::unique_ptr<UsbSocketServer>> UsbSocketServer::start(Printer& printer, std::filesystem::path path)
{
    // The wake pipe exists before the listener, so stop can always wake the threads. On a listen
    // failure, errno_error is evaluated before server is destroyed, so it reports the listener's
    // errno.
    auto wake = sock::make_wake_pipe();
    if (!wake)
        return wake.error();
    std::unique_ptr<UsbSocketServer> server(
        new UsbSocketServer(printer, std::move(path), -1, wake->first.release(), wake->second.release()));
    if (!server->open_listener())
        return sock::errno_error("listen on " + server->path_.string());
    server->acceptor_ = std::thread([s = server.get()] { s->accept_loop(); });
    return server;
}

UsbSocketServer::UsbSocketServer(Printer& printer, std::filesystem::path path, int listener, int wake_read,
                                 int wake_write)
    : printer_(printer), path_(std::move(path)), listener_(listener), wake_read_(wake_read), wake_write_(wake_write)
{
}

UsbSocketServer::~UsbSocketServer()
{
    // stop joins every thread before the pipe ends are closed, because those threads poll
    // wake_read_.
    stop();
    ::close(wake_read_);
    ::close(wake_write_);
}

bool UsbSocketServer::open_listener()
{
    auto address = socket_address(path_);
    if (!address) {
        // Sets errno so the caller's errno_error has a meaningful value to report.
        errno = ENAMETOOLONG;
        return false;
    }
    sock::Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd.valid())
        return false;
    ::unlink(path_.c_str());
    if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof(sockaddr_un)) != 0 ||
        ::listen(fd.get(), 8) != 0)
        return false;
    listener_ = fd.release();
    return true;
}

void UsbSocketServer::stop()
{
    // Only the first call does the work; later calls return at once.
    if (stopping_.exchange(true))
        return;
    // The acceptor is joined first so no new connection threads appear. The list is then taken
    // under the lock and joined outside it; each serve sees wake_read_ readable as Woken and
    // returns.
    sock::wake(wake_write_);
    if (acceptor_.joinable())
        acceptor_.join();
    std::vector<Served> threads;
    {
        std::lock_guard lock(threads_mutex_);
        threads.swap(connections_);
    }
    for (auto& served : threads)
        served.thread.join();
    if (listener_ >= 0) {
        ::close(listener_);
        ::unlink(path_.c_str());
        listener_ = -1;
    }
}

void UsbSocketServer::accept_loop()
{
    // Each pass follows the plug state: when refusing, the listener is closed and the socket file
    // removed so connects fail, and after replugging the listener is reopened. The 20 ms poll
    // bounds how quickly this reacts.
    while (!stopping_) {
        // An unplugged printer has no socket to connect to.
        bool refusing = printer_.refusing(Channel::Usb);
        if (refusing && listener_ >= 0) {
            ::close(listener_);
            ::unlink(path_.c_str());
            listener_ = -1;
        } else if (!refusing && listener_ < 0) {
            open_listener();
        }
        pollfd p[2] = {{wake_read_, POLLIN, 0}, {listener_, POLLIN, 0}};
        int r = ::poll(p, listener_ >= 0 ? 2 : 1, 20);
        if (r <= 0 || stopping_)
            continue;
        if (listener_ >= 0 && (p[1].revents & POLLIN)) {
            int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (connection < 0)
                continue;
            // Finished threads are reaped before a new one is added, so the list does not keep
            // growing. The shared flag lets a thread mark itself done without touching the vector.
            reap_finished();
            auto finished = std::make_shared<std::atomic<bool>>(false);
            std::lock_guard lock(threads_mutex_);
            connections_.push_back(Served{std::thread([this, connection, finished] {
                                              serve(connection);
                                              *finished = true;
                                          }),
                                          finished});
        }
    }
}

void UsbSocketServer::reap_finished()
{
    std::lock_guard lock(threads_mutex_);
    // Only threads whose flag is set are joined; they have already left serve, so join returns
    // promptly.
    std::erase_if(connections_, [](Served& served) {
        if (!*served.finished)
            return false;
        served.thread.join();
        return true;
    });
}

void UsbSocketServer::serve(int connection_fd)
{
    sock::Fd connection(connection_fd);
    // If the printer's USB drop count changes, the connection closes, so a session opened before a
    // drop does not outlive it.
    std::uint64_t drops_at_start = printer_.drops(Channel::Usb);
    while (!stopping_) {
        std::uint8_t header[5];
        // The first header byte is awaited in 100 ms slices so drops and stopping_ are checked
        // while idle. Any other result, such as closed, woken or failed, ends the connection.
        sock::Io io = sock::read_exact(connection.get(), header, 1, 100ms, wake_read_);
        if (io == sock::Io::TimedOut) {
            if (printer_.drops(Channel::Usb) != drops_at_start)
                return;
            continue;
        }
        if (io != sock::Io::Ok || sock::read_exact(connection.get(), header + 1, 4, kRequestReadLimit, wake_read_) != sock::Io::Ok)
            return;
        std::uint32_t length = sock::get_be32(header + 1);
        // The payload is not read; the connection is closed after the kMalformed reply.
        if (length > us::kMaxPayload) {
            printer_.transport_error(code::kCommand, "USB socket request of " + std::to_string(length) + " bytes");
            sock::write_all(connection.get(), reply_frame(us::kMalformed, {}), kReplyWriteLimit);
            return;
        }
        std::string payload(length, '\0');
        if (length && sock::read_exact(connection.get(), payload.data(), length, kRequestReadLimit, wake_read_) != sock::Io::Ok)
            return;
        // A drop during a request ends the connection without a reply.
        if (printer_.drops(Channel::Usb) != drops_at_start)
            return;

        std::string reply;
        bool unplugged = printer_.refusing(Channel::Usb);
        std::uint8_t op = header[0];
        // When unplugged, only these three operations get kUnavailable; any other op still falls
        // to the malformed branch.
        if (unplugged && (op == us::kOpWrite || op == us::kOpRead || op == us::kOpStatus)) {
            reply = reply_frame(us::kUnavailable, {});
        } else if (op == us::kOpWrite) {
            printer_.write(payload);
            std::string taken;
            // The write reply carries the accepted byte count as four big-endian bytes.
            sock::put_be32(taken, length);
            reply = reply_frame(us::kDone, taken);
        } else if (op == us::kOpRead && length == 8) {
            auto* p = reinterpret_cast<const std::uint8_t*>(payload.data());
            std::uint32_t max = std::min(sock::get_be32(p), us::kMaxPayload);
            std::uint32_t limit = std::min(sock::get_be32(p + 4), us::kMaxReadTimeMs);
            auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit);
            std::string got = printer_.usb_read(max, std::min<std::chrono::milliseconds>(kReadSlice, std::chrono::milliseconds(limit)));
            while (got.empty() && !stopping_ && std::chrono::steady_clock::now() < deadline)
                got = printer_.read_wait(max, kReadSlice);
            reply = reply_frame(us::kDone, got);
        } else if (op == us::kOpStatus && length == 0) {
            auto status = printer_.usb_status();
            // The status reply is a single byte.
            reply = status ? reply_frame(us::kDone, std::string(1, static_cast<char>(*status)))
                           : reply_frame(us::kUnavailable, {});
        } else {
            printer_.transport_error(code::kCommand, "malformed USB socket request");
            sock::write_all(connection.get(), reply_frame(us::kMalformed, {}), kReplyWriteLimit);
            return;
        }
        // If the reply cannot be written, the connection is closed.
        if (sock::write_all(connection.get(), reply, kReplyWriteLimit) != sock::Io::Ok)
            return;
    }
}

Result<std::unique_ptr<UsbSocketClient>> UsbSocketClient::connect(const std::filesystem::path& path)
{
    auto address = socket_address(path);
    if (!address)
        return address.error();
    // On any failure, the Fd closes the socket; on success, the client takes the raw descriptor
    // and closes it in its destructor.
    sock::Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd.valid())
        return sock::errno_error("socket");
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof(sockaddr_un)) != 0)
        return sock::errno_error("connect to " + path.string());
    return std::unique_ptr<UsbSocketClient>(new UsbSocketClient(fd.release()));
}

UsbSocketClient::~UsbSocketClient()
{
    ::close(fd_);
}

Result<std::string> UsbSocketClient::call(std::uint8_t op, std::string_view payload)
{
    std::string request(1, static_cast<char>(op));
    sock::put_be32(request, static_cast<std::uint32_t>(payload.size()));
    request.append(payload);
    if (sock::write_all(fd_, request, kReplyWriteLimit) != sock::Io::Ok)
        return Error{"the printer connection is gone"};
    std::uint8_t header[5];
    // The reply wait covers the server's longest read wait plus five seconds.
    auto limit = kRequestReadLimit + std::chrono::milliseconds(us::kMaxReadTimeMs);
    if (sock::read_exact(fd_, header, sizeof header, limit) != sock::Io::Ok)
        return Error{"no reply from the printer connection"};
    std::uint32_t length = sock::get_be32(header + 1);
    if (length > us::kMaxPayload)
        return Error{"reply too long"};
    // The payload is read in full before the result byte is checked, so the stream stays framed
    // for the next call.
    std::string reply(length, '\0');
    if (length && sock::read_exact(fd_, reply.data(), length, kRequestReadLimit) != sock::Io::Ok)
        return Error{"reply cut short"};
    if (header[0] == us::kUnavailable)
        return Error{"the printer is not connected"};
    if (header[0] != us::kDone)
        return Error{"the printer connection refused the request"};
    return reply;
}

Result<std::size_t> UsbSocketClient::write(std::span<const std::uint8_t> bytes)
{
    std::size_t done = 0;
    // Data is sent in pieces of at most kMaxPayload, and done advances only by the count the
    // server reports, so a short count makes the next piece resend from there. An empty span still
    // sends one empty write request.
    while (done < bytes.size() || bytes.empty()) {
        std::size_t piece = std::min<std::size_t>(bytes.size() - done, us::kMaxPayload);
        auto reply = call(us::kOpWrite, std::string_view(reinterpret_cast<const char*>(bytes.data()) + done, piece));
        if (!reply)
            return reply.error();
        if (reply->size() != 4)
            return Error{"malformed write reply"};
        done += sock::get_be32(reinterpret_cast<const std::uint8_t*>(reply->data()));
        if (bytes.empty())
            break;
    }
    return done;
}

Result<std::string> UsbSocketClient::read(std::size_t max, std::chrono::milliseconds timeout)
{
    std::string payload;
    // Both values are capped just as the server caps them; a negative timeout becomes 0.
    sock::put_be32(payload, static_cast<std::uint32_t>(std::min<std::size_t>(max, us::kMaxPayload)));
    auto ms = std::clamp<long long>(timeout.count(), 0, us::kMaxReadTimeMs);
    sock::put_be32(payload, static_cast<std::uint32_t>(ms));
    return call(us::kOpRead, payload);
}

Result<std::uint8_t> UsbSocketClient::status()
{
    auto reply = call(us::kOpStatus, {});
    if (!reply)
        return reply.error();
    // A status reply must be exactly one byte.
    if (reply->size() != 1)
        return Error{"malformed status reply"};
    return static_cast<std::uint8_t>((*reply)[0]);
}

} // namespace rk::emu
