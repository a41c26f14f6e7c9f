// The Linux side of the platform stand-in: the system root that stands for the machine, the
// mapping of platform paths onto it, and the settings tests and the front end adjust.
#pragma once

#include "wintypes.h"

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace rk::platform {

// The folder that stands for the machine: RK_ROOT when set, else $XDG_DATA_HOME/rkcard/root
// (or ~/.local/share/rkcard/root). Created on first use.
std::filesystem::path system_root();
// Points this process (and, through RK_ROOT, the processes it starts) at another root.
void set_system_root(const std::filesystem::path& root);

// Maps a platform path ("C:\Windows\System32\x.dll", "\\?\C:\...") to a file under the root.
// Every existing component is matched without regard to case; missing components keep the
// spelling given. A path that is already a Linux path under the root is returned unchanged;
// a relative path is taken relative to the process's working folder.
std::filesystem::path map_path(std::u16string_view platform_path);
std::filesystem::path map_path(std::string_view platform_path);
// The platform path of a file under the root ("C:\..."), the inverse of map_path.
std::u16string platform_path_of(const std::filesystem::path& linux_path);

// Well-known folders of the machine, as platform paths without a trailing backslash.
std::u16string windows_directory();      // C:\Windows
std::u16string system_directory();       // C:\Windows\System32
std::u16string driver_directory();       // C:\Windows\System32\spool\drivers\x64
std::u16string temp_directory();         // C:\Windows\Temp
std::u16string common_documents();       // C:\Users\Public\Documents
std::u16string common_app_data();        // C:\ProgramData

// The root's run folder for sockets and lock files of named objects.
std::filesystem::path run_folder();

// The version the system reports (GetVersionExW): RK_OS_VERSION "major.minor[.build]",
// default 6.3.9600.
struct OsVersion {
    DWORD major;
    DWORD minor;
    DWORD build;
};
OsVersion reported_os_version();
void set_reported_os_version(OsVersion version);

// Time source: every sleep and timed wait is multiplied by the scale (RK_TIME_SCALE, default
// 1.0), and each wait asked for is recorded with the milliseconds the caller gave.
double time_scale();
void set_time_scale(double scale);
std::vector<DWORD> recorded_waits();
void clear_recorded_waits();

// The debug log that OutputDebugString appends to: RK_DEBUG_LOG, else debug.log in the run folder.
std::filesystem::path debug_log_path();
// Everything written to the debug log so far, as UTF-8 lines.
std::string read_debug_log();

} // namespace rk::platform
