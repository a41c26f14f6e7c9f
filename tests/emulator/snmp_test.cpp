// The SNMP agent: the package's 41-byte GetRequest, the BER GetResponse, malformed datagrams,
// and a real SNMP client against the emulator's port.
#include "net_client.h"

#include <rkemu/network_printer.h>
#include <rkemu/snmp.h>

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <filesystem>

namespace rk::emu {
namespace {

using namespace std::chrono_literals;

// SNMPv1 GetRequest, community "public", request id 7594, 1.3.6.1.2.1.1.1.0 with a NULL value.
const std::array<std::uint8_t, 41> kProbe = {
    0x30, 0x27, 0x02, 0x01, 0x00, 0x04, 0x06, 'p', 'u', 'b', 'l', 'i', 'c', 0xA0, 0x1A, 0x02, 0x02, 0x1D, 0xAA, 0x02,
    0x01, 0x00, 0x02, 0x01, 0x00, 0x30, 0x0E, 0x30, 0x0C, 0x06, 0x08, 0x2B, 0x06, 0x01, 0x02, 0x01, 0x01, 0x01, 0x00,
    0x05, 0x00,
};

// Each int becomes one char by truncation to its low byte, so byte values above 0x7F, written as
// plain ints, fit in the string.
std::string bytes_of(std::initializer_list<int> values)
{
    std::string out;
    for (int v : values)
        out.push_back(static_cast<char>(v));
    return out;
}

TEST(Snmp, ReadsThePackagesProbe)
{
    // The probe must parse into version 0, community "public", request id 7594 and exactly one
    // OID, equal to kSysDescr.
    auto request = snmp::parse_get_request(kProbe);
    ASSERT_TRUE(request);
    EXPECT_EQ(request->version, 0);
    EXPECT_EQ(request->community, "public");
    EXPECT_EQ(request->request_id, 7594);
    ASSERT_EQ(request->oids.size(), 1u);
    EXPECT_EQ(request->oids[0], snmp::kSysDescr);
    // oid_text renders the OID in dotted decimal form, the same text the real client test passes
    // to snmpget.
    EXPECT_EQ(snmp::oid_text(request->oids[0]), "1.3.6.1.2.1.1.1.0");
}

TEST(Snmp, AnswersWithAGetResponse)
{
    auto request = snmp::parse_get_request(kProbe);
    ASSERT_TRUE(request);
    // The lookup is asked for the value of each requested OID; here every OID gets the two bytes
    // "XY", so the whole reply can be compared byte for byte.
    std::string reply = snmp::build_get_response(*request, [](const snmp::Oid&) { return std::string("XY"); });
    // The request's version, community and request id are echoed, and the binding ends with the
    // exact bytes the lookup returned.
    std::string expected = bytes_of({0x30, 0x29, 0x02, 0x01, 0x00, 0x04, 0x06}) + "public" +
                           bytes_of({0xA2, 0x1C, 0x02, 0x02, 0x1D, 0xAA, 0x02, 0x01, 0x00, 0x02, 0x01, 0x00, 0x30, 0x10,
                                     0x30, 0x0E, 0x06, 0x08, 0x2B, 0x06, 0x01, 0x02, 0x01, 0x01, 0x01, 0x00, 0x04,
                                     0x02}) +
                           "XY";
    EXPECT_EQ(reply, expected);

    // A long description needs the long length form.
    std::string long_reply =
        snmp::build_get_response(*request, [](const snmp::Oid&) { return std::string(300, 'd'); });
    // 300 bytes of value push the enclosing lengths past 127, which BER can write only in its long
    // form, so just the first four bytes of the outer header are checked.
    EXPECT_EQ(long_reply.substr(0, 4), bytes_of({0x30, 0x82, 0x01, 0x5B}));

    // An unknown object: noSuchName, error index 1, the bindings echoed.
    std::string unknown = snmp::build_get_response(*request, [](const snmp::Oid&) { return std::nullopt; });
    // A lookup that returns nothing marks an unknown object; the error fields are searched for
    // anywhere in the reply rather than at a fixed offset.
    EXPECT_NE(unknown.find(bytes_of({0x02, 0x01, 0x02, 0x02, 0x01, 0x01})), std::string::npos);
}

TEST(Snmp, RefusesMalformedDatagrams)
{
    std::string probe(kProbe.begin(), kProbe.end());
    // Copies the valid probe with one byte replaced, so each case differs from a datagram known to
    // parse by exactly that byte.
    auto with = [&](std::size_t at, int value) {
        std::string changed = probe;
        changed[at] = static_cast<char>(value);
        return changed;
    };
    // Every case must make parse_get_request return nothing; the case name is printed when one is
    // accepted.
    const std::pair<const char*, std::string> cases[] = {
        {"empty", ""},
        {"cut short", probe.substr(0, 30)},
        {"outer length too long", with(1, 0x7F)},
        {"long length of five bytes", with(1, 0x85)},
        {"not a GetRequest", with(13, 0xA1)},
        {"version 3", with(4, 3)},
        {"binding length overruns", with(28, 0x40)},
        {"unfinished sub-identifier", with(38, 0x81)},
        {"trailing bytes", probe + "x"},
        {"multi-byte tag", with(0, 0x1F)},
    };
    // The string's bytes are viewed as an unsigned byte span without copying.
    for (const auto& [name, datagram] : cases)
        EXPECT_FALSE(snmp::parse_get_request(std::span(reinterpret_cast<const std::uint8_t*>(datagram.data()),
                                                       datagram.size())))
            << name;
}

class SnmpAgentTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        NetworkOptions options;
        // Every port is set to 0 and the SNMP port in use is read back through ports() instead of
        // being fixed.
        options.data_port = options.status_port = options.snmp_port = options.web_port = 0;
        auto started = NetworkPrinter::start(printer_, options);
        ASSERT_TRUE(started) << started.error().message;
        // printer_ is declared before network_, so the network side is destroyed first and never
        // outlives the printer it was started with.
        network_ = std::move(*started);
    }

    // Sends one datagram and waits up to wait_ms for an answer.
    std::string probe(std::string_view datagram, int wait_ms = 2000)
    {
        // A new UDP socket per call means a late reply to an earlier probe is never read as this
        // probe's answer.
        int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in address = test::NetClient::loopback(network_->ports().snmp);
        ::sendto(fd, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&address), sizeof address);
        pollfd p{fd, POLLIN, 0};
        std::string reply;
        // An empty result means no answer within wait_ms, a failed receive or an empty datagram.
        if (::poll(&p, 1, wait_ms) > 0) {
            // A datagram longer than 4096 bytes would be cut to that size.
            char buffer[4096];
            ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n > 0)
                reply.assign(buffer, static_cast<std::size_t>(n));
        }
        ::close(fd);
        return reply;
    }

    Printer printer_;
    std::unique_ptr<NetworkPrinter> network_;
};

TEST_F(SnmpAgentTest, RealClientReadsTheSystemDescription)
{
    // The test is skipped rather than failed when the client program is absent.
    if (!std::filesystem::exists("/usr/bin/snmpget"))
        GTEST_SKIP() << "/usr/bin/snmpget is not installed";
    // -On prints the OID numerically, which the expected output relies on; -t 2 -r 1 bounds the
    // wait; 2>&1 puts the client's errors into output, shown on failure.
    std::string command = "/usr/bin/snmpget -On -v1 -c public -t 2 -r 1 127.0.0.1:" +
                          std::to_string(network_->ports().snmp) + " 1.3.6.1.2.1.1.1.0 2>&1";
    std::string output;
    FILE* pipe = ::popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe))
        output += buffer;
    // pclose returns the client's wait status, which is 0 only when it exited with code 0.
    EXPECT_EQ(::pclose(pipe), 0) << output;
    EXPECT_NE(output.find(".1.3.6.1.2.1.1.1.0 = STRING:"), std::string::npos) << output;
    EXPECT_NE(output.find("Card printer 820 V1.20.16"), std::string::npos) << output;
}

TEST_F(SnmpAgentTest, AnswersTheProbeUnlessSilencedOrMisaddressed)
{
    std::string datagram(kProbe.begin(), kProbe.end());
    std::string reply = probe(datagram);
    ASSERT_FALSE(reply.empty());
    // 0xA2 is the GetResponse tag, the same byte that opens the PDU in the expected reply of
    // AnswersWithAGetResponse.
    auto response_id = reply.find(bytes_of({0xA2}));
    EXPECT_NE(response_id, std::string::npos);

    std::string wrong_community = datagram;
    // "secret" has as many letters as "public", whose six characters start at index 7 of the
    // probe, so every length stays valid and only the community differs.
    wrong_community.replace(7, 6, "secret");
    // Silence is awaited a short while only: an answer would come at once on loopback.
    EXPECT_EQ(probe(wrong_community, 150), "");
    // A datagram that does not parse is dropped without any answer.
    EXPECT_EQ(probe("\x30\x03junk", 150), "");

    // While silenced the agent answers nothing, even to a valid probe; answer_snmp turns answering
    // back on.
    printer_.silence_snmp(std::nullopt);
    EXPECT_EQ(probe(datagram, 150), "");
    printer_.answer_snmp();
    EXPECT_FALSE(probe(datagram).empty());
}

} // namespace
} // namespace rk::emu
