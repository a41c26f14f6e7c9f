// See card_stream.h.
#include "card_stream.h"

#include <gtest/gtest.h>

#include <charconv>

namespace rk::test {

namespace {

// Stream framing: every item starts with ESC, and text commands and payloads end with CR.
constexpr char kEsc = '\033';
constexpr char kCr = '\r';
// 214 two-byte words plus four zero bytes. The words hold 213 × 3 dots plus one more, 640 dots in
// all.
constexpr size_t kColourLine = 432;
// 80 bytes × 8 bits = 640 dots per one-bit line, before 0x5B doubling.
constexpr size_t kMonoLine = 80;

// Cursor over the card stream. Any malformed input reports a gtest failure at the current byte
// offset and sets a sticky flag that the decoders check after reading.
class Reader {
public:
    explicit Reader(std::string_view bytes) : bytes_(bytes) {}

    bool done() const { return at_ == bytes_.size(); }

    // Returns false so callers can write "return fail(...)". The error is recorded but not thrown.
    bool fail(const std::string& why)
    {
        ADD_FAILURE() << "card stream at byte " << at_ << ": " << why;
        failed_ = true;
        return false;
    }
    bool failed() const { return failed_; }

    bool expect(char c, const char* what)
    {
        if (at_ >= bytes_.size() || bytes_[at_] != c)
            return fail(std::string("expected ") + what);
        ++at_;
        return true;
    }

    // Text up to (not including) the next CR; the CR is consumed.
    bool line(std::string& text)
    {
        const size_t cr = bytes_.find(kCr, at_);
        if (cr == std::string_view::npos)
            return fail("command without CR");
        text = std::string(bytes_.substr(at_, cr - at_));
        // An ESC before the CR means two commands ran together without a terminator.
        if (text.find(kEsc) != std::string::npos)
            return fail("ESC inside a command");
        at_ = cr + 1;
        return true;
    }

    // A colour header: the command word and six numbers, each followed by one space.
    bool colour_header(std::string& text)
    {
        size_t end = at_;
        // end advances after each byte is checked, so the loop exits one past the seventh space.
        // That space belongs to the header, and the binary payload starts right after it.
        for (int spaces = 0; spaces < 7; ++end) {
            if (end >= bytes_.size())
                return fail("colour header runs out");
            if (bytes_[end] == ' ')
                ++spaces;
        }
        // The trailing seventh space is left out of the text, giving "GS" and six numbers.
        text = std::string(bytes_.substr(at_, end - at_ - 1));
        at_ = end;
        return true;
    }

    std::string_view take(size_t n)
    {
        // at_ never passes the end, so the subtraction cannot wrap.
        if (bytes_.size() - at_ < n) {
            fail("payload runs out");
            return {};
        }
        auto part = bytes_.substr(at_, n);
        at_ += n;
        return part;
    }

    // One-bit payload bytes with every 0x5B sent twice; a lone 0x5B is malformed.
    std::string take_mono(size_t n)
    {
        // n counts decoded bytes. The stream bytes consumed can be more, because each doubled 0x5B
        // yields one byte.
        std::string data;
        const size_t start = at_;
        while (data.size() < n) {
            if (at_ >= bytes_.size()) {
                fail("one-bit payload runs out");
                return {};
            }
            const char c = bytes_[at_++];
            if (c == '\x5B') {
                if (at_ >= bytes_.size() || bytes_[at_] != '\x5B') {
                    fail("0x5B sent once");
                    return {};
                }
                ++at_;
            }
            data += c;
        }
        // Records the stream bytes consumed. For example, three decoded bytes with one 0x5B among
        // them cover four stream bytes.
        payload_ = at_ - start;
        return data;
    }
    size_t last_mono_bytes() const { return payload_; }

    size_t at() const { return at_; }

private:
    std::string_view bytes_;
    size_t at_ = 0;
    bool failed_ = false;
    size_t payload_ = 0;
};

// Splits on single spaces and parses each word as an int. A word that is empty or not wholly a
// number becomes −1, so a malformed header can never match an expected value.
std::vector<int> numbers(std::string_view text)
{
    std::vector<int> values;
    while (!text.empty()) {
        const size_t space = text.find(' ');
        const auto word = text.substr(0, space);
        int value = 0;
        const auto result = std::from_chars(word.data(), word.data() + word.size(), value);
        values.push_back(result.ec == std::errc{} && result.ptr == word.data() + word.size() ? value : -1);
        if (space == std::string_view::npos)
            break;
        text.remove_prefix(space + 1);
    }
    return values;
}

// Reads kStreamLines fixed 432-byte lines. Each big-endian word must have bit 15 clear and packs
// three 5-bit dots in bits 14–10, 9–5 and 4–0. For example, 0x7FFF gives 31, 31, 31.
bool decode_colour(Reader& reader, StreamItem& item)
{
    const auto payload = reader.take(kStreamLines * kColourLine);
    if (reader.failed())
        return false;
    item.payload_bytes = payload.size();
    item.dots.resize(static_cast<size_t>(kStreamLines) * kStreamDots);
    for (int k = 0; k < kStreamLines; ++k) {
        const auto line = payload.substr(static_cast<size_t>(k) * kColourLine, kColourLine);
        auto word = [&](int w) {
            return static_cast<unsigned>(static_cast<uint8_t>(line[2 * w])) << 8 |
                   static_cast<uint8_t>(line[2 * w + 1]);
        };
        for (int w = 0; w < 214; ++w) {
            const unsigned v = word(w);
            if (v & 0x8000u)
                return reader.fail("line " + std::to_string(k) + ": bit 15 set");
            const int first = 3 * w;
            item.dots[static_cast<size_t>(k) * kStreamDots + first] = static_cast<uint8_t>((v >> 10) & 31);
            // Word 213 carries only dot 639 (3 × 213) in its top field. Its low ten bits must be
            // zero.
            if (w == 213) {
                if ((v & 0x3FF) != 0)
                    return reader.fail("line " + std::to_string(k) + ": last word holds more than dot 639");
                continue;
            }
            item.dots[static_cast<size_t>(k) * kStreamDots + first + 1] = static_cast<uint8_t>((v >> 5) & 31);
            item.dots[static_cast<size_t>(k) * kStreamDots + first + 2] = static_cast<uint8_t>(v & 31);
        }
        // Bytes 428 to 431 of each line are padding and must all be zero.
        if (line.substr(428) != std::string_view("\0\0\0\0", 4))
            return reader.fail("line " + std::to_string(k) + ": does not end in four zero bytes");
    }
    return true;
}

// Dots are stored most significant bit first. For example, dot 9 is bit 6 (0x40) of byte 1.
bool decode_mono(Reader& reader, StreamItem& item)
{
    const std::string data = reader.take_mono(kStreamLines * kMonoLine);
    if (reader.failed())
        return false;
    // The escaped length is recorded, not the decoded one, so tests can see the extra bytes of
    // doubled 0x5B.
    item.payload_bytes = reader.last_mono_bytes();
    item.dots.resize(static_cast<size_t>(kStreamLines) * kStreamDots);
    for (size_t i = 0; i < item.dots.size(); ++i)
        item.dots[i] = (static_cast<uint8_t>(data[i / 8]) >> (7 - i % 8)) & 1;
    return true;
}

} // namespace

// Splits the bytes into items. "GS " starts a colour image, "G " or "vG " starts a one-bit image
// followed by ESC Z and its payload, and anything else is a CR-ended text command. Parsing stops
// at the first failure, and the failing item is dropped.
std::vector<StreamItem> read_stream(std::string_view bytes)
{
    Reader reader(bytes);
    std::vector<StreamItem> items;
    while (!reader.done()) {
        if (!reader.expect(kEsc, "ESC"))
            break;
        StreamItem item;
        if (bytes.substr(reader.at(), 3) == "GS ") {
            if (!reader.colour_header(item.text))
                break;
            // Skips "GS ". The first field is not checked, but the other five must read 32 0 0
            // 1024 640.
            const auto fields = numbers(item.text.substr(3));
            if (fields.size() != 6 || fields[1] != 32 || fields[2] != 0 || fields[3] != 0 || fields[4] != 1024 ||
                fields[5] != 640) {
                reader.fail("colour header " + item.text);
                break;
            }
            item.image = true;
            if (!decode_colour(reader, item) || !reader.expect(kCr, "CR after the colour payload"))
                break;
        } else {
            if (!reader.line(item.text))
                break;
            if (item.text.starts_with("G ") || item.text.starts_with("vG ")) {
                // The one-bit header must match this exact text. Any other geometry fails rather
                // than being decoded.
                if (item.text.substr(item.text.find(' ') + 1) != "0 0 10 640 1024 1") {
                    reader.fail("one-bit header " + item.text);
                    break;
                }
                item.image = true;
                if (!reader.expect(kEsc, "ESC of Z") || !reader.expect('Z', "Z") || !decode_mono(reader, item) ||
                    !reader.expect(kCr, "CR after the one-bit payload"))
                    break;
            }
        }
        items.push_back(std::move(item));
    }
    return items;
}

// Image items get a " +image" suffix so test expectations can state that a payload followed,
// without listing its bytes.
std::vector<std::string> item_texts(const std::vector<StreamItem>& items)
{
    std::vector<std::string> texts;
    for (const StreamItem& item : items)
        texts.push_back(item.image ? item.text + " +image" : item.text);
    return texts;
}

std::vector<std::string> stream_texts(std::string_view bytes)
{
    return item_texts(read_stream(bytes));
}

} // namespace rk::test
