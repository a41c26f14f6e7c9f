// Spooler documents: opening installed printers, jobs with their spool files and records,
// WritePrinter and its errors, aborting, printer data, and file printers.
#include "spool.h"
#include "test_root.h"

#include <rkplatform/strings.h>
#include <rkplatform/system.h>
#include <rkplatform/windows.h>
#include <rkplatform/winspool.h>

#include <fstream>
#include <iterator>
#include <string>

namespace fs = std::filesystem;
using namespace rk::platform;
using rk::test::kLastErrorSentinel;

namespace {

// Returns the whole file as bytes, with no newline translation; a missing file gives an empty
// string, because the stream fails and the iterator starts at its end.
std::string read_file(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Each test runs on its own root from RootTest, so registry keys, spool files and the files under
// root_.path() start empty in every test.
class SpoolDocs : public rk::test::RootTest {
protected:
    // Installs a printer in the registry, with one value of printer data.
    void install(const std::u16string& name)
    {
        // The key is created with the printer's data subkey in one call, which also creates the
        // printer's own key. That is enough for OpenPrinterW to accept the name in these tests.
        HKEY key = nullptr;
        std::u16string path = spool::printer_key(name) + u"\\PrinterDriverData";
        ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                                  nullptr),
                  ERROR_SUCCESS);
        // Four bytes whose last is 4; PrinterDataComesFromThePrintersKey checks needed == 4 and
        // data[3] == 4 against this value.
        const BYTE data[] = {1, 2, 3, 4};
        ASSERT_EQ(RegSetValueExW(key, u"Model", 0, REG_BINARY, data, sizeof data), ERROR_SUCCESS);
        RegCloseKey(key);
    }

    HANDLE open(const std::u16string& name)
    {
        HANDLE printer = nullptr;
        // OpenPrinterW takes a non-const name pointer, so a private copy is passed rather than the
        // caller's string.
        std::u16string copy = name;
        // EXPECT rather than ASSERT, so a failed open records the error code and returns nullptr,
        // and the test goes on to fail at the next call.
        EXPECT_TRUE(OpenPrinterW(copy.data(), &printer, nullptr)) << GetLastError();
        return printer;
    }

    // Starts a level 1 document and returns the job id, or 0 on failure with the error left in
    // GetLastError. Passing a null datatype leaves pDatatype null, which EachDocumentGetsANewJob
    // relies on to see RAW filled in.
    static DWORD start(HANDLE printer, const char16_t* name, const char16_t* datatype = u"RAW")
    {
        // DOC_INFO_1W holds non-const pointers, so the strings are copied into locals that live
        // until StartDocPrinterW returns.
        std::u16string doc = name, type = datatype != nullptr ? datatype : u"";
        DOC_INFO_1W info{doc.data(), nullptr, datatype != nullptr ? type.data() : nullptr};
        return StartDocPrinterW(printer, 1, reinterpret_cast<LPBYTE>(&info));
    }

    // Writes all bytes in one call and checks the reported count: the full size on success and 0
    // on failure, so a partial write fails the expectation.
    static BOOL write(HANDLE printer, const std::string& bytes)
    {
        DWORD written = 0;
        BOOL ok = WritePrinter(printer, const_cast<char*>(bytes.data()), static_cast<DWORD>(bytes.size()), &written);
        EXPECT_EQ(written, ok ? bytes.size() : 0u);
        return ok;
    }
};

} // namespace

// Every per-document call on a handle with no open document must fail with ERROR_SPL_NO_STARTDOC;
// the file printer needs no registry setup for this.
TEST_F(SpoolDocs, DocumentCallsWithoutADocumentFailWithNoStartDoc)
{
    HANDLE printer = open_file_printer(root_.path() / "out.prn");
    struct Case {
        const char* name;
        BOOL (*call)(HANDLE);
    };
    const Case cases[] = {
        {"WritePrinter", [](HANDLE p) {
             // Starts at 7 so the expectation below proves the failing call reset the count to 0
             // rather than leaving it untouched.
             DWORD written = 7;
             char byte = 'x';
             BOOL ok = WritePrinter(p, &byte, 1, &written);
             EXPECT_EQ(written, 0u);
             return ok;
         }},
        {"StartPagePrinter", &StartPagePrinter},
        {"EndPagePrinter", &EndPagePrinter},
        {"EndDocPrinter", &EndDocPrinter},
        {"AbortPrinter", &AbortPrinter},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The sentinel is set before each call, so a call that fails without setting its own error
        // is caught by the comparison below.
        SetLastError(kLastErrorSentinel);
        EXPECT_FALSE(c.call(printer));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SPL_NO_STARTDOC));
    }
    EXPECT_TRUE(ClosePrinter(printer));
    // After ClosePrinter the handle is stale: even with a null count pointer the call must report
    // ERROR_INVALID_HANDLE.
    SetLastError(kLastErrorSentinel);
    char byte = 'x';
    EXPECT_FALSE(WritePrinter(printer, &byte, 1, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

TEST_F(SpoolDocs, ADocumentBecomesACompleteJobWithItsBytesAndRecord)
{
    // Installed as "Card Printer" but opened as "card printer": opening matches the name without
    // regard to case, and the job records the name as it was opened.
    install(u"Card Printer");
    HANDLE printer = open(u"card printer");
    DWORD id = start(printer, u"Card 1");
    ASSERT_NE(id, 0u) << GetLastError();
    // Right after StartDocPrinterW the job record already exists and is marked spooling, before
    // any byte is written.
    auto spooling = spool::read_job(id);
    ASSERT_TRUE(spooling.has_value());
    EXPECT_EQ(spooling->state, spool::JobState::spooling);

    EXPECT_TRUE(StartPagePrinter(printer));
    EXPECT_TRUE(write(printer, "\033MASTER\r"));
    EXPECT_TRUE(write(printer, std::string("\0\1\2", 3)));
    EXPECT_TRUE(EndPagePrinter(printer));
    EXPECT_TRUE(EndDocPrinter(printer));

    // The spool file holds both writes in order: 8 bytes, then 3 including a zero byte, 11 in all,
    // which is also the size recorded below.
    EXPECT_EQ(read_file(spool::job_data_path(id)), std::string("\033MASTER\r\0\1\2", 11));
    auto job = spool::read_job(id);
    ASSERT_TRUE(job.has_value());
    EXPECT_EQ(job->state, spool::JobState::complete);
    EXPECT_EQ(job->document, u"Card 1");
    EXPECT_EQ(job->datatype, u"RAW");
    EXPECT_EQ(job->printer, u"card printer");
    EXPECT_EQ(job->size, 11u);
    EXPECT_EQ(job->pages, 1u);
    EXPECT_NE(job->submitted, 0u);
    // The spool file lies in the PRINTERS folder of the mapped system spool directory.
    EXPECT_EQ(spool::job_data_path(id).parent_path(), map_path(u"C:\\Windows\\System32\\spool\\PRINTERS"));
    EXPECT_TRUE(ClosePrinter(printer));
}

TEST_F(SpoolDocs, EachDocumentGetsANewJob)
{
    install(u"Card Printer");
    // Two handles on one printer can each hold an open document at the same time.
    HANDLE first = open(u"Card Printer");
    HANDLE second = open(u"Card Printer");
    DWORD a = start(first, u"A");
    DWORD b = start(second, u"B");
    ASSERT_NE(a, 0u);
    ASSERT_NE(b, 0u);
    EXPECT_NE(a, b);
    EXPECT_TRUE(EndDocPrinter(first));
    // A null datatype here; the job record below shows RAW in its place.
    DWORD c = start(first, u"C", nullptr);
    // Ids keep growing: the third job gets a larger id than both earlier ones.
    EXPECT_GT(c, std::max(a, b));
    EXPECT_TRUE(EndDocPrinter(second));
    EXPECT_TRUE(ClosePrinter(first)); // ends C
    EXPECT_TRUE(ClosePrinter(second));
    // list_jobs returns the jobs in creation order, so C, started last, is the third entry.
    auto jobs = spool::list_jobs();
    ASSERT_EQ(jobs.size(), 3u);
    for (const auto& job : jobs)
        EXPECT_EQ(job.state, spool::JobState::complete);
    EXPECT_EQ(jobs[2].document, u"C");
    EXPECT_EQ(jobs[2].datatype, u"RAW");
}

TEST_F(SpoolDocs, AbortingRemovesTheJob)
{
    install(u"Card Printer");
    HANDLE printer = open(u"Card Printer");
    // The job is aborted after a write, so both its record and its partly written spool file must
    // be removed.
    DWORD id = start(printer, u"Gone");
    ASSERT_NE(id, 0u);
    EXPECT_TRUE(write(printer, "partial"));
    EXPECT_TRUE(AbortPrinter(printer));
    EXPECT_FALSE(spool::read_job(id).has_value());
    EXPECT_FALSE(fs::exists(spool::job_data_path(id)));
    EXPECT_TRUE(spool::list_jobs().empty());
    EXPECT_TRUE(ClosePrinter(printer));
}

TEST_F(SpoolDocs, StartingADocumentChecksItsRequest)
{
    install(u"Card Printer");
    HANDLE printer = open(u"Card Printer");
    std::u16string name = u"Doc";
    // One info block is reused for every case; only pDatatype changes between cases.
    DOC_INFO_1W info{name.data(), nullptr, nullptr};
    struct Case {
        const char* name;
        DWORD level;
        const char16_t* datatype;
        DWORD error;
    };
    const Case cases[] = {
        {"level 2", 2, u"RAW", ERROR_INVALID_LEVEL},
        {"a data type the spooler cannot carry", 1, u"NT EMF 1.008", ERROR_INVALID_DATATYPE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The copy lives until the end of the iteration, so pDatatype stays valid for the
        // StartDocPrinterW call.
        std::u16string type = c.datatype;
        info.pDatatype = type.data();
        SetLastError(kLastErrorSentinel);
        EXPECT_EQ(StartDocPrinterW(printer, c.level, reinterpret_cast<LPBYTE>(&info)), 0u);
        EXPECT_EQ(GetLastError(), c.error);
    }
    // With one document already open on the handle, a second start fails with
    // ERROR_INVALID_PRINTER_STATE. ClosePrinter then ends the first, which leaves exactly one job.
    ASSERT_NE(start(printer, u"First"), 0u);
    SetLastError(kLastErrorSentinel);
    EXPECT_EQ(start(printer, u"Second"), 0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PRINTER_STATE));
    EXPECT_TRUE(ClosePrinter(printer));
    EXPECT_EQ(spool::list_jobs().size(), 1u);
}

TEST_F(SpoolDocs, OnlyInstalledPrintersOpen)
{
    install(u"Card Printer");
    // An unknown name, an empty name and a path into the printer's subkey must all fail the same
    // way.
    for (const char16_t* name : {u"Other Printer", u"", u"Card Printer\\PrinterDriverData"}) {
        SCOPED_TRACE(to_utf8(name));
        std::u16string copy = name;
        // Preset to a non-null value so the test proves a failed open writes nullptr back.
        HANDLE printer = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(1));
        SetLastError(kLastErrorSentinel);
        EXPECT_FALSE(OpenPrinterW(copy.data(), &printer, nullptr));
        EXPECT_EQ(printer, nullptr);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PRINTER_NAME));
    }
}

TEST_F(SpoolDocs, PrinterDataComesFromThePrintersKey)
{
    install(u"Card Printer");
    HANDLE printer = open(u"Card Printer");
    std::u16string model = u"Model", missing = u"\033V\r";
    DWORD type = 0, needed = 0;
    BYTE small[2] = {};
    // A 2-byte buffer for the 4-byte value gives ERROR_MORE_DATA and still reports the 4 bytes
    // needed.
    EXPECT_EQ(GetPrinterDataW(printer, model.data(), &type, small, sizeof small, &needed),
              static_cast<DWORD>(ERROR_MORE_DATA));
    EXPECT_EQ(needed, 4u);
    BYTE data[16] = {};
    EXPECT_EQ(GetPrinterDataW(printer, model.data(), &type, data, sizeof data, &needed), static_cast<DWORD>(ERROR_SUCCESS));
    EXPECT_EQ(type, static_cast<DWORD>(REG_BINARY));
    EXPECT_EQ(needed, 4u);
    EXPECT_EQ(data[3], 4);
    // In this fixture a name with no registry value gives ERROR_FILE_NOT_FOUND.
    EXPECT_EQ(GetPrinterDataW(printer, missing.data(), &type, data, sizeof data, &needed),
              static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    EXPECT_TRUE(ClosePrinter(printer));

    // A file printer has no printer data at all; once closed, its handle gives
    // ERROR_INVALID_HANDLE instead.
    HANDLE file = open_file_printer(root_.path() / "x.prn");
    EXPECT_EQ(GetPrinterDataW(file, model.data(), &type, data, sizeof data, &needed),
              static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    EXPECT_TRUE(ClosePrinter(file));
    EXPECT_EQ(GetPrinterDataW(file, model.data(), &type, data, sizeof data, &needed),
              static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

// A file printer makes no spool jobs: each document replaces the file's contents when it ends, and
// an aborted document removes the file.
TEST_F(SpoolDocs, AFilePrinterWritesEachDocumentIntoItsFile)
{
    fs::path out = root_.path() / "card.prn";
    HANDLE printer = open_file_printer(out);
    ASSERT_NE(printer, nullptr);
    ASSERT_NE(start(printer, u"one"), 0u);
    EXPECT_TRUE(write(printer, "first document"));
    EXPECT_TRUE(EndDocPrinter(printer));
    EXPECT_EQ(read_file(out), "first document");

    ASSERT_NE(start(printer, u"two"), 0u);
    EXPECT_TRUE(write(printer, "second"));
    EXPECT_TRUE(EndDocPrinter(printer));
    // The second document replaced the first rather than adding to it.
    EXPECT_EQ(read_file(out), "second");
    EXPECT_TRUE(spool::list_jobs().empty());

    ASSERT_NE(start(printer, u"three"), 0u);
    EXPECT_TRUE(write(printer, "half"));
    EXPECT_TRUE(AbortPrinter(printer));
    // The abort removes the file, including the earlier document's contents.
    EXPECT_FALSE(fs::exists(out));
    EXPECT_TRUE(ClosePrinter(printer));
}
