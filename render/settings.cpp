// The job's copy of the caller's settings record, and what the card stream reads from it: the
// side a page prints, its rotation, the laminating case and the ribbon kind.
#include "rknt.h"

#include <rkcommon/byte_order.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace rk::render {

namespace {

using rk::common::kPrivateSettingsSize;
using rk::common::kPrivateSignature;
using rk::common::kPublicPartSize;

// Both size fields must be readable, and dmDriverExtra is the later of the two, so a record must
// reach the end of that field before anything is loaded.
constexpr size_t kSizeFieldsEnd = offsetof(DEVMODEW, dmDriverExtra) + sizeof(WORD);
constexpr uint8_t kLaminatingModel = 7;
constexpr uint16_t kLaminatingMode = 2;

} // namespace

// Both copies are reset first, so a record that is too short still leaves the job with zeroed
// settings and the current public size. False is returned only in that case.
bool load_device_settings(CardJob& job, std::span<const uint8_t> record)
{
    job.public_settings = DEVMODEW{};
    job.private_settings = PrivateSettings{};
    job.public_settings.dmSize = static_cast<WORD>(kPublicPartSize);
    if (record.size() < kSizeFieldsEnd)
        return false;
    const auto bytes = std::as_bytes(record);
    const size_t public_size = rk::common::load_le16(bytes, offsetof(DEVMODEW, dmSize));
    const size_t extra_size = rk::common::load_le16(bytes, offsetof(DEVMODEW, dmDriverExtra));

    // A shorter, older public part leaves the later public fields 0 rather than taking the
    // private bytes behind it for them.
    std::memcpy(&job.public_settings, record.data(), std::min({kPublicPartSize, public_size, record.size()}));

    // Three layouts are told apart. With a full public part, the private part follows it and
    // dmDriverExtra gives its length. With a shorter public part followed by the private
    // signature, the private part starts right after that part and runs to the record's end.
    // Otherwise, whatever lies past a full public part is taken.
    size_t private_offset = kPublicPartSize;
    size_t private_size = 0;
    if (public_size == kPublicPartSize) {
        private_size = extra_size;
    } else if (public_size + 2 <= record.size() && rk::common::load_le16(bytes, public_size) == kPrivateSignature) {
        private_offset = public_size;
        private_size = record.size() - public_size;
    } else if (record.size() > kPublicPartSize) {
        private_size = record.size() - kPublicPartSize;
    }
    // The length is held both to the private struct and to the bytes present, so the copy never
    // reads past the record or writes past private_settings.
    private_size = std::min({private_size, kPrivateSettingsSize,
                             record.size() > private_offset ? record.size() - private_offset : size_t{0}});
    std::memcpy(&job.private_settings, record.data() + private_offset, private_size);
    // The copy above put the record's own dmSize back, so the current size is restored.
    job.public_settings.dmSize = static_cast<WORD>(kPublicPartSize);
    return true;
}

Side side_of(const PrivateSettings& settings, int32_t pages_started)
{
    if (settings.printBothSides == 0)
        return Side::OneSided;
    // Pages are counted from 1, so page 3 prints a front and page 4 a back.
    return pages_started % 2 != 0 ? Side::Front : Side::Back;
}

bool side_rotated(const PrivateSettings& settings, Side side)
{
    // For a two-sided job, rotate180 1 turns the front only, 2 the back only and 3 both. A
    // one-sided job turns for any non-zero value.
    switch (side) {
    case Side::OneSided:
        return settings.rotate180 != 0;
    case Side::Front:
        return settings.rotate180 == 1 || settings.rotate180 == 3;
    case Side::Back:
        return settings.rotate180 == 2 || settings.rotate180 == 3;
    }
    return false;
}

bool laminating_case(const PrivateSettings& settings)
{
    return settings.printingMode == kLaminatingMode && settings.modelCode == kLaminatingModel;
}

RibbonType ribbon_of(const PrivateSettings& settings)
{
    return rk::common::ribbon_type_from_field(settings.ribbonType);
}

uint16_t black_panel_mode(const PrivateSettings& settings)
{
    // blackPanel is the low byte and reserved23 the high byte, so blackPanel 1 with reserved23 0
    // gives mode 1.
    return static_cast<uint16_t>(settings.blackPanel | settings.reserved23 << 8);
}

std::string command_text(const char* format, ...)
{
    char text[256];
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    // vsnprintf returns the length it would have needed, or a negative value on error. Clamping
    // keeps at most 255 characters and turns an error into an empty string.
    return std::string(text, static_cast<size_t>(std::clamp(n, 0, static_cast<int>(sizeof text) - 1)));
}

} // namespace rk::render
