// The port monitors built into the platform, below the language monitors: the USB monitor
// ("USB001", ...) and the file port ("FILE:"). The spooler finds here the table that owns a
// port and hands it to the printer's language monitor at pfnOpenPortEx; the rest is shared by
// the monitors' own files.
#pragma once

#include <rkplatform/usbports.h>
#include <rkplatform/winsplp.h>
#include <rkplatform/winspool_info.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace rk::platform {

// The table of the monitor that owns `port_name` ("USB001" and every "USBnnn" -> the USB
// monitor, "FILE:" -> the file port, in any letter case), or null for a port that no built-in
// monitor serves. Whether a USB port is configured is decided by its pfnOpenPort. The tables
// live as long as the process and nobody writes them.
MONITOR* port_monitor_for(std::u16string_view port_name);

// The built-in port monitors, for the spooler's monitor and port enumerations.
struct PortMonitorEntry {
    std::u16string_view name; // the monitor's name: "USB Monitor", "Local Port"
    MONITOR* table;           // its entries
};
std::span<const PortMonitorEntry> port_monitors();

namespace ports {

inline constexpr std::u16string_view kUsbMonitorName = u"USB Monitor";
inline constexpr std::u16string_view kFileMonitorName = u"Local Port";
inline constexpr std::u16string_view kFilePortName = u"FILE:";
// Under HKEY_LOCAL_MACHINE: one key per USB port with its "Device", and the file port's key
// with its "Path" (see usbports.h).
inline constexpr std::u16string_view kUsbPortsKey =
    u"SYSTEM\\CurrentControlSet\\Control\\Print\\Monitors\\USB Monitor\\Ports";
inline constexpr std::u16string_view kFilePortKey =
    u"SYSTEM\\CurrentControlSet\\Control\\Print\\Monitors\\Local Port\\Ports\\FILE:";
// The prefix of a device string that names an emulator's socket.
inline constexpr std::u16string_view kEmulatorPrefix = u"emulator:";

MONITOR* usb_monitor();
MONITOR* file_monitor();

// What an entry returns and the last error it leaves (ERROR_SUCCESS with success).
struct Outcome {
    DWORD error = ERROR_SUCCESS;
    bool ok() const { return error == ERROR_SUCCESS; }
    static Outcome success() { return {}; }
    static Outcome failure(DWORD code) { return {code}; }
};
// Sets the last error once and gives the entry's BOOL.
BOOL finish(Outcome outcome);

// The platform error that reports a device fault (the table in usbports.h).
DWORD error_of(UsbFault fault);

// An open port behind a port handle. A handle value is never given out twice, and a handle is
// used only after it is found among the open ports and its record's signature is the one the
// entry expects, so a stale handle or one of the other monitor is refused, never followed.
class PortRecord {
public:
    explicit PortRecord(uint32_t signature) : signature_(signature) {}
    virtual ~PortRecord() = default;
    PortRecord(const PortRecord&) = delete;
    PortRecord& operator=(const PortRecord&) = delete;

    uint32_t signature() const { return signature_; }

private:
    const uint32_t signature_; // which monitor's record this is
};

// Enters an opened record among the open ports and returns its handle.
HANDLE register_port(std::shared_ptr<PortRecord> record);
// The open record behind `handle` with that signature, or null. Callers keep the pointer for the
// length of a call, so a ClosePort meanwhile does not pull the record from under them.
std::shared_ptr<PortRecord> find_port(HANDLE handle, uint32_t signature);
// Takes the record out of the open ports; null when `handle` is not one with that signature.
std::shared_ptr<PortRecord> unregister_port(HANDLE handle, uint32_t signature);

template <class Record>
std::shared_ptr<Record> find_port_as(HANDLE handle)
{
    return std::static_pointer_cast<Record>(find_port(handle, Record::kSignature));
}

// One port as EnumPorts lists it.
struct PortListing {
    std::u16string name;               // the port's name
    std::u16string_view monitor;       // the monitor that offers it
    std::u16string_view description;   // what the port is
    DWORD type = 0;                     // PORT_TYPE_* bits
};
// Lays the ports out in a caller's buffer at `level` 1 or 2: the records first, their strings
// behind them. ERROR_INSUFFICIENT_BUFFER with *needed when they do not fit.
Outcome pack_ports(DWORD level, std::span<const PortListing> ports, LPBYTE buffer, DWORD size, LPDWORD needed,
                   LPDWORD returned);

// The administrative entries that neither monitor offers: ports come from configuration.
BOOL WINAPI add_port_not_supported(LPWSTR name, HWND window, LPWSTR monitor_name);
BOOL WINAPI add_port_ex_not_supported(LPWSTR name, DWORD level, LPBYTE buffer, LPWSTR monitor_name);
BOOL WINAPI configure_port_not_supported(LPWSTR name, HWND window, LPWSTR port_name);
BOOL WINAPI delete_port_not_supported(LPWSTR name, HWND window, LPWSTR port_name);

// Whether the USB port exists now: attached in process or in the registry.
bool usb_port_known(std::u16string_view port);
// Opens what lies behind the USB port, chosen in one place: the attached device, else by the
// registry's device string the emulator link or the Linux device file.
UsbResult<std::shared_ptr<UsbDevice>> open_usb_device(std::u16string_view port);
// A Linux USB printer device (usb_ports_linux.cpp).
UsbResult<std::shared_ptr<UsbDevice>> open_device_file(const std::filesystem::path& path);
// An emulated printer's USB exchange over its Unix socket (usb_ports_socket.cpp).
UsbResult<std::shared_ptr<UsbDevice>> open_emulator_link(const std::filesystem::path& socket);
// Whether a socket path is short enough for a connection to name it.
bool socket_path_fits(const std::filesystem::path& socket);

// A REG_SZ value of a key under HKEY_LOCAL_MACHINE: its text, or nothing when the key or value is
// missing or of another type. Writing creates the key; it returns the registry's error code.
std::optional<std::u16string> read_registry_text(std::u16string_view key, const char16_t* value);
DWORD write_registry_text(std::u16string_view key, const char16_t* value, std::u16string_view text);

// The path the file port prints to when a document names none.
std::optional<std::u16string> file_port_path();

} // namespace ports
} // namespace rk::platform
