// Frames of the notification service, the printer folders of its registrations and its data
// object; see notify_channel.h.
#include "notify_channel.h"
#include "process_unix.h"

#include <rkplatform/strings.h>
#include <rkplatform/system.h>
#include <rkplatform/winbase.h>
#include <rkplatform/winreg.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <cctype>

namespace rk::platform::notify {

namespace {

// Appends the four bytes least significant first, so 0x11223344 goes out as 44 33 22 11.
void store_le32(std::vector<std::byte>& out, uint32_t value)
{
    for (int shift = 0; shift < 32; shift += 8)
        out.push_back(static_cast<std::byte>((value >> shift) & 0xFF));
}

// Rebuilds a value stored by store_le32, starting from the byte at offset + 3; the caller must
// make sure four bytes exist at offset.
uint32_t load_le32(std::span<const std::byte> in, size_t offset)
{
    uint32_t value = 0;
    for (int i = 3; i >= 0; --i)
        value = (value << 8) | std::to_integer<uint32_t>(in[offset + static_cast<size_t>(i)]);
    return value;
}

// Writes the 16 bytes of a type: Data1, Data2 and Data3 little-endian, then Data4 in order.
// load_guid reads them back from the same positions.
void store_guid(std::vector<std::byte>& out, const GUID& type)
{
    store_le32(out, type.Data1);
    out.push_back(static_cast<std::byte>(type.Data2 & 0xFF));
    out.push_back(static_cast<std::byte>(type.Data2 >> 8));
    out.push_back(static_cast<std::byte>(type.Data3 & 0xFF));
    out.push_back(static_cast<std::byte>(type.Data3 >> 8));
    for (uint8_t b : type.Data4)
        out.push_back(static_cast<std::byte>(b));
}

GUID load_guid(std::span<const std::byte> in, size_t offset)
{
    GUID type{};
    type.Data1 = load_le32(in, offset);
    type.Data2 = static_cast<uint16_t>(std::to_integer<unsigned>(in[offset + 4]) |
                                       (std::to_integer<unsigned>(in[offset + 5]) << 8));
    type.Data3 = static_cast<uint16_t>(std::to_integer<unsigned>(in[offset + 6]) |
                                       (std::to_integer<unsigned>(in[offset + 7]) << 8));
    for (size_t i = 0; i < 8; ++i)
        type.Data4[i] = std::to_integer<uint8_t>(in[offset + 8 + i]);
    return type;
}

// Kinds are 1 to 4 with no gaps, so a range check covers every FrameKind.
bool known_kind(uint32_t kind)
{
    return kind >= static_cast<uint32_t>(FrameKind::open) && kind <= static_cast<uint32_t>(FrameKind::release);
}

} // namespace

std::vector<std::byte> encode_frame(FrameKind kind, const GUID& type, const std::byte* data, size_t size,
                                    bool has_data)
{
    // Four 4-byte fields plus the 16-byte type make the 32-byte header. Without has_data the
    // length field is 0 and `size` is ignored.
    std::vector<std::byte> out;
    out.reserve(kFrameHeaderSize + size);
    store_le32(out, kFrameMagic);
    store_le32(out, static_cast<uint32_t>(kind));
    store_le32(out, has_data ? kFrameHasData : 0);
    store_le32(out, has_data ? static_cast<uint32_t>(size) : 0);
    store_guid(out, type);
    if (has_data && size > 0)
        out.insert(out.end(), data, data + size);
    return out;
}

ParseResult parse_frame(std::span<const std::byte> buffer)
{
    ParseResult result;
    // The magic is checked once four bytes have arrived, so a stream that is not of this service
    // is dropped without waiting for a whole header. With fewer than four bytes the result stays
    // incomplete.
    if (buffer.size() >= 4 && load_le32(buffer, 0) != kFrameMagic) {
        result.status = ParseStatus::malformed;
        return result;
    }
    if (buffer.size() < kFrameHeaderSize)
        return result;
    uint32_t kind = load_le32(buffer, 4);
    uint32_t flags = load_le32(buffer, 8);
    uint32_t length = load_le32(buffer, 12);
    // The length is checked before any data is awaited, so a peer cannot make the reader's inbox
    // grow past one header plus kMaxFrameData. A frame whose data flag is clear must also have
    // length 0.
    if (!known_kind(kind) || (flags & ~kFrameHasData) != 0 || length > kMaxFrameData ||
        ((flags & kFrameHasData) == 0 && length != 0)) {
        result.status = ParseStatus::malformed;
        return result;
    }
    // The buffer holds at least 32 bytes here, so the subtraction cannot wrap. For example, with
    // 40 bytes and length 10, 8 < 10 means the frame is still incomplete.
    if (buffer.size() - kFrameHeaderSize < length)
        return result;
    result.status = ParseStatus::frame;
    result.frame.kind = static_cast<FrameKind>(kind);
    result.frame.type = load_guid(buffer, 16);
    result.frame.has_data = (flags & kFrameHasData) != 0;
    auto data = buffer.subspan(kFrameHeaderSize, length);
    result.frame.data.assign(data.begin(), data.end());
    // The caller erases exactly this many bytes from its inbox before parsing the next frame.
    result.consumed = kFrameHeaderSize + length;
    return result;
}

std::vector<std::byte> encode_open(OpenInfo info)
{
    std::vector<std::byte> out;
    store_le32(out, static_cast<uint32_t>(info.filter));
    store_le32(out, static_cast<uint32_t>(info.style));
    return out;
}

// Only exactly 8 bytes, filter then style, as written by encode_open, are accepted.
std::optional<OpenInfo> parse_open(std::span<const std::byte> data)
{
    if (data.size() != 8)
        return std::nullopt;
    uint32_t filter = load_le32(data, 0);
    uint32_t style = load_le32(data, 4);
    if (filter > kAllUsers || style > kUniDirectional)
        return std::nullopt;
    return OpenInfo{static_cast<PrintAsyncNotifyUserFilter>(filter), static_cast<PrintAsyncNotifyConversationStyle>(style)};
}

std::string type_text(const GUID& type)
{
    // 8 + 4 + 4 + 8 × 2 = 32 uppercase hex digits plus the terminating nul.
    char text[33];
    std::snprintf(text, sizeof text, "%08X%04X%04X%02X%02X%02X%02X%02X%02X%02X%02X", type.Data1, type.Data2,
                  type.Data3, type.Data4[0], type.Data4[1], type.Data4[2], type.Data4[3], type.Data4[4],
                  type.Data4[5], type.Data4[6], type.Data4[7]);
    return text;
}

std::filesystem::path printer_folder(std::u16string_view printer, bool create)
{
    std::filesystem::path folder = unix_io::private_run_folder("notify") / unix_io::safe_leaf(printer, true);
    if (create) {
        std::error_code ec;
        // Any error, an existing folder included, is dropped.
        std::filesystem::create_directory(folder, ec);
    }
    return folder;
}

std::optional<RegistrationLeaf> parse_leaf(const std::string& leaf)
{
    // <32 hex digits>-<pid>-<serial>
    if (leaf.size() < 36 || leaf[32] != '-')
        return std::nullopt;
    for (size_t i = 0; i < 32; ++i)
        if (!std::isxdigit(static_cast<unsigned char>(leaf[i])))
            return std::nullopt;
    // The pid must be at least one digit, running up to the second dash. The serial after it is
    // not checked.
    size_t dash = leaf.find('-', 33);
    if (dash == std::string::npos || dash == 33)
        return std::nullopt;
    pid_t pid = 0;
    for (size_t i = 33; i < dash; ++i) {
        // A pid that already exceeds 100000000 before another digit is rejected, which keeps pid *
        // 10 + 9 at or below 1000000009.
        if (!std::isdigit(static_cast<unsigned char>(leaf[i])) || pid > 100000000)
            return std::nullopt;
        pid = pid * 10 + (leaf[i] - '0');
    }
    return RegistrationLeaf{leaf.substr(0, 32), pid};
}

bool printer_installed(std::u16string_view printer)
{
    // A backslash would let the name reach a key deeper than one level below Printers.
    if (printer.empty() || printer.find(u'\\') != std::u16string_view::npos)
        return false;
    std::u16string key = u"SYSTEM\\CurrentControlSet\\Control\\Print\\Printers\\" + std::u16string(printer);
    HKEY handle = nullptr;
    // The key is opened only to learn that it exists, and is closed at once.
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_READ, &handle) != ERROR_SUCCESS)
        return false;
    RegCloseKey(handle);
    return true;
}

HRESULT ReceivedData::AcquireData(BYTE** data, ULONG* size, PrintAsyncNotificationType** type)
{
    if (data == nullptr && size == nullptr && type == nullptr)
        return E_INVALIDARG;
    // The out values point into the object's own buffer and type, not into copies.
    if (data != nullptr)
        *data = reinterpret_cast<BYTE*>(bytes_.data());
    if (size != nullptr)
        *size = static_cast<ULONG>(bytes_.size());
    if (type != nullptr)
        *type = &type_;
    // This reference keeps those pointers valid until the matching ReleaseData drops it.
    AddRef();
    return S_OK;
}

HRESULT ReceivedData::ReleaseData()
{
    Release();
    return S_OK;
}

std::optional<DataCopy> copy_data(IPrintAsyncNotifyDataObject* data)
{
    BYTE* bytes = nullptr;
    ULONG size = 0;
    PrintAsyncNotificationType* type = nullptr;
    // A failed AcquireData took no reference, so nothing is released on that path.
    if (data == nullptr || FAILED(data->AcquireData(&bytes, &size, &type)))
        return std::nullopt;
    DataCopy copy;
    // A null or empty buffer, or one over the limit, leaves `bytes` empty. A null type leaves the
    // zero GUID.
    if (bytes != nullptr && size > 0 && size <= kMaxFrameData) {
        auto* first = reinterpret_cast<const std::byte*>(bytes);
        copy.bytes.assign(first, first + size);
    }
    if (type != nullptr)
        copy.type = *type;
    // The data is released before the size test, so the caller's object is let go on every path
    // where AcquireData succeeded.
    data->ReleaseData();
    // An oversized buffer gives nothing, which SendNotification and CloseChannel report as
    // E_INVALIDARG.
    if (size > kMaxFrameData)
        return std::nullopt;
    return copy;
}

} // namespace rk::platform::notify
