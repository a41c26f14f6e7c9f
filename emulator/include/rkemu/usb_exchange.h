// The USB printer exchange as a port sees it: write bytes, read the printer's replies with a
// time limit, and read the one-byte status (0x08 no error, 0x10 selected, 0x20 paper empty).
// UsbLink reaches an emulated printer in the same process; UsbSocketClient one in another.
#pragma once

#include "rkemu/printer.h"
#include "rkemu/result.h"

#include <chrono>
#include <cstdint>
#include <span>
#include <string>

namespace rk::emu {

class UsbExchange {
public:
    virtual ~UsbExchange() = default;
    // Bytes taken by the printer; an error when the device is gone.
    virtual Result<std::size_t> write(std::span<const std::uint8_t> bytes) = 0;
    // Up to max bytes of reply; empty when none came within the time limit.
    virtual Result<std::string> read(std::size_t max, std::chrono::milliseconds timeout) = 0;
    virtual Result<std::uint8_t> status() = 0;
};

class UsbLink final : public UsbExchange {
public:
    explicit UsbLink(Printer& printer) : printer_(printer) {}

    Result<std::size_t> write(std::span<const std::uint8_t> bytes) override;
    Result<std::string> read(std::size_t max, std::chrono::milliseconds timeout) override;
    Result<std::uint8_t> status() override;

private:
    Printer& printer_;
};

} // namespace rk::emu
