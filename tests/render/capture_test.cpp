// Magnetic stripe and text capture: the text run hook's markers, the captured-text list, line
// joining and the wipe, the limits of every buffer, and whole cards through librknt.so decoded
// by the card printer emulator.
#include "capture.h"
#include "driver_print.h"
#include "render_fixture.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

using namespace rk::render;
using rk::test::FakeEnvironment;
using rk::test::TestCard;

// Returns a started job with capture switched on and the given start and end markers; each memcpy
// copies the terminating NUL too, so passing "" leaves that marker empty, as the empty-marker test
// does.
CardJob capturing_job(const char* start = "${", const char* end = "}$")
{
    CardJob job = rk::test::started_job();
    auto& encoder = job.private_settings.encoderSettings;
    encoder.captureEnabled = 1;
    std::memcpy(encoder.captureStart, start, std::strlen(start) + 1);
    std::memcpy(encoder.captureEnd, end, std::strlen(end) + 1);
    return job;
}

// A zero right or bottom means the default size, 40 wide and 20 high: box(5, 40) gives {5, 40, 45,
// 60}, which the line-number test reads back as a right edge of 45.
RECTL box(LONG left, LONG top, LONG right = 0, LONG bottom = 0)
{
    return {left, top, right != 0 ? right : left + 40, bottom != 0 ? bottom : top + 20};
}

// Everything the magnetic block of the job writes, as one string.
std::string magnetic_stream(CardJob& job)
{
    // A fresh environment for each call, so the returned string holds only this job's magnetic
    // block.
    FakeEnvironment env;
    write_magnetic_block(job, env);
    return env.stream();
}

// A stored command is ESC, text and CR; every command of a buffer is whole.
template <size_t N>
bool whole_commands(const CommandBuffer<N>& buffer)
{
    // Scans the stored bytes with one flag: an ESC inside a command, a CR outside one, or any byte
    // outside a command fails, and so does ending mid-command; an empty buffer passes.
    const std::string_view bytes = buffer.view();
    bool in_command = false;
    for (char c : bytes) {
        if (c == '\033') {
            if (in_command)
                return false;
            in_command = true;
        } else if (c == '\r') {
            if (!in_command)
                return false;
            in_command = false;
        } else if (!in_command) {
            return false;
        }
    }
    return !in_command;
}

TEST(TextRunHook, MarkedRunsBecomeTrackDataOrCommands)
{
    // One row per run: whether capture_run consumes it, and what then lands in each output.
    struct Row {
        std::u16string run;
        bool consumed;
        std::string magnetic;     // what the magnetic block then writes
        std::string after_black;  // the after-black commands
        std::string after_overlay; // the after-overlay commands
    };
    // Worked cases: "~1%ABC?" and "~1ABC" both give track 1 "ABC", since the % and ? sentinels are
    // dropped; "~C0&R12345678901" keeps only "&R12345"; "~C2", "~C4" and "~C7" go to after-black,
    // after-overlay and the direct commands. "~C0&E " is consumed but writes nothing, while "&E1",
    // a bare "&E", empty data, track 4 or a missing end marker leave the run as text.
    const Row rows[] = {
        {u"~1%ABC?", true, "\033&B 1 ABC\r\033&E*\r", "", ""},
        {u"~1ABC", true, "\033&B 1 ABC\r\033&E*\r", "", ""},
        {u"~2;123=45?", true, "\033&B 2 123=45\r\033&E*\r", "", ""},
        {u"~3;987?", true, "\033&B 3 987\r\033&E*\r", "", ""},
        {u"~C0&B 3 XYZ", true, "\033&B 3 XYZ\r\033&E*\r", "", ""},
        {u"~C0&B 1 ", false, "", "", ""},
        {u"${2123}$", true, "\033&B 2 123\r\033&E*\r", "", ""},
        {u"${4123}$", false, "", "", ""},
        {u"${1AB", false, "", "", ""},
        {u"~C0&R12345678901", true, "\033&R12345\r\033&E*\r", "", ""},
        {u"~C0&D 2", true, "\033&D 2\r\033&E*\r", "", ""},
        {u"~C0&CDER 1 2", true, "\033&CDER 1 2\r\033&E*\r", "", ""},
        {u"~C0&CDEW 0", true, "\033&CDEW 0\r\033&E*\r", "", ""},
        {u"~C0&B 11 75", true, "\033&B 11 75\r\033&E*\r", "", ""},
        {u"~C0&B 13 X", true, "\033&B 13 X\r\033&E*\r", "", ""},
        {u"~C7XY 1", true, "\033XY 1\r\033&E*\r", "", ""},
        {u"~C2K 5", true, "", "\033K 5\r", ""},
        {u"~C4V 7", true, "", "", "\033V 7\r"},
        {u"~C0&E ", true, "", "", ""},
        {u"~C0&E1", false, "", "", ""},
        {u"~C0&E", false, "", "", ""},
        {u"~C2", false, "", "", ""},
        {u"~~", false, "", "", ""},
        {u"~9ABC", false, "", "", ""},
        {u"Name: ~1%ABC?", false, "", "", ""},
        {u"Hello", false, "", "", ""},
    };
    // Each row gets a new job, so no row sees captures left by an earlier one.
    for (const Row& r : rows) {
        // Narrows each char16_t to char; every row's text is ASCII, so the trace stays readable.
        SCOPED_TRACE(std::string(r.run.begin(), r.run.end()));
        CardJob job = capturing_job();
        EXPECT_EQ(capture_run(job, r.run, box(10, 10)), r.consumed);
        EXPECT_EQ(magnetic_stream(job), r.magnetic);
        EXPECT_EQ(job.captures.after_black.view(), r.after_black);
        EXPECT_EQ(job.captures.after_overlay.view(), r.after_overlay);
        // Every run is listed once with its text unchanged, whether it was consumed or not.
        ASSERT_EQ(job.captured_text.runs.size(), 1u);
        EXPECT_EQ(std::u16string(job.captured_text.runs[0].text.data()), r.run);
    }
}

TEST(TextRunHook, WithCaptureOffEveryRunIsDrawnAndNothingIsKept)
{
    // With capture off, even runs that would match are drawn. Not even the closing "&E*" is
    // written.
    for (const std::u16string run : {u"~1%ABC?", u"${1ABC}$", u"~C7XY", u"~C0&E "}) {
        CardJob job = capturing_job();
        job.private_settings.encoderSettings.captureEnabled = 0;
        EXPECT_FALSE(capture_run(job, run, box(0, 0)));
        EXPECT_TRUE(job.captured_text.runs.empty());
        EXPECT_EQ(magnetic_stream(job), "");
    }
}

TEST(TextRunHook, AppendedCommandsKeepTheirOrderAndReplacedOnesTheLast)
{
    CardJob job = capturing_job();
    // The "~C2" commands append to after-black in drawing order, while each "&R" command replaces
    // the one before it, so only "&R 2" is left.
    EXPECT_TRUE(capture_run(job, u"~C2A 1", box(0, 0)));
    EXPECT_TRUE(capture_run(job, u"~C2B 2", box(0, 30)));
    EXPECT_TRUE(capture_run(job, u"~C0&R 1", box(0, 60)));
    EXPECT_TRUE(capture_run(job, u"~C0&R 2", box(0, 90)));
    EXPECT_EQ(job.captures.after_black.view(), "\033A 1\r\033B 2\r");
    EXPECT_EQ(job.captures.encoder_read.view(), "\033&R 2\r");
}

TEST(TextRunHook, RunsAreListedWithALineNumberThatFollowsTheirTop)
{
    CardJob job = capturing_job();
    const std::pair<const char16_t*, LONG> runs[] = {{u"A", 10}, {u"B", 10}, {u"C", 40}, {u"", 40}, {u"D", 10}};
    for (auto [text, top] : runs)
        capture_run(job, text, box(5, top));
    std::vector<int32_t> lines;
    for (const CapturedRun& run : job.captured_text.runs)
        lines.push_back(run.line);
    EXPECT_EQ(lines, (std::vector<int32_t>{1, 1, 2, 3})); // the empty run is not listed
    EXPECT_EQ(job.captured_text.runs[2].bounds.top, 40);
    // box(5, 40) has the default width of 40, so its right edge is 45.
    EXPECT_EQ(job.captured_text.runs[2].bounds.right, 45);
}

TEST(TextRunHook, EmptyMarkersTakeNoRunAndFullOnesAreReadWithinTheirFields)
{
    {
        // Without a start marker, a run that begins with a track digit stays text.
        CardJob job = capturing_job("", "}$");
        // With an empty start marker, neither the end-marked run nor a bare track digit is taken
        // as track data.
        EXPECT_FALSE(capture_run(job, u"1ABC}$", box(0, 0)));
        EXPECT_FALSE(capture_run(job, u"123", box(0, 30)));
        // Assigning a new job also replaces its captured-text list and buffers.
        job = capturing_job("${", "");
        EXPECT_FALSE(capture_run(job, u"${1ABC", box(0, 0)));
        EXPECT_FALSE(track_captured(job.private_settings, 1));
    }
    {
        // Markers that fill all ten bytes of their fields end there; the fields after them do
        // not lengthen them.
        CardJob job = capturing_job();
        auto& encoder = job.private_settings.encoderSettings;
        // Ten bytes with no NUL fill each marker field completely.
        std::memcpy(encoder.captureStart, "ABCDEFGHIJ", 10);
        std::memcpy(encoder.captureEnd, "KLMNOPQRST", 10);
        // Sets the byte after the end marker's field to a letter; a marker that ran on into it
        // would no longer match "KLMNOPQRST".
        encoder.coercivity = 'U';
        EXPECT_TRUE(capture_run(job, u"ABCDEFGHIJ3DATAKLMNOPQRST", box(0, 0)));
        EXPECT_EQ(track_text(job.private_settings, 3, 110), "DATA");
        // Line joining takes start markers of at most nine characters: it leaves the track alone.
        job.captured_text.runs.clear();
        job.captured_text.line = 0;
        capture_run(job, u"ABCDEFGHIJ1AB", box(0, 0));
        capture_run(job, u"CDKLMNOPQRST", box(50, 0));
        join_captured_lines(job);
        EXPECT_FALSE(track_captured(job.private_settings, 1));
    }
}

TEST(TextRunHook, TextOutsideAsciiIsSentAsQuestionMarks)
{
    // Non-ASCII characters and the ESC and CR controls each become '?', while the space and '~'
    // pass through.
    EXPECT_EQ(to_ascii(u"A\u00e9\u4e2d\x1b\r~ z"), "A????~ z");
    CardJob job = capturing_job();
    // An ESC or CR inside the command text arrives as '?', so the stored command still has one ESC
    // at its start and one CR at its end.
    EXPECT_TRUE(capture_run(job, u"~C7A\x1b\rB", box(0, 0)));
    EXPECT_EQ(job.captures.direct.view(), "\033A??B\r");
    EXPECT_TRUE(capture_run(job, u"~1%\u00c4BC?", box(0, 30)));
    EXPECT_EQ(track_text(job.private_settings, 1, 80), "?BC");
}

TEST(TextRunHook, GlyphIndicesAreReadBackThroughTheFirstRunOfTheGlyphSet)
{
    HGLYPH handles[] = {36, 37, 38};
    HGLYPH later[] = {36};
    // Puts a second WCRUN right after the glyph set, so awcrun[1] has storage and cRuns can be 2.
    struct {
        FD_GLYPHSET set;
        WCRUN second;
    } glyphs{};
    glyphs.set.cRuns = 2;
    // Handles 36, 37 and 38 map to 'A', 'B' and 'C'; the second run maps 36 to 'a' as well.
    glyphs.set.awcrun[0] = {u'A', 3, handles};
    glyphs.second = {u'a', 1, later};
    const HGLYPH run[] = {38, 36, 99, 37};
    // 36 reads back as 'A', not 'a'. The unknown handle 99 gives a NUL, and with no glyph set
    // every character is NUL.
    EXPECT_EQ(characters_of_glyphs(run, &glyphs.set), std::u16string(u"CA\0B", 4));
    EXPECT_EQ(characters_of_glyphs(run, nullptr), std::u16string(4, u'\0'));

    // A run read back with a glyph not in the set ends at it.
    CardJob job = capturing_job();
    const HGLYPH marked[] = {36, 99, 37};
    // The read-back "A\0B" ends at the NUL, so only "A" is listed and the run is not consumed.
    EXPECT_FALSE(capture_run(job, characters_of_glyphs(marked, &glyphs.set), box(0, 0)));
    EXPECT_EQ(std::u16string(job.captured_text.runs.at(0).text.data()), u"A");
}

TEST(CaptureLimits, RunsLongerThanEveryBufferAreCutNeverOverrun)
{
    // 300 characters is more than the 256 of a run the hook looks at, and more than any buffer
    // below holds.
    const std::u16string long_data(300, u'7');
    {
        CardJob job = capturing_job();
        EXPECT_TRUE(capture_run(job, u"~1" + long_data, box(0, 0)));
        EXPECT_TRUE(capture_run(job, u"~2;" + long_data, box(0, 30)));
        EXPECT_TRUE(capture_run(job, u"~C0&B 3 " + long_data, box(0, 60)));
        // Track 1 keeps 78 characters of "~1" and data, track 2 keeps 39, and the "&B 3" command
        // keeps 102 for track 3.
        EXPECT_EQ(track_text(job.private_settings, 1, 200), std::string(78, '7')); // positions 2 to 79
        EXPECT_EQ(track_text(job.private_settings, 2, 200), std::string(39, '7')); // positions 3 to 41
        EXPECT_EQ(track_text(job.private_settings, 3, 200), std::string(102, '7')); // positions 8 to 109
        // Only 256 characters of a run are looked at, and the list keeps them with their NUL.
        const CapturedRun& first = job.captured_text.runs[0];
        EXPECT_EQ(std::u16string(first.text.data()).size(), kRunCharacters);
        EXPECT_EQ(first.text[kRunCharacters], u'\0');
    }
    {
        // Marked data longer than the track buffer: it keeps 79 characters.
        CardJob job = capturing_job();
        // Marked data of 250 characters is still cut to the 79 that track 1 keeps.
        EXPECT_TRUE(capture_run(job, u"${1" + std::u16string(250, u'7') + u"}$", box(0, 0)));
        EXPECT_EQ(track_text(job.private_settings, 1, 200), std::string(79, '7'));
    }
    {
        // Appended commands fill their buffers with whole commands; the rest is cut or left out.
        CardJob job = capturing_job();
        for (int i = 0; i < 6; ++i) {
            // Each run is cut to 256 characters, so "~C2" and 253 digits make a 255-byte command:
            // ESC, 253 digits and CR.
            capture_run(job, u"~C2" + long_data, box(0, 30 * i));
            capture_run(job, u"~C4" + long_data, box(0, 30 * i));
            capture_run(job, u"~C7" + long_data, box(0, 30 * i));
        }
        // After the first command, after-black and after-overlay have no room for another whole
        // one, so later commands are left out.
        EXPECT_EQ(job.captures.after_black.view(), "\033" + std::string(253, '7') + "\r");
        EXPECT_EQ(job.captures.after_overlay.view(), "\033" + std::string(253, '7') + "\r");
        // Four commands of 255 bytes, then two characters of the fifth in the last four bytes.
        EXPECT_EQ(job.captures.direct.view().size(), 1024u);
        EXPECT_EQ(job.captures.direct.view().substr(1020), "\03377\r");
        EXPECT_TRUE(whole_commands(job.captures.direct));
    }
    {
        CardJob job = capturing_job();
        for (const char16_t* marker : {u"~C0&R", u"~C0&D", u"~C0&CDER", u"~C0&CDEW", u"~C0&B 11", u"~C0&B 12"})
            capture_run(job, marker + long_data, box(0, 0));
        const CaptureBuffers& c = job.captures;
        // Whatever the data length, the "&R" and "&D" buffers keep positions 3 to 9 of the run.
        EXPECT_EQ(c.encoder_read.view(), "\033&R77777\r"); // positions 3 to 9
        EXPECT_EQ(c.encoder_d.view(), "\033&D77777\r");
        EXPECT_EQ(c.encoder_cder.view().size(), 255u);
        EXPECT_EQ(c.encoder_b12.view().size(), 255u);
        EXPECT_TRUE(whole_commands(c.encoder_cdew));
    }
}

TEST(CaptureLimits, TheMagneticBlockKeepsItsRoomAndSendsOnlyWholeCommands)
{
    const std::u16string long_data(300, u'5');
    CardJob job = capturing_job();
    // Fills every encoder command buffer and the direct buffer to their limits, and adds overlong
    // data for all three tracks.
    for (const char16_t* marker : {u"~C0&R", u"~C0&D", u"~C0&CDER", u"~C0&CDEW", u"~C0&B 11", u"~C0&B 12", u"~C0&B 13"})
        capture_run(job, marker + long_data, box(0, 0));
    for (int i = 0; i < 5; ++i)
        capture_run(job, u"~C7" + long_data, box(0, 30));
    capture_run(job, u"~1%" + std::u16string(100, u'A'), box(0, 60));
    capture_run(job, u"~2;" + std::u16string(100, u'2'), box(0, 90));
    capture_run(job, u"~3;" + std::u16string(200, u'3'), box(0, 120));
    // With printingMode 1, the expected encoder write ends with "\033MO\r" after the closing
    // "&E*".
    job.private_settings.printingMode = 1;

    FakeEnvironment env;
    write_magnetic_block(job, env);
    // The direct commands go out in one write and the encoder part in a second one.
    ASSERT_EQ(env.writes.size(), 2u);
    const std::string& direct = env.writes[0];
    const std::string& encoder = env.writes[1];
    // Direct commands take at most 1024 bytes and the encoder write at most 512.
    EXPECT_LE(direct.size(), 1024u);
    EXPECT_EQ(direct, std::string(job.captures.direct.view()));
    EXPECT_LE(encoder.size(), 512u);
    // The track data and the closing commands are all there; the encoder commands follow in
    // their order while each fits whole: "&R" and "&CDER" do, "&CDEW" does not, and "&D", which
    // comes after it, no longer does either.
    const std::string tracks = "\033&B 1 " + std::string(76, 'A') + "\r\033&B 2 " + std::string(37, '2') +
                               "\r\033&B 3 " + std::string(104, '3') + "\r\033&E*\r\033MO\r";
    EXPECT_EQ(encoder, "\033&R55555\r" + std::string(job.captures.encoder_cder.view()) + tracks);
}

TEST(CaptureLimits, AnEncodeCommandThatNoLongerFitsBehindFullDirectCommandsOpensTheNextBlock)
{
    CardJob job = rk::test::started_job();
    // ESC, 1022 bytes and CR fill all 1024 bytes, so the 5-byte "\033&E*\r" goes out as a second
    // write.
    job.captures.direct.assign("\033" + std::string(1022, 'D') + "\r");
    FakeEnvironment env;
    write_magnetic_block(job, env);
    EXPECT_EQ(env.writes, (std::vector<std::string>{std::string(job.captures.direct.view()), "\033&E*\r"}));

    // 1019 bytes and the 5 of "&E*" make exactly 1024, so both fit in one write.
    job.captures.direct.assign("\033" + std::string(1017, 'D') + "\r");
    env.writes.clear();
    write_magnetic_block(job, env);
    EXPECT_EQ(env.writes, (std::vector<std::string>{"\033" + std::string(1017, 'D') + "\r\033&E*\r"}));
}

TEST(LineJoining, TrackDataSplitOverRunsOfOneLineIsJoinedAndWiped)
{
    struct Row {
        const char* name;
        std::vector<std::pair<std::u16string, LONG>> runs; // text and top
        int track;
        std::string data;
        std::vector<int32_t> wiped;
    };
    // Worked cases: runs on one top are joined and both are wiped. Leading spaces are allowed
    // before the marker, but other text before it stops the join. Trailing spaces are trimmed from
    // track 2. Start and end markers join over several lines, and a run holding the end marker is
    // wiped whole, tail included. Through markers, track 2 takes 37 characters; 38 gives nothing
    // and wipes nothing.
    const Row rows[] = {
        {"track 1 in two runs", {{u"~1%AB", 100}, {u"CD?", 100}}, 1, "ABCD", {1, 1}},
        {"leading spaces", {{u"   ~1%AB", 100}, {u"CD?", 100}}, 1, "ABCD", {1, 1}},
        {"text before the marker", {{u"x ~1%AB", 100}, {u"CD?", 100}}, 1, "", {0, 0}},
        {"track 2 without its sentinel, trailing spaces", {{u"~2", 5}, {u"123  ", 5}}, 2, "123", {1, 1}},
        {"track 3 as a track command", {{u"~C0&B 3 12", 5}, {u"34", 5}}, 3, "1234", {1, 1}},
        {"another line is not joined", {{u"~1%AB", 100}, {u"CD?", 130}}, 1, "A", {0, 0}},
        {"data running into another marker", {{u"~1AB", 7}, {u"C~2", 7}}, 1, "AB", {0, 0}},
        {"the same data again", {{u"~1%ABC?", 7}}, 1, "ABC", {0}},
        {"a start and an end marker over three lines",
         {{u"${1AB", 10}, {u"CD", 40}, {u"EF}$ tail", 70}, {u"other", 100}}, 1, "ABCDEF", {1, 1, 1, 0}},
        {"markers with the data too long for track 2",
         {{u"${2", 10}, {std::u16string(38, u'9') + u"}$", 10}}, 2, "", {0, 0}},
        {"markers with the longest data of track 2",
         {{u"${2", 10}, {std::u16string(37, u'9') + u"}$", 10}}, 2, std::string(37, '9'), {1, 1}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        CardJob job = capturing_job();
        for (const auto& [text, top] : r.runs)
            capture_run(job, text, box(10, top));
        // Joining runs after all runs are captured, and it may overwrite the track data that
        // single runs set.
        join_captured_lines(job);
        EXPECT_EQ(track_text(job.private_settings, r.track, 110), r.data);
        std::vector<int32_t> wiped;
        for (const CapturedRun& run : job.captured_text.runs)
            wiped.push_back(run.wipe);
        EXPECT_EQ(wiped, r.wiped);
    }
}

TEST(LineJoining, DirectCommandsOfEveryLineAreKeptInDrawingOrder)
{
    CardJob job = capturing_job();
    EXPECT_TRUE(capture_run(job, u"~C7FIRST", box(0, 10)));
    EXPECT_TRUE(capture_run(job, u"~C7SPL", box(0, 40)));
    // The continuation has no marker, so capture_run leaves it as text; only joining attaches it
    // to "SPL".
    EXPECT_FALSE(capture_run(job, u"IT 1", box(50, 40)));
    EXPECT_TRUE(capture_run(job, u"~C7LAST", box(0, 70)));
    EXPECT_EQ(job.captures.direct.view(), "\033FIRST\r\033SPL\r\033LAST\r");
    join_captured_lines(job);
    // Joining rewrites the split command in place, so "SPLIT 1" keeps its place between FIRST and
    // LAST.
    EXPECT_EQ(job.captures.direct.view(), "\033FIRST\r\033SPLIT 1\r\033LAST\r");
    // The continuation run is wiped, so "IT 1" is not printed.
    EXPECT_EQ(job.captured_text.runs[2].wipe, 1);
    EXPECT_EQ(magnetic_stream(job), "\033FIRST\r\033SPLIT 1\r\033LAST\r\033&E*\r");
}

TEST(LineJoining, WipedRunsAreErasedFromBothSurfacesInTheirBounds)
{
    CardJob job = capturing_job();
    TestCard card(Orientation::Landscape);
    capture_run(job, u"~1%AB", box(100, 200, 140, 220));
    capture_run(job, u"CD?", box(140, 200, 170, 220));
    capture_run(job, u"kept", box(100, 250, 140, 270));
    // Paints pixels inside both joined runs and inside the run that is kept, on both surfaces.
    for (int x : {100, 150, 169})
        for (int y : {200, 219, 250}) {
            card.set_colour(x, y, 0, 0, 0);
            card.set_black(x, y);
        }
    join_captured_lines(job);
    // Wiping uses the flags set by joining, so it has to come after join_captured_lines.
    wipe_captured_runs(job, &card.surfaces().colour, &card.surfaces().black);
    // x 169 and y 219 are the last column and row inside the boxes of 140 to 170 and 200 to 220;
    // each turns white on colour and clear on black.
    for (int x : {100, 150, 169})
        for (int y : {200, 219}) {
            EXPECT_EQ(card.colour_at(x, y)[0], 0xFF) << x << "," << y;
            EXPECT_FALSE(card.black_at(x, y)) << x << "," << y;
        }
    // The run at top 250 was not wiped, so its pixels stay dark.
    EXPECT_EQ(card.colour_at(100, 250)[0], 0);
    EXPECT_TRUE(card.black_at(150, 250));
}

// ---------------------------------------------------------------------------------------------
// Whole cards through the driver.

class CapturedCard : public rk::test::DriverPrint {
protected:
    // One YMCKO card with the runs drawn in black on one baseline, left to right.
    rk::emu::JobRecord print(std::initializer_list<std::u16string> runs, bool capture = true)
    {
        rk::common::DocumentSettings settings = rk::test::driver_settings();
        settings.privateSettings.manualRibbon = 3;
        settings.privateSettings.frontOverlay.type = 1; // no overlay panel to shade the preview
        auto& encoder = settings.privateSettings.encoderSettings;
        encoder.captureEnabled = capture ? 1 : 0;
        // Sets the same markers as capturing_job, so these cards go through the same rules as the
        // unit tests.
        std::strcpy(encoder.captureStart, "${");
        std::strcpy(encoder.captureEnd, "}$");
        HDC dc = begin(settings);
        if (dc == nullptr)
            return {};
        HFONT font = CreateFontW(60, 0, 0, 0, 700, 0, 0, 0, 0, 0, 0, 0, 0, u"DejaVu Sans");
        HGDIOBJ old = SelectObject(dc, font);
        EXPECT_GT(StartPage(dc), 0);
        // Every run is drawn at y 300, and x advances by the measured width, so the runs sit side
        // by side on one line, as joining needs.
        int x = 100;
        for (const std::u16string& run : runs) {
            EXPECT_TRUE(TextOutW(dc, x, 300, run.c_str(), static_cast<int>(run.size())));
            SIZE size{};
            GetTextExtentPoint32W(dc, run.c_str(), static_cast<int>(run.size()), &size);
            x += size.cx;
        }
        EXPECT_GT(EndPage(dc), 0);
        SelectObject(dc, old);
        DeleteObject(font);
        // The job has to be finished before the emulator's decoded record can be read.
        finish();
        return decoded();
    }
};

TEST_F(CapturedCard, ASingleMarkedRunIsEncodedAndNotPrinted)
{
    const rk::emu::JobRecord job = print({u"~1%ABC?"});
    ASSERT_EQ(job.cards.size(), 1u);
    const rk::emu::CardRecord& card = job.cards[0];
    EXPECT_EQ(card.tracks, (std::map<int, std::string>{{1, "ABC"}}));
    // No dark dots on the front shows that the consumed run was not printed.
    EXPECT_EQ(rk::test::dark_dots(card.side(rk::emu::Side::Front)), 0);
    // The raw stream carries the track command followed by the closing encode command.
    EXPECT_NE(printed().find("\033&B 1 ABC\r\033&E*\r"), std::string::npos);
    EXPECT_TRUE(job.errors.empty());
}

TEST_F(CapturedCard, TrackDataSplitOverTwoRunsIsJoinedAndBothRunsAreErased)
{
    const rk::emu::JobRecord job = print({u"~1%AB", u"CD?"});
    ASSERT_EQ(job.cards.size(), 1u);
    EXPECT_EQ(job.cards[0].tracks, (std::map<int, std::string>{{1, "ABCD"}}));
    EXPECT_EQ(rk::test::dark_dots(job.cards[0].side(rk::emu::Side::Front)), 0);
}

TEST_F(CapturedCard, WithCaptureOffTheMarkedTextIsPrinted)
{
    const rk::emu::JobRecord job = print({u"~1%AB", u"CD?"}, false);
    ASSERT_EQ(job.cards.size(), 1u);
    EXPECT_TRUE(job.cards[0].tracks.empty());
    // With capture off, the same runs are printed, so the front has many dark dots and no track is
    // encoded.
    EXPECT_GT(rk::test::dark_dots(job.cards[0].side(rk::emu::Side::Front)), 500);
}

TEST_F(CapturedCard, TheEncodeCommandWithItsSpaceIsSwallowedAndAnyOtherEndingPrinted)
{
    // "&E " with its space is consumed, so nothing is printed.
    const rk::emu::JobRecord swallowed = print({u"~C0&E "});
    ASSERT_EQ(swallowed.cards.size(), 1u);
    EXPECT_EQ(rk::test::dark_dots(swallowed.cards[0].side(rk::emu::Side::Front)), 0);

    const rk::emu::JobRecord printed_text = print({u"~C0&E1"});
    ASSERT_EQ(printed_text.cards.size(), 1u);
    EXPECT_GT(rk::test::dark_dots(printed_text.cards[0].side(rk::emu::Side::Front)), 500);
    // Nothing was consumed, so no "&E*" appears anywhere in the job's stream.
    EXPECT_EQ(printed().find("&E*"), std::string::npos);
}

} // namespace
