// NOTIFY_MESSAGE, the record a monitor sends through the notification channel to the tray client
// and the client sends back as its reply, and the notification type that marks the channel.
#pragma once

#include <rkplatform/wintypes.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace rk::common {

inline constexpr size_t kNotifyMessageSize = 6160;
// Units of each string field, terminator included.
inline constexpr size_t kNotifyTextUnits = 1024;
// replyCode of the client's answer.
inline constexpr uint32_t kNotifyReplyCode = 15;
// Identifier value that means "no resource string".
inline constexpr int32_t kNoResourceId = -1;
// Text that makes a record a request to close the printer's open message box.
inline constexpr std::u16string_view kCloseRequestText = u"CloseMsgThread";

// One request or reply; requests and replies share the layout. Bytes after a string's terminator
// carry no meaning.
struct NOTIFY_MESSAGE {
    uint32_t replyCode;              // 15 in a reply; never read in a request
    uint32_t useResource;            // 1: the message is resource string messageId; 0: it is in text
    int32_t messageId;               // resource id of the message, or -1
    int32_t titleId;                 // resource id of a short title for the monitors' own boxes, or -1
    WCHAR title[kNotifyTextUnits];   // printer name: caption of the box, or of the box to close
    WCHAR text[kNotifyTextUnits];    // message text (useResource 0), or "CloseMsgThread"
    WCHAR extra[kNotifyTextUnits];   // third string, carried but not interpreted; empty in replies
};
static_assert(sizeof(NOTIFY_MESSAGE) == kNotifyMessageSize);
static_assert(offsetof(NOTIFY_MESSAGE, replyCode) == 0);
static_assert(offsetof(NOTIFY_MESSAGE, useResource) == 4);
static_assert(offsetof(NOTIFY_MESSAGE, messageId) == 8);
static_assert(offsetof(NOTIFY_MESSAGE, titleId) == 12);
static_assert(offsetof(NOTIFY_MESSAGE, title) == 16);
static_assert(offsetof(NOTIFY_MESSAGE, text) == 2064);
static_assert(offsetof(NOTIFY_MESSAGE, extra) == 4112);

// Types the channel the sender opens, every data object in both directions and the client's
// registrations: {0B20806A-328A-4E1C-931C-0250308574C7}.
inline constexpr GUID PrinterStatusNotificationType = {
    0x0B20806A, 0x328A, 0x4E1C, {0x93, 0x1C, 0x02, 0x50, 0x30, 0x85, 0x74, 0xC7}};

// The four shapes of the record. Strings are cut to 1023 units (never inside a surrogate pair)
// and terminated; everything else is zero.
NOTIFY_MESSAGE make_resource_message(std::u16string_view printer, int32_t messageId, int32_t titleId);
NOTIFY_MESSAGE make_text_message(std::u16string_view printer, std::u16string_view text,
                                 std::u16string_view extra = {});
NOTIFY_MESSAGE make_close_request(std::u16string_view printer);
NOTIFY_MESSAGE make_reply();

// The string held in one of the record's fields, up to its terminator or the field's end.
std::u16string_view field_text(const WCHAR (&field)[kNotifyTextUnits]);

// Whether text holds exactly "CloseMsgThread" with its terminator, whatever the other fields hold.
bool is_close_request(const NOTIFY_MESSAGE& message);

// Whether a received buffer is a reply: at least a replyCode, and that code is 15.
bool is_reply(std::span<const std::byte> received);

// Copies a received buffer into `out` when it holds a whole record; false leaves `out` untouched.
bool load_notify_message(std::span<const std::byte> received, NOTIFY_MESSAGE& out);

} // namespace rk::common
