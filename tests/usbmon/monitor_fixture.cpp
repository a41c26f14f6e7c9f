// See monitor_fixture.h.
#include "monitor_fixture.h"

#include <rkplatform/strings.h>
#include <rkplatform/winreg.h>

#include <algorithm>
#include <fstream>

namespace rk::usbmon::test {

namespace {

// write_job cuts a job into pieces of this size and keeps offering each piece until the monitor
// has taken all of it.
constexpr size_t kSpoolerBuffer = 4096;
// A job the test writes never needs this many calls; more means the monitor takes nothing.
constexpr int kMaxWriteCalls = 100000;

std::u16string driver_folder()
{
    return rk::platform::system_directory() + u"\\spool\\drivers\\x64\\3";
}

} // namespace

// On the older system the reported version is changed before process_attach so the attached
// process sees it; the helper libraries and the printer key also exist before attach.
void MonitorTest::SetUp()
{
    if (older_system_) {
        saved_version_ = rk::platform::reported_os_version();
        rk::platform::set_reported_os_version({5, 1, 2600});
    }
    rk::test::place_library("librkresource.so", driver_folder() + u"\\rkresource.dll");
    rk::test::place_library("librkusbmon_notify.so", driver_folder() + u"\\rkAsyncUIServer.dll");
    // An installed printer, so that OpenPrinterW on its name succeeds.
    HKEY key = nullptr;
    std::u16string printer_key = u"SYSTEM\\CurrentControlSet\\Control\\Print\\Printers\\" + std::u16string(kPrinter);
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, printer_key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                              nullptr),
              ERROR_SUCCESS);
    RegCloseKey(key);

    // The bound spooler calls are replaced after attach, so every later job, printer and
    // message-box call made through them reaches SpoolerRecorder.
    ASSERT_TRUE(process_attach(nullptr));
    BoundCalls& calls = process().calls;
    calls.get_job = SpoolerRecorder::get_job;
    calls.set_job = SpoolerRecorder::set_job;
    calls.get_printer = SpoolerRecorder::get_printer;
    calls.message_box = SpoolerRecorder::message_box;
    calls.terminate_thread = nullptr;
    // The notifier is null on the older system; otherwise its recorder is fetched through a test
    // export so tests can read and dismiss notifications.
    if (process().notifier != nullptr) {
        using Recorder = NotifyRecorder* (*)();
        auto recorder = reinterpret_cast<Recorder>(GetProcAddress(process().notifier, "rk_test_notify_recorder"));
        ASSERT_NE(recorder, nullptr);
        notifications_ = recorder();
    }
    ASSERT_TRUE(initialize_monitor_ex(nullptr, &monitor_));

    // Default answers that pass the start-of-job gates: a version, ribbon reply "2 " and a length
    // of 500; tests override them before opening a port.
    printer_.answer("\033V\r", "820 V1.20.16 ");
    printer_.answer("\033!RIBBON\r", "2 ");
    printer_.answer("\033!RIBLEN\r", "500 ");
    ports_.attach(u"USB001", printer_);
}

void MonitorTest::TearDown()
{
    // Auto-dismiss first, so no notification left open keeps an alert waiting on a user while
    // ports close and the process detaches.
    if (notifications_ != nullptr)
        notifications_->set_auto_dismiss(true);
    // Every handle that open_port returned is closed before process_detach.
    for (HANDLE port : opened_)
        monitor_.pfnClosePort(port);
    process_detach();
    if (older_system_)
        rk::platform::set_reported_os_version(saved_version_);
}

HANDLE MonitorTest::open_port(std::u16string_view port)
{
    std::u16string name(port);
    std::u16string printer(kPrinter);
    HANDLE handle = nullptr;
    // A refused open is not recorded, so TearDown closes only handles the monitor gave out.
    if (!monitor_.pfnOpenPortEx(name.data(), printer.data(), &handle, ports_.table()))
        return nullptr;
    opened_.push_back(handle);
    return handle;
}

BOOL MonitorTest::start_job(HANDLE port, std::u16string_view document, DWORD job)
{
    std::u16string name(document);
    std::u16string datatype = u"RAW";
    DOC_INFO_1W info{name.data(), nullptr, datatype.data()};
    std::u16string printer(kPrinter);
    // The recorder marks the job as printing before StartDocPort, so any job status looked up
    // during the start shows it printing and not deleting.
    spooler_.set_job_status(job, JOB_STATUS_PRINTING);
    // Level 1 with DOC_INFO_1W carries the document name and the RAW datatype; names such as
    // FILE_TXT or FILE_PRN make file jobs in the tests.
    return monitor_.pfnStartDocPort(port, printer.data(), job, 1, reinterpret_cast<LPBYTE>(&info));
}

BOOL MonitorTest::end_job(HANDLE port)
{
    return monitor_.pfnEndDocPort(port);
}

// Each piece is offered from where the monitor stopped, and written counts only what it took; a
// 10,000-byte job gives pieces of 4096, 4096 and 1808 bytes.
MonitorTest::Written MonitorTest::write_job(HANDLE port, std::string_view bytes, DWORD job)
{
    Written result;
    int calls = 0;
    for (size_t offset = 0; offset < bytes.size(); offset += kSpoolerBuffer) {
        std::string buffer(bytes.substr(offset, kSpoolerBuffer));
        size_t taken = 0;
        while (taken < buffer.size()) {
            // A job marked deleting stops the writing with deleted set and ok left as it was.
            if (spooler_.job_status(job) & JOB_STATUS_DELETING) {
                result.deleted = true;
                return result;
            }
            // More than kMaxWriteCalls calls in total fails the test instead of letting it hang on
            // a monitor that takes nothing.
            if (++calls > kMaxWriteCalls) {
                ADD_FAILURE() << "the monitor stopped taking bytes at " << result.taken;
                result.ok = false;
                return result;
            }
            DWORD written = 0;
            auto data = reinterpret_cast<LPBYTE>(buffer.data() + taken);
            if (!monitor_.pfnWritePort(port, data, static_cast<DWORD>(buffer.size() - taken), &written)) {
                result.ok = false;
                return result;
            }
            taken += written;
            result.taken += written;
        }
    }
    return result;
}

MonitorTest::Reply MonitorTest::query(HANDLE port, std::string_view command, size_t size)
{
    std::string name(command);
    std::vector<uint8_t> out(size);
    DWORD returned = 0;
    Reply reply;
    SetLastError(rk::test::kLastErrorSentinel);
    reply.ok = monitor_.pfnGetPrinterDataFromPort(port, 0, reinterpret_cast<LPWSTR>(name.data()), nullptr, 0,
                                                  reinterpret_cast<LPWSTR>(out.data()), static_cast<DWORD>(out.size()),
                                                  &returned);
    reply.error = GetLastError();
    // returned can be larger than the buffer, so the copy is capped at the buffer size.
    reply.bytes.assign(reinterpret_cast<const char*>(out.data()), std::min<size_t>(returned, out.size()));
    return reply;
}

// Works like query, but the value name is passed as a wide string rather than as narrow bytes cast
// to a wide pointer.
MonitorTest::Reply MonitorTest::request(HANDLE port, std::u16string_view name, size_t size)
{
    std::u16string value(name);
    std::vector<uint8_t> out(size);
    DWORD returned = 0;
    Reply reply;
    SetLastError(rk::test::kLastErrorSentinel);
    reply.ok = monitor_.pfnGetPrinterDataFromPort(port, 0, value.data(), nullptr, 0,
                                                  reinterpret_cast<LPWSTR>(out.data()), static_cast<DWORD>(out.size()),
                                                  &returned);
    reply.error = GetLastError();
    reply.bytes.assign(reinterpret_cast<const char*>(out.data()), std::min<size_t>(returned, out.size()));
    return reply;
}

// Collapses image payloads so write lists stay readable: after a write starting "\033GS " or equal
// to "\033Z", later writes are counted until one ends in CR, which closes the image; for example
// payload writes of 4096 and 100 bytes, the last ending in CR, give "<image 4196>".
std::vector<std::string> summarise_writes(const std::vector<std::string>& writes)
{
    std::vector<std::string> summary;
    bool in_image = false;
    size_t image_bytes = 0;
    for (const std::string& write : writes) {
        if (in_image) {
            image_bytes += write.size();
            if (!write.empty() && write.back() == '\r') {
                summary.push_back("<image " + std::to_string(image_bytes) + ">");
                in_image = false;
            }
            continue;
        }
        summary.push_back(write);
        if (write.starts_with("\033GS ") || write == "\033Z") {
            in_image = true;
            image_bytes = 0;
        }
    }
    // An image still open when the writes run out is marked unfinished rather than dropped.
    if (in_image)
        summary.push_back("<image " + std::to_string(image_bytes) + " unfinished>");
    return summary;
}

std::vector<std::string> MonitorTest::printer_writes() const
{
    return summarise_writes(printer_.writes());
}

// Writes content into the platform temp folder, creating folders as needed, and returns the
// platform path rather than the mapped host path.
std::u16string MonitorTest::temp_file(std::u16string_view name, std::string_view content)
{
    std::u16string path = rk::platform::temp_directory() + u"\\" + std::u16string(name);
    auto file = rk::platform::map_path(path);
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << content;
    return path;
}

} // namespace rk::usbmon::test
