// The engine's small objects: rectangles and clip regions, raster operations and mixes, colour
// translation and brushes.
#include "eng.h"

#include <rkplatform/winerror.h>

#include <algorithm>

namespace rk::platform::eng {

// Overlap of two rectangles, with right and bottom edges excluded.
RECTL intersect(const RECTL& a, const RECTL& b)
{
    RECTL r{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right), std::min(a.bottom, b.bottom)};
    // Every empty result becomes the all-zero rectangle, so no empty rectangle carries stray
    // corners.
    if (is_empty(r))
        return {0, 0, 0, 0};
    return r;
}

RECTL ordered(const RECTL& r)
{
    return {std::min(r.left, r.right), std::min(r.top, r.bottom), std::max(r.left, r.right),
            std::max(r.top, r.bottom)};
}

// Bit i of rop is the result for pattern bit (i & 4), source bit (i & 2) and destination bit (i &
// 1). Each set bit adds the matching product, and all 32 bit positions are worked at once. With
// only bit 7 set, the result is pattern AND source AND destination; with bits 4 to 7 set, it is
// the pattern.
ULONG apply_rop3(BYTE rop, ULONG pattern, ULONG source, ULONG destination)
{
    ULONG result = 0;
    for (int i = 0; i < 8; ++i) {
        if (((rop >> i) & 1) == 0)
            continue;
        ULONG p = (i & 4) != 0 ? pattern : ~pattern;
        ULONG s = (i & 2) != 0 ? source : ~source;
        ULONG d = (i & 1) != 0 ? destination : ~destination;
        result |= p & s & d;
    }
    return result;
}

std::optional<BYTE> rop3_of_mix(MIX mix)
{
    // Only the low byte of the mix is used; codes outside R2_BLACK to R2_WHITE give no rule.
    ULONG code = mix & 0xFF;
    if (code < R2_BLACK || code > R2_WHITE)
        return std::nullopt;
    // An R2 code minus one is the truth table of its result over (pen << 1 | destination).
    ULONG table = code - 1;
    BYTE rop = 0;
    // Each ROP3 index takes its pen from the pattern bit (bit 2) and its destination from bit 0,
    // and ignores the source bit, so the rule never depends on the source. Example: table 0b1100,
    // the pen itself, sets bits 4 to 7 and yields 0xF0.
    for (int i = 0; i < 8; ++i) {
        int pen = (i >> 2) & 1;
        int destination = i & 1;
        if (((table >> (pen * 2 + destination)) & 1) != 0)
            rop = static_cast<BYTE>(rop | (1 << i));
    }
    return rop;
}

bool solid_color(const BRUSHOBJ* brush, Format format, ULONG& color)
{
    // Pattern brushes (iSolidColor 0xFFFFFFFF) are not made by this engine.
    if (brush == nullptr || brush->iSolidColor == 0xFFFFFFFFu) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    // The brush's colour is converted to a dot value of the target format.
    color = dot_of_color(format, brush->iSolidColor);
    return true;
}

namespace {

// Maps each CLIPOBJ from EngCreateClip to its EngineClip. EngineClip::from looks pointers up here,
// and its callers treat a null answer as a clip made elsewhere.
Registry<CLIPOBJ, EngineClip>& clips()
{
    static Registry<CLIPOBJ, EngineClip> instance; // process-wide; has its own lock
    return instance;
}

// Splits the union of rectangles into bands of rows with the same columns covered, each band
// into rectangles that do not overlap; bands with the same columns that touch are joined.
std::vector<RECTL> disjoint(std::span<const RECTL> input)
{
    std::vector<RECTL> rects;
    std::vector<LONG> edges;
    for (const auto& r : input) {
        // Inputs may be reversed or empty; empty ones add nothing.
        RECTL o = ordered(r);
        if (is_empty(o))
            continue;
        rects.push_back(o);
        edges.push_back(o.top);
        edges.push_back(o.bottom);
    }
    // Every top and bottom, sorted without duplicates; each neighbouring pair bounds one band.
    std::sort(edges.begin(), edges.end());
    edges.erase(std::unique(edges.begin(), edges.end()), edges.end());

    std::vector<RECTL> out;
    std::vector<std::pair<LONG, LONG>> previous;
    size_t previous_start = 0;
    // For (0,0,10,10) and (5,5,15,15), the edges are 0, 5, 10 and 15, and the output is
    // (0,0,10,5), (0,5,15,10) and (5,10,15,15).
    for (size_t band = 0; band + 1 < edges.size(); ++band) {
        LONG top = edges[band], bottom = edges[band + 1];
        std::vector<std::pair<LONG, LONG>> runs;
        // Because every edge is a band boundary, a rectangle covers a band wholly or not at all.
        for (const auto& r : rects)
            if (r.top <= top && r.bottom >= bottom)
                runs.emplace_back(r.left, r.right);
        std::sort(runs.begin(), runs.end());
        std::vector<std::pair<LONG, LONG>> merged;
        // Sorted runs that overlap or touch are joined: [0, 5) and [5, 8) become [0, 8).
        for (const auto& run : runs) {
            if (!merged.empty() && run.first <= merged.back().second)
                merged.back().second = std::max(merged.back().second, run.second);
            else
                merged.push_back(run);
        }
        // A band continues the last one only when its runs match and the last band ended exactly
        // at this top; a row gap between them starts fresh.
        bool continues = !merged.empty() && merged == previous && out.size() > previous_start &&
                         out.back().bottom == top;
        if (continues) {
            // All rectangles of the previous band are stretched down instead of new ones being
            // added.
            for (size_t i = previous_start; i < out.size(); ++i)
                out[i].bottom = bottom;
            continue;
        }
        // An empty band still resets previous, so bands on either side of it are never joined.
        previous_start = out.size();
        for (const auto& run : merged)
            out.push_back({run.first, top, run.second, bottom});
        previous = std::move(merged);
    }
    return out;
}

} // namespace

EngineClip::EngineClip()
{
    // A new clip is trivial: clip_rectangles then passes its limit through whole.
    obj.iDComplexity = DC_TRIVIAL;
    obj.iFComplexity = FC_RECT;
    obj.iMode = TC_RECTANGLES;
    // Registered so that EngineClip::from can find it through the public CLIPOBJ.
    clips().add(&obj, this);
}

EngineClip::~EngineClip()
{
    clips().remove(&obj);
}

EngineClip* EngineClip::from(const CLIPOBJ* clip)
{
    return clip == nullptr ? nullptr : clips().find(clip);
}

void EngineClip::set_rect(const RECTL& rect)
{
    RECTL one[] = {rect};
    set_rectangles(one);
}

void EngineClip::set_rectangles(std::span<const RECTL> rects)
{
    // Stored rectangles do not overlap, so each dot falls in at most one of them.
    rects_ = disjoint(rects);
    // iUniq changes with every new region.
    ++obj.iUniq;
    obj.iMode = TC_RECTANGLES;
    // An empty region is DC_RECT with empty bounds rather than trivial, so clip_rectangles yields
    // nothing and all drawing is clipped away.
    if (rects_.empty()) {
        obj.rclBounds = {0, 0, 0, 0};
        obj.iDComplexity = DC_RECT;
        obj.iFComplexity = FC_RECT;
        return;
    }
    RECTL bounds = rects_.front();
    for (const auto& r : rects_)
        bounds = {std::min(bounds.left, r.left), std::min(bounds.top, r.top), std::max(bounds.right, r.right),
                  std::max(bounds.bottom, r.bottom)};
    obj.rclBounds = bounds;
    // With one rectangle, DC_RECT applies and rclBounds is that rectangle; FC_RECT4 covers two to
    // four.
    obj.iDComplexity = rects_.size() == 1 ? DC_RECT : DC_COMPLEX;
    obj.iFComplexity = rects_.size() == 1 ? FC_RECT : rects_.size() <= 4 ? FC_RECT4 : FC_COMPLEX;
}

// Gives the clip's rectangles inside limit for drawing loops; they do not overlap each other.
std::vector<RECTL> clip_rectangles(const CLIPOBJ* clip, const RECTL& limit)
{
    std::vector<RECTL> out;
    if (is_empty(limit))
        return out;
    // A null or trivial clip leaves only the limit itself.
    if (clip == nullptr || clip->iDComplexity == DC_TRIVIAL) {
        out.push_back(limit);
        return out;
    }
    RECTL bounded = intersect(clip->rclBounds, limit);
    if (is_empty(bounded))
        return out;
    // Only a complex clip made by this engine is enumerated; a DC_RECT clip or one made elsewhere
    // is reduced to its bounds.
    const EngineClip* engine = clip->iDComplexity == DC_COMPLEX ? EngineClip::from(clip) : nullptr;
    if (engine == nullptr) {
        out.push_back(bounded);
        return out;
    }
    for (const auto& r : engine->rectangles()) {
        RECTL cut = intersect(r, bounded);
        if (!is_empty(cut))
            out.push_back(cut);
    }
    return out;
}

} // namespace rk::platform::eng

using namespace rk::platform::eng;

RKAPI CLIPOBJ* EngCreateClip()
{
    // The caller owns the EngineClip through the returned CLIPOBJ until it passes it to
    // EngDeleteClip.
    return &std::make_unique<EngineClip>().release()->obj;
}

RKAPI void EngDeleteClip(CLIPOBJ* clip)
{
    // A null or unfound pointer deletes nothing; the destructor unregisters the clip.
    std::unique_ptr<EngineClip> owned(EngineClip::from(clip));
}

namespace rk::platform {

bool set_clip_rectangles(CLIPOBJ* clip, std::span<const RECTL> rects)
{
    // Returns false for a clip this engine did not make.
    EngineClip* engine = EngineClip::from(clip);
    if (engine == nullptr)
        return false;
    engine->set_rectangles(rects);
    return true;
}

} // namespace rk::platform

RKAPI ULONG CLIPOBJ_cEnumStart(CLIPOBJ* clip, BOOL, ULONG, ULONG direction, ULONG limit)
{
    // bAll and the requested type are not used.
    EngineClip* engine = EngineClip::from(clip);
    if (engine == nullptr)
        return clip == nullptr ? 0 : 1;
    // The list and its cursor next live in the clip, so CLIPOBJ_bEnum hands out what the last
    // start prepared.
    auto& list = engine->enumeration;
    list.clear();
    // Complex rectangles are cut to rclBounds as it stands now; other clips give their bounds
    // alone.
    if (clip->iDComplexity == DC_COMPLEX) {
        for (const auto& r : engine->rectangles()) {
            RECTL cut = intersect(r, clip->rclBounds);
            if (!is_empty(cut))
                list.push_back(cut);
        }
    } else if (!is_empty(clip->rclBounds)) {
        list.push_back(clip->rclBounds);
    }
    bool leftward = direction == CD_LEFTDOWN || direction == CD_LEFTUP;
    bool upward = direction == CD_RIGHTUP || direction == CD_LEFTUP;
    // CD_ANY keeps disjoint's order, band by band from the top. Otherwise rectangles are ordered
    // by top, then by left, each reversed as the direction asks.
    if (direction != CD_ANY)
        std::sort(list.begin(), list.end(), [&](const RECTL& a, const RECTL& b) {
            if (a.top != b.top)
                return upward ? a.top > b.top : a.top < b.top;
            return leftward ? a.left > b.left : a.left < b.left;
        });
    engine->next = 0;
    ULONG count = static_cast<ULONG>(list.size());
    // limit 0 means no limit; a count beyond the limit answers 0xFFFFFFFF instead of the count.
    return limit == 0 || count <= limit ? count : 0xFFFFFFFFu;
}

RKAPI BOOL CLIPOBJ_bEnum(CLIPOBJ* clip, ULONG size, ULONG* buffer)
{
    // The buffer must hold at least the count field.
    if (clip == nullptr || buffer == nullptr || size < sizeof(ULONG)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    auto* out = reinterpret_cast<ENUMRECTS*>(buffer);
    auto* rects = reinterpret_cast<RECTL*>(reinterpret_cast<BYTE*>(buffer) + offsetof(ENUMRECTS, arcl));
    // Counts the rectangles that fit after the count field; room for the count alone gives 0.
    size_t capacity = size < offsetof(ENUMRECTS, arcl) ? 0 : (size - offsetof(ENUMRECTS, arcl)) / sizeof(RECTL);
    EngineClip* engine = EngineClip::from(clip);
    if (engine == nullptr) {
        // A clip made elsewhere gives its bounds once and reports no more.
        out->c = capacity > 0 ? 1 : 0;
        if (capacity > 0)
            rects[0] = clip->rclBounds;
        return FALSE;
    }
    // remaining stays at zero, not negative, should next be past the list.
    size_t remaining = engine->enumeration.size() - std::min(engine->next, engine->enumeration.size());
    size_t count = std::min(capacity, remaining);
    std::copy_n(engine->enumeration.begin() + static_cast<ptrdiff_t>(engine->next), count, rects);
    engine->next += count;
    out->c = static_cast<ULONG>(count);
    // TRUE while rectangles remain, so callers loop until FALSE and use the rectangles of that
    // last call too.
    return engine->next < engine->enumeration.size() ? TRUE : FALSE;
}

RKAPI ULONG XLATEOBJ_iXlate(XLATEOBJ* xlate, ULONG color)
{
    // Without a table, the colour is returned unchanged.
    if (xlate == nullptr || (xlate->flXlate & XO_TABLE) == 0 || xlate->pulXlate == nullptr)
        return color;
    // An index outside the table has no translation: answered with -1.
    return color < xlate->cEntries ? xlate->pulXlate[color] : 0xFFFFFFFFu;
}

RKAPI ULONG BRUSHOBJ_ulGetBrushColor(BRUSHOBJ* brush)
{
    // A null brush answers 0xFFFFFFFF, the value solid_color refuses as a pattern brush.
    return brush == nullptr ? 0xFFFFFFFFu : brush->iSolidColor;
}
