// The job's copy of the caller's settings record, the capability values by orientation, and the
// black routing decisions.
#include "render_fixture.h"

#include <rkcommon/byte_order.h>

#include <gtest/gtest.h>

#include <cstring>

namespace {

using namespace rk::render;
using rk::common::kPrivateSignature;

constexpr size_t kDmSize = offsetof(DEVMODEW, dmSize);
// The record's 16-bit size fields sit at these offsets within DEVMODEW; make_record writes them
// little-endian and the checks below skip dmSize's two bytes.
constexpr size_t kDmDriverExtra = offsetof(DEVMODEW, dmDriverExtra);

// A record of exactly `dm_size + extra` bytes on the heap (so a read past it is caught), public
// bytes 0x11, private bytes numbered from 0, optionally with the signature at `signature_at`.
std::unique_ptr<uint8_t[]> make_record(uint16_t dm_size, uint16_t extra, std::optional<size_t> signature_at)
{
    // Held as size_t because it sizes the allocation and indexes every byte of the record.
    const size_t length = size_t{dm_size} + extra;
    auto record = std::make_unique<uint8_t[]>(length);
    for (size_t i = 0; i < length; ++i)
        record[i] = i < dm_size ? 0x11 : static_cast<uint8_t>(i - dm_size);
    std::span<std::byte> bytes(reinterpret_cast<std::byte*>(record.get()), length);
    // The size fields are written only when the record reaches past dmDriverExtra; a shorter
    // record keeps 0x11 there.
    if (length >= kDmDriverExtra + 2) {
        rk::common::store_le16(bytes, kDmSize, dm_size);
        rk::common::store_le16(bytes, kDmDriverExtra, extra);
    }
    // The signature is stored only when both of its bytes fit inside the record.
    if (signature_at && *signature_at + 2 <= length)
        rk::common::store_le16(bytes, *signature_at, kPrivateSignature);
    return record;
}

TEST(DeviceSettings, ThePrivatePartIsFoundWithinTheRecordOnly)
{
    struct Row {
        const char* name;
        uint16_t dm_size;
        uint16_t extra;
        std::optional<size_t> signature_at;
        size_t private_from;   // where the copied private bytes start in the record
        size_t private_bytes;  // how many were copied
        size_t public_bytes;   // public bytes copied
    };
    // Worked case "other size without a signature, short record": 300 + 100 = 400 bytes, no
    // signature, so the private part is read from 212 and only 400 - 212 = 188 bytes exist. In
    // "newer public part", dmSize 220 and the signature at 220 move the private start to 220, yet
    // only the job's 212 public bytes are copied.
    const Row rows[] = {
        {"whole record", 212, 3916, 212, 212, 3916, 212},
        {"short private part", 212, 100, 212, 212, 100, 212},
        {"longer private part than ours", 212, 5000, 212, 212, 3916, 212},
        {"newer public part with the signature behind it", 220, 3916, 220, 220, 3916, 212},
        {"older public part with the signature behind it", 156, 3916, 156, 156, 3916, 156},
        {"other size without a signature: from 212", 300, 3916, std::nullopt, 212, 3916, 212},
        {"other size without a signature, short record", 300, 100, std::nullopt, 212, 188, 212},
        {"short record, no private part within it", 100, 50, std::nullopt, 212, 0, 100},
        {"signature word past the record", 150, 1, std::nullopt, 212, 0, 150},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        const auto record = make_record(r.dm_size, r.extra, r.signature_at);
        const size_t length = size_t{r.dm_size} + r.extra;
        CardJob job;
        // Every row, even one with no private bytes inside the record, is expected to load.
        ASSERT_TRUE(load_device_settings(job, {record.get(), length}));
        // The job keeps its own size, whatever dmSize the record gave.
        EXPECT_EQ(job.public_settings.dmSize, 212);

        const auto* priv = reinterpret_cast<const uint8_t*>(&job.private_settings);
        // Private bytes past the copied count must be zero, so stale or uninitialised data would
        // fail here.
        std::vector<uint8_t> expected_private(sizeof(PrivateSettings), 0);
        std::memcpy(expected_private.data(), record.get() + r.private_from, r.private_bytes);
        EXPECT_TRUE(std::equal(expected_private.begin(), expected_private.end(), priv));

        const auto* pub = reinterpret_cast<const uint8_t*>(&job.public_settings);
        for (size_t i = 0; i < sizeof(DEVMODEW); ++i) {
            // dmSize is skipped because the job overwrites it with its own value (checked above).
            if (i == kDmSize || i == kDmSize + 1)
                continue;
            // Public bytes beyond the copied count must be zero.
            const uint8_t expected = i < r.public_bytes ? record[i] : 0;
            ASSERT_EQ(pub[i], expected) << "public byte " << i;
        }
    }
}

TEST(DeviceSettings, ARecordTooShortForItsSizeFieldsGivesNoSettings)
{
    // Only 60 bytes, too short to hold the size fields, so make_record leaves them unwritten.
    const auto record = make_record(40, 20, std::nullopt);
    CardJob job;
    // A non-zero value set beforehand shows that a failed load still clears the private settings.
    job.private_settings.ribbonType = 9;
    EXPECT_FALSE(load_device_settings(job, {record.get(), 60}));
    EXPECT_EQ(job.private_settings.ribbonType, 0);
    // Even on failure the public part carries the job's own size.
    EXPECT_EQ(job.public_settings.dmSize, 212);
}

TEST(Capabilities, ByOrientation)
{
    struct Row {
        Orientation orientation;
        ULONG width_mm, height_mm, width, height;
    };
    // Landscape swaps the millimetre and pixel extents of portrait: 54 by 86 mm at 640 by 1024
    // becomes 86 by 54 at 1024 by 640.
    const Row rows[] = {{Orientation::Portrait, 54, 86, 640, 1024}, {Orientation::Landscape, 86, 54, 1024, 640}};
    for (const Row& r : rows) {
        const DeviceCaps caps = device_caps(r.orientation);
        EXPECT_EQ(caps.gdi.ulHorzSize, r.width_mm);
        EXPECT_EQ(caps.gdi.ulVertSize, r.height_mm);
        EXPECT_EQ(caps.gdi.ulHorzRes, r.width);
        EXPECT_EQ(caps.gdi.ulVertRes, r.height);
        // The physical size is reported in pixels, equal to the resolution, and the drawing
        // surface has the same extent.
        EXPECT_EQ(caps.gdi.szlPhysSize.cx, static_cast<LONG>(r.width));
        EXPECT_EQ(caps.gdi.szlPhysSize.cy, static_cast<LONG>(r.height));
        const SIZEL surface = surface_size(r.orientation);
        EXPECT_EQ(surface.cx, static_cast<LONG>(r.width));
        EXPECT_EQ(surface.cy, static_cast<LONG>(r.height));
    }
    DEVMODEW settings{};
    // Only a dmOrientation of 1 gives portrait; 0, 2, 3 and negative values all give landscape.
    for (SHORT value : {0, 2, 3, -1}) {
        settings.dmOrientation = value;
        EXPECT_EQ(orientation_of(settings), Orientation::Landscape) << value;
    }
    settings.dmOrientation = 1;
    EXPECT_EQ(orientation_of(settings), Orientation::Portrait);
}

TEST(Capabilities, FixedValues)
{
    // These values are checked on landscape only; the device info below is taken from portrait.
    const GDIINFO gdi = device_caps(Orientation::Landscape).gdi;
    EXPECT_EQ(gdi.ulVersion, 0x5001u);
    EXPECT_EQ(gdi.ulTechnology, 2u);
    EXPECT_EQ(gdi.cBitsPixel, 24u);
    EXPECT_EQ(gdi.cPlanes, 1u);
    EXPECT_EQ(gdi.ulNumColors, 3u);
    EXPECT_EQ(gdi.ulLogPixelsX, 300u);
    EXPECT_EQ(gdi.ulLogPixelsY, 300u);
    EXPECT_EQ(gdi.ulDevicePelsDPI, 300u);
    EXPECT_EQ(gdi.flTextCaps, 0x2710u);
    EXPECT_EQ(gdi.ulAspectXY, 425u);
    EXPECT_EQ(gdi.denStyleStep, 12);
    EXPECT_EQ(gdi.ciDevice.RedGamma, 12500);
    EXPECT_EQ(gdi.ciDevice.MagentaInYellowDye, 5000);
    EXPECT_EQ(gdi.ciDevice.Red.x, 0);
    EXPECT_EQ(gdi.ulPrimaryOrder, 4u);
    EXPECT_EQ(gdi.ulHTPatternSize, 5u);
    EXPECT_EQ(gdi.ulHTOutputFormat, 6u);
    EXPECT_EQ(gdi.flHTFlags, 2u);
    const DEVINFO devinfo = device_caps(Orientation::Portrait).devinfo;
    EXPECT_EQ(devinfo.flGraphicsCaps, static_cast<FLONG>(GCAPS_HALFTONE));
    EXPECT_EQ(devinfo.iDitherFormat, static_cast<ULONG>(BMF_24BPP));
    EXPECT_EQ(devinfo.cFonts, 0u);
}

TEST(BlackRouting, WhereEachCallDraws)
{
    using B = BrushKind;
    // Positional fields: the first enables the side, the second is the mode, the third sends
    // one-bit bitmaps to black.
    const RoutingInputs off{};                       // side without black drawing
    const RoutingInputs on{true, 1, false};          // black drawing routed
    const RoutingInputs mode0{true, 0, false};       // side takes black, mode off
    const RoutingInputs bitmaps{true, 3, true};      // one-bit bitmaps to black as well
    const RoutingInputs mode3_no_bitmaps{true, 3, false};
    // Two routes are equal only when all five flags match.
    auto same = [](const Route& a, const Route& b) {
        return a.colour == b.colour && a.black == b.black && a.black_in_white == b.black_in_white &&
               a.black_stretch == b.black_stretch && a.clear_black_area == b.clear_black_area;
    };
    const Route colour{.colour = true};
    const Route black{.black = true};

    // Path and text send a black brush to black alone only when the mode is non-zero; mode 0 or a
    // side without black drawing keeps it on colour.
    EXPECT_TRUE(same(route_path(on, B::Black), black));
    EXPECT_TRUE(same(route_path(on, B::Other), colour));
    EXPECT_TRUE(same(route_path(mode0, B::Black), colour));
    EXPECT_TRUE(same(route_path(off, B::Black), colour));

    EXPECT_TRUE(same(route_text(on, B::Black), black));
    // A non-black text brush with routing on draws in colour and also marks black as white.
    EXPECT_TRUE(same(route_text(on, B::Other), Route{.colour = true, .black_in_white = true}));
    EXPECT_TRUE(same(route_text(mode0, B::Other), colour));

    // A white paint with mode 0 draws on both colour and black.
    EXPECT_TRUE(same(route_paint(mode0, B::White), Route{.colour = true, .black = true}));
    EXPECT_TRUE(same(route_paint(on, B::Black), black));
    EXPECT_TRUE(same(route_paint(off, B::White), colour));

    // A blit reaches black only with the one-bit-bitmap flag; mode 3 without it, or mode 1, stays
    // on colour.
    EXPECT_TRUE(same(route_bit_blt(bitmaps, B::Black), black));
    EXPECT_TRUE(same(route_bit_blt(bitmaps, B::None), Route{.colour = true, .black_in_white = true}));
    EXPECT_TRUE(same(route_bit_blt(mode3_no_bitmaps, B::Black), colour));
    EXPECT_TRUE(same(route_bit_blt(on, B::Black), colour));

    // Copy without the bitmap flag, or a false second argument, draws colour and clears the black
    // area.
    EXPECT_TRUE(same(route_copy(bitmaps, true), Route{.black_stretch = true}));
    EXPECT_TRUE(same(route_copy(bitmaps, false), Route{.colour = true, .clear_black_area = true}));
    EXPECT_TRUE(same(route_copy(off, true), Route{.colour = true, .clear_black_area = true}));

    EXPECT_TRUE(same(route_stretch(bitmaps, true), Route{.black_stretch = true}));
    EXPECT_TRUE(same(route_stretch(on, true), Route{.colour = true, .clear_black_area = true}));
    // Unlike copy, stretch on a side without black drawing is plain colour, with no clearing.
    EXPECT_TRUE(same(route_stretch(off, true), colour));

    BRUSHOBJ brush{};
    // A null brush is None; only the exact values 0 and 0xFFFFFF count as black and white, so any
    // other colour, including all bits set, is Other.
    EXPECT_EQ(brush_kind(nullptr), B::None);
    brush.iSolidColor = 0;
    EXPECT_EQ(brush_kind(&brush), B::Black);
    brush.iSolidColor = 0xFFFFFF;
    EXPECT_EQ(brush_kind(&brush), B::White);
    brush.iSolidColor = 0xFFFFFFFF;
    EXPECT_EQ(brush_kind(&brush), B::Other);
}

} // namespace
