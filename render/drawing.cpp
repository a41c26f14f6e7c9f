// The drawing entry points: each call is drawn by the engine's own service on the surface that
// black routing chooses (the colour surface the engine passed, the black surface, or both).
#include "rknt.h"

#include <algorithm>

namespace rk::render {

namespace {

constexpr MIX kCopyPen = (R2_COPYPEN << 8) | R2_COPYPEN; // 0x0D0D
constexpr ULONG kWhite = 0xFFFFFF;

BRUSHOBJ white_brush()
{
    BRUSHOBJ brush{};
    brush.iSolidColor = kWhite;
    return brush;
}

// Runs `draw` on the device's black surface, locked for the call.
template <class Draw>
BOOL on_black(const RenderDevice& device, Draw draw)
{
    if (device.black_surface == nullptr)
        return FALSE;
    SURFOBJ* black = EngLockSurface(device.black_surface);
    if (black == nullptr)
        return FALSE;
    const BOOL ok = draw(black);
    EngUnlockSurface(black);
    return ok;
}

CLIPOBJ rectangle_clip(const RECTL& rect)
{
    CLIPOBJ clip{};
    clip.rclBounds = rect;
    clip.iDComplexity = DC_RECT;
    clip.iFComplexity = FC_RECT;
    clip.iMode = TC_RECTANGLES;
    return clip;
}

std::optional<RECTL> intersect(const RECTL& a, const RECTL& b)
{
    const RECTL r{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
                  std::min(a.bottom, b.bottom)};
    if (r.left >= r.right || r.top >= r.bottom)
        return std::nullopt;
    return r;
}

RECTL ordered(const RECTL& r)
{
    return {std::min(r.left, r.right), std::min(r.top, r.bottom), std::max(r.left, r.right),
            std::max(r.top, r.bottom)};
}

// Paints white on the black surface where a call drew: its target rectangle within its clip
// region. (A trivial clip region is the whole surface; the call itself only drew its rectangle.)
BOOL clear_black_area(const RenderDevice& device, CLIPOBJ* clip, const RECTL* target_rect)
{
    if (target_rect == nullptr)
        return TRUE;
    const RECTL area = ordered(*target_rect);
    return on_black(device, [&](SURFOBJ* black) {
        BRUSHOBJ white = white_brush();
        auto paint = [&](const RECTL& bounds) {
            const auto part = intersect(area, bounds);
            if (!part)
                return TRUE;
            CLIPOBJ piece = rectangle_clip(*part);
            return EngPaint(black, &piece, &white, nullptr, kCopyPen);
        };
        if (clip == nullptr || clip->iDComplexity == DC_TRIVIAL)
            return paint(area);
        if (clip->iDComplexity == DC_RECT)
            return paint(clip->rclBounds);
        struct {
            ULONG c;
            RECTL arcl[16];
        } rects;
        BOOL ok = TRUE;
        CLIPOBJ_cEnumStart(clip, FALSE, CT_RECTANGLES, CD_ANY, 0);
        for (BOOL more = TRUE; more;) {
            more = CLIPOBJ_bEnum(clip, sizeof rects, reinterpret_cast<ULONG*>(&rects));
            for (ULONG i = 0; i < std::min<ULONG>(rects.c, std::size(rects.arcl)); ++i)
                ok = paint(rects.arcl[i]) && ok;
        }
        return ok;
    });
}

// Fills `rect` within the call's clip region with a solid brush, whatever lies there (PATCOPY
// takes the brush alone, neither a source nor what the surface held).
BOOL fill_area(SURFOBJ* surface, CLIPOBJ* clip, RECTL* rect, BRUSHOBJ* brush, POINTL* brush_origin)
{
    return EngBitBlt(surface, nullptr, nullptr, clip, nullptr, rect, nullptr, nullptr, brush, brush_origin,
                     ROP4_FROM_ROP3(R3_PATCOPY));
}

bool is_one_bit(const SURFOBJ* surface)
{
    return surface != nullptr && surface->iBitmapFormat == BMF_1BPP;
}

} // namespace

BOOL DrvStrokePath(SURFOBJ* surface, PATHOBJ* path, CLIPOBJ* clip, XFORMOBJ* xform, BRUSHOBJ* brush,
                   POINTL* brush_origin, LINEATTRS* line, MIX mix)
{
    RenderDevice* device = device_of(surface);
    if (device == nullptr)
        return EngStrokePath(surface, path, clip, xform, brush, brush_origin, line, mix);
    if (!drawing_allowed(device->job))
        return FALSE;
    if (route_path(routing_inputs(device->job), brush_kind(brush)).black)
        return on_black(*device, [&](SURFOBJ* black) {
            return EngStrokePath(black, path, clip, xform, brush, brush_origin, line, mix);
        });
    return EngStrokePath(surface, path, clip, xform, brush, brush_origin, line, mix);
}

BOOL DrvFillPath(SURFOBJ* surface, PATHOBJ* path, CLIPOBJ* clip, BRUSHOBJ* brush, POINTL* brush_origin, MIX mix,
                 FLONG options)
{
    RenderDevice* device = device_of(surface);
    if (device == nullptr)
        return EngFillPath(surface, path, clip, brush, brush_origin, mix, options);
    if (!drawing_allowed(device->job))
        return FALSE;
    if (route_path(routing_inputs(device->job), brush_kind(brush)).black)
        return on_black(*device, [&](SURFOBJ* black) {
            return EngFillPath(black, path, clip, brush, brush_origin, mix, options);
        });
    return EngFillPath(surface, path, clip, brush, brush_origin, mix, options);
}

BOOL DrvStrokeAndFillPath(SURFOBJ* surface, PATHOBJ* path, CLIPOBJ* clip, XFORMOBJ* xform, BRUSHOBJ* stroke,
                          LINEATTRS* line, BRUSHOBJ* fill, POINTL* brush_origin, MIX fill_mix, FLONG options)
{
    RenderDevice* device = device_of(surface);
    if (device == nullptr)
        return EngStrokeAndFillPath(surface, path, clip, xform, stroke, line, fill, brush_origin, fill_mix, options);
    if (!drawing_allowed(device->job))
        return FALSE;
    // The stroke's brush decides for the whole call, outline and fill.
    if (route_path(routing_inputs(device->job), brush_kind(stroke)).black)
        return on_black(*device, [&](SURFOBJ* black) {
            return EngStrokeAndFillPath(black, path, clip, xform, stroke, line, fill, brush_origin, fill_mix, options);
        });
    return EngStrokeAndFillPath(surface, path, clip, xform, stroke, line, fill, brush_origin, fill_mix, options);
}

BOOL DrvLineTo(SURFOBJ* surface, CLIPOBJ* clip, BRUSHOBJ* brush, LONG x1, LONG y1, LONG x2, LONG y2, RECTL* bounds,
               MIX mix)
{
    RenderDevice* device = device_of(surface);
    if (device == nullptr)
        return EngLineTo(surface, clip, brush, x1, y1, x2, y2, bounds, mix);
    if (!drawing_allowed(device->job))
        return FALSE;
    if (route_path(routing_inputs(device->job), brush_kind(brush)).black)
        return on_black(*device, [&](SURFOBJ* black) {
            return EngLineTo(black, clip, brush, x1, y1, x2, y2, bounds, mix);
        });
    return EngLineTo(surface, clip, brush, x1, y1, x2, y2, bounds, mix);
}

BOOL DrvPaint(SURFOBJ* surface, CLIPOBJ* clip, BRUSHOBJ* brush, POINTL* brush_origin, MIX mix)
{
    RenderDevice* device = device_of(surface);
    if (device == nullptr)
        return EngPaint(surface, clip, brush, brush_origin, mix);
    if (!drawing_allowed(device->job))
        return FALSE;
    const Route route = route_paint(routing_inputs(device->job), brush_kind(brush));
    BOOL ok = TRUE;
    if (route.colour)
        ok = EngPaint(surface, clip, brush, brush_origin, mix);
    if (route.black)
        ok = on_black(*device, [&](SURFOBJ* black) { return EngPaint(black, clip, brush, brush_origin, mix); }) && ok;
    return ok;
}

BOOL DrvBitBlt(SURFOBJ* target, SURFOBJ* source, SURFOBJ* mask, CLIPOBJ* clip, XLATEOBJ* xlate, RECTL* target_rect,
               POINTL* source_point, POINTL* mask_point, BRUSHOBJ* brush, POINTL* brush_origin, ROP4 rop)
{
    RenderDevice* device = device_of(target);
    if (device == nullptr)
        return EngBitBlt(target, source, mask, clip, xlate, target_rect, source_point, mask_point, brush,
                         brush_origin, rop);
    if (!drawing_allowed(device->job))
        return FALSE;
    const Route route = route_bit_blt(routing_inputs(device->job), brush_kind(brush));
    auto blt = [&](SURFOBJ* on) {
        return EngBitBlt(on, source, mask, clip, xlate, target_rect, source_point, mask_point, brush, brush_origin,
                         rop);
    };
    if (route.black)
        return on_black(*device, blt);
    const BOOL ok = blt(target);
    if (route.black_in_white && target_rect != nullptr) {
        // The transfer again in white clears black under it. Repeated with its own operation it
        // would copy its source onto the black panel (a source copy takes no brush), so the target
        // area is filled with the white brush instead.
        BRUSHOBJ white = white_brush();
        on_black(*device,
                 [&](SURFOBJ* black) { return fill_area(black, clip, target_rect, &white, brush_origin); });
    }
    return ok;
}

BOOL DrvCopyBits(SURFOBJ* target, SURFOBJ* source, CLIPOBJ* clip, XLATEOBJ* xlate, RECTL* target_rect,
                 POINTL* source_point)
{
    RenderDevice* device = device_of(target);
    if (device == nullptr)
        return EngCopyBits(target, source, clip, xlate, target_rect, source_point);
    if (!drawing_allowed(device->job))
        return FALSE;
    const Route route = route_copy(routing_inputs(device->job), is_one_bit(source));
    if (route.black_stretch) {
        if (target_rect == nullptr)
            return FALSE;
        // A copy keeps the size of its dots: the source rectangle starts at the source point and is
        // as large as the target, as far as the source reaches. (Taken to the source bitmap's far
        // corner instead, a copy of part of a bitmap would squeeze the rest of it into the target.)
        const POINTL from = source_point != nullptr ? *source_point : POINTL{0, 0};
        const RECTL to = ordered(*target_rect);
        const LONG width = std::min(to.right - to.left, source->sizlBitmap.cx - from.x);
        const LONG height = std::min(to.bottom - to.top, source->sizlBitmap.cy - from.y);
        if (width <= 0 || height <= 0)
            return TRUE;
        RECTL source_rect{from.x, from.y, from.x + width, from.y + height};
        RECTL onto{to.left, to.top, to.left + width, to.top + height};
        return on_black(*device, [&](SURFOBJ* black) {
            return EngStretchBlt(black, source, nullptr, clip, xlate, nullptr, nullptr, &onto, &source_rect, nullptr,
                                 BLACKONWHITE);
        });
    }
    if (route.clear_black_area)
        clear_black_area(*device, clip, target_rect);
    return EngCopyBits(target, source, clip, xlate, target_rect, source_point);
}

BOOL DrvStretchBlt(SURFOBJ* target, SURFOBJ* source, SURFOBJ* mask, CLIPOBJ* clip, XLATEOBJ* xlate,
                   COLORADJUSTMENT* adjustment, POINTL* halftone_origin, RECTL* target_rect, RECTL* source_rect,
                   POINTL* mask_point, ULONG mode)
{
    RenderDevice* device = device_of(target);
    if (device == nullptr)
        return EngStretchBlt(target, source, mask, clip, xlate, adjustment, halftone_origin, target_rect, source_rect,
                             mask_point, mode);
    if (!drawing_allowed(device->job))
        return FALSE;
    const Route route = route_stretch(routing_inputs(device->job), is_one_bit(source));
    if (route.black_stretch)
        return on_black(*device, [&](SURFOBJ* black) {
            return EngStretchBlt(black, source, mask, clip, xlate, adjustment, halftone_origin, target_rect,
                                 source_rect, mask_point, BLACKONWHITE);
        });
    const BOOL ok = EngStretchBlt(target, source, mask, clip, xlate, adjustment, halftone_origin, target_rect,
                                  source_rect, mask_point, mode);
    if (route.clear_black_area)
        clear_black_area(*device, clip, target_rect);
    return ok;
}

BOOL DrvTextOut(SURFOBJ* surface, STROBJ* text, FONTOBJ* font, CLIPOBJ* clip, RECTL* extra, RECTL* opaque_rect,
                BRUSHOBJ* foreground, BRUSHOBJ* opaque, POINTL* brush_origin, MIX mix)
{
    RenderDevice* device = device_of(surface);
    if (device == nullptr)
        return EngTextOut(surface, text, font, clip, extra, opaque_rect, foreground, opaque, brush_origin, mix);
    if (!drawing_allowed(device->job))
        return FALSE;
    if (capture_text_run(*device, text, font, clip))
        return TRUE;
    const RoutingInputs inputs = routing_inputs(device->job);
    const Route route = route_text(inputs, brush_kind(foreground));
    if (route.black) {
        // The text's opaque box is routed as a paint of its brush: white on both surfaces, black on
        // the black surface alone, a colour on the colour surface alone. Drawn on the one-bit
        // surface as it comes, a coloured box would print as a block of black.
        RECTL* box = opaque != nullptr ? opaque_rect : nullptr;
        BRUSHOBJ* box_brush = box != nullptr ? opaque : nullptr;
        if (box != nullptr) {
            const Route paint = route_paint(inputs, brush_kind(opaque));
            if (paint.colour && !fill_area(surface, clip, box, opaque, brush_origin))
                return FALSE;
            if (!paint.black) {
                box = nullptr;
                box_brush = nullptr;
            }
        }
        return on_black(*device, [&](SURFOBJ* black) {
            return EngTextOut(black, text, font, clip, extra, box, foreground, box_brush, brush_origin, mix);
        });
    }
    const BOOL ok = EngTextOut(surface, text, font, clip, extra, opaque_rect, foreground, opaque, brush_origin, mix);
    if (route.black_in_white) {
        // Black under coloured text (and under its opaque background) is cleared.
        BRUSHOBJ white = white_brush();
        on_black(*device, [&](SURFOBJ* black) {
            return EngTextOut(black, text, font, clip, extra, opaque_rect, &white, opaque != nullptr ? &white : nullptr,
                              brush_origin, mix);
        });
    }
    return ok;
}

} // namespace rk::render
