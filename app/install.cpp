// Installing the package; see install.h.
#include "install.h"

#include "package_files.h"

#include <rkcommon/package_identity.h>
#include <rkcommon/settings_file.h>
#include <rkplatform/strings.h>
#include <rkplatform/system.h>
#include <rkplatform/usbports.h>
#include <rkplatform/winspool.h>
#include <rkplatform/winspool_info.h>

#include <fstream>

namespace rk::app {

namespace {

// Converts the UTF-16 names used with the spooler into UTF-8 for the report and error texts.
std::string utf8(std::u16string_view text)
{
    return rk::platform::to_utf8(text);
}

// Reads the thread's last error code, so it must be called straight after the call that failed,
// before any other call can change that code.
std::string failed(const std::string& what)
{
    return what + " failed (error " + std::to_string(GetLastError()) + ")";
}

// A writable copy of a constant text, as the spooler's records take LPWSTR.
struct WideArg {
    // Copies the text into its own string, so the pointer that get() returns stays writable and
    // valid for as long as this WideArg lives; each spooler record below is used while its
    // WideArgs are still in scope.
    explicit WideArg(std::u16string_view text) : value(text) {}
    LPWSTR get() { return value.data(); }
    std::u16string value;
};

} // namespace

// Runs the steps in a fixed order, and each later record names what an earlier step set up: the
// files, then the settings file the driver names as its data file, then the monitor the driver
// names, then the port, then the printer on that port and driver. The first failure returns at
// once and leaves the earlier steps in place. Each step that is done adds one line to `report`.
Result<std::string> install_package(const InstallOptions& options)
{
    using R = Result<std::string>;
    std::string report;
    // Built files that are absent are skipped rather than treated as errors, so the count can be
    // lower than the number of entries in the package table.
    auto placed = place_package_files();
    if (!placed)
        return R::failure(placed.error());
    report += "placed " + std::to_string(placed->size()) + " package files under " +
              rk::platform::system_root().string() + "\n";

    // The driver's default settings, as the setup program writes them.
    WCHAR driver_dir[MAX_PATH] = {};
    DWORD needed = 0;
    // Asks for the local machine's driver directory in the default environment; the buffer size is
    // passed in bytes.
    if (!GetPrinterDriverDirectoryW(nullptr, nullptr, 1, reinterpret_cast<LPBYTE>(driver_dir), sizeof driver_dir,
                                    &needed))
        return R::failure(failed("GetPrinterDriverDirectoryW"));
    // The settings file goes into the "3" subfolder, the same folder where package_files places
    // the driver libraries.
    std::u16string settings_path = std::u16string(rk::platform::wide_view(driver_dir)) + u"\\3\\" + kDefaultSettingsFile;
    common::PrivateSettings defaults = common::build_settings_file(common::standard_custom_settings());
    {
        // `trunc` replaces any earlier settings file completely. The stream is checked only after
        // the write, and writing to a stream that failed to open leaves it failed, so an open
        // failure is also caught there.
        std::ofstream out(rk::platform::map_path(settings_path), std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(&defaults), sizeof defaults);
        if (!out)
            return R::failure("cannot write the default settings file " + utf8(settings_path));
    }

    // The x64 environment matches the x64 folder the driver files are placed under.
    WideArg environment(u"Windows x64");
    WideArg monitor_name(common::kUsbMonitorName);
    WideArg monitor_dll(u"rklmon.dll");
    MONITOR_INFO_2W monitor{};
    monitor.pName = monitor_name.get();
    monitor.pEnvironment = environment.get();
    monitor.pDLLName = monitor_dll.get();
    // An already installed monitor counts as success, so install can be run again; that monitor is
    // left unchanged and does not appear in the report.
    if (AddMonitorW(nullptr, 2, reinterpret_cast<LPBYTE>(&monitor)))
        report += "added the monitor " + utf8(common::kUsbMonitorName) + "\n";
    else if (GetLastError() != ERROR_PRINT_MONITOR_ALREADY_INSTALLED)
        return R::failure(failed("adding the monitor"));

    WideArg driver_name(options.driver);
    WideArg driver_file(u"rknt.dll");
    // The user-interface library is the driver's configuration file; until a build carries it,
    // the rendering library stands in so the spooler finds every file the driver names.
    std::u16string config_name = u"rkntui.dll";
    std::error_code missing;
    // Looks in the same "3" folder. If the check itself fails, the error goes into `missing`,
    // exists returns false, and the rendering library is used as the configuration file.
    if (!std::filesystem::exists(rk::platform::map_path(std::u16string(rk::platform::wide_view(driver_dir)) + u"\\3\\" +
                                                       config_name),
                                 missing))
        config_name = u"rknt.dll";
    WideArg config_file(config_name);
    WideArg data_file(kDefaultSettingsFile);
    WideArg data_type(u"RAW");
    DRIVER_INFO_3W driver{};
    // Version 3 matches the "3" subfolder the driver files were placed in.
    driver.cVersion = 3;
    driver.pName = driver_name.get();
    driver.pEnvironment = environment.get();
    driver.pDriverPath = driver_file.get();
    driver.pDataFile = data_file.get();
    driver.pConfigFile = config_file.get();
    driver.pMonitorName = monitor_name.get();
    driver.pDefaultDataType = data_type.get();
    // As with the monitor, an existing driver is kept unchanged, even if its library files were
    // replaced a moment ago.
    if (AddPrinterDriverW(nullptr, 3, reinterpret_cast<LPBYTE>(&driver)))
        report += "added the driver " + utf8(options.driver) + "\n";
    else if (GetLastError() != ERROR_PRINTER_DRIVER_ALREADY_INSTALLED)
        return R::failure(failed("adding the driver"));

    // An empty device leaves the port as it was configured before. Otherwise the port is set
    // before the printer is added on it.
    if (!options.device.empty()) {
        DWORD status = rk::platform::configure_usb_port(options.port, rk::platform::to_utf16(options.device));
        // This call returns its status directly instead of setting the last error, so that status
        // goes into the text and failed() is not used.
        if (status != ERROR_SUCCESS)
            return R::failure("configuring the port " + utf8(options.port) + " as \"" + options.device +
                              "\" failed (error " + std::to_string(status) + ")");
        report += "port " + utf8(options.port) + " -> " + options.device + "\n";
    }

    WideArg printer_name(options.printer);
    WideArg port_name(options.port);
    WideArg processor(u"WinPrint");
    PRINTER_INFO_2W printer{};
    printer.pPrinterName = printer_name.get();
    printer.pPortName = port_name.get();
    printer.pDriverName = driver_name.get();
    printer.pPrintProcessor = processor.get();
    printer.pDatatype = data_type.get();
    printer.Attributes = 0xA00; // bidirectional, print spooled jobs first
    // The handle only confirms that the printer was created and is closed at once.
    HANDLE handle = AddPrinterW(nullptr, 2, reinterpret_cast<LPBYTE>(&printer));
    if (handle != nullptr) {
        ClosePrinter(handle);
        report += "added the printer " + utf8(options.printer) + " on " + utf8(options.port) + "\n";
    } else if (GetLastError() == ERROR_PRINTER_ALREADY_EXISTS) {
        report += "the printer " + utf8(options.printer) + " is already installed\n";
    } else {
        return R::failure(failed("adding the printer"));
    }
    // The report text converts into the successful Result.
    return report;
}

} // namespace rk::app
