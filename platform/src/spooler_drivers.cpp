// Printer drivers: their registry keys per environment and their files in the driver folders;
// AddPrinterDriverW, DeletePrinterDriver(Ex)W/A, EnumPrinterDriversW/A, GetPrinterDriverW and
// GetPrinterDriverDirectoryW/A.
#include "spooler.h"
#include "process_unix.h"

#include <rkplatform/strings.h>
#include <rkplatform/system.h>
#include <rkplatform/winbase.h>

#include <algorithm>

namespace fs = std::filesystem;

namespace rk::platform::spooler {

namespace {

// The driver version of the machine's drivers, and the one this spooler installs.
constexpr DWORD kDriverVersion = 3;

// Gives the part of the path after its last backslash or slash, or the whole text when it has
// neither; for example "C:\drv\a.dll" gives "a.dll" and "a.dll" stays "a.dll".
std::u16string file_name_of(std::u16string_view path)
{
    size_t slash = path.find_last_of(u"\\/");
    return std::u16string(slash == std::u16string_view::npos ? path : path.substr(slash + 1));
}

// Builds the registry path of one driver version under an environment; for example the environment
// "Windows x64" and version 3 give kEnvironmentsKey followed by "\Windows x64\Drivers\Version-3".
std::u16string version_key(const Environment& environment, DWORD version)
{
    return std::u16string(kEnvironmentsKey) + u"\\" + std::u16string(environment.name) + u"\\Drivers\\Version-" +
           to_utf16(std::to_string(version));
}

// Reads one driver's registry key into an entry that keeps the environment by address, so the
// environment must outlive the entry; a missing Version value counts as kDriverVersion.
DriverEntry read_entry(const RegKey& key, std::u16string name, const Environment& environment)
{
    DriverEntry entry;
    entry.name = std::move(name);
    entry.environment = &environment;
    entry.version = key.number(u"Version", kDriverVersion);
    entry.driver = key.text(u"Driver");
    entry.data = key.text(u"Data File");
    entry.config = key.text(u"Configuration File");
    entry.help = key.text(u"Help File");
    entry.dependents = key.strings(u"Dependent Files");
    entry.monitor = key.text(u"Monitor");
    entry.datatype = key.text(u"Datatype");
    entry.previous_names = key.strings(u"Previous Names");
    return entry;
}

// Creates the key for the entry's own version, then writes the six text values, Version and the
// two string lists in that order, stopping at the first failure and returning its status; values
// written before a failure stay in the key.
DWORD write_entry(const DriverEntry& d)
{
    LSTATUS status = ERROR_SUCCESS;
    RegKey key = RegKey::create(driver_key(*d.environment, d.version, d.name), &status);
    if (!key)
        return static_cast<DWORD>(status);
    const std::pair<const char16_t*, const std::u16string*> texts[] = {
        {u"Driver", &d.driver}, {u"Data File", &d.data},   {u"Configuration File", &d.config},
        {u"Help File", &d.help}, {u"Monitor", &d.monitor}, {u"Datatype", &d.datatype},
    };
    for (const auto& [name, value] : texts)
        if (status == ERROR_SUCCESS)
            status = key.set_text(name, *value);
    if (status == ERROR_SUCCESS)
        status = key.set_number(u"Version", d.version);
    if (status == ERROR_SUCCESS)
        status = key.set_strings(u"Dependent Files", d.dependents);
    if (status == ERROR_SUCCESS)
        status = key.set_strings(u"Previous Names", d.previous_names);
    return static_cast<DWORD>(status);
}

// Puts one of a new driver's files into the version folder: from the path given, or by a bare
// name from the version folder itself or the environment's driver folder, where installers copy
// them first. Gives the file's name in the version folder, or the error.
DWORD take_file(const Environment& environment, std::u16string_view given, std::u16string& name)
{
    // The bare name is set before any search, so the caller's slot holds it even when an error is
    // returned.
    name = file_name_of(given);
    fs::path target = map_path(version_directory_of(environment, kDriverVersion) + u"\\" + name);
    std::vector<fs::path> sources;
    // A slash, backslash or drive colon marks a path, and only that file is tried; a bare name is
    // looked for first in the version folder, where an earlier install may already have placed it,
    // then in the environment's driver folder.
    if (given.find_first_of(u"\\/:") != std::u16string_view::npos) {
        sources.push_back(map_path(given));
    } else {
        sources.push_back(target);
        sources.push_back(map_path(driver_directory_of(environment) + u"\\" + name));
    }
    std::error_code ec;
    for (const auto& source : sources) {
        // Only the first source that is a regular file is used; when its copy fails, the later
        // source is not tried.
        if (!fs::is_regular_file(source, ec))
            continue;
        fs::create_directories(target.parent_path(), ec);
        // The source already is the target, as when a bare name was found in the version folder,
        // so nothing is copied.
        if (fs::exists(target, ec) && fs::equivalent(source, target, ec))
            return ERROR_SUCCESS;
        fs::copy_file(source, target, fs::copy_options::overwrite_existing, ec);
        return ec ? unix_io::error_of_errno(ec.value()) : ERROR_SUCCESS;
    }
    return ERROR_FILE_NOT_FOUND;
}

// The driver record of levels 2 to 4 as an entry with its files placed.
DWORD entry_of(DWORD level, const BYTE* info, DriverEntry& entry)
{
    // Levels 3 and 4 begin with the fields of level 2, and level 4 with those of level 3.
    const auto& two = *reinterpret_cast<const DRIVER_INFO_2W*>(info);
    entry.name = std::u16string(wide_view(two.pName));
    entry.environment = find_environment(wide_view(two.pEnvironment));
    entry.version = two.cVersion;
    // The name and the driver, data and configuration files are required; the help file and the
    // dependent files may be empty.
    if (entry.name.empty() || wide_view(two.pDriverPath).empty() || wide_view(two.pDataFile).empty() ||
        wide_view(two.pConfigFile).empty())
        return ERROR_INVALID_PARAMETER;
    if (entry.environment == nullptr)
        return ERROR_INVALID_ENVIRONMENT;
    // The environment is checked before the version, so an unknown environment reports
    // ERROR_INVALID_ENVIRONMENT whatever its version.
    if (entry.version != kDriverVersion)
        return ERROR_INVALID_PARAMETER; // only drivers of the machine's driver model are installed
    // The order here matches the placed array below: driver, data, configuration, then help when
    // the level has it.
    std::vector<std::u16string> files = {std::u16string(wide_view(two.pDriverPath)),
                                         std::u16string(wide_view(two.pDataFile)),
                                         std::u16string(wide_view(two.pConfigFile))};
    if (level >= 3) {
        const auto& three = *reinterpret_cast<const DRIVER_INFO_3W*>(info);
        files.emplace_back(wide_view(three.pHelpFile));
        // The dependent files are a double-null list: each name ends with a null and an empty name
        // ends the list, so "a.dll\0b.dll\0\0" gives two dependents.
        for (const WCHAR* file = three.pDependentFiles; file != nullptr && *file != 0; file += wide_length(file) + 1)
            entry.dependents.emplace_back(wide_view(file));
        entry.monitor = std::u16string(wide_view(three.pMonitorName));
        entry.datatype = std::u16string(wide_view(three.pDefaultDataType));
    }
    if (level == 4) {
        const auto& four = *reinterpret_cast<const DRIVER_INFO_4W*>(info);
        for (const WCHAR* name = four.pszzPreviousNames; name != nullptr && *name != 0; name += wide_length(name) + 1)
            entry.previous_names.emplace_back(wide_view(name));
    }
    // The monitor must be registered, and the entry takes the registered spelling, so a name given
    // in another case is stored as the monitor was added.
    if (!entry.monitor.empty()) {
        auto monitor = read_monitor(entry.monitor);
        if (!monitor)
            return ERROR_UNKNOWN_PRINT_MONITOR;
        entry.monitor = monitor->name;
    }
    // Each slot receives the bare name in the version folder; the help slot is reached only at
    // levels 3 and 4, because files has three entries otherwise.
    std::u16string* placed[] = {&entry.driver, &entry.data, &entry.config, &entry.help};
    for (size_t i = 0; i < files.size(); ++i) {
        if (files[i].empty())
            continue;
        if (DWORD error = take_file(*entry.environment, files[i], *placed[i]); error != ERROR_SUCCESS)
            return error;
    }
    // Each dependent is replaced in place by its bare name; the path is copied first because
    // take_file overwrites its name argument before reading the path it was given. The first
    // failing file ends the install, and files already copied stay.
    for (auto& dependent : entry.dependents)
        if (DWORD error = take_file(*entry.environment, std::u16string(dependent), dependent); error != ERROR_SUCCESS)
            return error;
    return ERROR_SUCCESS;
}

// All the file names of a driver with empty ones dropped, so a driver without a help file lists no
// empty name.
std::vector<std::u16string> files_of(const DriverEntry& d)
{
    std::vector<std::u16string> files = {d.driver, d.data, d.config, d.help};
    files.insert(files.end(), d.dependents.begin(), d.dependents.end());
    std::erase_if(files, [](const std::u16string& f) { return f.empty(); });
    return files;
}

// Deletes the files of a removed driver that no other driver of the environment uses.
void delete_unused_files(const DriverEntry& removed)
{
    // Callers remove the driver's key first, so the removed driver is not among the users gathered
    // here; names are compared without regard to case.
    std::vector<std::u16string> used;
    for (const auto& other : list_drivers(*removed.environment))
        for (const auto& file : files_of(other))
            used.push_back(file);
    for (const auto& file : files_of(removed)) {
        if (std::any_of(used.begin(), used.end(), [&](const std::u16string& u) { return wide_iequals(u, file); }))
            continue;
        std::error_code ec;
        fs::remove(map_path(driver_file_path(removed, file)), ec);
    }
}

// Only the local machine is served: any server name fails with ERROR_INVALID_NAME.
DWORD delete_driver(std::u16string_view server, std::u16string_view environment_name, std::u16string_view name,
                    DWORD flags, DWORD version)
{
    if (!server.empty())
        return ERROR_INVALID_NAME;
    const Environment* environment = find_environment(environment_name);
    if (environment == nullptr)
        return ERROR_INVALID_ENVIRONMENT;
    if (name.empty())
        return ERROR_INVALID_PARAMETER;
    auto driver = read_driver(*environment, name);
    // DPD_DELETE_SPECIFIC_VERSION requires the given version to match the installed one; without
    // the flag the version argument is ignored.
    if (!driver || ((flags & DPD_DELETE_SPECIFIC_VERSION) != 0 && version != driver->version))
        return ERROR_UNKNOWN_PRINTER_DRIVER;
    // Printers are checked only against the drivers of the environment find_environment gives for
    // an empty name; drivers of any other environment are removed even if a printer names them.
    if (environment == find_environment({})) {
        for (const auto& printer : list_printers())
            if (wide_iequals(printer.driver, driver->name))
                return ERROR_PRINTER_DRIVER_IN_USE;
    }
    LSTATUS status =
        RegDeleteTreeW(HKEY_LOCAL_MACHINE, driver_key(*environment, driver->version, driver->name).c_str());
    if (status != ERROR_SUCCESS)
        return static_cast<DWORD>(status);
    // Either flag leads to the same step: the driver's files that no remaining driver of the
    // environment lists are deleted, and the others stay.
    if ((flags & (DPD_DELETE_ALL_FILES | DPD_DELETE_UNUSED_FILES)) != 0)
        delete_unused_files(*driver);
    return ERROR_SUCCESS;
}

// "all", in any case, joins the drivers of the two named environments, the x64 ones first; any
// other name must be a known environment.
std::vector<DriverEntry> drivers_of(std::u16string_view environment_name, DWORD& error)
{
    error = ERROR_SUCCESS;
    std::vector<DriverEntry> drivers;
    if (wide_iequals(environment_name, u"all")) {
        for (auto name : {u"Windows x64", u"Windows NT x86"}) {
            auto some = list_drivers(*find_environment(name));
            drivers.insert(drivers.end(), some.begin(), some.end());
        }
        return drivers;
    }
    const Environment* environment = find_environment(environment_name);
    if (environment == nullptr) {
        error = ERROR_INVALID_ENVIRONMENT;
        return drivers;
    }
    return list_drivers(*environment);
}

// Any level other than 1 to 3 gives the level 4 size; callers check the range first.
size_t driver_info_size(DWORD level)
{
    switch (level) {
    case 1: return sizeof(DRIVER_INFO_1W);
    case 2: return sizeof(DRIVER_INFO_2W);
    case 3: return sizeof(DRIVER_INFO_3W);
    default: return sizeof(DRIVER_INFO_4W);
    }
}

// Packs the strings through the packer and stores the record at the given index; level 1 carries
// only the name.
void fill_driver_info(DWORD level, const DriverEntry& d, size_t index, Packer& packer)
{
    if (level == 1) {
        DRIVER_INFO_1W info{packer.text(d.name)};
        packer.record(index, &info, sizeof info);
        return;
    }
    // The record is always filled as level 4 and cut to the requested level's size below, so
    // fields beyond that level are never copied out; file fields hold full paths in the version
    // folder, or empty strings for missing files.
    DRIVER_INFO_4W info{};
    info.cVersion = d.version;
    info.pName = packer.text(d.name);
    info.pEnvironment = packer.text(d.environment->name);
    info.pDriverPath = packer.text(driver_file_path(d, d.driver));
    info.pDataFile = packer.text(driver_file_path(d, d.data));
    info.pConfigFile = packer.text(driver_file_path(d, d.config));
    if (level >= 3) {
        info.pHelpFile = packer.text(driver_file_path(d, d.help));
        std::vector<std::u16string> dependents;
        for (const auto& file : d.dependents)
            dependents.push_back(driver_file_path(d, file));
        info.pDependentFiles = packer.strings(dependents);
        info.pMonitorName = packer.text(d.monitor);
        info.pDefaultDataType = packer.text(d.datatype);
    }
    if (level == 4)
        info.pszzPreviousNames = packer.strings(d.previous_names);
    // The levels share their leading fields, so each is the first part of level 4.
    packer.record(index, &info, driver_info_size(level));
}

// The output counters are zeroed once the pointers pass, so every later failure reports 0
// returned; the ANSI form serves level 1 only.
BOOL enum_drivers(std::u16string_view server, std::u16string_view environment, DWORD level, bool ansi, LPBYTE buffer,
                  DWORD size, LPDWORD needed, LPDWORD returned)
{
    if (needed == nullptr || returned == nullptr || (buffer == nullptr && size != 0))
        return finish(ERROR_INVALID_PARAMETER);
    *needed = 0;
    *returned = 0;
    if (!server.empty())
        return finish(ERROR_INVALID_NAME);
    if (level < 1 || level > 4 || (ansi && level != 1))
        return finish(ERROR_INVALID_LEVEL);
    DWORD error = ERROR_SUCCESS;
    auto drivers = drivers_of(environment, error);
    if (error == ERROR_SUCCESS) {
        // The ANSI form packs DRIVER_INFO_1A records with names converted by the packer; the wide
        // form uses the level's record size.
        error = pack_records(drivers.size(), ansi ? sizeof(DRIVER_INFO_1A) : driver_info_size(level), buffer, size,
                             *needed, [&](size_t i, Packer& packer) {
                                 if (ansi) {
                                     DRIVER_INFO_1A info{packer.ansi(drivers[i].name)};
                                     packer.record(i, &info, sizeof info);
                                 } else {
                                     fill_driver_info(level, drivers[i], i, packer);
                                 }
                             });
    }
    // returned is set only when packing succeeds, so on any error it stays 0 while needed keeps
    // whatever pack_records stored.
    if (error == ERROR_SUCCESS)
        *returned = static_cast<DWORD>(drivers.size());
    return finish(error);
}

// Only level 1 and the local machine; the answer is the environment's driver folder as one string.
BOOL driver_directory(std::u16string_view server, std::u16string_view environment_name, DWORD level, bool ansi,
                      LPBYTE buffer, DWORD size, LPDWORD needed)
{
    if (needed == nullptr || (buffer == nullptr && size != 0))
        return finish(ERROR_INVALID_PARAMETER);
    *needed = 0;
    if (!server.empty())
        return finish(ERROR_INVALID_NAME);
    if (level != 1)
        return finish(ERROR_INVALID_LEVEL);
    const Environment* environment = find_environment(environment_name);
    if (environment == nullptr)
        return finish(ERROR_INVALID_ENVIRONMENT);
    std::u16string folder = driver_directory_of(*environment);
    std::error_code ec;
    fs::create_directories(map_path(folder), ec); // installers copy their files there next
    // A record size of 0 means the buffer holds only the folder's text and no fixed record.
    return finish(pack_records(1, 0, buffer, size, *needed, [&](size_t, Packer& packer) {
        if (ansi)
            packer.ansi(folder);
        else
            packer.text(folder);
    }));
}

} // namespace

// For example, name "X" under version 3 gives the version key followed by "\X".
std::u16string driver_key(const Environment& environment, DWORD version, std::u16string_view name)
{
    return version_key(environment, version) + u"\\" + std::u16string(name);
}

// A name with a backslash is refused, since it would reach a key below another driver's; subkeys
// are matched without regard to case, so the entry carries the stored spelling, and only the
// kDriverVersion key is searched.
std::optional<DriverEntry> read_driver(const Environment& environment, std::u16string_view name)
{
    if (name.empty() || name.find(u'\\') != std::u16string_view::npos)
        return std::nullopt;
    RegKey drivers = RegKey::open(version_key(environment, kDriverVersion));
    for (auto& key_name : drivers.subkeys()) {
        if (!wide_iequals(key_name, name))
            continue;
        RegKey key = RegKey::open(driver_key(environment, kDriverVersion, key_name));
        if (!key)
            return std::nullopt;
        return read_entry(key, key_name, environment);
    }
    return std::nullopt;
}

// Subkeys that cannot be opened are skipped rather than failing the whole list.
std::vector<DriverEntry> list_drivers(const Environment& environment)
{
    std::vector<DriverEntry> out;
    RegKey drivers = RegKey::open(version_key(environment, kDriverVersion));
    for (auto& key_name : drivers.subkeys())
        if (RegKey key = RegKey::open(driver_key(environment, kDriverVersion, key_name)))
            out.push_back(read_entry(key, key_name, environment));
    return out;
}

// An empty file name gives an empty path, so a driver without a help file reports none.
std::u16string driver_file_path(const DriverEntry& driver, std::u16string_view file)
{
    if (file.empty())
        return {};
    return version_directory_of(*driver.environment, driver.version) + u"\\" + std::u16string(file);
}

} // namespace rk::platform::spooler

using namespace rk::platform;
using namespace rk::platform::spooler;

// Levels 2 to 4 and the local machine only; the checks run in order and the first failure is the
// one reported.
RKAPI BOOL AddPrinterDriverW(LPWSTR server, DWORD level, LPBYTE info)
{
    DWORD error = ERROR_SUCCESS;
    DriverEntry entry;
    if (!wide_view(server).empty())
        error = ERROR_INVALID_NAME;
    else if (level < 2 || level > 4)
        error = ERROR_INVALID_LEVEL;
    else if (info == nullptr)
        error = ERROR_INVALID_PARAMETER;
    if (error == ERROR_SUCCESS)
        error = entry_of(level, info, entry);
    if (error == ERROR_SUCCESS) {
        // A driver of the same name is replaced whole, so no value of the old one stays behind.
        if (auto old = read_driver(*entry.environment, entry.name)) {
            // The old key is deleted under its own version and name before the new one is written,
            // and the new entry takes the old spelling of the name.
            RegDeleteTreeW(HKEY_LOCAL_MACHINE, driver_key(*entry.environment, old->version, old->name).c_str());
            entry.name = old->name;
        }
        // A driver that names no default datatype is stored with RAW.
        if (entry.datatype.empty())
            entry.datatype = u"RAW";
        error = write_entry(entry);
    }
    return finish(error);
}

// Flags 0 delete the driver of any version and keep all its files.
RKAPI BOOL DeletePrinterDriverW(LPWSTR server, LPWSTR environment, LPWSTR driver_name)
{
    return finish(delete_driver(wide_view(server), wide_view(environment), wide_view(driver_name), 0, 0));
}

RKAPI BOOL DeletePrinterDriverExW(LPWSTR server, LPWSTR environment, LPWSTR driver_name, DWORD delete_flag,
                                  DWORD version_flag)
{
    return finish(
        delete_driver(wide_view(server), wide_view(environment), wide_view(driver_name), delete_flag, version_flag));
}

// A null string becomes empty: an empty server means this machine, and an empty environment is
// looked up as find_environment's empty name.
RKAPI BOOL DeletePrinterDriverExA(LPSTR server, LPSTR environment, LPSTR driver_name, DWORD delete_flag,
                                  DWORD version_flag)
{
    auto wide = [](LPSTR text) { return text != nullptr ? ansi_to_utf16(text) : std::u16string(); };
    return finish(delete_driver(wide(server), wide(environment), wide(driver_name), delete_flag, version_flag));
}

RKAPI BOOL EnumPrinterDriversW(LPWSTR server, LPWSTR environment, DWORD level, LPBYTE info, DWORD size,
                               LPDWORD needed, LPDWORD returned)
{
    return enum_drivers(wide_view(server), wide_view(environment), level, false, info, size, needed, returned);
}

RKAPI BOOL EnumPrinterDriversA(LPSTR server, LPSTR environment, DWORD level, LPBYTE info, DWORD size,
                               LPDWORD needed, LPDWORD returned)
{
    auto wide = [](LPSTR text) { return text != nullptr ? ansi_to_utf16(text) : std::u16string(); };
    return enum_drivers(wide(server), wide(environment), level, true, info, size, needed, returned);
}

// needed is zeroed only when the pointers pass; the handle is checked before the environment and
// the level, so a bad handle is reported first.
RKAPI BOOL GetPrinterDriverW(HANDLE handle, LPWSTR environment, DWORD level, LPBYTE info, DWORD size,
                             LPDWORD needed)
{
    OpenedPrinter printer;
    DWORD error = ERROR_SUCCESS;
    const Environment* where = find_environment(wide_view(environment));
    if (needed == nullptr || (info == nullptr && size != 0))
        error = ERROR_INVALID_PARAMETER;
    else
        *needed = 0;
    if (error == ERROR_SUCCESS)
        error = opened_printer(handle, printer);
    if (error == ERROR_SUCCESS && where == nullptr)
        error = ERROR_INVALID_ENVIRONMENT;
    if (error == ERROR_SUCCESS && (level < 1 || level > 4))
        error = ERROR_INVALID_LEVEL;
    std::optional<DriverEntry> driver;
    if (error == ERROR_SUCCESS) {
        // The printer's driver name is looked up in the requested environment, not necessarily the
        // one the printer itself uses.
        driver = read_driver(*where, printer.entry.driver);
        if (!driver)
            error = ERROR_UNKNOWN_PRINTER_DRIVER;
    }
    if (error == ERROR_SUCCESS)
        error = pack_records(1, driver_info_size(level), info, size, *needed,
                             [&](size_t, Packer& packer) { fill_driver_info(level, *driver, 0, packer); });
    return finish(error);
}

RKAPI BOOL GetPrinterDriverDirectoryW(LPWSTR server, LPWSTR environment, DWORD level, LPBYTE info, DWORD size,
                                      LPDWORD needed)
{
    return driver_directory(wide_view(server), wide_view(environment), level, false, info, size, needed);
}

// Null strings become empty, as in the other ANSI entries; the folder is then packed as ANSI text.
RKAPI BOOL GetPrinterDriverDirectoryA(LPSTR server, LPSTR environment, DWORD level, LPBYTE info, DWORD size,
                                      LPDWORD needed)
{
    auto wide = [](LPSTR text) { return text != nullptr ? ansi_to_utf16(text) : std::u16string(); };
    return driver_directory(wide(server), wide(environment), level, true, info, size, needed);
}
