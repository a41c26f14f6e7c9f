// An emulated card printer behind a USB port of this process: the front end's demo and tests
// print to it through the whole road.
#pragma once

#include <rkemu/printer.h>
#include <rkplatform/usbports.h>

#include <memory>
#include <string>

namespace rk::app {

// Attaches a new emulated printer to `port` and returns it; it stays attached until detach.
std::shared_ptr<rk::emu::Printer> attach_emulated_printer(const std::u16string& port, rk::emu::PrinterConfig config);
void detach_emulated_printer(const std::u16string& port);

} // namespace rk::app
