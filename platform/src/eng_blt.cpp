// Block transfers and fills of the graphics engine: EngBitBlt, EngCopyBits, EngStretchBlt and
// EngPaint, between 1-bit and 24-bit surfaces in every direction.
#include "eng.h"

#include <rkplatform/winerror.h>

#include <algorithm>
#include <cstring>

namespace rk::platform::eng {

// Fills the dots x0 to x1, end excluded, of row y. It does no clipping of its own, so callers must
// pass a run inside the target, as fill_rect and fill_spans do through their intersections.
void fill_run(const Bitmap& target, LONG y, LONG x0, LONG x1, ULONG color, BYTE rop)
{
    // A reversed run comes from fill_spans when a span misses a clip rectangle, e.g. x0 30 and x1
    // 20; it draws nothing.
    if (x0 >= x1)
        return;
    // Pattern copy on a 24-bit target does not depend on the old dots, so the colour is written
    // byte by byte, low byte first, without reading back.
    if (rop == R3_PATCOPY && target.format() == Format::bgr24) {
        uint8_t* dot = target.scanline(y) + 3 * static_cast<ptrdiff_t>(x0);
        for (LONG x = x0; x < x1; ++x, dot += 3) {
            dot[0] = static_cast<uint8_t>(color);
            dot[1] = static_cast<uint8_t>(color >> 8);
            dot[2] = static_cast<uint8_t>(color >> 16);
        }
        return;
    }
    // apply_rop3 works on all 32 bits, so a rule that negates sets bits above the dot's width; the
    // mask drops them before put.
    ULONG mask = target.value_mask();
    // Source is passed as 0 because a fill has only pattern and destination.
    for (LONG x = x0; x < x1; ++x)
        target.put(x, y, apply_rop3(rop, color, 0, target.get(x, y)) & mask);
}

void fill_rect(const Bitmap& target, const RECTL& rect, ULONG color, BYTE rop)
{
    // intersect yields the all-zero rectangle when nothing is left, so the loop then runs no rows.
    RECTL area = intersect(rect, target.bounds());
    for (LONG y = area.top; y < area.bottom; ++y)
        fill_run(target, y, area.left, area.right, color, rop);
}

void fill_spans(const Bitmap& target, std::span<const Span> spans, std::span<const RECTL> clip, ULONG color,
                BYTE rop)
{
    // Each span is cut by every clip rectangle on its row. With rectangles that do not overlap, as
    // clip_rectangles gives, no dot of a span is combined twice, which matters for rules such as
    // XOR.
    for (const auto& span : spans)
        for (const auto& r : clip)
            if (span.y >= r.top && span.y < r.bottom)
                fill_run(target, span.y, std::max(span.x0, r.left), std::min(span.x1, r.right), color, rop);
}

namespace {

RECTL shifted(const RECTL& r, LONG dx, LONG dy)
{
    return {r.left + dx, r.top + dy, r.right + dx, r.bottom + dy};
}

BOOL invalid()
{
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
}

// Where a transfer reads its source: the surface itself, or a copy taken first when source and
// target share memory, so that no dot is read after it was written.
struct SourceView {
    // Holds a snapshot of the read rectangle only when source and target overlap; otherwise it
    // stays empty.
    std::optional<OwnedBitmap> copy;
    const Bitmap* bitmap = nullptr;
    LONG dx = 0; // target x + dx = x in *bitmap
    // The same offset for y: target y + dy = y in *bitmap.
    LONG dy = 0;
};

// Filled in place: the view may point into its own copy.
void prepare_source(SourceView& view, const Bitmap& target, const Bitmap& source, const RECTL& read_rect, LONG dx,
                    LONG dy)
{
    view.dx = dx;
    view.dy = dy;
    view.bitmap = &source;
    // An empty read rectangle needs no copy.
    if (target.overlaps(source) && !is_empty(read_rect)) {
        view.copy = OwnedBitmap::copy_of(source, read_rect);
        view.bitmap = &view.copy->view;
        // The copy's origin is the corner of read_rect, so the offsets are rebased: with dx 5 and
        // read_rect.left 12, target x 7 reads source x 12, which is column 0 of the copy (7 + 5 -
        // 12).
        view.dx = dx - read_rect.left;
        view.dy = dy - read_rect.top;
    }
}

BOOL bit_blt(SURFOBJ* target, SURFOBJ* source, SURFOBJ* mask, CLIPOBJ* clip, XLATEOBJ* xlate, RECTL* target_rect,
             POINTL* source_point, POINTL* mask_point, BRUSHOBJ* brush, ROP4 rop4)
{
    auto dst = Bitmap::of(target);
    if (!dst || target_rect == nullptr)
        return invalid();
    // The low byte of the ROP4 is the operation used where the mask is 1, and the next byte is the
    // one used where it is 0.
    BYTE foreground = static_cast<BYTE>(rop4 & 0xFF);
    BYTE background = static_cast<BYTE>((rop4 >> 8) & 0xFF);
    // When both bytes agree, the mask cannot change anything, so it is neither read nor required.
    bool masked = foreground != background;
    bool needs_source = rop3_uses_source(foreground) || rop3_uses_source(background);
    bool needs_pattern = rop3_uses_pattern(foreground) || rop3_uses_pattern(background);

    // A target rectangle given right to left or bottom to top is normalised, and only its part
    // inside the target surface is drawn.
    RECTL area = intersect(ordered(*target_rect), dst->bounds());
    std::optional<Bitmap> src;
    LONG sdx = 0, sdy = 0;
    if (needs_source) {
        src = Bitmap::of(source);
        if (!src || source_point == nullptr)
            return invalid();
        // Offsets run from the normalised top-left corner of the target rectangle to the source
        // point, so target (x, y) reads source (x + sdx, y + sdy).
        sdx = source_point->x - std::min(target_rect->left, target_rect->right);
        sdy = source_point->y - std::min(target_rect->top, target_rect->bottom);
        // Shrinks the area so every read lands in the source. With a source 100 wide, source x 90
        // and target left 10, sdx is 80, the source spans target x -80 to 20, and only 10 columns
        // remain.
        area = intersect(area, shifted(src->bounds(), -sdx, -sdy));
    }
    // The mask picks the foreground operation where it is 1 and the background one where it is 0.
    std::optional<Bitmap> msk;
    LONG mdx = 0, mdy = 0;
    if (masked) {
        msk = Bitmap::of(mask);
        if (!msk || msk->format() != Format::mono)
            return invalid();
        // Without a mask point, the mask is read from its own origin.
        POINTL origin = mask_point != nullptr ? *mask_point : POINTL{0, 0};
        mdx = origin.x - std::min(target_rect->left, target_rect->right);
        mdy = origin.y - std::min(target_rect->top, target_rect->bottom);
        // Likewise trims the area to where the mask has dots.
        area = intersect(area, shifted(msk->bounds(), -mdx, -mdy));
    }
    ULONG pattern = 0;
    // The brush is resolved only when an operation reads the pattern; solid_color sets the error
    // itself on failure.
    if (needs_pattern && !solid_color(brush, dst->format(), pattern))
        return FALSE;

    auto rects = clip_rectangles(clip, area);
    // Operations of pattern and destination alone need no per-dot source, so they become plain
    // fills.
    if (!needs_source && !masked) {
        for (const auto& r : rects)
            fill_rect(*dst, r, pattern, foreground);
    } else {
        SourceView view;
        if (needs_source)
            prepare_source(view, *dst, *src, shifted(area, sdx, sdy), sdx, sdy);
        std::optional<SourceReader> reader;
        if (needs_source)
            reader.emplace(*view.bitmap, xlate, dst->format());
        ULONG value_mask = dst->value_mask();
        // src is reached only after !masked and SRCCOPY hold; then both halves read the source, so
        // src was checked above. Such rows are moved as bytes, 3 per dot.
        bool plain_copy = !masked && foreground == R3_SRCCOPY && src->format() == Format::bgr24 &&
                          dst->format() == Format::bgr24;
        for (const auto& r : rects) {
            for (LONG y = r.top; y < r.bottom; ++y) {
                if (plain_copy) {
                    std::memmove(dst->scanline(y) + 3 * static_cast<ptrdiff_t>(r.left),
                                 view.bitmap->scanline(y + view.dy) + 3 * static_cast<ptrdiff_t>(r.left + view.dx),
                                 3 * static_cast<size_t>(r.right - r.left));
                    continue;
                }
                for (LONG x = r.left; x < r.right; ++x) {
                    // A mask dot of 0 picks the background operation, 1 the foreground.
                    BYTE rop = masked && msk->get(x + mdx, y + mdy) == 0 ? background : foreground;
                    // Without a source, the source operand is 0.
                    ULONG s = reader ? reader->read(x + view.dx, y + view.dy) : 0;
                    dst->put(x, y, apply_rop3(rop, pattern, s, dst->get(x, y)) & value_mask);
                }
            }
        }
    }
    // Every successful call bumps iUniq, even when clipping left nothing to draw.
    ++target->iUniq;
    return TRUE;
}

// Source positions [first, last) that land on each destination dot along one axis.
struct Reach {
    // First source position, included.
    LONG first;
    // One past the last source position.
    LONG last;
    // The single source position nearest the centre of the destination dot, used when dots are not
    // merged.
    LONG centre;
};

// For each of target_size destination dots, finds which of the source_size positions from
// source_start map onto it. flip reverses the order, so dot i takes the positions of dot
// target_size - 1 - i. Results are clamped into 0 to source_limit, so parts of the source
// rectangle off the surface repeat its edge dots.
std::vector<Reach> reaches(LONG source_start, LONG source_size, LONG source_limit, LONG target_size, bool flip)
{
    std::vector<Reach> out(static_cast<size_t>(target_size));
    auto clamp = [&](int64_t v) { return static_cast<LONG>(std::clamp<int64_t>(v, 0, source_limit - 1)); };
    for (LONG i = 0; i < target_size; ++i) {
        int64_t k = flip ? target_size - 1 - i : i;
        // Products are taken in 64 bits. Shrinking 4 source dots from 0 to 2: dot 0 gets first 0,
        // last 2, centre 1; dot 1 gets 2, 4 and 3.
        int64_t first = source_start + k * source_size / target_size;
        int64_t last = source_start + (k + 1) * source_size / target_size;
        int64_t centre = source_start + (2 * k + 1) * source_size / (2 * static_cast<int64_t>(target_size));
        // Enlarging maps some dots to no source dot of their own: they take the nearest one.
        if (last <= first) {
            // Enlarging 2 dots to 4: dot 2 has first and last both 1, so it takes centre 5 * 2 / 8
            // = 1, giving the range 1 to 2.
            first = centre;
            last = centre + 1;
        }
        // last is clamped as last - 1 and then raised by one, so a range wholly off the surface
        // still keeps one edge dot and is never empty.
        out[static_cast<size_t>(i)] = {clamp(first), clamp(last - 1) + 1, clamp(centre)};
    }
    return out;
}

BOOL stretch_blt(SURFOBJ* target, SURFOBJ* source, SURFOBJ* mask, CLIPOBJ* clip, XLATEOBJ* xlate,
                 RECTL* target_rect, RECTL* source_rect, ULONG mode)
{
    auto dst = Bitmap::of(target);
    auto src = Bitmap::of(source);
    // Masks of stretched transfers are not made by this engine's callers.
    if (!dst || !src || target_rect == nullptr || source_rect == nullptr || mask != nullptr)
        return invalid();
    RECTL d = ordered(*target_rect);
    RECTL s = ordered(*source_rect);
    // A rectangle given right to left or bottom to top mirrors the image.
    bool flip_x = (target_rect->left > target_rect->right) != (source_rect->left > source_rect->right);
    bool flip_y = (target_rect->top > target_rect->bottom) != (source_rect->top > source_rect->bottom);
    LONG dw = d.right - d.left, dh = d.bottom - d.top;
    LONG sw = s.right - s.left, sh = s.bottom - s.top;
    // Zero-sized rectangles, or a source rectangle wholly off the source surface, succeed without
    // drawing and without bumping iUniq.
    if (dw == 0 || dh == 0 || sw == 0 || sh == 0 || is_empty(intersect(s, src->bounds())))
        return TRUE;

    // Every sampled position lies in read, since reaches keeps positions inside both the source
    // rectangle and the surface, so a snapshot of read covers all reads.
    RECTL read = intersect(s, src->bounds());
    SourceView view;
    // Offsets are zero: sample takes source coordinates, and a copy rebases them by read's corner.
    prepare_source(view, *dst, *src, read, 0, 0);
    SourceReader reader(*view.bitmap, xlate, dst->format());
    // Tables are indexed by distance from the normalised target corner. Only dots inside the
    // target surface are visited, so the index stays below dw or dh.
    auto columns = reaches(s.left, sw, src->width(), dw, flip_x);
    auto rows = reaches(s.top, sh, src->height(), dh, flip_y);
    auto sample = [&](LONG x, LONG y) { return reader.read(x + view.dx, y + view.dy); };

    for (const auto& r : clip_rectangles(clip, intersect(d, dst->bounds()))) {
        for (LONG y = r.top; y < r.bottom; ++y) {
            const Reach& row = rows[static_cast<size_t>(y - d.top)];
            for (LONG x = r.left; x < r.right; ++x) {
                const Reach& column = columns[static_cast<size_t>(x - d.left)];
                ULONG value;
                if (mode == BLACKONWHITE || mode == WHITEONBLACK) {
                    // Shrinking keeps black (AND of the dots merged) or white (OR of them).
                    bool keep_black = mode == BLACKONWHITE;
                    // AND starts from all ones and OR from zero, so the first dot sets the value.
                    value = keep_black ? 0xFFFFFFFFu : 0u;
                    for (LONG sy = row.first; sy < row.last; ++sy)
                        for (LONG sx = column.first; sx < column.last; ++sx)
                            value = keep_black ? value & sample(sx, sy) : value | sample(sx, sy);
                } else {
                    // Any other mode takes the dot nearest the centre of the block.
                    value = sample(column.centre, row.centre);
                }
                // The value is trimmed to the target's dot width before it is stored.
                dst->put(x, y, value & dst->value_mask());
            }
        }
    }
    ++target->iUniq;
    return TRUE;
}

} // namespace

} // namespace rk::platform::eng

using namespace rk::platform::eng;

// The brush origin is not used; only solid brushes are accepted.
RKAPI BOOL EngBitBlt(SURFOBJ* target, SURFOBJ* source, SURFOBJ* mask, CLIPOBJ* clip, XLATEOBJ* xlate,
                     RECTL* target_rect, POINTL* source_point, POINTL* mask_point, BRUSHOBJ* brush, POINTL*,
                     ROP4 rop)
{
    return bit_blt(target, source, mask, clip, xlate, target_rect, source_point, mask_point, brush, rop);
}

RKAPI BOOL EngCopyBits(SURFOBJ* target, SURFOBJ* source, CLIPOBJ* clip, XLATEOBJ* xlate, RECTL* target_rect,
                       POINTL* source_point)
{
    // Copying is source copy in both halves of the ROP4, so no mask or brush is ever consulted.
    return bit_blt(target, source, nullptr, clip, xlate, target_rect, source_point, nullptr, nullptr,
                   ROP4_FROM_ROP3(R3_SRCCOPY));
}

// Colour adjustment, halftone origin and mask point are not used.
RKAPI BOOL EngStretchBlt(SURFOBJ* target, SURFOBJ* source, SURFOBJ* mask, CLIPOBJ* clip, XLATEOBJ* xlate,
                         COLORADJUSTMENT*, POINTL*, RECTL* target_rect, RECTL* source_rect, POINTL*, ULONG mode)
{
    return stretch_blt(target, source, mask, clip, xlate, target_rect, source_rect, mode);
}

RKAPI BOOL EngPaint(SURFOBJ* surface, CLIPOBJ* clip, BRUSHOBJ* brush, POINTL*, MIX mix)
{
    auto dst = Bitmap::of(surface);
    // The mix becomes a three-operand rule; an unknown mix fails like a missing surface.
    auto rop = rop3_of_mix(mix);
    if (!dst || !rop) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    ULONG color = 0;
    if (rop3_uses_pattern(*rop) && !solid_color(brush, dst->format(), color))
        return FALSE;
    // The whole surface, cut by the clip, is filled; the brush origin is not used.
    for (const auto& r : clip_rectangles(clip, dst->bounds()))
        fill_rect(*dst, r, color, *rop);
    ++surface->iUniq;
    return TRUE;
}
