// The network side of the emulated printer: one thread polls the listeners, the connections and
// the SNMP socket, and moves bytes between them and the Printer.
#include "rkemu/network_printer.h"

#include "rkemu/snmp.h"
#include "socket_util.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace rk::emu {

using namespace std::chrono_literals;

namespace {

constexpr std::size_t kMaxHttpHeader = 8192;
constexpr std::size_t kMaxHttpBody = 65536;
constexpr std::size_t kMaxReplyChunk = 65536;
// Upper bound on the bytes read from one connection in one poll round.
constexpr std::size_t kMaxReadPerRound = 256 * 1024;
// Only this exact request target is served; any other target gets 404.
constexpr std::string_view kResetTarget = "/server/resetok.htm+generr.htm";

// The order matters. start opens listeners in this order and casts the index back to Kind, and run
// indexes its poll entries the same way.
enum class Kind : std::uint8_t { Data, Status, Web };

Channel channel_of(Kind kind)
{
    switch (kind) {
    case Kind::Data: return Channel::Data;
    case Kind::Status: return Channel::Status;
    case Kind::Web: return Channel::Web;
    }
    return Channel::Data;
}

struct Connection {
    sock::Fd fd;
    Kind kind = Kind::Data;
    std::string in;                // bytes received and not yet handled
    std::string out;               // bytes waiting to be sent
    // check_drops compares this against the channel's current count, and any change aborts the
    // connection.
    std::uint64_t drops_seen = 0;  // the channel's drop count when the connection was made
    // Set once the final reply is queued. Handlers then ignore or discard input, and write_to
    // closes the connection after out drains.
    bool close_after_write = false;
    bool closed = false;
};

struct Listener {
    sock::Fd fd;
    Kind kind = Kind::Data;
    std::uint16_t port = 0;
};

// port is both input and output. Passing 0 binds a port chosen by the system, and getsockname
// writes the real number back. SO_REUSEADDR lets check_refusals reopen a listener on the same port
// right after closing it. Stream sockets listen with a backlog of 16.
Result<sock::Fd> open_socket(const std::string& host, std::uint16_t& port, int type)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    if (::inet_pton(AF_INET, host.c_str(), &address.sin_addr) != 1)
        return Error{"not an IPv4 address: " + host};
    sock::Fd fd(::socket(AF_INET, type | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!fd.valid())
        return sock::errno_error("socket");
    int one = 1;
    ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        return sock::errno_error("bind " + host + ":" + std::to_string(port));
    if (type == SOCK_STREAM && ::listen(fd.get(), 16) != 0)
        return sock::errno_error("listen on port " + std::to_string(port));
    socklen_t length = sizeof address;
    ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&address), &length);
    port = ntohs(address.sin_port);
    return fd;
}

// Closes with a reset, as a printer that drops the line does.
void abort_connection(Connection& connection)
{
    // A linger time of zero makes the close send a reset instead of an orderly shutdown.
    linger hard{1, 0};
    ::setsockopt(connection.fd.get(), SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    connection.fd.reset();
    connection.closed = true;
}

std::string lower(std::string_view text)
{
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

std::string trim(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r'))
        text.remove_suffix(1);
    return std::string(text);
}

std::string http_response(int status, std::string_view reason, std::string_view body, std::string_view extra = {})
{
    std::string out = "HTTP/1.1 " + std::to_string(status) + " " + std::string(reason) + "\r\n";
    out += extra;
    // extra must already end in CRLF. Every response states its body length and announces that the
    // connection closes.
    out += "Content-Type: text/html\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n";
    out += body;
    return out;
}

} // namespace

std::string base64_encode(std::string_view bytes)
{
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::size_t i = 0;
    // Each three bytes become four characters of six bits each. A leftover of one or two bytes is
    // padded with '=': for example, "Ma" (0x4D 0x61) gives "TWE=".
    for (; i + 2 < bytes.size(); i += 3) {
        std::uint32_t v = (std::uint32_t(std::uint8_t(bytes[i])) << 16) | (std::uint32_t(std::uint8_t(bytes[i + 1])) << 8) |
                          std::uint8_t(bytes[i + 2]);
        for (int shift = 18; shift >= 0; shift -= 6)
            out.push_back(kAlphabet[(v >> shift) & 0x3F]);
    }
    std::size_t rest = bytes.size() - i;
    if (rest > 0) {
        std::uint32_t v = std::uint32_t(std::uint8_t(bytes[i])) << 16;
        if (rest == 2)
            v |= std::uint32_t(std::uint8_t(bytes[i + 1])) << 8;
        out.push_back(kAlphabet[(v >> 18) & 0x3F]);
        out.push_back(kAlphabet[(v >> 12) & 0x3F]);
        out.push_back(rest == 2 ? kAlphabet[(v >> 6) & 0x3F] : '=');
        out.push_back('=');
    }
    return out;
}

struct NetworkPrinter::Impl {
    Printer& printer;
    NetworkOptions options;
    std::array<Listener, 3> listeners; // by Kind
    sock::Fd snmp;
    sock::Fd wake_read, wake_write;
    std::vector<Connection> connections;
    // A descriptor rather than an index, because erasing closed connections shifts the vector.
    int reply_target = -1;             // descriptor of the data connection that sent last

    Impl(Printer& p, NetworkOptions o) : printer(p), options(std::move(o)) {}

    void check_refusals();
    void check_drops();
    void accept_from(Listener& listener);
    void read_from(Connection& connection);
    void handle_data(Connection& connection);
    void handle_status(Connection& connection);
    void handle_web(Connection& connection);
    void forward_replies();
    void answer_snmp(std::atomic<std::uint64_t>& counter);
    void write_to(Connection& connection);
};

Result<std::unique_ptr<NetworkPrinter>> NetworkPrinter::start(Printer& printer, NetworkOptions options)
{
    auto impl = std::make_unique<Impl>(printer, std::move(options));
    // The ports are passed by reference, so a requested 0 is replaced by the bound port before it
    // is stored in the Listener and reported in ports_. Any failure returns at once.
    std::array<std::uint16_t, 3> ports = {impl->options.data_port, impl->options.status_port, impl->options.web_port};
    for (std::size_t i = 0; i < ports.size(); ++i) {
        auto fd = open_socket(impl->options.host, ports[i], SOCK_STREAM);
        if (!fd)
            return fd.error();
        impl->listeners[i] = Listener{std::move(*fd), static_cast<Kind>(i), ports[i]};
    }
    std::uint16_t snmp_port = impl->options.snmp_port;
    auto snmp = open_socket(impl->options.host, snmp_port, SOCK_DGRAM);
    if (!snmp)
        return snmp.error();
    impl->snmp = std::move(*snmp);
    auto wake = sock::make_wake_pipe();
    if (!wake)
        return wake.error();
    impl->wake_read = std::move(wake->first);
    impl->wake_write = std::move(wake->second);

    std::unique_ptr<NetworkPrinter> network(new NetworkPrinter(std::move(impl)));
    network->ports_ = NetworkPorts{ports[0], ports[1], snmp_port, ports[2]};
    // The thread starts last, once every socket exists. It holds a raw pointer, so stop joins it
    // before the object goes away; the destructor calls stop.
    network->thread_ = std::thread([n = network.get()] { n->run(); });
    return network;
}

NetworkPrinter::NetworkPrinter(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

NetworkPrinter::~NetworkPrinter()
{
    stop();
}

void NetworkPrinter::stop()
{
    // The exchange makes repeat calls return at once. The wake pipe breaks poll, so the thread
    // sees stopping_ without waiting for the timeout.
    if (stopping_.exchange(true))
        return;
    sock::wake(impl_->wake_write.get());
    if (thread_.joinable())
        thread_.join();
}

void NetworkPrinter::run()
{
    Impl& s = *impl_;
    while (!stopping_) {
        s.check_refusals();
        s.check_drops();
        // Closed connections are erased before fds is built, so the poll entry after the fixed
        // ones at position i belongs to connections[i].
        std::erase_if(s.connections, [](const Connection& c) { return c.closed; });

        std::vector<pollfd> fds;
        fds.push_back({s.wake_read.get(), POLLIN, 0});
        fds.push_back({s.snmp.get(), POLLIN, 0});
        for (auto& listener : s.listeners)
            fds.push_back({listener.fd.get(), static_cast<short>(listener.fd.valid() ? POLLIN : 0), 0});
        for (auto& c : s.connections)
            fds.push_back({c.fd.get(), static_cast<short>(POLLIN | (c.out.empty() ? 0 : POLLOUT)), 0});
        // Short waits: replies can fall due (slow replies) without any socket event.
        ::poll(fds.data(), fds.size(), 10);
        if (stopping_)
            break;
        if (fds[1].revents & POLLIN)
            s.answer_snmp(snmp_requests_);
        for (std::size_t i = 0; i < s.listeners.size(); ++i)
            if (fds[2 + i].revents & POLLIN)
                s.accept_from(s.listeners[i]);
        // accept_from may append connections during this round. known limits the loop to
        // connections that have a poll entry; newcomers are first polled on the next round.
        std::size_t known = fds.size() - 2 - s.listeners.size();
        for (std::size_t i = 0; i < known && i < s.connections.size(); ++i) {
            short events = fds[2 + s.listeners.size() + i].revents;
            Connection& c = s.connections[i];
            if (events & (POLLIN | POLLHUP | POLLERR))
                s.read_from(c);
        }
        s.forward_replies();
        for (auto& c : s.connections)
            if (!c.closed && !c.out.empty())
                s.write_to(c);
    }
}

void NetworkPrinter::Impl::check_refusals()
{
    for (auto& listener : listeners) {
        // A listener is closed while its channel is refused, so connection attempts to that port
        // fail. When the refusal ends, the listener is reopened on the port it had, and a failed
        // reopen is tried again on the next round.
        bool refusing = printer.refusing(channel_of(listener.kind));
        if (refusing && listener.fd.valid()) {
            listener.fd.reset();
        } else if (!refusing && !listener.fd.valid()) {
            std::uint16_t port = listener.port;
            if (auto fd = open_socket(options.host, port, SOCK_STREAM))
                listener.fd = std::move(*fd);
        }
    }
}

void NetworkPrinter::Impl::check_drops()
{
    // drops_seen is taken at accept, so a changed count means a drop was ordered since then.
    // Connections made before the drop are reset; later ones are not.
    for (auto& c : connections)
        if (!c.closed && printer.drops(channel_of(c.kind)) != c.drops_seen)
            abort_connection(c);
}

void NetworkPrinter::Impl::accept_from(Listener& listener)
{
    for (;;) {
        // The socket is nonblocking, so the loop takes every pending connection and ends when
        // accept4 fails, normally because none is left.
        int fd = ::accept4(listener.fd.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0)
            return;
        Connection c;
        c.fd.reset(fd);
        c.kind = listener.kind;
        c.drops_seen = printer.drops(channel_of(listener.kind));
        connections.push_back(std::move(c));
    }
}

void NetworkPrinter::Impl::read_from(Connection& c)
{
    char buffer[16384];
    // Bounded per wake-up, so that a fast sender neither starves the other sockets nor makes
    // the buffer grow: what is left is read on the next round.
    for (std::size_t taken = 0; taken < kMaxReadPerRound;) {
        ssize_t n = ::recv(c.fd.get(), buffer, sizeof buffer, 0);
        if (n > 0) {
            c.in.append(buffer, static_cast<std::size_t>(n));
            taken += static_cast<std::size_t>(n);
            // A web connection stops reading once its buffer is larger than any request handle_web
            // accepts (header, blank line and body), so the request is judged instead of the
            // buffer growing.
            if (c.kind == Kind::Web && c.in.size() > kMaxHttpHeader + kMaxHttpBody + 4)
                break;
            continue;
        }
        // recv returning 0 means end of stream. Any error other than would-block or EINTR also
        // means the peer is gone. Web input is not handled at this point.
        if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
            // The peer is gone; what it sent before still counts.
            if (c.kind == Kind::Data)
                handle_data(c);
            else if (c.kind == Kind::Status)
                handle_status(c);
            c.fd.reset();
            c.closed = true;
            return;
        }
        // Only EINTR retries; the would-block cases end this round's reading.
        if (errno != EINTR)
            break;
    }
    // Each handler consumes whole frames or codes and leaves a partial one in c.in for the next
    // round.
    switch (c.kind) {
    case Kind::Data: handle_data(c); break;
    case Kind::Status: handle_status(c); break;
    case Kind::Web: handle_web(c); break;
    }
}

void NetworkPrinter::Impl::handle_data(Connection& c)
{
    std::size_t used = 0;
    // Each frame is a 4-byte big-endian length followed by that many bytes. For example, 00 00 00
    // 05 and then five bytes passes those five bytes to printer.write, and nine bytes are removed
    // from c.in.
    while (!c.close_after_write && c.in.size() - used >= 4) {
        auto length = sock::get_be32(reinterpret_cast<const std::uint8_t*>(c.in.data() + used));
        if (length > kMaxDataFrame) {
            // The frame boundaries are lost: refuse as the printer refuses a command, then hang up.
            printer.transport_error(code::kCommand, "data frame of " + std::to_string(length) + " bytes");
            c.out.push_back(static_cast<char>(kNak));
            c.out += "14";
            c.out.push_back(static_cast<char>(kEot));
            c.close_after_write = true;
            // Everything buffered is discarded and later input is ignored, because the start of
            // the next frame cannot be found.
            used = c.in.size();
            break;
        }
        // A frame whose body has not fully arrived stays in c.in until more input comes.
        if (c.in.size() - used - 4 < length)
            break;
        printer.write(std::string_view(c.in).substr(used + 4, length));
        // The connection that last delivered a frame is the one that receives the printer's
        // replies.
        reply_target = c.fd.get();
        used += 4 + length;
    }
    c.in.erase(0, used);
}

void NetworkPrinter::Impl::handle_status(Connection& c)
{
    std::size_t used = 0;
    // Requests are three ASCII digits. "000" queues ACK, a zero byte, net_status and EOT. "111"
    // and "222" call interrupt and end_interruption and send nothing back.
    while (c.in.size() - used >= 3) {
        std::string_view code = std::string_view(c.in).substr(used, 3);
        if (code == "000") {
            c.out.push_back(static_cast<char>(kAck));
            c.out.push_back('\0');
            c.out.push_back(static_cast<char>(printer.net_status()));
            c.out.push_back(static_cast<char>(kEot));
        } else if (code == "111") {
            printer.interrupt();
        } else if (code == "222") {
            printer.end_interruption();
        } else {
            // Out of step: drop one byte and look again.
            printer.transport_error(code::kCommand, "unknown status code on the status port");
            used += 1;
            continue;
        }
        used += 3;
    }
    c.in.erase(0, used);
}

void NetworkPrinter::Impl::handle_web(Connection& c)
{
    // One request per connection: once a response is queued, further input is ignored.
    if (c.close_after_write)
        return;
    std::size_t header_end = c.in.find("\r\n\r\n");
    if (header_end == std::string::npos) {
        if (c.in.size() > kMaxHttpHeader) {
            c.out = http_response(431, "Request Header Fields Too Large", "");
            c.close_after_write = true;
        }
        return;
    }
    std::string_view head = std::string_view(c.in).substr(0, header_end);
    std::size_t line_end = head.find("\r\n");
    std::string_view request_line = head.substr(0, line_end);
    std::size_t sp1 = request_line.find(' ');
    // The request line needs two spaces (method, target, version), so "GET /x" with no version
    // gets 400.
    std::size_t sp2 = sp1 == std::string_view::npos ? sp1 : request_line.find(' ', sp1 + 1);
    if (sp2 == std::string_view::npos) {
        c.out = http_response(400, "Bad Request", "");
        c.close_after_write = true;
        return;
    }
    WebRequest request;
    request.method = std::string(request_line.substr(0, sp1));
    request.target = std::string(request_line.substr(sp1 + 1, sp2 - sp1 - 1));
    std::string authorization;
    std::size_t content_length = 0;
    bool bad_length = false;
    // Header lines start after the request line. Lines without a colon are skipped, names are
    // compared in lower case, and values are trimmed. When a header repeats, its last value wins.
    std::size_t pos = line_end == std::string_view::npos ? head.size() : line_end + 2;
    while (pos < head.size()) {
        std::size_t end = head.find("\r\n", pos);
        if (end == std::string_view::npos)
            end = head.size();
        std::string_view line = head.substr(pos, end - pos);
        pos = end + 2;
        std::size_t colon = line.find(':');
        if (colon == std::string_view::npos)
            continue;
        std::string name = lower(trim(line.substr(0, colon)));
        std::string value = trim(line.substr(colon + 1));
        if (name == "authorization")
            authorization = value;
        else if (name == "content-length") {
            // At most nine digits are allowed, so stoul cannot overflow and the limit check below
            // sees the real length.
            if (value.empty() || value.size() > 9 || !std::all_of(value.begin(), value.end(), [](unsigned char ch) { return ch >= '0' && ch <= '9'; }))
                bad_length = true;
            else
                content_length = std::stoul(value);
        }
    }
    if (bad_length || content_length > kMaxHttpBody) {
        c.out = http_response(413, "Payload Too Large", "");
        c.close_after_write = true;
        return;
    }
    std::size_t body_at = header_end + 4;
    // The whole buffer is parsed again on each later read until the full body has arrived.
    if (c.in.size() - body_at < content_length)
        return; // wait for the rest of the body
    request.body = c.in.substr(body_at, content_length);
    c.close_after_write = true;

    // The checks run in order: target, then method, then credentials. Only requests that pass the
    // first two reach printer.web_request.
    if (request.target != kResetTarget) {
        c.out = http_response(404, "Not Found", "<html><body>Not found</body></html>");
        return;
    }
    if (request.method != "POST") {
        c.out = http_response(405, "Method Not Allowed", "", "Allow: POST\r\n");
        return;
    }
    // The Authorization header must equal this string exactly, scheme spelling and case included.
    // For user "a" and password "b", the expected value is "Basic YTpi".
    std::string expected = "Basic " + base64_encode(options.web_user + ":" + options.web_password);
    request.authorized = authorization == expected;
    // Copied before request is moved out.
    bool authorized = request.authorized;
    // The request is recorded whether or not it was authorized.
    printer.web_request(std::move(request));
    if (authorized)
        c.out = http_response(200, "OK", "<html><body>The printer is being reset.</body></html>");
    else
        c.out = http_response(401, "Unauthorized", "<html><body>Unauthorized</body></html>",
                              "WWW-Authenticate: Basic realm=\"printer\"\r\n");
}

void NetworkPrinter::Impl::forward_replies()
{
    auto target = std::find_if(connections.begin(), connections.end(), [&](const Connection& c) {
        return !c.closed && c.kind == Kind::Data && c.fd.get() == reply_target;
    });
    if (target == connections.end())
        return;
    // Replies go only to the last data sender. While that connection is gone, read is not called.
    // At most kMaxReplyChunk bytes are taken per round.
    std::string reply = printer.read(kMaxReplyChunk);
    target->out += reply;
}

void NetworkPrinter::Impl::write_to(Connection& c)
{
    while (!c.out.empty()) {
        // MSG_NOSIGNAL turns a write to a vanished peer into an error here instead of a SIGPIPE.
        ssize_t n = ::send(c.fd.get(), c.out.data(), c.out.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            c.out.erase(0, static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        // When the socket buffer is full, the rest waits in out; run keeps asking for POLLOUT
        // while out is not empty.
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return;
        c.fd.reset();
        c.closed = true;
        return;
    }
    // Reached only after every queued byte has been sent, so a response is never cut off by the
    // close.
    if (c.close_after_write) {
        ::shutdown(c.fd.get(), SHUT_WR);
        c.fd.reset();
        c.closed = true;
    }
}

void NetworkPrinter::Impl::answer_snmp(std::atomic<std::uint64_t>& counter)
{
    std::uint8_t buffer[65536];
    for (;;) {
        sockaddr_in from{};
        socklen_t from_length = sizeof from;
        ssize_t n = ::recvfrom(snmp.get(), buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &from_length);
        if (n < 0)
            return;
        // Every datagram is counted, including those that are then ignored.
        ++counter;
        if (printer.snmp_silent())
            continue;
        auto request = snmp::parse_get_request(std::span(buffer, static_cast<std::size_t>(n)));
        // A mismatched community or unparsable packet gets no reply at all.
        if (!request || request->community != options.community)
            continue; // an agent stays silent on what it cannot or may not answer
        std::string description = printer.description();
        // Only sysDescr has a value here. Other OIDs get nullopt, and build_get_response decides
        // how they appear in the reply.
        std::string reply = snmp::build_get_response(*request, [&](const snmp::Oid& oid) -> std::optional<std::string> {
            if (oid == snmp::kSysDescr)
                return description;
            return std::nullopt;
        });
        ::sendto(snmp.get(), reply.data(), reply.size(), 0, reinterpret_cast<const sockaddr*>(&from), from_length);
    }
}

} // namespace rk::emu
