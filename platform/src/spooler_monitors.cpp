// Print monitors: the language monitors installed in the registry with their libraries, and the
// port monitors built into the platform; AddMonitorW, DeleteMonitorW/A and EnumMonitorsW.
#include "port_monitors.h"
#include "spooler.h"

#include <rkplatform/strings.h>
#include <rkplatform/system.h>
#include <rkplatform/winbase.h>

namespace fs = std::filesystem;

namespace rk::platform::spooler {

namespace {

// The library names the platform gives its built-in port monitors.
struct BuiltInLibrary {
    std::u16string_view monitor;
    std::u16string_view library;
};
// Built-in monitors missing from this table are reported with localspl.dll, the fallback in
// built_in_library.
constexpr BuiltInLibrary kBuiltInLibraries[] = {
    {ports::kUsbMonitorName, u"usbmon.dll"},
    {ports::kFileMonitorName, u"localspl.dll"},
};

std::u16string built_in_library(std::u16string_view monitor)
{
    for (const auto& entry : kBuiltInLibraries)
        if (entry.monitor == monitor)
            return std::u16string(entry.library);
    return u"localspl.dll";
}

// Matches the platform's port monitors case-insensitively, so a registry key of the same name in
// any case is treated as built in.
bool built_in(std::u16string_view name)
{
    for (const auto& monitor : port_monitors())
        if (wide_iequals(monitor.name, name))
            return true;
    return false;
}

std::u16string monitor_key(std::u16string_view name)
{
    return std::u16string(kMonitorsKey) + u"\\" + std::u16string(name);
}

// Whether the library lies in the system folder and is a monitor: it loads and has one of the
// monitors' entry points.
DWORD check_library(std::u16string_view library)
{
    std::u16string path = system_directory() + u"\\" + std::u16string(library);
    std::error_code ec;
    // Separators and colons are refused so the name can only reach a file directly in the system
    // folder; a missing file gives ERROR_MOD_NOT_FOUND before any load is tried.
    if (library.find_first_of(u"\\/:") != std::u16string_view::npos || !fs::is_regular_file(map_path(path), ec))
        return ERROR_MOD_NOT_FOUND;
    // The library is loaded only to look for the entry points and is freed straight after; a load
    // failure passes on the loader's error.
    HMODULE module = LoadLibraryW(path.c_str());
    if (module == nullptr)
        return GetLastError();
    bool monitor = GetProcAddress(module, "InitializeMonitorEx") != nullptr ||
                   GetProcAddress(module, "InitializePrintMonitor2") != nullptr;
    FreeLibrary(module);
    return monitor ? ERROR_SUCCESS : ERROR_PROC_NOT_FOUND;
}

DWORD delete_monitor(std::u16string_view server, std::u16string_view environment, std::u16string_view name)
{
    // Only the local machine is served, so any server name is refused; the order of checks decides
    // which error a bad call gets.
    if (!server.empty())
        return ERROR_INVALID_NAME;
    if (find_environment(environment) == nullptr)
        return ERROR_INVALID_ENVIRONMENT;
    if (name.empty())
        return ERROR_INVALID_PARAMETER;
    if (built_in(name))
        return ERROR_PRINT_MONITOR_IN_USE; // the platform's own port monitors stay
    auto monitor = read_monitor(name);
    if (!monitor)
        return ERROR_UNKNOWN_PRINT_MONITOR;
    if (monitor_in_use(monitor->name))
        return ERROR_PRINT_MONITOR_IN_USE;
    // The key is addressed by the stored spelling of the name, and the registry's status becomes
    // the error.
    LSTATUS status = RegDeleteTreeW(HKEY_LOCAL_MACHINE, monitor_key(monitor->name).c_str());
    return static_cast<DWORD>(status);
}

} // namespace

std::optional<MonitorEntry> read_monitor(std::u16string_view name)
{
    // A backslash would reach into a nested key, so such names are never monitors.
    if (name.empty() || name.find(u'\\') != std::u16string_view::npos)
        return std::nullopt;
    RegKey monitors = RegKey::open(kMonitorsKey);
    // Keys match case-insensitively and the stored spelling is returned; a key without a Driver
    // value counts as not installed.
    for (auto& key_name : monitors.subkeys()) {
        if (!wide_iequals(key_name, name))
            continue;
        std::u16string library = RegKey::open(monitor_key(key_name)).text(u"Driver");
        if (library.empty())
            return std::nullopt;
        return MonitorEntry{key_name, library};
    }
    return std::nullopt;
}

std::vector<MonitorEntry> list_monitors()
{
    std::vector<MonitorEntry> out;
    // Built-in monitors come first; registry keys of the same names are skipped so no monitor is
    // listed twice, and keys without a Driver value are left out.
    for (const auto& monitor : port_monitors())
        out.push_back({std::u16string(monitor.name), built_in_library(monitor.name)});
    RegKey monitors = RegKey::open(kMonitorsKey);
    for (auto& key_name : monitors.subkeys()) {
        if (built_in(key_name))
            continue;
        std::u16string library = RegKey::open(monitor_key(key_name)).text(u"Driver");
        if (!library.empty())
            out.push_back({key_name, library});
    }
    return out;
}

} // namespace rk::platform::spooler

using namespace rk::platform;
using namespace rk::platform::spooler;

RKAPI BOOL AddMonitorW(LPWSTR server, DWORD level, LPBYTE info)
{
    DWORD error = ERROR_SUCCESS;
    const auto* record = reinterpret_cast<const MONITOR_INFO_2W*>(info);
    // The checks form one chain so record is dereferenced only after the null test; a name already
    // built in or installed is refused before the library is examined.
    if (!wide_view(server).empty())
        error = ERROR_INVALID_NAME;
    else if (level != 2)
        error = ERROR_INVALID_LEVEL;
    else if (record == nullptr || wide_view(record->pName).empty() || wide_view(record->pDLLName).empty() ||
             wide_view(record->pName).find(u'\\') != std::u16string_view::npos)
        error = ERROR_INVALID_PARAMETER;
    else if (find_environment(wide_view(record->pEnvironment)) == nullptr)
        error = ERROR_INVALID_ENVIRONMENT;
    else if (built_in(wide_view(record->pName)) || read_monitor(wide_view(record->pName)))
        error = ERROR_PRINT_MONITOR_ALREADY_INSTALLED;
    if (error == ERROR_SUCCESS)
        error = check_library(wide_view(record->pDLLName));
    if (error == ERROR_SUCCESS) {
        LSTATUS status = ERROR_SUCCESS;
        // If the key cannot be created, status keeps the creation error; otherwise it is the
        // result of writing the Driver value.
        RegKey key = RegKey::create(monitor_key(wide_view(record->pName)), &status);
        if (key)
            status = key.set_text(u"Driver", wide_view(record->pDLLName));
        error = static_cast<DWORD>(status);
    }
    return finish(error);
}

RKAPI BOOL DeleteMonitorW(LPWSTR server, LPWSTR environment, LPWSTR monitor_name)
{
    return finish(delete_monitor(wide_view(server), wide_view(environment), wide_view(monitor_name)));
}

RKAPI BOOL DeleteMonitorA(LPSTR server, LPSTR environment, LPSTR monitor_name)
{
    // Null arguments become empty strings, so a null server means the local machine and a null
    // monitor name fails with ERROR_INVALID_PARAMETER.
    auto wide = [](LPSTR text) { return text != nullptr ? ansi_to_utf16(text) : std::u16string(); };
    return finish(delete_monitor(wide(server), wide(environment), wide(monitor_name)));
}

RKAPI BOOL EnumMonitorsW(LPWSTR server, DWORD level, LPBYTE buffer, DWORD size, LPDWORD needed, LPDWORD returned)
{
    if (needed == nullptr || returned == nullptr || (buffer == nullptr && size != 0))
        return finish(ERROR_INVALID_PARAMETER);
    *needed = 0;
    *returned = 0;
    if (!wide_view(server).empty())
        return finish(ERROR_INVALID_NAME);
    if (level != 1 && level != 2)
        return finish(ERROR_INVALID_LEVEL);
    auto monitors = list_monitors();
    // The same MONITOR_INFO_2W is built for both levels, and only the first record bytes of it are
    // copied, so level 1 gets just the name.
    size_t record = level == 1 ? sizeof(MONITOR_INFO_1W) : sizeof(MONITOR_INFO_2W);
    DWORD error = pack_records(monitors.size(), record, buffer, size, *needed, [&](size_t i, Packer& packer) {
        MONITOR_INFO_2W info{};
        info.pName = packer.text(monitors[i].name);
        if (level == 2) {
            // At level 2 every monitor reports the environment that find_environment returns for
            // an empty name.
            info.pEnvironment = packer.text(find_environment({})->name);
            info.pDLLName = packer.text(monitors[i].library);
        }
        packer.record(i, &info, record); // level 1 is the first field of level 2
    });
    if (error == ERROR_SUCCESS)
        *returned = static_cast<DWORD>(monitors.size());
    return finish(error);
}
