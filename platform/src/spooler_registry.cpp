// The spooler's plumbing: registry keys and values, the print environments and their folders, and
// the layout of information records in callers' buffers.
#include "spooler.h"

#include <rkplatform/strings.h>
#include <rkplatform/system.h>

#include <array>
#include <cstring>

namespace rk::platform::spooler {

// Sets the error as the thread's last error, ERROR_SUCCESS included, and returns TRUE only for
// ERROR_SUCCESS.
BOOL finish(DWORD error)
{
    SetLastError(error);
    return error == ERROR_SUCCESS ? TRUE : FALSE;
}

RegKey::~RegKey()
{
    if (key_ != nullptr)
        RegCloseKey(key_);
}

// The key held now is closed before taking the other's. The other is then emptied so its
// destructor closes nothing.
RegKey& RegKey::operator=(RegKey&& other) noexcept
{
    if (this != &other) {
        if (key_ != nullptr)
            RegCloseKey(key_);
        key_ = other.key_;
        other.key_ = nullptr;
    }
    return *this;
}

// Paths are relative to HKEY_LOCAL_MACHINE. On failure the RegKey holds null, which the readers
// below treat as empty rather than as an error.
RegKey RegKey::open(std::u16string_view path, REGSAM access, LSTATUS* error)
{
    std::u16string name(path);
    HKEY key = nullptr;
    LSTATUS status = RegOpenKeyExW(HKEY_LOCAL_MACHINE, name.c_str(), 0, access, &key);
    if (error != nullptr)
        *error = status;
    return RegKey(status == ERROR_SUCCESS ? key : nullptr);
}

// Opens the key, creating it and any missing parents if needed, always with KEY_ALL_ACCESS.
RegKey RegKey::create(std::u16string_view path, LSTATUS* error)
{
    std::u16string name(path);
    HKEY key = nullptr;
    LSTATUS status =
        RegCreateKeyExW(HKEY_LOCAL_MACHINE, name.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr);
    if (error != nullptr)
        *error = status;
    return RegKey(status == ERROR_SUCCESS ? key : nullptr);
}

std::optional<std::vector<BYTE>> RegKey::bytes(std::u16string_view name, DWORD* type) const
{
    if (key_ == nullptr)
        return std::nullopt;
    std::u16string value(name);
    DWORD kind = 0;
    DWORD size = 0;
    // The first query passes no buffer and only learns the size. The second may report fewer
    // bytes, hence the resize. If the value grew in between, the second query fails and nullopt is
    // returned.
    if (RegQueryValueExW(key_, value.c_str(), nullptr, &kind, nullptr, &size) != ERROR_SUCCESS)
        return std::nullopt;
    std::vector<BYTE> data(size);
    if (RegQueryValueExW(key_, value.c_str(), nullptr, &kind, data.data(), &size) != ERROR_SUCCESS)
        return std::nullopt;
    data.resize(size);
    if (type != nullptr)
        *type = kind;
    return data;
}

namespace {

// An odd trailing byte is dropped. For example, 7 bytes give 3 units.
std::u16string units_of(const std::vector<BYTE>& data)
{
    std::u16string text(data.size() / sizeof(WCHAR), u'\0');
    std::memcpy(text.data(), data.data(), text.size() * sizeof(WCHAR));
    return text;
}

} // namespace

std::u16string RegKey::text(std::u16string_view name) const
{
    DWORD type = 0;
    auto data = bytes(name, &type);
    if (!data || (type != REG_SZ && type != REG_EXPAND_SZ))
        return {};
    std::u16string text = units_of(*data);
    // Stored text may or may not end in a terminator, so it is cut at the first zero unit. For
    // example, 10 bytes holding "abc" and two zeros become "abc".
    text.resize(wide_length(text.c_str(), text.size()));
    return text;
}

// Anything that is not a 4-byte REG_DWORD, including a missing value, gives fallback.
DWORD RegKey::number(std::u16string_view name, DWORD fallback) const
{
    DWORD type = 0;
    auto data = bytes(name, &type);
    if (!data || type != REG_DWORD || data->size() != sizeof(DWORD))
        return fallback;
    DWORD value;
    std::memcpy(&value, data->data(), sizeof value);
    return value;
}

std::vector<std::u16string> RegKey::strings(std::u16string_view name) const
{
    DWORD type = 0;
    auto data = bytes(name, &type);
    std::vector<std::u16string> out;
    if (!data || type != REG_MULTI_SZ)
        return out;
    std::u16string all = units_of(*data);
    size_t start = 0;
    // Entries are split at each zero unit. The first empty entry ends the list, so an empty string
    // inside the list cuts it short. A final entry with no terminator is still returned.
    while (start < all.size()) {
        size_t end = all.find(u'\0', start);
        if (end == std::u16string::npos)
            end = all.size();
        if (end == start)
            break; // the empty string that ends the list
        out.push_back(all.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

std::vector<std::u16string> RegKey::subkeys() const
{
    std::vector<std::u16string> out;
    if (key_ == nullptr)
        return out;
    // index advances on every round, so a name that is too long is skipped and the next one is
    // read. Any status other than success or ERROR_MORE_DATA ends the loop.
    for (DWORD index = 0;; ++index) {
        std::array<WCHAR, 512> name{};
        DWORD length = static_cast<DWORD>(name.size());
        LSTATUS status = RegEnumKeyExW(key_, index, name.data(), &length, nullptr, nullptr, nullptr, nullptr);
        if (status == ERROR_MORE_DATA)
            continue; // a name longer than any the spooler writes
        if (status != ERROR_SUCCESS)
            break;
        out.emplace_back(name.data(), length);
    }
    return out;
}

std::vector<std::u16string> RegKey::value_names() const
{
    std::vector<std::u16string> out;
    if (key_ == nullptr)
        return out;
    for (DWORD index = 0;; ++index) {
        // length is reset on each round because the call overwrites it with the name's length.
        std::array<WCHAR, 16384> name{};
        DWORD length = static_cast<DWORD>(name.size());
        LSTATUS status = RegEnumValueW(key_, index, name.data(), &length, nullptr, nullptr, nullptr, nullptr);
        if (status == ERROR_MORE_DATA)
            continue;
        if (status != ERROR_SUCCESS)
            break;
        out.emplace_back(name.data(), length);
    }
    return out;
}

LSTATUS RegKey::set_bytes(std::u16string_view name, DWORD type, const void* data, size_t size) const
{
    if (key_ == nullptr)
        return ERROR_INVALID_HANDLE;
    // A size that does not fit in a DWORD is refused before the cast could cut it short.
    if (size > 0xFFFFFFFFu)
        return ERROR_INVALID_PARAMETER;
    std::u16string value(name);
    return RegSetValueExW(key_, value.c_str(), 0, type, static_cast<const BYTE*>(data), static_cast<DWORD>(size));
}

LSTATUS RegKey::set_text(std::u16string_view name, std::u16string_view value) const
{
    std::u16string text(value);
    // The terminating zero is stored too, so "ab" is written as 6 bytes.
    return set_bytes(name, REG_SZ, text.c_str(), (text.size() + 1) * sizeof(WCHAR));
}

LSTATUS RegKey::set_number(std::u16string_view name, DWORD value) const
{
    return set_bytes(name, REG_DWORD, &value, sizeof value);
}

LSTATUS RegKey::set_strings(std::u16string_view name, const std::vector<std::u16string>& values) const
{
    std::u16string all;
    for (const auto& value : values) {
        all += value;
        all += u'\0';
    }
    // The extra zero ends the list: {"a","b"} becomes a\0b\0\0, or 10 bytes. An empty list is a
    // single zero unit.
    all += u'\0';
    return set_bytes(name, REG_MULTI_SZ, all.data(), all.size() * sizeof(WCHAR));
}

namespace {

// The environments this spooler keeps drivers for: the machine's own first.
constexpr Environment kEnvironments[] = {
    {u"Windows x64", u"x64"},
    {u"Windows NT x86", u"W32X86"},
};

} // namespace

// An empty name picks the first environment, other names match case-insensitively, and an unknown
// name gives null.
const Environment* find_environment(std::u16string_view name)
{
    if (name.empty())
        return &kEnvironments[0];
    for (const auto& environment : kEnvironments)
        if (wide_iequals(environment.name, name))
            return &environment;
    return nullptr;
}

std::u16string driver_directory_of(const Environment& environment)
{
    return system_directory() + u"\\spool\\drivers\\" + std::u16string(environment.folder);
}

std::u16string version_directory_of(const Environment& environment, DWORD version)
{
    // The version is appended as a decimal folder name. For example, version 3 adds "\3".
    return driver_directory_of(environment) + u"\\" + to_utf16(std::to_string(version));
}

// Strings and devmodes go after the count fixed-size records, which record() fills from the start
// of the buffer.
Packer::Packer(BYTE* buffer, size_t size, size_t records_size) : buffer_(buffer), size_(size), used_(records_size)
{
}

void* Packer::place(const void* data, size_t size, size_t alignment)
{
    // used_ is rounded up to the alignment first, so 13 with alignment 2 becomes 14. The size is
    // counted even when nothing is copied, which is how a sizing pass learns the total.
    used_ = (used_ + alignment - 1) / alignment * alignment;
    size_t at = used_;
    used_ += size;
    // With no buffer, or past size_, nothing is copied and null is returned.
    if (buffer_ == nullptr || used_ > size_)
        return nullptr;
    std::memcpy(buffer_ + at, data, size);
    return buffer_ + at;
}

LPWSTR Packer::text(std::u16string_view value)
{
    std::u16string copy(value);
    return static_cast<LPWSTR>(place(copy.c_str(), (copy.size() + 1) * sizeof(WCHAR), alignof(WCHAR)));
}

LPSTR Packer::ansi(std::u16string_view value)
{
    std::string copy = utf16_to_ansi(value);
    // Each unit becomes one byte, followed by its own zero byte, with alignment 1.
    return static_cast<LPSTR>(place(copy.c_str(), copy.size() + 1, 1));
}

LPWSTR Packer::strings(const std::vector<std::u16string>& values)
{
    std::u16string all;
    for (const auto& value : values) {
        all += value;
        all += u'\0';
    }
    all += u'\0';
    return static_cast<LPWSTR>(place(all.data(), all.size() * sizeof(WCHAR), alignof(WCHAR)));
}

DEVMODEW* Packer::devmode(const std::vector<BYTE>& record)
{
    if (record.empty())
        return nullptr;
    return static_cast<DEVMODEW*>(place(record.data(), record.size(), alignof(DEVMODEW)));
}

void Packer::record(size_t index, const void* data, size_t size)
{
    // Record index goes at index times size from the buffer start. A record that would end past
    // size_ is not written.
    if (buffer_ != nullptr && (index + 1) * size <= size_)
        std::memcpy(buffer_ + index * size, data, size);
}

// fill runs twice with the same inputs: first against a Packer with no buffer to add up the bytes,
// then against the real buffer. needed is set whether or not the buffer is large enough.
DWORD pack_records(size_t count, size_t record_size, BYTE* buffer, DWORD size, DWORD& needed,
                   const std::function<void(size_t index, Packer& packer)>& fill)
{
    needed = 0;
    Packer sizing(nullptr, 0, count * record_size);
    for (size_t i = 0; i < count; ++i)
        fill(i, sizing);
    if (sizing.used() > 0xFFFFFFFFu)
        return ERROR_NOT_ENOUGH_MEMORY;
    needed = static_cast<DWORD>(sizing.used());
    // A buffer of exactly needed bytes is enough. A null buffer is accepted only when nothing is
    // needed.
    if (sizing.used() > size || (buffer == nullptr && sizing.used() > 0))
        return ERROR_INSUFFICIENT_BUFFER;
    Packer packer(buffer, size, count * record_size);
    for (size_t i = 0; i < count; ++i)
        fill(i, packer);
    return ERROR_SUCCESS;
}

} // namespace rk::platform::spooler
