// Installed printers: their registry keys, AddPrinterW, DeletePrinter, GetPrinterW and SetPrinterW.
#include "spooler.h"

#include <rkplatform/strings.h>
#include <rkplatform/winbase.h>

#include <algorithm>
#include <cstring>

namespace rk::platform::spooler {

namespace {

// A printer's name is its key's name and appears in "name,driver,location" descriptions.
constexpr size_t kMaxPrinterName = 220;
// Print processor stored when a caller leaves pPrintProcessor empty.
constexpr char16_t kDefaultProcessor[] = u"winprint";
// Rights that let a handle change or delete its printer.
constexpr ACCESS_MASK kAdministerRights = PRINTER_ACCESS_ADMINISTER;

// Rejects empty names, names longer than kMaxPrinterName units, and any name with a backslash or
// comma. For example, "Lab,2" fails.
bool valid_printer_name(std::u16string_view name)
{
    return !name.empty() && name.size() <= kMaxPrinterName && name.find_first_of(u"\\,") == std::u16string_view::npos;
}

// Missing text values come back empty, and missing numbers take number()'s default fallback. The
// devmode is kept only if it is stored as REG_BINARY and whole_devmode accepts its sizes;
// otherwise it stays empty.
PrinterEntry read_entry(const RegKey& key, std::u16string name)
{
    PrinterEntry entry;
    entry.name = std::move(name);
    entry.share = key.text(u"Share Name");
    entry.port = key.text(u"Port");
    entry.driver = key.text(u"Printer Driver");
    entry.comment = key.text(u"Description");
    entry.location = key.text(u"Location");
    entry.separator = key.text(u"Separator File");
    entry.processor = key.text(u"Print Processor");
    entry.datatype = key.text(u"Datatype");
    entry.parameters = key.text(u"Parameters");
    DWORD type = 0;
    if (auto data = key.bytes(u"Default DevMode", &type); data && type == REG_BINARY)
        entry.devmode = whole_devmode(data->data(), data->size());
    // PRINTER_ATTRIBUTE_LOCAL is added on every read and stripped by write_printer. Callers
    // therefore always see it, but it is never written back.
    entry.attributes = key.number(u"Attributes") | PRINTER_ATTRIBUTE_LOCAL;
    entry.priority = key.number(u"Priority");
    entry.default_priority = key.number(u"Default Priority");
    entry.start_time = key.number(u"StartTime");
    entry.until_time = key.number(u"UntilTime");
    entry.status = key.number(u"Status");
    return entry;
}

// Matches printer names case-insensitively, the same way names are compared in the rest of this
// file.
DWORD count_jobs(const std::vector<spool::JobRecord>& jobs, std::u16string_view printer)
{
    return static_cast<DWORD>(std::count_if(jobs.begin(), jobs.end(), [&](const spool::JobRecord& job) {
        return wide_iequals(job.printer, printer);
    }));
}

bool administers(const spool::PrinterHandle& handle)
{
    // Any single bit shared with kAdministerRights is enough.
    return (handle.access & kAdministerRights) != 0;
}

// The fields of PRINTER_INFO_2W a caller may set, checked: a port the monitors know, an
// installed driver.
DWORD apply_level2(const PRINTER_INFO_2W& info, PrinterEntry& entry)
{
    // An unknown port or driver fails before entry changes. A bad devmode is only found after the
    // other fields are copied; in that case callers do not write entry.
    std::u16string port(wide_view(info.pPortName));
    std::u16string driver(wide_view(info.pDriverName));
    if (port.empty() || !port_known(port))
        return ERROR_UNKNOWN_PORT;
    // The driver must be installed for the default environment, which is the first entry of
    // kEnvironments.
    if (driver.empty() || !read_driver(*find_environment({}), driver))
        return ERROR_UNKNOWN_PRINTER_DRIVER;
    entry.port = port;
    entry.driver = driver;
    entry.share = std::u16string(wide_view(info.pShareName));
    entry.comment = std::u16string(wide_view(info.pComment));
    entry.location = std::u16string(wide_view(info.pLocation));
    entry.separator = std::u16string(wide_view(info.pSepFile));
    entry.processor = std::u16string(wide_view(info.pPrintProcessor));
    if (entry.processor.empty())
        entry.processor = kDefaultProcessor;
    entry.datatype = std::u16string(wide_view(info.pDatatype));
    entry.parameters = std::u16string(wide_view(info.pParameters));
    // Whatever the caller passes in the local bit is dropped here.
    entry.attributes = info.Attributes & ~PRINTER_ATTRIBUTE_LOCAL;
    // Priorities outside 1..99 are pulled into range. For example, 0 becomes 1 and 150 becomes 99.
    entry.priority = std::clamp<DWORD>(info.Priority, 1, 99);
    entry.default_priority = info.DefaultPriority;
    entry.start_time = info.StartTime;
    entry.until_time = info.UntilTime;
    if (info.pDevMode != nullptr) {
        // The size comes from the caller's own dmSize and dmDriverExtra. whole_devmode returns
        // empty when dmSize is shorter than the header up to dmFields.
        auto record = whole_devmode(reinterpret_cast<const BYTE*>(info.pDevMode),
                                    static_cast<size_t>(info.pDevMode->dmSize) + info.pDevMode->dmDriverExtra);
        if (record.empty())
            return ERROR_INVALID_PARAMETER;
        entry.devmode = std::move(record);
    }
    return ERROR_SUCCESS;
}

// Deletes the printer's key; its port is let go when no other printer uses it.
DWORD remove_printer(const PrinterEntry& printer)
{
    printer_removed(printer);
    LSTATUS status = RegDeleteTreeW(HKEY_LOCAL_MACHINE, spool::printer_key(printer.name).c_str());
    // A key that is already gone counts as removed, so removing a printer twice still succeeds.
    return status == ERROR_SUCCESS || status == ERROR_FILE_NOT_FOUND ? ERROR_SUCCESS : static_cast<DWORD>(status);
}

// Carries out a printer command (SetPrinterW level 0).
DWORD control_printer(PrinterEntry& printer, DWORD command)
{
    // Pause and resume only change PRINTER_STATUS_PAUSED in the stored status. Resume calls
    // job_changed after the write, whatever the write returned.
    switch (command) {
    case PRINTER_CONTROL_PAUSE:
        printer.status |= PRINTER_STATUS_PAUSED;
        return write_printer(printer);
    case PRINTER_CONTROL_RESUME: {
        printer.status &= ~PRINTER_STATUS_PAUSED;
        DWORD error = write_printer(printer);
        job_changed();
        return error;
    }
    // The purge stops at the first real failure. Jobs deleted before that failure stay deleted.
    case PRINTER_CONTROL_PURGE:
        // A job that went meanwhile (ERROR_INVALID_PARAMETER) is no failure of the purge.
        for (const auto& job : printer_jobs(printer.name))
            if (DWORD error = control_job(job.id, JOB_CONTROL_DELETE);
                error != ERROR_SUCCESS && error != ERROR_INVALID_PARAMETER)
                return error;
        return ERROR_SUCCESS;
    default:
        // Any other command, including 0, is refused here.
        return ERROR_INVALID_PRINTER_COMMAND;
    }
}

} // namespace

// Copies exactly dmSize plus dmDriverExtra bytes, after checking that this total fits in size and
// that dmSize covers at least the header up to dmFields. For example, dmSize 220 and dmDriverExtra
// 100 need a size of at least 320; with 300 the result is empty.
std::vector<BYTE> whole_devmode(const BYTE* data, size_t size)
{
    if (data == nullptr || size < offsetof(DEVMODEW, dmFields))
        return {};
    DEVMODEW head{};
    // Only the bytes actually present are copied into head, so a short record is never read past
    // its end. The rest of head stays zeroed.
    std::memcpy(&head, data, std::min(size, sizeof head));
    size_t whole = static_cast<size_t>(head.dmSize) + head.dmDriverExtra;
    if (head.dmSize < offsetof(DEVMODEW, dmFields) || whole > size)
        return {};
    return std::vector<BYTE>(data, data + whole);
}

// The name is matched case-insensitively against the subkeys, and the entry uses the key's own
// spelling. So asking for "lab" may return "Lab".
std::optional<PrinterEntry> read_printer(std::u16string_view name)
{
    if (!valid_printer_name(name))
        return std::nullopt;
    RegKey printers = RegKey::open(kPrintersKey);
    for (auto& key_name : printers.subkeys()) {
        if (!wide_iequals(key_name, name))
            continue;
        RegKey key = RegKey::open(spool::printer_key(key_name));
        if (!key)
            return std::nullopt;
        PrinterEntry entry = read_entry(key, key_name);
        // The job count comes from a fresh job list on every call.
        entry.jobs = count_jobs(spool::list_jobs(), entry.name);
        return entry;
    }
    return std::nullopt;
}

// The job list is fetched once for all printers. A subkey that fails to open is skipped rather
// than ending the list.
std::vector<PrinterEntry> list_printers()
{
    std::vector<PrinterEntry> out;
    RegKey printers = RegKey::open(kPrintersKey);
    std::vector<spool::JobRecord> jobs = spool::list_jobs();
    for (auto& key_name : printers.subkeys()) {
        RegKey key = RegKey::open(spool::printer_key(key_name));
        if (!key)
            continue;
        PrinterEntry entry = read_entry(key, key_name);
        entry.jobs = count_jobs(jobs, entry.name);
        out.push_back(std::move(entry));
    }
    return out;
}

// Creates the key if it is missing. Each value is written only while every earlier write
// succeeded, so the first failing status is returned and the values after it keep their old
// contents.
DWORD write_printer(const PrinterEntry& p)
{
    LSTATUS status = ERROR_SUCCESS;
    RegKey key = RegKey::create(spool::printer_key(p.name), &status);
    if (!key)
        return static_cast<DWORD>(status);
    const std::pair<const char16_t*, const std::u16string*> texts[] = {
        {u"Name", &p.name},           {u"Share Name", &p.share},       {u"Port", &p.port},
        {u"Printer Driver", &p.driver}, {u"Description", &p.comment},  {u"Location", &p.location},
        {u"Separator File", &p.separator}, {u"Print Processor", &p.processor}, {u"Datatype", &p.datatype},
        {u"Parameters", &p.parameters},
    };
    for (const auto& [name, value] : texts)
        if (status == ERROR_SUCCESS)
            status = key.set_text(name, *value);
    const std::pair<const char16_t*, DWORD> numbers[] = {
        {u"Attributes", p.attributes & ~PRINTER_ATTRIBUTE_LOCAL},
        {u"Priority", p.priority},
        {u"Default Priority", p.default_priority},
        {u"StartTime", p.start_time},
        {u"UntilTime", p.until_time},
        {u"Status", p.status},
    };
    for (const auto& [name, value] : numbers)
        if (status == ERROR_SUCCESS)
            status = key.set_number(name, value);
    // An empty devmode deletes the stored value. ERROR_FILE_NOT_FOUND means there was no value to
    // delete, which counts as success.
    if (status == ERROR_SUCCESS) {
        if (p.devmode.empty()) {
            LSTATUS deleted = RegDeleteValueW(key.get(), u"Default DevMode");
            status = deleted == ERROR_FILE_NOT_FOUND ? ERROR_SUCCESS : deleted;
        } else {
            status = key.set_bytes(u"Default DevMode", REG_BINARY, p.devmode.data(), p.devmode.size());
        }
    }
    return static_cast<DWORD>(status);
}

// Removes the printer only if it is marked pending deletion and printer_jobs finds none left. Any
// error from the removal is dropped.
void finish_pending_deletion(std::u16string_view name)
{
    auto printer = read_printer(name);
    if (printer && (printer->status & PRINTER_STATUS_PENDING_DELETION) != 0 && printer_jobs(printer->name).empty())
        remove_printer(*printer);
}

// Succeeds only for a handle of kind installed whose printer still exists. out.entry is a fresh
// registry read each time, not data kept with the handle.
DWORD opened_printer(HANDLE handle, OpenedPrinter& out)
{
    out.handle = lookup_as<spool::PrinterHandle>(handle);
    if (!out.handle)
        return ERROR_INVALID_HANDLE;
    if (out.handle->kind() != spool::PrinterHandle::Kind::installed)
        return ERROR_INVALID_HANDLE;
    auto entry = read_printer(out.handle->name());
    if (!entry)
        return ERROR_INVALID_PRINTER_NAME; // deleted since the handle was opened
    out.entry = std::move(*entry);
    return ERROR_SUCCESS;
}

} // namespace rk::platform::spooler

using namespace rk::platform;
using namespace rk::platform::spooler;

// The checks run in order and the first failure wins: server, level, record, name, then an
// existing printer. The existence check is case-insensitive, so "LAB" is refused when "Lab"
// exists.
RKAPI HANDLE AddPrinterW(LPWSTR server, DWORD level, LPBYTE info)
{
    DWORD error = ERROR_SUCCESS;
    HANDLE handle = nullptr;
    PrinterEntry entry;
    const auto* record = reinterpret_cast<const PRINTER_INFO_2W*>(info);
    if (!wide_view(server).empty())
        error = ERROR_INVALID_NAME; // printers are added on this machine only
    else if (level != 2)
        error = ERROR_INVALID_LEVEL;
    else if (record == nullptr)
        error = ERROR_INVALID_PARAMETER;
    else if (!valid_printer_name(wide_view(record->pPrinterName)))
        error = ERROR_INVALID_PRINTER_NAME;
    else if (read_printer(wide_view(record->pPrinterName)))
        error = ERROR_PRINTER_ALREADY_EXISTS;
    if (error == ERROR_SUCCESS) {
        entry.name = std::u16string(wide_view(record->pPrinterName));
        error = apply_level2(*record, entry);
    }
    if (error == ERROR_SUCCESS) {
        // An unset datatype takes the driver's datatype, or "RAW" when the driver has none.
        if (entry.datatype.empty()) {
            auto driver = read_driver(*find_environment({}), entry.driver);
            entry.datatype = driver && !driver->datatype.empty() ? driver->datatype : u"RAW";
        }
        error = write_printer(entry);
        // The printer data subkey is created only after the main values are written. If either
        // step fails, the whole printer key is deleted again so no half-added printer is left.
        std::u16string data_key = spool::printer_key(entry.name) + u"\\" + std::u16string(kPrinterDataKey);
        if (error == ERROR_SUCCESS && !RegKey::create(data_key))
            error = ERROR_CANTWRITE;
        if (error != ERROR_SUCCESS)
            RegDeleteTreeW(HKEY_LOCAL_MACHINE, spool::printer_key(entry.name).c_str());
    }
    if (error == ERROR_SUCCESS) {
        // The new printer is opened with full access. If this open fails its error is returned,
        // but the registry key stays in place.
        PRINTER_DEFAULTSW defaults{nullptr, nullptr, PRINTER_ALL_ACCESS};
        if (!OpenPrinterW(entry.name.data(), &handle, &defaults))
            error = GetLastError();
    }
    // The last error is set on every path, success included.
    SetLastError(error);
    return error == ERROR_SUCCESS ? handle : nullptr;
}

RKAPI BOOL DeletePrinter(HANDLE handle)
{
    OpenedPrinter printer;
    DWORD error = opened_printer(handle, printer);
    // Deleting needs administer rights on the handle.
    if (error == ERROR_SUCCESS && !administers(*printer.handle))
        error = ERROR_ACCESS_DENIED;
    if (error == ERROR_SUCCESS) {
        // With no jobs left, the key is removed at once and no pending mark is written.
        if (printer_jobs(printer.entry.name).empty()) {
            error = remove_printer(printer.entry);
        } else {
            // The jobs still print; the despooler deletes the printer after its last one.
            printer.entry.status |= PRINTER_STATUS_PENDING_DELETION;
            error = write_printer(printer.entry);
            job_changed();
        }
    }
    return finish(error);
}

RKAPI BOOL GetPrinterW(HANDLE handle, DWORD level, LPBYTE buffer, DWORD size, LPDWORD needed)
{
    OpenedPrinter printer;
    DWORD error = ERROR_SUCCESS;
    // needed is zeroed before the handle is checked, so a caller sees 0 if that check fails.
    if (needed == nullptr || (buffer == nullptr && size != 0))
        error = ERROR_INVALID_PARAMETER;
    else
        *needed = 0;
    if (error == ERROR_SUCCESS)
        error = opened_printer(handle, printer);
    if (error == ERROR_SUCCESS) {
        // Levels 1, 2 and 4 share fill_printer_info. Level 8 packs only the devmode after its one
        // record, and an empty devmode gives a null pointer.
        if (level == 1 || level == 2 || level == 4) {
            error = pack_records(1, printer_info_size(level, false), buffer, size, *needed, [&](size_t, Packer& packer) {
                fill_printer_info(level, false, printer.entry, 0, packer);
            });
        } else if (level == 8) {
            // The fill runs twice, once to size and once to write, so it must lay out the same
            // bytes both times.
            error = pack_records(1, sizeof(PRINTER_INFO_8W), buffer, size, *needed, [&](size_t, Packer& packer) {
                PRINTER_INFO_8W info{packer.devmode(printer.entry.devmode)};
                packer.record(0, &info, sizeof info);
            });
        } else {
            error = ERROR_INVALID_LEVEL;
        }
    }
    return finish(error);
}

RKAPI BOOL SetPrinterW(HANDLE handle, DWORD level, LPBYTE info, DWORD command)
{
    OpenedPrinter printer;
    DWORD error = opened_printer(handle, printer);
    if (error == ERROR_SUCCESS && !administers(*printer.handle))
        error = ERROR_ACCESS_DENIED;
    // Level 0 carries only a command and needs no info.
    if (error == ERROR_SUCCESS && level != 0 && info == nullptr)
        error = ERROR_INVALID_PARAMETER;
    if (error == ERROR_SUCCESS) {
        PrinterEntry& entry = printer.entry;
        if (level == 0) {
            error = control_printer(entry, command);
        } else if (level == 2) {
            const auto& record = *reinterpret_cast<const PRINTER_INFO_2W*>(info);
            // A null name keeps the current one. A different name is refused, but a change in
            // letter case alone passes.
            if (record.pPrinterName != nullptr && !wide_iequals(wide_view(record.pPrinterName), entry.name))
                error = ERROR_NOT_SUPPORTED; // printers keep the name they were added with
            else
                error = apply_level2(record, entry);
            if (error == ERROR_SUCCESS)
                error = write_printer(entry);
            // The command runs after the new settings are saved, so those settings stay saved even
            // if the command fails.
            if (error == ERROR_SUCCESS && command != 0)
                error = control_printer(entry, command);
        } else if (level == 8) {
            const DEVMODEW* devmode = reinterpret_cast<const PRINTER_INFO_8W*>(info)->pDevMode;
            // A null devmode and a malformed one both give an empty record, and both are refused.
            auto record = devmode == nullptr ? std::vector<BYTE>()
                                             : whole_devmode(reinterpret_cast<const BYTE*>(devmode),
                                                             static_cast<size_t>(devmode->dmSize) + devmode->dmDriverExtra);
            if (record.empty()) {
                error = ERROR_INVALID_PARAMETER;
            } else {
                entry.devmode = std::move(record);
                error = write_printer(entry);
            }
        } else {
            error = ERROR_INVALID_LEVEL;
        }
    }
    return finish(error);
}
