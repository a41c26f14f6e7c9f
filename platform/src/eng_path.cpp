// Paths and lines of the graphics engine: path objects, scan conversion of polygons, wide lines
// as polygons, cosmetic lines, and EngFillPath, EngStrokePath, EngStrokeAndFillPath, EngLineTo.
#include "eng.h"

#include <rkplatform/winerror.h>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace rk::platform::eng {

namespace {

// Maps each PATHOBJ from EngCreatePath to its EnginePath; EnginePath::from looks pointers up here.
Registry<PATHOBJ, EnginePath>& paths()
{
    static Registry<PATHOBJ, EnginePath> instance; // process-wide; has its own lock
    return instance;
}

// True when both coordinates of the 28.4 point have a zero fraction, so they lie on whole dots.
bool integral(const POINTFIX& p)
{
    return (p.x & 15) == 0 && (p.y & 15) == 0;
}

} // namespace

EnginePath::EnginePath()
{
    paths().add(&obj, this);
    // An empty path has no curves and counts as all integers.
    update_counts();
}

EnginePath::~EnginePath()
{
    paths().remove(&obj);
}

EnginePath* EnginePath::from(const PATHOBJ* path)
{
    return path == nullptr ? nullptr : paths().find(path);
}

// Starts a new figure in its own run, flagged PD_BEGINSUBPATH and holding only the start point. A
// figure still open is left unclosed.
void EnginePath::move_to(POINTFIX point)
{
    runs_.push_back(Run{PD_BEGINSUBPATH, {point}});
    figure_open_ = true;
    update_counts();
}

bool EnginePath::line_to(std::span<const POINTFIX> points)
{
    // Lines need a figure that was opened by move_to and not yet closed.
    if (!figure_open_)
        return false;
    // A bezier run cannot take line points, so a plain run with no flags follows it. Otherwise
    // points join the current run, even the one holding the start point.
    if ((runs_.back().flags & PD_BEZIERS) != 0)
        runs_.push_back(Run{});
    runs_.back().points.insert(runs_.back().points.end(), points.begin(), points.end());
    update_counts();
    return true;
}

bool EnginePath::bezier_to(std::span<const POINTFIX> points)
{
    // Each curve takes three points: two controls and an end.
    if (!figure_open_ || points.empty() || points.size() % 3 != 0)
        return false;
    Run& last = runs_.back();
    // A run holding only the start point turns into the bezier run itself, so the start and its
    // curves share one run.
    bool only_start = (last.flags & PD_BEGINSUBPATH) != 0 && last.points.size() == 1;
    if (only_start)
        last.flags |= PD_BEZIERS;
    else if ((last.flags & PD_BEZIERS) == 0)
        runs_.push_back(Run{PD_BEZIERS, {}});
    runs_.back().points.insert(runs_.back().points.end(), points.begin(), points.end());
    update_counts();
    return true;
}

bool EnginePath::close_figure()
{
    if (!figure_open_)
        return false;
    // The mark goes on the last run; further lines or curves need a new move_to.
    runs_.back().flags |= PD_CLOSEFIGURE;
    figure_open_ = false;
    return true;
}

// Covers every stored point in 28.4, control points included; an empty path gives the all-zero
// rectangle.
RECTFX EnginePath::bounds() const
{
    RECTFX r{0, 0, 0, 0};
    bool first = true;
    for (const auto& run : runs_)
        for (const auto& p : run.points) {
            if (first) {
                r = {p.x, p.y, p.x, p.y};
                first = false;
            }
            r = {std::min(r.xLeft, p.x), std::min(r.yTop, p.y), std::max(r.xRight, p.x), std::max(r.yBottom, p.y)};
        }
    return r;
}

FLONG EnginePath::flags_of(size_t run) const
{
    // A run ends its figure when it is the last run or the next run begins a new figure.
    bool ends = run + 1 == runs_.size() || (runs_[run + 1].flags & PD_BEGINSUBPATH) != 0;
    return runs_[run].flags | (ends ? PD_ENDSUBPATH : 0);
}

bool EnginePath::enumerate(PATHDATA& data)
{
    if (next_run_ >= runs_.size()) {
        data = {0, 0, nullptr};
        return false;
    }
    Run& run = runs_[next_run_];
    data.flags = flags_of(next_run_);
    data.count = static_cast<ULONG>(run.points.size());
    // The pointer stays valid only until the path gets more points.
    data.pptfx = run.points.data();
    ++next_run_;
    // The last run comes with FALSE, so callers must use the data of the call that ends their
    // loop.
    return next_run_ < runs_.size();
}

void EnginePath::update_counts()
{
    ULONG curves = 0;
    bool beziers = false;
    bool integers = true;
    for (const auto& run : runs_) {
        // The start point of a figure is not a curve. Each line point counts as one curve, and
        // each three bezier points as one: move_to and six bezier points give 7 - 1 = 6, so 2
        // curves.
        size_t points = run.points.size() - ((run.flags & PD_BEGINSUBPATH) != 0 ? 1 : 0);
        bool is_bezier = (run.flags & PD_BEZIERS) != 0;
        curves += static_cast<ULONG>(is_bezier ? points / 3 : points);
        beziers = beziers || is_bezier;
        integers = integers && std::all_of(run.points.begin(), run.points.end(), integral);
    }
    obj.cCurves = curves;
    obj.fl = (beziers ? PO_BEZIERS : 0) | (integers ? PO_ALL_INTEGERS : 0);
}

namespace {

struct Vec {
    double x;
    double y;
};

Vec operator+(Vec a, Vec b) { return {a.x + b.x, a.y + b.y}; }
Vec operator-(Vec a, Vec b) { return {a.x - b.x, a.y - b.y}; }
Vec operator*(Vec a, double k) { return {a.x * k, a.y * k}; }
double dot(Vec a, Vec b) { return a.x * b.x + a.y * b.y; }
double cross(Vec a, Vec b) { return a.x * b.y - a.y * b.x; }
double length(Vec a) { return std::hypot(a.x, a.y); }
// Converts 28.4 to dots: 24 becomes 1.5.
Vec dots_of(POINTFIX p) { return {p.x / 16.0, p.y / 16.0}; }
// Rounds to the nearest sixteenth of a dot.
POINTFIX fix_of(Vec v) { return {static_cast<FIX>(std::lround(v.x * 16)), static_cast<FIX>(std::lround(v.y * 16))}; }

// Appends the points after p0, not p0 itself, since the figure already ends there. Steps come from
// the control polygon's length, one per two dots, from 2 to 256; a polygon 30 dots long gives 16.
void add_bezier(std::vector<POINTFIX>& out, POINTFIX p0, POINTFIX p1, POINTFIX p2, POINTFIX p3)
{
    Vec a = dots_of(p0), b = dots_of(p1), c = dots_of(p2), d = dots_of(p3);
    double reach = length(b - a) + length(c - b) + length(d - c);
    int steps = std::clamp(static_cast<int>(reach / 2) + 1, 2, 256);
    for (int i = 1; i <= steps; ++i) {
        double t = static_cast<double>(i) / steps, u = 1 - t;
        Vec p = a * (u * u * u) + b * (3 * u * u * t) + c * (3 * u * t * t) + d * (t * t * t);
        // The end is stored exactly rather than recomputed, so the next segment starts at the
        // given point.
        out.push_back(i == steps ? p3 : fix_of(p));
    }
}

} // namespace

// Turns a path into figures of points, with each bezier replaced by line points.
std::vector<Figure> flatten(PATHOBJ* path)
{
    std::vector<Figure> figures;
    EnginePath* engine = EnginePath::from(path);
    if (engine == nullptr)
        return figures;
    const auto& runs = engine->runs();
    for (size_t i = 0; i < runs.size(); ++i) {
        const auto& run = runs[i];
        size_t at = 0;
        // A path whose first run does not begin a figure still gets one.
        if ((run.flags & PD_BEGINSUBPATH) != 0 || figures.empty()) {
            figures.emplace_back();
            if (!run.points.empty())
                figures.back().points.push_back(run.points[at++]);
        }
        auto& points = figures.back().points;
        if ((run.flags & PD_BEZIERS) != 0) {
            // Points beyond the last full triple are not drawn.
            for (; at + 3 <= run.points.size(); at += 3) {
                // A curve starts at the figure's last point; in a figure with no points yet, its
                // first control point is used as the start.
                POINTFIX start = points.empty() ? run.points[at] : points.back();
                add_bezier(points, start, run.points[at], run.points[at + 1], run.points[at + 2]);
            }
        } else {
            points.insert(points.end(), run.points.begin() + static_cast<ptrdiff_t>(at), run.points.end());
        }
        // Figures without PD_CLOSEFIGURE stay open; fill closes them anyway, and stroke does not.
        if ((run.flags & PD_CLOSEFIGURE) != 0)
            figures.back().closed = true;
    }
    return figures;
}

namespace {

int64_t floor_div(int64_t a, int64_t b)
{
    // Division rounding down: -7 / 2 gives -4, where C++ division gives -3.
    int64_t q = a / b;
    return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

int64_t ceil_div(int64_t a, int64_t b)
{
    // Rounds up through the floor of the negation: 7 / 2 gives 4.
    return -floor_div(-a, b);
}

struct Edge {
    int64_t x0, y0, x1, y1; // y0 < y1, in 28.4
    int direction;          // +1 drawn downwards, -1 upwards
};

} // namespace

// Scan-converts polygons in 28.4 into spans of whole dots, row by row, closing each polygon from
// its last point back to its first. winding picks the non-zero rule, otherwise even-odd.
std::vector<Span> scan_polygons(std::span<const std::vector<POINTFIX>> polygons, bool winding)
{
    std::vector<Edge> edges;
    for (const auto& polygon : polygons) {
        for (size_t i = 0; i < polygon.size(); ++i) {
            POINTFIX a = polygon[i], b = polygon[(i + 1) % polygon.size()];
            // Horizontal edges cross no row centre and add nothing.
            if (a.y == b.y)
                continue;
            if (a.y < b.y)
                edges.push_back({a.x, a.y, b.x, b.y, 1});
            else
                edges.push_back({b.x, b.y, a.x, a.y, -1});
        }
    }
    std::vector<Span> spans;
    if (edges.empty())
        return spans;
    int64_t top = edges.front().y0, bottom = edges.front().y1;
    for (const auto& e : edges) {
        top = std::min(top, e.y0);
        bottom = std::max(bottom, e.y1);
    }
    // Sorting by top lets each row stop at the first edge that starts below it.
    std::sort(edges.begin(), edges.end(), [](const Edge& a, const Edge& b) { return a.y0 < b.y0; });

    // Dot centres lie on whole coordinates: row y samples the edges at 16 y in 28.4.
    std::vector<std::pair<int64_t, int>> crossings;
    // Rows whose centre lies at or below the top and above the bottom are scanned; a top of 8,
    // half a dot, starts at row 1.
    for (int64_t row = ceil_div(top, 16); row * 16 < bottom; ++row) {
        int64_t sy = row * 16;
        crossings.clear();
        for (const auto& e : edges) {
            if (e.y0 > sy)
                break;
            // An edge counts from its top but not at its bottom, so a vertex shared by two edges
            // is crossed once.
            if (sy >= e.y1)
                continue;
            // The first dot whose centre is at or right of the crossing.
            int64_t height = e.y1 - e.y0;
            // The crossing x, scaled by the edge height to stay in integers.
            int64_t numerator = e.x0 * height + (sy - e.y0) * (e.x1 - e.x0);
            // Edge (0,0) to (32,32) in 28.4: at row 1, sy 16, numerator 512 over 32 * 16 gives
            // column 1. Spans run from the left crossing to the right one, end excluded, so a dot
            // is filled when its centre lies in [left, right).
            crossings.emplace_back(ceil_div(numerator, height * 16), e.direction);
        }
        std::sort(crossings.begin(), crossings.end());
        auto y = static_cast<LONG>(row);
        // Even-odd pairs crossings from the left; a pair meeting at one column covers no dot.
        if (!winding) {
            for (size_t i = 0; i + 1 < crossings.size(); i += 2)
                if (crossings[i].first < crossings[i + 1].first)
                    spans.push_back({y, static_cast<LONG>(crossings[i].first), static_cast<LONG>(crossings[i + 1].first)});
            continue;
        }
        // Non-zero: a span opens where the sum of directions leaves zero and closes where it
        // returns to zero.
        int count = 0;
        int64_t start = 0;
        for (const auto& [x, direction] : crossings) {
            int before = count;
            count += direction;
            if (before == 0 && count != 0)
                start = x;
            else if (before != 0 && count == 0 && start < x)
                spans.push_back({y, static_cast<LONG>(start), static_cast<LONG>(x)});
        }
    }
    return spans;
}

namespace {

std::vector<Vec> circle(Vec centre, double radius)
{
    // About four vertices per dot of radius, from 12 to 180, with the first at angle 0.
    int steps = std::clamp(static_cast<int>(radius * 4), 12, 180);
    std::vector<Vec> out;
    for (int i = 0; i < steps; ++i) {
        double angle = 2 * std::numbers::pi * i / steps;
        out.push_back({centre.x + radius * std::cos(angle), centre.y + radius * std::sin(angle)});
    }
    return out;
}

void add_polygon(std::vector<std::vector<POINTFIX>>& out, std::vector<Vec> polygon)
{
    // Twice the signed area, by the shoelace sum.
    double area = 0;
    for (size_t i = 0; i < polygon.size(); ++i)
        area += cross(polygon[i], polygon[(i + 1) % polygon.size()]);
    // Every polygon gets the same orientation, because under the non-zero rule used for wide
    // lines, overlapping pieces of opposite turn would cancel and leave holes.
    if (area < 0)
        std::reverse(polygon.begin(), polygon.end());
    std::vector<POINTFIX> fixed;
    for (const auto& p : polygon)
        fixed.push_back(fix_of(p));
    out.push_back(std::move(fixed));
}

Vec normal_of(Vec direction)
{
    // The direction turned by a right angle, with its length kept.
    return {-direction.y, direction.x};
}

Vec unit(Vec v)
{
    // A zero vector has no direction; wide_line_polygons drops repeated points so its segments
    // always have length.
    double l = length(v);
    return {v.x / l, v.y / l};
}

void add_join(std::vector<std::vector<POINTFIX>>& out, Vec before, Vec at, Vec after, double half,
              const LINEATTRS& line)
{
    // A round join is a disc of half the width at the vertex.
    if (line.iJoin == JOIN_ROUND) {
        add_polygon(out, circle(at, half));
        return;
    }
    Vec d1 = unit(at - before), d2 = unit(after - at);
    double turn = cross(d1, d2);
    // A straight continuation leaves no gap; a full reversal still gets a join.
    if (std::abs(turn) < 1e-9 && dot(d1, d2) > 0)
        return;
    // The outer side of the turn is where the two segments' edges leave a gap.
    double side = turn > 0 ? -1.0 : 1.0;
    // Offsets of the two segments' edges on the outer side.
    Vec n1 = normal_of(d1) * (side * half), n2 = normal_of(d2) * (side * half);
    if (line.iJoin == JOIN_MITER) {
        Vec sum = normal_of(d1) + normal_of(d2);
        // length(sum) / denominator is the miter's length over half the width, 1 / cos of half the
        // angle between the normals. A right-angle turn gives 1.414 over 1, within the default
        // limit of 10 used when eMiterLimit is not positive.
        double denominator = 1 + dot(normal_of(d1), normal_of(d2));
        double limit = line.eMiterLimit > 0 ? line.eMiterLimit : 10.0;
        if (denominator > 1e-9 && length(sum) / denominator <= limit) {
            // The tip lies along the summed normals, where both outer edges meet.
            Vec tip = at + sum * (side * half / denominator);
            add_polygon(out, {at, at + n1, tip, at + n2});
            return;
        }
    }
    // Otherwise the join is a bevel: the triangle across the gap.
    add_polygon(out, {at, at + n1, at + n2});
}

} // namespace

// Turns each figure into polygons to be filled together under the non-zero rule: a rectangle per
// segment, caps at open ends, and a join at each inner vertex, or at every vertex of a closed
// figure. Width is in dots, 1 when not positive; flat caps end at the points.
std::vector<std::vector<POINTFIX>> wide_line_polygons(std::span<const Figure> figures, const LINEATTRS& line)
{
    std::vector<std::vector<POINTFIX>> out;
    double width = line.elWidth.e > 0 ? line.elWidth.e : 1.0;
    double half = width / 2;
    for (const auto& figure : figures) {
        std::vector<Vec> points;
        for (const auto& p : figure.points) {
            Vec v = dots_of(p);
            // Repeated points are dropped so no segment has zero length.
            if (points.empty() || length(v - points.back()) > 1e-9)
                points.push_back(v);
        }
        bool closed = figure.closed;
        // A closed figure whose last point repeats the first loses it, or the closing segment
        // would be empty.
        if (closed && points.size() > 2 && length(points.front() - points.back()) <= 1e-9)
            points.pop_back();
        // A single point draws nothing.
        if (points.size() < 2)
            continue;
        size_t n = points.size();
        size_t segments = closed ? n : n - 1;
        for (size_t i = 0; i < segments; ++i) {
            Vec a = points[i], b = points[(i + 1) % n];
            Vec d = unit(b - a);
            Vec offset = normal_of(d) * half;
            // Square caps lengthen only the first and last segments, by half the width.
            if (!closed && line.iEndCap == ENDCAP_SQUARE) {
                if (i == 0)
                    a = a - d * half;
                if (i + 1 == segments)
                    b = b + d * half;
            }
            add_polygon(out, {a + offset, b + offset, b - offset, a - offset});
        }
        if (!closed && line.iEndCap == ENDCAP_ROUND) {
            add_polygon(out, circle(points.front(), half));
            add_polygon(out, circle(points.back(), half));
        }
        // For an open figure, joins go at the inner vertices 1 to n - 2.
        for (size_t i = closed ? 0 : 1; i < (closed ? n : n - 1); ++i)
            add_join(out, points[(i + n - 1) % n], points[i], points[(i + 1) % n], half, line);
    }
    return out;
}

// Bresenham's line from (x1, y1) toward (x2, y2), appending one dot per step along the longer axis
// and leaving out the end dot; a zero-length line adds none. From (0,0) to (4,2), it adds (0,0),
// (1,0), (2,1) and (3,1).
void line_dots(LONG x1, LONG y1, LONG x2, LONG y2, std::vector<POINTL>& dots)
{
    LONG dx = std::abs(x2 - x1), dy = std::abs(y2 - y1);
    LONG sx = x1 < x2 ? 1 : -1, sy = y1 < y2 ? 1 : -1;
    LONG x = x1, y = y1;
    bool x_major = dx >= dy;
    LONG major = x_major ? dx : dy, minor = x_major ? dy : dx;
    // The error is doubled so the half-step test stays in integers.
    int64_t error = 2 * static_cast<int64_t>(minor) - major;
    for (LONG i = 0; i < major; ++i) {
        dots.push_back({x, y});
        if (error > 0) {
            if (x_major)
                y += sy;
            else
                x += sx;
            error -= 2 * static_cast<int64_t>(major);
        }
        error += 2 * static_cast<int64_t>(minor);
        if (x_major)
            x += sx;
        else
            y += sy;
    }
}

namespace {

BOOL invalid()
{
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
}

// What every path service needs: the target, the mix as a ROP3 and the brush colour.
struct Paint {
    Bitmap target;
    BYTE rop;
    ULONG color;
};

std::optional<Paint> paint_of(SURFOBJ* surface, BRUSHOBJ* brush, MIX mix)
{
    auto target = Bitmap::of(surface);
    auto rop = rop3_of_mix(mix);
    if (!target || !rop) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return std::nullopt;
    }
    ULONG color = 0;
    if (rop3_uses_pattern(*rop) && !solid_color(brush, target->format(), color))
        return std::nullopt;
    return Paint{*target, *rop, color};
}

// Dots outside every clip rectangle are skipped, and the break keeps a dot from being combined
// twice when rectangles overlap. A dot listed twice is still combined twice.
void put_dots(const Paint& paint, std::span<const POINTL> dots, std::span<const RECTL> clip)
{
    ULONG mask = paint.target.value_mask();
    for (const auto& dot : dots)
        for (const auto& r : clip)
            if (dot.x >= r.left && dot.x < r.right && dot.y >= r.top && dot.y < r.bottom) {
                ULONG d = paint.target.get(dot.x, dot.y);
                // Source is 0, since a mix has none.
                paint.target.put(dot.x, dot.y, apply_rop3(paint.rop, paint.color, 0, d) & mask);
                break;
            }
}

LONG dot_of_fix(FIX v)
{
    // Rounds 28.4 to the nearest dot, halves upward: 24 (1.5) gives 2, and -24 gives -1.
    return static_cast<LONG>(floor_div(static_cast<int64_t>(v) + 8, 16));
}

// Every figure is filled, open or closed, since scan_polygons closes each.
void fill(const Paint& paint, PATHOBJ* path, CLIPOBJ* clip, bool winding)
{
    std::vector<std::vector<POINTFIX>> polygons;
    for (auto& figure : flatten(path))
        polygons.push_back(std::move(figure.points));
    auto spans = scan_polygons(polygons, winding);
    auto rects = clip_rectangles(clip, paint.target.bounds());
    fill_spans(paint.target, spans, rects, paint.color, paint.rop);
}

// Dashed lines are not made by this engine's callers; they are refused rather than drawn solid.
bool refuse_styled(const LINEATTRS* line)
{
    // A null line is solid.
    bool styled = line != nullptr &&
                  ((line->fl & (LA_STYLED | LA_ALTERNATE)) != 0 || (line->pstyle != nullptr && line->cstyle > 0));
    if (styled)
        SetLastError(ERROR_NOT_SUPPORTED);
    return styled;
}

void stroke(const Paint& paint, PATHOBJ* path, CLIPOBJ* clip, const LINEATTRS* line)
{
    auto figures = flatten(path);
    auto rects = clip_rectangles(clip, paint.target.bounds());
    // Geometric lines are filled as wide polygons; a null line is cosmetic.
    if (line != nullptr && (line->fl & LA_GEOMETRIC) != 0) {
        auto polygons = wide_line_polygons(figures, *line);
        fill_spans(paint.target, scan_polygons(polygons, true), rects, paint.color, paint.rop);
        return;
    }
    // Cosmetic lines: one dot wide, each segment without its last dot, so a figure draws every
    // dot once.
    std::vector<POINTL> dots;
    for (const auto& figure : figures) {
        size_t n = figure.points.size();
        for (size_t i = 0; i + 1 < n; ++i)
            line_dots(dot_of_fix(figure.points[i].x), dot_of_fix(figure.points[i].y),
                      dot_of_fix(figure.points[i + 1].x), dot_of_fix(figure.points[i + 1].y), dots);
        // The closing segment needs at least three points, so a two-point closed figure is not
        // retraced.
        if (figure.closed && n > 2)
            line_dots(dot_of_fix(figure.points[n - 1].x), dot_of_fix(figure.points[n - 1].y),
                      dot_of_fix(figure.points[0].x), dot_of_fix(figure.points[0].y), dots);
    }
    put_dots(paint, dots, rects);
}

} // namespace

} // namespace rk::platform::eng

using namespace rk::platform::eng;

RKAPI PATHOBJ* EngCreatePath()
{
    // The caller owns the path through the returned PATHOBJ until it passes it to EngDeletePath.
    return &std::make_unique<EnginePath>().release()->obj;
}

RKAPI void EngDeletePath(PATHOBJ* path)
{
    // A null or unfound pointer deletes nothing; the destructor unregisters the path.
    std::unique_ptr<EnginePath> owned(EnginePath::from(path));
}

RKAPI BOOL PATHOBJ_bMoveTo(PATHOBJ* path, POINTFIX point)
{
    EnginePath* engine = EnginePath::from(path);
    if (engine == nullptr)
        return invalid();
    engine->move_to(point);
    return TRUE;
}

RKAPI BOOL PATHOBJ_bPolyLineTo(PATHOBJ* path, POINTFIX* points, ULONG count)
{
    EnginePath* engine = EnginePath::from(path);
    // An empty list may come with a null pointer; a closed or never-opened figure fails.
    if (engine == nullptr || (points == nullptr && count > 0) ||
        !engine->line_to(std::span<const POINTFIX>(points, count)))
        return invalid();
    return TRUE;
}

RKAPI BOOL PATHOBJ_bPolyBezierTo(PATHOBJ* path, POINTFIX* points, ULONG count)
{
    EnginePath* engine = EnginePath::from(path);
    // Unlike lines, a null list always fails, and bezier_to refuses counts that are not a multiple
    // of three.
    if (engine == nullptr || points == nullptr || !engine->bezier_to(std::span<const POINTFIX>(points, count)))
        return invalid();
    return TRUE;
}

RKAPI BOOL PATHOBJ_bCloseFigure(PATHOBJ* path)
{
    EnginePath* engine = EnginePath::from(path);
    if (engine == nullptr || !engine->close_figure())
        return invalid();
    return TRUE;
}

RKAPI void PATHOBJ_vGetBounds(PATHOBJ* path, PRECTFX bounds)
{
    EnginePath* engine = EnginePath::from(path);
    // An unknown path reports the all-zero rectangle.
    if (bounds != nullptr)
        *bounds = engine != nullptr ? engine->bounds() : RECTFX{0, 0, 0, 0};
}

RKAPI void PATHOBJ_vEnumStart(PATHOBJ* path)
{
    if (EnginePath* engine = EnginePath::from(path))
        engine->enum_start();
}

RKAPI BOOL PATHOBJ_bEnum(PATHOBJ* path, PATHDATA* data)
{
    EnginePath* engine = EnginePath::from(path);
    if (engine == nullptr || data == nullptr) {
        // Data is cleared so a loop that reads it after FALSE finds no points.
        if (data != nullptr)
            *data = {0, 0, nullptr};
        return FALSE;
    }
    return engine->enumerate(*data) ? TRUE : FALSE;
}

RKAPI BOOL EngFillPath(SURFOBJ* surface, PATHOBJ* path, CLIPOBJ* clip, BRUSHOBJ* brush, POINTL*, MIX mix,
                       FLONG options)
{
    auto paint = paint_of(surface, brush, mix);
    if (!paint)
        return FALSE;
    // Brush and mix are checked before the path, so their errors take precedence.
    if (EnginePath::from(path) == nullptr)
        return invalid();
    fill(*paint, path, clip, (options & FP_WINDINGMODE) != 0);
    ++surface->iUniq;
    return TRUE;
}

RKAPI BOOL EngStrokePath(SURFOBJ* surface, PATHOBJ* path, CLIPOBJ* clip, XFORMOBJ*, BRUSHOBJ* brush, POINTL*,
                         LINEATTRS* line, MIX mix)
{
    auto paint = paint_of(surface, brush, mix);
    if (!paint)
        return FALSE;
    if (EnginePath::from(path) == nullptr)
        return invalid();
    if (refuse_styled(line))
        return FALSE;
    // The transform is not used; widths and points are taken as given.
    stroke(*paint, path, clip, line);
    ++surface->iUniq;
    return TRUE;
}

RKAPI BOOL EngStrokeAndFillPath(SURFOBJ* surface, PATHOBJ* path, CLIPOBJ* clip, XFORMOBJ*, BRUSHOBJ* stroke_brush,
                                LINEATTRS* line, BRUSHOBJ* fill_brush, POINTL*, MIX mix, FLONG options)
{
    auto filler = paint_of(surface, fill_brush, mix);
    // Both brushes are resolved before drawing, so a failing one leaves the surface untouched; one
    // mix serves both.
    auto stroker = filler ? paint_of(surface, stroke_brush, mix) : std::nullopt;
    if (!stroker)
        return FALSE;
    if (EnginePath::from(path) == nullptr)
        return invalid();
    if (refuse_styled(line))
        return FALSE;
    // The fill goes first, so the outline is drawn over it.
    fill(*filler, path, clip, (options & FP_WINDINGMODE) != 0);
    stroke(*stroker, path, clip, line);
    ++surface->iUniq;
    return TRUE;
}

RKAPI BOOL EngLineTo(SURFOBJ* surface, CLIPOBJ* clip, BRUSHOBJ* brush, LONG x1, LONG y1, LONG x2, LONG y2, RECTL*,
                     MIX mix)
{
    auto paint = paint_of(surface, brush, mix);
    if (!paint)
        return FALSE;
    std::vector<POINTL> dots;
    // The end dot (x2, y2) is not drawn, and the bounding rectangle argument is not used.
    line_dots(x1, y1, x2, y2, dots);
    put_dots(*paint, dots, clip_rectangles(clip, paint->target.bounds()));
    ++surface->iUniq;
    return TRUE;
}
