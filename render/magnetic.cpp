// Magnetic track data kept in the settings copy, the captured command buffers, and the magnetic
// block that opens every card side.
#include "rknt.h"

#include <rkcommon/byte_order.h>

#include <algorithm>
#include <cstring>

namespace rk::render {

namespace {

// Where a track's data and present flag live in PrivateSettings (the working area), and how
// much of the data one card sends.
struct TrackArea {
    size_t data_offset; // NUL-terminated ASCII
    size_t data_bytes;  // room of the buffer
    size_t flag_offset; // u16, non-zero when the track was captured
    int sent_chars;     // characters the magnetic block sends at most
};

constexpr std::array<TrackArea, 3> kTrackAreas = {{
    {3560, 80, 3792, 76},
    {3640, 42, 3794, 37},
    {3682, 110, 3796, 104},
}};
constexpr size_t kTrackAreaFirst = 3560;
constexpr size_t kTrackAreaEnd = 3798;
static_assert(kTrackAreaFirst >= offsetof(PrivateSettings, workingArea));
static_assert(kTrackAreaEnd <= offsetof(PrivateSettings, workingArea) + sizeof(PrivateSettings::workingArea));

constexpr size_t kEncoderBlockBytes = 512;
constexpr size_t kDirectBlockBytes = 1024;
constexpr std::string_view kEncode = "\033&E*\r";
constexpr std::string_view kCardEnd = "\033MO\r";
static_assert(decltype(CaptureBuffers::direct)::capacity <= kDirectBlockBytes);

std::span<std::byte> bytes_of(PrivateSettings& settings)
{
    return std::as_writable_bytes(std::span{&settings, 1});
}

std::span<const std::byte> bytes_of(const PrivateSettings& settings)
{
    return std::as_bytes(std::span{&settings, 1});
}

const TrackArea* track_area(int track)
{
    return track >= 1 && track <= 3 ? &kTrackAreas[static_cast<size_t>(track - 1)] : nullptr;
}

} // namespace

void CaptureBuffers::clear()
{
    direct.clear();
    after_black.clear();
    after_overlay.clear();
    encoder_read.clear();
    encoder_d.clear();
    encoder_cder.clear();
    encoder_cdew.clear();
    encoder_b11.clear();
    encoder_b12.clear();
    encoder_b13.clear();
}

void clear_captured_tracks(PrivateSettings& settings)
{
    auto bytes = bytes_of(settings).subspan(kTrackAreaFirst, kTrackAreaEnd - kTrackAreaFirst);
    std::fill(bytes.begin(), bytes.end(), std::byte{0});
}

bool track_captured(const PrivateSettings& settings, int track)
{
    const TrackArea* area = track_area(track);
    return area != nullptr && rk::common::load_le16(bytes_of(settings), area->flag_offset) != 0;
}

std::string_view track_text(const PrivateSettings& settings, int track, size_t limit)
{
    const TrackArea* area = track_area(track);
    if (area == nullptr)
        return {};
    const char* data = reinterpret_cast<const char*>(bytes_of(settings).data() + area->data_offset);
    const size_t room = std::min(limit, area->data_bytes);
    return {data, static_cast<size_t>(std::find(data, data + room, '\0') - data)};
}

void store_track(PrivateSettings& settings, int track, std::string_view text)
{
    const TrackArea* area = track_area(track);
    if (area == nullptr)
        return;
    auto data = bytes_of(settings).subspan(area->data_offset, area->data_bytes);
    std::fill(data.begin(), data.end(), std::byte{0});
    std::memcpy(data.data(), text.data(), std::min(text.size(), area->data_bytes - 1));
    rk::common::store_le16(bytes_of(settings), area->flag_offset, 1);
}

void write_magnetic_block(CardJob& job, JobEnvironment& env)
{
    const PrivateSettings& settings = job.private_settings;
    const CaptureBuffers& c = job.captures;

    std::string tracks;
    for (int track = 1; track <= 3; ++track) {
        if (!track_captured(settings, track))
            continue;
        const TrackArea& area = kTrackAreas[static_cast<size_t>(track - 1)];
        tracks += command_text("\033&B %d ", track);
        tracks += track_text(settings, track, static_cast<size_t>(area.sent_chars));
        tracks += '\r';
    }
    const bool ends_card = settings.printingMode == 1;

    // The encoder block has a fixed room. The track data, the encode command and the card end
    // always fit in it (238 + 5 + 4 bytes at most); the captured encoder commands take what is
    // left, in their order, each whole or not at all, so the printer never gets a cut command.
    CommandBuffer<kEncoderBlockBytes> encoder;
    const size_t closing = tracks.size() + kEncode.size() + (ends_card ? kCardEnd.size() : 0);
    for (std::string_view command : {c.encoder_read.view(), c.encoder_cder.view(), c.encoder_cdew.view(),
                                     c.encoder_d.view(), c.encoder_b11.view(), c.encoder_b12.view(),
                                     c.encoder_b13.view()})
        if (encoder.view().size() + command.size() + closing <= kEncoderBlockBytes)
            encoder.append(command);
    // Encoder commands or track data are closed by the encode command.
    const bool appended = !encoder.empty() || !tracks.empty();
    encoder.append(tracks);
    if (appended)
        encoder.append(kEncode);
    if (ends_card)
        encoder.append(kCardEnd);

    if (!c.direct.empty()) {
        // The direct commands fill their block; an encode command that no longer fits behind them
        // opens the next block instead, which gives the printer the same bytes.
        CommandBuffer<kDirectBlockBytes> direct;
        direct.append(c.direct.view());
        if (!appended) {
            if (direct.view().size() + kEncode.size() <= kDirectBlockBytes) {
                direct.append(kEncode);
            } else {
                const std::string rest(encoder.view());
                encoder.assign(kEncode);
                encoder.append(rest);
            }
        }
        env.write(direct.view());
    }
    if (!encoder.empty())
        env.write(encoder.view());
}

} // namespace rk::render
