// The emulated printer on the network: the data port (4-byte big-endian length, then the bytes;
// replies come back unframed), the status port ("000" -> ACK, 0, status byte, EOT; "111" and
// "222" start and end an interruption), an SNMP agent answering GetRequests for the system
// description, and the web server's reset request.
#pragma once

#include "rkemu/printer.h"
#include "rkemu/result.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

namespace rk::emu {

struct NetworkOptions {
    std::string host = "127.0.0.1";  // IPv4 address the ports are opened on
    std::uint16_t data_port = 9100;  // 0 picks a free port (see NetworkPrinter::ports)
    std::uint16_t status_port = 9111;
    std::uint16_t snmp_port = 161;
    std::uint16_t web_port = 80;
    std::string community = "public";
    // Administrator credential of the web server; the reset request must carry it (Basic).
    std::string web_user = "admin";
    std::string web_password = "rkcard";
};

struct NetworkPorts {
    std::uint16_t data = 0;
    std::uint16_t status = 0;
    std::uint16_t snmp = 0;
    std::uint16_t web = 0;
};

// Largest data frame the printer takes.
inline constexpr std::uint32_t kMaxDataFrame = 65536;

class NetworkPrinter {
public:
    static Result<std::unique_ptr<NetworkPrinter>> start(Printer& printer, NetworkOptions options);
    ~NetworkPrinter();
    NetworkPrinter(const NetworkPrinter&) = delete;
    NetworkPrinter& operator=(const NetworkPrinter&) = delete;

    NetworkPorts ports() const { return ports_; }
    std::uint64_t snmp_requests() const { return snmp_requests_; }
    void stop();

private:
    struct Impl;
    explicit NetworkPrinter(std::unique_ptr<Impl> impl);
    void run();

    std::unique_ptr<Impl> impl_;
    NetworkPorts ports_;
    std::atomic<std::uint64_t> snmp_requests_{0};
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

std::string base64_encode(std::string_view bytes);

} // namespace rk::emu
