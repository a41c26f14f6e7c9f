// The USB printer ports of the machine and what lies behind each: a Linux printer device, an
// emulated printer over its Unix socket, or a device attached in process by a test or the front end.
//
// Configuration lives in the registry, one key per port under HKEY_LOCAL_MACHINE
//   "SYSTEM\CurrentControlSet\Control\Print\Monitors\USB Monitor\Ports\USB001"
// whose REG_SZ value "Device" says where the printer is:
//   "/dev/usb/lp0"              a Linux USB printer device: written, read for replies, asked for
//                               its status byte with LPGETSTATUS
//   "emulator:/abs/path/socket" an emulated printer serving the USB exchange on that socket
// A port attached in process takes precedence over its registry entry while it is attached.
//
// The "FILE:" port writes each document to the file its document names (DOC_INFO_1W
// pOutputFile), else to the path in the REG_SZ value "Path" of
//   "SYSTEM\CurrentControlSet\Control\Print\Monitors\Local Port\Ports\FILE:".
#pragma once

#include "winerror.h"
#include "wintypes.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

// A device that was there has gone (unplugged, switched off, its emulator stopped).
#ifndef ERROR_DEVICE_NOT_CONNECTED
#define ERROR_DEVICE_NOT_CONNECTED 1167L
#endif

namespace rk::platform {

// Why a call on a USB device failed. The port monitor reports each with one platform error:
// disconnected ERROR_DEVICE_NOT_CONNECTED, busy ERROR_BUSY, access_denied ERROR_ACCESS_DENIED,
// not_supported ERROR_NOT_SUPPORTED, timed_out ERROR_TIMEOUT, failed ERROR_GEN_FAILURE.
enum class UsbFault : uint8_t {
    disconnected,  // nothing answers at the device's address, or it went away
    busy,          // another user holds the device
    access_denied, // this process may not open the device
    not_supported, // the device cannot answer this request (no status byte on a terminal)
    timed_out,     // a request got no answer within the link's own limit
    failed,        // any other failure of the device or of the link to it
};

// The value of a device call, or why it failed.
template <class T>
class [[nodiscard]] UsbResult {
public:
    UsbResult(T value) : state_(std::in_place_index<0>, std::move(value)) {}
    UsbResult(UsbFault fault) : state_(std::in_place_index<1>, fault) {}

    bool ok() const { return state_.index() == 0; }
    T& value() { return std::get<0>(state_); }
    const T& value() const { return std::get<0>(state_); }
    UsbFault fault() const { return std::get<1>(state_); }

private:
    std::variant<T, UsbFault> state_;
};

// The printer end of a USB port. The port monitor calls one port's device from one thread at a
// time; a device attached to several ports must guard itself.
class UsbDevice {
public:
    virtual ~UsbDevice() = default;
    // Hands bytes to the printer; returns how many it took. Fewer than given (even none) means
    // it could take no more for now, and the caller offers the rest again.
    virtual UsbResult<size_t> write(std::span<const uint8_t> bytes) = 0;
    // At most `max` bytes of the printer's replies, waiting up to `timeout` of real time for the
    // first of them; empty when none came in that time.
    virtual UsbResult<std::vector<uint8_t>> read(size_t max, std::chrono::milliseconds timeout) = 0;
    // The printer's status byte: 0x08 no error, 0x10 selected, 0x20 paper empty.
    virtual UsbResult<uint8_t> status() = 0;
};

// Whether `name` names a USB port: "USB" followed by one or more digits, in any letter case.
bool is_usb_port_name(std::u16string_view name);

// Puts `device` behind the USB port `port` in this process (a null device takes it away). The
// port exists while something is attached, whether or not the registry knows it. False for a
// name that is not a USB port's.
bool attach_usb_device(std::u16string_view port, std::shared_ptr<UsbDevice> device);

// Writes the port's registry entry: `device` is a Linux device path or "emulator:" followed by
// the absolute path of an emulator's socket. Returns ERROR_SUCCESS, ERROR_INVALID_NAME for a
// name that is not a USB port's, ERROR_BAD_PATHNAME for a device that is neither (or a socket
// path too long to connect to), or the registry's error.
DWORD configure_usb_port(std::u16string_view port, std::u16string_view device);
// Removes the port's registry entry; ERROR_FILE_NOT_FOUND when there is none.
DWORD remove_usb_port(std::u16string_view port);

// The USB ports of the machine, configured or attached, in the order of their numbers.
std::vector<std::u16string> usb_port_names();

// Writes the path (a platform or Linux path) that the "FILE:" port prints to when a document
// names no file of its own; an empty path removes it.
DWORD configure_file_port(std::u16string_view path);

} // namespace rk::platform
