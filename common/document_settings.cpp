// Defaults, validation and merge of the DocumentSettings record.
#include "rkcommon/byte_order.h"
#include "rkcommon/document_settings.h"

#include <rkplatform/winerror.h>

#include <algorithm>
#include <cstring>
#include <string_view>

namespace rk::common {

namespace {

// Copies at most N - 1 characters and zero-fills the rest, so the field is always terminated and
// keeps no stale bytes: a 40-character text in a 32-character field keeps 31 characters and one
// zero.
template <size_t N>
void copy_text(char16_t (&field)[N], std::u16string_view text)
{
    // N - 1 would wrap for an empty array.
    static_assert(N > 0);
    const size_t n = std::min(text.size(), N - 1);
    std::copy_n(text.begin(), n, field);
    std::fill(field + n, field + N, u'\0');
}

template <size_t N>
void copy_text(char (&field)[N], std::string_view text)
{
    static_assert(N > 0);
    const size_t n = std::min(text.size(), N - 1);
    std::copy_n(text.begin(), n, field);
    std::fill(field + n, field + N, '\0');
}

// A record shorter than this cannot hold both dmSize and dmDriverExtra.
constexpr size_t kSizeFieldsEnd = offsetof(DEVMODEW, dmDriverExtra) + sizeof(WORD);
// Every field merge_input_record reads ends at or before dmCopies, so this one length check covers
// them all.
constexpr size_t kMergedFieldsEnd = offsetof(DEVMODEW, dmCopies) + sizeof(SHORT);
// Offset within the whole record, where the private part follows the public one.
constexpr size_t kPrintBothSidesOffset = kPublicPartSize + offsetof(PrivateSettings, printBothSides);

} // namespace

DEVMODEW default_public_part()
{
    DEVMODEW dm{};
    copy_text(dm.dmDeviceName, u"Verlane Pellora Line Printer");
    dm.dmSpecVersion = kSpecVersion;
    dm.dmDriverVersion = kDriverVersion;
    dm.dmSize = static_cast<WORD>(kPublicPartSize);
    dm.dmDriverExtra = static_cast<WORD>(kPrivateSettingsSize);
    dm.dmFields = kDefaultFields;
    dm.dmOrientation = DMORIENT_LANDSCAPE;
    dm.dmPaperSize = 258;
    dm.dmPaperLength = 541;
    dm.dmPaperWidth = 866;
    dm.dmScale = 100;
    dm.dmCopies = 1;
    dm.dmDefaultSource = 256;
    dm.dmPrintQuality = 300;
    dm.dmColor = 2;
    dm.dmDuplex = 1;
    dm.dmYResolution = 300;
    dm.dmTTOption = 1;
    dm.dmCollate = 1;
    copy_text(dm.dmFormName, u"86mmx54mm Card");
    dm.dmLogPixels = 300;
    dm.dmBitsPerPel = 24;
    dm.dmPelsWidth = 640;
    dm.dmPelsHeight = 1024;
    dm.dmICMMethod = 2;
    dm.dmICMIntent = 2;
    dm.dmMediaType = 3;
    return dm;
}

EncoderSettings default_encoder_settings()
{
    EncoderSettings encoder{};
    encoder.captureEnabled = 1;
    copy_text(encoder.captureStart, "${");
    copy_text(encoder.captureEnd, "}$");
    encoder.coercivity = 2;
    encoder.encoderPosition = 1;
    encoder.encoderType = 0;
    encoder.currentTrack = 0;
    constexpr uint8_t modes[kTrackCount] = {0, 1, 2};
    constexpr uint8_t densities[kTrackCount] = {1, 0, 1};
    for (size_t i = 0; i < kTrackCount; ++i)
        encoder.tracks[i] = TrackSettings{modes[i], densities[i], 'A', 'Z', 7, 0, 0};
    return encoder;
}

bool has_signature(const PrivateSettings& settings)
{
    return settings.signature == kPrivateSignature;
}

DWORD build_default_record(std::span<std::byte> record, std::span<const std::byte> default_private)
{
    // When default_private is too short, the private bytes of record are left as the caller had
    // them.
    if (record.size() < kDocumentSettingsSize)
        return ERROR_INSUFFICIENT_BUFFER;
    const DEVMODEW dm = default_public_part();
    std::memcpy(record.data(), &dm, sizeof dm);
    if (default_private.size() >= kPrivateSettingsSize) {
        std::memcpy(record.data() + kPublicPartSize, default_private.data(), kPrivateSettingsSize);
        // Forces printBothSides to 1 over whatever the supplied private default held.
        store_le16(record, kPrintBothSidesOffset, 1);
    }
    return ERROR_SUCCESS;
}

DWORD check_record(std::span<const std::byte> record, SignatureCheck check)
{
    if (record.size() < kSizeFieldsEnd)
        return ERROR_INSUFFICIENT_BUFFER;
    // The sizes are read byte by byte as little-endian, so the record needs no alignment.
    const size_t public_size = load_le16(record, offsetof(DEVMODEW, dmSize));
    const size_t extra_size = load_le16(record, offsetof(DEVMODEW, dmDriverExtra));
    const size_t record_size = public_size + extra_size;
    // Two 16-bit sizes cannot overflow the sum; the record must be at least this driver's full
    // size and hold every byte it claims.
    if (record_size < kDocumentSettingsSize || record.size() < record_size)
        return ERROR_INSUFFICIENT_BUFFER;
    // A record can be big enough in all and still keep fewer private bytes behind dmSize than this
    // driver's private part; reading one from there would run past the record.
    if (extra_size < kPrivateSettingsSize)
        return ERROR_INVALID_PARAMETER;
    // The signature is read where this record's private part starts, at its own dmSize, which may
    // differ from kPublicPartSize.
    if (check == SignatureCheck::Require &&
        load_le16(record, public_size + offsetof(PrivateSettings, signature)) != kPrivateSignature)
        return ERROR_INVALID_PARAMETER;
    return ERROR_SUCCESS;
}

DWORD load_record(std::span<const std::byte> record, DocumentSettings& out, SignatureCheck check)
{
    if (const DWORD error = check_record(record, check); error != ERROR_SUCCESS)
        return error;
    const size_t public_size = load_le16(record, offsetof(DEVMODEW, dmSize));
    // Building into a zeroed local leaves public fields beyond a shorter incoming public part at
    // zero; a longer one has its extra bytes skipped by the min.
    DocumentSettings loaded{};
    std::memcpy(&loaded.publicPart, record.data(), std::min(public_size, kPublicPartSize));
    std::memcpy(&loaded.privateSettings, record.data() + public_size, kPrivateSettingsSize);
    // The size fields are reset to this driver's sizes, since the loaded copy now has exactly that
    // layout.
    loaded.publicPart.dmSize = static_cast<WORD>(kPublicPartSize);
    loaded.publicPart.dmDriverExtra = static_cast<WORD>(kPrivateSettingsSize);
    out = loaded;
    return ERROR_SUCCESS;
}

// Takes only orientation and copies, plus paper width and length when the input's dmFields has
// DM_PAPERSIZE; every other field of output is kept.
DWORD merge_input_record(DEVMODEW& output, std::span<const std::byte> input)
{
    if (input.size() < kMergedFieldsEnd)
        return ERROR_INSUFFICIENT_BUFFER;
    const auto load_short = [&](size_t offset) { return static_cast<SHORT>(load_le16(input, offset)); };
    output.dmOrientation = load_short(offsetof(DEVMODEW, dmOrientation));
    output.dmCopies = load_short(offsetof(DEVMODEW, dmCopies));
    if (load_le32(input, offsetof(DEVMODEW, dmFields)) & DM_PAPERSIZE) {
        output.dmPaperWidth = load_short(offsetof(DEVMODEW, dmPaperWidth));
        output.dmPaperLength = load_short(offsetof(DEVMODEW, dmPaperLength));
    }
    return ERROR_SUCCESS;
}

} // namespace rk::common
