// The SNMP agent's wire format: reading a v1/v2c GetRequest and writing its GetResponse (BER).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace rk::emu::snmp {

using Oid = std::vector<std::uint32_t>;

// 1.3.6.1.2.1.1.1.0, the system description.
inline const Oid kSysDescr = {1, 3, 6, 1, 2, 1, 1, 1, 0};

struct GetRequest {
    int version = 0;              // 0 for SNMPv1, 1 for v2c
    std::string community;
    std::int32_t request_id = 0;
    std::vector<Oid> oids;        // variable bindings asked for, in order
};

// nullopt for anything but a well-formed GetRequest.
std::optional<GetRequest> parse_get_request(std::span<const std::uint8_t> datagram);

// The GetResponse: each object's value from lookup as an OCTET STRING; an object lookup does
// not know gives noSuchName (v1, whole request) or noSuchObject (v2c, that binding).
std::string build_get_response(const GetRequest& request,
                               const std::function<std::optional<std::string>(const Oid&)>& lookup);

std::string oid_text(const Oid& oid);

} // namespace rk::emu::snmp
