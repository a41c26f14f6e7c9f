// The built library as the spooler loads it: by its platform file name, with its process attach,
// exporting the monitor's initialisation and nothing of its insides.
#include "test_port.h"
#include "test_root.h"

#include <rkplatform/system.h>
#include <rkplatform/windows.h>
#include <rkplatform/winsplp.h>

namespace rk::usbmon::test {
namespace {

// Places the two helper libraries and the monitor under a fresh root at their platform paths, then
// loads the monitor by its file name as the spooler would.
class MonitorLibraryTest : public rk::test::RootTest {
protected:
    void SetUp() override
    {
        // The helper libraries are placed before LoadLibraryW, so they are present when the
        // monitor's process attach runs.
        std::u16string drivers = rk::platform::system_directory() + u"\\spool\\drivers\\x64\\3";
        rk::test::place_library("librkresource.so", drivers + u"\\rkresource.dll");
        rk::test::place_library("librkusbmon_notify.so", drivers + u"\\rkAsyncUIServer.dll");
        rk::test::place_library("librklmon.so", rk::platform::system_directory() + u"\\rklmon.dll");
        // Loaded by its bare file name from the system directory where it was just placed.
        module_ = LoadLibraryW(u"rklmon.dll");
        ASSERT_NE(module_, nullptr);
    }
    void TearDown() override
    {
        // A failed ASSERT in SetUp can leave module_ null, so only a loaded module is freed.
        if (module_ != nullptr)
            FreeLibrary(module_);
    }

    HMODULE module_ = nullptr;
};

TEST_F(MonitorLibraryTest, TheSpoolerGetsTheTableThroughInitializeMonitorEx)
{
    auto initialize = reinterpret_cast<PFN_INITIALIZEMONITOREX>(GetProcAddress(module_, "InitializeMonitorEx"));
    ASSERT_NE(initialize, nullptr);
    MONITOR monitor{};
    // The monitor registry path is passed in as the spooler would; only the returned table is
    // checked.
    std::u16string root = u"SYSTEM\\CurrentControlSet\\Control\\Print\\Monitors\\rklmon";
    ASSERT_TRUE(initialize(root.data(), &monitor));
    EXPECT_NE(monitor.pfnOpenPortEx, nullptr);
    EXPECT_EQ(monitor.pfnOpenPort, nullptr);

    // A port over the test port monitor answers the version question through the loaded copy.
    TestPortMonitor ports;
    ScriptedPrinter printer;
    ports.attach(u"USB001", printer);
    std::u16string port_name = u"USB001";
    std::u16string printer_name = u"Card Printer";
    HANDLE port = nullptr;
    // ports.table() sends the monitor's own port calls to the test port monitor, which passes them
    // on to the scripted printer.
    ASSERT_TRUE(monitor.pfnOpenPortEx(port_name.data(), printer_name.data(), &port, ports.table()));
    std::string question = "\033GetFileVersion\r";
    char answer[32] = {};
    DWORD returned = 0;
    // The question travels as narrow bytes behind a wide pointer; returned is the count of bytes
    // in the answer, so the reply is read with that length rather than as a terminated string.
    ASSERT_TRUE(monitor.pfnGetPrinterDataFromPort(port, 0, reinterpret_cast<LPWSTR>(question.data()), nullptr, 0,
                                                  reinterpret_cast<LPWSTR>(answer), sizeof answer, &returned));
    EXPECT_EQ(std::string(answer, returned), "9.00.00.01");
    EXPECT_TRUE(monitor.pfnClosePort(port));
}

TEST_F(MonitorLibraryTest, OnlyTheEntryPointsAreExported)
{
    EXPECT_NE(GetProcAddress(module_, "DllMain"), nullptr);
    // Two internal functions, looked up by their mangled names, must not be found, so internal
    // symbols are not exported.
    EXPECT_EQ(GetProcAddress(module_, "_ZN2rk6usbmon7processEv"), nullptr);
    EXPECT_EQ(GetProcAddress(module_, "_ZN2rk6usbmon9find_portEPv"), nullptr);
}

} // namespace
} // namespace rk::usbmon::test
