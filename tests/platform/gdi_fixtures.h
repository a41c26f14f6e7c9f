// Small fixtures for the graphics engine tests: engine bitmaps read and written by dot, solid
// brushes, clip objects over rectangle lists and paths in whole dots.
#pragma once

#include <rkplatform/winddi.h>

#include "test_root.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

namespace rk::test {

// Dot values as the engine defines them: 24-bit dots read b | g << 8 | r << 16, 1-bit dots are
// 0 (black) and 1 (white).
constexpr ULONG kBlack = 0x000000;
constexpr ULONG kWhite = 0xFFFFFF;
constexpr ULONG kRed = 0xFF0000;

// An engine bitmap, locked for the test and deleted at its end.
class TestSurface {
public:
    TestSurface(LONG width, LONG height, ULONG format, FLONG flags = BMF_TOPDOWN)
    {
        handle_ = reinterpret_cast<HSURF>(EngCreateBitmap({width, height}, 0, format, flags, nullptr));
        obj_ = EngLockSurface(handle_);
    }
    ~TestSurface()
    {
        EngUnlockSurface(obj_);
        EngDeleteSurface(handle_);
    }
    TestSurface(const TestSurface&) = delete;
    TestSurface& operator=(const TestSurface&) = delete;

    SURFOBJ* get() const { return obj_; }
    HSURF handle() const { return handle_; }
    LONG width() const { return obj_->sizlBitmap.cx; }
    LONG height() const { return obj_->sizlBitmap.cy; }
    bool mono() const { return obj_->iBitmapFormat == BMF_1BPP; }

    ULONG at(LONG x, LONG y) const
    {
        const BYTE* row = static_cast<const BYTE*>(obj_->pvScan0) + static_cast<ptrdiff_t>(y) * obj_->lDelta;
        if (mono())
            return (row[x / 8] >> (7 - x % 8)) & 1u;
        const BYTE* dot = row + 3 * x;
        return dot[0] | (dot[1] << 8) | (static_cast<ULONG>(dot[2]) << 16);
    }
    void set(LONG x, LONG y, ULONG value)
    {
        BYTE* row = static_cast<BYTE*>(obj_->pvScan0) + static_cast<ptrdiff_t>(y) * obj_->lDelta;
        if (mono()) {
            BYTE bit = static_cast<BYTE>(0x80 >> (x % 8));
            row[x / 8] = value != 0 ? (row[x / 8] | bit) : (row[x / 8] & ~bit);
            return;
        }
        row[3 * x] = static_cast<BYTE>(value);
        row[3 * x + 1] = static_cast<BYTE>(value >> 8);
        row[3 * x + 2] = static_cast<BYTE>(value >> 16);
    }
    void fill(ULONG value)
    {
        for (LONG y = 0; y < height(); ++y)
            for (LONG x = 0; x < width(); ++x)
                set(x, y, value);
    }
    // Rows of '#' for dots equal to `ink` and '.' for others, to compare with a drawn picture.
    std::vector<std::string> picture(ULONG ink) const
    {
        std::vector<std::string> rows;
        for (LONG y = 0; y < height(); ++y) {
            std::string row;
            for (LONG x = 0; x < width(); ++x)
                row += at(x, y) == ink ? '#' : '.';
            rows.push_back(row);
        }
        return rows;
    }
    int count(ULONG value) const
    {
        int n = 0;
        for (LONG y = 0; y < height(); ++y)
            for (LONG x = 0; x < width(); ++x)
                n += at(x, y) == value ? 1 : 0;
        return n;
    }

private:
    HSURF handle_ = nullptr;
    SURFOBJ* obj_ = nullptr;
};

inline BRUSHOBJ solid(ULONG color)
{
    BRUSHOBJ brush{};
    brush.iSolidColor = color;
    return brush;
}

// An engine clip object over rectangles.
class TestClip {
public:
    explicit TestClip(std::initializer_list<RECTL> rects) : clip_(EngCreateClip())
    {
        std::vector<RECTL> list(rects);
        rk::platform::set_clip_rectangles(clip_, list);
    }
    ~TestClip() { EngDeleteClip(clip_); }
    TestClip(const TestClip&) = delete;
    TestClip& operator=(const TestClip&) = delete;
    CLIPOBJ* get() const { return clip_; }

private:
    CLIPOBJ* clip_;
};

// An engine path of one figure through points given in whole dots (or in 28.4 with `fixed`).
class TestPath {
public:
    TestPath(std::initializer_list<POINTL> points, bool closed, bool fixed = false) : path_(EngCreatePath())
    {
        std::vector<POINTFIX> fix;
        for (const auto& p : points)
            fix.push_back(fixed ? POINTFIX{p.x, p.y} : POINTFIX{p.x * 16, p.y * 16});
        PATHOBJ_bMoveTo(path_, fix.front());
        PATHOBJ_bPolyLineTo(path_, fix.data() + 1, static_cast<ULONG>(fix.size() - 1));
        if (closed)
            PATHOBJ_bCloseFigure(path_);
    }
    ~TestPath() { EngDeletePath(path_); }
    TestPath(const TestPath&) = delete;
    TestPath& operator=(const TestPath&) = delete;
    PATHOBJ* get() const { return path_; }

private:
    PATHOBJ* path_;
};

} // namespace rk::test
