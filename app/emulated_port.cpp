// See emulated_port.h.
#include "emulated_port.h"

#include <rkemu/usb_exchange.h>

namespace rk::app {

namespace {

// The platform's USB device interface over the emulator's in-process exchange.
class EmulatedDevice final : public rk::platform::UsbDevice {
public:
    // printer_ is declared before link_, so it is initialized first and link_ binds to a live
    // printer. If the two fields were swapped, link_ would bind through an empty pointer.
    explicit EmulatedDevice(std::shared_ptr<rk::emu::Printer> printer) : printer_(std::move(printer)), link_(*printer_) {}

    rk::platform::UsbResult<size_t> write(std::span<const uint8_t> bytes) override
    {
        // Any failure from the link is reported as disconnected, and the same holds in read and
        // status.
        auto taken = link_.write(bytes);
        if (!taken)
            return rk::platform::UsbFault::disconnected;
        return taken.value();
    }

    rk::platform::UsbResult<std::vector<uint8_t>> read(size_t max, std::chrono::milliseconds timeout) override
    {
        auto reply = link_.read(max, timeout);
        if (!reply)
            return rk::platform::UsbFault::disconnected;
        return std::vector<uint8_t>(reply->begin(), reply->end());
    }

    rk::platform::UsbResult<uint8_t> status() override
    {
        auto byte = link_.status();
        if (!byte)
            return rk::platform::UsbFault::disconnected;
        return byte.value();
    }

private:
    std::shared_ptr<rk::emu::Printer> printer_; // kept alive while attached
    rk::emu::UsbLink link_;
};

} // namespace

std::shared_ptr<rk::emu::Printer> attach_emulated_printer(const std::u16string& port, rk::emu::PrinterConfig config)
{
    auto printer = std::make_shared<rk::emu::Printer>(std::move(config));
    // Returns null when the platform refuses the port, and the new printer is then released.
    if (!rk::platform::attach_usb_device(port, std::make_shared<EmulatedDevice>(printer)))
        return nullptr;
    return printer;
}

void detach_emulated_printer(const std::u16string& port)
{
    // The port is emptied by attaching no device to it.
    rk::platform::attach_usb_device(port, nullptr);
}

} // namespace rk::app
