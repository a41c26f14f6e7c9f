// The driver's device mode, DocumentSettings: the platform's public part followed by the driver's
// PrivateSettings, exchanged as bytes between the rendering and user-interface libraries and kept
// by the spooler. Layouts, defaults, validation and the input merge.
#pragma once

#include <rkplatform/devmode.h>
#include <rkplatform/wintypes.h>

#include <cstddef>
#include <cstdint>
#include <span>

namespace rk::common {

inline constexpr size_t kDocumentSettingsSize = 4128;
inline constexpr size_t kPublicPartSize = 212;
inline constexpr size_t kPrivateSettingsSize = 3916;
inline constexpr uint16_t kSpecVersion = DM_SPECVERSION;
inline constexpr uint16_t kDriverVersion = 1;
inline constexpr uint16_t kPrivateSignature = 0x5A45;
// Fields the driver fills: orientation, paper size, copies, default source, print quality, colour,
// duplex, TrueType option, ICM method, ICM intent, media type and dither type.
inline constexpr uint32_t kDefaultFields = DM_ORIENTATION | DM_PAPERSIZE | DM_COPIES | DM_DEFAULTSOURCE |
                                           DM_PRINTQUALITY | DM_COLOR | DM_DUPLEX | DM_TTOPTION | DM_ICMMETHOD |
                                           DM_ICMINTENT | DM_MEDIATYPE | DM_DITHERTYPE;
static_assert(kDefaultFields == 0x07805F03);

inline constexpr size_t kBitmapPathUnits = 512;
inline constexpr size_t kModelNameUnits = 32;
inline constexpr size_t kVersionTextBytes = 16;
inline constexpr size_t kCaptureMarkerBytes = 10;
inline constexpr size_t kHeadSettingCount = 11;
inline constexpr size_t kColorAdjustCount = 8;
inline constexpr size_t kTrackCount = 3;

// Every offset below falls on its member's natural alignment, so the records need no packing; the
// static_asserts hold the layout to the byte format.

// The area of one card side left blank or covered by the overlay varnish panel.
struct OverlayArea {
    uint16_t type;                      // 0 full, 1 none, 2 area, 3 area blank, 4 bitmap, 5 ISO/6 AFNOR chip, 7 stripe
    uint16_t rotate180;                 // 1 when the area is mirrored to the opposite corner of the card
    int32_t left;                       // selected area (types 2 and 3), card dots
    int32_t top;                        // selected area, card dots
    int32_t right;                      // selected area, card dots
    int32_t bottom;                     // selected area, card dots
    char16_t bitmapPath[kBitmapPathUnits]; // NUL-terminated path of a 1-bit bitmap (type 4)
};
static_assert(sizeof(OverlayArea) == 1044);
static_assert(offsetof(OverlayArea, type) == 0);
static_assert(offsetof(OverlayArea, rotate180) == 2);
static_assert(offsetof(OverlayArea, left) == 4);
static_assert(offsetof(OverlayArea, top) == 8);
static_assert(offsetof(OverlayArea, right) == 12);
static_assert(offsetof(OverlayArea, bottom) == 16);
static_assert(offsetof(OverlayArea, bitmapPath) == 20);

// The hologram overlay varnish of the front side.
struct HologramArea {
    uint16_t enabled;                   // 1 hologram overlay varnish at the front
    uint16_t copies;                    // count for the "Print Hologram Overlay Varnish" button, 0 to 1500
    uint16_t type;                      // 0 full, 1 selected area, 2 selected area blank, 3 bitmap
    uint16_t rotate180;                 // 1 when the area is mirrored to the opposite corner of the card
    int32_t left;                       // selected area (types 1 and 2), card dots
    int32_t top;                        // selected area, card dots
    int32_t right;                      // selected area, card dots
    int32_t bottom;                     // selected area, card dots
    char16_t bitmapPath[kBitmapPathUnits]; // NUL-terminated path of a 1-bit bitmap (type 3)
};
static_assert(sizeof(HologramArea) == 1048);
static_assert(offsetof(HologramArea, enabled) == 0);
static_assert(offsetof(HologramArea, copies) == 2);
static_assert(offsetof(HologramArea, type) == 4);
static_assert(offsetof(HologramArea, rotate180) == 6);
static_assert(offsetof(HologramArea, left) == 8);
static_assert(offsetof(HologramArea, top) == 12);
static_assert(offsetof(HologramArea, right) == 16);
static_assert(offsetof(HologramArea, bottom) == 20);
static_assert(offsetof(HologramArea, bitmapPath) == 24);

// Encoding settings of one magnetic track.
struct TrackSettings {
    uint8_t mode;            // 0 ISO1, 1 ISO2, 2 ISO3, 3 to 7: 3 to 7 bit
    uint8_t density;         // 0 75 bpi, 1 210 bpi
    uint8_t startCharacter;  // character code of the start sentinel
    uint8_t stopCharacter;   // character code of the stop sentinel
    uint8_t startPosition;   // start position in millimetres
    uint8_t characterParity; // 0 none, 1 even, 2 odd
    uint8_t lrcParity;       // 0 none, 1 even, 2 odd
};
static_assert(sizeof(TrackSettings) == 7);

// Magnetic encoder presence, text capture and track settings; the device settings keep it as one block.
struct EncoderSettings {
    uint16_t encoderPresent;                 // 1 when the printer reports an encoder or the ribbon is manual
    uint16_t captureEnabled;                 // 1: text between the markers becomes stripe data
    char captureStart[kCaptureMarkerBytes];  // start-of-data marker, ASCII, NUL-terminated
    char captureEnd[kCaptureMarkerBytes];    // end-of-data marker, ASCII, NUL-terminated
    uint8_t coercivity;                      // 0 high, 1 low, 2 no change
    uint8_t reserved25;                      // reserved
    uint16_t encoderPosition;                // 0 reversed, 1 normal
    uint8_t encoderType;                     // 0 ISO/JIS, 1 JIS2, 2 AAMVA
    uint8_t currentTrack;                    // track shown in the advanced encoder dialog, 0 to 2
    TrackSettings tracks[kTrackCount];       // tracks 1, 2 and 3
    uint8_t reserved51;                      // reserved
};
static_assert(sizeof(EncoderSettings) == 52);
static_assert(offsetof(EncoderSettings, encoderPresent) == 0);
static_assert(offsetof(EncoderSettings, captureEnabled) == 2);
static_assert(offsetof(EncoderSettings, captureStart) == 4);
static_assert(offsetof(EncoderSettings, captureEnd) == 14);
static_assert(offsetof(EncoderSettings, coercivity) == 24);
static_assert(offsetof(EncoderSettings, encoderPosition) == 26);
static_assert(offsetof(EncoderSettings, encoderType) == 28);
static_assert(offsetof(EncoderSettings, currentTrack) == 29);
static_assert(offsetof(EncoderSettings, tracks) == 30);
static_assert(offsetof(EncoderSettings, reserved51) == 51);

// The driver-private part of the device mode. Only ever appended to: the reserved bytes and the
// working area are carried unchanged.
struct PrivateSettings {
    uint16_t signature;              // kPrivateSignature when the part is this driver's
    uint8_t reserved2[2];            // reserved, carried unchanged
    uint16_t reserved4;              // reserved, 1 in the installed default file
    uint16_t rotate180;              // 180-degree rotation: 0 none, 1 front, 2 back, 3 both
    uint16_t printBothSides;         // 0 front only, 1 both sides
    uint8_t ribbonType;              // RibbonType, 0 to 15
    uint8_t monochromeRibbon;        // kind of an undetermined monochrome ribbon (ribbonType 14)
    uint8_t colorOption;             // restored with the colour values; no control edits it
    uint8_t reserved13;              // reserved
    uint16_t panelSplit;             // index into the ribbon's front/back panel combinations
    uint8_t reserved16[2];           // reserved
    uint16_t blackBitmap;            // 1: pictures also go to the black panel (blackPanel 3)
    uint16_t monochromeConversion;   // 0 diffusion, 1 halftone regular, 2 barcode
    uint8_t blackPanel;              // black extraction: 0 never, 1 always, 2 text only, 3 except colour pictures
    uint8_t reserved23;              // stays 0: blackPanel may be read as a 16-bit value
    uint16_t printingMode;           // 0 print, 1 encode only, 2 and 3 laminator modes
    uint16_t manualRibbon;           // 0 detected ribbon, 1 to 10 ribbon chosen by hand
    uint16_t laminateOverlay;        // laminator overlay option
    uint16_t laminationSide;         // laminator side option
    uint16_t rasterMode;             // set by the rendering library
    uint8_t reserved34;              // reserved
    uint8_t modelCode;               // printer model class from the firmware identification
    uint8_t reserved36[2];           // reserved
    EncoderSettings encoderSettings; // magnetic encoder and text capture
    uint8_t reserved90[2];           // reserved
    OverlayArea frontOverlay;        // overlay area of the front side
    OverlayArea backOverlay;         // overlay area of the back side
    HologramArea hologramOverlay;    // hologram overlay varnish
    uint8_t headSettings[kHeadSettingCount]; // 0 to 10: contrast O, Kr, H; intensity YMCKd; contrast YMCKd
    uint8_t reserved3239;            // reserved
    int16_t colorAdjust[kColorAdjustCount]; // -100 to 100: intensity K, R, G, B; contrast K, R, G, B
    uint8_t workingArea[542];        // carried unchanged; the rendering library keeps track data here
    char16_t modelName[kModelNameUnits];  // NUL-terminated model family, "620" or "820"
    char versionText[kVersionTextBytes];  // driver version, ASCII, NUL-terminated
    uint8_t reserved3878[38];        // reserved
};
static_assert(sizeof(PrivateSettings) == kPrivateSettingsSize);
static_assert(offsetof(PrivateSettings, signature) == 0);
static_assert(offsetof(PrivateSettings, reserved2) == 2);
static_assert(offsetof(PrivateSettings, reserved4) == 4);
static_assert(offsetof(PrivateSettings, rotate180) == 6);
static_assert(offsetof(PrivateSettings, printBothSides) == 8);
static_assert(offsetof(PrivateSettings, ribbonType) == 10);
static_assert(offsetof(PrivateSettings, monochromeRibbon) == 11);
static_assert(offsetof(PrivateSettings, colorOption) == 12);
static_assert(offsetof(PrivateSettings, reserved13) == 13);
static_assert(offsetof(PrivateSettings, panelSplit) == 14);
static_assert(offsetof(PrivateSettings, reserved16) == 16);
static_assert(offsetof(PrivateSettings, blackBitmap) == 18);
static_assert(offsetof(PrivateSettings, monochromeConversion) == 20);
static_assert(offsetof(PrivateSettings, blackPanel) == 22);
static_assert(offsetof(PrivateSettings, reserved23) == 23);
static_assert(offsetof(PrivateSettings, printingMode) == 24);
static_assert(offsetof(PrivateSettings, manualRibbon) == 26);
static_assert(offsetof(PrivateSettings, laminateOverlay) == 28);
static_assert(offsetof(PrivateSettings, laminationSide) == 30);
static_assert(offsetof(PrivateSettings, rasterMode) == 32);
static_assert(offsetof(PrivateSettings, reserved34) == 34);
static_assert(offsetof(PrivateSettings, modelCode) == 35);
static_assert(offsetof(PrivateSettings, reserved36) == 36);
static_assert(offsetof(PrivateSettings, encoderSettings) == 38);
static_assert(offsetof(PrivateSettings, reserved90) == 90);
static_assert(offsetof(PrivateSettings, frontOverlay) == 92);
static_assert(offsetof(PrivateSettings, backOverlay) == 1136);
static_assert(offsetof(PrivateSettings, hologramOverlay) == 2180);
static_assert(offsetof(PrivateSettings, headSettings) == 3228);
static_assert(offsetof(PrivateSettings, reserved3239) == 3239);
static_assert(offsetof(PrivateSettings, colorAdjust) == 3240);
static_assert(offsetof(PrivateSettings, workingArea) == 3256);
static_assert(offsetof(PrivateSettings, modelName) == 3798);
static_assert(offsetof(PrivateSettings, versionText) == 3862);
static_assert(offsetof(PrivateSettings, reserved3878) == 3878);

// The whole device mode as this driver writes it: public part, then the private part at dmSize.
struct DocumentSettings {
    DEVMODEW publicPart;             // the platform's public fields; dmSize 212, dmDriverExtra 3916
    PrivateSettings privateSettings; // the driver's own settings
};
static_assert(sizeof(DocumentSettings) == kDocumentSettingsSize);
static_assert(offsetof(DocumentSettings, privateSettings) == kPublicPartSize);
static_assert(sizeof(DEVMODEW) == kPublicPartSize);

// Whether a check looks at the private part's signature too.
enum class SignatureCheck { Ignore, Require };

// The driver's fixed public part: the card form, landscape, one copy, 300 dpi colour; other fields 0.
DEVMODEW default_public_part();

// The encoder settings used when the default data file cannot be read.
EncoderSettings default_encoder_settings();

bool has_signature(const PrivateSettings& settings);

// Builds the driver-default record into `record` (at least 4128 bytes): the default public part,
// then, when `default_private` holds the 3916 bytes read from the default data file, that private
// part with printBothSides set to 1. Without them (an unreadable or short file) the private bytes
// stay as the caller's buffer held them. Returns ERROR_SUCCESS, or ERROR_INSUFFICIENT_BUFFER
// without writing anything when `record` is too small.
[[nodiscard]] DWORD build_default_record(std::span<std::byte> record, std::span<const std::byte> default_private);

// Checks a record received as bytes: `record` is everything the caller's buffer holds. The record
// must hold dmSize + dmDriverExtra >= 4128 bytes within the buffer and a whole private part at
// dmSize. Results: ERROR_SUCCESS; ERROR_INSUFFICIENT_BUFFER when the record or the buffer is too
// small; ERROR_INVALID_PARAMETER when the private part would run past the record's end, or (with
// SignatureCheck::Require) does not carry this driver's signature. Reads nothing outside `record`.
[[nodiscard]] DWORD check_record(std::span<const std::byte> record, SignatureCheck check);

// Checks `record` as check_record does and copies it into `out` in this driver's layout: at most
// dmSize bytes of the public part (a shorter, older public part leaves the later fields 0), the
// private part from offset dmSize, and size fields that say 212 and 3916. `out` is untouched on
// failure.
[[nodiscard]] DWORD load_record(std::span<const std::byte> record, DocumentSettings& out, SignatureCheck check);

// Takes into `output` what a document-properties call merges from an input record: dmOrientation
// and dmCopies, and dmPaperWidth and dmPaperLength when the input's dmFields has DM_PAPERSIZE.
// Returns ERROR_INSUFFICIENT_BUFFER, leaving `output` untouched, when `input` ends before dmCopies.
[[nodiscard]] DWORD merge_input_record(DEVMODEW& output, std::span<const std::byte> input);

} // namespace rk::common
