// The driver as the engine sees it: librknt.so loaded by its platform path, its three exports,
// the function table, and whole card jobs drawn through a printer device context into a file.
#include "card_stream.h"
#include "test_root.h"

#include <rkcommon/document_settings.h>
#include <rkplatform/winddi.h>
#include <rkplatform/windows.h>
#include <rkplatform/wingdi.h>
#include <rkplatform/winspool.h>

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>

namespace {

using rk::common::DocumentSettings;
using rk::test::kLastErrorSentinel;

// The platform path the driver is loaded from; SetUp places librknt.so there first, and PrintedJob
// passes the same path as the driver of every printer device context it creates.
constexpr char16_t kDriverPath[] = u"C:\\Windows\\System32\\spool\\drivers\\x64\\3\\rknt.dll";

// Starts from the default public part and sets the private signature and the black panel option on
// top of it; tests then set ribbon and sides. CapabilitiesFollowTheOrientation shows how
// orientation is read: 1 is portrait, and 2 and 0 are landscape.
DocumentSettings card_settings(SHORT orientation)
{
    DocumentSettings settings{};
    settings.publicPart = rk::common::default_public_part();
    settings.publicPart.dmOrientation = orientation;
    settings.privateSettings.signature = rk::common::kPrivateSignature;
    settings.privateSettings.blackPanel = 1;
    return settings;
}

// Each test gets a freshly loaded driver with its three exports resolved, plus a printer handle
// whose output lands in card.prn under the test root. TearDown releases these in the reverse
// order.
class Driver : public rk::test::RootTest {
protected:
    void SetUp() override
    {
        // The library has to be at the platform path before LoadLibraryW runs, because the load
        // goes through that path.
        rk::test::place_library("librknt.so", kDriverPath);
        module_ = LoadLibraryW(kDriverPath);
        ASSERT_NE(module_, nullptr) << GetLastError();
        enable_driver_ = reinterpret_cast<PFN_DrvEnableDriver>(GetProcAddress(module_, "DrvEnableDriver"));
        query_driver_info_ = reinterpret_cast<PFN_DrvQueryDriverInfo>(GetProcAddress(module_, "DrvQueryDriverInfo"));
        disable_driver_ = reinterpret_cast<PFN_DrvDisableDriver>(GetProcAddress(module_, "DrvDisableDriver"));
        ASSERT_NE(enable_driver_, nullptr);
        ASSERT_NE(query_driver_info_, nullptr);
        ASSERT_NE(disable_driver_, nullptr);
        output_ = root_.path() / "card.prn";
        printer_ = rk::platform::open_file_printer(output_);
        ASSERT_NE(printer_, nullptr);
    }

    void TearDown() override
    {
        // DrvDisableDriver is called only after enabled() has run, so tests that only call the
        // exports directly never disable a driver they did not enable.
        if (enabled_)
            disable_driver_();
        if (printer_ != nullptr)
            ClosePrinter(printer_);
        if (module_ != nullptr) {
            // The module is freed last, so no driver function is called after its code has been
            // released.
            EXPECT_TRUE(FreeLibrary(module_));
        }
    }

    std::string printed() const
    {
        // Reads the whole output file as raw bytes; tests call this only after the job or document
        // has ended.
        std::ifstream file(output_, std::ios::binary);
        return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    }

    // The driver's table, with the driver enabled for the rest of the test.
    DRVENABLEDATA enabled()
    {
        DRVENABLEDATA data{};
        // The full structure size is passed with the NT5 version. enabled_ is set even when the
        // call fails, so TearDown still pairs it with a disable.
        EXPECT_TRUE(enable_driver_(DDI_DRIVER_VERSION_NT5, sizeof data, &data));
        enabled_ = true;
        return data;
    }

    // Looks a function up by its index rather than its slot, so tests do not rely on the table
    // order, which is checked only once. A missing index records a failure and returns null.
    template <class Fn>
    static Fn entry(const DRVENABLEDATA& data, ULONG index)
    {
        for (ULONG i = 0; i < data.c; ++i)
            if (data.pdrvfn[i].iFunc == index)
                return reinterpret_cast<Fn>(data.pdrvfn[i].pfn);
        ADD_FAILURE() << "no entry " << index;
        return nullptr;
    }

    HMODULE module_ = nullptr;
    PFN_DrvEnableDriver enable_driver_ = nullptr;
    PFN_DrvQueryDriverInfo query_driver_info_ = nullptr;
    PFN_DrvDisableDriver disable_driver_ = nullptr;
    std::filesystem::path output_;
    HANDLE printer_ = nullptr;
    bool enabled_ = false;
};

TEST_F(Driver, EnableDriverFillsTheTableOfTwentyFunctionsInOrder)
{
    DRVENABLEDATA data{};
    // The sentinel shows that the error code checked below was set by this call and not left over
    // from an earlier one.
    SetLastError(kLastErrorSentinel);
    // 15 bytes is shorter than DRVENABLEDATA, so the call must fail with ERROR_INVALID_PARAMETER
    // before it writes the table.
    EXPECT_FALSE(enable_driver_(DDI_DRIVER_VERSION_NT5, 15, &data));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));

    data = enabled();
    EXPECT_EQ(data.iDriverVersion, 0x30000u);
    ASSERT_EQ(data.c, 20u);
    const ULONG order[] = {INDEX_DrvEnablePDEV,    INDEX_DrvCompletePDEV, INDEX_DrvResetPDEV,
                           INDEX_DrvDisablePDEV,   INDEX_DrvEnableSurface, INDEX_DrvDisableSurface,
                           INDEX_DrvStrokePath,    INDEX_DrvFillPath,      INDEX_DrvStrokeAndFillPath,
                           INDEX_DrvLineTo,        INDEX_DrvPaint,         INDEX_DrvBitBlt,
                           INDEX_DrvCopyBits,      INDEX_DrvStretchBlt,    INDEX_DrvTextOut,
                           INDEX_DrvEscape,        INDEX_DrvStartDoc,      INDEX_DrvEndDoc,
                           INDEX_DrvStartPage,     INDEX_DrvSendPage};
    // Each slot has to hold both the expected index and a non-null function.
    for (ULONG i = 0; i < 20; ++i) {
        EXPECT_EQ(data.pdrvfn[i].iFunc, order[i]) << i;
        EXPECT_NE(data.pdrvfn[i].pfn, nullptr) << i;
    }
}

TEST_F(Driver, QueryDriverInfoAnswersTheUserModeQueryOnly)
{
    DWORD answer = 0, needed = 0;
    // The user-mode query is answered with 1 in a DWORD and reports 4 bytes needed.
    EXPECT_TRUE(query_driver_info_(DRVQUERY_USERMODE, &answer, sizeof answer, &needed));
    EXPECT_EQ(answer, 1u);
    EXPECT_EQ(needed, 4u);

    // needed is cleared here so that the check below shows the failing call wrote it again.
    needed = 0;
    SetLastError(kLastErrorSentinel);
    // A 3-byte buffer is too small: the call fails with ERROR_INSUFFICIENT_BUFFER and still
    // reports the 4 bytes it needs.
    EXPECT_FALSE(query_driver_info_(DRVQUERY_USERMODE, &answer, 3, &needed));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    EXPECT_EQ(needed, 4u);

    SetLastError(kLastErrorSentinel);
    // Any other query, here 2, is refused with ERROR_INVALID_PARAMETER.
    EXPECT_FALSE(query_driver_info_(2, &answer, sizeof answer, &needed));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

TEST_F(Driver, CapabilitiesFollowTheOrientation)
{
    const DRVENABLEDATA data = enabled();
    auto enable_pdev = entry<PFN_DrvEnablePDEV>(data, INDEX_DrvEnablePDEV);
    auto disable_pdev = entry<PFN_DrvDisablePDEV>(data, INDEX_DrvDisablePDEV);
    struct Row {
        SHORT orientation;
        ULONG width_mm, height_mm, width, height;
    };
    // At 300 dpi the card is 640 x 1024 dots: 640 / 300 x 25.4 is about 54 mm and 1024 / 300 x
    // 25.4 is about 86 mm. Portrait (1) reports width 640; landscape (2), and 0, swap both the
    // sizes and the resolutions.
    for (const Row& r : {Row{1, 54, 86, 640, 1024}, Row{2, 86, 54, 1024, 640}, Row{0, 86, 54, 1024, 640}}) {
        SCOPED_TRACE("orientation " + std::to_string(r.orientation));
        DocumentSettings settings = card_settings(r.orientation);
        GDIINFO gdi{};
        DEVINFO devinfo{};
        // The pattern handles start out non-null, so the null checks further down show that the
        // driver wrote them.
        HSURF patterns[3] = {reinterpret_cast<HSURF>(1), reinterpret_cast<HSURF>(2), reinterpret_cast<HSURF>(3)};
        DHPDEV pdev = enable_pdev(&settings.publicPart, nullptr, 3, patterns, sizeof gdi, reinterpret_cast<ULONG*>(&gdi),
                                  sizeof devinfo, &devinfo, nullptr, nullptr, printer_);
        ASSERT_NE(pdev, nullptr);
        EXPECT_EQ(gdi.ulHorzSize, r.width_mm);
        EXPECT_EQ(gdi.ulVertSize, r.height_mm);
        EXPECT_EQ(gdi.ulHorzRes, r.width);
        EXPECT_EQ(gdi.ulVertRes, r.height);
        EXPECT_EQ(gdi.ulLogPixelsX, 300u);
        EXPECT_EQ(devinfo.flGraphicsCaps, static_cast<FLONG>(GCAPS_HALFTONE));
        EXPECT_NE(devinfo.hpalDefault, nullptr);
        EXPECT_EQ(patterns[0], nullptr);
        EXPECT_EQ(patterns[2], nullptr);
        disable_pdev(pdev);
    }
}

TEST_F(Driver, EnablePdevReadsOnlyWithinTheRecordItsSizesDescribe)
{
    const DRVENABLEDATA data = enabled();
    auto enable_pdev = entry<PFN_DrvEnablePDEV>(data, INDEX_DrvEnablePDEV);
    auto disable_pdev = entry<PFN_DrvDisablePDEV>(data, INDEX_DrvDisablePDEV);
    struct Row {
        WORD dm_size;
        WORD extra;
        ULONG width; // of the surface the capabilities describe
    };
    // Each record is allocated exactly as long as its size fields say, so a read past it is
    // caught by the address sanitizer build.
    for (const Row& r : {Row{212, 100, 640}, Row{212, 0, 640}, Row{100, 20, 640}, Row{0, 0, 640}, Row{300, 9000, 640}}) {
        SCOPED_TRACE(std::to_string(r.dm_size) + " + " + std::to_string(r.extra));
        // The record is exactly dmSize + dmDriverExtra bytes long, but never shorter than the end
        // of the dmDriverExtra field, so that both size fields can still be written. For Row{0, 0}
        // that floor is the whole length.
        const size_t length = std::max<size_t>(size_t{r.dm_size} + r.extra, offsetof(DEVMODEW, dmDriverExtra) + 2);
        // make_unique of an array value-initializes it, so every byte past the copied settings is
        // zero; for example, 9000 of the 9300 bytes in Row{300, 9000}.
        auto record = std::make_unique<uint8_t[]>(length);
        DocumentSettings settings = card_settings(1);
        // Only the prefix of the card settings that fits is copied, so a short record carries part
        // of the public part and none of what follows it.
        std::memcpy(record.get(), &settings, std::min(length, sizeof settings));
        // The row's sizes overwrite the ones copied from the settings, so the driver sees sizes
        // that disagree with the content it would otherwise expect.
        std::memcpy(record.get() + offsetof(DEVMODEW, dmSize), &r.dm_size, 2);
        std::memcpy(record.get() + offsetof(DEVMODEW, dmDriverExtra), &r.extra, 2);
        GDIINFO gdi{};
        DEVINFO devinfo{};
        DHPDEV pdev = enable_pdev(reinterpret_cast<DEVMODEW*>(record.get()), nullptr, 0, nullptr, sizeof gdi,
                                  reinterpret_cast<ULONG*>(&gdi), sizeof devinfo, &devinfo, nullptr, nullptr, printer_);
        ASSERT_NE(pdev, nullptr);
        // Every row, including a zero dmSize and a driver extra far larger than the settings, must
        // still produce a PDEV whose surface is 640 dots wide.
        EXPECT_EQ(gdi.ulHorzRes, r.width);
        disable_pdev(pdev);
    }
}

TEST_F(Driver, EscapeAnswersThePassThroughQueryAndSendsItsBytes)
{
    const DRVENABLEDATA data = enabled();
    auto enable_pdev = entry<PFN_DrvEnablePDEV>(data, INDEX_DrvEnablePDEV);
    auto disable_pdev = entry<PFN_DrvDisablePDEV>(data, INDEX_DrvDisablePDEV);
    auto escape = entry<PFN_DrvEscape>(data, INDEX_DrvEscape);
    DocumentSettings settings = card_settings(2);
    GDIINFO gdi{};
    DEVINFO devinfo{};
    DHPDEV pdev = enable_pdev(&settings.publicPart, nullptr, 0, nullptr, sizeof gdi, reinterpret_cast<ULONG*>(&gdi),
                              sizeof devinfo, &devinfo, nullptr, nullptr, printer_);
    ASSERT_NE(pdev, nullptr);
    SURFOBJ surface{};
    surface.dhpdev = pdev;

    ULONG asked = PASSTHROUGH;
    // QUERYESCSUPPORT answers 1 for PASSTHROUGH. Asking about QUERYESCSUPPORT itself answers 0,
    // and so does an unknown escape such as 4096.
    EXPECT_EQ(escape(&surface, QUERYESCSUPPORT, sizeof asked, &asked, 0, nullptr), 1u);
    asked = QUERYESCSUPPORT;
    EXPECT_EQ(escape(&surface, QUERYESCSUPPORT, sizeof asked, &asked, 0, nullptr), 0u);
    EXPECT_EQ(escape(&surface, 4096, sizeof asked, &asked, 0, nullptr), 0u);

    DOC_INFO_1W doc{const_cast<LPWSTR>(u"escape"), nullptr, const_cast<LPWSTR>(u"RAW")};
    // A RAW document is opened on the printer handle first, so that the pass-through bytes have an
    // open job to go into.
    ASSERT_NE(StartDocPrinterW(printer_, 1, reinterpret_cast<LPBYTE>(&doc)), 0u);
    // A 16-bit little-endian count of 4 comes first, then the four bytes; the file shows that only
    // those four bytes are sent.
    uint8_t pass[] = {4, 0, 0x1B, 'M', 'O', '\r'};
    EXPECT_EQ(escape(&surface, PASSTHROUGH, sizeof pass, pass, 0, nullptr), 1u);
    uint8_t too_short[] = {4};
    // A single byte cannot hold the count, so the escape answers 0, and the file shows that
    // nothing from it was written.
    EXPECT_EQ(escape(&surface, PASSTHROUGH, sizeof too_short, too_short, 0, nullptr), 0u);
    ASSERT_TRUE(EndDocPrinter(printer_));
    EXPECT_EQ(printed(), "\033MO\r");
    disable_pdev(pdev);
}

// ---------------------------------------------------------------------------------------------
// Whole jobs through a printer device context.

class PrintedJob : public Driver {
protected:
    HDC open(const DocumentSettings& settings)
    {
        // The device context is created through the platform layer from the driver path and the
        // public settings, on the fixture's printer handle. On failure the last error is added to
        // the message.
        HDC dc = rk::platform::create_printer_dc(kDriverPath, &settings.publicPart, printer_);
        EXPECT_NE(dc, nullptr) << GetLastError();
        return dc;
    }

    static void start(HDC dc)
    {
        // The document is named "card" and gets no output file, so the job goes to the printer
        // handle and therefore to card.prn.
        const DOCINFOW info{sizeof(DOCINFOW), u"card", nullptr, nullptr, 0};
        ASSERT_GT(StartDocW(dc, &info), 0);
    }

    static void fill(HDC dc, RECT rect, COLORREF colour)
    {
        // Each fill uses its own solid brush, which is deleted once the rectangle has been drawn.
        HBRUSH brush = CreateSolidBrush(colour);
        EXPECT_NE(FillRect(dc, &rect, brush), 0);
        DeleteObject(brush);
    }
};

// Colour preparation screens every channel to one of 0, 16, ..., 240: white prints as dot value 1
// in each colour panel, a red dot as full yellow and magenta over cyan 1.
constexpr uint8_t kWhiteDot = 1;
// Indexed by panel number, matching the headers "GS 0", "GS 1" and "GS 2", which is the order in
// which the stream carries the colour images.
constexpr uint8_t kRedDots[3] = {31, 31, kWhiteDot};

TEST_F(PrintedJob, AOneSidedYmckoCardDrawnLandscape)
{
    DocumentSettings settings = card_settings(2);
    settings.privateSettings.manualRibbon = 3; // YMCKO
    HDC dc = open(settings);
    ASSERT_NE(dc, nullptr);
    start(dc);
    ASSERT_GT(StartPage(dc), 0);
    fill(dc, {100, 50, 300, 150}, RGB(255, 0, 0));
    // A green 8 x 8 picture at (500, 300), and black text at (600, 400).
    std::vector<uint8_t> green(8 * 8 * 3);
    for (size_t i = 0; i < green.size(); i += 3)
        green[i + 1] = 255;
    BITMAPINFO info{};
    // The negative height makes the DIB top-down at 24 bits. 11811 pixels per metre is 300 dpi,
    // the same as the device's ulLogPixelsX.
    info.bmiHeader = {sizeof(BITMAPINFOHEADER), 8, -8, 1, 24, BI_RGB, 0, 11811, 11811, 0, 0};
    // StretchDIBits returns the number of scan lines drawn, which is all 8 here.
    EXPECT_EQ(StretchDIBits(dc, 500, 300, 8, 8, 0, 0, 8, 8, green.data(), &info, DIB_RGB_COLORS, SRCCOPY), 8);
    // Drawing the text transparently leaves no background box, so only glyph dots become black,
    // and the count comparison below depends on that.
    SetBkMode(dc, TRANSPARENT);
    EXPECT_TRUE(TextOutW(dc, 600, 400, u"H", 1));
    ASSERT_GT(EndPage(dc), 0);
    ASSERT_GT(EndDoc(dc), 0);
    EXPECT_TRUE(DeleteDC(dc));

    const auto items = rk::test::read_stream(printed());
    // Item positions in this list: the three colour images are items 11, 13 and 15, each followed
    // by its IS command, and the black image "G 0 0 10 640 1024 1" is item 18.
    const std::vector<std::string> expected = {
        "MASTER", "SXY 1", "+$C 0 0", "+$C 1 0", "+$C 2 0", "+$L 0 0", "+$L 1 0", "+$L 2 0", "+C 0", "+CV 0",
        "$F", "GS 0 32 0 0 1024 640 +image", "IS 0", "GS 1 32 0 0 1024 640 +image", "IS 1",
        "GS 2 32 0 0 1024 640 +image", "IS 2", "F", "G 0 0 10 640 1024 1 +image", "I 10", "vF", "IV 30", "MO"};
    ASSERT_EQ(rk::test::item_texts(items), expected);
    // Landscape: line k is column k, dot d is row d.
    for (int panel = 0; panel < 3; ++panel) {
        const auto& image = items[11 + 2 * panel];
        // FillRect leaves out the right and bottom edges, so {100, 50, 300, 150} covers columns
        // 100..299 and rows 50..149: (299, 149) is inside, while (300, 100) and (200, 150) are
        // outside.
        for (auto [x, y] : {std::pair{100, 50}, {299, 149}, {200, 100}})
            EXPECT_EQ(image.dot(x, y), kRedDots[panel]) << panel << ": " << x << "," << y;
        for (auto [x, y] : {std::pair{99, 50}, {300, 100}, {200, 49}, {200, 150}, {0, 0}})
            EXPECT_EQ(image.dot(x, y), kWhiteDot) << panel << ": " << x << "," << y;
    }
    constexpr uint8_t kGreenDots[3] = {31, kWhiteDot, 31};
    for (int panel = 0; panel < 3; ++panel) {
        // The 8 x 8 picture at (500, 300) covers columns 500..507, so (507, 307) is its last dot
        // and (508, 307) is white.
        EXPECT_EQ(items[11 + 2 * panel].dot(500, 300), kGreenDots[panel]) << panel;
        EXPECT_EQ(items[11 + 2 * panel].dot(507, 307), kGreenDots[panel]) << panel;
        EXPECT_EQ(items[11 + 2 * panel].dot(508, 307), kWhiteDot) << panel;
    }
    // Black text goes to the black panel (line k is column 1023 - k there), and only there.
    const auto& black = items[18];
    int text_dots = 0;
    int black_dots = 0;
    for (int x = 0; x < 1024; ++x)
        for (int y = 0; y < 640; ++y) {
            const bool dot = black.dot(1023 - x, y) == 1;
            black_dots += dot ? 1 : 0;
            // The 60 x 60 box at (600, 400) holds the glyph. A black dot anywhere else adds to
            // black_dots only, so the equality check below fails on any black outside the text.
            text_dots += dot && x >= 600 && x < 660 && y >= 400 && y < 460 ? 1 : 0;
        }
    EXPECT_GT(text_dots, 20);
    EXPECT_EQ(black_dots, text_dots);
    for (int x = 600; x < 660; ++x)
        for (int y = 400; y < 460; ++y)
            for (int panel = 0; panel < 3; ++panel)
                ASSERT_EQ(items[11 + 2 * panel].dot(x, y), kWhiteDot) << panel << ": " << x << "," << y;
}

TEST_F(PrintedJob, ATwoSidedYmcCardDrawnPortrait)
{
    DocumentSettings settings = card_settings(1);
    settings.privateSettings.manualRibbon = 7; // YMC
    settings.privateSettings.printBothSides = 1;
    HDC dc = open(settings);
    ASSERT_NE(dc, nullptr);
    start(dc);
    ASSERT_GT(StartPage(dc), 0);
    fill(dc, {10, 20, 30, 40}, RGB(255, 0, 0));
    ASSERT_GT(EndPage(dc), 0);
    ASSERT_GT(StartPage(dc), 0);
    fill(dc, {600, 1000, 640, 1024}, RGB(255, 0, 0));
    ASSERT_GT(EndPage(dc), 0);
    ASSERT_GT(EndDoc(dc), 0);
    EXPECT_TRUE(DeleteDC(dc));

    const auto items = rk::test::read_stream(printed());
    // A YMC side is the colour group alone: $F and three image/IS pairs with no black or overlay
    // commands. MF separates the front from the back, and MO ends the card.
    const std::vector<std::string> colour = {"$F", "GS 0 32 0 0 1024 640 +image", "IS 0", "GS 1 32 0 0 1024 640 +image",
                                             "IS 1", "GS 2 32 0 0 1024 640 +image", "IS 2"};
    std::vector<std::string> expected = {"MASTER", "SXY 1", "+$C 0 0", "+$C 1 0", "+$C 2 0", "+$L 0 0", "+$L 1 0", "+$L 2 0"};
    expected.insert(expected.end(), colour.begin(), colour.end());
    expected.push_back("MF");
    expected.insert(expected.end(), colour.begin(), colour.end());
    expected.push_back("MO");
    ASSERT_EQ(rk::test::item_texts(items), expected);
    // Portrait: line k is row k, dot d is column 639 - d.
    const auto& front_yellow = items[9];
    EXPECT_EQ(front_yellow.dot(20, 639 - 10), 31);
    EXPECT_EQ(front_yellow.dot(39, 639 - 29), 31);
    EXPECT_EQ(front_yellow.dot(40, 639 - 10), kWhiteDot);
    const auto& back_cyan = items[21];
    EXPECT_EQ(back_cyan.dot(1023, 0), kWhiteDot);
    const auto& back_magenta = items[19];
    EXPECT_EQ(back_magenta.dot(1023, 0), 31);
    EXPECT_EQ(back_magenta.dot(1000, 39), 31);
    EXPECT_EQ(back_magenta.dot(999, 0), kWhiteDot);
}

TEST_F(PrintedJob, DrawingOutsideAPageDrawsNothing)
{
    DocumentSettings settings = card_settings(2);
    settings.privateSettings.manualRibbon = 7;
    HDC dc = open(settings);
    ASSERT_NE(dc, nullptr);
    start(dc);
    HBRUSH brush = CreateSolidBrush(RGB(0, 0, 255));
    const RECT rect{0, 0, 10, 10};
    // Before StartPage there is no page to draw on, so FillRect fails; it fails again after
    // EndPage.
    EXPECT_EQ(FillRect(dc, &rect, brush), 0);
    ASSERT_GT(StartPage(dc), 0);
    ASSERT_GT(EndPage(dc), 0);
    EXPECT_EQ(FillRect(dc, &rect, brush), 0);
    DeleteObject(brush);
    ASSERT_GT(EndDoc(dc), 0);
    EXPECT_TRUE(DeleteDC(dc));
    const auto items = rk::test::read_stream(printed());
    // Twelve items are enough to include item 9, the first colour image of the one page that was
    // started.
    ASSERT_GE(items.size(), 12u);
    EXPECT_EQ(items[9].dot(0, 0), kWhiteDot); // yellow of the blue square drawn before the page: not there
}

TEST_F(PrintedJob, AOnePageTwoSidedDocumentEndsAfterItsFront)
{
    DocumentSettings settings = card_settings(2);
    settings.privateSettings.manualRibbon = 3; // YMCKO, split 0: colour on the front
    settings.privateSettings.printBothSides = 1;
    HDC dc = open(settings);
    ASSERT_NE(dc, nullptr);
    start(dc);
    ASSERT_GT(StartPage(dc), 0);
    ASSERT_GT(EndPage(dc), 0);
    ASSERT_GT(EndDoc(dc), 0);
    EXPECT_TRUE(DeleteDC(dc));
    const auto texts = rk::test::stream_texts(printed());
    ASSERT_GE(texts.size(), 4u);
    // The last five items are the front's last panel, its black and overlay commands, and MO, with
    // no MF turning the card over for a back that was never drawn.
    EXPECT_EQ(std::vector<std::string>(texts.end() - 5, texts.end()),
              (std::vector<std::string>{"IS 2", "F", "vF", "IV 30", "MO"}));
}

} // namespace
