// Private records of the rendering driver: the device record and the card job it carries, views
// of the two card surfaces, and the pieces that turn a drawn card side into the command stream.
#pragma once

#include <rkcommon/document_settings.h>
#include <rkcommon/ribbons.h>
#include <rkplatform/winddi.h>
#include <rkplatform/winerror.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace rk::render {

using rk::common::OverlayArea;
using rk::common::PrivateSettings;
using rk::common::RibbonType;

// ---------------------------------------------------------------------------------------------
// Card geometry and payload sizes.

inline constexpr uint32_t kDeviceSignature = 0x44444444;
inline constexpr int kCardLongSide = 1024;  // dots along the card's long edge
inline constexpr int kCardShortSide = 640;  // dots along the card's short edge
inline constexpr int kPanelLines = 1024;    // lines of every panel image
inline constexpr int kLineDots = 640;       // dots of every panel line

inline constexpr size_t kColourLineBytes = 432; // 213 words of three dots, dot 639 alone, four zero bytes
inline constexpr size_t kColourPayloadBytes = kPanelLines * kColourLineBytes; // 442,368
inline constexpr size_t kBlackLineBytes = kLineDots / 8;
inline constexpr size_t kBlackPayloadBytes = kPanelLines * kBlackLineBytes; // 81,920 before doubling
inline constexpr uint8_t kDoubledBlackByte = 0x5B; // sent twice wherever it occurs in black data
inline constexpr size_t kBlackPayloadMaxBytes = 2 * kBlackPayloadBytes;

// The device's output buffer: one encoded panel at a time, payload and its closing CR.
inline constexpr size_t kOutputBufferSize = 0xA1000;
static_assert(kColourPayloadBytes + 1 <= kOutputBufferSize);

// Number given in every image header: 32 marks the uncompressed colour payload, 10 the
// uncompressed one-bit payload (black panel and overlay bitmap).
inline constexpr long kColourPayloadCode = 32;
inline constexpr long kMonoPayloadCode = 10;

// ---------------------------------------------------------------------------------------------
// Surfaces.

// Public orientation 1 draws the card upright (640 x 1024); every other value lies it down.
enum class Orientation { Portrait, Landscape };

Orientation orientation_of(const DEVMODEW& public_settings);
SIZEL surface_size(Orientation orientation);

// The 24-bit colour surface: blue, green, red per dot, rows top-down `pitch` bytes apart.
struct ColourSurface {
    uint8_t* scan0 = nullptr; // first (top) row
    ptrdiff_t pitch = 0;      // bytes from a row to the next
    int width = 0;            // dots per row
    int height = 0;           // rows
};

// The one-bit black surface: most significant bit first, a set bit is white.
struct BlackSurface {
    uint8_t* scan0 = nullptr; // first (top) row
    ptrdiff_t pitch = 0;      // bytes from a row to the next
    int width = 0;            // dots per row
    int height = 0;           // rows
};

struct CardSurfaces {
    ColourSurface colour; // what was drawn in colour
    BlackSurface black;   // what was drawn in black
};

// Whether the surfaces are one card face, both in the same orientation, with rows that hold them.
bool is_card_face(const CardSurfaces& surfaces);
void fill_white(const CardSurfaces& surfaces);
// Sets `rect` (clipped to the surfaces) to white on both surfaces, or on the colour one only.
void erase_to_white(const ColourSurface& colour, const RECTL& rect);
void erase_to_white(const BlackSurface& black, const RECTL& rect);

// ---------------------------------------------------------------------------------------------
// Payload encoders: pure functions from a surface to the bytes of one panel image.

enum class ColourPanel : uint8_t { Yellow = 0, Magenta = 1, Cyan = 2, DyeBlack = 3 };

// 1024 lines of 432 bytes into `out` (at least kColourPayloadBytes); returns the bytes written.
size_t encode_colour_panel(const ColourSurface& surface, ColourPanel panel, bool rotated, std::span<uint8_t> out);

// Whether the black surface holds at least one black dot.
bool has_black_dot(const BlackSurface& surface);

// 1024 lines of 80 bytes, a set bit printing black, every 0x5B sent twice, into `out`; returns the
// bytes written. `out` holds at least kBlackEncodeRoom bytes: the lines are gathered in its last
// 81,920 bytes before they are sent to its start.
inline constexpr size_t kBlackEncodeRoom = kBlackPayloadMaxBytes + kBlackPayloadBytes;
static_assert(kBlackEncodeRoom <= kOutputBufferSize);
// Landscape panels are encoded with the processor's byte vectors where it has them, else by the
// portable form; both give the same bytes.
enum class BlackKernel { Best, Portable };
size_t encode_black_panel(const BlackSurface& surface, bool rotated, std::span<uint8_t> out,
                          BlackKernel kernel = BlackKernel::Best);

// ---------------------------------------------------------------------------------------------
// Captured commands and text (filled by text capture; emptied at every card side).

// A command buffer of fixed room; what does not fit is cut, never written past the end.
template <size_t N>
class CommandBuffer {
public:
    static constexpr size_t capacity = N;
    void clear() { size_ = 0; }
    bool empty() const { return size_ == 0; }
    std::string_view view() const { return {bytes_.data(), size_}; }
    void assign(std::string_view text)
    {
        clear();
        append(text);
    }
    void append(std::string_view text)
    {
        const size_t n = std::min(text.size(), N - size_);
        text.copy(bytes_.data() + size_, n);
        size_ += n;
    }

private:
    std::array<char, N> bytes_{};
    size_t size_ = 0;
};

// Printer commands captured from marked text, each stored as ESC, the text and CR.
struct CaptureBuffers {
    CommandBuffer<1024> direct;        // "~C7": sent first in the magnetic block
    CommandBuffer<256> after_black;    // "~C2": sent after the black panel image, then cleared
    CommandBuffer<256> after_overlay;  // "~C4": sent after the overlay areas
    CommandBuffer<10> encoder_read;    // "~C0&R"
    CommandBuffer<10> encoder_d;       // "~C0&D"
    CommandBuffer<256> encoder_cder;   // "~C0&CDER"
    CommandBuffer<256> encoder_cdew;   // "~C0&CDEW"
    CommandBuffer<256> encoder_b11;    // "~C0&B 11"
    CommandBuffer<256> encoder_b12;    // "~C0&B 12"
    CommandBuffer<256> encoder_b13;    // "~C0&B 13"

    void clear();
};

// One text run recorded while text capture is on.
struct CapturedRun {
    std::array<char16_t, 260> text{}; // the run's characters, NUL-terminated
    RECTL bounds{};                   // bounds of the run's clip region
    int32_t line = 0;                 // 1 for the first run, +1 whenever a run's top differs from the last
    int32_t wipe = 0;                 // set when the run was consumed as track data
};

struct CapturedText {
    std::vector<CapturedRun> runs; // in drawing order
    int32_t line = 0;              // line number of the last run

    void clear()
    {
        runs.clear();
        line = 0;
    }
};

// Magnetic track data kept in the settings copy's working area (tracks 1 to 3).
void clear_captured_tracks(PrivateSettings& settings);
bool track_captured(const PrivateSettings& settings, int track);
// The track's text as far as its NUL, at most `limit` characters.
std::string_view track_text(const PrivateSettings& settings, int track, size_t limit);
// Stores `text` (cut to the track's buffer) and sets the track's present flag.
void store_track(PrivateSettings& settings, int track, std::string_view text);

// ---------------------------------------------------------------------------------------------
// The card job: everything the document and page calls keep between calls, without the
// platform's handles.

struct OutputBuffer {
    std::unique_ptr<uint8_t[]> bytes; // kOutputBufferSize bytes while a document runs, else null
    size_t length = 0;                // bytes of it used by the last encoded panel

    bool allocated() const { return bytes != nullptr; }
    std::span<uint8_t> span() const { return {bytes.get(), bytes ? kOutputBufferSize : 0}; }
    void release()
    {
        bytes.reset();
        length = 0;
    }
};

// Gives a buffer of `size` bytes, or null when the memory cannot be had.
using BufferAllocator = std::unique_ptr<uint8_t[]> (*)(size_t size);
std::unique_ptr<uint8_t[]> allocate_output_buffer(size_t size);

struct CardJob {
    int32_t document_started = 0;        // set by DrvStartDoc, cleared by DrvEndDoc; drawing fails while 0
    int32_t page_started = 0;            // set by DrvStartPage, cleared by DrvSendPage
    int32_t pages_started = 0;           // DrvStartPage calls so far; two-sided: odd while a front is drawn
    DEVMODEW public_settings{};          // copy of the public settings; its dmSize reads 212
    PrivateSettings private_settings{};  // copy of PrivateSettings; the renderer corrects some fields
    OutputBuffer output;                 // allocated by DrvStartDoc, freed by DrvEndDoc and DrvDisablePDEV
    CaptureBuffers captures;             // commands captured from marked text
    uint16_t front_has_no_black = 0;     // the black panel of a front or one-sided card was empty
    uint16_t back_has_no_black = 0;      // the black panel of a back was empty
    CapturedText captured_text;          // text runs recorded by DrvTextOut for line joining
    std::string printer_version;         // model and version text detection learnt at the first page, else empty
};

// Copies the caller's settings record into the job. `record` is the record as far as its own
// size fields say it reaches (dmSize + dmDriverExtra); nothing outside it is read. False, with
// empty settings, when the record does not even hold its size fields.
bool load_device_settings(CardJob& job, std::span<const uint8_t> record);

// ---------------------------------------------------------------------------------------------
// What the card job needs from outside: the spooler, the driver's process-wide lock, and the
// steps of later work that reach the platform.

class JobEnvironment {
public:
    // One WritePrinter call on the device's printer; true when the spooler took the bytes. The
    // card stream does not act on the result.
    virtual bool write(std::span<const uint8_t> bytes) = 0;
    // The process-wide lock, held while a surface is converted or a panel is encoded and
    // released before every write.
    virtual void lock_panels() = 0;
    virtual void unlock_panels() = 0;
    // Printer and ribbon detection at the first page; false fails the page. `printer_version`
    // receives the printer's model and version text, empty when detection did not learn it.
    virtual bool detect_printer_and_ribbon(PrivateSettings& settings, std::string& printer_version) = 0;
    // Encodes the bitmap of a type-4 overlay record into `out` as a one-bit payload with its
    // closing CR; 0 when the bitmap cannot be had (then no bitmap is sent).
    virtual size_t encode_overlay_bitmap(const OverlayArea& record, std::span<uint8_t> out) = 0;

    bool write(std::string_view text) { return write({reinterpret_cast<const uint8_t*>(text.data()), text.size()}); }

protected:
    ~JobEnvironment() = default;
};

// Holds the process-wide lock for one scope.
class PanelLockGuard {
public:
    explicit PanelLockGuard(JobEnvironment& env) : env_(env) { env_.lock_panels(); }
    ~PanelLockGuard() { env_.unlock_panels(); }
    PanelLockGuard(const PanelLockGuard&) = delete;
    PanelLockGuard& operator=(const PanelLockGuard&) = delete;

private:
    JobEnvironment& env_;
};

// printf-style text of one or more commands.
std::string command_text(const char* format, ...) __attribute__((format(printf, 1, 2)));

// ---------------------------------------------------------------------------------------------
// Sides, rotation and laminating.

enum class Side { OneSided, Front, Back };

// The side the job's current page prints: every page of a one-sided job; odd pages are fronts.
Side side_of(const PrivateSettings& settings, int32_t pages_started);
bool side_rotated(const PrivateSettings& settings, Side side);
// Printing mode 2 on the laminating model (model code 7).
bool laminating_case(const PrivateSettings& settings);
// The ribbon kind for the panel tables: the field's value, values past the table as no ribbon.
RibbonType ribbon_of(const PrivateSettings& settings);
// The black panel setting, read with its following byte as one 16-bit value.
uint16_t black_panel_mode(const PrivateSettings& settings);

// ---------------------------------------------------------------------------------------------
// The card command stream.

// The commands that select a ribbon's panel values, in order (one command per element).
std::vector<std::string> panel_value_commands(const PrivateSettings& settings);
// "\033MASTER\r", "\033SXY 1\r", the panel values; maps a ribbon chosen by hand to its type first.
void write_job_header(CardJob& job, JobEnvironment& env);

// The area commands ("\033vL ...") of an overlay record of types 2, 3, 5, 6 and 7.
std::string overlay_area_commands(const OverlayArea& record);
// The laminator selection of a side ("\033+DLAMI ...") or nothing.
std::string_view laminator_selection(const PrivateSettings& settings, Side side);

// The overlay of a side: "\033vF\r", the record's areas or bitmap, the after-overlay commands, and
// the overlay print ("\033IV 30\r" for full varnish, "\033IV 31\r" for every other type).
void write_overlay(CardJob& job, JobEnvironment& env, const OverlayArea& record);
// The plain overlay: "\033vF\r" then "\033IV 31\r".
void write_plain_overlay(JobEnvironment& env);
// The overlay a side prints: a record, or null for the plain overlay (laminating case).
const OverlayArea* front_overlay_choice(const PrivateSettings& settings);
const OverlayArea* back_overlay_choice(const PrivateSettings& settings, Side side);
void write_overlay_choice(CardJob& job, JobEnvironment& env, const OverlayArea* record);

// The magnetic block: direct commands, then captured encoder commands and track data.
void write_magnetic_block(CardJob& job, JobEnvironment& env);

// One card side from the drawn surfaces. ERROR_SUCCESS, or the error that stopped the side after
// its magnetic block (ERROR_OUTOFMEMORY when the output buffer or the surfaces are missing).
DWORD write_card_side(CardJob& job, const CardSurfaces& surfaces, JobEnvironment& env);

// The end of a two-sided job whose last page was a front.
void write_job_end_after_front(CardJob& job, JobEnvironment& env);

// Further copies of the card just printed, from the panels the printer holds.
enum class CopyRows { AsJob, OneSided };
void write_further_copies(CardJob& job, JobEnvironment& env, CopyRows rows);

// ---------------------------------------------------------------------------------------------
// Document and page life cycle.

struct CallResult {
    bool ok = false;             // what the entry point returns
    DWORD error = ERROR_SUCCESS; // last error to set, when not ERROR_SUCCESS
};

// ERROR_SUCCESS, or ERROR_OUTOFMEMORY (document not started) when the buffer cannot be had.
DWORD start_document(CardJob& job, BufferAllocator allocate = allocate_output_buffer);
bool start_page(CardJob& job, const CardSurfaces& surfaces, JobEnvironment& env);
CallResult send_page(CardJob& job, const CardSurfaces& surfaces, JobEnvironment& env);
bool end_document(CardJob& job, JobEnvironment& env);
// DrvResetPDEV: carries the document and page state into `to`, a job made for changed settings in
// mid-document. A started document takes its output buffer along; `from` is disabled next.
void carry_document_state(CardJob& from, CardJob& to);
// Drawing is allowed between DrvStartPage and DrvSendPage of a started document.
bool drawing_allowed(const CardJob& job);

// DrvEscape: QUERYESCSUPPORT and PASSTHROUGH; 0 for anything else.
ULONG escape(ULONG code, std::span<const uint8_t> input, JobEnvironment& env);

// ---------------------------------------------------------------------------------------------
// Panel separation. Black routing and the surface conversions around the encoders.

// Whether drawing in black on the current side goes to the black surface.
bool side_takes_black_drawing(const PrivateSettings& settings, int32_t pages_started);
// Moves pure-black dots of the colour surface into the black surface.
void extract_pure_black(const CardSurfaces& surfaces);
// Adjusts, sharpens and screens the colour surface before the colour and dye-black panels.
void prepare_colour_surface(const ColourSurface& colour, const PrivateSettings& settings);
// Completes the black surface of the page's side before the black panel is encoded: the whole side
// turned into black when it carries black alone, then thinned when asked. The printer's version
// text picks the error-diffusion variant.
void complete_black_surface(const CardSurfaces& surfaces, const PrivateSettings& settings, int32_t page,
                            std::string_view printer_version);

// Solid brush colours that black routing tells apart.
enum class BrushKind { None, Black, White, Other };
BrushKind brush_kind(const BRUSHOBJ* brush);

struct RoutingInputs {
    bool takes_black = false;    // side_takes_black_drawing of the current page
    uint16_t black_panel = 0;    // black panel mode (0 off, 1, 2, 3)
    bool black_bitmaps = false;  // one-bit bitmaps also go to the black panel (with mode 3)
};
RoutingInputs routing_inputs(const CardJob& job);

// Where one drawing call draws.
struct Route {
    bool colour = false;           // the call on the colour surface
    bool black = false;            // the call on the black surface
    bool black_in_white = false;   // the call again on the black surface in white (clears black under it)
    bool black_stretch = false;    // the source stretched onto the black surface, black on white
    bool clear_black_area = false; // the call's area painted white on the black surface
};
Route route_path(const RoutingInputs& in, BrushKind brush);       // stroke, fill, stroke-and-fill, line
Route route_text(const RoutingInputs& in, BrushKind foreground);
Route route_paint(const RoutingInputs& in, BrushKind brush);
Route route_bit_blt(const RoutingInputs& in, BrushKind brush);
Route route_copy(const RoutingInputs& in, bool source_is_one_bit);
Route route_stretch(const RoutingInputs& in, bool source_is_one_bit);

// ---------------------------------------------------------------------------------------------
// Text capture.

// Joins marked text that an application split over several runs into track data and commands.
void join_captured_lines(CardJob& job);
// Erases the runs consumed as track data from the surfaces given.
void wipe_captured_runs(const CardJob& job, const ColourSurface* colour, const BlackSurface* black);

// ---------------------------------------------------------------------------------------------
// Device capabilities.

struct DeviceCaps {
    GDIINFO gdi;    // capability values by orientation
    DEVINFO devinfo; // graphics capabilities; hpalDefault is left for the device's palette
};
DeviceCaps device_caps(Orientation orientation);

// ---------------------------------------------------------------------------------------------
// The device record the engine holds as DHPDEV.

struct RenderDevice {
    uint32_t signature = 0;           // kDeviceSignature while the record is alive
    HSURF colour_surface = nullptr;   // 24-bit surface of DrvEnableSurface
    HSURF black_surface = nullptr;    // 1-bit surface of DrvEnableSurface
    HDEV engine_device = nullptr;     // engine's device handle from DrvCompletePDEV
    HANDLE printer = nullptr;         // spooler printer handle; all output goes through it
    HPALETTE palette = nullptr;       // default palette, PAL_BGR
    Orientation orientation = Orientation::Portrait; // surface orientation from the settings
    CardJob job;                      // settings, document and page state, output buffer, captures
    uint32_t second_signature = 0;    // kDeviceSignature while the record is alive
};

// The device behind a DHPDEV or a surface, when both its signatures are intact.
RenderDevice* checked_device(DHPDEV handle);
RenderDevice* device_of(const SURFOBJ* surface);

// ---------------------------------------------------------------------------------------------
// The exported edge: the engine's entry points and what they share. Everything below calls the
// platform.

// The driver's process-wide lock (entry.cpp).
void lock_driver();
void unlock_driver();

// Both surfaces of a device locked for one entry point, with views of their bits.
class LockedSurfaces {
public:
    explicit LockedSurfaces(const RenderDevice& device);
    ~LockedSurfaces();
    LockedSurfaces(const LockedSurfaces&) = delete;
    LockedSurfaces& operator=(const LockedSurfaces&) = delete;

    // Views of both surfaces; empty views when the device has no surfaces.
    const CardSurfaces& views() const { return views_; }

private:
    SURFOBJ* colour_ = nullptr;
    SURFOBJ* black_ = nullptr;
    CardSurfaces views_;
};

// The card job's environment for one device: its printer, the driver's lock, and the steps of
// later work that reach the platform.
class DeviceEnvironment final : public JobEnvironment {
public:
    explicit DeviceEnvironment(RenderDevice& device) : device_(device) {}
    using JobEnvironment::write;
    bool write(std::span<const uint8_t> bytes) override;
    void lock_panels() override;
    void unlock_panels() override;
    bool detect_printer_and_ribbon(PrivateSettings& settings, std::string& printer_version) override;
    size_t encode_overlay_bitmap(const OverlayArea& record, std::span<uint8_t> out) override;

private:
    RenderDevice& device_;
};

// Printer and ribbon detection of the first page (detect.cpp); false fails the page.
bool detect_printer_and_ribbon(RenderDevice& device, PrivateSettings& settings, std::string& printer_version);
// The overlay bitmap of a type-4 record as a one-bit payload (overlay_bitmap.cpp).
size_t encode_overlay_bitmap(const OverlayArea& record, std::span<uint8_t> out);
// The text run hook of DrvTextOut: true when the run was consumed as data (text_capture.cpp).
bool capture_text_run(RenderDevice& device, STROBJ* text, FONTOBJ* font, CLIPOBJ* clip);

// Entry points of the function table.
DHPDEV DrvEnablePDEV(DEVMODEW* devmode, LPWSTR log_address, ULONG pattern_count, HSURF* patterns, ULONG caps_size,
                     ULONG* caps, ULONG devinfo_size, DEVINFO* devinfo, HDEV hdev, LPWSTR device_name,
                     HANDLE printer);
void DrvCompletePDEV(DHPDEV dhpdev, HDEV hdev);
BOOL DrvResetPDEV(DHPDEV old_device, DHPDEV new_device);
void DrvDisablePDEV(DHPDEV dhpdev);
HSURF DrvEnableSurface(DHPDEV dhpdev);
void DrvDisableSurface(DHPDEV dhpdev);
BOOL DrvStrokePath(SURFOBJ* surface, PATHOBJ* path, CLIPOBJ* clip, XFORMOBJ* xform, BRUSHOBJ* brush,
                   POINTL* brush_origin, LINEATTRS* line, MIX mix);
BOOL DrvFillPath(SURFOBJ* surface, PATHOBJ* path, CLIPOBJ* clip, BRUSHOBJ* brush, POINTL* brush_origin, MIX mix,
                 FLONG options);
BOOL DrvStrokeAndFillPath(SURFOBJ* surface, PATHOBJ* path, CLIPOBJ* clip, XFORMOBJ* xform, BRUSHOBJ* stroke,
                          LINEATTRS* line, BRUSHOBJ* fill, POINTL* brush_origin, MIX fill_mix, FLONG options);
BOOL DrvLineTo(SURFOBJ* surface, CLIPOBJ* clip, BRUSHOBJ* brush, LONG x1, LONG y1, LONG x2, LONG y2, RECTL* bounds,
               MIX mix);
BOOL DrvPaint(SURFOBJ* surface, CLIPOBJ* clip, BRUSHOBJ* brush, POINTL* brush_origin, MIX mix);
BOOL DrvBitBlt(SURFOBJ* target, SURFOBJ* source, SURFOBJ* mask, CLIPOBJ* clip, XLATEOBJ* xlate, RECTL* target_rect,
               POINTL* source_point, POINTL* mask_point, BRUSHOBJ* brush, POINTL* brush_origin, ROP4 rop);
BOOL DrvCopyBits(SURFOBJ* target, SURFOBJ* source, CLIPOBJ* clip, XLATEOBJ* xlate, RECTL* target_rect,
                 POINTL* source_point);
BOOL DrvStretchBlt(SURFOBJ* target, SURFOBJ* source, SURFOBJ* mask, CLIPOBJ* clip, XLATEOBJ* xlate,
                   COLORADJUSTMENT* adjustment, POINTL* halftone_origin, RECTL* target_rect, RECTL* source_rect,
                   POINTL* mask_point, ULONG mode);
BOOL DrvTextOut(SURFOBJ* surface, STROBJ* text, FONTOBJ* font, CLIPOBJ* clip, RECTL* extra, RECTL* opaque_rect,
                BRUSHOBJ* foreground, BRUSHOBJ* opaque, POINTL* brush_origin, MIX mix);
ULONG DrvEscape(SURFOBJ* surface, ULONG escape, ULONG in_size, PVOID in, ULONG out_size, PVOID out);
BOOL DrvStartDoc(SURFOBJ* surface, LPWSTR doc_name, DWORD job_id);
BOOL DrvEndDoc(SURFOBJ* surface, FLONG flags);
BOOL DrvStartPage(SURFOBJ* surface);
BOOL DrvSendPage(SURFOBJ* surface);

} // namespace rk::render
