// The registry's key tree as this process holds it, and the file image that every process using
// the same system root reads and writes (registry/registry.dat under the root).
#pragma once

#include <rkplatform/wintypes.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace rk::platform::registry {

// Outcome of a registry operation; the exported functions turn it into the platform's code.
enum class Status {
    ok,
    invalid_handle,    // not an open key and not a predefined one
    not_found,         // key or value missing
    key_deleted,       // the key a handle was opened on has been deleted since
    access_denied,     // key with sub-keys, a predefined key, or a handle without the right
    bad_path,          // sub-key path that starts with a backslash
    invalid_parameter, // name too long, key nested too deep
    no_more_items,     // enumeration index past the end
    cant_read,         // the store could not be read from the root
    cant_write,        // a change could not be written to the root
};

// The platform's limits on names and nesting.
constexpr size_t kMaxKeyName = 255;
constexpr size_t kMaxValueName = 16383;
constexpr size_t kMaxKeyDepth = 512;

struct Value {
    std::u16string name;       // as first set; empty for the key's default value
    DWORD type = 0;            // REG_* code as the caller gave it
    std::vector<uint8_t> data; // bytes as stored; the string types hold UTF-16
};

struct Key {
    std::u16string name;       // as created; empty only for the store's unnamed top
    uint64_t id = 0;           // unique in its store and never reused, so a re-created key differs
    uint64_t last_write = 0;   // FILETIME ticks of the last change to its values or sub-key list
    std::vector<Value> values; // in the order they were first set
    std::vector<Key> children; // sorted by compare_names, as the platform enumerates them
};

// The whole store. Its top key is unnamed; its children are the hives "HKEY_LOCAL_MACHINE" and
// "HKEY_CURRENT_USER" (HKEY_CLASSES_ROOT is the machine's SOFTWARE\Classes).
struct Image {
    uint64_t nonce = 0;      // random, chosen when the store is created: tells stores apart
    uint64_t generation = 0; // raised by every write, so readers know when to read again
    uint64_t next_id = 1;    // next Key::id to hand out
    Key top;                 // the key tree
};

// Orders and matches names as the platform does: without case (simple folding, compared in
// upper case), keeping the case the name was created with.
int compare_names(std::u16string_view a, std::u16string_view b);

// The file starts with this header, all fields little-endian. The body that follows is one key
// record, recursively: id u64, last_write u64, name, value count u32, values, child count u32,
// children; a value is name, type u32, data size u32, data; a name is its length in UTF-16
// units (u32) and the units.
struct FileHeader {
    uint8_t magic[8];       // kStoreMagic
    uint32_t version;       // kStoreVersion
    uint32_t reserved;      // zero
    uint64_t nonce;         // Image::nonce
    uint64_t generation;    // Image::generation
    uint64_t next_id;       // Image::next_id
    uint64_t body_size;     // bytes after the header; the file ends there
    uint64_t body_checksum; // body_checksum() of the body
};
static_assert(sizeof(FileHeader) == 56);
static_assert(offsetof(FileHeader, version) == 8);
static_assert(offsetof(FileHeader, nonce) == 16);
static_assert(offsetof(FileHeader, generation) == 24);
static_assert(offsetof(FileHeader, next_id) == 32);
static_assert(offsetof(FileHeader, body_size) == 40);
static_assert(offsetof(FileHeader, body_checksum) == 48);

constexpr uint8_t kStoreMagic[8] = {'R', 'K', 'R', 'E', 'G', 0x0D, 0x0A, 0x1A};
constexpr uint32_t kStoreVersion = 1;

// The checksum stored in FileHeader::body_checksum: 64-bit FNV-1a.
uint64_t body_checksum(std::span<const uint8_t> body);

std::vector<uint8_t> encode(const Image& image);
// Reads a whole file back; empty for anything damaged (short, bad checksum, bad structure).
std::optional<Image> decode(std::span<const uint8_t> bytes);
// Only the header, to learn whether a cached image is still current; the body is not checked.
std::optional<FileHeader> decode_header(std::span<const uint8_t> bytes);

} // namespace rk::platform::registry
