// The driver's default-settings data file: the PrivateSettings record the installation writes
// from the setup program's CustomSettings, and which the user-interface library reads as the
// default private part of every record.
#pragma once

#include "document_settings.h"

#include <array>
#include <cstdint>

namespace rk::common {

// The setup program's parameters: 24 slots of 32 bits; each fills one field of the file.
struct CustomSettings {
    std::array<uint32_t, 24> slots{}; // slot n at byte 4n
};
static_assert(sizeof(CustomSettings) == 96);

// Ribbon type of a ribbon code given to the installation (slot 23); unlisted codes and 0 give
// Kresin. Unlike the manual ribbon list, code 10 gives Kresin too.
uint8_t ribbon_type_of_setup_code(uint16_t code);

// The 3916-byte settings file of the NT family built from the parameters.
PrivateSettings build_settings_file(const CustomSettings& settings);

// The parameters a plain installation uses: nothing rotated, one side, diffusion, printing,
// high coercivity, the usual track modes and densities, every head setting 5, ribbon chosen
// by the printer.
CustomSettings standard_custom_settings();

} // namespace rk::common
