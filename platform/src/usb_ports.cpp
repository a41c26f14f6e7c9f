// The USB port monitor: the MONITOR table a language monitor receives for a "USBnnn" port, and
// the port record behind each of its handles.
//
// A port's device is opened when a document starts and closed when the last one ends; a request
// outside a document (the language monitor asks for the status byte at any time) opens it for
// that request alone. A device that fails is given up, and the next request opens it afresh, so
// a printer plugged in again (or an emulator started again) is found without reopening the port.
// Requests on one port run one at a time, from whichever thread makes them (a status request
// waits for a read under way). Reads wait as SetPortTimeOuts says, through the platform's time
// source; writes wait as the device paces them, so the write timeouts are kept but not used.
#include "port_monitors.h"
#include "timesrc.h"

#include <rkplatform/strings.h>

#include <algorithm>
#include <cstring>
#include <mutex>

namespace rk::platform::ports {

namespace {

// A read waits this long for a reply unless SetPortTimeOuts said otherwise (platform ms).
constexpr DWORD kDefaultReadTimeout = 1000;
constexpr COMMTIMEOUTS kDefaultTimeouts = {
    0,                   // ReadIntervalTimeout: a reply is what the first read brings
    0,                   // ReadTotalTimeoutMultiplier
    kDefaultReadTimeout, // ReadTotalTimeoutConstant
    0,                   // WriteTotalTimeoutMultiplier
    0,                   // WriteTotalTimeoutConstant
};
constexpr DWORD kMaxDword = 0xFFFFFFFFu;

constexpr std::u16string_view kPortDescription = u"USB printer port";

// Real time left until `deadline`, in whole milliseconds rounded up, so that a short scaled wait
// still waits.
std::chrono::milliseconds left_until(std::chrono::steady_clock::time_point deadline)
{
    auto left = deadline - std::chrono::steady_clock::now();
    if (left <= std::chrono::steady_clock::duration::zero())
        return std::chrono::milliseconds(0);
    return std::chrono::ceil<std::chrono::milliseconds>(left);
}

// The whole time a read of `size` bytes may take: constant plus multiplier per byte, at most
// just under INFINITE (a read always ends).
DWORD read_total(const COMMTIMEOUTS& timeouts, size_t size)
{
    uint64_t total = timeouts.ReadTotalTimeoutConstant +
                     static_cast<uint64_t>(timeouts.ReadTotalTimeoutMultiplier) * size;
    return static_cast<DWORD>(std::min<uint64_t>(total, INFINITE - 1));
}

size_t copy_reply(const std::vector<uint8_t>& reply, std::span<uint8_t> out)
{
    size_t n = std::min(reply.size(), out.size());
    std::copy_n(reply.begin(), n, out.begin());
    return n;
}

class UsbPort final : public PortRecord {
public:
    static constexpr uint32_t kSignature = 0x55534250; // "USBP"

    explicit UsbPort(std::u16string name) : PortRecord(kSignature), name_(std::move(name)) {}

    std::optional<UsbFault> start_document()
    {
        std::lock_guard guard(lock_);
        if (device_ == nullptr) {
            auto opened = open_usb_device(name_);
            if (!opened.ok())
                return opened.fault();
            device_ = std::move(opened.value());
        }
        ++documents_;
        return std::nullopt;
    }

    void end_document()
    {
        std::lock_guard guard(lock_);
        if (documents_ > 0)
            --documents_;
        if (documents_ == 0)
            device_.reset();
    }

    void set_timeouts(const COMMTIMEOUTS& timeouts)
    {
        std::lock_guard guard(lock_);
        timeouts_ = timeouts;
    }

    UsbResult<size_t> write(std::span<const uint8_t> bytes)
    {
        return on_device([&](UsbDevice& device) -> UsbResult<size_t> {
            auto taken = device.write(bytes);
            if (!taken.ok())
                return taken;
            return std::min(taken.value(), bytes.size());
        });
    }

    // A reply into `buffer`: what the first read within the total time brings, and with an
    // interval time set, what follows it without a longer gap, until the buffer is full.
    UsbResult<size_t> read(std::span<uint8_t> buffer)
    {
        return on_device([&](UsbDevice& device) -> UsbResult<size_t> {
            auto deadline = *begin_wait(read_total(timeouts_, buffer.size()));
            auto first = device.read(buffer.size(), left_until(deadline));
            if (!first.ok())
                return first.fault();
            size_t got = copy_reply(first.value(), buffer);
            DWORD interval = timeouts_.ReadIntervalTimeout;
            while (got > 0 && got < buffer.size() && interval != 0 && interval != kMaxDword) {
                auto gap_end = std::min(*begin_wait(interval), deadline);
                auto more = device.read(buffer.size() - got, left_until(gap_end));
                // What came so far is the reply; a device failing now shows at the next request.
                if (!more.ok() || more.value().empty())
                    break;
                got += copy_reply(more.value(), buffer.subspan(got));
            }
            return got;
        });
    }

    UsbResult<uint8_t> status()
    {
        return on_device([](UsbDevice& device) { return device.status(); });
    }

private:
    // Runs `call` on the port's device, opened for it when no document holds one.
    template <class Call>
    auto on_device(Call&& call) -> decltype(call(std::declval<UsbDevice&>()))
    {
        std::lock_guard guard(lock_);
        std::shared_ptr<UsbDevice> device = device_;
        if (device == nullptr) {
            auto opened = open_usb_device(name_);
            if (!opened.ok())
                return opened.fault();
            device = std::move(opened.value());
            if (documents_ > 0)
                device_ = device;
        }
        auto result = call(*device);
        // A request the device cannot answer says nothing about the device itself.
        if (!result.ok() && result.fault() != UsbFault::not_supported && device_ == device)
            device_.reset();
        return result;
    }

    const std::u16string name_;           // the port's name as it was opened
    std::mutex lock_;                     // one request at a time; guards the fields below
    COMMTIMEOUTS timeouts_ = kDefaultTimeouts; // as SetPortTimeOuts set them
    int documents_ = 0;                   // StartDocPort calls not yet ended
    std::shared_ptr<UsbDevice> device_;   // the open device while a document runs
};

std::shared_ptr<UsbPort> find_usb_port(HANDLE handle)
{
    return find_port_as<UsbPort>(handle);
}

BOOL WINAPI usb_enum_ports(LPWSTR, DWORD level, LPBYTE ports, DWORD size, LPDWORD needed, LPDWORD returned)
{
    std::vector<PortListing> listing;
    for (auto& name : usb_port_names())
        listing.push_back({std::move(name), kUsbMonitorName, kPortDescription, PORT_TYPE_WRITE | PORT_TYPE_READ});
    return finish(pack_ports(level, listing, ports, size, needed, returned));
}

BOOL WINAPI usb_open_port(LPWSTR name, PHANDLE handle)
{
    Outcome outcome;
    std::u16string_view port = wide_view(name);
    if (handle == nullptr)
        outcome = Outcome::failure(ERROR_INVALID_PARAMETER);
    else if (!usb_port_known(port))
        outcome = Outcome::failure(ERROR_UNKNOWN_PORT);
    else
        *handle = register_port(std::make_shared<UsbPort>(std::u16string(port)));
    return finish(outcome);
}

// The document's information is not needed: level 0 (the language monitor's own requests
// outside a job, without information) and level 1 are taken.
BOOL WINAPI usb_start_doc_port(HANDLE handle, LPWSTR, DWORD, DWORD level, LPBYTE)
{
    Outcome outcome;
    auto port = find_usb_port(handle);
    if (port == nullptr)
        outcome = Outcome::failure(ERROR_INVALID_HANDLE);
    else if (level > 1)
        outcome = Outcome::failure(ERROR_INVALID_LEVEL);
    else if (auto fault = port->start_document())
        outcome = Outcome::failure(error_of(*fault));
    return finish(outcome);
}

BOOL WINAPI usb_write_port(HANDLE handle, LPBYTE buffer, DWORD size, LPDWORD written)
{
    Outcome outcome;
    auto port = find_usb_port(handle);
    if (written != nullptr)
        *written = 0;
    if (port == nullptr) {
        outcome = Outcome::failure(ERROR_INVALID_HANDLE);
    } else if (written == nullptr || (buffer == nullptr && size > 0)) {
        outcome = Outcome::failure(ERROR_INVALID_PARAMETER);
    } else if (size > 0) {
        auto taken = port->write(std::span<const uint8_t>(buffer, size));
        if (taken.ok())
            *written = static_cast<DWORD>(taken.value());
        else
            outcome = Outcome::failure(error_of(taken.fault()));
    }
    return finish(outcome);
}

BOOL WINAPI usb_read_port(HANDLE handle, LPBYTE buffer, DWORD size, LPDWORD read)
{
    Outcome outcome;
    auto port = find_usb_port(handle);
    if (read != nullptr)
        *read = 0;
    if (port == nullptr) {
        outcome = Outcome::failure(ERROR_INVALID_HANDLE);
    } else if (read == nullptr || (buffer == nullptr && size > 0)) {
        outcome = Outcome::failure(ERROR_INVALID_PARAMETER);
    } else if (size > 0) {
        auto got = port->read(std::span<uint8_t>(buffer, size));
        if (got.ok())
            *read = static_cast<DWORD>(got.value());
        else
            outcome = Outcome::failure(error_of(got.fault()));
    }
    return finish(outcome);
}

BOOL WINAPI usb_end_doc_port(HANDLE handle)
{
    Outcome outcome;
    auto port = find_usb_port(handle);
    if (port == nullptr)
        outcome = Outcome::failure(ERROR_INVALID_HANDLE);
    else
        port->end_document();
    return finish(outcome);
}

BOOL WINAPI usb_close_port(HANDLE handle)
{
    auto closed = unregister_port(handle, UsbPort::kSignature);
    return finish(closed == nullptr ? Outcome::failure(ERROR_INVALID_HANDLE) : Outcome::success());
}

// The status request answers the printer's status byte in the first byte of the output; value
// names (ControlID 0) and other device requests are not served by a USB port.
BOOL WINAPI usb_get_printer_data_from_port(HANDLE handle, DWORD control, LPWSTR, LPWSTR, DWORD, LPWSTR out,
                                           DWORD out_size, LPDWORD returned)
{
    Outcome outcome;
    auto port = find_usb_port(handle);
    if (returned != nullptr)
        *returned = 0;
    if (port == nullptr) {
        outcome = Outcome::failure(ERROR_INVALID_HANDLE);
    } else if (control != IOCTL_USBPRINT_GET_LPT_STATUS) {
        outcome = Outcome::failure(ERROR_NOT_SUPPORTED);
    } else if (returned == nullptr || (out == nullptr && out_size > 0)) {
        outcome = Outcome::failure(ERROR_INVALID_PARAMETER);
    } else if (out_size < 1) {
        *returned = 1;
        outcome = Outcome::failure(ERROR_INSUFFICIENT_BUFFER);
    } else {
        auto status = port->status();
        if (status.ok()) {
            uint8_t byte = status.value();
            std::memcpy(out, &byte, 1);
            *returned = 1;
        } else {
            outcome = Outcome::failure(error_of(status.fault()));
        }
    }
    return finish(outcome);
}

BOOL WINAPI usb_set_port_timeouts(HANDLE handle, LPCOMMTIMEOUTS timeouts, DWORD reserved)
{
    Outcome outcome;
    auto port = find_usb_port(handle);
    if (port == nullptr)
        outcome = Outcome::failure(ERROR_INVALID_HANDLE);
    else if (timeouts == nullptr || reserved != 0)
        outcome = Outcome::failure(ERROR_INVALID_PARAMETER);
    else
        port->set_timeouts(*timeouts);
    return finish(outcome);
}

// Handed out as the platform's LPMONITOR; nothing writes it.
MONITOR usb_monitor_functions = {
    usb_enum_ports,                 // pfnEnumPorts: the configured and attached USB ports, level 1 or 2
    usb_open_port,                  // pfnOpenPort: a record for a known port; the device waits for use
    nullptr,                        // pfnOpenPortEx: a language monitor's entry, not a port monitor's
    usb_start_doc_port,             // pfnStartDocPort: opens the device for the document
    usb_write_port,                 // pfnWritePort: bytes to the printer; reports how many it took
    usb_read_port,                  // pfnReadPort: the printer's reply within the read timeouts
    usb_end_doc_port,               // pfnEndDocPort: closes the device after the last document
    usb_close_port,                 // pfnClosePort: drops the record and its device
    add_port_not_supported,         // pfnAddPort: USB ports come from configuration
    add_port_ex_not_supported,      // pfnAddPortEx
    configure_port_not_supported,   // pfnConfigurePort
    delete_port_not_supported,      // pfnDeletePort
    usb_get_printer_data_from_port, // pfnGetPrinterDataFromPort: the status byte
    usb_set_port_timeouts,          // pfnSetPortTimeOuts: times of later reads; devices pace writes
    nullptr,                        // pfnXcvOpenPort: no configuration conversation
    nullptr,                        // pfnXcvDataPort
    nullptr,                        // pfnXcvClosePort
};

} // namespace

MONITOR* usb_monitor()
{
    return &usb_monitor_functions;
}

} // namespace rk::platform::ports
