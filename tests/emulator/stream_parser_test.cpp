// The printer's input: run-length payloads, any split of the input, and malformed streams that
// must end in a recorded error and a printer that still reads the next command.
#include "stream_builder.h"

#include <rkemu/decode.h>

#include <rkemu/printer_model.h>
#include <test_root.h>

#include <gtest/gtest.h>

#include <fstream>

namespace rk::emu {
namespace {

using test::as_bytes;
using test::cmd;

// Decodes a whole stream in one call and returns the job record with its cards and errors.
JobRecord decode(const std::string& stream)
{
    return decode_stream(as_bytes(stream));
}

// True when any recorded error carries the given code.
bool has_error(const JobRecord& job, int code)
{
    return std::any_of(job.errors.begin(), job.errors.end(), [&](const ErrorEvent& e) { return e.code == code; });
}

// The mono run-length form: 0x80 + n then a value repeats it n times; n (1..31) then n literal
// bytes; value and literal bytes 0x5B are doubled.
std::string mono_run_length(std::string_view raw)
{
    // Worked example: "AAAB" becomes 0x83 'A' then 0x01 'B'; "ABCC" becomes 0x02 'A' 'B' then 0x82
    // 'C'.
    std::string out;
    std::size_t i = 0;
    auto value = [&](char c) {
        out.push_back(c);
        if (c == '\x5b')
            out.push_back(c);
    };
    // Each pass emits either one run or one block of literals, then advances i past the bytes it
    // used.
    while (i < raw.size()) {
        std::size_t run = 1;
        // Runs stop at 127 bytes so that 0x80 + run still fits in one byte, 0xFF at most.
        while (i + run < raw.size() && raw[i + run] == raw[i] && run < 127)
            ++run;
        if (run >= 2) {
            out.push_back(static_cast<char>(0x80 + run));
            value(raw[i]);
            i += run;
            continue;
        }
        std::size_t n = 0;
        // Literals stop at 31 bytes, at the end of the input, or just before a byte equal to the
        // one after it, leaving that pair to start the next run.
        while (i + n < raw.size() && n < 31 && (i + n + 1 >= raw.size() || raw[i + n + 1] != raw[i + n]))
            ++n;
        // Keeps the loop advancing by at least one byte on every pass.
        n = std::max<std::size_t>(n, 1);
        out.push_back(static_cast<char>(n));
        for (std::size_t k = 0; k < n; ++k)
            value(raw[i + k]);
        i += n;
    }
    return out;
}

TEST(StreamParser, MonoRunLengthDecodesLikeRaw)
{
    // Runs and literals of 0x5B (line 5 all, line 9 in part, line 11 every other byte) and others.
    auto pattern = [](int line, int dot) {
        // On these lines each group of eight dots copies the bits of 0x5B from most to least
        // significant, so whole bytes equal 0x5B and the packed form holds both runs and literals
        // of it.
        if (line == 5 || (line == 9 && dot < 128) || (line == 11 && (dot / 8) % 2 == 0))
            return ((0x5B << (dot % 8)) & 0x80) != 0;
        // Elsewhere a banded pattern gives a mix of runs and literal stretches.
        return (line / 7 + dot / 13) % 3 == 0;
    };
    std::string raw = test::mono_bytes(pattern);
    std::string packed = mono_run_length(raw);
    // Proves that the doubling of 0x5B is exercised, not just plain bytes.
    ASSERT_NE(packed.find("\x5b\x5b"), std::string::npos);
    auto from_raw = decode(test::black_download(pattern) + cmd("I 10") + cmd("MO"));
    // The same image sent packed must decode, without any error, to exactly the image the raw
    // download gives.
    auto from_runs = decode(cmd("F") + cmd("G 0 0 12 640 1024 0") + "\x1bZ" + packed + "\r" + cmd("I 10") + cmd("MO"));
    ASSERT_EQ(from_runs.cards.size(), 1u);
    EXPECT_TRUE(from_runs.errors.empty());
    EXPECT_EQ(*from_runs.cards[0].side(Side::Front).panels.at(0).image,
              *from_raw.cards[0].side(Side::Front).panels.at(0).image);
}

TEST(StreamParser, ColourRunLengthCountsDots)
{
    // 1024 lines of 640 one-byte dots: each line a run of 100 dots of level 31, then literal dots.
    std::string payload;
    // Each line is a run byte 0x80 + 100 with value 31, filling dots 0 to 99, then 540 single-byte
    // dots of level line % 32.
    for (int line = 0; line < 1024; ++line) {
        payload.push_back(static_cast<char>(0x80 + 100));
        payload.push_back(31);
        for (int dot = 100; dot < 640; ++dot)
            payload.push_back(static_cast<char>(line % 32));
    }
    auto job = decode("\x1bGS 2 30 0 0 1024 640 " + payload + "\r" + cmd("IS 2") + cmd("MO"));
    ASSERT_EQ(job.cards.size(), 1u);
    EXPECT_TRUE(job.errors.empty());
    const CardImage& cyan = *job.cards[0].side(Side::Front).panels.at(0).image;
    EXPECT_EQ(cyan.at(10, 99), 31);
    EXPECT_EQ(cyan.at(10, 100), 10);
    EXPECT_EQ(cyan.at(1023, 639), 31);
}

TEST(StreamParser, AnySplitOfTheInputGivesTheSameCards)
{
    auto dots = [](int line, int dot) { return (line + dot) % 5 == 0; };
    std::string stream = cmd("MASTER") + test::colour_download(0, [](int l, int d) { return (l + d) % 32; }) +
                         cmd("IS 0") + test::black_download(dots) + cmd("I 10") + cmd("vF") +
                         cmd("vL 1 2 3 4 1") + cmd("IV 31") + cmd("&B 2 99") + cmd("&E*") + cmd("MO");
    auto whole = decode(stream);
    ASSERT_EQ(whole.cards.size(), 1u);
    // Chunks of 1, 3, 4096 and 65536 bytes cut the stream inside commands and image payloads; the
    // last chunk is whatever remains, as the min takes.
    for (std::size_t piece : {1u, 3u, 4096u, 65536u}) {
        // A new model per split size, so no state carries over from the previous split.
        PrinterModel printer(decoding_config());
        for (std::size_t at = 0; at < stream.size(); at += piece)
            printer.feed(as_bytes(stream).subspan(at, std::min(piece, stream.size() - at)));
        // end_of_stream follows the last chunk and comes before the record is read.
        printer.end_of_stream();
        const auto& cards = printer.record().cards;
        ASSERT_EQ(cards.size(), 1u) << piece;
        const auto& a = cards[0].side(Side::Front).panels;
        const auto& b = whole.cards[0].side(Side::Front).panels;
        ASSERT_EQ(a.size(), b.size()) << piece;
        for (std::size_t i = 0; i < a.size(); ++i)
            EXPECT_EQ(*a[i].image, *b[i].image) << piece << " panel " << i;
        EXPECT_EQ(cards[0].tracks, whole.cards[0].tracks);
        EXPECT_TRUE(printer.record().errors.empty()) << piece;
    }
}

TEST(StreamParser, MalformedInputIsRecordedAndReadingGoesOn)
{
    // Announces a full colour image but ends after 1000 bytes with no CR; it is decoded apart from
    // the table, at the end of the stream, where the missing data must give an error and no card.
    std::string short_colour = "\x1bGS 0 32 0 0 1024 640 " + std::string(1000, '\x11');
    // The header announces 512 lines while colour_payload always holds 1024, so the image does not
    // match its header.
    std::string half_card = "\x1bGS 0 32 0 0 512 640 " + test::colour_payload(test::flat(31)) + "\r";
    struct Case {
        const char* name;
        std::string bytes;
        int code;
    };
    const Case cases[] = {
        {"unknown command", cmd("XYZZY 1"), code::kCommand},
        {"bytes outside commands", "garbage", code::kCommand},
        {"command cut by ESC", "\x1bIS 0", code::kCommand},
        {"command without CR", "\x1b" + std::string(5000, 'A'), code::kCommand},
        {"bad colour header", "\x1bGS 0 3x", code::kGraphicDataSyntax},
        {"colour image of the wrong size", half_card, code::kParameters},
        {"one-bit data without header", "\x1bZ" + std::string(81920, '\0') + "\r", code::kGraphicDataSyntax},
        {"bad one-bit header", cmd("G 0 0 x 640 1024 1"), code::kParameters},
        {"one-bit image of the wrong size", cmd("G 0 0 10 320 1024 1"), code::kParameters},
        {"junk after image data", "\x1bZ" + std::string(81920, '\0') + "junk\r", code::kGraphicDataSyntax},
        {"firmware too large", std::string("\x1b" "DC \xff\xff\xff\xff", 8), code::kParameters},
        {"firmware without trailer", std::string("\x1b" "DC \0\0\0\2ab!", 11), code::kGraphicDataSyntax},
        {"area off the card", cmd("vL 2000 0 1 1 1"), code::kInvalidCoordinates},
        {"area with words", cmd("vL a b c d e"), code::kParameters},
        {"no such dye panel", cmd("IS 9"), code::kParameters},
        {"no such dye panel in header", "\x1bGS 7 32 0 0 1024 640 " + test::colour_payload(test::flat(1)) + "\r",
         code::kParameters},
        {"track data the track cannot hold", cmd("&B 2 ABC"), code::kInvalidMagneticData},
        {"no such track", cmd("&B 7 1"), code::kParameters},
        {"empty command", cmd(""), code::kCommand},
    };
    for (const auto& c : cases) {
        // Each case gets a fresh model, so an error from one case cannot satisfy another case's
        // check.
        PrinterModel printer(decoding_config());
        printer.feed(as_bytes(c.bytes));
        // V and E 2 after the bad bytes test that reading resumed: the version reply must come
        // first and the acknowledgement must be the NAK for this case's code.
        printer.feed(as_bytes(cmd("V") + cmd("E 2")));
        std::string reply = printer.take_output();
        EXPECT_TRUE(has_error(printer.record(), c.code)) << c.name;
        // The printer reads on: the version query is answered, the acknowledgement is a NAK.
        EXPECT_EQ(reply.substr(0, 3), "820") << c.name;
        char nak[8];
        // The expected NAK is 0x15, the code in two digits and 0x04; code 22 gives 0x15 '2' '2'
        // 0x04.
        std::snprintf(nak, sizeof nak, "\x15%02d\x04", c.code);
        EXPECT_NE(reply.find(nak), std::string::npos) << c.name << ": " << reply;
    }

    auto job = decode(short_colour);
    EXPECT_TRUE(has_error(job, code::kGraphicDataSyntax));
    EXPECT_TRUE(job.cards.empty());
}

TEST(StreamParser, RefusedImageIsNotHeld)
{
    // The image refused for its size must leave the panel selected afterwards holding an empty
    // image, not the payload.
    std::string half_card = "\x1bGS 0 32 0 0 512 640 " + test::colour_payload(test::flat(31)) + "\r";
    auto job = decode(half_card + cmd("IS 0") + cmd("MO"));
    ASSERT_EQ(job.cards.size(), 1u);
    EXPECT_TRUE(job.cards[0].side(Side::Front).panels.at(0).image->empty());
}

TEST(StreamParser, MalformedFixturesNeverStopTheDecoder)
{
    std::size_t files = 0;
    // Every .prn file in the malformed fixture folder must decode to a record with at least one
    // error.
    for (const auto& entry : std::filesystem::directory_iterator(rk::test::test_data("malformed"))) {
        if (entry.path().extension() != ".prn")
            continue;
        ++files;
        auto job = decode_file(entry.path());
        // A value back from decode_file means the decoder read the file to its end instead of
        // stopping.
        ASSERT_TRUE(job) << entry.path();
        EXPECT_FALSE(job->errors.empty()) << entry.path();
    }
    // At least one file must be found, so an empty fixture folder cannot pass silently.
    EXPECT_GE(files, 1u);
}

} // namespace
} // namespace rk::emu
