// UTF-16 conversions and wide-string helpers.
#include <rkplatform/strings.h>

#include <gtest/gtest.h>

using namespace rk::platform;

// The round-trip rows cover the empty string, ASCII, two- and three-byte UTF-8 forms and a
// character beyond the basic plane, which needs a surrogate pair in UTF-16. The last check fixes
// the exact four-byte UTF-8 form of that pair, so the round trip alone cannot hide a wrong
// encoding.
TEST(Strings, Utf8RoundTripKeepsEveryPlane)
{
    const std::u16string cases[] = {u"", u"plain", u"Gr\u00fc\u00dfe", u"\u20ac 5", u"card \U0001F4B3"};
    for (const auto& text : cases)
        EXPECT_EQ(to_utf16(to_utf8(text)), text);
    EXPECT_EQ(to_utf8(u"\U0001F4B3"), "\xF0\x9F\x92\xB3");
}

TEST(Strings, MalformedInputBecomesReplacementCharacters)
{
    struct Case {
        std::string utf8;
        std::u16string expected;
    };
    // In every row each byte of a bad or cut sequence becomes its own U+FFFD. So the three-byte
    // encoded surrogate yields three replacement characters, not one.
    const Case cases[] = {
        {"a\xFF" "b", u"a\uFFFDb"},        // byte that starts nothing
        {"\xC0\xAF", u"\uFFFD\uFFFD"},     // overlong slash
        {"\xE2\x82", u"\uFFFD\uFFFD"},     // cut three-byte form
        {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"}, // encoded surrogate
    };
    for (const auto& c : cases)
        EXPECT_EQ(to_utf16(c.utf8), c.expected) << c.utf8;
    // A lone high surrogate is not dropped. It turns into the three-byte UTF-8 form of U+FFFD.
    EXPECT_EQ(to_utf8(std::u16string(1, u'\xD800')), "\xEF\xBF\xBD");
}

TEST(Strings, AnsiIsLatin1AndUnmappableBecomesQuestionMark)
{
    EXPECT_EQ(ansi_to_utf16("caf\xE9"), u"caf\u00e9");
    // The é maps one to one into Latin-1, while the euro sign has no Latin-1 code and comes out as
    // '?'.
    EXPECT_EQ(utf16_to_ansi(u"caf\u00e9 \u20ac"), "caf\xE9 ?");
}

TEST(Strings, CaseInsensitiveComparison)
{
    EXPECT_TRUE(wide_iequals(u"rkrib.INI", u"RKRIB.ini"));
    // Case folding reaches beyond ASCII, so é and É compare equal.
    EXPECT_TRUE(wide_iequals(u"\u00e9t\u00e9", u"\u00c9T\u00c9"));
    // A string that is a prefix of the other is not equal; the lengths must match as well.
    EXPECT_FALSE(wide_iequals(u"rkrib.ini", u"rkrib.in"));
    EXPECT_FALSE(wide_iequals(u"a", u"b"));
}

TEST(Strings, WideCopyCutsAndTerminates)
{
    WCHAR buffer[4] = {u'x', u'x', u'x', u'x'};
    // With a capacity of 4, three characters and the terminator are written, and the return value
    // counts only the characters.
    EXPECT_EQ(wide_copy(buffer, 4, u"abcdef"), 3u);
    EXPECT_EQ(wide_view(buffer), u"abc");
    // A zero capacity writes nothing, not even a terminator, so the 'a' from the previous copy
    // stays in place.
    EXPECT_EQ(wide_copy(buffer, 0, u"abc"), 0u);
    EXPECT_EQ(buffer[0], u'a');
    EXPECT_EQ(wide_length(nullptr), 0u);
    const WCHAR unterminated[3] = {u'a', u'b', u'c'};
    // Given a limit, the length stops at that limit when no terminator is found within it.
    EXPECT_EQ(wide_length(unterminated, 3), 3u);
}
