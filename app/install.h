// Installing the package into the system root: its files, the default settings file, the USB
// language monitor, a card printer driver and a printer on a USB port.
#pragma once

#include "result.h"

#include <string>

namespace rk::app {

struct InstallOptions {
    std::u16string printer = u"Verlane R820c Card Printer USB"; // printer (queue) name
    std::u16string driver = u"Verlane R820c Card Printer USB";  // one of the package's USB drivers
    std::u16string port = u"USB001";                            // USB port of the printer
    std::string device;  // "/dev/usb/lpN", "emulator:SOCKET", or empty to keep the port's setting
};

// The default settings file of the driver, beside its libraries.
inline constexpr char16_t kDefaultSettingsFile[] = u"rkcard.dat";

// Installs (or brings up to date) everything; an existing monitor, driver or printer is kept.
// Returns a text for people of what was done, or the error.
Result<std::string> install_package(const InstallOptions& options);

} // namespace rk::app
