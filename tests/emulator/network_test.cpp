// The network printer: framed data port, status port codes and interruption, refused and
// dropped connections, and the web server's reset request.
#include "net_client.h"
#include "stream_builder.h"

#include <rkemu/network_printer.h>

#include <gtest/gtest.h>

#include <thread>

namespace rk::emu {
namespace {

using namespace std::chrono_literals;
using test::cmd;
using test::frame;
using test::NetClient;

// Starts a NetworkPrinter on printer_ for each test. Every port option is 0, and the ports in use
// are read back from ports(), so tests connect only through ports_.
class NetworkTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        NetworkOptions options;
        options.data_port = options.status_port = options.snmp_port = options.web_port = 0;
        auto started = NetworkPrinter::start(printer_, options);
        ASSERT_TRUE(started) << started.error().message;
        network_ = std::move(*started);
        ports_ = network_->ports();
    }

    // Sends a command and its acknowledgement request, and returns the reply.
    std::string exchange(NetClient& data, std::string_view command, std::size_t want)
    {
        // The command and E 1 go in separate frames. The reply to E 1 is read together with any
        // text the command produced.
        EXPECT_TRUE(data.send(frame(cmd(command))));
        EXPECT_TRUE(data.send(frame(cmd("E 1"))));
        return data.receive(want);
    }

    template <class Predicate>
    static bool eventually(Predicate done)
    {
        // Polls up to 400 times at 5 ms, about two seconds, for conditions that change after the
        // triggering call returns, then checks once more.
        for (int i = 0; i < 400; ++i) {
            if (done())
                return true;
            std::this_thread::sleep_for(5ms);
        }
        return done();
    }

    Printer printer_;
    std::unique_ptr<NetworkPrinter> network_;
    NetworkPorts ports_;
};

TEST_F(NetworkTest, ImageInTwoFramesIsReassembled)
{
    // 18,080 doubled 0x5B bytes make the 81,920-byte black payload 100,000 bytes on the wire.
    int escapes = 0;
    auto set = [&](int line, int dot) {
        int byte = line * 80 + dot / 8;
        if (byte < 18080)
            return ((0x5B << (dot % 8)) & 0x80) != 0;
        return line == 1023 && dot == 639;
    };
    std::string raw = test::mono_bytes(set);
    for (char c : raw)
        escapes += c == '\x5b';
    ASSERT_EQ(escapes, 18080);
    // Each 0x5B is doubled on the wire: 81920 raw bytes plus 18080 extra make 100000. That splits
    // into frames of 65536 and 34464 bytes.
    std::string payload = test::double_5b(raw);
    ASSERT_EQ(payload.size(), 100000u);

    NetClient data;
    ASSERT_EQ(data.connect(ports_.data), 0);
    ASSERT_TRUE(data.send(frame(cmd("F") + cmd("G 0 0 10 640 1024 1") + "\x1bZ")));
    std::string first = frame(payload.substr(0, 65536));
    std::string second = frame(payload.substr(65536));
    EXPECT_EQ(first.substr(0, 4), std::string("\0\1\0\0", 4));
    EXPECT_EQ(second.substr(0, 4), std::string("\0\0\x86\xa0", 4));
    ASSERT_TRUE(data.send(first));
    ASSERT_TRUE(data.send(second));
    ASSERT_TRUE(data.send(frame("\r")));
    EXPECT_EQ(exchange(data, "I 10", 1), "\x06");
    EXPECT_EQ(exchange(data, "MO", 1), "\x06");

    auto cards = printer_.cards();
    ASSERT_EQ(cards.size(), 1u);
    const CardImage& black = *cards[0].side(Side::Front).panels.at(0).image;
    // Each 0x5B byte sets five dots, giving 18080 × 5, plus the single last dot.
    EXPECT_EQ(black.count_set(), 18080u * 5 + 1);
    EXPECT_EQ(black.at(0, 639), 1);
    EXPECT_EQ(black.at(1023, 1), 1);
    EXPECT_TRUE(printer_.snapshot().errors.empty());
}

TEST_F(NetworkTest, StatusPortAnswersTheStatusByte)
{
    NetClient status;
    ASSERT_EQ(status.connect(ports_.status), 0);
    struct Case {
        std::function<void()> setup;
        std::uint8_t byte;
    };
    // The cases run in order on one printer and connection, so each case adds to the state left by
    // the one before it.
    const Case cases[] = {
        {[] {}, 0x58},
        {[&] { printer_.busy_for(60s); }, 0xD8},
        {[&] { printer_.raise_error(code::kHeadOpen); }, 0xF0},
    };
    for (const auto& c : cases) {
        c.setup();
        ASSERT_TRUE(status.send("000"));
        std::string reply = status.receive(4);
        // The reply is four bytes: ACK, one byte the test does not check, the status byte and
        // 0x04.
        ASSERT_EQ(reply.size(), 4u);
        EXPECT_EQ(reply[0], '\x06');
        EXPECT_EQ(static_cast<std::uint8_t>(reply[2]), c.byte);
        EXPECT_EQ(reply[3], '\x04');
    }
}

TEST_F(NetworkTest, InterruptionDuringImageDataDropsTheImage)
{
    NetClient data, status;
    ASSERT_EQ(data.connect(ports_.data), 0);
    ASSERT_EQ(status.connect(ports_.status), 0);
    std::string download = test::colour_download(0, test::flat(31));
    // Sends only the first 40000 bytes of a full colour download, leaving the printer inside image
    // data.
    ASSERT_TRUE(data.send(frame(download.substr(0, 40000))));
    ASSERT_TRUE(eventually([&] { return printer_.in_data(); }));

    // As the following assertions show, 111 on the status port interrupts the printer and also
    // ends data mode, and 222 resumes it.
    ASSERT_TRUE(status.send("111"));
    ASSERT_TRUE(eventually([&] { return printer_.interrupted(); }));
    EXPECT_FALSE(printer_.in_data());
    // Data during the interruption are not taken.
    ASSERT_TRUE(data.send(frame(download.substr(40000, 1000))));
    ASSERT_TRUE(status.send("222"));
    ASSERT_TRUE(eventually([&] { return !printer_.interrupted(); }));

    EXPECT_EQ(exchange(data, "V", 13), "820 V1.20.16\x06");
    EXPECT_EQ(exchange(data, "IS 0", 1), "\x06");
    EXPECT_EQ(exchange(data, "MO", 1), "\x06");
    auto record = printer_.snapshot();
    ASSERT_EQ(record.cards.size(), 1u);
    // The interrupted download leaves the IS 0 panel blank and records no error, only an event.
    EXPECT_TRUE(record.cards[0].side(Side::Front).panels.at(0).image->empty());
    EXPECT_TRUE(record.errors.empty());
    EXPECT_NE(std::find(record.events.begin(), record.events.end(), "download interrupted by the host"),
              record.events.end());
}

TEST_F(NetworkTest, OversizedOrGarbageFramesAreRefused)
{
    NetClient data;
    ASSERT_EQ(data.connect(ports_.data), 0);
    ASSERT_TRUE(data.send(frame("\x01\x02garbage\x7f")));
    // The garbage frame gets no reply of its own. Its NAK 14 follows the next answer, after the
    // version text.
    EXPECT_EQ(exchange(data, "V", 16), "820 V1.20.16\x15" "14\x04");

    // The header asks for 65537 bytes, one more than the 65536 the reassembly test sends in one
    // frame. The printer answers NAK 14 and closes the connection.
    ASSERT_TRUE(data.send(std::string("\x00\x01\x00\x01", 4) + "some bytes"));
    EXPECT_EQ(data.receive(4), "\x15" "14\x04");
    // Waits for the close and ignores whatever is read.
    data.receive(1, 2s);
    EXPECT_TRUE(data.peer_closed());

    // The refusal ends only that connection; a fresh one works as usual.
    NetClient again;
    ASSERT_EQ(again.connect(ports_.data), 0);
    EXPECT_EQ(exchange(again, "V", 13), "820 V1.20.16\x06");
}

std::string reset_request(std::string_view credential)
{
    // The body is sent as it stands, and Content-Length 32 is its length in bytes.
    std::string body = "%7B%2C.%3AOID_H+ESI.2.2.0+2%7D=2";
    return "POST /server/resetok.htm+generr.htm HTTP/1.1\r\nAuthorization: Basic " + std::string(credential) +
           "\r\nContent-Length: 32\r\n\r\n" + body;
}

TEST_F(NetworkTest, RefusedDataPortIsResetThroughTheWebServer)
{
    printer_.refuse(Channel::Data);
    NetClient data;
    // The refusal may take effect after refuse returns, so the connect is retried until it fails
    // with ECONNREFUSED.
    ASSERT_TRUE(eventually([&] { return data.connect(ports_.data) == ECONNREFUSED; }));

    NetClient web;
    ASSERT_EQ(web.connect(ports_.web), 0);
    ASSERT_TRUE(web.send(reset_request(base64_encode("admin:wrong!"))));
    std::string denied = web.receive(4096);
    // A wrong credential gets 401 and leaves the data port refused.
    EXPECT_EQ(denied.substr(0, 12), "HTTP/1.1 401");
    EXPECT_EQ(data.connect(ports_.data), ECONNREFUSED);

    // connect closes the earlier socket, so the second request goes out on a new connection.
    ASSERT_EQ(web.connect(ports_.web), 0);
    std::string credential = base64_encode("admin:rkcard");
    // The 12-character credential encodes to 16 Base64 characters.
    EXPECT_EQ(credential.size(), 16u);
    ASSERT_TRUE(web.send(reset_request(credential)));
    std::string accepted = web.receive(4096);
    EXPECT_EQ(accepted.substr(0, 12), "HTTP/1.1 200");
    ASSERT_TRUE(eventually([&] { return data.connect(ports_.data) == 0; }));

    // Both requests are recorded, the refused one too, with the body as sent.
    auto requests = printer_.snapshot().web_requests;
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_FALSE(requests[0].authorized);
    EXPECT_TRUE(requests[1].authorized);
    EXPECT_EQ(requests[1].body, "%7B%2C.%3AOID_H+ESI.2.2.0+2%7D=2");
}

TEST_F(NetworkTest, WebServerRefusesOtherRequests)
{
    // A wrong path, a wrong method, an oversized length and an unreadable request line each get
    // their own status, and none is recorded as a web request.
    const std::pair<std::string, std::string> cases[] = {
        {"GET /index.htm HTTP/1.1\r\n\r\n", "HTTP/1.1 404"},
        {"GET /server/resetok.htm+generr.htm HTTP/1.1\r\n\r\n", "HTTP/1.1 405"},
        {"POST /server/resetok.htm+generr.htm HTTP/1.1\r\nContent-Length: 99999999\r\n\r\n", "HTTP/1.1 413"},
        {"nonsense\r\n\r\n", "HTTP/1.1 400"},
    };
    for (const auto& [request, status] : cases) {
        NetClient web;
        ASSERT_EQ(web.connect(ports_.web), 0);
        ASSERT_TRUE(web.send(request));
        EXPECT_EQ(web.receive(4096).substr(0, 12), status) << request;
    }
    EXPECT_TRUE(printer_.snapshot().web_requests.empty());
}

TEST_F(NetworkTest, DroppedConnectionIsReset)
{
    NetClient data;
    ASSERT_EQ(data.connect(ports_.data), 0);
    EXPECT_EQ(exchange(data, "V", 13), "820 V1.20.16\x06");
    printer_.drop(Channel::Data);
    // Waits for the close the drop causes and ignores the bytes read.
    data.receive(1, 2s);
    EXPECT_TRUE(data.peer_closed());
}

} // namespace
} // namespace rk::emu
