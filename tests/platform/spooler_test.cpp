// The spooler: drivers, monitors and printers installed in the registry and listed back, printer
// information and data, job control, and jobs despooled through a language monitor (the test
// monitor rktestlangmon) onto the file port.
#include "spool.h"
#include "test_language_monitor.h"
#include "test_root.h"

#include <rkplatform/strings.h>
#include <rkplatform/system.h>
#include <rkplatform/usbports.h>
#include <rkplatform/winreg.h>
#include <rkplatform/winspool.h>
#include <rkplatform/winspool_info.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <mutex>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using namespace rk::platform;
using rk::test::kLastErrorSentinel;

namespace {

// Names shared by the fixture and the tests: the monitor's name and library, the driver with the
// monitor, the driver without one, and the printer.
constexpr char16_t kMonitor[] = u"Test Language Monitor";
constexpr char16_t kMonitorDll[] = u"rktestlangmon.dll";
constexpr char16_t kDriver[] = u"Test Card Driver";
constexpr char16_t kPlainDriver[] = u"Test Plain Driver";
constexpr char16_t kPrinter[] = u"Card Printer";
// Where the file port writes the documents that name no file of their own.
constexpr char16_t kOutput[] = u"C:\\port-output.prn";
// Generous bound for waits that end as soon as the spooler is done; only a broken spooler meets it.
constexpr DWORD kJobTimeout = 60000;

// Reads the whole file as bytes; gives an empty string when the file does not exist.
std::string read_file(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Bytes whose order a test can see: every position holds a different pattern.
std::string job_bytes(size_t size, int seed)
{
    // Each byte is (i*7 + i/251 + seed) mod 256. With seed 3, i=0 gives 3, i=1 gives 10 and i=251
    // gives 225. The i/251 term makes positions 256 apart differ: with seed 0, i=0 gives 0 but
    // i=256 gives 1.
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>((i * 7 + i / 251 + static_cast<size_t>(seed)) & 0xFF);
    return bytes;
}

// Byte strings compared with a short account of the first difference, not the whole bytes.
::testing::AssertionResult same_bytes(const std::string& actual, const std::string& expected)
{
    // Equal strings pass at once; otherwise the loop finds the first differing index. For "abc"
    // against "abd" it stops at 2, and for a prefix it stops at the shorter length.
    if (actual == expected)
        return ::testing::AssertionSuccess();
    size_t at = 0;
    while (at < actual.size() && at < expected.size() && actual[at] == expected[at])
        ++at;
    return ::testing::AssertionFailure() << actual.size() << " bytes where " << expected.size()
                                         << " were expected; first difference at " << at;
}

// A caller's buffer for records with their strings, aligned for the records.
class RecordBuffer {
public:
    // Rounds the byte count up to whole 8-byte words and adds one spare word. 1024 bytes gives 129
    // words (1032 bytes), and 0 bytes still gives one word, so data() is never null when passed to
    // a sizing call.
    explicit RecordBuffer(DWORD bytes) : words_((bytes + 7) / 8 + 1) {}
    LPBYTE data() { return reinterpret_cast<LPBYTE>(words_.data()); }
    // Reports the rounded size, which can exceed the byte count the constructor was given.
    DWORD size() const { return static_cast<DWORD>(words_.size() * 8); }
    // The storage is uint64_t, so the records the spooler writes at its start are 8-byte aligned
    // for the casts.
    template <class T>
    const T* as() const { return reinterpret_cast<const T*>(words_.data()); }

private:
    std::vector<uint64_t> words_;
};

// One call of the job progress listener: job id, bytes written so far, job total and status bits.
struct Progress {
    DWORD job;
    uint64_t written;
    uint64_t total;
    DWORD status;
};

// Each test gets a fresh root with the test language monitor library placed and loaded, driver
// files in the driver directory, and a progress listener. TearDown undoes these in reverse order.
class SpoolerTest : public rk::test::RootTest {
protected:
    void SetUp() override
    {
        std::u16string system = system_directory();
        // The built library is copied into the mapped system directory under the monitor's DLL
        // name, so both AddMonitorW and LoadLibraryW find it there.
        rk::test::place_library("librktestlangmon.so", system + u"\\" + kMonitorDll);
        monitor_module_ = LoadLibraryW((system + u"\\" + kMonitorDll).c_str());
        ASSERT_NE(monitor_module_, nullptr);
        // The test keeps its own handle on the module to reach the monitor's record. Tests read
        // that record only through with_monitor, under the record's lock.
        auto record = reinterpret_cast<rk::test::LanguageMonitorRecordFn>(
            GetProcAddress(monitor_module_, "rk_test_langmon_record"));
        ASSERT_NE(record, nullptr);
        monitor_ = record();
        WCHAR folder[MAX_PATH] = {};
        DWORD needed = 0;
        // The buffer size is given in bytes, so sizeof folder (MAX_PATH wide characters) is the
        // right value here.
        ASSERT_TRUE(GetPrinterDriverDirectoryW(nullptr, nullptr, 1, reinterpret_cast<LPBYTE>(folder), sizeof folder,
                                               &needed));
        driver_folder_ = wide_view(folder);
        // Placed before any driver is added; add_driver names these files, and a name missing here
        // gives ERROR_FILE_NOT_FOUND.
        for (const char* file : {"rknt.dll", "rkntui.dll", "rkcard.dat", "rkhelp.chm"}) {
            std::ofstream out(map_path(driver_folder_ + u"\\" + to_utf16(file)), std::ios::binary);
            out << "contents of " << file;
        }
        // The listener captures this, so TearDown must clear it before the fixture is destroyed;
        // progress_lock_ guards the vector.
        set_job_progress_listener([this](DWORD job, uint64_t written, uint64_t total, DWORD status) {
            std::lock_guard guard(progress_lock_);
            progress_.push_back({job, written, total, status});
        });
    }

    void TearDown() override
    {
        // The listener is cleared first and the spooler stopped next, so nothing can call into the
        // fixture or the monitor library after it is freed.
        set_job_progress_listener(nullptr);
        stop_spooler();
        if (monitor_module_ != nullptr)
            FreeLibrary(monitor_module_);
    }

    // Level 2 record with a null environment; AddMonitorW fails if the DLL cannot be loaded.
    static BOOL add_monitor(const char16_t* name, const char16_t* dll)
    {
        std::u16string n = name, d = dll;
        MONITOR_INFO_2W info{n.data(), nullptr, d.data()};
        return AddMonitorW(nullptr, 2, reinterpret_cast<LPBYTE>(&info));
    }

    // Adds a version 3 x64 driver that names the monitor and the files placed in SetUp; an empty
    // monitor name gives a driver without a language monitor.
    static BOOL add_driver(const char16_t* name, const char16_t* monitor, const char16_t* driver_file = u"rknt.dll")
    {
        std::u16string n = name, env = u"Windows x64", drv = driver_file, data = u"rkcard.dat",
                       config = u"rkntui.dll", help = u"rkhelp.chm", mon = monitor, type = u"RAW";
        DRIVER_INFO_3W info{};
        info.cVersion = 3;
        info.pName = n.data();
        info.pEnvironment = env.data();
        info.pDriverPath = drv.data();
        info.pDataFile = data.data();
        info.pConfigFile = config.data();
        info.pHelpFile = help.data();
        info.pMonitorName = mon.data();
        info.pDefaultDataType = type.data();
        return AddPrinterDriverW(nullptr, 3, reinterpret_cast<LPBYTE>(&info));
    }

    // The default settings record the printers are added with: the public part and 16 bytes
    // of the driver's own.
    static std::vector<BYTE> settings_record()
    {
        // The default settings: DEVMODEW followed by 16 bytes of driver data, 0xA0 through 0xAF.
        // GetPrinterGivesEachLevelWithTheDefaultSettings compares the stored record with this one
        // byte for byte.
        std::vector<BYTE> record(sizeof(DEVMODEW) + 16, 0);
        DEVMODEW head{};
        wide_copy(head.dmDeviceName, CCHDEVICENAME, kPrinter);
        head.dmSpecVersion = DM_SPECVERSION;
        head.dmSize = sizeof(DEVMODEW);
        // dmSize plus dmDriverExtra is the full record length that readers of the settings use.
        head.dmDriverExtra = 16;
        head.dmFields = DM_ORIENTATION | DM_COPIES;
        head.dmOrientation = DMORIENT_LANDSCAPE;
        head.dmCopies = 3;
        std::memcpy(record.data(), &head, sizeof head);
        for (size_t i = 0; i < 16; ++i)
            record[sizeof head + i] = static_cast<BYTE>(0xA0 + i);
        return record;
    }

    // Returns the new printer's handle, or nullptr with the error in GetLastError; callers must
    // close the handle.
    static HANDLE add_printer(const char16_t* name, const char16_t* port, const char16_t* driver,
                              DWORD attributes = 0xA00)
    {
        std::u16string n = name, p = port, d = driver, processor = u"WinPrint", type = u"RAW";
        std::vector<BYTE> settings = settings_record();
        PRINTER_INFO_2W info{};
        info.pPrinterName = n.data();
        info.pPortName = p.data();
        info.pDriverName = d.data();
        info.pPrintProcessor = processor.data();
        info.pDatatype = type.data();
        // Points into the local vector, which lives until AddPrinterW returns.
        info.pDevMode = reinterpret_cast<DEVMODEW*>(settings.data());
        info.Attributes = attributes;
        return AddPrinterW(nullptr, 2, reinterpret_cast<LPBYTE>(&info));
    }

    // The test monitor, a driver that names it, and a printer of that driver on the file port.
    void install()
    {
        ASSERT_TRUE(add_monitor(kMonitor, kMonitorDll)) << GetLastError();
        ASSERT_TRUE(add_driver(kDriver, kMonitor)) << GetLastError();
        // Documents that name no output file are written by the file port to kOutput.
        ASSERT_EQ(configure_file_port(kOutput), static_cast<DWORD>(ERROR_SUCCESS));
        HANDLE printer = add_printer(kPrinter, u"FILE:", kDriver);
        ASSERT_NE(printer, nullptr) << GetLastError();
        // Only the install is needed here; tests open their own handles with the access they
        // require.
        ClosePrinter(printer);
    }

    // install(), with the printer paused so that jobs wait in its queue: a handle with every
    // right (to resume it) and a user's handle.
    void install_paused(HANDLE& admin, HANDLE& printer)
    {
        install();
        admin = open(kPrinter, PRINTER_ALL_ACCESS);
        // The pause needs PRINTER_ALL_ACCESS; jobs printed through the user's handle then stay
        // queued until resumed.
        ASSERT_TRUE(SetPrinterW(admin, 0, nullptr, PRINTER_CONTROL_PAUSE));
        printer = open(kPrinter);
    }

    // Host path of the file port's default output file.
    static fs::path output() { return map_path(kOutput); }

    static HANDLE open(const char16_t* name, ACCESS_MASK access = PRINTER_ACCESS_USE)
    {
        std::u16string copy = name;
        // The requested access decides what the handle may do. PRINTER_ACCESS_USE is refused for
        // SetPrinterW level 2, SetPrinterDataW and DeletePrinter.
        PRINTER_DEFAULTSW defaults{nullptr, nullptr, access};
        HANDLE printer = nullptr;
        EXPECT_TRUE(OpenPrinterW(copy.data(), &printer, &defaults)) << GetLastError();
        return printer;
    }

    // Spools one document; `output_file` names the file the file port writes it to.
    static DWORD print(HANDLE printer, const std::string& bytes, const char16_t* document = u"Card",
                       const std::u16string& output_file = {})
    {
        std::u16string doc = document, type = u"RAW", out = output_file;
        // A null pOutputFile sends the document to kOutput; a name sends it to that file instead.
        DOC_INFO_1W info{doc.data(), out.empty() ? nullptr : out.data(), type.data()};
        DWORD id = StartDocPrinterW(printer, 1, reinterpret_cast<LPBYTE>(&info));
        EXPECT_NE(id, 0u) << GetLastError();
        EXPECT_TRUE(StartPagePrinter(printer));
        // Written in uneven pieces, as a driver's page ends come.
        for (size_t at = 0; at < bytes.size();) {
            // Piece size is 1500 + at % 3000. From 0 the pieces are 1500, then 3000 each, since
            // every later start is 1500 mod 3000. The last piece is cut to what remains: 20000
            // bytes go as 1500, six times 3000, then 500.
            size_t piece = std::min<size_t>(bytes.size() - at, 1500 + at % 3000);
            DWORD written = 0;
            EXPECT_TRUE(WritePrinter(printer, const_cast<char*>(bytes.data() + at), static_cast<DWORD>(piece), &written));
            at += piece;
        }
        EXPECT_TRUE(EndPagePrinter(printer));
        EXPECT_TRUE(EndDocPrinter(printer)) << GetLastError();
        return id;
    }

    // Returns the job's status bits, or 0xFFFFFFFF when GetJobW fails, such as for a job that no
    // longer exists.
    static DWORD job_status(HANDLE printer, DWORD id)
    {
        RecordBuffer buffer(1024);
        DWORD needed = 0;
        if (!GetJobW(printer, id, 1, buffer.data(), buffer.size(), &needed))
            return 0xFFFFFFFFu;
        return buffer.as<JOB_INFO_1W>()->Status;
    }

    // Returns a copy under the lock, so the port thread can keep adding entries while the test
    // reads.
    std::vector<Progress> progress()
    {
        std::lock_guard guard(progress_lock_);
        return progress_;
    }

    // Runs the reader under the monitor record's lock and returns its result by value, so no
    // reference into the record escapes the lock.
    template <class T>
    T with_monitor(const std::function<T(rk::test::LanguageMonitorRecord&)>& read)
    {
        std::lock_guard guard(monitor_->lock);
        return read(*monitor_);
    }

    std::vector<std::string> monitor_calls()
    {
        return with_monitor<std::vector<std::string>>([](auto& r) { return r.calls; });
    }

    HMODULE monitor_module_ = nullptr;
    rk::test::LanguageMonitorRecord* monitor_ = nullptr;
    std::u16string driver_folder_;
    std::mutex progress_lock_; // the listener runs on the port thread
    std::vector<Progress> progress_;
};

// Runs tests/platform/spool_probe.cpp as a second process on this root (RK_ROOT is inherited);
// its output, with "exit <status>" appended when it failed.
std::string run_spool_probe(const std::vector<std::string>& args)
{
    // The probe runs with this process's environment, so it works on the same root.
    std::string program = rk::test::built_program("spool_probe").string();
    std::vector<std::string> text{program};
    text.insert(text.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : text)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    int output[2];
    // O_CLOEXEC keeps both pipe ends out of the child except the write end, which is duplicated as
    // its stdout; otherwise the read below would never see end of file.
    if (pipe2(output, O_CLOEXEC) != 0)
        return std::string("pipe: ") + std::strerror(errno);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
    pid_t pid = -1;
    int error = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(output[1]);
    std::string out;
    char buffer[512];
    ssize_t n;
    // Reads to end of file before waiting, so a child that fills the pipe cannot block on a parent
    // waiting for it. A read interrupted by a signal is retried.
    while ((n = ::read(output[0], buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR))
        if (n > 0)
            out.append(buffer, static_cast<size_t>(n));
    ::close(output[0]);
    // The spawn error is checked only after the pipe is drained and closed, so no descriptor is
    // left open on this path.
    if (error != 0)
        return "posix_spawn: " + std::string(std::strerror(error));
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // The appended value is the raw waitpid status, not the exit code, so success is the only case
    // that leaves the output unchanged.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        out += "exit " + std::to_string(status) + "\n";
    return out;
}

// The documents of the printer's jobs, in queue order.
std::vector<std::u16string> listed_documents(HANDLE printer)
{
    // The first call with no buffer only sizes it; up to 10 jobs from position 0 are listed at
    // level 1.
    DWORD needed = 0, returned = 0;
    EnumJobsW(printer, 0, 10, 1, nullptr, 0, &needed, &returned);
    RecordBuffer jobs(needed);
    if (!EnumJobsW(printer, 0, 10, 1, jobs.data(), jobs.size(), &needed, &returned))
        return {u"EnumJobsW failed"};
    std::vector<std::u16string> out;
    for (DWORD i = 0; i < returned; ++i)
        out.emplace_back(wide_view(jobs.as<JOB_INFO_1W>()[i].pDocument));
    return out;
}

// True when any recorded monitor call starts with the prefix, for example "ClosePort".
bool has_call(const std::vector<std::string>& calls, const std::string& prefix)
{
    return std::any_of(calls.begin(), calls.end(), [&](const std::string& c) { return c.starts_with(prefix); });
}

} // namespace

TEST_F(SpoolerTest, InstalledDriverMonitorAndPrinterAreListedBack)
{
    install();

    DWORD needed = 0, returned = 0;
    // A null buffer fails with ERROR_INSUFFICIENT_BUFFER and fills needed, which sizes the second
    // call.
    EXPECT_FALSE(EnumPrintersW(PRINTER_ENUM_LOCAL, nullptr, 2, nullptr, 0, &needed, &returned));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    RecordBuffer printers(needed);
    ASSERT_TRUE(EnumPrintersW(PRINTER_ENUM_LOCAL, nullptr, 2, printers.data(), printers.size(), &needed, &returned));
    ASSERT_EQ(returned, 1u);
    const auto& listed = *printers.as<PRINTER_INFO_2W>();
    EXPECT_EQ(wide_view(listed.pPrinterName), kPrinter);
    EXPECT_EQ(wide_view(listed.pPortName), u"FILE:");
    EXPECT_EQ(wide_view(listed.pDriverName), kDriver);
    // The spooler adds PRINTER_ATTRIBUTE_LOCAL to the attributes the printer was added with.
    EXPECT_EQ(listed.Attributes, 0xA00u | PRINTER_ATTRIBUTE_LOCAL);

    needed = 0;
    // The ANSI listing of the same printer converts the strings to narrow ones.
    EnumPrintersA(PRINTER_ENUM_LOCAL, nullptr, 2, nullptr, 0, &needed, &returned);
    RecordBuffer ansi(needed);
    ASSERT_TRUE(EnumPrintersA(PRINTER_ENUM_LOCAL, nullptr, 2, ansi.data(), ansi.size(), &needed, &returned));
    EXPECT_STREQ(ansi.as<PRINTER_INFO_2A>()->pDriverName, "Test Card Driver");
    EXPECT_STREQ(ansi.as<PRINTER_INFO_2A>()->pPortName, "FILE:");

    needed = 0;
    EnumPrinterDriversW(nullptr, nullptr, 3, nullptr, 0, &needed, &returned);
    RecordBuffer drivers(needed);
    ASSERT_TRUE(EnumPrinterDriversW(nullptr, nullptr, 3, drivers.data(), drivers.size(), &needed, &returned));
    ASSERT_EQ(returned, 1u);
    const auto& driver = *drivers.as<DRIVER_INFO_3W>();
    EXPECT_EQ(driver.cVersion, 3u);
    EXPECT_EQ(wide_view(driver.pMonitorName), kMonitor);
    // The driver's files are copied into the driver folder's subfolder 3, which matches cVersion,
    // and listed with that path.
    EXPECT_EQ(wide_view(driver.pDriverPath), driver_folder_ + u"\\3\\rknt.dll");
    EXPECT_EQ(read_file(map_path(wide_view(driver.pDataFile))), "contents of rkcard.dat");

    needed = 0;
    EnumMonitorsW(nullptr, 2, nullptr, 0, &needed, &returned);
    RecordBuffer monitors(needed);
    ASSERT_TRUE(EnumMonitorsW(nullptr, 2, monitors.data(), monitors.size(), &needed, &returned));
    const auto* monitor_list = monitors.as<MONITOR_INFO_2W>();
    // Other monitors may be listed as well, so the test monitor is searched for instead of assumed
    // to come first.
    auto found = std::find_if(monitor_list, monitor_list + returned,
                              [](const MONITOR_INFO_2W& m) { return wide_view(m.pName) == kMonitor; });
    ASSERT_NE(found, monitor_list + returned);
    EXPECT_EQ(wide_view(found->pDLLName), kMonitorDll);

    needed = 0;
    EnumPortsW(nullptr, 1, nullptr, 0, &needed, &returned);
    RecordBuffer ports(needed);
    ASSERT_TRUE(EnumPortsW(nullptr, 1, ports.data(), ports.size(), &needed, &returned));
    const auto* port_list = ports.as<PORT_INFO_1W>();
    EXPECT_TRUE(std::any_of(port_list, port_list + returned,
                            [](const PORT_INFO_1W& p) { return wide_view(p.pName) == u"FILE:"; }));
}

TEST_F(SpoolerTest, GetPrinterGivesEachLevelWithTheDefaultSettings)
{
    install();
    HANDLE printer = open(kPrinter);
    DWORD needed = 0;
    SetLastError(kLastErrorSentinel);
    // Sizing call: it must fail with ERROR_INSUFFICIENT_BUFFER and report the size needed for
    // level 2.
    EXPECT_FALSE(GetPrinterW(printer, 2, nullptr, 0, &needed));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    RecordBuffer two(needed);
    ASSERT_TRUE(GetPrinterW(printer, 2, two.data(), two.size(), &needed));
    const auto& info = *two.as<PRINTER_INFO_2W>();
    EXPECT_EQ(wide_view(info.pPortName), u"FILE:");
    EXPECT_EQ(wide_view(info.pDriverName), kDriver);
    EXPECT_EQ(wide_view(info.pPrintProcessor), u"WinPrint");
    EXPECT_EQ(info.Attributes, 0xA00u | PRINTER_ATTRIBUTE_LOCAL);
    ASSERT_NE(info.pDevMode, nullptr);
    std::vector<BYTE> expected = settings_record();
    // The stored settings have the same length as the record given to AddPrinterW, so the memcmp
    // below covers all of it.
    ASSERT_EQ(info.pDevMode->dmSize + info.pDevMode->dmDriverExtra, expected.size());
    EXPECT_EQ(std::memcmp(info.pDevMode, expected.data(), expected.size()), 0);

    struct Case {
        DWORD level;
        const char16_t* name;
    };
    // Levels 1 and 4 carry the name in fields with different names, which the ternary below
    // selects.
    for (const auto& c : {Case{1, kPrinter}, Case{4, kPrinter}}) {
        needed = 0;
        GetPrinterW(printer, c.level, nullptr, 0, &needed);
        RecordBuffer buffer(needed);
        ASSERT_TRUE(GetPrinterW(printer, c.level, buffer.data(), buffer.size(), &needed)) << c.level;
        auto name = c.level == 1 ? buffer.as<PRINTER_INFO_1W>()->pName : buffer.as<PRINTER_INFO_4W>()->pPrinterName;
        EXPECT_EQ(wide_view(name), c.name);
    }
    SetLastError(kLastErrorSentinel);
    // Level 3 is refused with ERROR_INVALID_LEVEL even though the buffer is large enough.
    EXPECT_FALSE(GetPrinterW(printer, 3, two.data(), two.size(), &needed));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_LEVEL));

    // SetPrinterW level 2 stores what the driver's property sheets change, given the right.
    PRINTER_INFO_2W changed = info;
    changed.Attributes |= PRINTER_ATTRIBUTE_DIRECT;
    SetLastError(kLastErrorSentinel);
    // A PRINTER_ACCESS_USE handle is refused; the same change succeeds on an admin handle, and the
    // user's handle then sees it.
    EXPECT_FALSE(SetPrinterW(printer, 2, reinterpret_cast<LPBYTE>(&changed), 0));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    HANDLE admin = open(kPrinter, PRINTER_ALL_ACCESS);
    ASSERT_TRUE(SetPrinterW(admin, 2, reinterpret_cast<LPBYTE>(&changed), 0)) << GetLastError();
    ASSERT_TRUE(GetPrinterW(printer, 2, two.data(), two.size(), &needed));
    EXPECT_EQ(two.as<PRINTER_INFO_2W>()->Attributes & PRINTER_ATTRIBUTE_DIRECT, PRINTER_ATTRIBUTE_DIRECT);
    ClosePrinter(admin);
    ClosePrinter(printer);
}

TEST_F(SpoolerTest, InstallCallsRefuseWhatCannotBeInstalled)
{
    install();
    // A second driver, with no monitor, so that deleting it under another environment is tested
    // apart from the driver in use.
    ASSERT_TRUE(add_driver(kPlainDriver, u""));
    struct Case {
        const char* name;
        std::function<BOOL()> call;
        DWORD error;
    };
    // Each case must fail with its own error. The printer installed above makes the duplicate and
    // in-use cases possible, and "card PRINTER" collides with it regardless of case.
    const Case cases[] = {
        {"printer on an unknown driver", [] { return add_printer(u"P2", u"FILE:", u"No Such Driver") != nullptr; },
         ERROR_UNKNOWN_PRINTER_DRIVER},
        {"printer on an unknown port", [] { return add_printer(u"P3", u"LPT9:", kDriver) != nullptr; }, ERROR_UNKNOWN_PORT},
        {"printer twice", [] { return add_printer(u"card PRINTER", u"FILE:", kDriver) != nullptr; },
         ERROR_PRINTER_ALREADY_EXISTS},
        {"printer with a backslash", [] { return add_printer(u"a\\b", u"FILE:", kDriver) != nullptr; },
         ERROR_INVALID_PRINTER_NAME},
        {"driver with a missing file", [] { return add_driver(u"D2", kMonitor, u"missing.dll"); }, ERROR_FILE_NOT_FOUND},
        {"driver on an unknown monitor", [] { return add_driver(u"D3", u"No Such Monitor"); },
         ERROR_UNKNOWN_PRINT_MONITOR},
        {"monitor twice", [] { return add_monitor(kMonitor, kMonitorDll); }, ERROR_PRINT_MONITOR_ALREADY_INSTALLED},
        {"monitor without its library", [] { return add_monitor(u"M2", u"absent.dll"); }, ERROR_MOD_NOT_FOUND},
        {"driver of a printer", [] {
             std::u16string name = kDriver;
             return DeletePrinterDriverW(nullptr, nullptr, name.data());
         }, ERROR_PRINTER_DRIVER_IN_USE},
        {"driver of another environment", [] {
             std::u16string env = u"Windows 4.0", name = kPlainDriver;
             return DeletePrinterDriverExW(nullptr, env.data(), name.data(), DPD_DELETE_ALL_FILES, 0);
         }, ERROR_INVALID_ENVIRONMENT},
        {"unknown monitor", [] {
             std::u16string name = u"No Such Monitor";
             return DeleteMonitorW(nullptr, nullptr, name.data());
         }, ERROR_UNKNOWN_PRINT_MONITOR},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetLastError(kLastErrorSentinel);
        EXPECT_FALSE(c.call());
        EXPECT_EQ(GetLastError(), c.error);
    }
    DWORD needed = 0, returned = 0;
    EnumPrintersW(PRINTER_ENUM_LOCAL, nullptr, 1, nullptr, 0, &needed, &returned);
    RecordBuffer printers(needed);
    ASSERT_TRUE(EnumPrintersW(PRINTER_ENUM_LOCAL, nullptr, 1, printers.data(), printers.size(), &needed, &returned));
    // None of the refused additions left a printer behind: only the installed one is listed.
    EXPECT_EQ(returned, 1u);
}

TEST_F(SpoolerTest, RemovalTakesPrinterDriverFilesAndMonitorAway)
{
    install();
    // A job opened the port through the monitor, so the monitor is in use until the printer goes.
    HANDLE printer = open(kPrinter);
    // A job opens the port through the monitor before the removals, so the monitor counts as in
    // use.
    print(printer, job_bytes(100, 1));
    ASSERT_TRUE(wait_for_jobs(kPrinter, kJobTimeout));
    SetLastError(kLastErrorSentinel);
    // DeletePrinter needs more than the user's PRINTER_ACCESS_USE handle.
    EXPECT_FALSE(DeletePrinter(printer));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    ClosePrinter(printer);
    SetLastError(kLastErrorSentinel);
    // The monitor cannot go while a printer's driver still names it.
    EXPECT_FALSE(DeleteMonitorA(nullptr, nullptr, const_cast<char*>("Test Language Monitor")));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PRINT_MONITOR_IN_USE));

    // As the removal tool does it, with the ANSI calls.
    HANDLE admin = nullptr;
    PRINTER_DEFAULTSA defaults{nullptr, nullptr, PRINTER_ALL_ACCESS};
    ASSERT_TRUE(OpenPrinterA(const_cast<char*>("Card Printer"), &admin, &defaults));
    // Deleting the printer comes first, then its driver, then the monitor; each later step depends
    // on the earlier one being gone.
    EXPECT_TRUE(DeletePrinter(admin)) << GetLastError();
    ClosePrinter(admin);
    EXPECT_TRUE(DeletePrinterDriverExA(nullptr, const_cast<char*>("Windows x64"), const_cast<char*>("Test Card Driver"),
                                       DPD_DELETE_ALL_FILES, 0))
        << GetLastError();
    EXPECT_TRUE(DeleteMonitorA(nullptr, nullptr, const_cast<char*>("Test Language Monitor"))) << GetLastError();

    EXPECT_TRUE(has_call(monitor_calls(), "ClosePort"));
    // DPD_DELETE_ALL_FILES removed the copied driver file from the version folder.
    EXPECT_FALSE(fs::exists(map_path(driver_folder_ + u"\\3\\rknt.dll")));
    // returned starts at 7 so the test proves an empty listing writes 0; with nothing to list, a
    // null buffer succeeds.
    DWORD needed = 0, returned = 7;
    EXPECT_TRUE(EnumPrintersA(PRINTER_ENUM_LOCAL, nullptr, 2, nullptr, 0, &needed, &returned));
    EXPECT_EQ(returned, 0u);
    EXPECT_TRUE(EnumPrinterDriversA(nullptr, nullptr, 1, nullptr, 0, &needed, &returned));
    EXPECT_EQ(returned, 0u);
    std::u16string name = kPrinter;
    HANDLE gone = nullptr;
    EXPECT_FALSE(OpenPrinterW(name.data(), &gone, nullptr));
}

TEST_F(SpoolerTest, PrinterDataRoundTripsThroughTheRegistry)
{
    install();
    // An admin handle, since writing printer data needs more than use access; the user handle
    // below is refused.
    HANDLE printer = open(kPrinter, PRINTER_ALL_ACCESS);
    std::u16string name = u"Model", key = u"VERLANEPELLORA_SETTING", init = u"Init";
    const BYTE model[] = {'8', '2', '0', 0};
    EXPECT_EQ(SetPrinterDataW(printer, name.data(), REG_BINARY, const_cast<BYTE*>(model), sizeof model),
              static_cast<DWORD>(ERROR_SUCCESS));
    DWORD one = 1;
    EXPECT_EQ(SetPrinterDataExW(printer, key.c_str(), init.c_str(), REG_DWORD, reinterpret_cast<LPBYTE>(&one), 4),
              static_cast<DWORD>(ERROR_SUCCESS));

    DWORD type = 0, needed = 0;
    BYTE small[2] = {};
    // A 2-byte buffer for the 4-byte value gives ERROR_MORE_DATA and the needed size.
    EXPECT_EQ(GetPrinterDataW(printer, name.data(), &type, small, sizeof small, &needed), static_cast<DWORD>(ERROR_MORE_DATA));
    EXPECT_EQ(needed, 4u);
    BYTE data[16] = {};
    // Value names match without regard to case.
    std::u16string other_case = u"MODEL";
    EXPECT_EQ(GetPrinterDataW(printer, other_case.data(), &type, data, sizeof data, &needed),
              static_cast<DWORD>(ERROR_SUCCESS));
    EXPECT_EQ(type, static_cast<DWORD>(REG_BINARY));
    EXPECT_EQ(std::memcmp(data, model, sizeof model), 0);
    DWORD value = 0;
    EXPECT_EQ(GetPrinterDataExW(printer, key.c_str(), init.c_str(), &type, reinterpret_cast<LPBYTE>(&value), 4, &needed),
              static_cast<DWORD>(ERROR_SUCCESS));
    EXPECT_EQ(type, static_cast<DWORD>(REG_DWORD));
    EXPECT_EQ(value, 1u);
    // The Ex calls under the printer's own data key reach the same values as the plain ones.
    EXPECT_EQ(GetPrinterDataExW(printer, u"PrinterDriverData", name.c_str(), &type, data, sizeof data, &needed),
              static_cast<DWORD>(ERROR_SUCCESS));
    // After deletion the Ex value reads as ERROR_FILE_NOT_FOUND.
    EXPECT_EQ(DeletePrinterDataExW(printer, key.c_str(), init.c_str()), static_cast<DWORD>(ERROR_SUCCESS));
    EXPECT_EQ(GetPrinterDataExW(printer, key.c_str(), init.c_str(), &type, data, sizeof data, &needed),
              static_cast<DWORD>(ERROR_FILE_NOT_FOUND));

    HANDLE user = open(kPrinter);
    EXPECT_EQ(SetPrinterDataW(user, name.data(), REG_BINARY, const_cast<BYTE*>(model), sizeof model),
              static_cast<DWORD>(ERROR_ACCESS_DENIED));
    ClosePrinter(user);
    ClosePrinter(printer);
    // None of these names reached the language monitor: known names are answered from the
    // registry.
    EXPECT_TRUE(monitor_calls().empty()); // every answer came from the registry
}

TEST_F(SpoolerTest, UnknownValueNamesAskThePrinterThroughTheLanguageMonitor)
{
    install();
    HANDLE printer = open(kPrinter);
    // The query's bytes in a buffer of exactly their size, so a read past them is caught.
    std::vector<char> query = {'\033', 'V', '\r', '\0'};
    // The narrow bytes are passed as a wide name pointer; the monitor records the name and the
    // pointer it was given.
    auto* name = reinterpret_cast<LPWSTR>(query.data());
    DWORD type = 0, needed = 0;
    BYTE reply[64] = {};
    ASSERT_EQ(GetPrinterDataW(printer, name, &type, reply, sizeof reply, &needed), static_cast<DWORD>(ERROR_SUCCESS));
    // needed counts the bytes the monitor returned, which are compared here as a 10-byte string.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(reply), needed), "820 V1.20\x06");
    EXPECT_EQ(type, static_cast<DWORD>(REG_BINARY));

    BYTE tiny[3] = {};
    // The 3-byte buffer is too small: ERROR_MORE_DATA with needed 10, the same reply's size.
    EXPECT_EQ(GetPrinterDataW(printer, name, &type, tiny, sizeof tiny, &needed), static_cast<DWORD>(ERROR_MORE_DATA));
    EXPECT_EQ(needed, 10u);

    auto names = with_monitor<std::vector<std::string>>([](auto& r) { return r.value_names; });
    auto pointers = with_monitor<std::vector<const void*>>([](auto& r) { return r.name_pointers; });
    // One recorded name for each of the two GetPrinterDataW calls.
    ASSERT_EQ(names.size(), 2u);
    EXPECT_EQ(names[0], "\033V\r");
    // The monitor received the caller's own pointer, not a copy of the name.
    EXPECT_EQ(pointers[0], query.data());
    // No job had opened the port: the query opened it through the monitor, once.
    auto calls = monitor_calls();
    // The port was opened for the first query and kept open for the second.
    EXPECT_EQ(std::count_if(calls.begin(), calls.end(), [](const std::string& c) { return c.starts_with("OpenPortEx"); }), 1);
    EXPECT_EQ(calls.front(), "OpenPortEx FILE: Card Printer");
    ClosePrinter(printer);
}

TEST_F(SpoolerTest, AJobReachesThePortThroughTheLanguageMonitorWhole)
{
    install();
    HANDLE printer = open(kPrinter);
    std::string bytes = job_bytes(20000, 3);
    DWORD id = print(printer, bytes);
    // wait_for_jobs returns true once the printer's queue is empty.
    ASSERT_TRUE(wait_for_jobs(kPrinter, kJobTimeout));

    // The bytes the monitor took, kept per job id, equal the document, and so does the port's
    // output file.
    EXPECT_TRUE(same_bytes(with_monitor<std::string>([&](auto& r) { return r.taken[id]; }), bytes));
    EXPECT_TRUE(same_bytes(read_file(output()), bytes));
    auto calls = monitor_calls();
    // At least OpenPortEx, StartDocPort, one WritePort and EndDocPort.
    ASSERT_GE(calls.size(), 4u);
    EXPECT_EQ(calls[0], "OpenPortEx FILE: Card Printer");
    EXPECT_EQ(calls[1], "StartDocPort " + std::to_string(id));
    EXPECT_EQ(calls.back(), "EndDocPort");
    // Pieces of at most 4096 bytes, and what a call did not take is offered again, also after a
    // call that took nothing.
    int zero_takes = 0;
    // Checks every call between StartDocPort and EndDocPort. substr(10) skips "WritePort " and
    // stoul reads the offered count, stopping at the text that follows it.
    for (size_t i = 2; i + 1 < calls.size(); ++i) {
        ASSERT_TRUE(calls[i].starts_with("WritePort ")) << calls[i];
        size_t offered = std::stoul(calls[i].substr(10));
        EXPECT_LE(offered, 4096u);
        if (calls[i].ends_with(" took 0")) {
            ++zero_takes;
            // After a call that took nothing, the next call offers the same count again.
            EXPECT_EQ(std::stoul(calls[i + 1].substr(10)), offered);
        }
    }
    EXPECT_GT(zero_takes, 0);
    // One EndDocPort was seen, and the job still existed when it came.
    EXPECT_TRUE(with_monitor<bool>([](auto& r) { return r.job_at_end_doc.size() == 1 && r.job_at_end_doc[0]; }));
    // Done: the job and its files are gone, and the listener saw it print to the last byte.
    EXPECT_FALSE(fs::exists(spool::job_data_path(id)));
    EXPECT_FALSE(spool::read_job(id).has_value());
    // The listener runs on the port thread; progress() copies its entries under the lock.
    auto seen = progress();
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.front().status & JOB_STATUS_PRINTING, JOB_STATUS_PRINTING);
    EXPECT_EQ(seen.back().job, id);
    EXPECT_EQ(seen.back().written, bytes.size());
    EXPECT_EQ(seen.back().total, bytes.size());
    // The last report has PRINTED set and PRINTING cleared, with written and total both the full
    // 20000 bytes.
    EXPECT_EQ(seen.back().status & (JOB_STATUS_PRINTED | JOB_STATUS_PRINTING), JOB_STATUS_PRINTED);
    ClosePrinter(printer);
}

TEST_F(SpoolerTest, TwoJobsInARowAreDeliveredInOrder)
{
    install();
    HANDLE printer = open(kPrinter);
    std::string first = job_bytes(9000, 5), second = job_bytes(5000, 9);
    std::u16string first_file = u"C:\\first.prn";
    std::u16string second_file = u"C:\\second.prn";
    // Each document names its own output file, so each lands in a separate file rather than
    // kOutput.
    DWORD a = print(printer, first, u"First", first_file);
    DWORD b = print(printer, second, u"Second", second_file);
    ASSERT_TRUE(wait_for_jobs(kPrinter, kJobTimeout));
    // The monitor started the documents in submission order.
    EXPECT_EQ(with_monitor<std::vector<DWORD>>([](auto& r) { return r.started; }), (std::vector<DWORD>{a, b}));
    EXPECT_TRUE(same_bytes(with_monitor<std::string>([&](auto& r) { return r.taken[a]; }), first));
    EXPECT_TRUE(same_bytes(with_monitor<std::string>([&](auto& r) { return r.taken[b]; }), second));
    EXPECT_TRUE(same_bytes(read_file(map_path(first_file)), first));
    EXPECT_TRUE(same_bytes(read_file(map_path(second_file)), second));
    // One port, opened once for both.
    auto calls = monitor_calls();
    EXPECT_EQ(std::count_if(calls.begin(), calls.end(), [](const std::string& c) { return c.starts_with("OpenPortEx"); }), 1);
    ClosePrinter(printer);
}

TEST_F(SpoolerTest, DeletingAJobWhileItPrintsStopsTheWritesAndRemovesIt)
{
    install();
    // The monitor deletes the job after its first bytes, as the USB monitor does when the user
    // gives up on a printer error.
    std::u16string printer_name = kPrinter;
    {
        std::lock_guard guard(monitor_->lock);
        // Set under the record's lock, before any job exists, so the port thread sees these
        // settings from the first write.
        monitor_->takes = {500};
        monitor_->after_write = [printer_name](DWORD job, size_t taken) mutable {
            // The callback gets the job's total taken so far; at exactly 1000 bytes it deletes the
            // job through a handle of its own.
            if (taken != 1000)
                return;
            HANDLE handle = nullptr;
            // An ASSERT here only leaves the lambda; the test goes on and fails on the size check
            // below.
            ASSERT_TRUE(OpenPrinterW(printer_name.data(), &handle, nullptr));
            EXPECT_TRUE(SetJobW(handle, job, 0, nullptr, JOB_CONTROL_DELETE)) << GetLastError();
            ClosePrinter(handle);
        };
    }
    HANDLE printer = open(kPrinter);
    DWORD id = print(printer, job_bytes(30000, 1));
    ASSERT_TRUE(wait_for_jobs(kPrinter, kJobTimeout));

    // Exactly 1000 bytes were taken: no write followed the deletion, of the 30000 spooled.
    EXPECT_EQ(with_monitor<size_t>([&](auto& r) { return r.taken[id].size(); }), 1000u);
    auto calls = monitor_calls();
    // The document still ends on the port with EndDocPort after the delete.
    EXPECT_EQ(calls.back(), "EndDocPort");
    // The job was still there while its document ended on the port, and gone afterwards.
    EXPECT_TRUE(with_monitor<bool>([](auto& r) { return r.job_at_end_doc.size() == 1 && r.job_at_end_doc[0]; }));
    EXPECT_FALSE(spool::read_job(id).has_value());
    EXPECT_FALSE(fs::exists(spool::job_data_path(id)));
    SetLastError(kLastErrorSentinel);
    DWORD needed = 0;
    // A deleted job's id is unknown to GetJobW, which fails with ERROR_INVALID_PARAMETER.
    EXPECT_FALSE(GetJobW(printer, id, 1, nullptr, 0, &needed));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    auto seen = progress();
    ASSERT_FALSE(seen.empty());
    // The last report marks the job deleted and not printed.
    EXPECT_EQ(seen.back().status & JOB_STATUS_DELETED, JOB_STATUS_DELETED);
    EXPECT_EQ(seen.back().status & JOB_STATUS_PRINTED, 0u);
    ClosePrinter(printer);
}

TEST_F(SpoolerTest, JobsWaitWhilePausedAndAreListedWithTheirStatus)
{
    HANDLE admin = nullptr, printer = nullptr;
    // ASSERT_NO_FATAL_FAILURE stops the test when the setup's ASSERTs failed, since they only
    // return from install_paused.
    ASSERT_NO_FATAL_FAILURE(install_paused(admin, printer));
    std::string bytes = job_bytes(3000, 2);
    DWORD a = print(printer, bytes, u"First");
    DWORD b = print(printer, bytes, u"Second");

    DWORD needed = 0, returned = 0;
    // Sizing call for up to 10 jobs; the paused printer keeps both jobs queued.
    EnumJobsW(printer, 0, 10, 1, nullptr, 0, &needed, &returned);
    RecordBuffer jobs(needed);
    ASSERT_TRUE(EnumJobsW(printer, 0, 10, 1, jobs.data(), jobs.size(), &needed, &returned));
    ASSERT_EQ(returned, 2u);
    const auto* listed = jobs.as<JOB_INFO_1W>();
    EXPECT_EQ(listed[0].JobId, a);
    EXPECT_EQ(wide_view(listed[1].pDocument), u"Second");
    // Position counts from 1, so the second job is at 2; TotalPages is 1 because print starts one
    // page.
    EXPECT_EQ(listed[1].Position, 2u);
    EXPECT_EQ(listed[1].TotalPages, 1u);
    EXPECT_EQ(wide_view(listed[1].pPrinterName), kPrinter);
    // A job waiting in the queue has no status bits.
    EXPECT_EQ(listed[0].Status, 0u);

    ASSERT_TRUE(SetJobW(printer, a, 0, nullptr, JOB_CONTROL_PAUSE));
    EXPECT_EQ(job_status(printer, a), JOB_STATUS_PAUSED);
    ASSERT_TRUE(SetPrinterW(admin, 0, nullptr, PRINTER_CONTROL_RESUME));
    // The second job goes past the paused first one; then only the paused one is left, which the
    // spooler will not move on by itself.
    EXPECT_FALSE(wait_for_jobs(kPrinter, kJobTimeout));
    EXPECT_EQ(with_monitor<std::vector<DWORD>>([](auto& r) { return r.started; }), (std::vector<DWORD>{b}));
    // Job a stays paused after the printer resumes; it moves on only after the JOB_CONTROL_RESUME
    // below.
    EXPECT_EQ(job_status(printer, a), JOB_STATUS_PAUSED);

    ASSERT_TRUE(SetJobW(printer, a, 0, nullptr, JOB_CONTROL_RESUME));
    ASSERT_TRUE(wait_for_jobs(kPrinter, kJobTimeout));
    EXPECT_TRUE(same_bytes(with_monitor<std::string>([&](auto& r) { return r.taken[a]; }), bytes));
    ClosePrinter(printer);
    ClosePrinter(admin);
}

TEST_F(SpoolerTest, AFailedJobStaysInErrorUntilRestarted)
{
    install();
    {
        std::lock_guard guard(monitor_->lock);
        // Set under the lock before printing, so the monitor fails the job's StartDocPort.
        monitor_->fail_start = true;
    }
    HANDLE printer = open(kPrinter);
    std::string bytes = job_bytes(6000, 4);
    DWORD id = print(printer, bytes);
    // The failed job stays queued, so the queue never empties.
    EXPECT_FALSE(wait_for_jobs(kPrinter, kJobTimeout));
    EXPECT_EQ(job_status(printer, id), JOB_STATUS_ERROR);
    EXPECT_TRUE(fs::exists(spool::job_data_path(id))); // nothing of the job is lost

    {
        std::lock_guard guard(monitor_->lock);
        // Cleared before the restart, so the second attempt can start the document.
        monitor_->fail_start = false;
    }
    ASSERT_TRUE(SetJobW(printer, id, 0, nullptr, JOB_CONTROL_RESTART)) << GetLastError();
    ASSERT_TRUE(wait_for_jobs(kPrinter, kJobTimeout));
    EXPECT_TRUE(same_bytes(with_monitor<std::string>([&](auto& r) { return r.taken[id]; }), bytes));
    ClosePrinter(printer);
}

TEST_F(SpoolerTest, ADriverWithoutLanguageMonitorPrintsStraightToThePort)
{
    install();
    ASSERT_TRUE(add_driver(kPlainDriver, u""));
    // Attributes 0, unlike the fixture's printer; its driver has no monitor, so the spooler writes
    // straight to the file port.
    HANDLE added = add_printer(u"Plain Printer", u"FILE:", kPlainDriver, 0);
    ASSERT_NE(added, nullptr) << GetLastError();
    std::string bytes = job_bytes(12345, 7);
    print(added, bytes);
    ASSERT_TRUE(wait_for_jobs(u"Plain Printer", kJobTimeout));
    EXPECT_TRUE(same_bytes(read_file(output()), bytes));
    // The language monitor saw no call at all.
    EXPECT_TRUE(monitor_calls().empty());
    ClosePrinter(added);
}

TEST_F(SpoolerTest, APrinterDeletedWithJobsGoesAfterItsLastJob)
{
    install();
    HANDLE admin = open(kPrinter, PRINTER_ALL_ACCESS);
    // Paused first, so the job is still queued when the printer is deleted.
    ASSERT_TRUE(SetPrinterW(admin, 0, nullptr, PRINTER_CONTROL_PAUSE));
    std::string bytes = job_bytes(2000, 6);
    DWORD id = print(admin, bytes);
    // With a job queued, DeletePrinter succeeds but the printer stays until that job is done.
    ASSERT_TRUE(DeletePrinter(admin)) << GetLastError();

    std::u16string doc = u"Late";
    DOC_INFO_1W info{doc.data(), nullptr, nullptr};
    SetLastError(kLastErrorSentinel);
    // The handle stays usable for control calls but refuses new documents with
    // ERROR_PRINTER_DELETED.
    EXPECT_EQ(StartDocPrinterW(admin, 1, reinterpret_cast<LPBYTE>(&info)), 0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PRINTER_DELETED));
    // Resuming through the same handle lets the last job print, after which the printer is
    // removed.
    ASSERT_TRUE(SetPrinterW(admin, 0, nullptr, PRINTER_CONTROL_RESUME));
    ASSERT_TRUE(wait_for_jobs(kPrinter, kJobTimeout));
    EXPECT_TRUE(same_bytes(with_monitor<std::string>([&](auto& r) { return r.taken[id]; }), bytes));
    std::u16string name = kPrinter;
    HANDLE gone = nullptr;
    EXPECT_FALSE(OpenPrinterW(name.data(), &gone, nullptr));
    ClosePrinter(admin);
}

TEST_F(SpoolerTest, JobChangesMadeByAnotherProcessAreSeenAtOnce)
{
    HANDLE admin = nullptr, printer = nullptr;
    ASSERT_NO_FATAL_FAILURE(install_paused(admin, printer));
    DWORD id = print(printer, job_bytes(2000, 3), u"Shared");
    std::string printer_name = to_utf8(kPrinter);
    std::string job = std::to_string(id);
    // This process has looked at the job before each change the other one makes.
    ASSERT_EQ(job_status(printer, id), 0u);
    ASSERT_EQ(listed_documents(printer), std::vector<std::u16string>{u"Shared"});

    // An empty output means the probe exited with 0 and printed nothing.
    EXPECT_EQ(run_spool_probe({printer_name, "pause", job}), "");
    EXPECT_EQ(job_status(printer, id), JOB_STATUS_PAUSED);
    ASSERT_TRUE(SetJobW(printer, id, 0, nullptr, JOB_CONTROL_RESUME));
    // The probe prints the status in decimal: 0 after this process resumed the job.
    EXPECT_EQ(run_spool_probe({printer_name, "status", job}), "0\n");

    // After the probe deletes the job, GetJobW here fails at once and the listing is empty.
    EXPECT_EQ(run_spool_probe({printer_name, "delete", job}), "");
    SetLastError(kLastErrorSentinel);
    DWORD needed = 0;
    EXPECT_FALSE(GetJobW(printer, id, 1, nullptr, 0, &needed));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_TRUE(listed_documents(printer).empty());
    // The queue is empty with the job deleted, so the wait succeeds even though the printer is
    // paused.
    EXPECT_TRUE(wait_for_jobs(kPrinter, kJobTimeout));
    ClosePrinter(printer);
    ClosePrinter(admin);
}

TEST_F(SpoolerTest, ASpoolFolderRemovedUnderTheSpoolerIsMadeAgain)
{
    HANDLE admin = nullptr, printer = nullptr;
    ASSERT_NO_FATAL_FAILURE(install_paused(admin, printer));
    DWORD old = print(printer, job_bytes(1000, 8), u"Old");
    ASSERT_EQ(job_status(printer, old), 0u);

    std::error_code ec;
    // The spool folder is removed while the job waits in the paused queue.
    fs::remove_all(spool::spool_folder(), ec);
    ASSERT_FALSE(ec) << ec.message();
    // Without a change of its own, this process sees the removal after a short while.
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    // The job's record went with the folder, so GetJobW fails and job_status returns 0xFFFFFFFF.
    EXPECT_EQ(job_status(printer, old), 0xFFFFFFFFu);
    EXPECT_TRUE(listed_documents(printer).empty());

    // Removes the folder again; the error is not checked, since the folder may already be absent.
    fs::remove_all(spool::spool_folder(), ec);
    // A new document straight after a removal makes the folder again.
    std::string bytes = job_bytes(1500, 9);
    // StartDocPrinterW right after the removal makes the spool folder again and gets a job id.
    DWORD id = print(printer, bytes, u"New");
    EXPECT_NE(id, 0u);
    EXPECT_EQ(listed_documents(printer), std::vector<std::u16string>{u"New"});
    // The new job is the only one queued; resuming prints it whole.
    ASSERT_TRUE(SetPrinterW(admin, 0, nullptr, PRINTER_CONTROL_RESUME));
    ASSERT_TRUE(wait_for_jobs(kPrinter, kJobTimeout));
    EXPECT_TRUE(same_bytes(with_monitor<std::string>([&](auto& r) { return r.taken[id]; }), bytes));
    ClosePrinter(printer);
    ClosePrinter(admin);
}
