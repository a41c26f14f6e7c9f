// The graphics engine's private side: surface, device and palette tables, the engine's own clip,
// path, string and font objects, and the dot, region and raster-operation helpers of its services.
#pragma once

#include "fonts.h"

#include <rkplatform/winddi.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace rk::platform::eng {

// Dot values. A 24-bit dot is stored as blue, green, red bytes; its value is those bytes read
// little-endian (b | g << 8 | r << 16, the PAL_BGR layout), so black is 0 and white 0xFFFFFF.
// A 1-bit dot is 0 for black and 1 for white (a set bit is white), so the bitwise raster
// operations mean the same on both formats.
struct Bgr {
    uint8_t b, g, r;
};

enum class Format { mono, bgr24 };

constexpr ULONG kWhite24 = 0xFFFFFF;

// A colour given in a destination's format (a brush colour, a translated source index) as a
// 1-bit dot: white for 1 (the index of white) and for a colour whose low 24 bits are all set
// (0xFFFFFF, and 0xFFFFFFFF as EngEraseSurface's white), black for everything else.
ULONG mono_of_color(ULONG color);
// The dot value of a colour given in `format`'s terms.
ULONG dot_of_color(Format format, ULONG color);

// A drawable view of a bitmap's dots: rows top to bottom whatever their order in memory.
class Bitmap {
public:
    Bitmap(uint8_t* scan0, LONG width, LONG height, PTRDIFF pitch, Format format)
        : scan0_(scan0), width_(width), height_(height), pitch_(pitch), format_(format) {}
    // The view of a surface, or nothing for a surface the engine cannot draw on (no bits, a
    // format other than 1 or 24 bits per dot, a row step shorter than a row).
    static std::optional<Bitmap> of(const SURFOBJ* surface);

    LONG width() const { return width_; }
    LONG height() const { return height_; }
    Format format() const { return format_; }
    PTRDIFF pitch() const { return pitch_; }
    uint8_t* scanline(LONG y) const { return scan0_ + static_cast<ptrdiff_t>(y) * pitch_; }
    RECTL bounds() const { return {0, 0, width_, height_}; }
    // The bits a dot value has: 1 or 0xFFFFFF.
    ULONG value_mask() const { return format_ == Format::mono ? 1u : kWhite24; }
    // Whether two views reach the same memory, so a transfer between them must read first.
    bool overlaps(const Bitmap& other) const;

    ULONG get(LONG x, LONG y) const
    {
        const uint8_t* row = scanline(y);
        if (format_ == Format::mono)
            return (row[x >> 3] >> (7 - (x & 7))) & 1u;
        const uint8_t* dot = row + 3 * static_cast<ptrdiff_t>(x);
        return dot[0] | (dot[1] << 8) | (static_cast<ULONG>(dot[2]) << 16);
    }
    void put(LONG x, LONG y, ULONG value) const
    {
        uint8_t* row = scanline(y);
        if (format_ == Format::mono) {
            uint8_t bit = static_cast<uint8_t>(0x80u >> (x & 7));
            row[x >> 3] = (value & 1u) != 0 ? (row[x >> 3] | bit) : (row[x >> 3] & ~bit);
            return;
        }
        uint8_t* dot = row + 3 * static_cast<ptrdiff_t>(x);
        dot[0] = static_cast<uint8_t>(value);
        dot[1] = static_cast<uint8_t>(value >> 8);
        dot[2] = static_cast<uint8_t>(value >> 16);
    }

private:
    uint8_t* scan0_;
    LONG width_;
    LONG height_;
    PTRDIFF pitch_;
    Format format_;
};

// A bitmap with its own memory, for sources that must be read before the target is written.
struct OwnedBitmap {
    std::vector<uint8_t> bytes;
    Bitmap view;
    // Copies `rect` (inside `source`) of `source`; the copy's dot (0,0) is rect's top left.
    static OwnedBitmap copy_of(const Bitmap& source, const RECTL& rect);
};

// Reads source dots as dot values of a destination format: a 1-bit source goes through the
// XLATEOBJ's table when it has one (index to destination colour) and is black and white
// otherwise; a 24-bit source keeps its colour, and becomes white on a 1-bit destination only
// where it is exactly white.
class SourceReader {
public:
    SourceReader(const Bitmap& source, const XLATEOBJ* xlate, Format target);
    ULONG read(LONG x, LONG y) const;

private:
    const Bitmap& source_;
    Format target_;
    bool table_ = false;
    ULONG table_values_[2] = {0, 0};
};

// Rectangles.
inline bool is_empty(const RECTL& r) { return r.left >= r.right || r.top >= r.bottom; }
RECTL intersect(const RECTL& a, const RECTL& b);
RECTL ordered(const RECTL& r);

// Raster operations. A ROP3 is the truth table of its result over (pattern, source, destination)
// bits: bit (P << 2 | S << 1 | D) of the code is the result for those inputs.
ULONG apply_rop3(BYTE rop, ULONG pattern, ULONG source, ULONG destination);
inline bool rop3_uses_source(BYTE rop) { return (((rop >> 2) ^ rop) & 0x33) != 0; }
inline bool rop3_uses_pattern(BYTE rop) { return (((rop >> 4) ^ rop) & 0x0F) != 0; }
// The ROP3 of a mix's foreground byte (R2_BLACK .. R2_WHITE), or nothing for another value.
std::optional<BYTE> rop3_of_mix(MIX mix);

// The rectangles an operation may draw in: the clip object's region cut to `limit` (normally the
// surface bounds and the operation's own bounds). Null and DC_TRIVIAL clip only by `limit`;
// DC_RECT clips to rclBounds; DC_COMPLEX to the engine clip object's rectangles (or rclBounds for
// a clip object a driver filled in itself). The rectangles never overlap.
std::vector<RECTL> clip_rectangles(const CLIPOBJ* clip, const RECTL& limit);

// Fills a run of dots [x0, x1) of row y with a colour (a dot value) by a ROP3 that uses the
// pattern and the destination only.
void fill_run(const Bitmap& target, LONG y, LONG x0, LONG x1, ULONG color, BYTE rop);
void fill_rect(const Bitmap& target, const RECTL& rect, ULONG color, BYTE rop);

// Runs of dots to fill, in any order; x1 is the first dot outside.
struct Span {
    LONG y;
    LONG x0;
    LONG x1;
};
// Fills spans inside the clip rectangles.
void fill_spans(const Bitmap& target, std::span<const Span> spans, std::span<const RECTL> clip, ULONG color,
                BYTE rop);

// Records of drivers' calls are checked here; each sets ERROR_INVALID_PARAMETER and returns false
// when the record cannot be used.
bool solid_color(const BRUSHOBJ* brush, Format format, ULONG& color);

// Objects drivers get by pointer. The registry tells the engine's own objects from records a
// driver filled in itself, which carry no engine state.
template <class Public, class Object>
class Registry {
public:
    void add(const Public* key, Object* object)
    {
        std::lock_guard guard(lock_);
        objects_[key] = object;
    }
    void remove(const Public* key)
    {
        std::lock_guard guard(lock_);
        objects_.erase(key);
    }
    Object* find(const Public* key)
    {
        std::lock_guard guard(lock_);
        auto it = objects_.find(key);
        return it == objects_.end() ? nullptr : it->second;
    }

private:
    std::mutex lock_; // guards objects_
    std::unordered_map<const Public*, Object*> objects_;
};

// The engine's clip object: a region of rectangles that do not overlap.
class EngineClip {
public:
    EngineClip();
    ~EngineClip();
    EngineClip(const EngineClip&) = delete;
    EngineClip& operator=(const EngineClip&) = delete;
    static EngineClip* from(const CLIPOBJ* clip);

    CLIPOBJ obj{};
    // Clips to one rectangle (DC_RECT).
    void set_rect(const RECTL& rect);
    void set_rectangles(std::span<const RECTL> rects);
    const std::vector<RECTL>& rectangles() const { return rects_; }

    // Enumeration state of CLIPOBJ_cEnumStart and CLIPOBJ_bEnum.
    std::vector<RECTL> enumeration;
    size_t next = 0;

private:
    std::vector<RECTL> rects_;
};

// The engine's path: figures of lines and Bézier curves in 28.4 fixed point, enumerated in runs
// of points of one kind as PATHDATA records.
class EnginePath {
public:
    EnginePath();
    ~EnginePath();
    EnginePath(const EnginePath&) = delete;
    EnginePath& operator=(const EnginePath&) = delete;
    static EnginePath* from(const PATHOBJ* path);

    PATHOBJ obj{};
    void move_to(POINTFIX point);
    bool line_to(std::span<const POINTFIX> points);
    bool bezier_to(std::span<const POINTFIX> points);
    bool close_figure();
    RECTFX bounds() const;

    // Enumeration state of PATHOBJ_vEnumStart and PATHOBJ_bEnum.
    void enum_start() { next_run_ = 0; }
    bool enumerate(PATHDATA& data);

    // A run of points of one kind. The first run of a figure has PD_BEGINSUBPATH and starts
    // with the figure's first point; later runs continue from the point before them.
    struct Run {
        FLONG flags = 0;              // PD_BEGINSUBPATH, PD_BEZIERS, PD_CLOSEFIGURE
        std::vector<POINTFIX> points; // the run's points; Béziers in threes (two controls, end)
    };
    const std::vector<Run>& runs() const { return runs_; }
    // PD_ENDSUBPATH is not stored: a run ends its figure when the next run begins one.
    FLONG flags_of(size_t run) const;

private:
    void update_counts();
    std::vector<Run> runs_;
    size_t next_run_ = 0;
    bool figure_open_ = false; // a move_to began a figure that lines may continue
};

// A path's figures as polylines: Béziers flattened, each figure's points in order.
struct Figure {
    std::vector<POINTFIX> points;
    bool closed = false;
};
std::vector<Figure> flatten(PATHOBJ* path);

// Spans of the dots inside polygons (each implicitly closed): a dot is inside when its centre,
// which lies on integer coordinates, is inside, with left and top edges counted in and right and
// bottom ones out. Winding counts edges' directions; alternate their number.
std::vector<Span> scan_polygons(std::span<const std::vector<POINTFIX>> polygons, bool winding);

// The polygons covering a geometric wide line along the figures (width, ends and joins from the
// line attributes), all turning the same way so that their union fills with the winding rule.
std::vector<std::vector<POINTFIX>> wide_line_polygons(std::span<const Figure> figures, const LINEATTRS& line);

// The dots of a cosmetic line from (x1, y1) to (x2, y2), the last dot left out, as the platform
// draws them.
void line_dots(LONG x1, LONG y1, LONG x2, LONG y2, std::vector<POINTL>& dots);

// A font realised for a device: the FONTOBJ drivers get, with the FreeType face behind it.
class EngineFont {
public:
    EngineFont(std::shared_ptr<fonts::RealizedFont> font, LONG dpi, ULONG point_size);
    ~EngineFont();
    EngineFont(const EngineFont&) = delete;
    EngineFont& operator=(const EngineFont&) = delete;
    static EngineFont* from(const FONTOBJ* font);

    FONTOBJ obj{};
    const fonts::RealizedFont& font() const { return *font_; }

private:
    std::shared_ptr<fonts::RealizedFont> font_;
};

// Width of a string in a font, in dots (advances summed in 1/64 dot, rounded once).
LONG text_width(const fonts::RealizedFont& font, std::u16string_view text);

// The engine's string object: the characters, a glyph per character and each glyph's origin on
// the baseline, with the glyph bitmaps ready for STROBJ_bEnum.
class EngineString {
public:
    // `origin` is the first glyph's origin (left end of the baseline).
    EngineString(const EngineFont& font, std::u16string_view text, POINTL origin);
    ~EngineString();
    EngineString(const EngineString&) = delete;
    EngineString& operator=(const EngineString&) = delete;
    static EngineString* from(const STROBJ* text);

    STROBJ obj{};
    bool enumerated = false; // STROBJ_bEnum has handed out the glyphs since the last start

private:
    std::u16string characters_;      // with a terminator, for pwszOrg
    std::vector<GLYPHPOS> positions_;
    std::vector<GLYPHDEF> definitions_;
};

// Surfaces, devices and palettes by handle.
struct Surface {
    SURFOBJ obj{};                    // what drivers see
    std::unique_ptr<uint8_t[]> owned; // the bits, unless the caller gave its own memory
    FLONG hooks = 0;                  // HOOK_* the driver asked for with EngAssociateSurface
};

// Creates a 1- or 24-bit bitmap surface; null with the last error set on bad arguments.
HSURF create_bitmap(SIZEL size, LONG width_bytes, ULONG format, FLONG flags, PVOID bits);
std::shared_ptr<Surface> find_surface(HSURF surface);
// Hooks a surface was associated with (0 for an unknown surface).
FLONG surface_hooks(HSURF surface);

// The engine's record of a driver device (the HDEV given to DrvEnablePDEV).
HDEV register_device();
void set_device_pdev(HDEV hdev, DHPDEV dhpdev);
void unregister_device(HDEV hdev);

struct Palette {
    ULONG mode = 0;            // PAL_INDEXED, PAL_BITFIELDS, PAL_RGB or PAL_BGR
    std::vector<ULONG> colors; // entries of an indexed palette, as COLORREF values
    FLONG red = 0;             // bit masks of a PAL_BITFIELDS palette
    FLONG green = 0;
    FLONG blue = 0;
};
std::optional<Palette> find_palette(HPALETTE palette);
// A COLORREF as a colour in a device's format: through the device palette when there is one
// (PAL_BGR, PAL_RGB, bit fields, the nearest entry of an indexed palette), else as the dot
// value of the surface format.
ULONG device_color(HPALETTE palette, Format format, COLORREF color);

} // namespace rk::platform::eng
