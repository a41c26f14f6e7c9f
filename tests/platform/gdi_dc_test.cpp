// Printer device contexts driving a test driver library: the order of the driver calls, the
// hooks that decide who draws, the pages written to the printer, and sharing the driver.
#include "spool.h"
#include "test_root.h"

#include <rkplatform/strings.h>
#include <rkplatform/system.h>
#include <rkplatform/winddi.h>
#include <rkplatform/wingdi.h>
#include <rkplatform/windows.h>
#include <rkplatform/winspool.h>

#include <dlfcn.h>

#include <fstream>
#include <iterator>
#include <sstream>

namespace fs = std::filesystem;
using namespace rk::platform;

namespace {

// This Windows-style path is what the DC is created from. SetUp places the test driver library so
// that this path finds it.
constexpr char16_t kDriverPath[] = u"C:\\Windows\\System32\\spool\\drivers\\x64\\3\\rktestdrv.dll";
// When the driver reports every one of these hooks, it draws all these calls itself. Tests that
// pass 0 leave the drawing to the engine instead.
constexpr DWORD kAllHooks = HOOK_BITBLT | HOOK_STRETCHBLT | HOOK_TEXTOUT | HOOK_PAINT | HOOK_STROKEPATH |
                            HOOK_FILLPATH | HOOK_STROKEANDFILLPATH | HOOK_LINETO | HOOK_COPYBITS;

// The settings record the test driver reads: the public part and its hooks behind it.
struct Settings {
    DEVMODEW dm;
    // Follows dm directly. dmDriverExtra = sizeof(DWORD) declares these bytes, which lie past
    // dmSize, as the driver's own data.
    DWORD hooks;
};

Settings settings(LONG width, LONG height, DWORD hooks = kAllHooks)
{
    Settings s{};
    s.dm.dmSpecVersion = DM_SPECVERSION;
    s.dm.dmSize = sizeof(DEVMODEW);
    s.dm.dmDriverExtra = sizeof(DWORD);
    // Only width and height are marked as set. They become the page size in dots, as the page and
    // device-caps checks show.
    s.dm.dmFields = DM_PELSWIDTH | DM_PELSHEIGHT;
    s.dm.dmPelsWidth = static_cast<DWORD>(width);
    s.dm.dmPelsHeight = static_cast<DWORD>(height);
    s.hooks = hooks;
    return s;
}

// One page as the test driver writes it: rows of blue, green, red bytes.
struct Page {
    std::string bytes;
    // The page width in dots. Rows are 3 * width bytes with no padding: a 32 x 16 page is 1536
    // bytes.
    LONG width;
    COLORREF at(LONG x, LONG y) const
    {
        // Byte offset of the dot. For width 32, dot (2, 2) starts at 3 * (2 * 32 + 2) = 198.
        size_t i = 3 * (static_cast<size_t>(y) * width + x);
        // The bytes are stored blue, green, red, so red is read from i + 2 and blue from i.
        return RGB(static_cast<BYTE>(bytes[i + 2]), static_cast<BYTE>(bytes[i + 1]), static_cast<BYTE>(bytes[i]));
    }
};

std::string read_file(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class PrinterDc : public rk::test::RootTest {
protected:
    void SetUp() override
    {
        // Loaded here too, so the driver's record of calls outlives the DC's FreeLibrary.
        fs::path placed = rk::test::place_library("librktestdriver.so", kDriverPath);
        // RTLD_NOW resolves every symbol here, so a broken library fails in SetUp and not inside a
        // test.
        library_ = dlopen(placed.c_str(), RTLD_NOW);
        ASSERT_NE(library_, nullptr) << dlerror();
        // Returns the driver's record of calls as text, one call per line.
        calls_ = reinterpret_cast<const char* (*)()>(dlsym(library_, "TestDriverCalls"));
        ASSERT_NE(calls_, nullptr);
        output_ = root_.path() / "page.prn";
        // Every page the driver sends is written to output_, which page() reads back.
        printer_ = open_file_printer(output_);
    }
    void TearDown() override
    {
        // Runs after each test has deleted its DCs. The library handle is released last, since
        // calls_ points into it.
        ClosePrinter(printer_);
        if (library_ != nullptr)
            dlclose(library_);
    }

    std::vector<std::string> calls() const
    {
        std::vector<std::string> lines;
        // Takes the record as it is at this moment, so a test can call this between deletions and
        // compare.
        std::istringstream in(calls_());
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    }

    HDC create(const Settings& s)
    {
        HDC dc = create_printer_dc(kDriverPath, &s.dm, printer_);
        // EXPECT rather than ASSERT, because gtest's ASSERT needs a void function. Callers ASSERT
        // on the returned DC, and a failure prints the last error.
        EXPECT_NE(dc, nullptr) << GetLastError();
        return dc;
    }

    static int start_doc(HDC dc, const char16_t* name)
    {
        // cbSize, the document name, no output file and no data type. StartDocW returns a positive
        // job id on success.
        DOCINFOW info{sizeof(DOCINFOW), name, nullptr, nullptr, 0};
        return StartDocW(dc, &info);
    }

    // Reads the whole output file each time, so call it only after EndDoc has written the page.
    Page page(LONG width) const { return Page{read_file(output_), width}; }

    void* library_ = nullptr;
    const char* (*calls_)() = nullptr;
    fs::path output_;
    HANDLE printer_ = nullptr;
};

// A 2 x 2 bottom-up DIB: its first row in memory is the bottom row of the picture.
struct Dib {
    BITMAPINFO info{};
    // Each row holds 2 dots of 3 bytes (blue, green, red) plus 2 bytes of padding, since DIB rows
    // take up a multiple of 4 bytes. For example, 0xFF, 0x00, 0x00 is blue.
    BYTE bits[16] = {
        0xFF, 0x00, 0x00, 0x00, 0xFF, 0x00, 0, 0, // bottom: blue, green
        0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, // top: red, white
    };
    Dib()
    {
        info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
        info.bmiHeader.biWidth = 2;
        // A positive height means bottom-up, so the second row in bits is the top of the picture.
        info.bmiHeader.biHeight = 2;
        info.bmiHeader.biPlanes = 1;
        info.bmiHeader.biBitCount = 24;
        info.bmiHeader.biCompression = BI_RGB;
    }
};

} // namespace

TEST_F(PrinterDc, TheDriverGetsTheApplicationsCallsInThePlatformsOrder)
{
    // All hooks are on, so each drawing call below should reach the driver as one Drv call.
    HDC dc = create(settings(64, 32));
    ASSERT_NE(dc, nullptr);
    int job = start_doc(dc, u"Card");
    ASSERT_GT(job, 0);
    ASSERT_GT(StartPage(dc), 0);

    RECT rect{2, 2, 10, 6};
    HBRUSH red = CreateSolidBrush(RGB(255, 0, 0));
    EXPECT_NE(FillRect(dc, &rect, red), 0);
    EXPECT_TRUE(MoveToEx(dc, 0, 20, nullptr));
    // With the default pen this line arrives as DrvLineTo. The 5-wide pen selected next makes the
    // following line arrive as DrvStrokePath.
    EXPECT_TRUE(LineTo(dc, 30, 20));
    HPEN wide = CreatePen(PS_SOLID, 5, RGB(0, 0, 255));
    HGDIOBJ old_pen = SelectObject(dc, wide);
    EXPECT_TRUE(LineTo(dc, 30, 28));
    HGDIOBJ old_brush = SelectObject(dc, red);
    POINT triangle[] = {{40, 2}, {60, 2}, {50, 12}};
    // With a pen and a brush the triangle arrives as DrvStrokeAndFillPath. With NULL_PEN the same
    // triangle arrives as DrvFillPath.
    EXPECT_TRUE(Polygon(dc, triangle, 3));
    SelectObject(dc, GetStockObject(NULL_PEN));
    EXPECT_TRUE(Polygon(dc, triangle, 3));
    // PATCOPY with the selected red brush arrives as DrvBitBlt.
    EXPECT_TRUE(PatBlt(dc, 0, 0, 4, 4, PATCOPY));
    Dib dib;
    SetStretchBltMode(dc, COLORONCOLOR);
    // 2 x 2 source dots into 8 x 8 arrives as DrvStretchBlt. The same call at equal size on the
    // next line arrives as DrvCopyBits. Both return the 2 scan lines copied.
    EXPECT_EQ(StretchDIBits(dc, 20, 0, 8, 8, 0, 0, 2, 2, dib.bits, &dib.info, DIB_RGB_COLORS, SRCCOPY), 2);
    EXPECT_EQ(StretchDIBits(dc, 30, 0, 2, 2, 0, 0, 2, 2, dib.bits, &dib.info, DIB_RGB_COLORS, SRCCOPY), 2);
    SetBkMode(dc, TRANSPARENT);
    EXPECT_TRUE(TextOutW(dc, 2, 8, u"Hi", 2));
    EXPECT_GT(EndPage(dc), 0);
    EXPECT_GT(EndDoc(dc), 0);
    // Restores the original pen and brush, so the created ones are no longer selected when
    // DeleteObject runs.
    SelectObject(dc, old_pen);
    SelectObject(dc, old_brush);
    EXPECT_TRUE(DeleteDC(dc));
    EXPECT_TRUE(DeleteObject(red));
    EXPECT_TRUE(DeleteObject(wide));

    auto lines = calls();
    // 14 calls up to DrvCopyBits, one DrvTextOut, then the 5 closing calls.
    ASSERT_EQ(lines.size(), 20u) << calls_();
    const std::vector<std::string> expected = {
        "DrvEnableDriver", "DrvEnablePDEV", "DrvCompletePDEV", "DrvEnableSurface",
        "DrvStartDoc Card " + std::to_string(job), "DrvStartPage", "DrvPaint", "DrvLineTo", "DrvStrokePath",
        "DrvStrokeAndFillPath", "DrvFillPath", "DrvBitBlt", "DrvStretchBlt 3", "DrvCopyBits",
    };
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(lines[i], expected[i]) << "call " << i;
    // Only the start is compared. After the characters the line holds glyph origins, the first
    // being the x of 2 given to TextOutW; the rest depend on the font.
    EXPECT_EQ(lines[14].rfind("DrvTextOut Hi 2 ", 0), 0u) << lines[14];
    const std::vector<std::string> closing = {"DrvSendPage", "DrvEndDoc", "DrvDisableSurface", "DrvDisablePDEV",
                                              "DrvDisableDriver"};
    for (size_t i = 0; i < closing.size(); ++i)
        EXPECT_EQ(lines[15 + i], closing[i]);
}

TEST_F(PrinterDc, ThePageTheDriverDrewReachesThePrinter)
{
    HDC dc = create(settings(32, 16));
    ASSERT_NE(dc, nullptr);
    ASSERT_GT(start_doc(dc, u"Pixels"), 0);
    ASSERT_GT(StartPage(dc), 0);
    RECT rect{2, 2, 10, 6};
    HBRUSH red = CreateSolidBrush(RGB(255, 0, 0));
    FillRect(dc, &rect, red);
    MoveToEx(dc, 0, 10, nullptr);
    LineTo(dc, 20, 10);
    Dib dib;
    SetStretchBltMode(dc, COLORONCOLOR);
    StretchDIBits(dc, 20, 0, 8, 8, 0, 0, 2, 2, dib.bits, &dib.info, DIB_RGB_COLORS, SRCCOPY);
    ASSERT_GT(EndPage(dc), 0);
    ASSERT_GT(EndDoc(dc), 0);
    EXPECT_TRUE(DeleteDC(dc));
    DeleteObject(red);

    Page p = page(32);
    // One page of 32 x 16 dots at 3 bytes each, with no header or padding.
    ASSERT_EQ(p.bytes.size(), 32u * 16 * 3);
    EXPECT_EQ(p.at(2, 2), RGB(255, 0, 0));
    // FillRect leaves out the right and bottom edges, so {2, 2, 10, 6} covers x 2..9 and y 2..5.
    // Dot (10, 5) keeps the white of the empty page.
    EXPECT_EQ(p.at(9, 5), RGB(255, 0, 0));
    EXPECT_EQ(p.at(10, 5), RGB(255, 255, 255));
    EXPECT_EQ(p.at(0, 10), RGB(0, 0, 0));
    EXPECT_EQ(p.at(19, 10), RGB(0, 0, 0));
    EXPECT_EQ(p.at(20, 10), RGB(255, 255, 255)); // the last dot of a line is left out
    // The DIB upright: red and white on top, blue and green below.
    EXPECT_EQ(p.at(21, 1), RGB(255, 0, 0));
    EXPECT_EQ(p.at(26, 1), RGB(255, 255, 255));
    EXPECT_EQ(p.at(21, 6), RGB(0, 0, 255));
    EXPECT_EQ(p.at(26, 6), RGB(0, 255, 0));
}

TEST_F(PrinterDc, CallsTheDriverDidNotHookAreDrawnByTheEngine)
{
    // No hooks, so the engine draws into the page and the driver gets none of the drawing calls.
    HDC dc = create(settings(16, 8, 0));
    ASSERT_NE(dc, nullptr);
    ASSERT_GT(start_doc(dc, u"Engine"), 0);
    ASSERT_GT(StartPage(dc), 0);
    RECT rect{1, 1, 4, 3};
    HBRUSH blue = CreateSolidBrush(RGB(0, 0, 255));
    EXPECT_NE(FillRect(dc, &rect, blue), 0);
    MoveToEx(dc, 0, 6, nullptr);
    EXPECT_TRUE(LineTo(dc, 8, 6));
    ASSERT_GT(EndPage(dc), 0);
    ASSERT_GT(EndDoc(dc), 0);
    EXPECT_TRUE(DeleteDC(dc));
    DeleteObject(blue);

    for (const auto& line : calls())
        for (const char* drawing : {"DrvPaint", "DrvLineTo", "DrvBitBlt", "DrvStrokePath"})
            EXPECT_EQ(line.find(drawing), std::string::npos) << line;
    Page p = page(16);
    EXPECT_EQ(p.at(1, 1), RGB(0, 0, 255));
    EXPECT_EQ(p.at(3, 2), RGB(0, 0, 255));
    // FillRect {1, 1, 4, 3} stops at x 3, so x 4 stays white. The line from x 0 to 8 ends at x 7
    // in the default black pen.
    EXPECT_EQ(p.at(4, 2), RGB(255, 255, 255));
    EXPECT_EQ(p.at(7, 6), RGB(0, 0, 0));
}

TEST_F(PrinterDc, DrawingBeforeAPageStartsReachesTheDriverWhichRefusesIt)
{
    HDC dc = create(settings(16, 8));
    ASSERT_NE(dc, nullptr);
    RECT rect{0, 0, 4, 4};
    HBRUSH red = CreateSolidBrush(RGB(255, 0, 0));
    // Refused with no document open, and refused again with a document but no page. Both calls
    // still reach DrvPaint, which is why DrvPaint is counted twice.
    EXPECT_EQ(FillRect(dc, &rect, red), 0);
    ASSERT_GT(start_doc(dc, u"Early"), 0);
    EXPECT_EQ(FillRect(dc, &rect, red), 0);
    EXPECT_TRUE(DeleteDC(dc));
    DeleteObject(red);
    auto lines = calls();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "DrvPaint"), 2);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "DrvStartPage"), 0);
    // A DC deleted with its document open aborts the document.
    EXPECT_NE(std::find(lines.begin(), lines.end(), "DrvEndDoc abort"), lines.end());
    // No page was ever sent, so no output file is created.
    EXPECT_FALSE(fs::exists(output_));
}

TEST_F(PrinterDc, TextReachesTheDriverWithItsCharactersAndGlyphOrigins)
{
    HDC dc = create(settings(96, 40));
    ASSERT_NE(dc, nullptr);
    // A negative height asks for a character height of 20, which gives a cell height near 23.
    HFONT font = CreateFontW(-20, 0, 0, 0, FW_NORMAL, 0, 0, 0, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                             CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH, u"DejaVu Sans");
    ASSERT_NE(font, nullptr);
    SelectObject(dc, font);
    SetBkMode(dc, TRANSPARENT);
    SIZE extent{};
    ASSERT_TRUE(GetTextExtentPoint32W(dc, u"HHH", 3, &extent));
    EXPECT_GT(extent.cx, 20);
    EXPECT_NEAR(extent.cy, 23, 1);
    ASSERT_GT(start_doc(dc, u"Text"), 0);
    ASSERT_GT(StartPage(dc), 0);
    EXPECT_TRUE(TextOutW(dc, 4, 6, u"HHH", 3));
    ASSERT_GT(EndPage(dc), 0);
    ASSERT_GT(EndDoc(dc), 0);
    EXPECT_TRUE(DeleteDC(dc));
    EXPECT_TRUE(DeleteObject(font));

    std::string text_call;
    for (const auto& line : calls())
        if (line.rfind("DrvTextOut", 0) == 0)
            text_call = line;
    std::istringstream words(text_call);
    std::string name, characters;
    LONG x0 = 0, x1 = 0, x2 = 0;
    // The line reads: call name, characters, then one x origin per glyph.
    words >> name >> characters >> x0 >> x1 >> x2;
    EXPECT_EQ(characters, "HHH");
    EXPECT_EQ(x0, 4);
    // The same glyph three times: equal steps of one advance.
    EXPECT_GT(x1, x0);
    EXPECT_NEAR(x2 - x1, x1 - x0, 1);
    // The last origin plus one advance should end where the string's measured extent ends,
    // starting from x 4.
    EXPECT_NEAR(x2 + (x1 - x0), 4 + extent.cx, 1);

    Page p = page(96);
    int ink = 0;
    for (LONG y = 0; y < 40; ++y)
        for (LONG x = 0; x < 96; ++x)
            if (p.at(x, y) == RGB(0, 0, 0)) {
                ++ink;
                EXPECT_TRUE(x >= 4 && x < 4 + extent.cx && y >= 6 && y < 6 + extent.cy) << x << "," << y;
            }
    EXPECT_GT(ink, 30);
}

TEST_F(PrinterDc, DcsOnOneLibraryShareOneEnabledDriver)
{
    HDC first = create(settings(8, 8));
    HDC second = create(settings(8, 8));
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_TRUE(DeleteDC(first));
    auto after_first = calls();
    // Deleting the first DC keeps the driver enabled, because the second DC still uses it.
    EXPECT_EQ(std::count(after_first.begin(), after_first.end(), "DrvEnableDriver"), 1);
    EXPECT_EQ(std::count(after_first.begin(), after_first.end(), "DrvDisableDriver"), 0);
    EXPECT_TRUE(DeleteDC(second));
    auto after_second = calls();
    // The driver is shared, but each DC gets its own PDEV. The driver is disabled only as the last
    // DC goes.
    EXPECT_EQ(std::count(after_second.begin(), after_second.end(), "DrvEnablePDEV"), 2);
    EXPECT_EQ(after_second.back(), "DrvDisableDriver");
    // A DC that is already deleted is refused.
    EXPECT_FALSE(DeleteDC(second));
}

TEST_F(PrinterDc, DocumentsOnAnInstalledPrinterBecomeJobs)
{
    HKEY key = nullptr;
    // Creating the printer's registry key is enough for OpenPrinterW to find the printer by name.
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, spool::printer_key(u"Card Printer").c_str(), 0, nullptr, 0,
                              KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    RegCloseKey(key);
    HANDLE printer = nullptr;
    std::u16string name = u"Card Printer";
    ASSERT_TRUE(OpenPrinterW(name.data(), &printer, nullptr));
    Settings s = settings(8, 4);
    HDC dc = create_printer_dc(kDriverPath, &s.dm, printer);
    ASSERT_NE(dc, nullptr);
    // HORZRES and VERTRES follow the width and height set in the settings.
    EXPECT_EQ(GetDeviceCaps(dc, HORZRES), 8);
    EXPECT_EQ(GetDeviceCaps(dc, VERTRES), 4);
    EXPECT_EQ(GetDeviceCaps(dc, LOGPIXELSY), 300);
    int job = start_doc(dc, u"Card job");
    ASSERT_GT(job, 0);
    ASSERT_GT(StartPage(dc), 0);
    ASSERT_GT(EndPage(dc), 0);
    ASSERT_GT(EndDoc(dc), 0);
    EXPECT_TRUE(DeleteDC(dc));
    EXPECT_TRUE(ClosePrinter(printer));

    auto record = spool::read_job(static_cast<DWORD>(job));
    ASSERT_TRUE(record.has_value());
    EXPECT_EQ(record->state, spool::JobState::complete);
    EXPECT_EQ(record->document, u"Card job");
    EXPECT_EQ(record->pages, 1u);
    // The page was never drawn on, so the job data is the whole 8 x 4 page in white: all bytes
    // 0xFF.
    EXPECT_EQ(read_file(spool::job_data_path(static_cast<DWORD>(job))), std::string(8 * 4 * 3, '\xFF'));
}

TEST_F(PrinterDc, AMissingDriverLibraryMakesNoDc)
{
    Settings s = settings(8, 8);
    SetLastError(rk::test::kLastErrorSentinel);
    EXPECT_EQ(create_printer_dc(u"C:\\Windows\\System32\\spool\\drivers\\x64\\3\\none.dll", &s.dm, printer_), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
    SetLastError(rk::test::kLastErrorSentinel);
    // A handle that no DC was made under is refused with ERROR_INVALID_HANDLE.
    EXPECT_EQ(StartPage(reinterpret_cast<HDC>(static_cast<uintptr_t>(0x1234))), SP_ERROR);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

TEST_F(PrinterDc, ModeSettersKeepTheModeOnAValueTheyDoNotKnow)
{
    Settings s = settings(8, 8);
    HDC dc = create(s);
    ASSERT_NE(dc, nullptr);
    struct Case {
        const char* name;
        int (*set)(HDC, int);
        int first;   // what a new DC has
        int known;   // a value the setter takes
        int unknown; // one it refuses
    };
    const Case cases[] = {
        {"SetBkMode", SetBkMode, OPAQUE, TRANSPARENT, 7},
        {"SetROP2", SetROP2, R2_COPYPEN, R2_BLACK, R2_WHITE + 1},
        {"SetStretchBltMode", SetStretchBltMode, BLACKONWHITE, HALFTONE, 0},
        {"SetPolyFillMode", SetPolyFillMode, ALTERNATE, WINDING, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each setter returns the mode it replaced, so the first call returns the mode a new DC
        // starts with.
        EXPECT_EQ(c.set(dc, c.known), c.first);
        SetLastError(rk::test::kLastErrorSentinel);
        // A refused value returns 0 and sets ERROR_INVALID_PARAMETER.
        EXPECT_EQ(c.set(dc, c.unknown), 0);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
        EXPECT_EQ(c.set(dc, c.first), c.known); // the refused value changed nothing
        SetLastError(rk::test::kLastErrorSentinel);
        // The same setter on a handle that is no DC also returns 0, but sets ERROR_INVALID_HANDLE
        // instead.
        EXPECT_EQ(c.set(reinterpret_cast<HDC>(static_cast<uintptr_t>(0x1234)), c.known), 0);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    }
    DeleteDC(dc);
}
