// DrvEscape: the pass-through escape that sends application bytes straight to the printer.
#include "rknt.h"

namespace rk::render {

ULONG DrvEscape(SURFOBJ* surface, ULONG code, ULONG in_size, PVOID in, ULONG, PVOID)
{
    RenderDevice* device = device_of(surface);
    if (device == nullptr)
        return 0;
    const std::span<const uint8_t> input =
        in != nullptr ? std::span<const uint8_t>(static_cast<const uint8_t*>(in), in_size) : std::span<const uint8_t>{};
    DeviceEnvironment env(*device);
    return escape(code, input, env);
}

} // namespace rk::render
