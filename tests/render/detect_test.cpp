// Printer and ribbon detection: the ribbon file, the printer's replies, the client-side-rendering
// path, the corrections of the settings, and the first page of whole jobs through librknt.so.
#include "detection.h"
#include "card_stream.h"
#include "driver_print.h"

#include <rkplatform/system.h>
#include <rkplatform/winreg.h>

#include <gtest/gtest.h>

#include <map>

namespace {

using namespace rk::render;
using R = rk::common::RibbonType;

// Copies the text's characters into a byte vector, so string literals can stand in for file
// contents and printer replies, including strings with embedded NULs built with an explicit
// length.
std::vector<uint8_t> bytes(std::string_view text)
{
    return {text.begin(), text.end()};
}

// The rows set the parser's limits. At most twelve characters after "Ribbon=" are read, so
// "1234567890123456" gives 123456789012. A non-numeric or empty value gives 0, not a missing code.
// The model ends at CR or NUL and is cut to 31 characters. A LF stays in the model text.
TEST(RibbonFile, RibbonAndModelLinesAreFoundWhereverTheyLie)
{
    struct Row {
        std::string file;
        // std::nullopt means the file has no Ribbon= line at all, which is not the same as a line
        // whose value reads as 0.
        std::optional<long> code;
        std::string model;
    };
    const Row rows[] = {
        {"Ribbon=2\rModel=820 V1.20\r", 2, "820 V1.20"},
        {"Model=945\rRibbon=17\r", 17, "945"},
        {"Model=945\r", std::nullopt, "945"},
        {"", std::nullopt, ""},
        {"junk Ribbon=  9\r", 9, ""},
        {"Ribbon=1234567890123456\r", 123456789012, ""}, // twelve characters are read
        {"Ribbon=x\r", 0, ""},
        {"Ribbon=\rModel=\r", 0, ""},
        {std::string("Ribbon=2\0Model=965 laminator\0rest", 33), 2, "965 laminator"},
        {"Ribbon=5\rModel=" + std::string(40, 'M') + "\r", 5, std::string(31, 'M')},
        {"Ribbon=5\nModel=975\n", 5, "975\n"}, // lines end with CR only
    };
    for (const Row& r : rows) {
        // Puts the file text in any failure message, so the failing row can be found in the table.
        SCOPED_TRACE(r.file);
        const PrinterFacts facts = read_ribbon_file(bytes(r.file));
        EXPECT_EQ(facts.ribbon_code, r.code);
        EXPECT_EQ(facts.model, r.model);
    }
}

// The two reply parsers handle a missing ACK differently. model_from_reply gives no model without
// a final ACK, but an empty model for a bare ACK. ribbon_code_from_reply gives 0 for every bad
// reply: a missing ACK, a 0x15 in its place, non-digits or no digits. Spaces around the number are
// skipped, so "  4 " gives 4.
TEST(PrinterReplies, ModelAndRibbonAreTakenOnlyFromRepliesEndingWithAck)
{
    // The trailing 0x06 (ASCII ACK) is stripped from the model text.
    EXPECT_EQ(model_from_reply(bytes("820 V1.20.16\x06")), "820 V1.20.16");
    EXPECT_EQ(model_from_reply(bytes("\x06")), "");
    // 100 characters are cut to the same 31-character limit that the ribbon file's Model= line
    // has.
    EXPECT_EQ(model_from_reply(bytes(std::string(100, 'V') + "\x06")), std::string(31, 'V'));
    // The string is built with length 7 so that the NUL and "xx" reach the parser, and only "945"
    // before the NUL is kept.
    EXPECT_EQ(model_from_reply(bytes(std::string("945\0xx\x06", 7))), "945");
    EXPECT_EQ(model_from_reply(bytes("820")), std::nullopt);
    EXPECT_EQ(model_from_reply({}), std::nullopt);

    struct Row {
        std::string reply;
        long code;
    };
    const Row rows[] = {
        {"2 \x06", 2}, {"17\x06", 17}, {"3\x06", 3},   {" \x06", 0}, {"  4 \x06", 4},
        {"5", 0},      {"", 0},        {"x\x06", 0},  {"\x06", 0},  {"28 \x15", 0},
    };
    // Streaming the reply names the failing row; its control bytes show as they are.
    for (const Row& r : rows)
        EXPECT_EQ(ribbon_code_from_reply(bytes(r.reply)), r.code) << r.reply;
}

// Several printer codes share a type; for example, 2, 14 and 30 are all YMCKO. Codes outside the
// table map to None, including 0 and negatives. 4294967298 is 2^32 + 2, so a code cut to 32 bits
// would read as YMCKO instead of None.
TEST(Corrections, RibbonCodesMapToRibbonTypes)
{
    const std::map<R, std::vector<long>> table = {
        {R::UnknownMonochrome, {1}},
        {R::YMCKO, {2, 14, 30}},
        {R::YMCK, {3, 15}},
        {R::YMCKK, {4}},
        {R::YMCKOK, {5}},
        {R::YMC, {6}},
        {R::Kresin, {7, 9, 13}},
        {R::KdO, {16}},
        {R::KrO, {17}},
        {R::ScratchOff, {18}},
        {R::Hologram, {19, 20}},
        {R::ClearVarnish, {21}},
        {R::YMCKUv, {22, 25}},
        {R::YMCUvK, {23, 24, 26, 27}},
        {R::Kd, {28}},
        {R::None, {0, -2, 29, 31, 4294967298L}},
    };
    for (const auto& [type, codes] : table)
        for (long code : codes)
            EXPECT_EQ(ribbon_type_of_code(code), type) << code;
}

// The digits may sit anywhere in the text ("X935", "model 975-L"). 955 and 820 both give code 5.
// In "975 945" the model code is 4, so model_code_of checks 945 before 975. two_sided_model and
// laminating_model still find 975, so they look for any matching digits.
TEST(Corrections, ModelCodeTwoSidedAndLaminatingModels)
{
    struct Row {
        std::string model;
        uint8_t code;
        bool two_sided;
        bool laminating;
    };
    const Row rows[] = {
        {"915 V1", 1, false, false}, {"925", 2, false, false},   {"X935", 3, false, false},
        {"945", 4, false, false},    {"955", 5, true, false},    {"820 V1.20", 5, true, false},
        {"965", 6, true, true},      {"model 975-L", 7, true, true}, {"620", 0, false, false},
        {"", 0, false, false},       {"975 945", 4, true, true}, // the first rule that finds its digits wins
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.model);
        EXPECT_EQ(model_code_of(r.model), r.code);
        EXPECT_EQ(two_sided_model(r.model), r.two_sided);
        EXPECT_EQ(laminating_model(r.model), r.laminating);
    }
}

// Traced rows show the corrections. YMCKO (code 2) becomes ribbon type 0 and clears split 3, while
// YMCKOK (type 8) keeps it. Resin (code 9, type 1) clears split 1. A one-sided model (945) turns
// off printing both sides. A one-sided job on 820 turns rotation 3 into 1. No ribbon, or unknown
// code 0, gives type 15 and stops the page unless the mode is 1. Mode 1 survives without an
// encoder only when the mode is 3.
TEST(Corrections, SettingsAreCorrectedToWhatTheRibbonAndPrinterCanDo)
{
    struct Row {
        const char* name;
        std::optional<long> code;
        const char* model;
        // The first group is what correct_settings receives; the "after" fields below are what it
        // must leave behind.
        uint16_t both, split, rotation, mode, encoder; // before
        uint8_t ribbon_after;
        uint16_t both_after, split_after, rotation_after, mode_after;
        uint8_t model_code;
        bool page_goes_on;
    };
    const Row rows[] = {
        {"YMCKO on a two-sided model", 2, "820", 1, 2, 3, 0, 1, 0, 1, 2, 3, 0, 5, true},
        {"split past the ribbon's panels", 2, "820", 1, 3, 0, 0, 1, 0, 1, 0, 0, 0, 5, true},
        {"resin: one panel per side", 9, "820", 1, 1, 0, 0, 1, 1, 1, 0, 0, 0, 5, true},
        {"YMCKOK keeps split 3", 5, "955", 1, 3, 0, 0, 1, 8, 1, 3, 0, 0, 5, true},
        {"one-sided model, rotation 2", 2, "945", 1, 1, 2, 0, 1, 0, 0, 1, 0, 0, 4, true},
        {"one-sided job, rotation 3", 2, "820", 0, 0, 3, 0, 1, 0, 0, 0, 1, 0, 5, true},
        {"one-sided job, rotation 1", 2, "820", 0, 0, 1, 0, 1, 0, 0, 0, 1, 0, 5, true},
        {"split kept on a one-sided job", 2, "945", 0, 7, 0, 0, 1, 0, 0, 7, 0, 0, 4, true},
        {"no model: one side", 6, "", 1, 0, 0, 0, 1, 5, 0, 0, 0, 0, 0, true},
        {"no ribbon, printing", std::nullopt, "820", 0, 0, 0, 0, 1, 15, 0, 0, 0, 0, 5, false},
        {"no ribbon, laminating mode", std::nullopt, "975", 0, 0, 0, 2, 1, 15, 0, 0, 0, 2, 7, false},
        {"an unknown ribbon, printing", 0, "820", 0, 0, 0, 0, 1, 15, 0, 0, 0, 0, 5, false},
        {"no ribbon, encode only", std::nullopt, "820", 0, 0, 0, 1, 1, 15, 0, 0, 0, 1, 5, true},
        {"the printer's ribbon code 15 is a ribbon", 15, "820", 0, 0, 0, 0, 1, 6, 0, 0, 0, 0, 5, true},
        {"laminating model without encoder: encode only goes", 2, "975", 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 7, true},
        {"laminating model without encoder keeps mode 3", 2, "975", 0, 0, 0, 3, 0, 0, 0, 0, 0, 3, 7, true},
        {"laminating model with encoder keeps mode 1", 2, "965", 0, 0, 0, 1, 1, 0, 0, 0, 0, 1, 6, true},
        {"other model with encoder keeps mode 1", 2, "820", 0, 0, 0, 1, 1, 0, 0, 0, 0, 1, 5, true},
        {"other model with encoder: mode 2 goes", 2, "820", 0, 0, 0, 2, 1, 0, 0, 0, 0, 0, 5, true},
        {"other model without encoder", 2, "820", 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 5, true},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        PrivateSettings settings{};
        // Every row starts from ribbon type 3, and no row expects 3, so each expected ribbon type
        // must have been written by the correction.
        settings.ribbonType = 3;
        settings.printBothSides = r.both;
        settings.panelSplit = r.split;
        settings.rotate180 = r.rotation;
        settings.printingMode = r.mode;
        settings.encoderSettings.encoderPresent = r.encoder;
        // correct_settings edits settings in place and returns whether the page may go on; the
        // facts are built from the row's ribbon code and model text.
        EXPECT_EQ(correct_settings(settings, {r.code, r.model}), r.page_goes_on);
        EXPECT_EQ(settings.ribbonType, r.ribbon_after);
        EXPECT_EQ(settings.printBothSides, r.both_after);
        EXPECT_EQ(settings.panelSplit, r.split_after);
        EXPECT_EQ(settings.rotate180, r.rotation_after);
        EXPECT_EQ(settings.printingMode, r.mode_after);
        EXPECT_EQ(settings.modelCode, r.model_code);
    }
}

// A client-side name has the form "text {id}|server\share". The server runs from the bar to the
// backslash, and the id is the text inside the braces. A name without the bar, with the braces
// after the server, or with an unclosed brace gives nothing. The key puts the id back inside
// braces.
TEST(ClientSideRendering, NamesKeyAndSharedPrinterPath)
{
    const auto names = client_side_names(u"Cards on printhost {5F3A-77}|printhost\\Cards");
    ASSERT_TRUE(names);
    EXPECT_EQ(names->server, u"printhost");
    EXPECT_EQ(names->id, u"5F3A-77");
    EXPECT_EQ(client_side_key(*names),
              u"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Print\\Providers\\Client Side Rendering Print "
              u"Provider\\Servers\\printhost\\Monitors\\Client Side Port\\{5F3A-77}");
    EXPECT_FALSE(client_side_names(u"Card printer"));
    EXPECT_FALSE(client_side_names(u"{5F3A}printhost\\Cards"));
    EXPECT_FALSE(client_side_names(u"|printhost\\Cards {5F3A"));

    EXPECT_EQ(client_side_printer(u"Client\\^\\^\\host01^\\Cards 1"), u"\\\\host01\\Cards 1");
    EXPECT_EQ(client_side_printer(u"\\^\\host01^\\Cards"), std::nullopt);
    EXPECT_EQ(client_side_printer(u"\\^\\^\\host01\\Cards"), std::nullopt);
    EXPECT_EQ(client_side_printer(u"\\^\\^\\^\\Cards"), std::nullopt);
}

// Answers of a scripted machine.
class FakeSources final : public DetectionSources {
public:
    std::optional<std::vector<uint8_t>> ribbon_file() override { return file; }
    std::optional<std::u16string> printer_name() override { return name; }
    // Records every name asked, in call order, so tests can compare the whole sequence. Only names
    // registered in printers get replies; any other name yields nullopt, as if the printer could
    // not be opened.
    std::optional<PrinterReplies> ask_printer(std::u16string_view printer) override
    {
        asked.emplace_back(printer);
        const auto found = printers.find(std::u16string(printer));
        return found != printers.end() ? std::optional(found->second) : std::nullopt;
    }
    // Records the registry key built from the names, so a test can check how it was made. The
    // scripted path is returned whatever the names are.
    std::optional<std::u16string> client_side_printer_path(const ClientSideNames& names) override
    {
        keys.push_back(client_side_key(names));
        return printer_path;
    }

    // nullopt means there is no ribbon file.
    std::optional<std::vector<uint8_t>> file;
    // nullopt means no printer name is known.
    std::optional<std::u16string> name;
    std::map<std::u16string, PrinterReplies> printers; // the printers that can be opened
    // nullopt stands for a missing PrinterPath value under the client-side key.
    std::optional<std::u16string> printer_path;
    std::vector<std::u16string> asked;
    std::vector<std::u16string> keys;
};

// kConnection has the "{id}|server\share" form that client_side_names accepts, so detection can
// build a key from it. kShared is what client_side_printer makes of the scripted path
// x\^\^\host01^\Cards.
constexpr char16_t kConnection[] = u"Cards {9C1}|printhost\\Cards";
constexpr char16_t kShared[] = u"\\\\host01\\Cards";

// An argument left out leaves that reply unset, which stands for a query the printer did not
// answer.
PrinterReplies answers(std::optional<std::string> version, std::optional<std::string> ribbon)
{
    PrinterReplies replies;
    if (version)
        replies.version = bytes(*version);
    if (ribbon)
        replies.ribbon = bytes(*ribbon);
    return replies;
}

// The rows fix the order of detection. A ribbon file wins, and no printer is asked. Without a
// file, the printer named in the settings is asked. If either reply is missing, the shared printer
// behind the client-side path is asked next. The settings stay at ribbon 8 and model code 9, and
// the page goes on, when the answers are never complete enough. A ribbon reply that came back
// without ACK counts as no ribbon.
TEST(Detection, TheFileThenThePrinterThenItsSharedPrinter)
{
    struct Row {
        const char* name;
        std::function<void(FakeSources&)> machine;
        bool page_goes_on;
        uint8_t ribbon;         // ribbon type afterwards (8, YMCKOK, before)
        uint8_t model_code;     // model code afterwards (9 before)
        std::vector<std::u16string> asked;
        std::string version;    // the model and version text detection reports
    };
    const std::vector<Row> rows = {
        {"the ribbon file", [](FakeSources& m) {
             m.file = bytes("Ribbon=6\rModel=945\r");
             m.name = kConnection;
             m.printers[kConnection] = answers("820\x06", "2\x06");
         }, true, 5, 4, {}, "945"},
        {"no file and no printer name: no ribbon", [](FakeSources&) {}, false, 15, 0, {}, ""},
        {"a printer that cannot be opened: no ribbon", [](FakeSources& m) { m.name = kConnection; },
         false, 15, 0, {kConnection}, ""},
        {"the printer answers", [](FakeSources& m) {
             m.name = kConnection;
             m.printers[kConnection] = answers("945 V2\x06", "4 \x06");
         }, true, 7, 4, {kConnection}, "945 V2"},
        {"a ribbon reply without ACK is no ribbon", [](FakeSources& m) {
             m.name = kConnection;
             m.printers[kConnection] = answers("945\x06", "4");
         }, false, 15, 4, {kConnection}, "945"},
        {"no answer and no client-side path: settings kept", [](FakeSources& m) {
             // "Cards" has no braces or bar, so client_side_names fails and no shared printer is
             // tried.
             m.name = u"Cards";
             m.printers[u"Cards"] = answers(std::nullopt, "2\x06");
         }, true, 8, 9, {u"Cards"}, ""},
        {"no answer and no PrinterPath value: settings kept", [](FakeSources& m) {
             m.name = kConnection;
             m.printers[kConnection] = answers(std::nullopt, "2\x06");
         }, true, 8, 9, {kConnection}, ""},
        {"the shared printer answers", [](FakeSources& m) {
             m.name = kConnection;
             m.printers[kConnection] = answers("820\x06", std::nullopt);
             // The connection gave a model but no ribbon reply, and that is enough to try the
             // shared printer. Its replies (955, code 17 for KrO) give model code 5 and ribbon
             // type 3.
             m.printer_path = u"x\\^\\^\\host01^\\Cards";
             m.printers[kShared] = answers("955\x06", "17\x06");
         }, true, 3, 5, {kConnection, kShared}, "955"},
        {"the shared printer cannot be opened: the first answers count", [](FakeSources& m) {
             m.name = kConnection;
             m.printers[kConnection] = answers(std::nullopt, "6\x06");
             // The shared printer is asked but cannot be opened. The connection's ribbon 6 is
             // used, and with no model the model code falls to 0.
             m.printer_path = u"x\\^\\^\\host01^\\Cards";
         }, true, 5, 0, {kConnection, kShared}, ""},
        {"the shared printer answers one query: settings kept", [](FakeSources& m) {
             m.name = kConnection;
             m.printers[kConnection] = answers(std::nullopt, std::nullopt);
             m.printer_path = u"x\\^\\^\\host01^\\Cards";
             m.printers[kShared] = answers("955\x06", std::nullopt);
         }, true, 8, 9, {kConnection, kShared}, "955"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        FakeSources machine;
        r.machine(machine);
        PrivateSettings settings{};
        // Starting values 8 and 9 are not produced by any correction row, so finding them
        // afterwards proves the settings were kept.
        settings.ribbonType = 8;
        settings.modelCode = 9;
        settings.encoderSettings.encoderPresent = 1;
        // Detection reads the sources, corrects the settings in place, and reports both whether
        // the page goes on and the model text it found.
        const Detection detection = detect_printer_and_ribbon(settings, machine);
        EXPECT_EQ(detection.page_goes_on, r.page_goes_on);
        EXPECT_EQ(detection.model, r.version);
        EXPECT_EQ(settings.ribbonType, r.ribbon);
        EXPECT_EQ(settings.modelCode, r.model_code);
        EXPECT_EQ(machine.asked, r.asked);
    }
}

// Even with both replies missing, the page goes on. Exactly one key is built: server printhost and
// id 9C1, with the id put back inside braces.
TEST(Detection, TheClientSideKeyIsBuiltFromThePrintersName)
{
    FakeSources machine;
    machine.name = kConnection;
    machine.printers[kConnection] = answers(std::nullopt, std::nullopt);
    PrivateSettings settings{};
    EXPECT_TRUE(detect_printer_and_ribbon(settings, machine).page_goes_on);
    ASSERT_EQ(machine.keys.size(), 1u);
    EXPECT_TRUE(machine.keys[0].ends_with(u"\\Servers\\printhost\\Monitors\\Client Side Port\\{9C1}"));
}

// ---------------------------------------------------------------------------------------------
// The first page of whole jobs through the driver.

class DetectedJob : public rk::test::DriverPrint {
protected:
    // Binary mode writes the CR separators byte for byte. The folder is created first, because the
    // fresh root may not have it yet.
    static void place_ribbon_file(std::u16string_view folder, std::string_view text)
    {
        const std::filesystem::path file = rk::platform::map_path(std::u16string(folder) + u"\\rkrib.INI");
        std::filesystem::create_directories(file.parent_path());
        std::ofstream(file, std::ios::binary) << text;
    }

    // CurrentVersion is written under HKLM, where the driver's folder choice is tested below. The
    // size counts the terminating NUL in bytes, as REG_SZ data needs.
    static void set_system_version(const char16_t* version)
    {
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion", 0, nullptr,
                                  REG_OPTION_NON_VOLATILE, KEY_WRITE, nullptr, &key, nullptr),
                  ERROR_SUCCESS);
        const std::u16string value(version);
        RegSetValueExW(key, u"CurrentVersion", 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                       static_cast<DWORD>((value.size() + 1) * sizeof(char16_t)));
        RegCloseKey(key);
    }

    // Prints `pages` blank pages; returns how many pages started.
    int print(const rk::common::DocumentSettings& settings, int pages)
    {
        // No device context means nothing started, so 0 is returned.
        HDC dc = begin(settings);
        if (dc == nullptr)
            return 0;
        int started = 0;
        for (int page = 0; page < pages; ++page) {
            // A failing StartPage ends the loop; this is how tests see that detection refused the
            // first page.
            if (StartPage(dc) <= 0)
                break;
            ++started;
            EXPECT_GT(EndPage(dc), 0);
        }
        // finish runs even after a refused page, so the document is ended and the context is
        // released before the output is read.
        finish();
        return started;
    }
};

// Ribbon code 2 is YMCKO on the two-sided 820, so the two pages become the front and back of a
// single card.
TEST_F(DetectedJob, AYmckoRibbonOnATwoSidedModelPrintsBothSidesOfOneCard)
{
    place_ribbon_file(rk::platform::common_documents(), "Ribbon=2\rModel=820 V1.20\r");
    rk::common::DocumentSettings settings = rk::test::driver_settings();
    // Detection overwrites this value with the type for the file's code 2.
    settings.privateSettings.ribbonType = 1; // corrected by detection
    settings.privateSettings.printBothSides = 1;
    settings.privateSettings.panelSplit = 1;
    ASSERT_EQ(print(settings, 2), 2);

    const auto texts = rk::test::stream_texts(printed());
    ASSERT_GE(texts.size(), 10u);
    EXPECT_EQ(std::vector<std::string>(texts.begin(), texts.begin() + 10),
              (std::vector<std::string>{"MASTER", "SXY 1", "+$C 0 0", "+$C 1 0", "+$C 2 0", "+$L 0 0", "+$L 1 0",
                                        "+$L 2 0", "+C 0", "+CV 0"}));
    const rk::emu::JobRecord job = decoded();
    ASSERT_EQ(job.cards.size(), 1u);
    EXPECT_TRUE(job.cards[0].side(rk::emu::Side::Back).printed());
    EXPECT_EQ(job.cards[0].ended_by, "MO");
}

// 945 is one-sided, so the correction clears printBothSides and each of the two pages becomes its
// own card, with only its front printed.
TEST_F(DetectedJob, ASingleSidedModelPrintsEveryPageAsACard)
{
    place_ribbon_file(rk::platform::common_documents(), "Ribbon=2\rModel=945\r");
    rk::common::DocumentSettings settings = rk::test::driver_settings();
    settings.privateSettings.printBothSides = 1;
    settings.privateSettings.panelSplit = 1;
    ASSERT_EQ(print(settings, 2), 2);
    const rk::emu::JobRecord job = decoded();
    ASSERT_EQ(job.cards.size(), 2u);
    for (const rk::emu::CardRecord& card : job.cards) {
        EXPECT_TRUE(card.side(rk::emu::Side::Front).printed());
        EXPECT_FALSE(card.side(rk::emu::Side::Back).printed());
    }
}

// 965 is a laminating model, so the stream must hold "+DLAMI 1 0" somewhere, not at a fixed place.
TEST_F(DetectedJob, TheLaminatorModelGetsItsLaminatorSelection)
{
    place_ribbon_file(rk::platform::common_documents(), "Ribbon=6\rModel=965\r");
    ASSERT_EQ(print(rk::test::driver_settings(), 1), 1);
    const auto texts = rk::test::stream_texts(printed());
    EXPECT_NE(std::find(texts.begin(), texts.end(), "+DLAMI 1 0"), texts.end());
}

// These rows repeat the correction rule through the whole driver. With no ribbon, or a code that
// maps to None such as 29, the first page fails unless the mode is 1. Code 7 is resin and prints.
TEST_F(DetectedJob, WithoutARibbonTheFirstPageFailsWhenItWouldPrint)
{
    struct Row {
        const char* name;
        const char* file; // null: no ribbon file
        uint16_t mode;
        bool starts;
    };
    const Row rows[] = {
        {"no Ribbon= line, printing", "Model=820\r", 0, false},
        {"no Ribbon= line, laminating mode", "Model=820\r", 2, false},
        {"no Ribbon= line, encode only", "Model=820\r", 1, true},
        {"no file, and no printer that answers", nullptr, 0, false},
        {"an unknown ribbon code", "Ribbon=29\rModel=820\r", 0, false},
        {"a ribbon", "Ribbon=7\rModel=820\r", 0, true},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // Each row removes the previous row's file first, so a row without a file really has none;
        // removing a missing file just returns false.
        std::filesystem::remove(rk::platform::map_path(rk::platform::common_documents() + u"\\rkrib.INI"));
        if (r.file != nullptr)
            place_ribbon_file(rk::platform::common_documents(), r.file);
        rk::common::DocumentSettings settings = rk::test::driver_settings();
        settings.privateSettings.printingMode = r.mode;
        settings.privateSettings.encoderSettings.encoderPresent = 1;
        // A refused first page makes print return 0 instead of 1.
        EXPECT_EQ(print(settings, 1), r.starts ? 1 : 0);
    }
}

TEST_F(DetectedJob, OlderSystemsKeepTheRibbonFileInTheSharedApplicationData)
{
    // The file goes in the shared application data. The first print runs before any system version
    // is set and fails, and after "5.2" the same file is found. Code 6 gives a YMC ribbon.
    place_ribbon_file(rk::platform::common_app_data(), "Ribbon=6\rModel=820\r");
    rk::common::DocumentSettings settings = rk::test::driver_settings();
    EXPECT_EQ(print(settings, 1), 0); // a newer system looks in the shared documents only
    set_system_version(u"5.2");
    EXPECT_EQ(print(settings, 1), 1);
    const auto texts = rk::test::stream_texts(printed());
    ASSERT_GE(texts.size(), 9u);
    EXPECT_EQ(texts[8], "$F"); // YMC: six colour values, then the colour panels
}

} // namespace
