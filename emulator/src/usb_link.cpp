// The in-process USB exchange.
#include "rkemu/usb_exchange.h"

namespace rk::emu {

namespace {

Error unplugged()
{
    return Error{"the printer is not connected"};
}

} // namespace

// Writes to an unplugged USB channel fail. Otherwise every byte goes to the printer and is
// reported as taken.
Result<std::size_t> UsbLink::write(std::span<const std::uint8_t> bytes)
{
    if (printer_.refusing(Channel::Usb))
        return unplugged();
    printer_.write(bytes);
    return bytes.size();
}

Result<std::string> UsbLink::read(std::size_t max, std::chrono::milliseconds timeout)
{
    if (printer_.refusing(Channel::Usb))
        return unplugged();
    return printer_.usb_read(max, timeout);
}

Result<std::uint8_t> UsbLink::status()
{
    // Status is judged by usb_status returning no value, not by refusing().
    auto status = printer_.usb_status();
    if (!status)
        return unplugged();
    return *status;
}

} // namespace rk::emu
