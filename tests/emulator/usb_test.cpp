// The USB exchange in process and over the Unix-domain socket.
#include "stream_builder.h"
#include "temp_dir.h"

#include <rkemu/usb_socket.h>

#include <gtest/gtest.h>

#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace rk::emu {
namespace {

using namespace std::chrono_literals;
using test::as_bytes;
using test::cmd;

// A whole card through an exchange, each command acknowledged as the monitor does.
void print_card(UsbExchange& usb)
{
    // Each command is followed by E 2 and must be answered by the single byte 0x06 before the next
    // one is sent.
    const std::string commands[] = {cmd("MASTER"), test::colour_download(0, test::flat(31)), cmd("IS 0"), cmd("MO")};
    for (const auto& command : commands) {
        ASSERT_TRUE(usb.write(as_bytes(command)));
        ASSERT_TRUE(usb.write(as_bytes(cmd("E 2"))));
        // Up to 1024 bytes within two seconds; the reply to one E 2 must be that one byte alone.
        auto reply = usb.read(1024, 2s);
        ASSERT_TRUE(reply);
        EXPECT_EQ(*reply, "\x06");
    }
}

// In process, without a socket: a card goes through, then status and read follow the printer's
// state.
TEST(UsbLink, CarriesAJobAndTheStatus)
{
    Printer printer;
    UsbLink usb(printer);
    print_card(usb);
    EXPECT_EQ(printer.cards().size(), 1u);
    EXPECT_EQ(*usb.status(), 0x18);
    // After the head-open error is raised the status byte changes, and a read with no wait returns
    // the error's text.
    printer.raise_error(code::kHeadOpen);
    EXPECT_EQ(*usb.status(), 0x30);
    EXPECT_EQ(*usb.read(255, 0ms), "PRINT HEAD OPEN");

    // While the USB channel is refused, status, write and read all fail; accepting connections
    // again restores status.
    printer.refuse(Channel::Usb);
    EXPECT_FALSE(usb.status());
    EXPECT_FALSE(usb.write(as_bytes(cmd("V"))));
    EXPECT_FALSE(usb.read(10, 0ms));
    printer.accept_connections(Channel::Usb);
    EXPECT_TRUE(usb.status());
}

class UsbSocketTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The socket lives in the test's temporary folder; dir_ is declared first, so the server
        // is destroyed before the folder is removed.
        auto started = UsbSocketServer::start(printer_, dir_.path() / "usb001");
        ASSERT_TRUE(started) << started.error().message;
        server_ = std::move(*started);
    }
    std::unique_ptr<UsbSocketClient> connect()
    {
        auto client = UsbSocketClient::connect(server_->path());
        EXPECT_TRUE(client) << client.error().message;
        // A failed connection is reported by the EXPECT and returned as null, which each caller
        // checks.
        return client ? std::move(*client) : nullptr;
    }

    test::TempDir dir_;
    Printer printer_;
    std::unique_ptr<UsbSocketServer> server_;
};

TEST_F(UsbSocketTest, CarriesAJobRepliesAndStatus)
{
    auto usb = connect();
    ASSERT_TRUE(usb);
    print_card(*usb);
    auto cards = printer_.cards();
    ASSERT_EQ(cards.size(), 1u);
    // flat(31) sets every dot of the panel, so the count equals the whole card area.
    EXPECT_EQ(cards[0].side(Side::Front).panels.at(0).image->count_set(), std::size_t{kCardWidth} * kCardHeight);
    ASSERT_TRUE(usb->write(as_bytes(cmd("V") + cmd("E 2"))));
    // The version text and the acknowledgement of E 2 arrive together in one reply.
    EXPECT_EQ(*usb->read(1024, 2s), "820 V1.20.16\x06");
    // An empty string, not a failure, means the link works but no bytes remained to read.
    EXPECT_EQ(*usb->read(1024, 10ms), "");
    EXPECT_EQ(*usb->status(), 0x18);
    // With no cards loaded the status byte changes from its earlier value.
    printer_.load_cards(0);
    EXPECT_EQ(*usb->status(), 0x38);
}

TEST_F(UsbSocketTest, UnpluggedPrinterRefusesConnections)
{
    auto usb = connect();
    ASSERT_TRUE(usb);
    printer_.refuse(Channel::Usb);
    EXPECT_FALSE(usb->status());
    // The listener goes away within the server's polling time.
    bool refused = false;
    // Up to 200 tries 5 ms apart, about one second, for the listener to go away.
    for (int i = 0; i < 200 && !refused; ++i) {
        refused = !UsbSocketClient::connect(server_->path());
        std::this_thread::sleep_for(5ms);
    }
    EXPECT_TRUE(refused);
    printer_.accept_connections(Channel::Usb);
    bool back = false;
    for (int i = 0; i < 200 && !back; ++i) {
        // ok() on the connect result reports whether the listener came back.
        back = UsbSocketClient::connect(server_->path()).ok();
        std::this_thread::sleep_for(5ms);
    }
    EXPECT_TRUE(back);
}

TEST_F(UsbSocketTest, MalformedRequestsAreRefusedAndTheServerGoesOn)
{
    const std::string requests[] = {
        std::string("X\0\0\0\0", 5),                 // unknown operation
        std::string("R\0\0\0\1!", 6),                // read with a short payload
        std::string("W\x7f\xff\xff\xff", 5),         // length far beyond the limit
    };
    for (const auto& request : requests) {
        // Raw sockets bypass UsbSocketClient so requests it would never send can be written.
        int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, server_->path().c_str(), sizeof address.sun_path - 1);
        ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        ASSERT_EQ(::send(fd, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
        char reply[16];
        ssize_t n = ::recv(fd, reply, sizeof reply, 0);
        // Each malformed request must be answered with at least five bytes starting with
        // kMalformed, and then the connection is closed.
        ASSERT_GE(n, 5);
        EXPECT_EQ(reply[0], usb_socket::kMalformed);
        EXPECT_EQ(::recv(fd, reply, sizeof reply, 0), 0); // then the server hangs up
        ::close(fd);
    }
    // After the three refusals a normal client must still be served.
    auto usb = connect();
    ASSERT_TRUE(usb);
    EXPECT_EQ(*usb->status(), 0x18);
}

TEST_F(UsbSocketTest, DroppedConnectionEnds)
{
    auto usb = connect();
    ASSERT_TRUE(usb);
    EXPECT_TRUE(usb->status());
    // After drop, the open connection's status queries must start failing within about half a
    // second.
    printer_.drop(Channel::Usb);
    bool gone = false;
    for (int i = 0; i < 100 && !gone; ++i) {
        gone = !usb->status();
        std::this_thread::sleep_for(5ms);
    }
    EXPECT_TRUE(gone);
}

} // namespace
} // namespace rk::emu
