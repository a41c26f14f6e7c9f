// What the built-in port monitors share: the table of open port handles, the port listing of
// EnumPorts, the errors that report device faults, and which monitor owns a port name.
#include "port_monitors.h"

#include <rkplatform/strings.h>
#include <rkplatform/winreg.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <map>
#include <mutex>

namespace rk::platform {

namespace ports {

namespace {

// Keeps the process's open port handles in one mutex-guarded map and hands out fresh handle
// values. Records are returned only when their signature matches, so a handle from the other
// monitor or an unknown value is refused. Lays out EnumPorts listings in two passes: a StringArea
// without a buffer measures, then one with the caller's buffer writes. Also maps device faults to
// platform errors, reads and writes REG_SZ registry text, and picks the built-in monitor table
// that owns a port name.
struct FaultError {
    UsbFault fault;
    DWORD error;
};

constexpr std::array kFaultErrors{
    FaultError{UsbFault::disconnected, ERROR_DEVICE_NOT_CONNECTED},
    FaultError{UsbFault::busy, ERROR_BUSY},
    FaultError{UsbFault::access_denied, ERROR_ACCESS_DENIED},
    FaultError{UsbFault::not_supported, ERROR_NOT_SUPPORTED},
    FaultError{UsbFault::timed_out, ERROR_TIMEOUT},
    FaultError{UsbFault::failed, ERROR_GEN_FAILURE},
};

// The open ports of the process, by handle value.
struct OpenPorts {
    std::mutex lock; // guards the fields below
    std::map<uintptr_t, std::shared_ptr<PortRecord>> records;
    uintptr_t next = 0x50000; // handle values step by 4 and are never used twice
};

OpenPorts& open_ports()
{
    static OpenPorts instance; // process-wide, like the handle table; guarded by instance.lock
    return instance;
}

uintptr_t key_of(HANDLE handle)
{
    return reinterpret_cast<uintptr_t>(handle);
}

// Any level other than 1 gets the level-2 size; pack_ports rejects other levels before it gets
// here.
size_t record_size(DWORD level)
{
    return level == 1 ? sizeof(PORT_INFO_1W) : sizeof(PORT_INFO_2W);
}

// Places strings behind the records of a caller's buffer; with no room it only counts.
class StringArea {
public:
    // `start` is the byte offset where strings begin, right after the fixed-size records.
    StringArea(LPBYTE buffer, size_t size, size_t start) : buffer_(buffer), size_(size), used_(start) {}

    size_t used() const { return used_; }

    LPWSTR place(std::u16string_view text)
    {
        // Rounds the offset up to WCHAR alignment, e.g. with alignof 2 an offset of 7 becomes
        // (7+1)/2*2 = 8.
        used_ = (used_ + alignof(WCHAR) - 1) / alignof(WCHAR) * alignof(WCHAR);
        size_t at = used_;
        // Counts the terminating null unit as well as the text.
        size_t bytes = (text.size() + 1) * sizeof(WCHAR);
        used_ += bytes;
        // The offset still advances when nothing is written, so a buffer-less area totals every
        // string. Once past the size, every later string also returns null.
        if (buffer_ == nullptr || used_ > size_)
            return nullptr;
        std::memcpy(buffer_ + at, text.data(), text.size() * sizeof(WCHAR));
        std::memset(buffer_ + at + text.size() * sizeof(WCHAR), 0, sizeof(WCHAR));
        return reinterpret_cast<LPWSTR>(buffer_ + at);
    }

private:
    LPBYTE buffer_;
    size_t size_;
    size_t used_;
};

} // namespace

// Sets the last error on success too, to ERROR_SUCCESS, so a caller never sees a stale code.
BOOL finish(Outcome outcome)
{
    SetLastError(outcome.error);
    return outcome.ok() ? TRUE : FALSE;
}

DWORD error_of(UsbFault fault)
{
    auto row = std::find_if(kFaultErrors.begin(), kFaultErrors.end(), [&](const auto& r) { return r.fault == fault; });
    // A fault missing from kFaultErrors reports ERROR_GEN_FAILURE.
    return row == kFaultErrors.end() ? static_cast<DWORD>(ERROR_GEN_FAILURE) : static_cast<DWORD>(row->error);
}

HANDLE register_port(std::shared_ptr<PortRecord> record)
{
    auto& ports = open_ports();
    std::lock_guard guard(ports.lock);
    // The first handle is 0x50000 and the next is 0x50004. The counter does not go back when a
    // record is removed.
    uintptr_t value = ports.next;
    ports.next += 4;
    ports.records.emplace(value, std::move(record));
    return reinterpret_cast<HANDLE>(value);
}

std::shared_ptr<PortRecord> find_port(HANDLE handle, uint32_t signature)
{
    auto& ports = open_ports();
    std::lock_guard guard(ports.lock);
    auto it = ports.records.find(key_of(handle));
    // A signature mismatch is treated like a missing handle, so find_port_as never casts another
    // monitor's record.
    if (it == ports.records.end() || it->second->signature() != signature)
        return nullptr;
    return it->second;
}

std::shared_ptr<PortRecord> unregister_port(HANDLE handle, uint32_t signature)
{
    auto& ports = open_ports();
    std::lock_guard guard(ports.lock);
    auto it = ports.records.find(key_of(handle));
    if (it == ports.records.end() || it->second->signature() != signature)
        return nullptr;
    // The record leaves the map but lives on in the returned pointer. Its destructor runs once the
    // caller and any find_port holders let go, not under the map's lock.
    std::shared_ptr<PortRecord> record = std::move(it->second);
    ports.records.erase(it);
    return record;
}

Outcome pack_ports(DWORD level, std::span<const PortListing> ports, LPBYTE buffer, DWORD size, LPDWORD needed,
                   LPDWORD returned)
{
    // The outputs are zeroed first, so every failure leaves 0 in whichever pointers are non-null.
    if (needed != nullptr)
        *needed = 0;
    if (returned != nullptr)
        *returned = 0;
    if (level != 1 && level != 2)
        return Outcome::failure(ERROR_INVALID_LEVEL);
    // A null buffer with size 0 is allowed: that is the query for the needed size.
    if (needed == nullptr || returned == nullptr || (buffer == nullptr && size > 0))
        return Outcome::failure(ERROR_INVALID_PARAMETER);

    // Worked example at level 1 with one port "USB001" and an 8-byte record: strings start at byte
    // 8, the name takes (6+1)*2 = 14 bytes, and *needed is 22.
    size_t records = record_size(level) * ports.size();
    StringArea sizing(nullptr, 0, records);
    for (const auto& port : ports) {
        sizing.place(port.name);
        if (level == 2) {
            sizing.place(port.monitor);
            sizing.place(port.description);
        }
    }
    *needed = static_cast<DWORD>(sizing.used());
    if (sizing.used() > size)
        return Outcome::failure(ERROR_INSUFFICIENT_BUFFER);

    // This pass places the same strings in the same order as the sizing pass, which proved they
    // fit, so place returns a real pointer here.
    StringArea strings(buffer, size, records);
    for (size_t i = 0; i < ports.size(); ++i) {
        const PortListing& port = ports[i];
        if (level == 1) {
            PORT_INFO_1W info{};
            info.pName = strings.place(port.name);
            // memcpy writes the record without needing the buffer aligned for PORT_INFO_1W.
            std::memcpy(buffer + i * sizeof info, &info, sizeof info);
        } else {
            PORT_INFO_2W info{};
            info.pPortName = strings.place(port.name);
            info.pMonitorName = strings.place(port.monitor);
            info.pDescription = strings.place(port.description);
            info.fPortType = port.type;
            std::memcpy(buffer + i * sizeof info, &info, sizeof info);
        }
    }
    *returned = static_cast<DWORD>(ports.size());
    return Outcome::success();
}

std::optional<std::u16string> read_registry_text(std::u16string_view key_name, const char16_t* value)
{
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, std::u16string(key_name).c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return std::nullopt;
    std::optional<std::u16string> text;
    DWORD type = 0;
    DWORD size = 0;
    // The first query passes no data and only learns the byte size. A value of any type other than
    // REG_SZ yields nothing.
    if (RegQueryValueExW(key, value, nullptr, &type, nullptr, &size) == ERROR_SUCCESS && type == REG_SZ) {
        std::u16string data(size / sizeof(char16_t), u'\0');
        if (RegQueryValueExW(key, value, nullptr, &type, reinterpret_cast<LPBYTE>(data.data()), &size) ==
            ERROR_SUCCESS) {
            // Stored text may lack its null or carry one. Trimming at the first null within the
            // bytes actually returned gives the text either way.
            data.resize(wide_length(data.c_str(), std::min<size_t>(data.size(), size / sizeof(char16_t))));
            text = std::move(data);
        }
    }
    RegCloseKey(key);
    return text;
}

DWORD write_registry_text(std::u16string_view key_name, const char16_t* value, std::u16string_view text)
{
    HKEY key = nullptr;
    LSTATUS status = RegCreateKeyExW(HKEY_LOCAL_MACHINE, std::u16string(key_name).c_str(), 0, nullptr,
                                     REG_OPTION_NON_VOLATILE, KEY_WRITE, nullptr, &key, nullptr);
    if (status != ERROR_SUCCESS)
        return static_cast<DWORD>(status);
    std::u16string data(text);
    status = RegSetValueExW(key, value, 0, REG_SZ, reinterpret_cast<const BYTE*>(data.c_str()),
                            static_cast<DWORD>((data.size() + 1) * sizeof(char16_t)));
    RegCloseKey(key);
    return static_cast<DWORD>(status);
}

// These four administrative entries do nothing and always fail with ERROR_NOT_SUPPORTED.
BOOL WINAPI add_port_not_supported(LPWSTR, HWND, LPWSTR)
{
    return finish(Outcome::failure(ERROR_NOT_SUPPORTED));
}

BOOL WINAPI add_port_ex_not_supported(LPWSTR, DWORD, LPBYTE, LPWSTR)
{
    return finish(Outcome::failure(ERROR_NOT_SUPPORTED));
}

BOOL WINAPI configure_port_not_supported(LPWSTR, HWND, LPWSTR)
{
    return finish(Outcome::failure(ERROR_NOT_SUPPORTED));
}

BOOL WINAPI delete_port_not_supported(LPWSTR, HWND, LPWSTR)
{
    return finish(Outcome::failure(ERROR_NOT_SUPPORTED));
}

} // namespace ports

MONITOR* port_monitor_for(std::u16string_view port_name)
{
    if (is_usb_port_name(port_name))
        return ports::usb_monitor();
    // The comparison ignores letter case, so "file:" is also owned by the file port.
    if (wide_iequals(port_name, ports::kFilePortName))
        return ports::file_monitor();
    return nullptr;
}

std::span<const PortMonitorEntry> port_monitors()
{
    // Built once on the first call, taking the two tables that usb_monitor() and file_monitor()
    // return at that time.
    static const std::array<PortMonitorEntry, 2> entries{{
        {ports::kUsbMonitorName, ports::usb_monitor()},
        {ports::kFileMonitorName, ports::file_monitor()},
    }};
    return entries;
}

} // namespace rk::platform
