// The stream parser on its own: whole commands across piece boundaries, image payloads counted
// (uncompressed and run-length) so that ESC, CR and "[" pairs inside them are data, the colour
// header's end, and bytes that belong to no command.
#include "card_bytes.h"
#include "rklmon.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace rk::usbmon {
namespace {

using namespace std::string_literals;
using namespace std::string_view_literals;
using test::black_image;
using test::card_job;
using test::colour_image;

Bytes bytes_of(std::string_view text)
{
    return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

std::string text_of(Bytes bytes)
{
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

struct Fed {
    std::vector<std::string> units; // commands as sent; each image as "<image N>"
    std::string sent;               // every byte sent, in order
    size_t dropped = 0;
};

// Offers `stream` to the parser in pieces of `piece` bytes, each piece until it is taken, as the
// piece writer does.
Fed feed(ParserState& state, std::string_view stream, size_t piece)
{
    Fed fed;
    size_t image = 0;
    for (size_t offset = 0; offset < stream.size(); offset += piece) {
        std::string_view rest = stream.substr(offset, piece);
        while (!rest.empty()) {
            Unit unit = next_unit(state, bytes_of(rest));
            if (unit.consumed == 0 || unit.consumed > rest.size()) {
                ADD_FAILURE() << "a step took " << unit.consumed << " of " << rest.size() << " bytes";
                return fed;
            }
            fed.dropped += unit.dropped;
            fed.sent += text_of(unit.bytes);
            if (unit.kind == UnitKind::command)
                fed.units.push_back(text_of(unit.bytes));
            if (unit.kind == UnitKind::image_data) {
                image += unit.bytes.size();
                if (unit.image_ended) {
                    fed.units.push_back("<image " + std::to_string(image) + ">");
                    image = 0;
                }
            }
            rest.remove_prefix(unit.consumed);
        }
    }
    if (image != 0)
        fed.units.push_back("<image " + std::to_string(image) + " unfinished>");
    return fed;
}

Fed feed(std::string_view stream, size_t piece)
{
    ParserState state;
    return feed(state, stream, piece);
}

std::string image(size_t bytes)
{
    return "<image " + std::to_string(bytes) + ">";
}

constexpr size_t kPieceSizes[] = {1, 2, 3, 7, 64, 4095, 4096};

TEST(StreamParser, EveryCommandAndImageOfAJobIsSentOnceWholeWhateverThePieceSize)
{
    const std::string job = card_job();
    const std::vector<std::string> expected = {
        "\033SXY 1\r", "\033$F\r", "\033GS 0 32 0 0 1024 640 ", image(442368 + 1), "\033IS 0\r", "\033F\r",
        "\033G 0 0 10 640 1024 1\r", "\033Z",
        image(81920 + 81920 / 4 + 1), // every fourth data byte is "[" and goes twice
        "\033I 10\r", "\033&E*\r", "\033MF\r", "\033M 1\r", "\033&R\r", "\033MO\r"};
    for (size_t piece : kPieceSizes) {
        Fed fed = feed(job, piece);
        EXPECT_EQ(fed.units, expected) << "pieces of " << piece;
        EXPECT_TRUE(fed.sent == job) << "pieces of " << piece;
        EXPECT_EQ(fed.dropped, 0u);
    }
}

TEST(StreamParser, ASplitCommandIsHeldUntilItsCrAndThenTakesOnlyTheNewBytes)
{
    ParserState state;
    Unit first = next_unit(state, bytes_of("\033IS"));
    EXPECT_EQ(first.kind, UnitKind::none);
    EXPECT_EQ(first.consumed, 3u);

    Unit second = next_unit(state, bytes_of(" 0\r\033F\r"));
    EXPECT_EQ(second.kind, UnitKind::command);
    EXPECT_EQ(text_of(second.bytes), "\033IS 0\r");
    EXPECT_EQ(second.consumed, 3u);
    EXPECT_EQ(state.command_class, CommandClass::print);
    EXPECT_EQ(state.carry_length, 0u);
}

TEST(StreamParser, ASplitEscapePairCountsOnceInAMonochromeImage)
{
    // Every data byte is "[" and so goes twice: odd piece sizes cut pairs in two.
    const std::string stream = black_image("["sv) + "\033I 10\r";
    for (size_t piece : {size_t{1}, size_t{3}, size_t{4095}, size_t{4097}}) {
        Fed fed = feed(stream, piece);
        EXPECT_EQ(fed.units, (std::vector<std::string>{"\033G 0 0 10 640 1024 1\r", "\033Z", image(2 * 81920 + 1),
                                                       "\033I 10\r"}))
            << "pieces of " << piece;
    }
}

TEST(StreamParser, ThePairAtTheLastPieceBoundaryIsFinishedByTheNextPiece)
{
    ParserState state;
    std::string header = "\033G 0 0 10 640 1024 1\r\033Z";
    feed(state, header, header.size());
    ASSERT_EQ(state.mode, DataMode::mono_image);

    Unit cut = next_unit(state, bytes_of("ab["));
    EXPECT_EQ(cut.consumed, 3u);
    EXPECT_EQ(state.mono_count, 3u);
    // The next piece begins with the pair's second byte, which is not counted again.
    Unit rest = next_unit(state, bytes_of("[c"));
    EXPECT_EQ(rest.consumed, 2u);
    EXPECT_EQ(state.mono_count, 4u);
}

TEST(StreamParser, EscAndCrInsideImageDataAreData)
{
    // Uncompressed colour: 442,368 bytes whatever they are.
    std::string raw = colour_image(1, "\033\r"sv) + "\033IS 1\r";
    // Run-length colour (" 30 "): runs of 127 with ESC as value, then single CR and ESC bytes,
    // 655,360 dots in all.
    std::string runs = "\033GS 1 30 0 0 1024 640 ";
    for (int i = 0; i < 5160; ++i)
        runs += "\xFF\033"s;
    for (int i = 0; i < 40; ++i)
        runs += (i % 2 ? "\r"s : "\033"s);
    size_t run_payload = runs.size() - std::string_view("\033GS 1 30 0 0 1024 640 ").size();
    runs += "\r\033IS 1\r";

    for (size_t piece : {size_t{5}, size_t{4096}}) {
        EXPECT_EQ(feed(raw, piece).units,
                  (std::vector<std::string>{"\033GS 1 32 0 0 1024 640 ", image(442368 + 1), "\033IS 1\r"}));
        EXPECT_EQ(feed(runs, piece).units,
                  (std::vector<std::string>{"\033GS 1 30 0 0 1024 640 ", image(run_payload + 1), "\033IS 1\r"}));
    }
}

TEST(StreamParser, RunLengthMonochromeCountsRunsAndLiteralsWithTheirPairs)
{
    // A black header without "G 0 0 10" leaves the data run-length coded: runs of 127 whose
    // value is a "[" pair, and one literal run of five (two of them pairs): 81,920 dots.
    std::string stream = "\033G 0 0 30 640 1024 1\r\033Z";
    size_t start = stream.size();
    for (int i = 0; i < 645; ++i)
        stream += "\xFF[["s;
    stream += "\x05[[a[[\rb"s; // a CR among the literals is data
    size_t payload = stream.size() - start;
    stream += "\r\033I 10\r";
    for (size_t piece : {size_t{1}, size_t{2}, size_t{3}, size_t{4096}}) {
        EXPECT_EQ(feed(stream, piece).units, (std::vector<std::string>{"\033G 0 0 30 640 1024 1\r", "\033Z",
                                                                        image(payload + 1), "\033I 10\r"}))
            << "pieces of " << piece;
    }
}

TEST(StreamParser, TheColourHeaderEndsAtItsSeventhSpaceAndDataMayBeginWithSpaces)
{
    for (std::string header : {"\033GS 0 32 0 0 1024 640 "s, "\033GS  0 32 0 0 1024 640 "s,
                               "\033GS 3 32  0 0 1024   640 "s}) {
        std::string payload(kColourRawLimit, ' ');
        std::string stream = header + payload + "\r\033IS 0\r";
        for (size_t piece : {size_t{1}, size_t{4096}}) {
            EXPECT_EQ(feed(stream, piece).units, (std::vector<std::string>{header, image(442368 + 1), "\033IS 0\r"}))
                << "header \"" << header.substr(1) << "\", pieces of " << piece;
        }
    }
}

TEST(StreamParser, AColourHeaderWithACompressionOtherThan30MarksImagesUncompressed)
{
    ParserState state;
    feed(state, "\033GS 0 32 0 0 1024 640 ", 4096);
    EXPECT_TRUE(state.raw_image);
    ParserState compressed;
    feed(compressed, "\033GS 0 30 0 0 1024 640 ", 4096);
    EXPECT_FALSE(compressed.raw_image);
}

TEST(StreamParser, BytesBeforeAnEscAreDroppedAndAlwaysTaken)
{
    ParserState state;
    Unit unit = next_unit(state, bytes_of("\r\nxy\033F\r"));
    EXPECT_EQ(unit.kind, UnitKind::command);
    EXPECT_EQ(text_of(unit.bytes), "\033F\r");
    EXPECT_EQ(unit.consumed, 7u);
    EXPECT_EQ(unit.dropped, 4u);

    Unit no_command = next_unit(state, bytes_of("no escape here\r"));
    EXPECT_EQ(no_command.kind, UnitKind::none);
    EXPECT_EQ(no_command.consumed, 15u);
    EXPECT_EQ(no_command.dropped, 15u);
}

TEST(StreamParser, AnIncompleteCommandLongerThanTheCarryIsDroppedUpToTheNextEsc)
{
    // Its CR lies beyond the piece and beyond anything the carry could hold.
    std::string stream = "\033" + std::string(5000, 'A') + "\033F\r";
    for (size_t piece : {size_t{100}, size_t{4096}}) {
        Fed fed = feed(stream, piece);
        EXPECT_EQ(fed.units, std::vector<std::string>{"\033F\r"}) << "pieces of " << piece;
        EXPECT_EQ(fed.dropped, 5001u) << "pieces of " << piece;
    }
}

TEST(StreamParser, ALongCommandSplitOverTwoPiecesIsKept)
{
    // The longest commands the driver writes are captured command blocks of some hundred bytes.
    std::string command = "\033&B 3 " + std::string(500, '7') + "\r";
    std::string stream = "\033MASTER\r" + command + "\033MO\r";
    Fed fed = feed(stream, 300);
    EXPECT_EQ(fed.units, (std::vector<std::string>{"\033MASTER\r", command, "\033MO\r"}));
}

struct ClassRow {
    std::string command;
    CommandClass unit_class;
    DWORD wait;
};

TEST(StreamParser, CommandsAreClassedForTheirWait)
{
    const ClassRow rows[] = {
        {"\033IS 0\r", CommandClass::print, 3850},   {"\033I 10\r", CommandClass::print, 3850},
        {"\033IV 31\r", CommandClass::print, 3850},  {"\033&E*\r", CommandClass::encode, 1000},
        {"\033&R\r", CommandClass::mag_read, 200},   {"\033M 1\r", CommandClass::card_move, 3850},
        {"\033m 2\r", CommandClass::card_move, 3850}, {"\033MF\r", CommandClass::card_turn, 1000},
        {"\033MO\r", CommandClass::card_turn, 1000}, {"\033MI\r", CommandClass::card_turn, 1000},
        {"\033# 1 TF 5\r", CommandClass::card_turn, 1000}, {"\033MASTER\r", CommandClass::plain, 30},
        {"\033+$C 0 5\r", CommandClass::plain, 30},  {"\033GS 1 2\r", CommandClass::plain, 30},
    };
    for (const ClassRow& row : rows) {
        ParserState state;
        Unit unit = next_unit(state, bytes_of(row.command));
        EXPECT_EQ(text_of(unit.bytes), row.command);
        EXPECT_EQ(state.command_class, row.unit_class) << row.command.substr(1);
        EXPECT_EQ(initial_wait(state.command_class), row.wait) << row.command.substr(1);
    }
    ParserState state;
    feed(state, colour_image(0, "\x01"sv), 4096);
    EXPECT_EQ(state.command_class, CommandClass::image);
    EXPECT_EQ(initial_wait(state.command_class), 100u);
}

} // namespace
} // namespace rk::usbmon
