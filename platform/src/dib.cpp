// One-bit bitmap files and memory device contexts: the BMP reader, CreateCompatibleDC,
// CreateBitmap, GetDIBits and the memory-DC side of StretchDIBits, SelectObject, DeleteObject and
// DeleteDC. A memory bitmap is an engine surface, so a DIB is scaled onto it by the engine's own
// EngStretchBlt, as on a printer's surface.
#include <rkplatform/winbase.h>
#include <rkplatform/winddi.h>
#include <rkplatform/winerror.h>
#include <rkplatform/wingdi_dib.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <utility>
#include <cstdlib>
#include <unordered_map>

namespace rk::platform {

namespace {

// The size of the file header in front of the body. `check` measures its offsets from after these
// bytes, so a file's bits offset minus 14 is an offset into the body.
constexpr size_t kFileHeaderSize = 14;
constexpr uint16_t kBitmapType = 0x4D42; // "BM"
// A header of this size is the core form. Its width, height, planes and bit count are 16-bit
// fields, and its colour entries are three bytes each.
constexpr uint32_t kCoreHeaderSize = 12;

// Reads two bytes little-endian, so the bytes 0x42, 0x4D give 0x4D42. The caller must have two
// bytes readable at p.
uint16_t le16(const uint8_t* p)
{
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}

// Reads four bytes little-endian. The caller must have four bytes readable at p.
uint32_t le32(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

// Every accepted size other than the core one is at least 40. Once `check` knows header_size fits
// in the body, its reads at offsets up to 35 stay inside the header.
bool known_header_size(uint32_t size)
{
    // BITMAPCOREHEADER, BITMAPINFOHEADER, its two extensions with colour masks, V4 and V5.
    return size == kCoreHeaderSize || size == 40 || size == 52 || size == 56 || size == 108 || size == 124;
}

// Sets the thread's last error and yields an empty result, so each refusal is a single return
// statement.
template <class T>
std::optional<T> refused(DWORD error)
{
    SetLastError(error);
    return std::nullopt;
}

// Rows of a one-bit DIB are padded to whole 32-bit words. Width 1 gives 4 bytes, 32 gives 4, 33
// gives 8 and 100 gives 16.
size_t dib_stride(LONG width)
{
    return (static_cast<size_t>(width) + 31) / 32 * 4;
}

// ---------------------------------------------------------------------------------------------
// Memory DCs and their bitmaps.

// A one-bit bitmap: an engine surface, rows top to bottom.
struct MemoryBitmap {
    // The surface is owned by this record and deleted by the destructor.
    HSURF surface = nullptr;
    LONG width = 0;
    LONG height = 0;
    bool stock = false;   // the 1 x 1 bitmap every new DC starts with: never deleted
    HDC selected_in = nullptr; // the DC it is selected into

    // Runs when the last shared_ptr goes. A stretch or GetDIBits holding a copy keeps the surface
    // alive after DeleteObject has erased the table entry.
    ~MemoryBitmap()
    {
        if (surface != nullptr)
            EngDeleteSurface(surface);
    }
};

struct MemoryDc {
    // The handle that SelectObject hands back when another bitmap replaces this one.
    HGDIOBJ bitmap_handle = nullptr;
    std::shared_ptr<MemoryBitmap> bitmap;
    // Passed unchanged to EngStretchBlt as the stretch mode.
    int stretch_mode = BLACKONWHITE;
};

struct MemoryTables {
    std::mutex lock; // guards every field below and every MemoryBitmap::selected_in
    std::unordered_map<uintptr_t, std::shared_ptr<MemoryDc>> dcs;
    std::unordered_map<uintptr_t, std::shared_ptr<MemoryBitmap>> bitmaps;
    // Created on the first CreateCompatibleDC and shared by every DC.
    HGDIOBJ stock_bitmap = nullptr;
    // Handles of their own range, apart from the printer DCs' and the engine's, stepping by 4 as
    // the platform's do.
    uintptr_t next = 0x0DB00000;

    // Both maps draw from this one counter, so no handle is ever both a DC and a bitmap. It gives
    // 0x0DB00000, 0x0DB00004 and so on. The caller must hold the lock.
    uintptr_t new_handle()
    {
        const uintptr_t value = next;
        next += 4;
        return value;
    }
};

// A function-local static is built once, on first use, even when several threads call at the same
// time.
MemoryTables& memory_tables()
{
    static MemoryTables instance; // process-wide; guarded by instance.lock
    return instance;
}

// Returns null when the engine cannot create the surface. Passing no bits leaves the memory to the
// engine, and BMF_TOPDOWN makes row 0 the top row.
std::shared_ptr<MemoryBitmap> make_bitmap(LONG width, LONG height)
{
    auto bitmap = std::make_shared<MemoryBitmap>();
    bitmap->surface = reinterpret_cast<HSURF>(
        EngCreateBitmap({width, height}, 0, BMF_1BPP, BMF_TOPDOWN, nullptr));
    if (bitmap->surface == nullptr)
        return nullptr;
    bitmap->width = width;
    bitmap->height = height;
    return bitmap;
}

// Called with the tables' lock held.
HGDIOBJ stock_bitmap(MemoryTables& t)
{
    // The stock flag keeps selected_in unset for this bitmap, so any number of DCs can hold it,
    // and DeleteObject leaves it in the table.
    if (t.stock_bitmap == nullptr) {
        auto bitmap = make_bitmap(1, 1);
        if (bitmap == nullptr)
            return nullptr;
        bitmap->stock = true;
        t.stock_bitmap = reinterpret_cast<HGDIOBJ>(t.new_handle());
        t.bitmaps.emplace(reinterpret_cast<uintptr_t>(t.stock_bitmap), std::move(bitmap));
    }
    return t.stock_bitmap;
}

// Returns a shared_ptr copy, so callers can keep using the record after they release the lock.
std::shared_ptr<MemoryDc> find_dc(MemoryTables& t, HDC dc)
{
    auto it = t.dcs.find(reinterpret_cast<uintptr_t>(dc));
    return it == t.dcs.end() ? nullptr : it->second;
}

std::shared_ptr<MemoryBitmap> find_bitmap(MemoryTables& t, HGDIOBJ object)
{
    auto it = t.bitmaps.find(reinterpret_cast<uintptr_t>(object));
    return it == t.bitmaps.end() ? nullptr : it->second;
}

// A surface locked for one call.
class Locked {
public:
    // EngLockSurface may fail and leave obj_ null, so every user checks get() before drawing.
    explicit Locked(HSURF surface) : obj_(EngLockSurface(surface)) {}
    ~Locked()
    {
        if (obj_ != nullptr)
            EngUnlockSurface(obj_);
    }
    // Copying is forbidden so that each successful lock is unlocked exactly once.
    Locked(const Locked&) = delete;
    Locked& operator=(const Locked&) = delete;
    SURFOBJ* get() const { return obj_; }

private:
    SURFOBJ* obj_;
};

// The nearest of black (0) and white (0xFFFFFF) to a colour-table entry.
ULONG mono_colour(const RGBQUAD& c)
{
    // The weights 30, 59 and 11 add up to 100, so the cut-off is a luminance of 128. Grey
    // (128,128,128) gives 12800 and turns white. (127,127,127) gives 12700 and turns black. Pure
    // red gives 7650 and turns black.
    return c.rgbRed * 30 + c.rgbGreen * 59 + c.rgbBlue * 11 >= 128 * 100 ? 0xFFFFFFu : 0u;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// The BMP reader.

std::optional<BitmapFile> BitmapFile::check(std::vector<uint8_t> body, uint32_t bits_offset)
{
    const size_t size = body.size();
    // The body starts at the info header. Fewer than 4 bytes cannot even hold its size field.
    if (size < 4)
        return refused<BitmapFile>(ERROR_INVALID_DATA);
    const uint8_t* p = body.data();
    const uint32_t header_size = le32(p);
    // The size is checked against the body before any field is read, so every later read of the
    // header stays in bounds.
    if (!known_header_size(header_size) || header_size > size)
        return refused<BitmapFile>(ERROR_INVALID_DATA);

    const bool core = header_size == kCoreHeaderSize;
    int64_t width, height;
    uint32_t planes, bit_count, compression = BI_RGB, colours_used = 0;
    if (core) {
        // Core dimensions are unsigned 16-bit values. A core file therefore never has a negative
        // height and is always read bottom-up.
        width = le16(p + 4);
        height = le16(p + 6);
        planes = le16(p + 8);
        bit_count = le16(p + 10);
    } else {
        // The cast goes through int32_t so that a negative height, which marks a top-down DIB,
        // keeps its sign.
        width = static_cast<int32_t>(le32(p + 4));
        height = static_cast<int32_t>(le32(p + 8));
        planes = le16(p + 12);
        bit_count = le16(p + 14);
        compression = le32(p + 16);
        colours_used = le32(p + 32);
    }
    // int64_t holds the absolute value even of INT32_MIN.
    const int64_t rows = height < 0 ? -height : height;
    // Only uncompressed, single-plane, one-bit images with at most two colour entries are
    // accepted. Both sides must lie between 1 and kLargestSide.
    if (planes != 1 || bit_count != 1 || compression != BI_RGB || width < 1 || width > kLargestSide ||
        rows < 1 || rows > kLargestSide || colours_used > 2)
        return refused<BitmapFile>(ERROR_INVALID_DATA);

    // The colour table follows the header; the dots follow the table, and every row of them lies
    // in the bytes read.
    const uint64_t entries = colours_used == 0 ? 2 : colours_used;
    // Core entries are three-byte triples; the other headers use four-byte RGBQUADs.
    const uint64_t entry_size = core ? 3 : 4;
    // For a 40-byte header with two entries, the table ends at 40 + 2 * 4 = 48.
    const uint64_t table_end = header_size + entries * entry_size;
    const uint64_t stride = dib_stride(static_cast<LONG>(width));
    // A smaller bits offset would underflow the subtraction below.
    if (bits_offset < kFileHeaderSize)
        return refused<BitmapFile>(ERROR_INVALID_DATA);
    const uint64_t dots = bits_offset - kFileHeaderSize;
    // For example, width 100 and 10 rows give stride 16. With a bits offset of 62, dots is 48 and
    // the body needs at least 48 + 160 = 208 bytes. The sums are done in uint64_t.
    if (table_end > size || dots < table_end || dots + stride * static_cast<uint64_t>(rows) > size)
        return refused<BitmapFile>(ERROR_INVALID_DATA);

    // Whatever header the file had, the result always carries a plain 40-byte BITMAPINFOHEADER.
    BitmapFile file;
    BITMAPINFOHEADER& h = file.info_.info.bmiHeader;
    h.biSize = sizeof(BITMAPINFOHEADER);
    h.biWidth = static_cast<LONG>(width);
    h.biHeight = static_cast<LONG>(height);
    h.biPlanes = 1;
    h.biBitCount = 1;
    h.biCompression = BI_RGB;
    // The image size is computed from the stride and row count, never taken from the file.
    h.biSizeImage = static_cast<DWORD>(stride * static_cast<uint64_t>(rows));
    if (!core) {
        // Only the longer headers have resolution fields; a core file leaves them at their
        // defaults.
        h.biXPelsPerMeter = static_cast<LONG>(le32(p + 24));
        h.biYPelsPerMeter = static_cast<LONG>(le32(p + 28));
    }
    // Always two entries, even when the file lists one.
    h.biClrUsed = 2;
    for (uint64_t i = 0; i < entries; ++i) {
        const uint8_t* entry = p + header_size + i * entry_size;
        // Both a file entry and an RGBQUAD start blue, green, red, so the bytes are copied in
        // order with a zero reserved byte.
        file.colour(i) = RGBQUAD{entry[0], entry[1], entry[2], 0};
    }
    file.body_ = std::move(body);
    // Stored relative to the body, which no longer includes the file header.
    file.bits_offset_ = static_cast<size_t>(dots);
    file.stride_ = static_cast<size_t>(stride);
    return file;
}

std::optional<BitmapFile> BitmapFile::parse(std::span<const uint8_t> file)
{
    // At least the file header must be present before its type and sizes are read.
    if (file.size() < kFileHeaderSize || le16(file.data()) != kBitmapType)
        return refused<BitmapFile>(ERROR_INVALID_DATA);
    const uint32_t stated = le32(file.data() + 2);
    if (stated < kFileHeaderSize)
        return refused<BitmapFile>(ERROR_INVALID_DATA);
    // The stated size is trusted only up to the span's end. A stated 1000 bytes in a 600-byte span
    // reads 600, and a smaller stated size drops the trailing bytes.
    const size_t length = std::min<size_t>(stated, file.size());
    // The cap is checked before the copy below allocates.
    if (length > kLargestFile)
        return refused<BitmapFile>(ERROR_NOT_ENOUGH_MEMORY);
    const auto body = file.subspan(kFileHeaderSize, length - kFileHeaderSize);
    try {
        // Copying the body into a vector can throw bad_alloc. The bits offset is the field at byte
        // 10 of the file header.
        return check(std::vector<uint8_t>(body.begin(), body.end()), le32(file.data() + 10));
    } catch (const std::bad_alloc&) {
        return refused<BitmapFile>(ERROR_NOT_ENOUGH_MEMORY);
    }
}

std::optional<BitmapFile> BitmapFile::read(LPCWSTR path)
{
    HANDLE handle = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                                nullptr);
    // On failure CreateFileW's own last error stays in place.
    if (handle == INVALID_HANDLE_VALUE)
        return std::nullopt;
    // Closes the handle on every return path below.
    struct Closer {
        HANDLE handle;
        ~Closer() { CloseHandle(handle); }
    } closer{handle};

    DWORD size_high = 0;
    // GetFileSize also returns INVALID_FILE_SIZE for a real size whose low word is 0xFFFFFFFF.
    // Clearing the last error first tells the two cases apart.
    SetLastError(ERROR_SUCCESS);
    const DWORD size = GetFileSize(handle, &size_high);
    if (size == INVALID_FILE_SIZE && GetLastError() != ERROR_SUCCESS)
        return std::nullopt;
    uint8_t header[kFileHeaderSize];
    DWORD got = 0;
    if (!ReadFile(handle, header, sizeof header, &got, nullptr))
        return std::nullopt;
    // A short read means the file is too small to hold a file header.
    if (got != sizeof header || le16(header) != kBitmapType)
        return refused<BitmapFile>(ERROR_INVALID_DATA);
    const uint32_t stated = le32(header + 2);
    if (stated < kFileHeaderSize)
        return refused<BitmapFile>(ERROR_INVALID_DATA);
    // The size field is believed only as far as the file reaches.
    const uint64_t real = static_cast<uint64_t>(size_high) << 32 | size;
    const uint64_t length = std::min<uint64_t>(stated, real);
    if (length > kLargestFile)
        return refused<BitmapFile>(ERROR_NOT_ENOUGH_MEMORY);
    std::vector<uint8_t> body;
    try {
        // length is at least 14, because stated is at least 14 and 14 bytes were already read, so
        // the subtraction cannot underflow.
        body.resize(static_cast<size_t>(length) - kFileHeaderSize);
    } catch (const std::bad_alloc&) {
        return refused<BitmapFile>(ERROR_NOT_ENOUGH_MEMORY);
    }
    if (!ReadFile(handle, body.data(), static_cast<DWORD>(body.size()), &got, nullptr))
        return std::nullopt;
    body.resize(got); // a file cut short since its size was taken holds no more than this
    return check(std::move(body), le32(header + 10));
}

// ---------------------------------------------------------------------------------------------
// The memory-DC side of the DC calls.

bool is_memory_dc(HDC dc)
{
    auto& t = memory_tables();
    // The lock is held only for the lookup; the answer can be out of date once it returns.
    std::lock_guard guard(t.lock);
    return find_dc(t, dc) != nullptr;
}

bool is_memory_bitmap(HGDIOBJ object)
{
    auto& t = memory_tables();
    std::lock_guard guard(t.lock);
    return find_bitmap(t, object) != nullptr;
}

int memory_dc_stretch_dib_bits(HDC dc, int x_dest, int y_dest, int dest_width, int dest_height, int x_src,
                               int y_src, int src_width, int src_height, const void* bits, const BITMAPINFO* info,
                               UINT usage, DWORD rop)
{
    // The target and mode are copied under the lock, and all drawing happens after the lock is
    // released. The shared_ptr keeps the surface alive even if the bitmap is deselected and
    // deleted meanwhile.
    std::shared_ptr<MemoryBitmap> target;
    int mode = BLACKONWHITE;
    {
        auto& t = memory_tables();
        std::lock_guard guard(t.lock);
        auto found = find_dc(t, dc);
        if (found == nullptr) {
            SetLastError(ERROR_INVALID_HANDLE);
            return 0;
        }
        target = found->bitmap;
        mode = found->stretch_mode;
    }
    // Zero sizes are refused, but negative sizes pass through to the engine rectangles below.
    if (bits == nullptr || info == nullptr || usage != DIB_RGB_COLORS || dest_width == 0 || dest_height == 0 ||
        src_width == 0 || src_height == 0 || info->bmiHeader.biSize < sizeof(BITMAPINFOHEADER)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    const BITMAPINFOHEADER& h = info->bmiHeader;
    // Only the ROP3 byte in bits 16 to 23 is compared with SRCCOPY's; the low word is ignored.
    if (((rop >> 16) & 0xFF) != (SRCCOPY >> 16) || h.biBitCount != 1 || h.biPlanes != 1 ||
        h.biCompression != BI_RGB || h.biWidth <= 0 || h.biHeight == 0 || h.biWidth > BitmapFile::kLargestSide ||
        h.biHeight < -BitmapFile::kLargestSide || h.biHeight > BitmapFile::kLargestSide) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return 0;
    }

    // The caller's dots, read in place as an engine bitmap in the DIB's row order; the engine
    // only reads a transfer's source.
    const bool top_down = h.biHeight < 0;
    const LONG rows = top_down ? -h.biHeight : h.biHeight;
    const auto source_handle = reinterpret_cast<HSURF>(
        EngCreateBitmap({h.biWidth, rows}, static_cast<LONG>(dib_stride(h.biWidth)), BMF_1BPP,
                        (top_down ? BMF_TOPDOWN : 0) | BMF_USERMEM, const_cast<void*>(bits)));
    if (source_handle == nullptr)
        return 0;
    BOOL ok = FALSE;
    {
        // Both surfaces stay locked until the end of this block, which closes before the source
        // surface is deleted.
        Locked source(source_handle), destination(target->surface);
        if (source.get() != nullptr && destination.get() != nullptr) {
            // biClrUsed 0 means two entries, and larger counts are capped at two. An index with no
            // entry stays black: with biClrUsed 1, index 1 draws black.
            const DWORD colours = h.biClrUsed == 0 ? 2 : std::min<DWORD>(h.biClrUsed, 2);
            ULONG table[2] = {0, 0};
            for (DWORD i = 0; i < colours; ++i)
                table[i] = mono_colour(info->bmiColors[i]);
            XLATEOBJ xlate{};
            // A two-entry table maps source index 0 and 1 to destination dot values.
            xlate.flXlate = XO_TABLE;
            xlate.cEntries = 2;
            xlate.pulXlate = table;
            // DIB lines count from the bottom in a bottom-up DIB; the engine's rows from the top.
            const LONG top = top_down ? y_src : rows - y_src - src_height;
            // In a bottom-up DIB of 100 rows, y_src 10 with src_height 20 gives top 70. The source
            // rectangle then covers engine rows 70 to 89.
            RECTL source_rect{x_src, top, x_src + src_width, top + src_height};
            RECTL target_rect{x_dest, y_dest, x_dest + dest_width, y_dest + dest_height};
            // There is no clip, mask or brush, so the whole target rectangle is drawn through the
            // colour table with the DC's stretch mode.
            ok = EngStretchBlt(destination.get(), source.get(), nullptr, nullptr, &xlate, nullptr, nullptr,
                               &target_rect, &source_rect, nullptr, static_cast<ULONG>(mode));
        }
    }
    EngDeleteSurface(source_handle);
    // On success the result is the number of source scan lines.
    return ok ? std::abs(src_height) : 0;
}

HGDIOBJ memory_dc_select_object(HDC dc, HGDIOBJ object)
{
    auto& t = memory_tables();
    std::lock_guard guard(t.lock);
    auto found = find_dc(t, dc);
    auto bitmap = find_bitmap(t, object);
    if (found == nullptr || bitmap == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    // Selecting the bitmap that is already selected changes nothing and returns its own handle.
    if (found->bitmap == bitmap)
        return object;
    // A bitmap other than the stock one may be selected into only one DC at a time; the stock
    // bitmap may be in any number.
    if (!bitmap->stock && bitmap->selected_in != nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    // The outgoing bitmap is released so that it can be selected elsewhere or deleted.
    if (!found->bitmap->stock)
        found->bitmap->selected_in = nullptr;
    if (!bitmap->stock)
        bitmap->selected_in = dc;
    found->bitmap = std::move(bitmap);
    // Returns the handle of the bitmap the DC held before.
    return std::exchange(found->bitmap_handle, object);
}

BOOL memory_dc_delete_object(HGDIOBJ object)
{
    std::shared_ptr<MemoryBitmap> released; // its surface is deleted outside the lock
    auto& t = memory_tables();
    // The guard is declared after `released`, so it is destroyed first. The lock is released
    // before the surface is deleted by released's destructor.
    std::lock_guard guard(t.lock);
    auto it = t.bitmaps.find(reinterpret_cast<uintptr_t>(object));
    if (it == t.bitmaps.end()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // DeleteObject on the stock bitmap succeeds but keeps it in the table.
    if (it->second->stock)
        return TRUE;
    // A bitmap still selected into a DC is refused, and this refusal sets no last error.
    if (it->second->selected_in != nullptr)
        return FALSE;
    released = std::move(it->second);
    t.bitmaps.erase(it);
    return TRUE;
}

BOOL memory_dc_delete(HDC dc)
{
    auto& t = memory_tables();
    std::lock_guard guard(t.lock);
    auto it = t.dcs.find(reinterpret_cast<uintptr_t>(dc));
    if (it == t.dcs.end()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // Frees the DC's bitmap for another DC. The bitmap stays in the table until DeleteObject.
    if (!it->second->bitmap->stock)
        it->second->bitmap->selected_in = nullptr;
    t.dcs.erase(it);
    return TRUE;
}

} // namespace rk::platform

using namespace rk::platform;

// The given DC is ignored. Every memory DC starts with the shared stock bitmap.
RKAPI HDC CreateCompatibleDC(HDC) try {
    auto& t = memory_tables();
    std::lock_guard guard(t.lock);
    HGDIOBJ initial = stock_bitmap(t);
    if (initial == nullptr)
        return nullptr;
    auto dc = std::make_shared<MemoryDc>();
    dc->bitmap_handle = initial;
    dc->bitmap = find_bitmap(t, initial);
    const uintptr_t handle = t.new_handle();
    t.dcs.emplace(handle, std::move(dc));
    return reinterpret_cast<HDC>(handle);
} catch (const std::bad_alloc&) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
}

RKAPI HBITMAP CreateBitmap(int width, int height, UINT planes, UINT bits_per_pel, const void* bits) try {
    if (planes != 1 || bits_per_pel != 1) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return nullptr;
    }
    if (width <= 0 || height <= 0 || width > BitmapFile::kLargestSide || height > BitmapFile::kLargestSide) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto bitmap = make_bitmap(width, height);
    if (bitmap == nullptr)
        return nullptr;
    if (bits != nullptr) {
        Locked surface(bitmap->surface);
        if (surface.get() == nullptr)
            return nullptr;
        // Only the bytes holding the dots are copied from each row.
        const size_t row_bytes = (static_cast<size_t>(width) + 7) / 8;
        // Caller rows are padded to 16 bits, not 32. Width 17 gives row_bytes 3 and given_stride
        // 4; width 10 gives 2 for both.
        const size_t given_stride = (static_cast<size_t>(width) + 15) / 16 * 2;
        auto* from = static_cast<const uint8_t*>(bits);
        auto* to = static_cast<uint8_t*>(surface.get()->pvScan0);
        for (int y = 0; y < height; ++y)
            std::memcpy(to + y * static_cast<ptrdiff_t>(surface.get()->lDelta), from + y * given_stride, row_bytes);
    }
    // The lock is taken only to register the handle, after the surface has been filled.
    auto& t = memory_tables();
    std::lock_guard guard(t.lock);
    const uintptr_t handle = t.new_handle();
    t.bitmaps.emplace(handle, std::move(bitmap));
    return reinterpret_cast<HBITMAP>(handle);
} catch (const std::bad_alloc&) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
}

RKAPI int GetDIBits(HDC dc, HBITMAP handle, UINT start, UINT lines, LPVOID bits, LPBITMAPINFO info, UINT usage)
{
    std::shared_ptr<MemoryBitmap> bitmap;
    {
        auto& t = memory_tables();
        std::lock_guard guard(t.lock);
        // The DC is only checked to be a memory DC; its selected bitmap plays no part.
        if (find_dc(t, dc) == nullptr) {
            SetLastError(ERROR_INVALID_HANDLE);
            return 0;
        }
        bitmap = find_bitmap(t, handle);
    }
    if (bitmap == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    if (info == nullptr || usage != DIB_RGB_COLORS || info->bmiHeader.biSize < sizeof(BITMAPINFOHEADER)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    BITMAPINFOHEADER& h = info->bmiHeader;
    const size_t stride = dib_stride(bitmap->width);
    // A query: with no bits and biBitCount 0, only the header is filled in and the result is 1.
    if (bits == nullptr && h.biBitCount == 0) {
        h.biWidth = bitmap->width;
        h.biHeight = bitmap->height;
        h.biPlanes = 1;
        h.biBitCount = 1;
        h.biCompression = BI_RGB;
        h.biSizeImage = static_cast<DWORD>(stride * static_cast<size_t>(bitmap->height));
        return 1;
    }
    // The requested width must match the bitmap's. Only the height's sign is used, to choose the
    // row order.
    if (h.biBitCount != 1 || h.biCompression != BI_RGB || h.biWidth != bitmap->width || h.biHeight == 0) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return 0;
    }
    // The platform's colour table of a one-bit bitmap: black, then white.
    RGBQUAD* colours = info->bmiColors;
    colours[0] = RGBQUAD{0, 0, 0, 0};
    colours[1] = RGBQUAD{255, 255, 255, 0};
    h.biSizeImage = static_cast<DWORD>(stride * static_cast<size_t>(bitmap->height));
    const UINT height = static_cast<UINT>(bitmap->height);
    const UINT copied = start < height ? std::min(lines, height - start) : 0;
    // Without bits, the colour table and image size are still filled in and the line count is
    // returned.
    if (bits == nullptr)
        return static_cast<int>(copied);

    Locked surface(bitmap->surface);
    if (surface.get() == nullptr)
        return 0;
    const bool top_down = h.biHeight < 0;
    const size_t row_bytes = (static_cast<size_t>(bitmap->width) + 7) / 8;
    // The bits past the last dot of a row read as 0, as the padding after it does.
    const auto last_byte = static_cast<uint8_t>(0xFF00u >> ((bitmap->width - 1) % 8 + 1));
    auto* out = static_cast<uint8_t*>(bits);
    const auto* scan0 = static_cast<const uint8_t*>(surface.get()->pvScan0);
    for (UINT line = 0; line < copied; ++line) {
        const UINT dib_line = start + line;
        const UINT row = top_down ? dib_line : height - 1 - dib_line;
        // Output rows are packed at the DIB stride from the start of bits, with the first row
        // being line `start`.
        uint8_t* to = out + line * stride;
        std::memcpy(to, scan0 + static_cast<ptrdiff_t>(row) * surface.get()->lDelta, row_bytes);
        to[row_bytes - 1] &= last_byte;
        std::memset(to + row_bytes, 0, stride - row_bytes);
    }
    return static_cast<int>(copied);
}
