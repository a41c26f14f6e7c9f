// UTF-16 / UTF-8 / ANSI conversions and wide-string helpers; see strings.h.
#include <rkplatform/strings.h>

#include <algorithm>

namespace rk::platform {

namespace {

// Encodes one code point as one to four UTF-8 bytes. For example, 0xE9 becomes C3 A9.
void append_utf8(std::string& out, char32_t cp)
{
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

void append_utf16(std::u16string& out, char32_t cp)
{
    if (cp < 0x10000) {
        out.push_back(static_cast<char16_t>(cp));
    } else {
        // Code points above 0xFFFF become a surrogate pair. For example, 0x1F600 minus 0x10000 is
        // 0xF600, giving 0xD83D and 0xDE00.
        cp -= 0x10000;
        out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
        out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    }
}

constexpr char32_t kReplacement = 0xFFFD;

} // namespace

std::string to_utf8(std::u16string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        char32_t c = text[i];
        // A high surrogate is joined with the next unit only if that unit is a low surrogate. A
        // lone half of a pair becomes U+FFFD.
        if (c >= 0xD800 && c <= 0xDBFF) {
            if (i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
                c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
                ++i;
            } else {
                c = kReplacement;
            }
        } else if (c >= 0xDC00 && c <= 0xDFFF) {
            c = kReplacement;
        }
        append_utf8(out, c);
    }
    return out;
}

std::u16string to_utf16(std::string_view text)
{
    std::u16string out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        auto b0 = static_cast<unsigned char>(text[i]);
        char32_t cp = kReplacement;
        size_t len = 1;
        if (b0 < 0x80) {
            cp = b0;
        } else {
            // The lead byte sets the sequence length. Lead bytes 0x80 to 0xC1 get length 0, and so
            // does a sequence cut off by the end of the text; these become U+FFFD.
            size_t need = b0 >= 0xF0 && b0 <= 0xF4 ? 4 : b0 >= 0xE0 ? 3 : b0 >= 0xC2 && b0 < 0xE0 ? 2 : 0;
            if (need != 0 && i + need <= text.size()) {
                // 0x7F shifted right by need keeps the lead byte's payload bits: five for two-byte
                // leads, four for three-byte leads and three for four-byte leads.
                char32_t v = b0 & (0x7F >> need);
                bool ok = true;
                for (size_t k = 1; k < need; ++k) {
                    auto b = static_cast<unsigned char>(text[i + k]);
                    if ((b & 0xC0) != 0x80) {
                        ok = false;
                        break;
                    }
                    v = (v << 6) | (b & 0x3F);
                }
                // Two-byte overlongs are already excluded by refusing 0xC0 and 0xC1 as leads.
                // Longer overlongs are caught here, as are surrogates and values above 0x10FFFF.
                bool overlong = (need == 3 && v < 0x800) || (need == 4 && v < 0x10000);
                bool surrogate = v >= 0xD800 && v <= 0xDFFF;
                if (ok && !overlong && !surrogate && v <= 0x10FFFF) {
                    cp = v;
                    len = need;
                }
            }
        }
        append_utf16(out, cp);
        // On any error only the lead byte is skipped, so the bytes after it are decoded afresh.
        i += len;
    }
    return out;
}

// Each byte maps to the code unit with the same value, so 0xE9 becomes U+00E9.
std::u16string ansi_to_utf16(std::string_view text)
{
    std::u16string out(text.size(), u'\0');
    std::transform(text.begin(), text.end(), out.begin(),
                   [](char c) { return static_cast<char16_t>(static_cast<unsigned char>(c)); });
    return out;
}

// Units above 0xFF become '?', so the result has one byte for each input unit.
std::string utf16_to_ansi(std::u16string_view text)
{
    std::string out(text.size(), '\0');
    std::transform(text.begin(), text.end(), out.begin(),
                   [](char16_t c) { return c < 0x100 ? static_cast<char>(c) : '?'; });
    return out;
}

// Stops at the first zero or after max units, whichever comes first. A null pointer counts as
// empty.
size_t wide_length(const WCHAR* text, size_t max)
{
    if (text == nullptr)
        return 0;
    size_t n = 0;
    while (n < max && text[n] != 0)
        ++n;
    return n;
}

std::u16string_view wide_view(const WCHAR* text)
{
    return text == nullptr ? std::u16string_view() : std::u16string_view(text, wide_length(text));
}

char16_t wide_fold(char16_t c)
{
    if (c >= u'a' && c <= u'z')
        return static_cast<char16_t>(c - 32);
    // Latin-1 lower-case letters (except the division sign and y-diaeresis).
    if (c >= 0xE0 && c <= 0xFE && c != 0xF7)
        return static_cast<char16_t>(c - 32);
    // Greek and Cyrillic basic lower-case ranges.
    if (c >= 0x3B1 && c <= 0x3C9 && c != 0x3C2)
        return static_cast<char16_t>(c - 32);
    if (c >= 0x430 && c <= 0x44F)
        return static_cast<char16_t>(c - 32);
    // This range folds by 80 instead of 32, so 0x451 becomes 0x401.
    if (c >= 0x450 && c <= 0x45F)
        return static_cast<char16_t>(c - 80);
    return c;
}

bool wide_iequals(std::u16string_view a, std::u16string_view b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (wide_fold(a[i]) != wide_fold(b[i]))
            return false;
    return true;
}

size_t wide_copy(WCHAR* buffer, size_t capacity, std::u16string_view text)
{
    if (buffer == nullptr || capacity == 0)
        return 0;
    // Copies at most capacity minus 1 units and always writes a terminator. The return value is
    // the number of units copied; for example, capacity 4 and "hello" give "hel" and 3.
    size_t n = std::min(text.size(), capacity - 1);
    std::copy_n(text.begin(), n, buffer);
    buffer[n] = 0;
    return n;
}

} // namespace rk::platform
