// The registry: keys and values of HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER and HKEY_CLASSES_ROOT,
// kept in one file under the system root so that every process using that root shares them.
#include "registry_store.h"
#include "shared_count.h"

#include <rkplatform/strings.h>
#include <rkplatform/system.h>
#include <rkplatform/winbase.h>
#include <rkplatform/winreg.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <mutex>
#include <random>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>
#include <unordered_map>
#include <utility>

namespace rk::platform::registry {

namespace {

// The ordering key: after wide_fold, ASCII a–z move to A–Z, so '_' (0x5F) sorts after 'Z' (0x5A)
// and "ab" sorts before "a_". It is only a key for comparing names; stored names keep their own
// spelling.
char16_t order_unit(char16_t c)
{
    char16_t folded = wide_fold(c);
    return folded >= u'a' && folded <= u'z' ? static_cast<char16_t>(folded - (u'a' - u'A')) : folded;
}

// The 64-bit FNV-1a offset basis and prime used by body_checksum.
constexpr uint64_t kFnvOffset = 0xCBF29CE484222325ull;
constexpr uint64_t kFnvPrime = 0x100000001B3ull;

// Writes `size` low bytes little-endian whatever the host's order, so store files move between
// machines. For example, 0x0102 with size 4 gives 02 01 00 00.
void store_le(uint8_t* out, uint64_t value, size_t size)
{
    for (size_t i = 0; i < size; ++i)
        out[i] = static_cast<uint8_t>(value >> (8 * i));
}

uint64_t load_le(const uint8_t* in, size_t size)
{
    uint64_t value = 0;
    for (size_t i = 0; i < size; ++i)
        value |= static_cast<uint64_t>(in[i]) << (8 * i);
    return value;
}

// Builds the store's body. Integers are little-endian; a name is a u32 unit count followed by 2
// bytes per UTF-16 unit; data is a u32 byte count followed by the raw bytes.
class ByteWriter {
public:
    void u32(uint32_t value) { put(value, 4); }
    void u64(uint64_t value) { put(value, 8); }
    void name(std::u16string_view text)
    {
        u32(static_cast<uint32_t>(text.size()));
        for (char16_t unit : text)
            put(unit, 2);
    }
    void data(std::span<const uint8_t> bytes)
    {
        u32(static_cast<uint32_t>(bytes.size()));
        out_.insert(out_.end(), bytes.begin(), bytes.end());
    }
    std::vector<uint8_t>& bytes() { return out_; }

private:
    void put(uint64_t value, size_t size)
    {
        // Grows the buffer by `size` and writes the bytes in place at the old end.
        size_t at = out_.size();
        out_.resize(at + size);
        store_le(out_.data() + at, value, size);
    }

    std::vector<uint8_t> out_;
};

// Every read checks the bytes left, so a damaged file ends the parse instead of the process.
class ByteReader {
public:
    // Keeps only a view, so the bytes must outlive the reader.
    explicit ByteReader(std::span<const uint8_t> in) : in_(in) {}

    size_t remaining() const { return in_.size() - at_; }
    bool u32(uint32_t& value)
    {
        uint64_t wide = 0;
        bool ok = take(wide, 4);
        // On failure `value` becomes 0 and the caller stops on the false result.
        value = static_cast<uint32_t>(wide);
        return ok;
    }
    bool u64(uint64_t& value) { return take(value, 8); }
    bool name(std::u16string& text, size_t max_units)
    {
        uint32_t units = 0;
        // The count is checked against the limit and against the bytes left before anything is
        // allocated. For example, 10 bytes left allow at most 5 units, so a damaged count cannot
        // ask for a huge string.
        if (!u32(units) || units > max_units || units > remaining() / 2)
            return false;
        text.resize(units);
        for (auto& unit : text) {
            unit = static_cast<char16_t>(load_le(in_.data() + at_, 2));
            at_ += 2;
        }
        return true;
    }
    bool data(std::vector<uint8_t>& bytes)
    {
        uint32_t size = 0;
        // A length larger than what is left ends the parse instead of reading past the span.
        if (!u32(size) || size > remaining())
            return false;
        bytes.assign(in_.begin() + static_cast<std::ptrdiff_t>(at_),
                     in_.begin() + static_cast<std::ptrdiff_t>(at_ + size));
        at_ += size;
        return true;
    }

private:
    bool take(uint64_t& value, size_t size)
    {
        if (remaining() < size)
            return false;
        value = load_le(in_.data() + at_, size);
        at_ += size;
        return true;
    }

    std::span<const uint8_t> in_;
    size_t at_ = 0;
};

// Smallest records a count can stand for; a count larger than the bytes left could hold is damage.
constexpr size_t kMinValueRecord = 4 + 4 + 4;
// Each key record is at least an id (8 bytes), last_write (8) and three u32 counts for the name,
// values and children: 28 bytes. A value record is at least its name count, type and data length:
// 12 bytes.
constexpr size_t kMinKeyRecord = 8 + 8 + 4 + 4 + 4;
// The top is depth 0 and the hives depth 1; their keys may nest kMaxKeyDepth levels below.
constexpr size_t kMaxStoredDepth = kMaxKeyDepth + 1;

// Writes a key and then, depth first, its children in their stored order, which is ascending by
// compare_names. decode_key reads the same order back and checks it.
void encode_key(ByteWriter& out, const Key& key)
{
    out.u64(key.id);
    out.u64(key.last_write);
    out.name(key.name);
    out.u32(static_cast<uint32_t>(key.values.size()));
    for (const auto& value : key.values) {
        out.name(value.name);
        out.u32(value.type);
        out.data(value.data);
    }
    out.u32(static_cast<uint32_t>(key.children.size()));
    for (const auto& child : key.children)
        encode_key(out, child);
}

bool valid_key_name(std::u16string_view name)
{
    return !name.empty() && name.size() <= kMaxKeyName && name.find(u'\\') == std::u16string_view::npos;
}

// The reverse of encode_key, refusing anything encode_key could not have written. Depth is bounded
// so a crafted file cannot nest deep enough to exhaust the stack. Ids must be non-zero and below
// next_id, so ids handed out later never repeat a stored one. On false, `key` may be partly filled
// and the caller throws it away.
bool decode_key(ByteReader& in, Key& key, size_t depth, uint64_t next_id)
{
    if (depth > kMaxStoredDepth)
        return false;
    if (!in.u64(key.id) || !in.u64(key.last_write) || !in.name(key.name, kMaxKeyName))
        return false;
    // Only the top, at depth 0, has an empty name. Every other key needs a valid name.
    if (key.id == 0 || key.id >= next_id || (depth == 0 ? !key.name.empty() : !valid_key_name(key.name)))
        return false;
    uint32_t value_count = 0;
    // For example, 100 bytes left allow at most 8 values (100 / 12), so the resize below stays
    // bounded by the file's size.
    if (!in.u32(value_count) || value_count > in.remaining() / kMinValueRecord)
        return false;
    key.values.resize(value_count);
    for (auto& value : key.values)
        if (!in.name(value.name, kMaxValueName) || !in.u32(value.type) || !in.data(value.data))
            return false;
    uint32_t child_count = 0;
    if (!in.u32(child_count) || child_count > in.remaining() / kMinKeyRecord)
        return false;
    key.children.resize(child_count);
    for (size_t i = 0; i < key.children.size(); ++i) {
        if (!decode_key(in, key.children[i], depth + 1, next_id))
            return false;
        // Children must be strictly ascending. This refuses duplicates and names that differ only
        // in case, and it keeps find_child's binary search correct.
        if (i > 0 && compare_names(key.children[i - 1].name, key.children[i].name) >= 0)
            return false;
    }
    return true;
}

} // namespace

uint64_t body_checksum(std::span<const uint8_t> body)
{
    uint64_t hash = kFnvOffset;
    for (uint8_t b : body) {
        hash ^= b;
        hash *= kFnvPrime;
    }
    return hash;
}

// Compares by order_unit unit by unit, and a shorter name that is a prefix of the other sorts
// first. For example, "Run" against "RUNONCE" agrees on three units and gives -1.
int compare_names(std::u16string_view a, std::u16string_view b)
{
    size_t common = std::min(a.size(), b.size());
    for (size_t i = 0; i < common; ++i) {
        char16_t x = order_unit(a[i]);
        char16_t y = order_unit(b[i]);
        if (x != y)
            return x < y ? -1 : 1;
    }
    if (a.size() == b.size())
        return 0;
    return a.size() < b.size() ? -1 : 1;
}

// Produces the header followed by the body. Each header field is written at its offsetof position,
// so the file layout follows FileHeader's own. The checksum covers only the body.
std::vector<uint8_t> encode(const Image& image)
{
    ByteWriter body;
    encode_key(body, image.top);
    const auto& bytes = body.bytes();

    std::vector<uint8_t> file(sizeof(FileHeader) + bytes.size());
    uint8_t* head = file.data();
    std::memcpy(head + offsetof(FileHeader, magic), kStoreMagic, sizeof kStoreMagic);
    store_le(head + offsetof(FileHeader, version), kStoreVersion, 4);
    store_le(head + offsetof(FileHeader, reserved), 0, 4);
    store_le(head + offsetof(FileHeader, nonce), image.nonce, 8);
    store_le(head + offsetof(FileHeader, generation), image.generation, 8);
    store_le(head + offsetof(FileHeader, next_id), image.next_id, 8);
    store_le(head + offsetof(FileHeader, body_size), bytes.size(), 8);
    store_le(head + offsetof(FileHeader, body_checksum), body_checksum(bytes), 8);
    std::copy(bytes.begin(), bytes.end(), file.begin() + sizeof(FileHeader));
    return file;
}

// Checks only the magic and the version and takes the other fields as they stand. Store::load uses
// it to compare generations without reading the body.
std::optional<FileHeader> decode_header(std::span<const uint8_t> bytes)
{
    if (bytes.size() < sizeof(FileHeader) || std::memcmp(bytes.data(), kStoreMagic, sizeof kStoreMagic) != 0)
        return std::nullopt;
    const uint8_t* head = bytes.data();
    FileHeader header{};
    std::memcpy(header.magic, kStoreMagic, sizeof kStoreMagic);
    header.version = static_cast<uint32_t>(load_le(head + offsetof(FileHeader, version), 4));
    header.reserved = static_cast<uint32_t>(load_le(head + offsetof(FileHeader, reserved), 4));
    header.nonce = load_le(head + offsetof(FileHeader, nonce), 8);
    header.generation = load_le(head + offsetof(FileHeader, generation), 8);
    header.next_id = load_le(head + offsetof(FileHeader, next_id), 8);
    header.body_size = load_le(head + offsetof(FileHeader, body_size), 8);
    header.body_checksum = load_le(head + offsetof(FileHeader, body_checksum), 8);
    if (header.version != kStoreVersion)
        return std::nullopt;
    return header;
}

std::optional<Image> decode(std::span<const uint8_t> bytes)
{
    auto header = decode_header(bytes);
    // The body must be exactly as long as the header says, so a truncated file or one with bytes
    // added is refused here.
    if (!header || header->body_size != bytes.size() - sizeof(FileHeader))
        return std::nullopt;
    auto body = bytes.subspan(sizeof(FileHeader));
    if (body_checksum(body) != header->body_checksum)
        return std::nullopt;

    Image image;
    image.nonce = header->nonce;
    image.generation = header->generation;
    image.next_id = header->next_id;
    ByteReader in(body);
    // Trailing bytes after the top key also mark the file as damaged.
    if (!decode_key(in, image.top, 0, image.next_id) || in.remaining() != 0)
        return std::nullopt;
    return image;
}

} // namespace rk::platform::registry

namespace {

using namespace rk::platform;
using namespace rk::platform::registry;

constexpr std::u16string_view kMachineHive = u"HKEY_LOCAL_MACHINE";
constexpr std::u16string_view kUserHive = u"HKEY_CURRENT_USER";

constexpr const char* kFolderName = "registry";
constexpr const char* kDataFile = "registry.dat";
constexpr const char* kTempFile = "registry.dat.tmp";
constexpr const char* kDamagedFile = "registry.dat.damaged";
constexpr const char* kLockFile = "registry.lock";

// A store larger than this is not one this package wrote.
constexpr off_t kMaxStoreBytes = off_t{64} << 20;

using Path = std::vector<std::u16string>;

// Counts 100-ns ticks since 1601, the platform's FILETIME. For example, tv_sec 0 and tv_nsec 0
// give 11644473600 * 10^7 = 116444736000000000.
uint64_t now_filetime()
{
    constexpr uint64_t kSecondsFrom1601To1970 = 11644473600ull;
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return (static_cast<uint64_t>(now.tv_sec) + kSecondsFrom1601To1970) * 10000000ull +
           static_cast<uint64_t>(now.tv_nsec) / 100;
}

bool sorts_before(const Key& child, std::u16string_view name)
{
    return compare_names(child.name, name) < 0;
}

const Key* find_child(const Key& key, std::u16string_view name)
{
    // The binary search depends on children staying sorted by compare_names. ensure_path inserts
    // in place to keep that, and decode_key checks it.
    auto it = std::lower_bound(key.children.begin(), key.children.end(), name, sorts_before);
    return it != key.children.end() && compare_names(it->name, name) == 0 ? &*it : nullptr;
}

Key* find_child(Key& key, std::u16string_view name)
{
    // The key is non-const, so the pointer the const overload finds can be handed back as mutable.
    return const_cast<Key*>(find_child(std::as_const(key), name));
}

const Key* walk(const Key& from, std::span<const std::u16string> names)
{
    // An empty `names` gives `from` itself.
    const Key* key = &from;
    for (const auto& name : names) {
        key = find_child(*key, name);
        if (!key)
            return nullptr;
    }
    return key;
}

Key* walk(Key& from, std::span<const std::u16string> names)
{
    return const_cast<Key*>(walk(std::as_const(from), names));
}

// Walks down from `from`, creating what is missing; `created` tells whether the last key is new.
Key& ensure_path(Image& image, Key& from, std::span<const std::u16string> names, uint64_t now, bool& created)
{
    // Each missing name is inserted at its sorted place with a new id, and its parent's last_write
    // moves to `now`. The reference returned points into a vector, so any later insert among that
    // key's siblings, or its ancestors' siblings, moves it.
    created = false;
    Key* key = &from;
    for (const auto& name : names) {
        auto at = std::lower_bound(key->children.begin(), key->children.end(), name, sorts_before);
        if (at == key->children.end() || compare_names(at->name, name) != 0) {
            Key fresh;
            fresh.name = name;
            fresh.id = image.next_id++;
            fresh.last_write = now;
            at = key->children.insert(at, std::move(fresh));
            key->last_write = now;
            created = true;
        } else {
            // `created` is reset at every step, so it tells only about the last name. For "A\B"
            // with A new and B then made too it is true; with both present it is false.
            created = false;
        }
        key = &*at;
    }
    return *key;
}

const Value* find_value(const Key& key, std::u16string_view name)
{
    // A linear scan, because values are not sorted: they stay in the order they were added, which
    // is the order enum_value gives.
    for (const auto& value : key.values)
        if (compare_names(value.name, name) == 0)
            return &value;
    return nullptr;
}

Value* find_value(Key& key, std::u16string_view name)
{
    return const_cast<Value*>(find_value(std::as_const(key), name));
}

std::vector<uint8_t> wide_bytes(std::u16string_view text)
{
    // UTF-16 little-endian, two bytes per unit, whatever the host's order.
    std::vector<uint8_t> bytes(text.size() * 2);
    for (size_t i = 0; i < text.size(); ++i) {
        bytes[2 * i] = static_cast<uint8_t>(text[i]);
        bytes[2 * i + 1] = static_cast<uint8_t>(text[i] >> 8);
    }
    return bytes;
}

std::u16string wide_text(std::span<const uint8_t> bytes)
{
    // An odd last byte is dropped. For example, 5 bytes give 2 units.
    std::u16string text(bytes.size() / 2, u'\0');
    for (size_t i = 0; i < text.size(); ++i)
        text[i] = static_cast<char16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
    return text;
}

void set_seed_value(Key& key, std::u16string_view name, DWORD type, std::vector<uint8_t> data)
{
    // Appends without looking for the name, so it suits only keys that were just made.
    key.values.push_back(Value{std::u16string(name), type, std::move(data)});
}

std::vector<uint8_t> sz_data(const std::string& text)
{
    // The terminator is part of the data. For example, "6.3" becomes 4 units, 8 bytes.
    return wide_bytes(to_utf16(text) + u'\0');
}

std::vector<uint8_t> dword_data(DWORD value)
{
    return {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value >> 16),
            static_cast<uint8_t>(value >> 24)};
}

// Skips empty parts, so "\A\\B\" gives {A, B}. An empty path gives no names.
Path split(std::u16string_view path)
{
    Path names;
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find(u'\\', start);
        if (end == std::u16string_view::npos)
            end = path.size();
        if (end > start)
            names.emplace_back(path.substr(start, end - start));
        start = end + 1;
    }
    return names;
}

// The machine's empty keys the print system and the installer expect to find.
constexpr std::u16string_view kSeededKeys[] = {
    u"SOFTWARE\\Classes",
    u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\RunOnce",
    u"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Windows",
    u"SYSTEM\\CurrentControlSet\\Control\\Print\\Printers",
    u"SYSTEM\\CurrentControlSet\\Control\\Print\\Monitors",
    u"SYSTEM\\CurrentControlSet\\Control\\Print\\Environments\\Windows x64\\Drivers\\Version-3",
};

// A new machine: the two hives, the version key and the seeded keys.
Image fresh_image()
{
    std::random_device random;
    Image image;
    // The nonce tells one store from another. A store made again gets a new one, and handles
    // opened in the old store then resolve to key_deleted.
    image.nonce = (static_cast<uint64_t>(random()) << 32) ^ random() ^ now_filetime();
    uint64_t now = now_filetime();
    // The top takes the first id, so the hives and seeded keys get ids after it.
    image.top.id = image.next_id++;
    image.top.last_write = now;
    bool created = false;
    ensure_path(image, image.top, Path{std::u16string(kUserHive)}, now, created);
    // Taken after the other hive exists: adding a sibling moves the hives in memory.
    Key& machine = ensure_path(image, image.top, Path{std::u16string(kMachineHive)}, now, created);
    Key& user = *find_child(image.top, kUserHive);
    // HKEY_CURRENT_USER starts with a Software key.
    ensure_path(image, user, split(u"Software"), now, created);

    for (auto path : kSeededKeys)
        ensure_path(image, machine, split(path), now, created);

    // The version text stopped at "6.3" on the platform; only older systems report their own.
    OsVersion os = reported_os_version();
    // For example, 10.0 reports the text "6.3" and 6.1 reports "6.1". The number and build values
    // below still carry the reported figures.
    bool frozen = os.major > 6 || (os.major == 6 && os.minor >= 3);
    std::string version = frozen ? "6.3" : std::to_string(os.major) + "." + std::to_string(os.minor);
    Key& current = ensure_path(image, machine, split(u"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion"), now, created);
    set_seed_value(current, u"CurrentVersion", REG_SZ, sz_data(version));
    set_seed_value(current, u"CurrentMajorVersionNumber", REG_DWORD, dword_data(os.major));
    set_seed_value(current, u"CurrentMinorVersionNumber", REG_DWORD, dword_data(os.minor));
    set_seed_value(current, u"CurrentBuildNumber", REG_SZ, sz_data(std::to_string(os.build)));
    set_seed_value(current, u"CurrentBuild", REG_SZ, sz_data(std::to_string(os.build)));
    // load compares this generation with the file's, and every changing write raises it.
    image.generation = 1;
    return image;
}

// Unlike the unix_io one, this one can take a new descriptor in reset and can report the result of
// close.
class UniqueFd {
public:
    explicit UniqueFd(int fd = -1) : fd_(fd) {}
    ~UniqueFd() { reset(); }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;

    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    void reset(int fd = -1)
    {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = fd;
    }
    // Closes now and reports the result, which for a written file can carry a write error.
    bool close()
    {
        int fd = std::exchange(fd_, -1);
        return fd < 0 || ::close(fd) == 0;
    }

private:
    int fd_;
};

bool read_all(int fd, std::vector<uint8_t>& bytes)
{
    struct stat info{};
    // The size comes from fstat, so one allocation fits the whole file.
    if (fstat(fd, &info) != 0)
        return false;
    // Anything larger is damage; reading stops short and the parse refuses it.
    bytes.resize(static_cast<size_t>(std::min(info.st_size, kMaxStoreBytes)));
    size_t done = 0;
    // pread at explicit offsets ignores the file position. A file that shrank during the read ends
    // at n == 0 and the vector is cut to what arrived. For example, a 70 MiB file yields 64 MiB,
    // and decode then refuses the body size.
    while (done < bytes.size()) {
        ssize_t n = pread(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0)
            break;
        done += static_cast<size_t>(n);
    }
    bytes.resize(done);
    return true;
}

bool write_all(int fd, std::span<const uint8_t> bytes)
{
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        // A write of 0 counts as failure so the loop cannot spin forever.
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// An flock on the root's lock file, held for the length of one registry operation.
class FileLock {
public:
    // The lock is taken in the constructor, waiting as long as needed. It is released in the
    // destructor only when it was actually taken.
    FileLock(int fd, bool exclusive) : fd_(fd), exclusive_(exclusive) { held_ = take(exclusive); }
    ~FileLock()
    {
        if (held_)
            flock(fd_, LOCK_UN);
    }
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

    bool held() const { return held_; }
    bool exclusive() const { return exclusive_; }
    // flock drops a shared lock before taking the exclusive one, so callers look again after.
    bool upgrade()
    {
        exclusive_ = true;
        // A failed upgrade leaves nothing held, so the destructor does not unlock.
        held_ = take(true);
        return held_;
    }

private:
    bool take(bool exclusive)
    {
        int result;
        // flock waits for the lock, and a signal only restarts the wait.
        do
            result = flock(fd_, exclusive ? LOCK_EX : LOCK_SH);
        while (result != 0 && errno == EINTR);
        return result == 0;
    }

    int fd_;
    bool exclusive_;
    bool held_ = false;
};

// The store file of the current system root. Writes run read-modify-write under an exclusive
// lock, count the change in the lock file (shared by every process through a mapping) and then
// replace the file through a temporary and rename, so a reader only ever sees a whole file. A read
// uses the cached image straight away while the count is the one it was read at; otherwise it
// takes a shared lock (waiting for a writer that has counted its change to finish) and reads the
// file again when its generation has moved. There is no fsync: like the platform's lazy hive
// flush, a change survives the process at once but a machine crash only once the system has
// written it back.
class Store {
public:
    using ReadOp = std::function<Status(const Image&)>;
    using WriteOp = std::function<Status(Image&, bool& changed)>;

    Store() = default;
    Store(const Store&) = delete;
    Store& operator=(const Store&) = delete;

    // The fast path uses the cached image without any file lock when the shared count has not
    // moved since note_count. Otherwise the read takes a shared lock, refreshes the image and
    // notes the count. Registry's mutex_ keeps image_ to one thread at a time.
    Status read(const ReadOp& op)
    {
        if (!attach())
            return Status::cant_read;
        if (image_ && count_.mapped() && count_.load() == seen_)
            return op(*image_);
        FileLock lock(lock_fd_.get(), false);
        if (!lock.held())
            return Status::cant_read;
        if (Status status = refresh(lock); status != Status::ok)
            return status;
        note_count();
        return op(*image_);
    }

    // Runs read-modify-write under the exclusive lock. The operation's status is returned even
    // when nothing changed, a not_found for example, and only a change is written back.
    Status write(const WriteOp& op)
    {
        if (!attach())
            return Status::cant_write;
        FileLock lock(lock_fd_.get(), true);
        if (!lock.held())
            return Status::cant_write;
        if (Status status = refresh(lock); status != Status::ok)
            return status;
        bool changed = false;
        Status status = op(*image_, changed);
        if (changed) {
            // A raised generation lets every other process's load see, from the header alone, that
            // its cached image is old.
            ++image_->generation;
            if (!persist(*image_)) {
                // Dropping the cache makes the next call read the file again rather than trust a
                // change that was never stored.
                image_.reset();
                return Status::cant_write;
            }
        }
        note_count();
        return status;
    }

private:
    // current: image_ matches the file; missing: no file; damaged: its content was refused;
    // failed: the file could not be opened or read.
    enum class Load { current, missing, damaged, failed };

    std::filesystem::path data_path() const { return folder_ / kDataFile; }

    // Follows the process to its current root, and opens the lock file again when the root's
    // registry folder was removed under us. The lock file is looked at once per kLookAgain, so a
    // folder removed and made again is noticed within that time.
    bool attach()
    {
        // The root is asked for on each call, so a process that changes root moves to that root's
        // store at once.
        std::filesystem::path root = system_root();
        auto now = std::chrono::steady_clock::now();
        bool look = now >= next_look_;
        if (look)
            next_look_ = now + kLookAgain;
        // With the same root and an open lock file, the call goes on unless the 100 ms check finds
        // the lock file replaced.
        if (root.native() == root_.native() && lock_fd_ && (!look || lock_file_intact()))
            return true;
        // Everything from the old root is dropped before the new one is used, so no image or count
        // of one root serves another.
        count_.unmap();
        lock_fd_.reset();
        image_.reset();
        root_ = root;
        folder_ = root / kFolderName;
        std::error_code ec;
        // Errors are ignored here and show up as the open below failing.
        std::filesystem::create_directories(folder_, ec);
        lock_fd_.reset(::open((folder_ / kLockFile).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666));
        // Without the shared count every read takes the lock and looks at the file.
        if (lock_fd_)
            count_.map(lock_fd_.get());
        return static_cast<bool>(lock_fd_);
    }

    // Notes the count the cached image is current at; called with the lock held, when no other
    // process can be changing the store.
    void note_count()
    {
        if (count_.mapped())
            seen_ = count_.load();
    }

    bool lock_file_intact() const
    {
        struct stat held{}, named{};
        // The same device and inode mean the name still leads to the file this process locks. A
        // folder removed and made again gives a new inode, and locks on the old file would exclude
        // nobody.
        return fstat(lock_fd_.get(), &held) == 0 && stat((folder_ / kLockFile).c_str(), &named) == 0 &&
               held.st_dev == named.st_dev && held.st_ino == named.st_ino;
    }

    Load load()
    {
        UniqueFd file(::open(data_path().c_str(), O_RDONLY | O_CLOEXEC));
        if (!file)
            return errno == ENOENT ? Load::missing : Load::failed;
        // With an image cached, the header alone decides. A matching nonce and generation mean the
        // file is the one already in memory, and the body is not read.
        if (image_) {
            std::array<uint8_t, sizeof(FileHeader)> head{};
            if (pread(file.get(), head.data(), head.size(), 0) == static_cast<ssize_t>(head.size())) {
                auto header = decode_header(head);
                if (header && header->nonce == image_->nonce && header->generation == image_->generation)
                    return Load::current;
            }
        }
        std::vector<uint8_t> bytes;
        if (!read_all(file.get(), bytes))
            return Load::failed;
        auto image = decode(bytes);
        if (!image) {
            // The cache is dropped, so a damaged store is never served from memory.
            image_.reset();
            return Load::damaged;
        }
        image_ = std::move(image);
        return Load::current;
    }

    // Brings the cached image up to the file; creates the store, or replaces a damaged one,
    // after taking the lock exclusively and looking once more.
    Status refresh(FileLock& lock)
    {
        // Runs at most twice. A shared holder that finds the store missing or damaged upgrades and
        // looks again, because between the two locks another process may have created or repaired
        // the store.
        for (;;) {
            Load state = load();
            if (state == Load::current)
                return Status::ok;
            if (state == Load::failed)
                return Status::cant_read;
            if (!lock.exclusive()) {
                if (!lock.upgrade())
                    return Status::cant_read;
                continue;
            }
            if (state == Load::damaged)
                set_aside_damaged();
            // A missing store, or one set aside as damaged, starts as a new machine and is written
            // at once.
            image_ = fresh_image();
            if (!persist(*image_)) {
                image_.reset();
                return Status::cant_write;
            }
            return Status::ok;
        }
    }

    void set_aside_damaged()
    {
        auto damaged = folder_ / kDamagedFile;
        // rename replaces any earlier damaged copy. When it fails, persist's rename later
        // overwrites the damaged file.
        bool kept = ::rename(data_path().c_str(), damaged.c_str()) == 0;
        std::string message = "registry: the store " + data_path().string() + " is damaged; " +
                              (kept ? "kept as " + damaged.string() + " and " : std::string()) +
                              "started again from a new machine\n";
        OutputDebugStringW(to_utf16(message).c_str());
    }

    // Runs only with the exclusive lock held, from write or from refresh's exclusive branch, which
    // is what lets every process use the one fixed temporary name.
    bool persist(const Image& image)
    {
        auto temp = folder_ / kTempFile;
        std::vector<uint8_t> bytes = encode(image);
        UniqueFd file(::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
        bool ok = file && write_all(file.get(), bytes);
        // close is checked too, since it can report a write error; the file counts as written only
        // when both the writes and the close succeed.
        ok = file.close() && ok;
        // Counted before the file is replaced: a process that sees the new count waits for the
        // lock, and a writer ending here leaves at worst a change counted that did not happen.
        if (ok && count_.mapped())
            count_.bump();
        // The rename replaces the store as one step, so a reader opening the file sees either the
        // old whole store or the new one.
        ok = ok && ::rename(temp.c_str(), data_path().c_str()) == 0;
        if (!ok)
            ::unlink(temp.c_str());
        return ok;
    }

    static constexpr auto kLookAgain = std::chrono::milliseconds(100);

    std::filesystem::path root_;   // system root the state below belongs to
    std::filesystem::path folder_; // root_/registry
    UniqueFd lock_fd_;             // registry.lock in folder_, flock'ed around every access to the file
    SharedCount count_;            // the change count at the start of the lock file
    uint64_t seen_ = 0;            // the count image_ is current at
    std::chrono::steady_clock::time_point next_look_; // when the lock file is looked at again
    std::optional<Image> image_;   // the store as this process last read or wrote it
};

// A key opened by handle. Handles name their key by path and id rather than by pointer, since
// the tree is read again whenever another process changes the store.
struct OpenKey {
    Path path;                     // names from the top down, hive first
    uint64_t id = 0;               // the key's id when opened; 0 for a predefined key
    uint64_t nonce = 0;            // store the key was opened in
    REGSAM access = KEY_ALL_ACCESS; // rights granted when opened
};

// A fixed handle value and the path it names, hive first.
struct PredefinedKey {
    HKEY handle;
    std::u16string_view path;
};

// HKEY_CLASSES_ROOT is a path into HKEY_LOCAL_MACHINE, so both show the same keys.
const PredefinedKey kPredefinedKeys[] = {
    {HKEY_LOCAL_MACHINE, u"HKEY_LOCAL_MACHINE"},
    {HKEY_CURRENT_USER, u"HKEY_CURRENT_USER"},
    {HKEY_CLASSES_ROOT, u"HKEY_LOCAL_MACHINE\\SOFTWARE\\Classes"},
};

// Generic rights and MAXIMUM_ALLOWED as the registry grants them.
REGSAM granted_access(REGSAM asked)
{
    constexpr REGSAM kMaximumAllowed = 0x02000000u;
    // The generic bits, MAXIMUM_ALLOWED and the WOW64 view flags are removed, so both views share
    // one tree. For example, GENERIC_READ | KEY_SET_VALUE grants KEY_READ | KEY_SET_VALUE.
    REGSAM granted = asked & ~(GENERIC_READ | GENERIC_WRITE | GENERIC_EXECUTE | GENERIC_ALL | kMaximumAllowed |
                               KEY_WOW64_32KEY | KEY_WOW64_64KEY);
    if (asked & (GENERIC_READ | GENERIC_EXECUTE))
        granted |= KEY_READ;
    if (asked & GENERIC_WRITE)
        granted |= KEY_WRITE;
    if (asked & (GENERIC_ALL | kMaximumAllowed))
        granted |= KEY_ALL_ACCESS;
    return granted;
}

Path joined(const Path& base, const Path& names)
{
    Path path = base;
    path.insert(path.end(), names.begin(), names.end());
    return path;
}

Status resolve(const Image& image, const OpenKey& open, const Key*& key)
{
    // A predefined key (id 0) goes by path alone. An opened key must belong to the same store and
    // find its own id at its path, so a key deleted and made again under the same name reports
    // key_deleted.
    if (open.id != 0 && open.nonce != image.nonce)
        return Status::key_deleted;
    key = walk(image.top, open.path);
    // A missing predefined key, HKEY_CLASSES_ROOT after its machine key was deleted, is not_found.
    // A missing opened key was deleted.
    if (!key)
        return open.id == 0 ? Status::not_found : Status::key_deleted;
    if (open.id != 0 && key->id != open.id)
        return Status::key_deleted;
    return Status::ok;
}

Status resolve(Image& image, const OpenKey& open, Key*& key)
{
    const Key* found = nullptr;
    Status status = resolve(std::as_const(image), open, found);
    key = const_cast<Key*>(found);
    return status;
}

// Sub-key paths are relative: a leading backslash is refused as the platform does; empty parts
// (a trailing or doubled backslash) are skipped.
Status parse_sub_key(std::u16string_view sub_key, Path& names)
{
    if (!sub_key.empty() && sub_key.front() == u'\\')
        return Status::bad_path;
    // For example, "A\\B\" gives {A, B}, and an empty sub-key gives no names, which names the base
    // key itself.
    names = split(sub_key);
    return Status::ok;
}

enum class DeleteScope {
    leaf,     // RegDeleteKey: the key, which must have no sub-keys
    tree,     // RegDeleteTree with a sub-key, SHDeleteKey: the key and everything below
    contents, // RegDeleteTree without a sub-key: the values and sub-keys, not the key
};

struct KeyInfo {
    size_t sub_keys = 0;
    size_t max_sub_key_len = 0;    // characters, no terminator
    size_t values = 0;
    size_t max_value_name_len = 0; // characters, no terminator
    size_t max_value_len = 0;      // bytes
    uint64_t last_write = 0;
};

enum class Charset { wide, ansi };

size_t name_length(std::u16string_view name, Charset charset)
{
    // ANSI lengths are measured after conversion, so a character that takes two ANSI bytes counts
    // as two.
    return charset == Charset::wide ? name.size() : utf16_to_ansi(name).size();
}

// The process's view of the registry: the store of the current root and the open handles.
class Registry {
public:
    static Registry& instance()
    {
        // A function-local static, built once on first use; C++ makes that first construction
        // thread-safe.
        static Registry registry;
        return registry;
    }

    Status open(uintptr_t parent, std::u16string_view sub_key, REGSAM access, uintptr_t& result)
    {
        std::lock_guard guard(mutex_);
        // lookup returns a copy, so nothing points into open_keys_ while the store callback runs.
        auto base = lookup(parent);
        if (!base)
            return Status::invalid_handle;
        Path names;
        if (Status status = parse_sub_key(sub_key, names); status != Status::ok)
            return status;
        OpenKey opened;
        Status status = store_.read([&](const Image& image) {
            const Key* key = nullptr;
            if (Status s = resolve(image, *base, key); s != Status::ok)
                return s;
            key = walk(*key, names);
            if (!key)
                return Status::not_found;
            // The new handle records the path, the key's id and the store's nonce, so resolve can
            // later tell whether the key is still that same key.
            opened = OpenKey{joined(base->path, names), key->id, image.nonce, granted_access(access)};
            return Status::ok;
        });
        if (status == Status::ok)
            result = add_handle(std::move(opened));
        return status;
    }

    Status create(uintptr_t parent, std::u16string_view sub_key, REGSAM access, uintptr_t& result, bool& created)
    {
        std::lock_guard guard(mutex_);
        auto base = lookup(parent);
        if (!base)
            return Status::invalid_handle;
        Path names;
        if (Status status = parse_sub_key(sub_key, names); status != Status::ok)
            return status;
        // Name lengths are checked here rather than in ensure_path, so nothing too long reaches
        // the store.
        for (const auto& name : names)
            if (name.size() > kMaxKeyName)
                return Status::invalid_parameter;
        // A path counts its hive as one name. For example, below HKEY_CURRENT_USER (path size 1)
        // at most kMaxKeyDepth names fit, which keeps every key within the depth decode_key
        // accepts.
        if (base->path.size() + names.size() > kMaxKeyDepth + 1)
            return Status::invalid_parameter;
        OpenKey opened;
        Status status = store_.write([&](Image& image, bool& changed) {
            uint64_t now = now_filetime();
            Key* key = nullptr;
            // A predefined base may be missing, so it is made by path from the top instead of
            // resolved.
            if (base->id == 0) {
                // Only HKEY_CLASSES_ROOT can be missing, after its machine key was deleted.
                bool made_base = false;
                key = &ensure_path(image, image.top, base->path, now, made_base);
                changed = made_base;
            } else if (Status s = resolve(image, *base, key); s != Status::ok) {
                return s;
            }
            // `created` reports only whether the last key is new; keys made along the way still
            // count as a change below.
            Key& target = ensure_path(image, *key, names, now, created);
            changed = changed || created;
            opened = OpenKey{joined(base->path, names), target.id, image.nonce, granted_access(access)};
            return Status::ok;
        });
        if (status == Status::ok)
            result = add_handle(std::move(opened));
        return status;
    }

    Status close(uintptr_t handle)
    {
        std::lock_guard guard(mutex_);
        // Predefined handles are never stored, so closing one always succeeds. Closing an opened
        // handle twice gives invalid_handle the second time.
        if (predefined(handle))
            return Status::ok;
        return open_keys_.erase(handle) ? Status::ok : Status::invalid_handle;
    }

    // Runs `fn` on the key an open handle names, under the lock, when the handle grants `access`.
    template <class Fn>
    Status read_key(uintptr_t handle, REGSAM access, Fn&& fn)
    {
        std::lock_guard guard(mutex_);
        auto open = lookup(handle);
        if (!open)
            return Status::invalid_handle;
        // Any one bit of `access` is enough. Callers pass a single right.
        if (!(open->access & access))
            return Status::access_denied;
        return store_.read([&](const Image& image) {
            const Key* key = nullptr;
            if (Status s = resolve(image, *open, key); s != Status::ok)
                return s;
            return fn(*key);
        });
    }

    Status query_value(uintptr_t handle, std::u16string_view name, Value& found)
    {
        return read_key(handle, KEY_QUERY_VALUE, [&](const Key& key) {
            const Value* value = find_value(key, name);
            if (!value)
                return Status::not_found;
            // The value is copied while the lock is held, because the cached image may be replaced
            // by the next call.
            found = *value;
            return Status::ok;
        });
    }

    Status set_value(uintptr_t handle, std::u16string_view name, DWORD type, std::vector<uint8_t> data)
    {
        std::lock_guard guard(mutex_);
        auto open = lookup(handle);
        if (!open)
            return Status::invalid_handle;
        if (!(open->access & KEY_SET_VALUE))
            return Status::access_denied;
        // Value names are checked here because set_value's write path would store any length.
        if (name.size() > kMaxValueName)
            return Status::invalid_parameter;
        return store_.write([&](Image& image, bool& changed) {
            Key* key = nullptr;
            if (Status s = resolve(image, *open, key); s != Status::ok)
                return s;
            if (Value* value = find_value(*key, name)) {
                // An existing value keeps its place and its original spelling, since names match
                // without regard to case.
                value->type = type;
                value->data = std::move(data);
            } else {
                key->values.push_back(Value{std::u16string(name), type, std::move(data)});
            }
            key->last_write = now_filetime();
            changed = true;
            return Status::ok;
        });
    }

    Status delete_value(uintptr_t handle, std::u16string_view name)
    {
        std::lock_guard guard(mutex_);
        auto open = lookup(handle);
        if (!open)
            return Status::invalid_handle;
        if (!(open->access & KEY_SET_VALUE))
            return Status::access_denied;
        return store_.write([&](Image& image, bool& changed) {
            Key* key = nullptr;
            if (Status s = resolve(image, *open, key); s != Status::ok)
                return s;
            // At most one value can match, because set_value replaces a value of the same name
            // instead of adding one.
            auto it = std::find_if(key->values.begin(), key->values.end(),
                                   [&](const Value& v) { return compare_names(v.name, name) == 0; });
            if (it == key->values.end())
                return Status::not_found;
            key->values.erase(it);
            key->last_write = now_filetime();
            changed = true;
            return Status::ok;
        });
    }

    Status delete_key(uintptr_t handle, std::u16string_view sub_key, DeleteScope scope)
    {
        std::lock_guard guard(mutex_);
        auto open = lookup(handle);
        if (!open)
            return Status::invalid_handle;
        Path names;
        if (Status status = parse_sub_key(sub_key, names); status != Status::ok)
            return status;
        return store_.write([&](Image& image, bool& changed) {
            Key* base = nullptr;
            if (Status s = resolve(image, *open, base); s != Status::ok)
                return s;
            uint64_t now = now_filetime();
            // Only the key's contents go. The write counts as a change only when something was
            // there, so an empty key is not rewritten.
            if (scope == DeleteScope::contents) {
                changed = !base->values.empty() || !base->children.empty();
                base->values.clear();
                base->children.clear();
                if (changed)
                    base->last_write = now;
                return Status::ok;
            }
            Key* parent = nullptr;
            if (names.empty()) {
                // The handle's own key; the predefined keys and the hives stay.
                if (open->id == 0 || open->path.size() <= 1)
                    return Status::access_denied;
                parent = walk(image.top, std::span(open->path).first(open->path.size() - 1));
                names.push_back(open->path.back());
            } else {
                // The parent of the last name, relative to the handle's key. For example, "A\B"
                // walks to A and deletes B.
                parent = walk(*base, std::span(names).first(names.size() - 1));
            }
            // A missing intermediate key leaves `parent` null, which also counts as not found.
            Key* target = parent ? find_child(*parent, names.back()) : nullptr;
            if (!target)
                return Status::not_found;
            if (scope == DeleteScope::leaf && !target->children.empty())
                return Status::access_denied;
            // The index comes from the pointer's distance into the children vector. The erase
            // removes the whole subtree, and since ids are never reused, handles into it stay
            // key_deleted even if the names are made again.
            parent->children.erase(parent->children.begin() + (target - parent->children.data()));
            parent->last_write = now;
            changed = true;
            return Status::ok;
        });
    }

    Status enum_key(uintptr_t handle, size_t index, std::u16string& name, uint64_t& last_write)
    {
        return read_key(handle, KEY_ENUMERATE_SUB_KEYS, [&](const Key& key) {
            // The index follows the sorted order of sub-keys. A key added or deleted between calls
            // shifts the later indices.
            if (index >= key.children.size())
                return Status::no_more_items;
            name = key.children[index].name;
            last_write = key.children[index].last_write;
            return Status::ok;
        });
    }

    Status enum_value(uintptr_t handle, size_t index, Value& found)
    {
        return read_key(handle, KEY_QUERY_VALUE, [&](const Key& key) {
            // The index follows the order in which values were first set.
            if (index >= key.values.size())
                return Status::no_more_items;
            found = key.values[index];
            return Status::ok;
        });
    }

    Status query_info(uintptr_t handle, Charset charset, KeyInfo& info)
    {
        return read_key(handle, KEY_QUERY_VALUE, [&](const Key& key) {
            info = KeyInfo{};
            info.sub_keys = key.children.size();
            for (const auto& child : key.children)
                info.max_sub_key_len = std::max(info.max_sub_key_len, name_length(child.name, charset));
            info.values = key.values.size();
            for (const auto& value : key.values) {
                info.max_value_name_len = std::max(info.max_value_name_len, name_length(value.name, charset));
                info.max_value_len = std::max(info.max_value_len, value.data.size());
            }
            info.last_write = key.last_write;
            return Status::ok;
        });
    }

private:
    Registry() = default;

    static const PredefinedKey* predefined(uintptr_t handle)
    {
        for (const auto& key : kPredefinedKeys)
            if (reinterpret_cast<uintptr_t>(key.handle) == handle)
                return &key;
        return nullptr;
    }

    std::optional<OpenKey> lookup(uintptr_t handle) const
    {
        // Predefined keys are built fresh each time, with id 0, nonce 0 and every right.
        if (const auto* key = predefined(handle))
            return OpenKey{split(key->path), 0, 0, KEY_ALL_ACCESS};
        auto it = open_keys_.find(handle);
        if (it == open_keys_.end())
            return std::nullopt;
        return it->second;
    }

    uintptr_t add_handle(OpenKey key)
    {
        // Handles are multiples of 4 like the platform's, far below the predefined values.
        uintptr_t handle = next_handle_;
        next_handle_ += 4;
        open_keys_.emplace(handle, std::move(key));
        return handle;
    }

    std::mutex mutex_; // one registry call at a time in this process; guards everything below
    Store store_;
    std::unordered_map<uintptr_t, OpenKey> open_keys_;
    uintptr_t next_handle_ = 0x1000;
};

LSTATUS to_lstatus(Status status)
{
    switch (status) {
    case Status::ok:
        return ERROR_SUCCESS;
    case Status::invalid_handle:
        return ERROR_INVALID_HANDLE;
    case Status::not_found:
        return ERROR_FILE_NOT_FOUND;
    case Status::key_deleted:
        return ERROR_KEY_DELETED;
    case Status::access_denied:
        return ERROR_ACCESS_DENIED;
    case Status::bad_path:
        return ERROR_BAD_PATHNAME;
    case Status::invalid_parameter:
        return ERROR_INVALID_PARAMETER;
    case Status::no_more_items:
        return ERROR_NO_MORE_ITEMS;
    case Status::cant_read:
        return ERROR_CANTREAD;
    case Status::cant_write:
        return ERROR_CANTWRITE;
    }
    // Reached only for a value outside the listed ones.
    return ERROR_GEN_FAILURE;
}

uintptr_t handle_value(HKEY key)
{
    return reinterpret_cast<uintptr_t>(key);
}

bool is_string_type(DWORD type)
{
    return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ;
}

std::u16string from_ansi(LPCSTR text)
{
    // A null name becomes the empty name, which is the key's default value.
    return text ? ansi_to_utf16(text) : std::u16string();
}

// String data crosses the ANSI calls as one byte per character and is stored as UTF-16.
std::vector<uint8_t> ansi_data_to_wide(std::span<const uint8_t> bytes)
{
    // The whole byte range is converted, so a terminator the caller included stays part of the
    // stored text.
    return wide_bytes(ansi_to_utf16(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size())));
}

std::vector<uint8_t> wide_data_to_ansi(std::span<const uint8_t> bytes)
{
    // The UTF-16 bytes stored are turned back into ANSI text for the ANSI calls.
    std::string text = utf16_to_ansi(wide_text(bytes));
    return {text.begin(), text.end()};
}

// Hands a value's data to a caller: a size query without a buffer, ERROR_MORE_DATA with the
// size needed when the buffer is short. The bytes go out as stored; no terminator is added.
LSTATUS put_data(DWORD value_type, std::span<const uint8_t> bytes, LPDWORD type, LPBYTE data, LPDWORD data_size)
{
    if (type)
        *type = value_type;
    // Without a size pointer only the type is reported.
    if (!data_size)
        return ERROR_SUCCESS;
    auto needed = static_cast<DWORD>(bytes.size());
    if (data) {
        // For example, a 10-byte value with *data_size 8 returns ERROR_MORE_DATA and sets
        // *data_size to 10. With no buffer the same size comes back with ERROR_SUCCESS.
        if (*data_size < needed) {
            *data_size = needed;
            return ERROR_MORE_DATA;
        }
        std::copy(bytes.begin(), bytes.end(), data);
    }
    *data_size = needed;
    return ERROR_SUCCESS;
}

// Names go out with a terminator; the size is in characters, given with room for the
// terminator and returned without it.
template <class Char>
LSTATUS put_name(std::basic_string_view<Char> name, Char* buffer, LPDWORD size)
{
    if (!buffer || !size)
        return ERROR_INVALID_PARAMETER;
    // The size must leave room for the terminator. For example, "Run" needs *size of at least 4
    // and gets 3 back; with 3 the call returns ERROR_MORE_DATA and leaves *size unchanged.
    if (*size <= name.size())
        return ERROR_MORE_DATA;
    std::copy(name.begin(), name.end(), buffer);
    buffer[name.size()] = Char{};
    *size = static_cast<DWORD>(name.size());
    return ERROR_SUCCESS;
}

// This registry keeps no class names: an empty one goes out.
template <class Char>
void put_empty_class(Char* class_name, LPDWORD class_size)
{
    // A terminator is written only when the buffer has room for one character.
    if (class_name && class_size && *class_size > 0)
        class_name[0] = Char{};
    if (class_size)
        *class_size = 0;
}

void put_filetime(uint64_t ticks, LPFILETIME time)
{
    if (time) {
        // The 64-bit tick count is split into the low and high 32-bit halves of FILETIME.
        time->dwLowDateTime = static_cast<DWORD>(ticks);
        time->dwHighDateTime = static_cast<DWORD>(ticks >> 32);
    }
}

LSTATUS open_key(HKEY key, std::u16string_view sub_key, REGSAM access, PHKEY result)
{
    if (!result)
        return ERROR_INVALID_PARAMETER;
    *result = nullptr;
    uintptr_t opened = 0;
    Status status = Registry::instance().open(handle_value(key), sub_key, access, opened);
    if (status == Status::ok)
        *result = reinterpret_cast<HKEY>(opened);
    return to_lstatus(status);
}

LSTATUS create_key(HKEY key, std::u16string_view sub_key, REGSAM access, PHKEY result, LPDWORD disposition)
{
    if (!result)
        return ERROR_INVALID_PARAMETER;
    *result = nullptr;
    uintptr_t opened = 0;
    bool created = false;
    Status status = Registry::instance().create(handle_value(key), sub_key, access, opened, created);
    if (status == Status::ok) {
        *result = reinterpret_cast<HKEY>(opened);
        if (disposition)
            *disposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
    }
    return to_lstatus(status);
}

LSTATUS query_value(HKEY key, std::u16string_view name, LPDWORD reserved, Charset charset, LPDWORD type,
                    LPBYTE data, LPDWORD data_size)
{
    if (reserved || (data && !data_size))
        return ERROR_INVALID_PARAMETER;
    Value value;
    Status status = Registry::instance().query_value(handle_value(key), name, value);
    if (status != Status::ok)
        return to_lstatus(status);
    // String data goes out as ANSI text, so the size reported is that of the converted bytes. For
    // example, UTF-16 "abc\0" is stored in 8 bytes and goes out in 4 when each character takes one
    // byte.
    if (charset == Charset::ansi && is_string_type(value.type))
        value.data = wide_data_to_ansi(value.data);
    return put_data(value.type, value.data, type, data, data_size);
}

LSTATUS set_value(HKEY key, std::u16string_view name, Charset charset, DWORD type, const BYTE* data,
                  DWORD data_size)
{
    // Null data with a non-zero size is refused. Null data with size 0 stores an empty value.
    if (!data && data_size > 0)
        return ERROR_NOACCESS;
    std::span<const uint8_t> given(data, data ? data_size : 0);
    std::vector<uint8_t> stored = charset == Charset::ansi && is_string_type(type)
                                      ? ansi_data_to_wide(given)
                                      : std::vector<uint8_t>(given.begin(), given.end());
    return to_lstatus(Registry::instance().set_value(handle_value(key), name, type, std::move(stored)));
}

LSTATUS delete_key(HKEY key, std::u16string_view sub_key, DeleteScope scope)
{
    return to_lstatus(Registry::instance().delete_key(handle_value(key), sub_key, scope));
}

LSTATUS query_info(HKEY key, Charset charset, LPDWORD sub_keys, LPDWORD max_sub_key_len, LPDWORD max_class_len,
                   LPDWORD values, LPDWORD max_value_name_len, LPDWORD max_value_len,
                   LPDWORD security_descriptor, LPFILETIME last_write)
{
    KeyInfo info;
    Status status = Registry::instance().query_info(handle_value(key), charset, info);
    if (status != Status::ok)
        return to_lstatus(status);
    // Each output is optional; a null pointer is skipped.
    auto put = [](LPDWORD out, size_t value) {
        if (out)
            *out = static_cast<DWORD>(value);
    };
    put(sub_keys, info.sub_keys);
    put(max_sub_key_len, info.max_sub_key_len);
    // No class names are kept, so their longest length is 0.
    put(max_class_len, 0);
    put(values, info.values);
    put(max_value_name_len, info.max_value_name_len);
    put(max_value_len, info.max_value_len);
    // No security descriptors are kept.
    put(security_descriptor, 0);
    put_filetime(info.last_write, last_write);
    return ERROR_SUCCESS;
}

} // namespace

RKAPI LSTATUS RegOpenKeyExW(HKEY key, LPCWSTR sub_key, DWORD, REGSAM access, PHKEY result)
{
    // The options argument is not used.
    return open_key(key, wide_view(sub_key), access, result);
}

RKAPI LSTATUS RegOpenKeyExA(HKEY key, LPCSTR sub_key, DWORD, REGSAM access, PHKEY result)
{
    return open_key(key, from_ansi(sub_key), access, result);
}

RKAPI LSTATUS RegCreateKeyExW(HKEY key, LPCWSTR sub_key, DWORD, LPWSTR, DWORD, REGSAM access,
                              LPSECURITY_ATTRIBUTES, PHKEY result, LPDWORD disposition)
{
    // The class, options and security attributes are not used. A key is made with no class and no
    // descriptor.
    return create_key(key, wide_view(sub_key), access, result, disposition);
}

RKAPI LSTATUS RegCreateKeyExA(HKEY key, LPCSTR sub_key, DWORD, LPSTR, DWORD, REGSAM access,
                              LPSECURITY_ATTRIBUTES, PHKEY result, LPDWORD disposition)
{
    return create_key(key, from_ansi(sub_key), access, result, disposition);
}

RKAPI LSTATUS RegCloseKey(HKEY key)
{
    return to_lstatus(Registry::instance().close(handle_value(key)));
}

RKAPI LSTATUS RegQueryValueExW(HKEY key, LPCWSTR value_name, LPDWORD reserved, LPDWORD type, LPBYTE data,
                               LPDWORD data_size)
{
    return query_value(key, wide_view(value_name), reserved, Charset::wide, type, data, data_size);
}

RKAPI LSTATUS RegQueryValueExA(HKEY key, LPCSTR value_name, LPDWORD reserved, LPDWORD type, LPBYTE data,
                               LPDWORD data_size)
{
    return query_value(key, from_ansi(value_name), reserved, Charset::ansi, type, data, data_size);
}

RKAPI LSTATUS RegSetValueExW(HKEY key, LPCWSTR value_name, DWORD, DWORD type, const BYTE* data, DWORD data_size)
{
    return set_value(key, wide_view(value_name), Charset::wide, type, data, data_size);
}

RKAPI LSTATUS RegSetValueExA(HKEY key, LPCSTR value_name, DWORD, DWORD type, const BYTE* data, DWORD data_size)
{
    return set_value(key, from_ansi(value_name), Charset::ansi, type, data, data_size);
}

RKAPI LSTATUS RegDeleteValueW(HKEY key, LPCWSTR value_name)
{
    return to_lstatus(Registry::instance().delete_value(handle_value(key), wide_view(value_name)));
}

RKAPI LSTATUS RegDeleteValueA(HKEY key, LPCSTR value_name)
{
    return to_lstatus(Registry::instance().delete_value(handle_value(key), from_ansi(value_name)));
}

RKAPI LSTATUS RegDeleteKeyW(HKEY key, LPCWSTR sub_key)
{
    // A null sub-key is refused. An empty one names the handle's own key, which may be deleted
    // only when it has no sub-keys.
    if (!sub_key)
        return ERROR_INVALID_PARAMETER;
    return delete_key(key, wide_view(sub_key), DeleteScope::leaf);
}

RKAPI LSTATUS RegDeleteKeyA(HKEY key, LPCSTR sub_key)
{
    if (!sub_key)
        return ERROR_INVALID_PARAMETER;
    return delete_key(key, from_ansi(sub_key), DeleteScope::leaf);
}

RKAPI LSTATUS RegDeleteTreeW(HKEY key, LPCWSTR sub_key)
{
    // A null sub-key clears the key's contents and keeps the key. Any non-null one, even an empty
    // string, deletes the named key with everything below it.
    return delete_key(key, wide_view(sub_key), sub_key ? DeleteScope::tree : DeleteScope::contents);
}

RKAPI LSTATUS RegDeleteTreeA(HKEY key, LPCSTR sub_key)
{
    return delete_key(key, from_ansi(sub_key), sub_key ? DeleteScope::tree : DeleteScope::contents);
}

RKAPI LSTATUS SHDeleteKeyW(HKEY key, LPCWSTR sub_key)
{
    return delete_key(key, wide_view(sub_key), DeleteScope::tree);
}

RKAPI LSTATUS SHDeleteKeyA(HKEY key, LPCSTR sub_key)
{
    // A null or empty sub-key gives no names, so the handle's own key is deleted with everything
    // below it.
    return delete_key(key, from_ansi(sub_key), DeleteScope::tree);
}

RKAPI LSTATUS RegEnumKeyExW(HKEY key, DWORD index, LPWSTR name, LPDWORD name_size, LPDWORD reserved,
                            LPWSTR class_name, LPDWORD class_size, LPFILETIME last_write)
{
    // The name buffer and its size are required; the class and time are optional.
    if (reserved || !name || !name_size)
        return ERROR_INVALID_PARAMETER;
    std::u16string found;
    uint64_t written = 0;
    Status status = Registry::instance().enum_key(handle_value(key), index, found, written);
    if (status != Status::ok)
        return to_lstatus(status);
    // When the name does not fit, the class and time outputs are left untouched.
    LSTATUS result = put_name<WCHAR>(found, name, name_size);
    if (result == ERROR_SUCCESS) {
        put_empty_class(class_name, class_size);
        put_filetime(written, last_write);
    }
    return result;
}

RKAPI LSTATUS RegEnumKeyExA(HKEY key, DWORD index, LPSTR name, LPDWORD name_size, LPDWORD reserved,
                            LPSTR class_name, LPDWORD class_size, LPFILETIME last_write)
{
    if (reserved || !name || !name_size)
        return ERROR_INVALID_PARAMETER;
    std::u16string found;
    uint64_t written = 0;
    Status status = Registry::instance().enum_key(handle_value(key), index, found, written);
    if (status != Status::ok)
        return to_lstatus(status);
    // The name is converted first, so the size check applies to the ANSI form.
    LSTATUS result = put_name<CHAR>(utf16_to_ansi(found), name, name_size);
    if (result == ERROR_SUCCESS) {
        put_empty_class(class_name, class_size);
        put_filetime(written, last_write);
    }
    return result;
}

RKAPI LSTATUS RegEnumValueW(HKEY key, DWORD index, LPWSTR name, LPDWORD name_size, LPDWORD reserved, LPDWORD type,
                            LPBYTE data, LPDWORD data_size)
{
    if (reserved || !name || !name_size || (data && !data_size))
        return ERROR_INVALID_PARAMETER;
    Value value;
    Status status = Registry::instance().enum_value(handle_value(key), index, value);
    if (status != Status::ok)
        return to_lstatus(status);
    // When the name does not fit, the data is not written at all.
    LSTATUS result = put_name<WCHAR>(value.name, name, name_size);
    if (result != ERROR_SUCCESS)
        return result;
    // Data goes out as stored, so string values come back as UTF-16 bytes.
    return put_data(value.type, value.data, type, data, data_size);
}

RKAPI LSTATUS RegQueryInfoKeyA(HKEY key, LPSTR class_name, LPDWORD class_size, LPDWORD reserved, LPDWORD sub_keys,
                               LPDWORD max_sub_key_len, LPDWORD max_class_len, LPDWORD values,
                               LPDWORD max_value_name_len, LPDWORD max_value_len, LPDWORD security_descriptor,
                               LPFILETIME last_write)
{
    // reserved must be null, as the platform requires.
    if (reserved)
        return ERROR_INVALID_PARAMETER;
    LSTATUS result = query_info(key, Charset::ansi, sub_keys, max_sub_key_len, max_class_len, values,
                                max_value_name_len, max_value_len, security_descriptor, last_write);
    if (result == ERROR_SUCCESS)
        put_empty_class(class_name, class_size);
    return result;
}

RKAPI LSTATUS RegQueryInfoKeyW(HKEY key, LPWSTR class_name, LPDWORD class_size, LPDWORD reserved, LPDWORD sub_keys,
                               LPDWORD max_sub_key_len, LPDWORD max_class_len, LPDWORD values,
                               LPDWORD max_value_name_len, LPDWORD max_value_len, LPDWORD security_descriptor,
                               LPFILETIME last_write)
{
    if (reserved)
        return ERROR_INVALID_PARAMETER;
    LSTATUS result = query_info(key, Charset::wide, sub_keys, max_sub_key_len, max_class_len, values,
                                max_value_name_len, max_value_len, security_descriptor, last_write);
    if (result == ERROR_SUCCESS)
        put_empty_class(class_name, class_size);
    return result;
}
