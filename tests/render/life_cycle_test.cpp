// The document and page life cycle: whole jobs byte for byte, the order of the calls, the first
// page, the captured data kept for copies, the output buffer, the lock and the escape.
#include "render_fixture.h"

#include <gtest/gtest.h>

namespace {

using namespace rk::render;
using rk::test::FakeEnvironment;
using rk::test::TestCard;

// One colour group of a white card: the three panels' headers, payloads and prints. White screens
// to 240 in every channel, dot value 1: words 0x0421 of three dots, dot 639 alone as 0x0400.
std::string white_colour_group()
{
    // A panel line holds 640 dots: 213 three-dot words cover dots 0 to 638.
    std::string line;
    for (int word = 0; word < 213; ++word)
        line += "\x04\x21";
    // The explicit length keeps the embedded zero bytes, which a plain literal would cut off at
    // the first zero. This makes a 432-byte line.
    line += std::string("\x04\0\0\0\0\0", 6);
    std::string payload;
    for (int k = 0; k < kPanelLines; ++k)
        payload += line;
    // Each of panels 0, 1 and 2 gets a GS header, its payload, a carriage return and its IS print
    // command. Only the first panel is preceded by $F.
    return "\033$F\r\033GS 0 32 0 0 1024 640 " + payload + "\r\033IS 0\r" + "\033GS 1 32 0 0 1024 640 " + payload +
           "\r\033IS 1\r" + "\033GS 2 32 0 0 1024 640 " + payload + "\r\033IS 2\r";
}

TEST(Job, YmcTwoSidedCardByteForByte)
{
    CardJob job = rk::test::started_job();
    // Ribbon type 5 writes only the six colour values, with no resin or overlay.
    job.private_settings.ribbonType = 5;
    job.private_settings.printBothSides = 1;
    // Index 7 is contrast Y in the kHead layout, so it appears as "+$C 0 9". The other settings
    // stay zero in this started job, as the expected header shows.
    job.private_settings.headSettings[7] = 9; // contrast Y
    TestCard card(Orientation::Landscape);
    FakeEnvironment env;

    ASSERT_TRUE(start_page(job, card.surfaces(), env));
    ASSERT_TRUE(send_page(job, card.surfaces(), env).ok);
    const size_t front_writes = env.writes.size();
    ASSERT_TRUE(start_page(job, card.surfaces(), env));
    // The second page start writes exactly one command, before any back drawing.
    ASSERT_EQ(env.writes.size(), front_writes + 1);
    EXPECT_EQ(env.writes.back(), "\033MF\r"); // written by the page start, before the back is drawn
    ASSERT_TRUE(send_page(job, card.surfaces(), env).ok);
    ASSERT_TRUE(end_document(job, env));

    const std::string header = "\033MASTER\r\033SXY 1\r\033+$C 0 9\r\033+$C 1 0\r\033+$C 2 0\r"
                               "\033+$L 0 0\r\033+$L 1 0\r\033+$L 2 0\r";
    // Expected stream: the header once, the front group, MF, the back group and a closing MO.
    // EXPECT_TRUE keeps a mismatch from printing the whole stream.
    EXPECT_TRUE(env.stream() == header + white_colour_group() + "\033MF\r" + white_colour_group() + "\033MO\r");
}

TEST(Job, BlankBlackOnAOneSidedYmckoCardByteForByte)
{
    CardJob job = rk::test::started_job();
    // With the black panel enabled and nothing drawn in black, the side sends a blank black panel.
    job.private_settings.blackPanel = 1;
    job.private_settings.frontOverlay.type = 1;
    TestCard card(Orientation::Landscape);
    FakeEnvironment env;
    ASSERT_TRUE(start_page(job, card.surfaces(), env));
    ASSERT_TRUE(send_page(job, card.surfaces(), env).ok);
    const std::string header = "\033MASTER\r\033SXY 1\r\033+$C 0 0\r\033+$C 1 0\r\033+$C 2 0\r"
                               "\033+$L 0 0\r\033+$L 1 0\r\033+$L 2 0\r\033+C 0\r\033+CV 0\r";
    EXPECT_TRUE(env.stream() == header + white_colour_group() + "\033F\r\033!FF 1\r\033vF\r\033IV 31\r\033MO\r");
    // The blank black is recorded only for the side that was sent, the front.
    EXPECT_EQ(job.front_has_no_black, 1);
    EXPECT_EQ(job.back_has_no_black, 0);
}

TEST(Job, TheHeaderComesOnceAndEveryOneSidedPageIsACard)
{
    CardJob job = rk::test::started_job();
    // Ribbon 1 is resin only, so the header's only panel value is "+C 0".
    job.private_settings.ribbonType = 1;
    TestCard card(Orientation::Portrait);
    FakeEnvironment env;
    for (int page = 0; page < 3; ++page) {
        ASSERT_TRUE(start_page(job, card.surfaces(), env));
        // Drawn after start_page, because the page start fills both surfaces with white.
        card.set_colour(5, 5, 0, 0, 0); // a resin side's black panel is converted from its colours
        ASSERT_TRUE(send_page(job, card.surfaces(), env).ok);
    }
    ASSERT_TRUE(end_document(job, env));
    // MASTER and SXY appear once. Each one-sided page is a complete card ending in I 30 and MO.
    EXPECT_EQ(env.texts(), rk::test::join({{"MASTER", "SXY 1", "+C 0"}, rk::test::black_image_group(), {"I 30", "MO"},
                                           rk::test::black_image_group(), {"I 30", "MO"},
                                           rk::test::black_image_group(), {"I 30", "MO"}}));
}

TEST(Job, AOnePageTwoSidedDocumentEndsAsAJobEndingAfterAFront)
{
    CardJob job = rk::test::started_job();
    // With no ribbon type set, this started job prints YMCKO. The expected ending below comes
    // after a front, so the card is finished without a back page.
    job.private_settings.printBothSides = 1; // YMCKO, split 0: the front is colour only
    TestCard card(Orientation::Landscape);
    FakeEnvironment env;
    ASSERT_TRUE(start_page(job, card.surfaces(), env));
    ASSERT_TRUE(send_page(job, card.surfaces(), env).ok);
    const size_t page_writes = env.writes.size();
    ASSERT_TRUE(end_document(job, env));
    // Keeps only the writes end_document made, after the page's own writes.
    const std::vector<std::string> ending(env.writes.begin() + static_cast<long>(page_writes), env.writes.end());
    std::string bytes;
    for (const auto& w : ending)
        bytes += w;
    EXPECT_EQ(bytes, "\033F\r\033vF\r\033IV 30\r\033MO\r");
    // end_document also frees the output buffer and clears document_started.
    EXPECT_FALSE(job.output.allocated());
    EXPECT_EQ(job.document_started, 0);
}

TEST(Job, ATwoSidedDocumentEndingAfterABackWritesNothingMore)
{
    CardJob job = rk::test::started_job();
    job.private_settings.ribbonType = 5;
    job.private_settings.printBothSides = 1;
    TestCard card(Orientation::Landscape);
    FakeEnvironment env;
    for (int page = 0; page < 2; ++page) {
        ASSERT_TRUE(start_page(job, card.surfaces(), env));
        ASSERT_TRUE(send_page(job, card.surfaces(), env).ok);
    }
    const size_t writes = env.writes.size();
    ASSERT_TRUE(end_document(job, env));
    // After a back the card is already closed, so end_document adds no write.
    EXPECT_EQ(env.writes.size(), writes);
}

TEST(Job, AnOutputBufferThatCannotBeHadFailsTheDocument)
{
    CardJob job;
    job.private_settings.ribbonType = 5;
    // An allocator that yields null makes start_document fail with ERROR_OUTOFMEMORY. The document
    // then stays unstarted, and every later call refuses without writing.
    EXPECT_EQ(start_document(job, [](size_t) { return std::unique_ptr<uint8_t[]>(); }),
              static_cast<DWORD>(ERROR_OUTOFMEMORY));
    EXPECT_EQ(job.document_started, 0);
    TestCard card(Orientation::Landscape);
    FakeEnvironment env;
    EXPECT_FALSE(start_page(job, card.surfaces(), env));
    EXPECT_FALSE(send_page(job, card.surfaces(), env).ok);
    EXPECT_FALSE(end_document(job, env));
    EXPECT_TRUE(env.writes.empty());
}

TEST(Job, ASideWithoutSurfacesFailsAfterItsMagneticBlock)
{
    CardJob job = rk::test::started_job();
    TestCard card(Orientation::Landscape);
    FakeEnvironment env;
    ASSERT_TRUE(start_page(job, card.surfaces(), env));
    // The track is stored after the page start, which otherwise clears captured data.
    store_track(job.private_settings, 1, "ABC");
    // Empty surfaces fail the side with ERROR_OUTOFMEMORY, but the magnetic block has already gone
    // out.
    const CallResult result = send_page(job, CardSurfaces{}, env);
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.error, static_cast<DWORD>(ERROR_OUTOFMEMORY));
    const auto texts = env.texts();
    ASSERT_FALSE(texts.empty());
    EXPECT_EQ(texts.back(), "&E*");
    // The failure still ends the page, so it cannot be sent again.
    EXPECT_EQ(job.page_started, 0);
}

TEST(Page, DrawingIsAllowedOnlyBetweenPageStartAndSend)
{
    CardJob job;
    TestCard card(Orientation::Landscape);
    FakeEnvironment env;
    EXPECT_FALSE(drawing_allowed(job));
    // Starting the document alone does not open drawing. Only start_page does, and send_page
    // closes it.
    ASSERT_EQ(start_document(job), static_cast<DWORD>(ERROR_SUCCESS));
    EXPECT_FALSE(drawing_allowed(job));
    ASSERT_TRUE(start_page(job, card.surfaces(), env));
    EXPECT_TRUE(drawing_allowed(job));
    ASSERT_TRUE(send_page(job, card.surfaces(), env).ok);
    EXPECT_FALSE(drawing_allowed(job));
    EXPECT_FALSE(send_page(job, card.surfaces(), env).ok); // a page cannot be sent twice
}

TEST(Page, APageStartFillsBothSurfacesWithWhite)
{
    CardJob job = rk::test::started_job();
    TestCard card(Orientation::Portrait);
    card.fill_colour_randomly(1);
    card.fill_black_randomly(2);
    FakeEnvironment env;
    ASSERT_TRUE(start_page(job, card.surfaces(), env));
    // Samples every seventh row and third column. The random fills beforehand make any spot the
    // page start skipped show up.
    for (int y = 0; y < card.height(); y += 7)
        for (int x = 0; x < card.width(); x += 3) {
            const uint8_t* dot = card.colour_at(x, y);
            ASSERT_TRUE(dot[0] == 255 && dot[1] == 255 && dot[2] == 255) << x << "," << y;
            ASSERT_FALSE(card.black_at(x, y)) << x << "," << y;
        }
}

TEST(Page, TheFirstPageDetectsThePrinterUnlessTheRibbonIsChosenByHand)
{
    struct Row {
        uint16_t manual;
        bool detection_result;
        int detections;
        bool started;
    };
    // The rows cover three cases. Auto detection that succeeds starts the page. Auto detection
    // that fails refuses the page. A manual ribbon starts the page without detecting.
    const Row rows[] = {{0, true, 1, true}, {0, false, 1, false}, {3, false, 0, true}};
    for (const Row& r : rows) {
        SCOPED_TRACE("manual " + std::to_string(r.manual));
        CardJob job = rk::test::started_job();
        job.private_settings.manualRibbon = r.manual;
        TestCard card(Orientation::Landscape);
        FakeEnvironment env;
        env.detection_result = r.detection_result;
        env.printer_version = "935 V4.02";
        EXPECT_EQ(start_page(job, card.surfaces(), env), r.started);
        EXPECT_EQ(env.detections, r.detections);
        // The device record keeps the version text detection learnt, for the black conversion.
        EXPECT_EQ(job.printer_version, r.detections != 0 ? "935 V4.02" : "");
        EXPECT_EQ(job.page_started, r.started ? 1 : 0);
        // start_page writes nothing itself, whether or not it detects.
        EXPECT_TRUE(env.writes.empty());
        if (r.started) {
            ASSERT_TRUE(send_page(job, card.surfaces(), env).ok);
            ASSERT_TRUE(start_page(job, card.surfaces(), env));
            EXPECT_EQ(env.detections, r.detections); // only at the first page
        }
    }
}

TEST(Page, EncodeOnlyPrintsOneSideOnly)
{
    CardJob job = rk::test::started_job();
    job.private_settings.printBothSides = 1;
    // Printing mode 1 clears printBothSides at the page start, so the page is one-sided.
    job.private_settings.printingMode = 1;
    TestCard card(Orientation::Landscape);
    FakeEnvironment env;
    ASSERT_TRUE(start_page(job, card.surfaces(), env));
    EXPECT_EQ(job.private_settings.printBothSides, 0);
}

TEST(Page, CapturedDataIsClearedAtEveryPageStartButKeptForTheBacksOfCopies)
{
    struct Row {
        SHORT copies;
        uint16_t both_sides;
        int32_t pages_before;
        bool kept;
    };
    // In these rows, data is kept only with more than one copy, both sides and an odd page count
    // before the start. That is the back of a copy, as in 2 copies, page 2 (pages_before 1). Page
    // 3 of 2 copies (pages_before 2) clears it.
    const Row rows[] = {
        {1, 0, 0, false}, {1, 1, 1, false}, {2, 1, 1, true}, {2, 1, 2, false}, {2, 0, 1, false}, {3, 1, 3, true},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(std::to_string(r.copies) + " copies, both sides " + std::to_string(r.both_sides) + ", page " +
                     std::to_string(r.pages_before + 1));
        CardJob job = rk::test::started_job();
        job.public_settings.dmCopies = r.copies;
        job.private_settings.printBothSides = r.both_sides;
        // A manual ribbon keeps the first page from running printer detection.
        job.private_settings.manualRibbon = 3;
        job.pages_started = r.pages_before;
        store_track(job.private_settings, 2, "123");
        job.captures.after_black.assign("\033X\r");
        job.captures.direct.assign("\033Y\r");
        TestCard card(Orientation::Landscape);
        FakeEnvironment env;
        ASSERT_TRUE(start_page(job, card.surfaces(), env));
        EXPECT_EQ(track_captured(job.private_settings, 2), r.kept);
        EXPECT_EQ(track_text(job.private_settings, 2, 42), r.kept ? "123" : "");
        EXPECT_EQ(job.captures.after_black.empty(), !r.kept);
        EXPECT_EQ(job.captures.direct.empty(), !r.kept);
    }
}

TEST(Side, PanelsAreEncodedUnderTheLockAndWrittenOutsideIt)
{
    CardJob job = rk::test::started_job();
    job.private_settings.blackPanel = 1;
    TestCard card(Orientation::Landscape);
    card.set_black(1, 1);
    // Events are logged in order: "write" for each write and "unlock" for each lock release.
    FakeEnvironment env; // fails the test on any write made while the lock is held
    ASSERT_EQ(write_card_side(job, card.surfaces(), env), static_cast<DWORD>(ERROR_SUCCESS));
    // Every payload write follows an encoding done under the lock since the payload before it.
    size_t write_index = 0;
    size_t payloads = 0;
    bool encoded = false;
    for (const std::string& event : env.events) {
        if (event == "unlock")
            encoded = true;
        if (event != "write")
            continue;
        // Payloads exceed 1000 bytes. Commands are short, so the size alone tells them apart.
        if (env.writes[write_index].size() > 1000) {
            EXPECT_TRUE(encoded) << "payload write " << write_index;
            // Each payload must be preceded by its own unlock, not one shared with the previous
            // payload.
            encoded = false;
            ++payloads;
        }
        ++write_index;
    }
    // The single black dot at (1, 1) makes the black panel non-blank, so it sends a payload.
    EXPECT_EQ(payloads, 4u); // yellow, magenta, cyan, black
    EXPECT_EQ(job.private_settings.rasterMode, 1);
}

TEST(Side, EachPanelPayloadIsOneWriteAfterItsHeader)
{
    CardJob job = rk::test::started_job();
    job.private_settings.blackPanel = 1;
    TestCard card(Orientation::Landscape);
    card.set_black(1, 1);
    FakeEnvironment env;
    ASSERT_EQ(write_card_side(job, card.surfaces(), env), static_cast<DWORD>(ERROR_SUCCESS));
    const auto& w = env.writes;
    ASSERT_GE(w.size(), 11u);
    // The three colour panels take three writes each (header, payload, print), so the black header
    // is write 9.
    EXPECT_EQ(w[0], "\033$F\r\033GS 0 32 0 0 1024 640 ");
    // The extra byte is the carriage return that ends the payload.
    EXPECT_EQ(w[1].size(), kColourPayloadBytes + 1);
    EXPECT_EQ(w[2], "\033IS 0\r");
    EXPECT_EQ(w[3], "\033GS 1 32 0 0 1024 640 ");
    EXPECT_EQ(w[9], "\033F\r\033G 0 0 10 640 1024 1\r\033Z");
    EXPECT_EQ(w[10].size(), kBlackPayloadBytes + 1);
    EXPECT_EQ(w[10].back(), '\r');
}

TEST(Side, TheRotationSettingTurnsTheSidesItNames)
{
    struct Row {
        uint16_t rotate;
        uint16_t both_sides;
        int32_t page;
        bool rotated;
    };
    // One-sided pages rotate for any nonzero setting. Two-sided, page 1 is the front and page 2
    // the back. Setting 1 turns only the front, 2 only the back and 3 both.
    const Row rows[] = {
        {0, 0, 1, false}, {1, 0, 1, true},  {2, 0, 1, true},  {3, 0, 1, true},  {1, 1, 1, true},  {1, 1, 2, false},
        {2, 1, 1, false}, {2, 1, 2, true},  {3, 1, 1, true},  {3, 1, 2, true},  {0, 1, 2, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE("rotate " + std::to_string(r.rotate) + ", both " + std::to_string(r.both_sides) + ", page " +
                     std::to_string(r.page));
        CardJob job = rk::test::started_job();
        job.private_settings.ribbonType = 5;
        job.private_settings.rotate180 = r.rotate;
        job.private_settings.printBothSides = r.both_sides;
        job.private_settings.panelSplit = 1;
        job.pages_started = r.page;
        TestCard card(Orientation::Landscape);
        // Colour values 0, 255, 255 give full yellow, so this dot stands out in the yellow panel.
        card.set_colour(0, 0, 0, 255, 255); // full yellow in the top left corner
        FakeEnvironment env;
        ASSERT_EQ(write_card_side(job, card.surfaces(), env), static_cast<DWORD>(ERROR_SUCCESS));
        const auto items = rk::test::read_stream(env.stream());
        ASSERT_GE(items.size(), 2u);
        // Item 0 is the $F command, so item 1 is the first panel, yellow.
        const auto& yellow = items[1];
        ASSERT_TRUE(yellow.image);
        // Not rotated: line 0 is column 0 from the top; rotated: the last line ends there. White
        // screens to dot value 1.
        EXPECT_EQ(yellow.dot(0, 0), r.rotated ? 1 : 31);
        EXPECT_EQ(yellow.dot(1023, 639), r.rotated ? 31 : 1);
    }
}

TEST(Side, RunsConsumedAsTrackDataAreErasedBeforeEncoding)
{
    CardJob job = rk::test::started_job();
    job.private_settings.blackPanel = 1;
    CapturedRun run;
    // The run covers (10, 10), which is painted black in both surfaces below. With wipe set, it is
    // erased before encoding.
    run.bounds = {8, 8, 20, 12};
    run.wipe = 1;
    job.captured_text.runs.push_back(run);
    TestCard card(Orientation::Landscape);
    card.set_colour(10, 10, 0, 0, 0);
    card.set_black(10, 10);
    FakeEnvironment env;
    ASSERT_EQ(write_card_side(job, card.surfaces(), env), static_cast<DWORD>(ERROR_SUCCESS));
    const auto items = rk::test::read_stream(env.stream());
    ASSERT_GE(items.size(), 2u);
    EXPECT_EQ(items[1].dot(10, 10), 1); // white, screened
    // With its only black dot erased, the black panel goes out as blank, the same sequence as the
    // blank-black card.
    EXPECT_EQ(rk::test::item_texts(items),
              rk::test::join({rk::test::colour_group(), {"F", "!FF 1", "vF", "IV 30", "MO"}}));
}

TEST(Escape, QueryAndPassThrough)
{
    FakeEnvironment env;
    auto ulong_bytes = [](ULONG v) {
        return std::vector<uint8_t>{uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
    };
    // The query reports support only for PASSTHROUGH. Queries of other codes, a query shorter than
    // a ULONG and unknown escapes such as 7 return 0, and none of them writes.
    EXPECT_EQ(escape(QUERYESCSUPPORT, ulong_bytes(PASSTHROUGH), env), 1u);
    EXPECT_EQ(escape(QUERYESCSUPPORT, ulong_bytes(QUERYESCSUPPORT), env), 0u);
    EXPECT_EQ(escape(QUERYESCSUPPORT, ulong_bytes(20), env), 0u);
    EXPECT_EQ(escape(QUERYESCSUPPORT, std::vector<uint8_t>{19, 0}, env), 0u);
    EXPECT_EQ(escape(7, ulong_bytes(PASSTHROUGH), env), 0u);
    EXPECT_TRUE(env.writes.empty());

    const std::vector<uint8_t> pass = {5, 0, 0x1B, 'M', 'O', '\r', 'X'};
    EXPECT_EQ(escape(PASSTHROUGH, pass, env), 1u);
    ASSERT_EQ(env.writes.size(), 1u);
    EXPECT_EQ(env.writes[0], "\033MO\rX"); // size minus the count word, whatever the count says
    // A failed write makes the pass-through return 0.
    env.write_result = false;
    EXPECT_EQ(escape(PASSTHROUGH, pass, env), 0u);
    // Shorter than the count word: nothing to send and nothing read past the input.
    EXPECT_EQ(escape(PASSTHROUGH, std::vector<uint8_t>{5}, env), 0u);
    // The failed call is still recorded, while the one-byte input adds no write.
    EXPECT_EQ(env.writes.size(), 2u);
}

} // namespace

namespace {

using namespace rk::render;

TEST(Reset, ANewRecordTakesOverTheStartedDocumentAndCanWriteItsNextSide)
{
    CardJob old_job = rk::test::started_job();
    old_job.private_settings.ribbonType = 5;
    TestCard card(Orientation::Landscape);
    FakeEnvironment env;
    env.printer_version = "935 V4.02";
    ASSERT_TRUE(start_page(old_job, card.surfaces(), env));

    CardJob new_job;
    new_job.private_settings.ribbonType = 5;
    new_job.public_settings.dmCopies = 1;
    // Copies the started flags, page count and detected version into the new record.
    carry_document_state(old_job, new_job);
    EXPECT_EQ(new_job.document_started, 1);
    EXPECT_EQ(new_job.page_started, 1);
    EXPECT_EQ(new_job.pages_started, 1);
    EXPECT_EQ(new_job.printer_version, "935 V4.02"); // detection does not run for the new record
    const CallResult sent = send_page(new_job, card.surfaces(), env);
    EXPECT_TRUE(sent.ok);
    EXPECT_EQ(sent.error, static_cast<DWORD>(ERROR_SUCCESS));
    // The header comes from the new record's ribbon type 5, written by the send that the old
    // record's page start opened.
    EXPECT_EQ(env.texts(), rk::test::join({{"MASTER", "SXY 1", "+$C 0 0", "+$C 1 0", "+$C 2 0", "+$L 0 0",
                                            "+$L 1 0", "+$L 2 0"},
                                           rk::test::colour_group(), {"MO"}}));
}

} // namespace
