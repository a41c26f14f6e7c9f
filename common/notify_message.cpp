// Building and recognising the shapes of the notification record.
#include "rkcommon/notify_message.h"

#include "rkcommon/byte_order.h"

#include <algorithm>
#include <cstring>

namespace rk::common {

namespace {

// Units 0xD800 to 0xDBFF open a surrogate pair; copy_field uses this test so that a cut never
// leaves a field ending on half a pair.
bool is_high_surrogate(char16_t unit)
{
    return unit >= 0xD800 && unit <= 0xDBFF;
}

// Copies `text` into a string field, cut to leave room for the terminator; a cut that would keep
// only the first half of a surrogate pair drops that half too.
void copy_field(WCHAR (&field)[kNotifyTextUnits], std::u16string_view text)
{
    // One unit is always kept for the terminator. Example: 1024 units whose unit 1022 is a high
    // surrogate give n 1023, then 1022, so the pair is dropped whole and units 1022 and 1023 of
    // the field are zero.
    size_t n = std::min(text.size(), kNotifyTextUnits - 1);
    if (n < text.size() && n > 0 && is_high_surrogate(text[n - 1]))
        --n;
    std::copy_n(text.begin(), n, field);
    // Every unit past the copied text is zeroed, so a field holds no leftover units from its
    // earlier contents.
    std::fill(field + n, field + kNotifyTextUnits, u'\0');
}

} // namespace

NOTIFY_MESSAGE make_resource_message(std::u16string_view printer, int32_t messageId, int32_t titleId)
{
    NOTIFY_MESSAGE message{};
    message.useResource = 1;
    message.messageId = messageId;
    message.titleId = titleId;
    copy_field(message.title, printer);
    return message;
}

NOTIFY_MESSAGE make_text_message(std::u16string_view printer, std::u16string_view text, std::u16string_view extra)
{
    NOTIFY_MESSAGE message{};
    message.useResource = 0;
    message.messageId = kNoResourceId;
    message.titleId = kNoResourceId;
    copy_field(message.title, printer);
    copy_field(message.text, text);
    copy_field(message.extra, extra);
    return message;
}

NOTIFY_MESSAGE make_close_request(std::u16string_view printer)
{
    NOTIFY_MESSAGE message{};
    message.useResource = 1;
    copy_field(message.title, printer);
    copy_field(message.text, kCloseRequestText);
    return message;
}

// A reply leaves all three strings empty; is_reply looks only at replyCode 15 to tell it apart.
NOTIFY_MESSAGE make_reply()
{
    NOTIFY_MESSAGE message{};
    message.replyCode = kNotifyReplyCode;
    message.useResource = 0;
    message.messageId = kNoResourceId;
    message.titleId = kNoResourceId;
    return message;
}

std::u16string_view field_text(const WCHAR (&field)[kNotifyTextUnits])
{
    // A field with no terminator gives a view over all 1024 units.
    const WCHAR* end = std::find(field, field + kNotifyTextUnits, u'\0');
    return std::u16string_view(field, static_cast<size_t>(end - field));
}

bool is_close_request(const NOTIFY_MESSAGE& message)
{
    static_assert(kCloseRequestText.size() < kNotifyTextUnits);
    // The static_assert keeps the terminator index inside text. The terminator test makes
    // "CloseMsgThreadX" fail, even though its first 14 units match.
    return std::equal(kCloseRequestText.begin(), kCloseRequestText.end(), message.text) &&
           message.text[kCloseRequestText.size()] == u'\0';
}

bool is_reply(std::span<const std::byte> received)
{
    // The size test comes first because load_le32 only asserts its range. replyCode is the first
    // four bytes, read little-endian.
    return received.size() >= sizeof(uint32_t) &&
           load_le32(received, offsetof(NOTIFY_MESSAGE, replyCode)) == kNotifyReplyCode;
}

bool load_notify_message(std::span<const std::byte> received, NOTIFY_MESSAGE& out)
{
    // Only the first 6160 bytes are copied; any further bytes of a longer buffer are ignored.
    if (received.size() < kNotifyMessageSize)
        return false;
    std::memcpy(&out, received.data(), kNotifyMessageSize);
    return true;
}

} // namespace rk::common
