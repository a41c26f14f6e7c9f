// BER reading and writing for the SNMP agent: definite lengths only, every length checked
// against the bytes that are really there.
#include "rkemu/snmp.h"

namespace rk::emu::snmp {

namespace {

constexpr std::uint8_t kInteger = 0x02;
constexpr std::uint8_t kOctetString = 0x04;
constexpr std::uint8_t kNull = 0x05;
constexpr std::uint8_t kObjectId = 0x06;
constexpr std::uint8_t kSequence = 0x30;
constexpr std::uint8_t kGetRequestPdu = 0xA0;
constexpr std::uint8_t kGetResponsePdu = 0xA2;
// Empty context-tagged value a version-1 response puts in place of a missing object, instead of
// setting an error.
constexpr std::uint8_t kNoSuchObject = 0x80;
constexpr int kNoSuchName = 2;

// Walks a byte span one element at a time; each contents span points into the caller's bytes, so
// nested Readers can be built on it while the datagram lives.
class Reader {
public:
    explicit Reader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

    bool done() const { return pos_ == bytes_.size(); }

    // Reads one element's tag and contents; false when it is malformed or overruns.
    bool element(std::uint8_t& tag, std::span<const std::uint8_t>& contents)
    {
        // An element needs a tag byte and a length byte even when its contents are empty.
        if (bytes_.size() - pos_ < 2)
            return false;
        tag = bytes_[pos_++];
        if ((tag & 0x1F) == 0x1F)
            return false; // multi-byte tags never occur in SNMP
        // Short form gives 0 to 127 directly; with the high bit set, the low seven bits count the
        // length bytes that follow, e.g. 0x82 0x01 0x2C means 300.
        std::size_t length = bytes_[pos_++];
        if (length & 0x80) {
            std::size_t count = length & 0x7F;
            // A zero count is the indefinite form, which is refused, and at most four length bytes
            // keep the length within 32 bits.
            if (count == 0 || count > 4 || bytes_.size() - pos_ < count)
                return false;
            length = 0;
            for (std::size_t i = 0; i < count; ++i)
                length = (length << 8) | bytes_[pos_++];
        }
        // Checked against the remaining bytes before slicing, so the subspan stays inside the
        // input.
        if (length > bytes_.size() - pos_)
            return false;
        contents = bytes_.subspan(pos_, length);
        pos_ += length;
        return true;
    }

    // The position advances even on a tag mismatch, but every caller abandons the reader then.
    bool expect(std::uint8_t want, std::span<const std::uint8_t>& contents)
    {
        std::uint8_t tag = 0;
        return element(tag, contents) && tag == want;
    }

private:
    std::span<const std::uint8_t> bytes_;
    std::size_t pos_ = 0;
};

// Only one to four content bytes are accepted, so every value fits in 32 bits.
bool read_integer(std::span<const std::uint8_t> contents, std::int64_t& value)
{
    if (contents.empty() || contents.size() > 4)
        return false;
    // Seeding with -1 when the top bit is set sign-extends, e.g. 0xFF gives -1 while 0x00 0xFF
    // gives 255.
    std::int64_t v = (contents[0] & 0x80) ? -1 : 0;
    for (std::uint8_t b : contents)
        v = (v << 8) | b;
    value = v;
    return true;
}

// Decodes base-128 sub-identifiers, each ended by a byte with the high bit clear, then splits the
// first into the two leading arcs.
bool read_oid(std::span<const std::uint8_t> contents, Oid& oid)
{
    if (contents.empty())
        return false;
    std::vector<std::uint32_t> parts;
    std::uint64_t value = 0;
    std::size_t digits = 0;
    for (std::uint8_t b : contents) {
        value = (value << 7) | (b & 0x7F);
        // Five seven-bit groups hold 35 bits, so the value check is what keeps each arc within 32
        // bits.
        if (++digits > 5 || value > 0xFFFFFFFFu)
            return false;
        if (!(b & 0x80)) {
            parts.push_back(static_cast<std::uint32_t>(value));
            value = 0;
            digits = 0;
        }
    }
    // Non-empty input passing this check has ended at least one sub-identifier, so parts[0] exists
    // below.
    if (digits != 0)
        return false; // last sub-identifier not finished
    oid.clear();
    std::uint32_t first = parts[0];
    // Below 80 the first value packs arcs 0 or 1, e.g. 43 gives 1.3; larger values are arc 2 with
    // first - 80 as the second arc.
    oid.push_back(first < 80 ? first / 40 : 2);
    oid.push_back(first < 80 ? first % 40 : first - 80);
    oid.insert(oid.end(), parts.begin() + 1, parts.end());
    return true;
}

// Long form writes 0x80|count, then the big-endian length without leading zeros, e.g. 300 becomes
// 0x82 0x01 0x2C.
void put_length(std::string& out, std::size_t length)
{
    if (length < 0x80) {
        out.push_back(static_cast<char>(length));
        return;
    }
    std::string bytes;
    for (std::size_t l = length; l > 0; l >>= 8)
        bytes.insert(bytes.begin(), static_cast<char>(l & 0xFF));
    out.push_back(static_cast<char>(0x80 | bytes.size()));
    out += bytes;
}

// Every encoder below builds on this, nesting by passing one tlv's output as another's contents.
std::string tlv(std::uint8_t tag, std::string_view contents)
{
    std::string out(1, static_cast<char>(tag));
    put_length(out, contents.size());
    out.append(contents);
    return out;
}

std::string integer(std::int64_t value)
{
    std::string bytes;
    // Shortest two's-complement form.
    for (int i = 3; i >= 0; --i)
        bytes.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
    // Leading bytes are dropped while the next byte carries the same sign, e.g. 128 goes from 00
    // 00 00 80 to 00 80, and -1 becomes FF; only the low four bytes of value are encoded.
    while (bytes.size() > 1 && ((bytes[0] == 0 && !(bytes[1] & 0x80)) ||
                                (static_cast<std::uint8_t>(bytes[0]) == 0xFF && (bytes[1] & 0x80))))
        bytes.erase(0, 1);
    return tlv(kInteger, bytes);
}

std::string object_id(const Oid& oid)
{
    std::string bytes;
    // Writes one arc most significant group first, with the high bit on every group but the last,
    // e.g. 300 becomes 0x82 0x2C.
    auto put = [&](std::uint32_t v) {
        std::string group;
        group.insert(group.begin(), static_cast<char>(v & 0x7F));
        for (v >>= 7; v > 0; v >>= 7)
            group.insert(group.begin(), static_cast<char>(0x80 | (v & 0x7F)));
        bytes += group;
    };
    // The first two arcs share one sub-identifier as first*40+second, mirroring read_oid; an OID
    // shorter than two arcs is written as 0.
    put(oid.size() >= 2 ? oid[0] * 40 + oid[1] : 0);
    for (std::size_t i = 2; i < oid.size(); ++i)
        put(oid[i]);
    return tlv(kObjectId, bytes);
}

} // namespace

// Returns nullopt unless the whole datagram is one sequence of version, community and GetRequest
// PDU, with no trailing bytes at any level.
std::optional<GetRequest> parse_get_request(std::span<const std::uint8_t> datagram)
{
    Reader top(datagram);
    std::span<const std::uint8_t> message, field;
    if (!top.expect(kSequence, message) || !top.done())
        return std::nullopt;
    Reader reader(message);
    GetRequest request;
    std::int64_t number = 0;
    if (!reader.expect(kInteger, field) || !read_integer(field, number) || (number != 0 && number != 1))
        return std::nullopt;
    request.version = static_cast<int>(number);
    if (!reader.expect(kOctetString, field))
        return std::nullopt;
    request.community.assign(field.begin(), field.end());
    std::span<const std::uint8_t> pdu;
    if (!reader.expect(kGetRequestPdu, pdu) || !reader.done())
        return std::nullopt;
    Reader body(pdu);
    if (!body.expect(kInteger, field) || !read_integer(field, number))
        return std::nullopt;
    request.request_id = static_cast<std::int32_t>(number);
    // Both must be well-formed integers, but their values are not kept.
    for (int i = 0; i < 2; ++i) // error status and error index
        if (!body.expect(kInteger, field) || !read_integer(field, number))
            return std::nullopt;
    std::span<const std::uint8_t> bindings;
    if (!body.expect(kSequence, bindings) || !body.done())
        return std::nullopt;
    Reader list(bindings);
    while (!list.done()) {
        std::span<const std::uint8_t> binding, value;
        std::uint8_t value_tag = 0;
        if (!list.expect(kSequence, binding))
            return std::nullopt;
        Reader pair(binding);
        Oid oid;
        // The value may carry any tag; it is read only so the pair is checked complete.
        if (!pair.expect(kObjectId, field) || !read_oid(field, oid) || !pair.element(value_tag, value) || !pair.done())
            return std::nullopt;
        request.oids.push_back(std::move(oid));
    }
    // Rejecting an empty binding list means a parsed request always holds at least one OID.
    if (request.oids.empty())
        return std::nullopt;
    return request;
}

// Looks up every OID first so a version-0 error is known before encoding, then nests bindings, PDU
// and message, echoing version, community and request id.
std::string build_get_response(const GetRequest& request,
                               const std::function<std::optional<std::string>(const Oid&)>& lookup)
{
    std::string bindings;
    int error_status = 0;
    int error_index = 0;
    std::vector<std::optional<std::string>> values;
    for (std::size_t i = 0; i < request.oids.size(); ++i) {
        values.push_back(lookup(request.oids[i]));
        // Only the first miss in a version-0 request sets the error, with its one-based position,
        // e.g. a miss on the second OID gives index 2.
        if (!values.back() && request.version == 0 && error_status == 0) {
            error_status = kNoSuchName;
            error_index = static_cast<int>(i + 1);
        }
    }
    for (std::size_t i = 0; i < request.oids.size(); ++i) {
        std::string value;
        // Once an error is set, every binding carries NULL, found ones included.
        if (error_status != 0)
            value = tlv(kNull, {}); // a v1 error response repeats the request's bindings
        else if (values[i])
            value = tlv(kOctetString, *values[i]);
        else
            value = tlv(kNoSuchObject, {});
        bindings += tlv(kSequence, object_id(request.oids[i]) + value);
    }
    std::string pdu = integer(request.request_id) + integer(error_status) + integer(error_index) +
                      tlv(kSequence, bindings);
    std::string message = integer(request.version) + tlv(kOctetString, request.community) + tlv(kGetResponsePdu, pdu);
    return tlv(kSequence, message);
}

// Joins arcs with dots, e.g. {1,3,6} gives "1.3.6"; an empty OID gives an empty string.
std::string oid_text(const Oid& oid)
{
    std::string text;
    for (std::uint32_t part : oid)
        text += (text.empty() ? "" : ".") + std::to_string(part);
    return text;
}

} // namespace rk::emu::snmp
