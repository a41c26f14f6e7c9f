/*
 * Tests the NOTIFY_MESSAGE record and the helpers around it: the make_* builders that produce its
 * four shapes, the cut of text fields at 1023 UTF-16 units, recognition of close requests and
 * replies, and loading a record from received bytes. Each test builds records through the builders
 * and then checks them field by field or as raw bytes. bytes_of shows a record as the bytes a peer
 * would receive, and all_zero_after checks that the space after each string stays zeroed.
 * Table-driven cases run under SCOPED_TRACE, so a failure names its case.
 */
#include "rkcommon/notify_message.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace rk::common {
namespace {

using Bytes = std::vector<std::byte>;

// Copies the whole record, padding included, into a byte vector, so is_reply and
// load_notify_message get exactly the bytes a sent record would arrive as.
Bytes bytes_of(const NOTIFY_MESSAGE& message)
{
    const auto* first = reinterpret_cast<const std::byte*>(&message);
    return Bytes(first, first + sizeof message);
}

// True when every unit from index `from` to the field's end is zero. With `from` equal to the
// expected text length, the check starts at the terminator, so no stale unit may follow the
// string.
bool all_zero_after(const WCHAR (&field)[kNotifyTextUnits], size_t from)
{
    return std::all_of(field + from, field + kNotifyTextUnits, [](WCHAR u) { return u == 0; });
}

TEST(NotifyShapes, EachShapeCarriesItsFieldsAndNothingElse)
{
    struct Case {
        const char* name;
        NOTIFY_MESSAGE message;
        uint32_t replyCode;
        uint32_t useResource;
        int32_t messageId;
        int32_t titleId;
        std::u16string_view title;
        std::u16string_view text;
        std::u16string_view extra;
    };
    // The expected ids are 3001 and 2009 only for the resource shape, 0 for the close request and
    // -1 for the text shape and the reply. The reply alone carries replyCode 15, and all three of
    // its strings are empty.
    const Case cases[] = {
        {"resource message", make_resource_message(u"Card Printer", 3001, 2009), 0, 1, 3001, 2009, u"Card Printer",
         u"", u""},
        {"text message", make_text_message(u"Card Printer", u"Ribbon out", u"Caption"), 0, 0, -1, -1,
         u"Card Printer", u"Ribbon out", u"Caption"},
        {"close request", make_close_request(u"Card Printer"), 0, 1, 0, 0, u"Card Printer", u"CloseMsgThread", u""},
        {"reply", make_reply(), 15, 0, -1, -1, u"", u"", u""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const NOTIFY_MESSAGE& m = c.message;
        EXPECT_EQ(m.replyCode, c.replyCode);
        EXPECT_EQ(m.useResource, c.useResource);
        EXPECT_EQ(m.messageId, c.messageId);
        EXPECT_EQ(m.titleId, c.titleId);
        EXPECT_EQ(field_text(m.title), c.title);
        EXPECT_EQ(field_text(m.text), c.text);
        EXPECT_EQ(field_text(m.extra), c.extra);
        // Because the expected length is passed, an empty expected string demands a field that is
        // zero from its first unit.
        EXPECT_TRUE(all_zero_after(m.title, c.title.size()));
        EXPECT_TRUE(all_zero_after(m.text, c.text.size()));
        EXPECT_TRUE(all_zero_after(m.extra, c.extra.size()));
    }
}

TEST(NotifyShapes, LongStringsAreCutTo1023UnitsAndTerminated)
{
    struct Case {
        const char* name;
        std::u16string text;
        std::u16string kept;
    };
    const std::u16string pair = u"\U0001F5A8"; // one character, two units
    // A field keeps at most 1023 units, which leaves its last unit for the terminator. A surrogate
    // pair that would straddle index 1023 is dropped whole, so 1022 d's plus a pair keep only the
    // 1022 d's. A pair at 1021 and 1022 fits, and the trailing f is cut.
    const Case cases[] = {
        {"fits exactly", std::u16string(1023, u'a'), std::u16string(1023, u'a')},
        {"one unit too long", std::u16string(1024, u'b'), std::u16string(1023, u'b')},
        {"far too long", std::u16string(5000, u'c'), std::u16string(1023, u'c')},
        {"pair across the cut", std::u16string(1022, u'd') + pair, std::u16string(1022, u'd')},
        {"pair before the cut", std::u16string(1021, u'e') + pair + u"f", std::u16string(1021, u'e') + pair},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The same string goes into all three text fields, so one case checks the cut in each of
        // them.
        const NOTIFY_MESSAGE m = make_text_message(c.text, c.text, c.text);
        for (const auto* field : {&m.title, &m.text, &m.extra}) {
            EXPECT_EQ(field_text(*field), c.kept);
            // The unit right after the kept text must be the terminator; for a 1023-unit result
            // this is the field's last unit.
            EXPECT_EQ((*field)[c.kept.size()], u'\0');
        }
    }
}

TEST(CloseRequest, OnlyTheExactTextWithItsTerminatorCloses)
{
    struct Case {
        const char* name;
        std::u16string_view text;
        bool close;
    };
    // Matching is exact and case-sensitive. A longer text, a prefix, a leading space or an empty
    // string never counts.
    const Case cases[] = {
        {"exact", u"CloseMsgThread", true},
        {"longer text that starts with it", u"CloseMsgThreadNow", false},
        {"one character short", u"CloseMsgThrea", false},
        {"other case", u"closemsgthread", false},
        {"leading space", u" CloseMsgThread", false},
        {"empty", u"", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Whatever the other fields hold: a text message shape with the text in question.
        EXPECT_EQ(is_close_request(make_text_message(u"Card Printer", c.text)), c.close);
    }
}

TEST(CloseRequest, BytesAfterTheTerminatorDoNotMatter)
{
    NOTIFY_MESSAGE m = make_close_request(u"Card Printer");
    // Fills every unit from one past the terminator with 'x', so only the text up to and including
    // its terminator can decide the result.
    std::fill(std::begin(m.text) + kCloseRequestText.size() + 1, std::end(m.text), u'x');
    EXPECT_TRUE(is_close_request(m));
}

TEST(CloseRequest, AFullTextFieldWithoutTerminatorIsNotACloseRequest)
{
    NOTIFY_MESSAGE m{};
    std::fill(std::begin(m.text), std::end(m.text), u'C');
    // The field starts full of 'C', and then CloseMsgThread is written over its first units. The
    // text matches, but no terminator follows it anywhere in the field.
    std::copy(kCloseRequestText.begin(), kCloseRequestText.end(), m.text);
    EXPECT_FALSE(is_close_request(m));
    // With no terminator, field_text stops at the field's end, so the length is the full
    // kNotifyTextUnits.
    EXPECT_EQ(field_text(m.text).size(), kNotifyTextUnits);
}

TEST(Reply, RecognisedByItsFirstValueOnly)
{
    struct Case {
        const char* name;
        Bytes received;
        bool reply;
    };
    // Only the first four bytes decide. They must read as 15 with the 15 in the lowest byte, so 14
    // or a 15 in the second byte fail, and fewer than four bytes are never a reply.
    const Case cases[] = {
        {"the client's reply", bytes_of(make_reply()), true},
        {"just the reply code", Bytes{std::byte{15}, std::byte{0}, std::byte{0}, std::byte{0}}, true},
        {"reply code 14", Bytes{std::byte{14}, std::byte{0}, std::byte{0}, std::byte{0}}, false},
        {"reply code 0", bytes_of(make_text_message(u"P", u"text")), false},
        {"15 in a higher byte", Bytes{std::byte{0}, std::byte{15}, std::byte{0}, std::byte{0}}, false},
        {"too short for a code", Bytes{std::byte{15}, std::byte{0}, std::byte{0}}, false},
        {"empty", Bytes{}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(is_reply(c.received), c.reply);
    }
}

TEST(Load, TakesOnlyAWholeRecord)
{
    const NOTIFY_MESSAGE sent = make_text_message(u"Card Printer", u"Out of cards", u"Caption");
    Bytes received = bytes_of(sent);

    NOTIFY_MESSAGE loaded{};
    ASSERT_TRUE(load_notify_message(received, loaded));
    // A whole record loads byte for byte, padding included.
    EXPECT_EQ(std::memcmp(&loaded, &sent, sizeof sent), 0);

    // One byte short of a record must be refused. The target was preloaded as a reply and must
    // keep its replyCode, so a failed load does not overwrite it.
    received.pop_back();
    NOTIFY_MESSAGE untouched = make_reply();
    EXPECT_FALSE(load_notify_message(received, untouched));
    EXPECT_EQ(untouched.replyCode, kNotifyReplyCode);
}

} // namespace
} // namespace rk::common
