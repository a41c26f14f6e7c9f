// Enumeration of the installed printers (EnumPrintersW, levels 1, 2 and 4), read from the
// printers' registry keys, where installing a printer writes them.
#include "spool.h"

#include <rkplatform/strings.h>
#include <rkplatform/winbase.h>
#include <rkplatform/winreg.h>
#include <rkplatform/winspool_info.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

namespace rk::platform::spool {

namespace {

constexpr char16_t kPrintersKey[] = u"SYSTEM\\CurrentControlSet\\Control\\Print\\Printers";

// What the registry holds about one printer.
struct PrinterEntry {
    std::u16string name;
    std::u16string share;
    std::u16string port;
    std::u16string driver;
    std::u16string comment;
    std::u16string location;
    std::u16string separator;
    std::u16string processor;
    std::u16string datatype;
    std::u16string parameters;
    std::vector<BYTE> devmode; // the whole record, public and private part
    DWORD attributes = 0;
    DWORD priority = 0;
    DWORD default_priority = 0;
    DWORD start_time = 0;
    DWORD until_time = 0;
    DWORD status = 0;
    DWORD jobs = 0;
};

std::optional<std::vector<BYTE>> read_value(HKEY key, const char16_t* name, DWORD& type)
{
    DWORD size = 0;
    if (RegQueryValueExW(key, name, nullptr, &type, nullptr, &size) != ERROR_SUCCESS)
        return std::nullopt;
    std::vector<BYTE> data(size);
    if (RegQueryValueExW(key, name, nullptr, &type, data.data(), &size) != ERROR_SUCCESS)
        return std::nullopt;
    data.resize(size);
    return data;
}

std::u16string read_text(HKEY key, const char16_t* name)
{
    DWORD type = 0;
    auto data = read_value(key, name, type);
    if (!data || (type != REG_SZ && type != REG_EXPAND_SZ))
        return {};
    std::u16string text(data->size() / 2, u'\0');
    std::memcpy(text.data(), data->data(), text.size() * 2);
    text.resize(wide_length(text.c_str(), text.size()));
    return text;
}

DWORD read_number(HKEY key, const char16_t* name)
{
    DWORD type = 0;
    auto data = read_value(key, name, type);
    if (!data || type != REG_DWORD || data->size() != sizeof(DWORD))
        return 0;
    DWORD value;
    std::memcpy(&value, data->data(), sizeof value);
    return value;
}

// The settings record, when the value holds a whole one: its own sizes say how long it is.
std::vector<BYTE> read_devmode(HKEY key)
{
    DWORD type = 0;
    auto data = read_value(key, u"Default DevMode", type);
    if (!data || type != REG_BINARY || data->size() < sizeof(DEVMODEW))
        return {};
    DEVMODEW head;
    std::memcpy(&head, data->data(), sizeof head);
    size_t whole = static_cast<size_t>(head.dmSize) + head.dmDriverExtra;
    if (head.dmSize < offsetof(DEVMODEW, dmFields) || whole > data->size())
        return {};
    data->resize(whole);
    return *data;
}

std::vector<PrinterEntry> installed_printers()
{
    std::vector<PrinterEntry> printers;
    HKEY root = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kPrintersKey, 0, KEY_READ, &root) != ERROR_SUCCESS)
        return printers;
    std::vector<JobRecord> jobs = list_jobs();
    for (DWORD index = 0;; ++index) {
        WCHAR name[MAX_PATH];
        DWORD length = MAX_PATH;
        LSTATUS status = RegEnumKeyExW(root, index, name, &length, nullptr, nullptr, nullptr, nullptr);
        if (status == ERROR_MORE_DATA)
            continue;
        if (status != ERROR_SUCCESS)
            break;
        HKEY key = nullptr;
        if (RegOpenKeyExW(root, name, 0, KEY_READ, &key) != ERROR_SUCCESS)
            continue;
        PrinterEntry entry;
        entry.name.assign(name, length);
        entry.share = read_text(key, u"Share Name");
        entry.port = read_text(key, u"Port");
        entry.driver = read_text(key, u"Printer Driver");
        entry.comment = read_text(key, u"Description");
        entry.location = read_text(key, u"Location");
        entry.separator = read_text(key, u"Separator File");
        entry.processor = read_text(key, u"Print Processor");
        entry.datatype = read_text(key, u"Datatype");
        entry.parameters = read_text(key, u"Parameters");
        entry.devmode = read_devmode(key);
        entry.attributes = read_number(key, u"Attributes") | PRINTER_ATTRIBUTE_LOCAL;
        entry.priority = read_number(key, u"Priority");
        entry.default_priority = read_number(key, u"Default Priority");
        entry.start_time = read_number(key, u"StartTime");
        entry.until_time = read_number(key, u"UntilTime");
        entry.status = read_number(key, u"Status");
        entry.jobs = static_cast<DWORD>(std::count_if(jobs.begin(), jobs.end(), [&](const JobRecord& job) {
            return wide_iequals(job.printer, entry.name);
        }));
        RegCloseKey(key);
        printers.push_back(std::move(entry));
    }
    RegCloseKey(root);
    return printers;
}

// Lays records out at the start of a caller's buffer and what they point to behind them. With no
// room (a sizing pass) it only counts.
class Packer {
public:
    Packer(BYTE* buffer, size_t size, size_t records_size) : buffer_(buffer), size_(size), used_(records_size) {}

    size_t used() const { return used_; }

    LPWSTR text(const std::u16string& value)
    {
        return static_cast<LPWSTR>(place(value.c_str(), (value.size() + 1) * sizeof(WCHAR), alignof(WCHAR)));
    }

    DEVMODEW* devmode(const std::vector<BYTE>& record)
    {
        if (record.empty())
            return nullptr;
        return static_cast<DEVMODEW*>(place(record.data(), record.size(), alignof(DEVMODEW)));
    }

private:
    void* place(const void* data, size_t size, size_t alignment)
    {
        used_ = (used_ + alignment - 1) / alignment * alignment;
        size_t at = used_;
        used_ += size;
        if (buffer_ == nullptr || used_ > size_)
            return nullptr;
        std::memcpy(buffer_ + at, data, size);
        return buffer_ + at;
    }

    BYTE* buffer_;
    size_t size_;
    size_t used_;
};

size_t record_size(DWORD level)
{
    switch (level) {
    case 1: return sizeof(PRINTER_INFO_1W);
    case 2: return sizeof(PRINTER_INFO_2W);
    default: return sizeof(PRINTER_INFO_4W);
    }
}

// Fills record `index` of `level` (when the buffer holds it) and places its strings.
void fill(DWORD level, const PrinterEntry& p, BYTE* records, size_t index, bool write, Packer& packer)
{
    if (level == 1) {
        PRINTER_INFO_1W info{};
        info.Flags = PRINTER_ENUM_ICON8;
        info.pDescription = packer.text(p.name + u"," + p.driver + u"," + p.location);
        info.pName = packer.text(p.name);
        info.pComment = packer.text(p.comment);
        if (write)
            std::memcpy(records + index * sizeof info, &info, sizeof info);
    } else if (level == 2) {
        PRINTER_INFO_2W info{};
        info.pServerName = nullptr;
        info.pPrinterName = packer.text(p.name);
        info.pShareName = packer.text(p.share);
        info.pPortName = packer.text(p.port);
        info.pDriverName = packer.text(p.driver);
        info.pComment = packer.text(p.comment);
        info.pLocation = packer.text(p.location);
        info.pDevMode = packer.devmode(p.devmode);
        info.pSepFile = packer.text(p.separator);
        info.pPrintProcessor = packer.text(p.processor);
        info.pDatatype = packer.text(p.datatype);
        info.pParameters = packer.text(p.parameters);
        info.pSecurityDescriptor = nullptr;
        info.Attributes = p.attributes;
        info.Priority = p.priority;
        info.DefaultPriority = p.default_priority;
        info.StartTime = p.start_time;
        info.UntilTime = p.until_time;
        info.Status = p.status;
        info.cJobs = p.jobs;
        info.AveragePPM = 0; // no pages are timed here
        if (write)
            std::memcpy(records + index * sizeof info, &info, sizeof info);
    } else {
        PRINTER_INFO_4W info{};
        info.pPrinterName = packer.text(p.name);
        info.pServerName = nullptr;
        info.Attributes = p.attributes;
        if (write)
            std::memcpy(records + index * sizeof info, &info, sizeof info);
    }
}

// Whether `name` (PRINTER_ENUM_NAME) names this machine: empty, or "\\<host name>".
bool names_this_machine(std::u16string_view name)
{
    if (name.empty())
        return true;
    char host[256] = {};
    if (!name.starts_with(u"\\\\") || ::gethostname(host, sizeof host - 1) != 0)
        return false;
    return wide_iequals(name.substr(2), ansi_to_utf16(host));
}

} // namespace

} // namespace rk::platform::spool

using namespace rk::platform;
using namespace rk::platform::spool;

RKAPI BOOL EnumPrintersW(DWORD flags, LPWSTR name, DWORD level, LPBYTE buffer, DWORD size, LPDWORD needed,
                         LPDWORD returned)
{
    if (needed == nullptr || returned == nullptr || (buffer == nullptr && size != 0)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *needed = 0;
    *returned = 0;
    if (level != 1 && level != 2 && level != 4) {
        SetLastError(ERROR_INVALID_LEVEL);
        return FALSE;
    }
    bool local = (flags & PRINTER_ENUM_LOCAL) != 0;
    if ((flags & PRINTER_ENUM_NAME) != 0) {
        if (!names_this_machine(wide_view(name))) {
            SetLastError(ERROR_INVALID_NAME);
            return FALSE;
        }
        local = true;
    }
    // Connections to other machines' printers are not kept here, so they add nothing.
    std::vector<PrinterEntry> printers = local ? installed_printers() : std::vector<PrinterEntry>{};

    size_t records = printers.size() * record_size(level);
    Packer sizing(nullptr, 0, records);
    for (size_t i = 0; i < printers.size(); ++i)
        fill(level, printers[i], nullptr, i, false, sizing);
    if (sizing.used() > 0xFFFFFFFFu) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return FALSE;
    }
    *needed = static_cast<DWORD>(sizing.used());
    if (sizing.used() > size) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    Packer packer(buffer, size, records);
    for (size_t i = 0; i < printers.size(); ++i)
        fill(level, printers[i], buffer, i, true, packer);
    *returned = static_cast<DWORD>(printers.size());
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}
