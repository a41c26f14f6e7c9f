// Engine surfaces: bitmap layouts, caller memory, locking and deleting, association, erasing and
// palettes.
#include "gdi_fixtures.h"

#include <rkplatform/windows.h>

#include <cstring>
#include <vector>

using rk::test::TestSurface;

namespace {

struct Layout {
    const char* name;
    ULONG format;
    FLONG flags;
    LONG width;
    // Rows are padded to 4 bytes: 5 dots of 24 bits take 15 bytes, padded to 16, and 33 dots of 1
    // bit take 5 bytes, padded to 8.
    LONG pitch; // rows padded to 4 bytes
};

constexpr Layout kLayouts[] = {
    {"24-bit top-down", BMF_24BPP, BMF_TOPDOWN, 5, 16},
    {"24-bit bottom-up", BMF_24BPP, 0, 5, 16},
    {"1-bit top-down", BMF_1BPP, BMF_TOPDOWN, 33, 8},
    {"1-bit bottom-up, not zeroed", BMF_1BPP, BMF_NOZEROINIT, 33, 8},
};

} // namespace

// In a bottom-up bitmap lDelta is negative and pvScan0 points at the last row in memory, two
// pitches in for three rows.
TEST(EngineSurface, BitmapLayoutsPlaceTheFirstRowAndStepAsTheFlagsSay)
{
    for (const auto& layout : kLayouts) {
        SCOPED_TRACE(layout.name);
        TestSurface surface(layout.width, 3, layout.format, layout.flags);
        SURFOBJ* s = surface.get();
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->iBitmapFormat, layout.format);
        EXPECT_EQ(s->iType, STYPE_BITMAP);
        EXPECT_EQ(s->hsurf, surface.handle());
        EXPECT_EQ(s->sizlBitmap.cx, layout.width);
        EXPECT_EQ(s->cjBits, static_cast<ULONG>(layout.pitch * 3));
        bool top_down = (layout.flags & BMF_TOPDOWN) != 0;
        EXPECT_EQ(s->lDelta, top_down ? layout.pitch : -layout.pitch);
        BYTE* first_in_memory = static_cast<BYTE*>(s->pvBits);
        EXPECT_EQ(static_cast<BYTE*>(s->pvScan0), top_down ? first_in_memory : first_in_memory + 2 * layout.pitch);

        // Row 0 as drawn is the first row of a top-down bitmap and the last of a bottom-up one.
        surface.set(0, 0, 1);
        BYTE* written = top_down ? first_in_memory : first_in_memory + 2 * layout.pitch;
        // Setting value 1 writes 1 into the blue byte of a 24-bit dot and bit 0x80 of a 1-bit one.
        // Either way the row's first byte becomes nonzero, even in the bitmap that is not zeroed.
        EXPECT_NE(*written, 0);
    }
}

TEST(EngineSurface, NewBitmapsStartBlack)
{
    TestSurface colour(4, 4, BMF_24BPP);
    TestSurface mono(4, 4, BMF_1BPP);
    EXPECT_EQ(colour.count(rk::test::kBlack), 16);
    EXPECT_EQ(mono.count(0), 16);
}

// Each 8-byte row holds two 3-byte dots. Erasing dot (1, 1) writes row 1 at offset 8 + 3, in blue,
// green, red order, and byte 0 keeps 0xAA because caller memory is not cleared.
TEST(EngineSurface, CallerMemoryIsDrawnInPlace)
{
    std::vector<BYTE> memory(8 * 2, 0xAA);
    HSURF handle =
        reinterpret_cast<HSURF>(EngCreateBitmap({2, 2}, 8, BMF_24BPP, BMF_TOPDOWN | BMF_USERMEM, memory.data()));
    ASSERT_NE(handle, nullptr);
    SURFOBJ* s = EngLockSurface(handle);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->pvBits, memory.data());
    RECTL dot{1, 1, 2, 2};
    EXPECT_TRUE(EngEraseSurface(s, &dot, 0x112233));
    EXPECT_EQ(memory[8 + 3], 0x33);
    EXPECT_EQ(memory[8 + 4], 0x22);
    EXPECT_EQ(memory[8 + 5], 0x11);
    EXPECT_EQ(memory[0], 0xAA);
    EngUnlockSurface(s);
    EXPECT_TRUE(EngDeleteSurface(handle));
}

TEST(EngineSurface, BadBitmapRequestsFail)
{
    struct Case {
        const char* name;
        SIZEL size;
        LONG width_bytes;
        ULONG format;
    };
    // The 8-bit format is refused, as are a zero width and a negative height. Width bytes 11 fall
    // short of the 4 x 3 = 12 bytes four 24-bit dots need.
    const Case cases[] = {
        {"8-bit", {4, 4}, 0, BMF_8BPP},
        {"no width", {0, 4}, 0, BMF_24BPP},
        {"negative height", {4, -1}, 0, BMF_1BPP},
        {"rows shorter than the dots", {4, 4}, 11, BMF_24BPP},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetLastError(rk::test::kLastErrorSentinel);
        EXPECT_EQ(EngCreateBitmap(c.size, c.width_bytes, c.format, BMF_TOPDOWN, nullptr), nullptr);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    }
}

TEST(EngineSurface, LockingAndDeletingFollowTheHandle)
{
    HSURF handle = reinterpret_cast<HSURF>(EngCreateBitmap({2, 2}, 0, BMF_1BPP, BMF_TOPDOWN, nullptr));
    // Locking the same handle twice yields the same SURFOBJ, and each lock needs its own unlock.
    SURFOBJ* first = EngLockSurface(handle);
    SURFOBJ* second = EngLockSurface(handle);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first, second);
    EngUnlockSurface(second);
    EXPECT_TRUE(EngDeleteSurface(handle));

    // The lock still held keeps the bits usable after the handle is gone.
    RECTL all{0, 0, 2, 2};
    EXPECT_TRUE(EngEraseSurface(first, &all, 0xFFFFFFFF));
    EngUnlockSurface(first);

    SetLastError(rk::test::kLastErrorSentinel);
    // Once the handle is deleted and its last lock is released, the handle neither locks nor
    // deletes again.
    EXPECT_EQ(EngLockSurface(handle), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    EXPECT_FALSE(EngDeleteSurface(handle));
}

TEST(EngineSurface, AssociationRecordsTheEngineDevice)
{
    TestSurface surface(2, 2, BMF_24BPP);
    // The handle is only compared, never used, so any non-null value will do.
    HDEV hdev = reinterpret_cast<HDEV>(static_cast<uintptr_t>(0x4711));
    EXPECT_TRUE(EngAssociateSurface(surface.handle(), hdev, HOOK_BITBLT | HOOK_TEXTOUT));
    EXPECT_EQ(surface.get()->hdev, hdev);

    SetLastError(rk::test::kLastErrorSentinel);
    EXPECT_FALSE(EngAssociateSurface(surface.handle(), nullptr, HOOK_BITBLT));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    // A handle that names no surface is refused.
    EXPECT_FALSE(EngAssociateSurface(reinterpret_cast<HSURF>(static_cast<uintptr_t>(0x99)), hdev, 0));
}

TEST(EngineSurface, EraseFillsTheRectangleInsideTheSurface)
{
    struct Case {
        const char* name;
        ULONG format;
        ULONG color;
        ULONG dot; // the dot value the colour gives
    };
    const Case cases[] = {
        {"24-bit colour", BMF_24BPP, 0x0080FF, 0x0080FF},
        {"1-bit white from 0xFFFFFFFF", BMF_1BPP, 0xFFFFFFFF, 1},
        {"1-bit white from 0xFFFFFF", BMF_1BPP, 0xFFFFFF, 1},
        {"1-bit black", BMF_1BPP, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestSurface surface(6, 4, c.format);
        // The surface starts with the opposite value, so a count of 4 counts only what the erase
        // painted.
        surface.fill(c.dot == 0 ? (surface.mono() ? 1 : rk::test::kWhite) : 0);
        ULONG uniq = surface.get()->iUniq;
        // Clipped to the 6 x 4 surface, the rectangle keeps x 4..5 and y 2..3, which is 4 dots.
        RECTL rect{4, 2, 9, 7}; // reaches past the right and bottom edges
        ASSERT_TRUE(EngEraseSurface(surface.get(), &rect, c.color));
        EXPECT_EQ(surface.count(c.dot), 4);
        EXPECT_EQ(surface.at(5, 3), c.dot);
        EXPECT_NE(surface.at(3, 3), c.dot);
        // Erasing must change iUniq so that the surface reads as changed.
        EXPECT_NE(surface.get()->iUniq, uniq);
    }
}

TEST(EngineSurface, PalettesAreMadeByModeAndDeletedOnce)
{
    ULONG colors[] = {RGB(0, 0, 0), RGB(255, 255, 255)};
    HPALETTE indexed = EngCreatePalette(PAL_INDEXED, 2, colors, 0, 0, 0);
    HPALETTE bgr = EngCreatePalette(PAL_BGR, 0, nullptr, 0, 0, 0);
    EXPECT_NE(indexed, nullptr);
    EXPECT_NE(bgr, nullptr);
    EXPECT_NE(indexed, bgr);
    SetLastError(rk::test::kLastErrorSentinel);
    // An indexed palette with no colours is refused.
    EXPECT_EQ(EngCreatePalette(PAL_INDEXED, 0, nullptr, 0, 0, 0), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_TRUE(EngDeletePalette(indexed));
    EXPECT_TRUE(EngDeletePalette(bgr));
    // A second delete of the same palette fails.
    EXPECT_FALSE(EngDeletePalette(bgr));
}
