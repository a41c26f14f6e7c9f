// The names by which the package's tools recognise its drivers, monitors and printers, and the
// version text every part of the package carries.
#pragma once

#include <array>
#include <string_view>

namespace rk::common {

inline constexpr std::u16string_view kNetworkDriverName = u"Verlane Pellora Class Network";
inline constexpr std::array<std::u16string_view, 3> kUsbDriverNames = {
    u"Verlane R620c Card Printer USB",
    u"Verlane R620s Card Printer USB",
    u"Verlane R820c Card Printer USB",
};
inline constexpr std::u16string_view kNetworkMonitorName = u"Verlane Pellora Class Network Language Monitor";
inline constexpr std::u16string_view kUsbMonitorName = u"Verlane Pellora Class USB Language Monitor";
inline constexpr std::u16string_view kPackageVersion = u"9.00.00.01";

} // namespace rk::common
