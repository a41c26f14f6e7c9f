// Text in the graphics engine: font and string objects over FreeType faces, their enumeration
// services, and EngTextOut.
#include "eng.h"

#include <rkplatform/winerror.h>

#include <atomic>
#include <functional>

namespace rk::platform::eng {

namespace {

// Maps each live FONTOBJ to the EngineFont that embeds it. EngineFont adds itself on construction
// and removes itself on destruction.
Registry<FONTOBJ, EngineFont>& font_objects()
{
    static Registry<FONTOBJ, EngineFont> instance; // process-wide; has its own lock
    return instance;
}

Registry<STROBJ, EngineString>& string_objects()
{
    static Registry<STROBJ, EngineString> instance; // process-wide; has its own lock
    return instance;
}

// Starts at 1 and each font takes the next value, so EngineFonts built in one process get distinct
// iUniq values.
std::atomic<ULONG> next_font_uniq{1}; // process-wide counter; atomic, so no lock

// Whole dots of a position in 1/64 dot, halves rounded up.
LONG round_64(int64_t value)
{
    // Adding half a dot (32) and then taking the floor rounds halves up: 96 (1.5 dots) gives 2,
    // -96 gives -1 and -97 gives -2.
    int64_t shifted = value + 32;
    // Integer division truncates toward zero, so negatives take the ceiling of the magnitude to
    // reach the floor.
    return static_cast<LONG>(shifted >= 0 ? shifted / 64 : -((-shifted + 63) / 64));
}

} // namespace

EngineFont::EngineFont(std::shared_ptr<fonts::RealizedFont> font, LONG dpi, ULONG point_size) : font_(std::move(font))
{
    obj.iUniq = next_font_uniq++;
    obj.iFace = static_cast<ULONG>(font_->face().index);
    obj.cxMax = static_cast<ULONG>(font_->max_advance());
    obj.flFontType = FO_TYPE_TRUETYPE | (font_->simulated_bold() ? FO_SIM_BOLD : 0) |
                     (font_->simulated_italic() ? FO_SIM_ITALIC : 0);
    // The same font file and face index give the same iTTUniq and iFile across realizations.
    auto file_id = std::hash<std::string>{}(font_->face().file.string()) + static_cast<size_t>(font_->face().index);
    obj.iTTUniq = file_id;
    obj.iFile = file_id;
    obj.sizLogResPpi = {dpi, dpi};
    obj.ulStyleSize = point_size;
    // Points from the FONTOBJ back to its owning EngineFont.
    obj.pvProducer = this;
    font_objects().add(&obj, this);
}

EngineFont::~EngineFont()
{
    font_objects().remove(&obj);
}

EngineFont* EngineFont::from(const FONTOBJ* font)
{
    return font == nullptr ? nullptr : font_objects().find(font);
}

// Sums advances in 1/64 dot and rounds once. Three 10.5-dot advances give 32 (31.5 rounded up),
// where rounding each advance would give 33.
LONG text_width(const fonts::RealizedFont& font, std::u16string_view text)
{
    int64_t pen = 0;
    for (char16_t c : text)
        pen += font.advance(font.glyph_of(c));
    return round_64(pen);
}

// Lays glyphs left to right on origin.y. Each glyph sits at the pen position rounded to whole
// dots, while the pen itself advances in 1/64 dot.
EngineString::EngineString(const EngineFont& font, std::u16string_view text, POINTL origin)
    : characters_(text), positions_(text.size()), definitions_(text.size())
{
    const auto& face = font.font();
    int64_t pen = static_cast<int64_t>(origin.x) * 64;
    for (size_t i = 0; i < text.size(); ++i) {
        HGLYPH glyph = face.glyph_of(text[i]);
        // The const_cast is needed because GLYPHDEF's pgb is non-const; the bits belong to the
        // font and are not changed here.
        definitions_[i].pgb = const_cast<GLYPHBITS*>(face.bits(glyph));
        positions_[i].hg = glyph;
        // Each position points into this object's definitions_, and obj points into positions_ and
        // characters_, so these vectors must not be resized after construction.
        positions_[i].pgdf = &definitions_[i];
        positions_[i].ptl = {round_64(pen), origin.y};
        pen += face.advance(glyph);
    }
    obj.cGlyphs = static_cast<ULONG>(text.size());
    obj.flAccel = SO_FLAG_DEFAULT_PLACEMENT | SO_HORIZONTAL;
    obj.ulCharInc = 0;
    // The background box runs from the origin to the rounded end of the pen, ascent above and
    // descent below the baseline.
    obj.rclBkGround = {origin.x, origin.y - face.ascent(), round_64(pen), origin.y + face.descent()};
    obj.pgp = positions_.data();
    obj.pwszOrg = characters_.data();
    // Registered last, once obj is complete.
    string_objects().add(&obj, this);
}

EngineString::~EngineString()
{
    string_objects().remove(&obj);
}

EngineString* EngineString::from(const STROBJ* text)
{
    return text == nullptr ? nullptr : string_objects().find(text);
}

} // namespace rk::platform::eng

using namespace rk::platform::eng;

// Rewinds enumeration for engine strings; other STROBJs are ignored.
RKAPI void STROBJ_vEnumStart(STROBJ* text)
{
    if (EngineString* engine = EngineString::from(text))
        engine->enumerated = false;
}

// Returns every glyph on the first call after a rewind, with FALSE meaning no more follow; a later
// call returns zero glyphs. A STROBJ not made by EngineString gets its whole array on every call.
RKAPI BOOL STROBJ_bEnum(STROBJ* text, ULONG* count, GLYPHPOS** glyphs)
{
    if (text == nullptr || count == nullptr || glyphs == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // All glyphs come in one batch, so there is never more to enumerate after it.
    EngineString* engine = EngineString::from(text);
    if (engine != nullptr && engine->enumerated) {
        *count = 0;
        *glyphs = nullptr;
        return FALSE;
    }
    if (engine != nullptr)
        engine->enumerated = true;
    *count = text->cGlyphs;
    *glyphs = text->pgp;
    return FALSE;
}

RKAPI FD_GLYPHSET* FONTOBJ_pfdg(FONTOBJ* font)
{
    EngineFont* engine = EngineFont::from(font);
    if (engine == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    return const_cast<FD_GLYPHSET*>(engine->font().glyph_set());
}

// Draws the glyphs of text clipped to clip, optionally over an opaque rectangle and with extra
// rectangles. Each set glyph dot is mixed with the foreground colour through the mix's ROP3.
RKAPI BOOL EngTextOut(SURFOBJ* surface, STROBJ* text, FONTOBJ* font, CLIPOBJ* clip, RECTL* extra, RECTL* opaque_rect,
                      BRUSHOBJ* foreground, BRUSHOBJ* opaque, POINTL*, MIX mix)
{
    auto target = Bitmap::of(surface);
    auto rop = rop3_of_mix(mix);
    if (!target || !rop || text == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    ULONG ink = 0;
    // ink is fetched only when the ROP reads the pattern; otherwise it stays 0.
    if (rop3_uses_pattern(*rop) && !solid_color(foreground, target->format(), ink))
        return FALSE;
    auto rects = clip_rectangles(clip, target->bounds());

    // The opaque box is painted first, so glyphs mix over it instead of being covered.
    if (opaque_rect != nullptr) {
        ULONG background = 0;
        if (!solid_color(opaque, target->format(), background))
            return FALSE;
        for (const auto& r : rects)
            fill_rect(*target, intersect(ordered(*opaque_rect), r), background, R3_PATCOPY);
    }

    EngineFont* engine_font = EngineFont::from(font);
    // value_mask trims each mixed result to what the surface's format can hold.
    ULONG value_mask = target->value_mask();
    for (ULONG i = 0; i < text->cGlyphs && text->pgp != nullptr; ++i) {
        const GLYPHPOS& position = text->pgp[i];
        // Prefers the bits attached to the glyph position and falls back to the font's bits by
        // glyph handle. Glyphs with neither are skipped.
        const GLYPHBITS* bits = position.pgdf != nullptr ? position.pgdf->pgb : nullptr;
        if (bits == nullptr && engine_font != nullptr)
            bits = engine_font->font().bits(position.hg);
        if (bits == nullptr)
            continue;
        auto* rows = reinterpret_cast<const BYTE*>(bits) + offsetof(GLYPHBITS, aj);
        // Glyph rows are unpadded 1bpp, most significant bit first, so width 10 takes 2 bytes a
        // row.
        LONG row_bytes = (bits->sizlBitmap.cx + 7) / 8;
        // ptlOrigin offsets the glyph bitmap from the glyph's position.
        LONG left = position.ptl.x + bits->ptlOrigin.x;
        LONG top = position.ptl.y + bits->ptlOrigin.y;
        for (const auto& r : rects) {
            RECTL area = intersect(r, {left, top, left + bits->sizlBitmap.cx, top + bits->sizlBitmap.cy});
            for (LONG y = area.top; y < area.bottom; ++y) {
                const BYTE* row = rows + (y - top) * row_bytes;
                for (LONG x = area.left; x < area.right; ++x) {
                    LONG bit = x - left;
                    // Dot 10 of a row is bit 5 of byte 1 (10>>3 = 1, 7-(10&7) = 5).
                    if (((row[bit >> 3] >> (7 - (bit & 7))) & 1) != 0)
                        target->put(x, y, apply_rop3(*rop, ink, 0, target->get(x, y)) & value_mask);
                }
            }
        }
    }

    // Underlines and strike-outs: rectangles up to one of all zeros, in the text's colour.
    for (RECTL* r = extra; r != nullptr && !(r->left == 0 && r->top == 0 && r->right == 0 && r->bottom == 0); ++r)
        for (const auto& c : rects)
            fill_rect(*target, intersect(ordered(*r), c), ink, *rop);

    // Marks the surface changed even when no glyph dot was drawn.
    ++surface->iUniq;
    return TRUE;
}
