// The fixture of the monitor tests: a system root with rkresource and the notification recorder
// in the driver folder, an installed printer, the monitor attached and initialised, a scripted
// printer on USB001 below the test port monitor, and the spooler's calls recorded. Helpers drive
// the monitor's table as the spooler does.
#pragma once

#include "notify_recorder.h"
#include "rklmon.h"
#include "test_port.h"
#include "test_root.h"

#include <rkplatform/system.h>

#include <string>
#include <string_view>
#include <vector>

namespace rk::usbmon::test {

class MonitorTest : public rk::test::RootTest {
protected:
    static constexpr std::u16string_view kPrinter = u"Card Printer";
    static constexpr DWORD kJob = 7;

    // Older systems (major version 5) show message boxes instead of notifications.
    explicit MonitorTest(bool older_system = false) : older_system_(older_system) {}

    void SetUp() override;
    void TearDown() override;

    HANDLE open_port(std::u16string_view port = u"USB001");
    BOOL start_job(HANDLE port, std::u16string_view document = u"Card", DWORD job = kJob);
    BOOL end_job(HANDLE port);

    struct Written {
        bool ok = true;          // no WritePort call failed
        size_t taken = 0;        // bytes the monitor took
        bool deleted = false;    // writing stopped because the job was being deleted
    };
    // Writes `bytes` as the spooler does: in 4096-byte buffers, each offered again until it is
    // taken, stopping when the job is being deleted or a call fails.
    Written write_job(HANDLE port, std::string_view bytes, DWORD job = kJob);

    struct Reply {
        BOOL ok = FALSE;
        DWORD error = 0;   // last error after the call
        std::string bytes; // the returned bytes
    };
    // GetPrinterDataFromPort with an ANSI command as value name, or with a wide value name.
    Reply query(HANDLE port, std::string_view command, size_t size = 256);
    Reply request(HANDLE port, std::u16string_view name, size_t size = 256);

    // The writes the printer took, each image payload shown as "<image N>" (its bytes and CR).
    std::vector<std::string> printer_writes() const;
    // A platform path in the test root's temporary folder, with `content` written there.
    std::u16string temp_file(std::u16string_view name, std::string_view content);

    MONITOR monitor_{};
    TestPortMonitor ports_;
    ScriptedPrinter printer_;
    SpoolerRecorder spooler_;
    NotifyRecorder* notifications_ = nullptr; // null on older systems

private:
    bool older_system_;
    rk::platform::OsVersion saved_version_{};
    std::vector<HANDLE> opened_;
};

// The same machine reporting an older system.
class OlderSystemTest : public MonitorTest {
protected:
    OlderSystemTest() : MonitorTest(true) {}
};

// Summary of the writes, as printer_writes() gives it.
std::vector<std::string> summarise_writes(const std::vector<std::string>& writes);

} // namespace rk::usbmon::test
