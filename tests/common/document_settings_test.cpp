/*
 * Exercises the document-settings record as raw little-endian bytes: a public DEVMODEW part of
 * kPublicPartSize bytes followed by the driver's private part, whose signature sits at the offset
 * the record's dmSize states. build_default_record fills such a buffer from an optional data file.
 * check_record and load_record accept or refuse a buffer by its stated sizes and signature;
 * load_record also normalises the sizes. merge_input_record copies a few fields from a caller's
 * record. Helpers read and write fields by offset and width, and buffers are prefilled with marker
 * bytes so that any byte the code writes, or fails to write, shows up.
 */
#include "rkcommon/document_settings.h"

#include <rkplatform/winerror.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace rk::common {
namespace {

using Bytes = std::vector<std::byte>;

// Assembles width bytes with the lowest first: bytes 0x45, 0x5A give 0x5A45. at() throws on an
// offset past the end, so a wrong offset fails the test instead of reading stray memory.
uint32_t read_le(const Bytes& bytes, size_t offset, size_t width)
{
    uint32_t value = 0;
    for (size_t i = 0; i < width; ++i)
        value |= std::to_integer<uint32_t>(bytes.at(offset + i)) << (8 * i);
    return value;
}

// Inverse of read_le: stores the low byte of value first and drops bits above width bytes.
void write_le(Bytes& bytes, size_t offset, size_t width, uint32_t value)
{
    for (size_t i = 0; i < width; ++i)
        bytes.at(offset + i) = static_cast<std::byte>((value >> (8 * i)) & 0xFF);
}

// Reads at most units UTF-16 units and stops at the first zero unit. The terminator and anything
// after it are not returned; the caller checks those bytes separately.
std::u16string read_utf16(const Bytes& bytes, size_t offset, size_t units)
{
    std::u16string text;
    for (size_t i = 0; i < units; ++i) {
        const auto unit = static_cast<char16_t>(read_le(bytes, offset + 2 * i, 2));
        if (unit == 0)
            break;
        text.push_back(unit);
    }
    return text;
}

// A private part as the installer writes it: signature, one-sided, a recognisable pattern in the
// reserved working area.
Bytes installed_private_part()
{
    // Zero fill means every byte not set below is zero. The i * 7 pattern is truncated to a byte,
    // so a shifted or partial copy of the range from 3256 up to 3798 shows as mismatching bytes.
    Bytes bytes(kPrivateSettingsSize, std::byte{0});
    write_le(bytes, 0, 2, 0x5A45);
    write_le(bytes, 4, 2, 1);
    write_le(bytes, 6, 2, 3);
    // Offset 8 is printBothSides, left at 0 here. Test
    // TakesThePrivatePartFromTheDataFileAndPrintsBothSides expects the default record to set it to
    // 1.
    write_le(bytes, 8, 2, 0);
    for (size_t i = 3256; i < 3798; ++i)
        bytes[i] = static_cast<std::byte>(i * 7);
    return bytes;
}

// A record of `buffer` bytes whose size fields say `dmSize` and `dmDriverExtra`, with the private
// signature at dmSize when it fits.
Bytes record_bytes(size_t buffer, uint16_t dm_size, uint16_t driver_extra, uint16_t signature = 0x5A45)
{
    // The 0x11 fill makes every byte the record doesn't state nonzero, so zeros in a loaded result
    // come from the code, not from the input.
    Bytes bytes(buffer, std::byte{0x11});
    // dmSize sits at 68 and dmDriverExtra at 70, so only a buffer of at least 72 bytes receives
    // both. A buffer of 71 keeps its 0x11 fill there.
    if (buffer >= 72) {
        write_le(bytes, 68, 2, dm_size);
        write_le(bytes, 70, 2, driver_extra);
    }
    // The two signature bytes are written only if both fit. With dm_size 4127 in a 4128-byte
    // buffer, 4129 exceeds 4128 and no signature is written. Widening to size_t keeps dm_size + 2
    // from wrapping at 16 bits.
    if (size_t{dm_size} + 2 <= buffer)
        write_le(bytes, dm_size, 2, signature);
    return bytes;
}

// The record is prefilled with 0xCC, so any public byte that build_default_record leaves unset
// fails the zero check at the end.
TEST(DefaultRecord, PublicPartIsTheDriverTemplateAndEverythingElseZero)
{
    Bytes record(kDocumentSettingsSize, std::byte{0xCC});
    ASSERT_EQ(build_default_record(record, installed_private_part()), ERROR_SUCCESS);

    struct Field {
        size_t offset;
        size_t width;
        uint32_t value;
    };
    const Field fields[] = {
        {64, 2, 0x0401},      // dmSpecVersion
        {66, 2, 1},           // dmDriverVersion
        {68, 2, 212},         // dmSize
        {70, 2, 3916},        // dmDriverExtra
        {72, 4, 0x07805F03},  // dmFields
        {76, 2, 2},           // dmOrientation
        {78, 2, 258},         // dmPaperSize
        {80, 2, 541},         // dmPaperLength
        {82, 2, 866},         // dmPaperWidth
        {84, 2, 100},         // dmScale
        {86, 2, 1},           // dmCopies
        {88, 2, 256},         // dmDefaultSource
        {90, 2, 300},         // dmPrintQuality
        {92, 2, 2},           // dmColor
        {94, 2, 1},           // dmDuplex
        {96, 2, 300},         // dmYResolution
        {98, 2, 1},           // dmTTOption
        {100, 2, 1},          // dmCollate
        {166, 2, 300},        // dmLogPixels
        {168, 4, 24},         // dmBitsPerPel
        {172, 4, 640},        // dmPelsWidth
        {176, 4, 1024},       // dmPelsHeight
        {188, 4, 2},          // dmICMMethod
        {192, 4, 2},          // dmICMIntent
        {196, 4, 3},          // dmMediaType
    };
    // Marks the bytes that the listed fields and the two names' characters occupy. Every other
    // public byte, including each name's terminator and the padding up to the next field, must be
    // zero.
    std::vector<bool> covered(kPublicPartSize, false);
    for (const Field& f : fields) {
        EXPECT_EQ(read_le(record, f.offset, f.width), f.value) << "offset " << f.offset;
        std::fill_n(covered.begin() + static_cast<ptrdiff_t>(f.offset), f.width, true);
    }
    const std::u16string device_name = u"Verlane Pellora Line Printer";
    const std::u16string form_name = u"86mmx54mm Card";
    // Both names are read as 32 UTF-16 units: the device name spans offsets 0 to 63, just before
    // dmSpecVersion at 64, and the form name spans 102 to 165, just before dmLogPixels at 166.
    EXPECT_EQ(read_utf16(record, 0, 32), device_name);
    EXPECT_EQ(read_utf16(record, 102, 32), form_name);
    std::fill_n(covered.begin(), 2 * device_name.size(), true);
    std::fill_n(covered.begin() + 102, 2 * form_name.size(), true);
    for (size_t i = 0; i < kPublicPartSize; ++i) {
        if (!covered[i]) {
            EXPECT_EQ(record[i], std::byte{0}) << "public byte " << i;
        }
    }
}

// The private part must be the data file's bytes copied verbatim, except that offset 8
// (printBothSides) becomes 1.
TEST(DefaultRecord, TakesThePrivatePartFromTheDataFileAndPrintsBothSides)
{
    const Bytes from_file = installed_private_part();
    Bytes record(kDocumentSettingsSize, std::byte{0xCC});
    ASSERT_EQ(build_default_record(record, from_file), ERROR_SUCCESS);

    DocumentSettings settings{};
    ASSERT_EQ(load_record(record, settings, SignatureCheck::Require), ERROR_SUCCESS);
    EXPECT_EQ(settings.privateSettings.printBothSides, 1);
    EXPECT_EQ(settings.publicPart.dmOrientation, DMORIENT_LANDSCAPE);
    EXPECT_EQ(settings.publicPart.dmCopies, 1);
    EXPECT_EQ(settings.publicPart.dmPaperWidth, 866);
    EXPECT_EQ(settings.publicPart.dmPaperLength, 541);
    EXPECT_EQ(settings.publicPart.dmDriverExtra, 3916);
    EXPECT_EQ(std::u16string(settings.publicPart.dmFormName), u"86mmx54mm Card");

    Bytes expected_private = from_file;
    write_le(expected_private, 8, 2, 1);
    // Compares kPrivateSettingsSize bytes of the record, starting right after the public part,
    // against the file copy with offset 8 patched.
    EXPECT_TRUE(std::equal(expected_private.begin(), expected_private.end(), record.begin() + kPublicPartSize));
}

// A data file shorter than kPrivateSettingsSize, even by one byte, is not copied at all: the
// public part is still built (dmSize 212) but every private byte keeps the caller's 0xAB.
TEST(DefaultRecord, WithoutADataFileThePrivateBytesStayAsTheCallerHadThem)
{
    struct Case {
        const char* name;
        size_t file_bytes;
    };
    const Case cases[] = {{"no file", 0}, {"short file", 100}, {"one byte short", kPrivateSettingsSize - 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes record(kDocumentSettingsSize, std::byte{0xAB});
        const Bytes file(c.file_bytes, std::byte{0x45});
        ASSERT_EQ(build_default_record(record, file), ERROR_SUCCESS);
        EXPECT_EQ(read_le(record, 68, 2), 212u);
        EXPECT_TRUE(std::all_of(record.begin() + kPublicPartSize, record.end(),
                                [](std::byte b) { return b == std::byte{0xAB}; }));
    }
}

// One byte short of kDocumentSettingsSize is refused before anything is written, so the whole
// buffer keeps its 0xAB fill.
TEST(DefaultRecord, RefusesABufferSmallerThanTheRecordWithoutWriting)
{
    Bytes record(kDocumentSettingsSize - 1, std::byte{0xAB});
    EXPECT_EQ(build_default_record(record, installed_private_part()), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    EXPECT_TRUE(std::all_of(record.begin(), record.end(), [](std::byte b) { return b == std::byte{0xAB}; }));
}

// check_record and load_record must return the same code for every case. A refusal must leave the
// output structure exactly as it was.
TEST(RecordCheck, AcceptsOrRefusesByTheSizesTheRecordStatesAndTheBufferHolds)
{
    struct Case {
        const char* name;
        size_t buffer;
        uint16_t dm_size;
        uint16_t driver_extra;
        uint16_t signature;
        SignatureCheck check;
        DWORD expected;
    };
    // Buffers of 4000 and 4127 bytes are refused even when their sizes add up to the buffer,
    // because the record must reach 4128 bytes (212 + 3916). With dmSize 1000 and 3128 extra bytes
    // the totals match the buffer but the private part would run past the end. With dmSize 4127
    // the signature cannot fit. The swapped signature 0x455A passes only when it is ignored. A
    // 220-byte public part or a longer buffer is accepted.
    const Case cases[] = {
        {"this driver's record", 4128, 212, 3916, 0x5A45, SignatureCheck::Require, ERROR_SUCCESS},
        {"foreign signature, not checked", 4128, 212, 3916, 0x455A, SignatureCheck::Ignore, ERROR_SUCCESS},
        {"foreign signature, checked", 4128, 212, 3916, 0x455A, SignatureCheck::Require, ERROR_INVALID_PARAMETER},
        {"record of 4000 bytes", 4000, 212, 3788, 0x5A45, SignatureCheck::Require, ERROR_INSUFFICIENT_BUFFER},
        {"record of 4127 bytes", 4127, 212, 3915, 0x5A45, SignatureCheck::Ignore, ERROR_INSUFFICIENT_BUFFER},
        {"states more than the buffer holds", 4127, 212, 3916, 0x5A45, SignatureCheck::Ignore,
         ERROR_INSUFFICIENT_BUFFER},
        {"buffer ends inside the size fields", 71, 212, 3916, 0x5A45, SignatureCheck::Require,
         ERROR_INSUFFICIENT_BUFFER},
        {"empty buffer", 0, 0, 0, 0, SignatureCheck::Ignore, ERROR_INSUFFICIENT_BUFFER},
        {"private part would run past the end", 4128, 1000, 3128, 0x5A45, SignatureCheck::Require,
         ERROR_INVALID_PARAMETER},
        {"signature past the end", 4128, 4127, 1, 0x5A45, SignatureCheck::Require, ERROR_INVALID_PARAMETER},
        {"public part with panning fields", 4136, 220, 3916, 0x5A45, SignatureCheck::Require, ERROR_SUCCESS},
        {"older, shorter public part", 4128, 156, 3972, 0x5A45, SignatureCheck::Require, ERROR_SUCCESS},
        {"record larger than needed", 5000, 212, 4788, 0x5A45, SignatureCheck::Require, ERROR_SUCCESS},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Sized exactly, so a sanitizer build catches any read past the caller's buffer.
        const Bytes record = record_bytes(c.buffer, c.dm_size, c.driver_extra, c.signature);
        EXPECT_EQ(check_record(record, c.check), c.expected);
        DocumentSettings out{};
        // Fills every byte with 0x5C, so an untouched dmSize reads 0x5C5C.
        std::memset(&out, 0x5C, sizeof out);
        EXPECT_EQ(load_record(record, out, c.check), c.expected);
        if (c.expected != ERROR_SUCCESS) {
            EXPECT_EQ(out.publicPart.dmSize, 0x5C5C) << "a refused record leaves the output alone";
        }
    }
}

// load_record reads the private part at the record's own dmSize, whatever that is. It then
// rewrites dmSize to 212 and dmDriverExtra to 3916. Public bytes past the record's public part are
// zeroed rather than taken from the 0x11 fill.
TEST(RecordLoad, FindsThePrivatePartAtDmSizeAndNormalisesTheSizes)
{
    struct Case {
        const char* name;
        uint16_t dm_size;
        size_t public_bytes_kept;
    };
    const Case cases[] = {{"panning fields", 220, 212}, {"this layout", 212, 212}, {"older layout", 156, 156}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The whole record must still reach 4128 bytes, so a shorter public part has more extra bytes.
        const auto extra = static_cast<uint16_t>(std::max(kPrivateSettingsSize, kDocumentSettingsSize - c.dm_size));
        Bytes record = record_bytes(size_t{c.dm_size} + extra, c.dm_size, extra);
        write_le(record, c.dm_size + 8, 2, 1);    // printBothSides
        write_le(record, c.dm_size + 35, 1, 5);   // modelCode
        write_le(record, c.dm_size + 3862, 1, '9'); // versionText
        // dmCopies sits at public offset 86 whatever the dmSize, so it must survive the load as 7.
        write_le(record, 86, 2, 7);               // dmCopies

        DocumentSettings out{};
        ASSERT_EQ(load_record(record, out, SignatureCheck::Require), ERROR_SUCCESS);
        EXPECT_EQ(out.publicPart.dmSize, 212);
        EXPECT_EQ(out.publicPart.dmDriverExtra, 3916);
        EXPECT_EQ(out.publicPart.dmCopies, 7);
        EXPECT_TRUE(has_signature(out.privateSettings));
        EXPECT_EQ(out.privateSettings.printBothSides, 1);
        EXPECT_EQ(out.privateSettings.modelCode, 5);
        EXPECT_EQ(out.privateSettings.versionText[0], '9');

        // Views the loaded public part as bytes to check the zeroed tail: bytes 156 to 211 for the
        // older layout. For dmSize 212 or 220 no tail is checked, as only 212 public bytes exist.
        const auto* loaded = reinterpret_cast<const std::byte*>(&out.publicPart);
        for (size_t i = c.public_bytes_kept; i < kPublicPartSize; ++i)
            EXPECT_EQ(loaded[i], std::byte{0}) << "public byte " << i << " lies beyond the record's public part";
    }
}

// Orientation and copies are taken from the input even when dmFields is 0. Paper width and length
// are taken only with DM_PAPERSIZE set. The input's scale, color, paper size and fields never
// replace the output's defaults.
TEST(Merge, TakesOrientationAndCopiesAndThePaperOnlyWithThePaperSizeBit)
{
    struct Case {
        const char* name;
        uint32_t fields;
        bool paper_taken;
    };
    const Case cases[] = {
        {"paper-size bit", DM_PAPERSIZE, true},
        {"paper-size bit among others", DM_ORIENTATION | DM_PAPERSIZE | DM_COPIES, true},
        {"no fields", 0, false},
        {"length and width bits alone", DM_PAPERLENGTH | DM_PAPERWIDTH, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DEVMODEW input = default_public_part();
        input.dmFields = c.fields;
        input.dmOrientation = DMORIENT_PORTRAIT;
        input.dmCopies = 12;
        input.dmPaperWidth = 1000;
        input.dmPaperLength = 600;
        input.dmScale = 50;
        input.dmColor = 1;
        input.dmPaperSize = 9;
        // A byte copy of the whole input structure, so the merge sees the same layout a caller's
        // buffer would have.
        const Bytes input_bytes(reinterpret_cast<const std::byte*>(&input),
                                reinterpret_cast<const std::byte*>(&input) + sizeof input);

        DEVMODEW output = default_public_part();
        ASSERT_EQ(merge_input_record(output, input_bytes), ERROR_SUCCESS);
        EXPECT_EQ(output.dmOrientation, DMORIENT_PORTRAIT);
        EXPECT_EQ(output.dmCopies, 12);
        EXPECT_EQ(output.dmPaperWidth, c.paper_taken ? 1000 : 866);
        EXPECT_EQ(output.dmPaperLength, c.paper_taken ? 600 : 541);
        EXPECT_EQ(output.dmScale, 100);
        EXPECT_EQ(output.dmColor, 2);
        EXPECT_EQ(output.dmPaperSize, 258);
        EXPECT_EQ(output.dmFields, kDefaultFields);
    }
}

// dmCopies occupies bytes 86 and 87, so 88 bytes hold every field the merge reads, including paper
// length at 80 and width at 82. At 87 bytes the input is refused and the output keeps its default
// of 1 copy.
TEST(Merge, ReadsNothingPastAShortInput)
{
    DEVMODEW input = default_public_part();
    input.dmFields = DM_PAPERSIZE;
    input.dmCopies = 3;
    const auto* first = reinterpret_cast<const std::byte*>(&input);

    // Ends right after dmCopies: enough for everything the merge takes.
    const Bytes exact(first, first + 88);
    DEVMODEW output = default_public_part();
    ASSERT_EQ(merge_input_record(output, exact), ERROR_SUCCESS);
    EXPECT_EQ(output.dmCopies, 3);

    const Bytes cut(first, first + 87);
    DEVMODEW untouched = default_public_part();
    EXPECT_EQ(merge_input_record(untouched, cut), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    EXPECT_EQ(untouched.dmCopies, 1);
}

// Checks the fixed defaults field by field. Each track's mode equals its zero-based index, and
// density alternates 1, 0, 1.
TEST(EncoderDefaults, AreTheBuiltInFallbackValues)
{
    const EncoderSettings encoder = default_encoder_settings();
    EXPECT_EQ(encoder.encoderPresent, 0);
    EXPECT_EQ(encoder.captureEnabled, 1);
    EXPECT_STREQ(encoder.captureStart, "${");
    EXPECT_STREQ(encoder.captureEnd, "}$");
    EXPECT_EQ(encoder.coercivity, 2);
    EXPECT_EQ(encoder.encoderPosition, 1);
    EXPECT_EQ(encoder.encoderType, 0);
    EXPECT_EQ(encoder.currentTrack, 0);

    struct Track {
        uint8_t mode;
        uint8_t density;
    };
    const Track tracks[] = {{0, 1}, {1, 0}, {2, 1}};
    for (size_t i = 0; i < kTrackCount; ++i) {
        // Labels failures with the track number 1 to 3 instead of the array index.
        SCOPED_TRACE(i + 1);
        const TrackSettings& t = encoder.tracks[i];
        EXPECT_EQ(t.mode, tracks[i].mode);
        EXPECT_EQ(t.density, tracks[i].density);
        EXPECT_EQ(t.startCharacter, 65);
        EXPECT_EQ(t.stopCharacter, 90);
        EXPECT_EQ(t.startPosition, 7);
        EXPECT_EQ(t.characterParity, 0);
        EXPECT_EQ(t.lrcParity, 0);
    }
}

} // namespace
} // namespace rk::common
