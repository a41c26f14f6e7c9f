// Printer data: the values under the printer's "PrinterDriverData" key (SetPrinterDataW,
// GetPrinterDataW, the Ex calls and deletion), and the questions the spooler does not answer
// itself, which go to the printer through its port's language monitor.
#include "spooler.h"

#include <rkplatform/strings.h>
#include <rkplatform/winbase.h>

namespace rk::platform::spooler {

namespace {

// Whether the caller's value name is `stored`. The package passes NUL-terminated ANSI bytes in
// place of a wide name (a printer query), so the caller's name is read byte by byte and only as
// far as a comparison needs: a short ANSI name is never read past its end.
bool name_matches(const WCHAR* caller, std::u16string_view stored)
{
    const auto* bytes = reinterpret_cast<const unsigned char*>(caller);
    for (size_t i = 0; i < stored.size(); ++i) {
        char16_t want = wide_fold(stored[i]);
        unsigned char low = bytes[2 * i];
        // A low byte that neither the stored character nor any spelling of it in another letter
        // case has ends the comparison before the high byte is read.
        if (low != (stored[i] & 0xFF) && low != (want & 0xFF) && !(low < 0x80 && wide_fold(low) == want))
            return false;
        auto unit = static_cast<char16_t>(low | (bytes[2 * i + 1] << 8));
        if (wide_fold(unit) != want)
            return false;
    }
    size_t end = 2 * stored.size();
    return bytes[end] == 0 && bytes[end + 1] == 0;
}

std::u16string data_key(const PrinterEntry& printer, std::u16string_view key)
{
    std::u16string path = spool::printer_key(printer.name) + u"\\" + std::u16string(kPrinterDataKey);
    if (!key.empty() && !wide_iequals(key, kPrinterDataKey))
        path += u"\\" + std::u16string(key);
    return path;
}

// Reads the value whose name matches the caller's into the caller's buffer; ERROR_FILE_NOT_FOUND
// when the key holds none of that name.
DWORD read_value(const RegKey& key, const WCHAR* name, LPDWORD type, LPBYTE data, DWORD size, LPDWORD needed)
{
    for (const auto& stored : key.value_names()) {
        if (!name_matches(name, stored))
            continue;
        DWORD kind = 0;
        auto value = key.bytes(stored, &kind);
        if (!value)
            return ERROR_FILE_NOT_FOUND;
        *needed = static_cast<DWORD>(value->size());
        if (type != nullptr)
            *type = kind;
        if (data == nullptr || size < value->size())
            return ERROR_MORE_DATA;
        std::copy(value->begin(), value->end(), data);
        return ERROR_SUCCESS;
    }
    return ERROR_FILE_NOT_FOUND;
}

DWORD get_data(HANDLE handle, std::u16string_view key_name, const WCHAR* value_name, LPDWORD type, LPBYTE data,
               DWORD size, LPDWORD needed)
{
    if (lookup_as<spool::PrinterHandle>(handle) == nullptr)
        return ERROR_INVALID_HANDLE;
    if (needed == nullptr || (data == nullptr && size != 0))
        return ERROR_INVALID_PARAMETER;
    *needed = 0;
    OpenedPrinter printer;
    if (DWORD error = opened_printer(handle, printer); error != ERROR_SUCCESS)
        return error == ERROR_INVALID_HANDLE ? ERROR_FILE_NOT_FOUND : error; // a file printer holds no data
    if (value_name == nullptr)
        return ERROR_INVALID_PARAMETER;
    DWORD error = read_value(RegKey::open(data_key(printer.entry, key_name)), value_name, type, data, size, needed);
    if (error == ERROR_FILE_NOT_FOUND && (key_name.empty() || wide_iequals(key_name, kPrinterDataKey)))
        error = query_port(printer.entry, const_cast<LPWSTR>(value_name), type, data, size, needed);
    return error;
}

DWORD set_data(HANDLE handle, std::u16string_view key_name, const WCHAR* value_name, DWORD type, const BYTE* data,
               DWORD size)
{
    OpenedPrinter printer;
    if (DWORD error = opened_printer(handle, printer); error != ERROR_SUCCESS)
        return error;
    if ((printer.handle->access & PRINTER_ACCESS_ADMINISTER) == 0)
        return ERROR_ACCESS_DENIED;
    if (value_name == nullptr || (data == nullptr && size != 0))
        return ERROR_INVALID_PARAMETER;
    LSTATUS status = ERROR_SUCCESS;
    RegKey key = RegKey::create(data_key(printer.entry, key_name), &status);
    if (!key)
        return static_cast<DWORD>(status);
    return static_cast<DWORD>(RegSetValueExW(key.get(), value_name, 0, type, data, size));
}

DWORD delete_data(HANDLE handle, std::u16string_view key_name, const WCHAR* value_name)
{
    OpenedPrinter printer;
    if (DWORD error = opened_printer(handle, printer); error != ERROR_SUCCESS)
        return error;
    if ((printer.handle->access & PRINTER_ACCESS_ADMINISTER) == 0)
        return ERROR_ACCESS_DENIED;
    if (value_name == nullptr)
        return ERROR_INVALID_PARAMETER;
    RegKey key = RegKey::open(data_key(printer.entry, key_name), KEY_ALL_ACCESS);
    for (const auto& stored : key.value_names())
        if (name_matches(value_name, stored))
            return static_cast<DWORD>(RegDeleteValueW(key.get(), stored.c_str()));
    return ERROR_FILE_NOT_FOUND;
}

} // namespace

} // namespace rk::platform::spooler

using namespace rk::platform;
using namespace rk::platform::spooler;

RKAPI DWORD GetPrinterDataW(HANDLE handle, LPWSTR value_name, LPDWORD type, LPBYTE data, DWORD size, LPDWORD needed)
{
    return get_data(handle, {}, value_name, type, data, size, needed);
}

RKAPI DWORD GetPrinterDataExW(HANDLE handle, LPCWSTR key_name, LPCWSTR value_name, LPDWORD type, LPBYTE data,
                              DWORD size, LPDWORD needed)
{
    if (wide_view(key_name).empty())
        return ERROR_INVALID_PARAMETER;
    return get_data(handle, wide_view(key_name), value_name, type, data, size, needed);
}

RKAPI DWORD SetPrinterDataW(HANDLE handle, LPWSTR value_name, DWORD type, LPBYTE data, DWORD size)
{
    return set_data(handle, {}, value_name, type, data, size);
}

RKAPI DWORD SetPrinterDataExW(HANDLE handle, LPCWSTR key_name, LPCWSTR value_name, DWORD type, LPBYTE data,
                              DWORD size)
{
    if (wide_view(key_name).empty())
        return ERROR_INVALID_PARAMETER;
    return set_data(handle, wide_view(key_name), value_name, type, data, size);
}

RKAPI DWORD DeletePrinterDataW(HANDLE handle, LPWSTR value_name)
{
    return delete_data(handle, {}, value_name);
}

RKAPI DWORD DeletePrinterDataExW(HANDLE handle, LPCWSTR key_name, LPCWSTR value_name)
{
    if (wide_view(key_name).empty())
        return ERROR_INVALID_PARAMETER;
    return delete_data(handle, wide_view(key_name), value_name);
}
