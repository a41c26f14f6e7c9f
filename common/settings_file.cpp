// The default-settings data file; see settings_file.h.
#include "rkcommon/settings_file.h"

#include <cstring>

namespace rk::common {

// Looks the code up in a fixed table and returns 1 for any code not in it, so code 4 gives 12 and
// code 5 gives 1.
uint8_t ribbon_type_of_setup_code(uint16_t code)
{
    struct Row {
        uint16_t code;
        uint8_t ribbon_type;
    };
    static constexpr Row kRows[] = {{1, 8}, {2, 7}, {3, 0}, {4, 12}, {6, 6}, {7, 5}, {8, 2}, {9, 3}};
    for (const auto& row : kRows)
        if (row.code == code)
            return row.ribbon_type;
    return 1;
}

namespace {

// Sets the corners to 0,0 and 1023,639, which is the whole 1024 x 640 dot card face.
void set_full_card(int32_t& left, int32_t& top, int32_t& right, int32_t& bottom)
{
    left = 0;
    top = 0;
    right = 1023;
    bottom = 639;
}

} // namespace

PrivateSettings build_settings_file(const CustomSettings& settings)
{
    const auto& s = settings.slots;
    // Each lambda keeps only the low bits of a slot, so a slot holding 0x12345 gives 0x2345
    // through low16 and 0x45 through low8.
    auto low16 = [&](size_t slot) { return static_cast<uint16_t>(s[slot] & 0xFFFF); };
    auto low8 = [&](size_t slot) { return static_cast<uint8_t>(s[slot] & 0xFF); };

    PrivateSettings file{};
    file.signature = kPrivateSignature;
    file.reserved4 = 1;
    file.rotate180 = low16(0);
    file.printBothSides = low16(1);
    // Slot 23 is used twice: it is mapped to a ribbon type here and stored unmapped in
    // manualRibbon.
    file.ribbonType = ribbon_type_of_setup_code(low16(23));
    file.colorOption = low8(2);
    file.blackBitmap = 1;
    file.monochromeConversion = low16(3);
    file.blackPanel = 1;
    file.printingMode = low16(4);
    file.manualRibbon = low16(23);
    file.rasterMode = 1;

    EncoderSettings& encoder = file.encoderSettings;
    encoder.captureEnabled = 1;
    // Copying 3 bytes stores the two marker characters and the terminating NUL.
    std::memcpy(encoder.captureStart, "${", 3);
    std::memcpy(encoder.captureEnd, "}$", 3);
    encoder.coercivity = low8(5);
    encoder.encoderPosition = 1;
    for (size_t t = 0; t < kTrackCount; ++t) {
        TrackSettings& track = encoder.tracks[t];
        // Each track reads a pair of slots, so track 0 reads slots 6 and 7 and track 2 reads slots
        // 10 and 11.
        track.mode = low8(6 + 2 * t);
        track.density = low8(7 + 2 * t);
        track.startCharacter = 0x41;
        track.stopCharacter = 0x5A;
        track.startPosition = 7;
        track.characterParity = 0;
        track.lrcParity = 0;
    }

    for (OverlayArea* overlay : {&file.frontOverlay, &file.backOverlay}) {
        overlay->type = 0;
        set_full_card(overlay->left, overlay->top, overlay->right, overlay->bottom);
    }
    file.hologramOverlay.copies = 1;
    set_full_card(file.hologramOverlay.left, file.hologramOverlay.top, file.hologramOverlay.right,
                  file.hologramOverlay.bottom);

    // Slots 16/17 and 20/21 land crosswise, as the setup program has always passed them.
    const uint8_t head[kHeadSettingCount] = {low8(12), low8(13), low8(14), low8(15), low8(17), low8(16),
                                             5,        low8(19), low8(21), low8(20), 5};
    std::memcpy(file.headSettings, head, sizeof head);
    // The 11 bytes are the ten characters plus the terminating NUL.
    std::memcpy(file.versionText, "9.00.00.01", 11);
    return file;
}

CustomSettings standard_custom_settings()
{
    // Slots that are not assigned below keep whatever CustomSettings holds by default.
    CustomSettings settings;
    auto& s = settings.slots;
    s[5] = 0;                // high coercivity
    s[6] = 0, s[7] = 1;      // track 1: ISO1, 210 bpi
    s[8] = 1, s[9] = 0;      // track 2: ISO2, 75 bpi
    s[10] = 2, s[11] = 1;    // track 3: ISO3, 210 bpi
    // Slot 18 is not set here, and the head settings built from these slots never read it.
    for (size_t slot : {12, 13, 14, 15, 16, 17, 19, 20, 21})
        s[slot] = 5;
    return settings;
}

} // namespace rk::common
