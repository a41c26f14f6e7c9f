// Enumeration of the installed printers (EnumPrintersW and EnumPrintersA, levels 1, 2 and 4),
// read from the printers' registry keys, and the printer information records that GetPrinterW
// hands out too.
#include "spooler.h"

#include <rkplatform/strings.h>
#include <rkplatform/winbase.h>
#include <rkplatform/winspool_info.h>

#include <string>
#include <unistd.h>
#include <vector>

namespace rk::platform::spooler {

namespace {

// Whether `name` (PRINTER_ENUM_NAME) names this machine: empty, or "\\<host name>".
bool names_this_machine(std::u16string_view name)
{
    // An empty name always counts as this machine.
    if (name.empty())
        return true;
    // Passing one byte less than the buffer keeps the last byte zero, so a truncated host name
    // stays terminated. For host "host", "\\\\HOST" matches because the comparison ignores case.
    char host[256] = {};
    if (!name.starts_with(u"\\\\") || ::gethostname(host, sizeof host - 1) != 0)
        return false;
    return wide_iequals(name.substr(2), ansi_to_utf16(host));
}

// Strings of the wide records and of the ANSI ones, which have the same layout with narrow
// pointers.
template <bool Ansi>
auto string_of(Packer& packer, std::u16string_view text)
{
    // if constexpr lets the narrow and wide branches return different pointer types from one
    // template.
    if constexpr (Ansi)
        return packer.ansi(text);
    else
        return packer.text(text);
}

// Any level other than 1 or 2 is filled as level 4. Each struct is filled with pointers to strings
// placed by the packer, then copied into slot `index`.
template <class Info1, class Info2, class Info4, bool Ansi>
void fill(DWORD level, const PrinterEntry& p, size_t index, Packer& packer)
{
    auto text = [&](std::u16string_view value) { return string_of<Ansi>(packer, value); };
    if (level == 1) {
        Info1 info{};
        info.Flags = PRINTER_ENUM_ICON8;
        // The description joins name, driver and location with commas, as in "Laser,PS
        // Driver,Hall".
        info.pDescription = text(p.name + u"," + p.driver + u"," + p.location);
        info.pName = text(p.name);
        info.pComment = text(p.comment);
        packer.record(index, &info, sizeof info);
    } else if (level == 2) {
        Info2 info{};
        info.pServerName = nullptr;
        info.pPrinterName = text(p.name);
        info.pShareName = text(p.share);
        info.pPortName = text(p.port);
        info.pDriverName = text(p.driver);
        info.pComment = text(p.comment);
        info.pLocation = text(p.location);
        // Only wide records get a device mode; in ANSI records pDevMode stays null from the zero
        // initialisation.
        if constexpr (!Ansi)
            info.pDevMode = packer.devmode(p.devmode);
        info.pSepFile = text(p.separator);
        info.pPrintProcessor = text(p.processor);
        info.pDatatype = text(p.datatype);
        info.pParameters = text(p.parameters);
        info.pSecurityDescriptor = nullptr;
        info.Attributes = p.attributes;
        info.Priority = p.priority;
        info.DefaultPriority = p.default_priority;
        info.StartTime = p.start_time;
        info.UntilTime = p.until_time;
        info.Status = p.status;
        info.cJobs = p.jobs;
        info.AveragePPM = 0; // no pages are timed here
        packer.record(index, &info, sizeof info);
    } else {
        Info4 info{};
        info.pPrinterName = text(p.name);
        info.pServerName = nullptr;
        info.Attributes = p.attributes;
        packer.record(index, &info, sizeof info);
    }
}

BOOL enum_printers(DWORD flags, std::u16string_view name, DWORD level, bool ansi, LPBYTE buffer, DWORD size,
                   LPDWORD needed, LPDWORD returned)
{
    // A null buffer is allowed only with size 0, which asks for the size needed.
    if (needed == nullptr || returned == nullptr || (buffer == nullptr && size != 0))
        return finish(ERROR_INVALID_PARAMETER);
    *needed = 0;
    *returned = 0;
    if (level != 1 && level != 2 && level != 4)
        return finish(ERROR_INVALID_LEVEL);
    bool local = (flags & PRINTER_ENUM_LOCAL) != 0;
    // With PRINTER_ENUM_NAME, a name of this machine lists the local printers just as
    // PRINTER_ENUM_LOCAL does, while any other name fails.
    if ((flags & PRINTER_ENUM_NAME) != 0) {
        if (!names_this_machine(name))
            return finish(ERROR_INVALID_NAME);
        local = true;
    }
    // Connections to other machines' printers are not kept here, so they add nothing.
    std::vector<PrinterEntry> printers = local ? list_printers() : std::vector<PrinterEntry>{};
    auto fill = [&](size_t i, Packer& packer) { fill_printer_info(level, ansi, printers[i], i, packer); };
    // pack_records sets *needed. *returned is set only on success, so it stays 0 when pack_records
    // reports an error.
    DWORD error = pack_records(printers.size(), printer_info_size(level, ansi), buffer, size, *needed, fill);
    if (error == ERROR_SUCCESS)
        *returned = static_cast<DWORD>(printers.size());
    return finish(error);
}

} // namespace

// Levels other than 1 and 2 get the level 4 size, matching fill.
size_t printer_info_size(DWORD level, bool ansi)
{
    switch (level) {
    case 1: return ansi ? sizeof(PRINTER_INFO_1A) : sizeof(PRINTER_INFO_1W);
    case 2: return ansi ? sizeof(PRINTER_INFO_2A) : sizeof(PRINTER_INFO_2W);
    default: return ansi ? sizeof(PRINTER_INFO_4A) : sizeof(PRINTER_INFO_4W);
    }
}

void fill_printer_info(DWORD level, bool ansi, const PrinterEntry& printer, size_t index, Packer& packer)
{
    if (ansi)
        fill<PRINTER_INFO_1A, PRINTER_INFO_2A, PRINTER_INFO_4A, true>(level, printer, index, packer);
    else
        fill<PRINTER_INFO_1W, PRINTER_INFO_2W, PRINTER_INFO_4W, false>(level, printer, index, packer);
}

} // namespace rk::platform::spooler

using namespace rk::platform;
using namespace rk::platform::spooler;

RKAPI BOOL EnumPrintersW(DWORD flags, LPWSTR name, DWORD level, LPBYTE buffer, DWORD size, LPDWORD needed,
                         LPDWORD returned)
{
    return enum_printers(flags, wide_view(name), level, false, buffer, size, needed, returned);
}

RKAPI BOOL EnumPrintersA(DWORD flags, LPSTR name, DWORD level, LPBYTE buffer, DWORD size, LPDWORD needed,
                         LPDWORD returned)
{
    // A null name becomes empty, which names_this_machine counts as this machine.
    std::u16string wide = name != nullptr ? ansi_to_utf16(name) : std::u16string();
    return enum_printers(flags, wide, level, true, buffer, size, needed, returned);
}
