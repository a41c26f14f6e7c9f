// Ports: the ones the built-in port monitors offer and the standard TCP/IP ports kept in the
// registry; EnumPortsW.
#include "port_monitors.h"
#include "spooler.h"

#include <rkplatform/strings.h>

#include <deque>

namespace rk::platform::spooler {

namespace {

// Every port read from the registry gets this string both as its monitor name and as its
// description.
constexpr std::u16string_view kTcpMonitorName = u"Standard TCP/IP Port";
constexpr std::u16string_view kTcpPortsKey =
    u"SYSTEM\\CurrentControlSet\\Control\\Print\\Monitors\\Standard TCP/IP Port\\Ports";

// Every port of the machine. The strings the listings point at live in `storage`.
std::vector<ports::PortListing> all_ports(std::deque<std::u16string>& storage)
{
    // Monitor ports come first, in the order port_monitors() gives, followed by the TCP/IP ports
    // from the registry. Duplicates are not removed, so a name offered by both sources appears
    // twice.
    std::vector<ports::PortListing> out;
    for (const auto& monitor : port_monitors()) {
        if (monitor.table == nullptr || monitor.table->pfnEnumPorts == nullptr)
            continue;
        DWORD needed = 0;
        DWORD returned = 0;
        // This first call passes no buffer and only learns the byte count for level 2. A monitor
        // that reports zero bytes contributes no ports.
        monitor.table->pfnEnumPorts(nullptr, 2, nullptr, 0, &needed, &returned);
        if (needed == 0)
            continue;
        // Aligned for the records the monitor lays out at the start.
        std::vector<uint64_t> buffer((needed + sizeof(uint64_t) - 1) / sizeof(uint64_t));
        // The buffer was rounded up to whole uint64_t elements, and that full size is passed. For
        // example, needed 50 gives 7 elements, or 56 bytes.
        if (!monitor.table->pfnEnumPorts(nullptr, 2, reinterpret_cast<LPBYTE>(buffer.data()),
                                         static_cast<DWORD>(buffer.size() * sizeof(uint64_t)), &needed, &returned))
            continue;
        const auto* infos = reinterpret_cast<const PORT_INFO_2W*>(buffer.data());
        for (DWORD i = 0; i < returned; ++i) {
            ports::PortListing listing;
            listing.name = std::u16string(wide_view(infos[i].pPortName));
            listing.monitor = monitor.name;
            // The description is copied into storage, which outlives the local buffer. Adding to a
            // deque at its end does not move earlier elements, so descriptions stored before stay
            // where they were.
            listing.description = storage.emplace_back(wide_view(infos[i].pDescription));
            listing.type = infos[i].fPortType;
            out.push_back(std::move(listing));
        }
    }
    // Each subkey name is taken as a port. If the key does not open, subkeys() returns an empty
    // list, so no TCP/IP ports are added.
    for (auto& name : RegKey::open(kTcpPortsKey).subkeys()) {
        ports::PortListing listing;
        listing.name = std::move(name);
        listing.monitor = kTcpMonitorName;
        listing.description = kTcpMonitorName;
        // These ports are marked readable, writable and network-attached without asking any
        // monitor.
        listing.type = PORT_TYPE_WRITE | PORT_TYPE_READ | PORT_TYPE_NET_ATTACHED;
        out.push_back(std::move(listing));
    }
    return out;
}

} // namespace

// Compares case-insensitively against every listing, rebuilding the whole list on each call. The
// storage lives only for the length of this call.
bool port_known(std::u16string_view port)
{
    std::deque<std::u16string> storage;
    for (const auto& listing : all_ports(storage))
        if (wide_iequals(listing.name, port))
            return true;
    return false;
}

} // namespace rk::platform::spooler

using namespace rk::platform;
using namespace rk::platform::spooler;

RKAPI BOOL EnumPortsW(LPWSTR server, DWORD level, LPBYTE buffer, DWORD size, LPDWORD needed, LPDWORD returned)
{
    // A null buffer is accepted only when size is 0, which is the usual way to ask only for the
    // size needed.
    if (needed == nullptr || returned == nullptr || (buffer == nullptr && size != 0))
        return finish(ERROR_INVALID_PARAMETER);
    *needed = 0;
    *returned = 0;
    // Any non-empty server name is refused. A null or empty name means this machine.
    if (!wide_view(server).empty())
        return finish(ERROR_INVALID_NAME);
    if (level != 1 && level != 2)
        return finish(ERROR_INVALID_LEVEL);
    std::deque<std::u16string> storage;
    auto listings = all_ports(storage);
    // finish turns the pack_ports error into both the last error and the BOOL result.
    return finish(ports::pack_ports(level, listings, buffer, size, needed, returned).error);
}
