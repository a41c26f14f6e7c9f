// Inside the notification service: the frames that carry a conversation over a Unix stream
// socket, the folder of a printer's registrations, and the data object the service hands out.
//
// Every registration listens on a socket file in run/notify/<printer>/, named
// "<type>-<pid>-<serial>" (<printer> is the case-folded, escaped printer name, <type> the 32 hex
// digits of the notification type). A channel connects to each socket of its printer and type;
// one connection is one conversation. A conversation opens with an `open` frame; then either side
// sends `notify` frames, and a `close` frame ends it. A connection that ends without `close` tells
// the other side that its party went away. A connection whose only frame is `release` ends the
// registration it reaches.
#pragma once

#include <rkplatform/prnasnot.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace rk::platform::notify {

enum class FrameKind : uint32_t {
    open = 1,    // first frame of a conversation: the channel's type, user filter and style
    notify = 2,  // a data object
    close = 3,   // the last data object (or none) of a conversation
    release = 4, // the service ends the registration
};

// Frame layout, little-endian: magic "RKNF", kind, flags (bit 0: data present), data length,
// notification type (16 bytes), then the data.
inline constexpr uint32_t kFrameMagic = 0x464E4B52;
inline constexpr size_t kFrameHeaderSize = 32;
inline constexpr uint32_t kFrameHasData = 1;
// Notifications are small records; anything larger is not a frame of this service.
inline constexpr size_t kMaxFrameData = 1u << 20;

struct Frame {
    FrameKind kind = FrameKind::notify;
    GUID type{};
    bool has_data = false;
    std::vector<std::byte> data;
};

std::vector<std::byte> encode_frame(FrameKind kind, const GUID& type, const std::byte* data, size_t size,
                                    bool has_data);

enum class ParseStatus {
    frame,      // one frame decoded, `consumed` bytes used
    incomplete, // the buffer holds the start of a frame only
    malformed,  // not a frame of this service: the conversation is dropped
};

struct ParseResult {
    ParseStatus status = ParseStatus::incomplete;
    Frame frame;
    size_t consumed = 0;
};

// Decodes the frame at the start of `buffer`, reading nothing beyond it.
ParseResult parse_frame(std::span<const std::byte> buffer);

// The data of an `open` frame.
struct OpenInfo {
    PrintAsyncNotifyUserFilter filter;
    PrintAsyncNotifyConversationStyle style;
};
std::vector<std::byte> encode_open(OpenInfo info);
std::optional<OpenInfo> parse_open(std::span<const std::byte> data);

// "0B20806A328A4E1C931C0250308574C7"
std::string type_text(const GUID& type);

// The folder of a printer's registrations; created when `create` is set.
std::filesystem::path printer_folder(std::u16string_view printer, bool create);

// A registration's socket file name split into its parts; nothing for other files (temporary
// names start with '.').
struct RegistrationLeaf {
    std::string type;
    pid_t pid = 0;
};
std::optional<RegistrationLeaf> parse_leaf(const std::string& leaf);

// Whether the printer is installed (its key exists in the registry).
bool printer_installed(std::u16string_view printer);

// A data object holding a copy of received bytes; it deletes itself at count zero.
class ReceivedData final
    : public rk::platform::ComObject<ReceivedData, IPrintAsyncNotifyDataObject, IID_IPrintAsyncNotifyDataObject> {
public:
    ReceivedData(std::vector<std::byte> bytes, const GUID& type) : bytes_(std::move(bytes)), type_(type) {}

    HRESULT AcquireData(BYTE** data, ULONG* size, PrintAsyncNotificationType** type) override;
    HRESULT ReleaseData() override;

private:
    std::vector<std::byte> bytes_;
    GUID type_;
};

// Copies what a caller's data object holds: its bytes and type. Nothing when AcquireData fails.
struct DataCopy {
    std::vector<std::byte> bytes;
    GUID type{};
};
std::optional<DataCopy> copy_data(IPrintAsyncNotifyDataObject* data);

// The result of a call on a conversation that has ended.
inline const HRESULT kConversationOver = HRESULT_FROM_WIN32(ERROR_BROKEN_PIPE);

} // namespace rk::platform::notify
