// The registry: keys, values and their codes as the platform gives them, the seeded machine, the
// store file's defences, and sharing the store with other processes.
#include "registry_store.h"

#include "test_root.h"

#include <rkplatform/strings.h>
#include <rkplatform/system.h>
#include <rkplatform/windows.h>

#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// Probe builds the child's environment from this array, leaving out any inherited RK_ROOT.
extern char** environ;

using namespace rk::platform;
namespace {

// Every test gets a machine of its own.
class RegistryTest : public rk::test::RootTest {};

// An open key that is closed again when the test leaves its scope.
class Key {
public:
    // An empty Key is meant to be filled through out() by an open or create call.
    Key() = default;
    explicit Key(HKEY key) : key_(key) {}
    // Closes only a non-null handle, so a Key whose open failed and left null behind closes
    // nothing.
    ~Key()
    {
        if (key_)
            RegCloseKey(key_);
    }
    // Copying is deleted so that each handle is closed exactly once.
    Key(const Key&) = delete;
    Key& operator=(const Key&) = delete;

    HKEY get() const { return key_; }
    // Gives the registry call the address to write its new handle into. Use it only on a Key that
    // holds no handle yet, because a handle already there would be overwritten without being
    // closed.
    PHKEY out() { return &key_; }

private:
    HKEY key_ = nullptr;
};

// Creates or opens the key and returns its handle, or null on failure. EXPECT_EQ rather than
// ASSERT_EQ lets a helper that returns a value report the failure, and the failing path is printed
// with it. The view is copied into a std::u16string because the registry call needs a
// NUL-terminated name.
HKEY create_key(HKEY parent, std::u16string_view path)
{
    std::u16string text(path);
    HKEY key = nullptr;
    EXPECT_EQ(RegCreateKeyExW(parent, text.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS)
        << to_utf8(path);
    return key;
}

// Returns the status instead of asserting, so tests can check failure codes such as
// ERROR_ACCESS_DENIED or ERROR_KEY_DELETED through it.
LSTATUS open_key(HKEY parent, std::u16string_view path, REGSAM access, HKEY& key)
{
    std::u16string text(path);
    return RegOpenKeyExW(parent, text.c_str(), 0, access, &key);
}

// Any failed open counts as absent, whether the key is missing, the handle is bad or access is
// refused.
bool key_exists(HKEY parent, std::u16string_view path)
{
    HKEY key = nullptr;
    if (open_key(parent, path, KEY_READ, key) != ERROR_SUCCESS)
        return false;
    RegCloseKey(key);
    return true;
}

// Copies the UTF-16 units as raw bytes and adds no terminator. For example, u"abc" gives 6 bytes.
// Callers that want a terminator stored pass a view whose explicit length includes the \0.
std::vector<BYTE> wide_bytes(std::u16string_view text)
{
    std::vector<BYTE> bytes(text.size() * sizeof(WCHAR));
    std::memcpy(bytes.data(), text.data(), bytes.size());
    return bytes;
}

// One byte per char. A string_view built with an explicit length keeps embedded NULs, as the
// multi-string cases need.
std::vector<BYTE> ansi_bytes(std::string_view text)
{
    return {text.begin(), text.end()};
}

// The stored size is taken from the vector, so exactly the given bytes are written and nothing is
// added.
LSTATUS set_value(HKEY key, std::u16string_view name, DWORD type, const std::vector<BYTE>& data)
{
    std::u16string text(name);
    return RegSetValueExW(key, text.c_str(), 0, type, data.data(), static_cast<DWORD>(data.size()));
}

// Holds the status, type and bytes of one read.
struct Read {
    // The defaults differ from every value the tests expect, so a field that no call wrote shows
    // up in a failed comparison.
    LSTATUS status = ERROR_GEN_FAILURE;
    DWORD type = 0xFFFF;
    std::vector<BYTE> data;
};

// Asks for the size first, then reads with exactly that much room.
Read query_value(HKEY key, const WCHAR* name)
{
    Read read;
    DWORD size = 0;
    // A null data pointer with size 0 asks only for the needed size and type.
    read.status = RegQueryValueExW(key, name, nullptr, &read.type, nullptr, &size);
    if (read.status != ERROR_SUCCESS)
        return read;
    read.data.resize(size);
    read.status = RegQueryValueExW(key, name, nullptr, &read.type, read.data.data(), &size);
    // Trims the buffer to the size the second call reports, so data holds exactly the stored
    // bytes.
    read.data.resize(size);
    return read;
}

// Enumerates child key names by index until the call stops succeeding. Anything other than
// ERROR_NO_MORE_ITEMS at the end is a test failure.
std::vector<std::u16string> sub_key_names(HKEY key)
{
    std::vector<std::u16string> names;
    for (DWORD index = 0;; ++index) {
        WCHAR name[256];
        DWORD size = 256;
        LSTATUS status = RegEnumKeyExW(key, index, name, &size, nullptr, nullptr, nullptr, nullptr);
        if (status != ERROR_SUCCESS) {
            EXPECT_EQ(status, ERROR_NO_MORE_ITEMS);
            break;
        }
        // On success, size is the name's length in characters without the terminator, so the
        // string is built from exactly that many units.
        names.emplace_back(name, size);
    }
    return names;
}

// One value as enumerated. The defaulted == compares name, type and data, which lets whole vectors
// of entries be compared with EXPECT_EQ.
struct Entry {
    std::u16string name;
    DWORD type;
    std::vector<BYTE> data;
    bool operator==(const Entry&) const = default;
};

// Lists every value of a key in enumeration order, with up to 4096 data bytes each. data is shrunk
// to the size each call reports.
std::vector<Entry> values_of(HKEY key)
{
    std::vector<Entry> values;
    for (DWORD index = 0;; ++index) {
        WCHAR name[512];
        DWORD name_size = 512;
        DWORD type = 0;
        std::vector<BYTE> data(4096);
        DWORD size = static_cast<DWORD>(data.size());
        LSTATUS status = RegEnumValueW(key, index, name, &name_size, nullptr, &type, data.data(), &size);
        if (status != ERROR_SUCCESS) {
            EXPECT_EQ(status, ERROR_NO_MORE_ITEMS);
            break;
        }
        data.resize(size);
        values.push_back({std::u16string(name, name_size), type, data});
    }
    return values;
}

// The store file for the current system root; the damage tests edit it directly.
std::filesystem::path store_file()
{
    return system_root() / "registry" / "registry.dat";
}

// A missing or unreadable file gives an empty vector, because the stream just yields no bytes.
std::vector<BYTE> file_bytes(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// trunc replaces the whole file, so a shorter damaged image leaves no old bytes behind.
void write_file(const std::filesystem::path& path, const std::vector<BYTE>& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

constexpr const WCHAR* kVersionKey = u"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";

TEST_F(RegistryTest, NewMachineHoldsTheVersionAndThePrintKeys)
{
    Key version;
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, kVersionKey, 0, KEY_READ, version.out()), ERROR_SUCCESS);
    BYTE text[256];
    DWORD size = sizeof text;
    DWORD type = 0;
    ASSERT_EQ(RegQueryValueExW(version.get(), u"CurrentVersion", nullptr, &type, text, &size), ERROR_SUCCESS);
    EXPECT_EQ(type, REG_SZ);
    // size / 2 counts UTF-16 units including the stored terminator, so the seeded value must be
    // exactly "6.3" plus one \0.
    EXPECT_EQ(std::u16string(reinterpret_cast<const WCHAR*>(text), size / 2), std::u16string(u"6.3\0", 4));

    // The seeded major version must match whatever the platform currently reports, not a fixed
    // number.
    OsVersion os = reported_os_version();
    Read major = query_value(version.get(), u"CurrentMajorVersionNumber");
    ASSERT_EQ(major.status, ERROR_SUCCESS);
    ASSERT_EQ(major.data.size(), 4u);
    DWORD number = 0;
    std::memcpy(&number, major.data.data(), 4);
    EXPECT_EQ(number, os.major);

    const std::u16string_view empty_keys[] = {
        u"SYSTEM\\CurrentControlSet\\Control\\Print\\Printers",
        u"SYSTEM\\CurrentControlSet\\Control\\Print\\Monitors",
        u"SYSTEM\\CurrentControlSet\\Control\\Print\\Environments\\Windows x64\\Drivers\\Version-3",
        u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\RunOnce",
    };
    for (auto path : empty_keys) {
        Key key;
        ASSERT_EQ(open_key(HKEY_LOCAL_MACHINE, path, KEY_READ, *key.out()), ERROR_SUCCESS) << to_utf8(path);
        // Both counts start at 99, so reading 0 proves that RegQueryInfoKeyW wrote them.
        DWORD sub_keys = 99, values = 99;
        ASSERT_EQ(RegQueryInfoKeyW(key.get(), nullptr, nullptr, nullptr, &sub_keys, nullptr, nullptr, &values,
                                   nullptr, nullptr, nullptr, nullptr),
                  ERROR_SUCCESS);
        EXPECT_EQ(sub_keys, 0u) << to_utf8(path);
        EXPECT_EQ(values, 0u) << to_utf8(path);
    }
}

TEST_F(RegistryTest, OlderSystemsReportTheirOwnVersionText)
{
    OsVersion saved = reported_os_version();
    set_reported_os_version({5, 1, 2600});
    Key version;
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, kVersionKey, 0, KEY_READ, version.out()), ERROR_SUCCESS);
    Read read = query_value(version.get(), u"CurrentVersion");
    // The reported version is put back before the comparison, so a mismatch does not change the
    // version later tests see.
    set_reported_os_version(saved);
    EXPECT_EQ(read.data, wide_bytes(std::u16string_view(u"5.1\0", 4)));
}

TEST_F(RegistryTest, ValuesOfEveryTypeRoundTripAsStored)
{
    // The entries cover a REG_SZ without a terminator, a REG_NONE with no bytes and the unnamed
    // default value. The store must hand each back byte for byte, with nothing added or removed.
    const Entry entries[] = {
        {u"Text", REG_SZ, wide_bytes(std::u16string_view(u"card\0", 5))},
        {u"Unterminated", REG_SZ, wide_bytes(u"abc")},
        {u"Expand", REG_EXPAND_SZ, wide_bytes(std::u16string_view(u"%SystemRoot%\\x\0", 15))},
        {u"Multi", REG_MULTI_SZ, wide_bytes(std::u16string_view(u"a\0bc\0\0", 6))},
        {u"Number", REG_DWORD, {0x78, 0x56, 0x34, 0x12}},
        {u"Wide", REG_QWORD, {1, 2, 3, 4, 5, 6, 7, 8}},
        {u"Blob", REG_BINARY, {0x1B, 0x00, 0xFF, 0x0D, 0x00}},
        {u"Nothing", REG_NONE, {}},
        {u"", REG_SZ, wide_bytes(std::u16string_view(u"default\0", 8))},
    };
    Key key(create_key(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Types"));
    for (const auto& e : entries)
        ASSERT_EQ(set_value(key.get(), e.name, e.type, e.data), ERROR_SUCCESS) << to_utf8(e.name);

    for (const auto& e : entries) {
        Read read = query_value(key.get(), e.name.c_str());
        ASSERT_EQ(read.status, ERROR_SUCCESS) << to_utf8(e.name);
        EXPECT_EQ(read.type, e.type) << to_utf8(e.name);
        EXPECT_EQ(read.data, e.data) << to_utf8(e.name);
    }
    // Enumeration must return the values in the order they were first set, which is the order of
    // the array.
    EXPECT_EQ(values_of(key.get()), std::vector<Entry>(std::begin(entries), std::end(entries)));
    // A null name reads the value whose name is "", which is entries[8].
    EXPECT_EQ(query_value(key.get(), nullptr).data, entries[8].data);

    // Rewriting an existing value with another type replaces both its type and its data.
    ASSERT_EQ(set_value(key.get(), u"Number", REG_BINARY, {9}), ERROR_SUCCESS);
    ASSERT_EQ(RegDeleteValueW(key.get(), u"Text"), ERROR_SUCCESS);
    Read changed = query_value(key.get(), u"Number");
    EXPECT_EQ(changed.type, REG_BINARY);
    EXPECT_EQ(changed.data, std::vector<BYTE>{9});
    EXPECT_EQ(query_value(key.get(), u"Text").status, ERROR_FILE_NOT_FOUND);
    auto remaining = values_of(key.get());
    // After "Text" (index 0) is deleted, the others move up: Unterminated, Expand, Multi, Number.
    // So "Number" sits at index 3, keeping its place although it was rewritten with a new type.
    ASSERT_EQ(remaining.size(), 8u);
    EXPECT_EQ(remaining[0].name, u"Unterminated");
    EXPECT_EQ(remaining[3].name, u"Number");
}

TEST_F(RegistryTest, NamesMatchWithoutCaseAndKeepTheirCase)
{
    Key vendor(create_key(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Vendor"));
    Key created(create_key(vendor.get(), u"Mixed Case \u00c4rger"));
    ASSERT_EQ(set_value(created.get(), u"ValueName", REG_DWORD, {1, 0, 0, 0}), ERROR_SUCCESS);

    Key again;
    DWORD disposition = 0;
    // The same path in other letter cases, including ä for Ä, must open the existing key rather
    // than create a second one. The disposition value proves which of the two happened.
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"software\\VENDOR\\mixed case \u00e4RGER", 0, nullptr, 0,
                              KEY_ALL_ACCESS, nullptr, again.out(), &disposition),
              ERROR_SUCCESS);
    EXPECT_EQ(disposition, static_cast<DWORD>(REG_OPENED_EXISTING_KEY));
    ASSERT_EQ(set_value(again.get(), u"VALUENAME", REG_DWORD, {2, 0, 0, 0}), ERROR_SUCCESS);

    EXPECT_EQ(sub_key_names(vendor.get()), std::vector<std::u16string>{u"Mixed Case \u00c4rger"});
    auto values = values_of(created.get());
    ASSERT_EQ(values.size(), 1u);
    EXPECT_EQ(values[0].name, u"ValueName");
    EXPECT_EQ(values[0].data, (std::vector<BYTE>{2, 0, 0, 0}));
    // Case folding does not remove accents, so "Arger" is a different name from "Ärger".
    EXPECT_FALSE(key_exists(vendor.get(), u"Mixed Case Arger"));
}

TEST_F(RegistryTest, SizeQueriesAndShortBuffers)
{
    Key key(create_key(HKEY_CURRENT_USER, u"Software\\Sizes"));
    const auto stored = wide_bytes(std::u16string_view(u"ribbon\0", 7));
    ASSERT_EQ(set_value(key.get(), u"V", REG_SZ, stored), ERROR_SUCCESS);
    // needed is 14: seven UTF-16 units, terminator included, at 2 bytes each.
    const DWORD needed = static_cast<DWORD>(stored.size());

    struct Case {
        const char* label;
        bool buffer;
        DWORD size;
        LSTATUS status;
    };
    // Without a buffer, any size passed in is ignored and the needed size comes back with
    // ERROR_SUCCESS. With a buffer that is too small, even 0 or 13 bytes, the call gives
    // ERROR_MORE_DATA and still reports 14 and the type.
    const Case cases[] = {
        {"size query", false, 0, ERROR_SUCCESS},
        {"size query with a size given", false, 3, ERROR_SUCCESS},
        {"empty buffer", true, 0, ERROR_MORE_DATA},
        {"one byte short", true, needed - 1, ERROR_MORE_DATA},
        {"exact", true, needed, ERROR_SUCCESS},
        {"roomy", true, 64, ERROR_SUCCESS},
    };
    for (const auto& c : cases) {
        std::array<BYTE, 64> buffer;
        buffer.fill(0xCC);
        DWORD size = c.size;
        DWORD type = 0;
        LSTATUS status = RegQueryValueExW(key.get(), u"V", nullptr, &type, c.buffer ? buffer.data() : nullptr, &size);
        EXPECT_EQ(status, c.status) << c.label;
        EXPECT_EQ(size, needed) << c.label;
        EXPECT_EQ(type, REG_SZ) << c.label;
        // The full stored bytes may appear in the buffer only when the call succeeded with a
        // buffer. A short buffer must not end up holding the whole value.
        bool filled = std::equal(stored.begin(), stored.end(), buffer.begin());
        EXPECT_EQ(filled, c.buffer && c.status == ERROR_SUCCESS) << c.label;
        if (c.status == ERROR_SUCCESS && c.buffer) {
            // The 0xCC fill at offset 14 shows that a successful read writes no more than the
            // value's own bytes.
            EXPECT_EQ(buffer[needed], 0xCC) << c.label << ": nothing written past the data";
        }
    }

    BYTE byte = 0;
    // A data buffer without a size pointer is refused, while a call with every out-pointer null
    // succeeds as a plain existence check.
    EXPECT_EQ(RegQueryValueExW(key.get(), u"V", nullptr, nullptr, &byte, nullptr), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(RegQueryValueExW(key.get(), u"V", nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);

    WCHAR name[8];
    // A name buffer of 1 character has no room for "V" plus its terminator, so the call gives
    // ERROR_MORE_DATA.
    DWORD name_size = 1;
    DWORD size = 2;
    EXPECT_EQ(RegEnumValueW(key.get(), 0, name, &name_size, nullptr, nullptr, nullptr, nullptr), ERROR_MORE_DATA);
    name_size = 8;
    BYTE small[2];
    // The name now fits but the 2-byte data buffer does not. The call gives ERROR_MORE_DATA,
    // reports the full 14 bytes and still writes the name.
    EXPECT_EQ(RegEnumValueW(key.get(), 0, name, &name_size, nullptr, nullptr, small, &size), ERROR_MORE_DATA);
    EXPECT_EQ(size, needed);
    EXPECT_EQ(std::u16string(name), u"V");
}

TEST_F(RegistryTest, MissingThingsBadHandlesAndBadPaths)
{
    Key key(create_key(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Present"));
    // The handle is closed right away, so the cases below use a handle that is no longer valid.
    HKEY closed = create_key(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Closed");
    ASSERT_EQ(RegCloseKey(closed), ERROR_SUCCESS);
    DWORD data = 1;
    const BYTE* bytes = reinterpret_cast<const BYTE*>(&data);
    // opened starts out non-null, so the check after the loop proves that failed opens set it to
    // null.
    HKEY opened = reinterpret_cast<HKEY>(static_cast<uintptr_t>(0x1234));

    struct Case {
        const char* label;
        std::function<LSTATUS()> call;
        LSTATUS expected;
    };
    const Case cases[] = {
        {"open missing key", [&] { return RegOpenKeyExW(key.get(), u"Absent", 0, KEY_READ, &opened); },
         ERROR_FILE_NOT_FOUND},
        {"open below missing key",
         [&] { return RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Absent\\Deeper", 0, KEY_READ, &opened); },
         ERROR_FILE_NOT_FOUND},
        {"query missing value", [&] { return RegQueryValueExW(key.get(), u"Absent", nullptr, nullptr, nullptr, nullptr); },
         ERROR_FILE_NOT_FOUND},
        {"query unset default value", [&] { return RegQueryValueExW(key.get(), nullptr, nullptr, nullptr, nullptr, nullptr); },
         ERROR_FILE_NOT_FOUND},
        {"delete missing value", [&] { return RegDeleteValueW(key.get(), u"Absent"); }, ERROR_FILE_NOT_FOUND},
        {"delete missing key", [&] { return RegDeleteKeyW(key.get(), u"Absent"); }, ERROR_FILE_NOT_FOUND},
        {"delete missing tree", [&] { return RegDeleteTreeW(key.get(), u"Absent"); }, ERROR_FILE_NOT_FOUND},
        {"shell delete missing key", [&] { return SHDeleteKeyW(key.get(), u"Absent"); }, ERROR_FILE_NOT_FOUND},
        {"enumerate past the end",
         [&] {
             WCHAR name[8];
             DWORD size = 8;
             return RegEnumKeyExW(key.get(), 0, name, &size, nullptr, nullptr, nullptr, nullptr);
         },
         ERROR_NO_MORE_ITEMS},
        {"query closed handle", [&] { return RegQueryValueExW(closed, nullptr, nullptr, nullptr, nullptr, nullptr); },
         ERROR_INVALID_HANDLE},
        {"set on closed handle", [&] { return RegSetValueExW(closed, u"x", 0, REG_DWORD, bytes, 4); },
         ERROR_INVALID_HANDLE},
        {"open under closed handle", [&] { return RegOpenKeyExW(closed, nullptr, 0, KEY_READ, &opened); },
         ERROR_INVALID_HANDLE},
        {"close twice", [&] { return RegCloseKey(closed); }, ERROR_INVALID_HANDLE},
        {"close null", [&] { return RegCloseKey(nullptr); }, ERROR_INVALID_HANDLE},
        {"path with leading backslash",
         [&] { return RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"\\SOFTWARE", 0, KEY_READ, &opened); }, 161},
        {"no result pointer", [&] { return RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE", 0, KEY_READ, nullptr); },
         ERROR_INVALID_PARAMETER},
        {"data pointer without data", [&] { return RegSetValueExW(key.get(), u"x", 0, REG_BINARY, nullptr, 4); },
         ERROR_NOACCESS},
        {"delete a predefined key", [&] { return RegDeleteKeyW(HKEY_CURRENT_USER, u""); }, ERROR_ACCESS_DENIED},
    };
    for (const auto& c : cases) {
        // Each call starts with the sentinel in place. Registry calls report only through their
        // return value and must leave the thread's last error as it was.
        SetLastError(rk::test::kLastErrorSentinel);
        EXPECT_EQ(c.call(), c.expected) << c.label;
        EXPECT_EQ(GetLastError(), rk::test::kLastErrorSentinel) << c.label << ": the last error is left alone";
    }
    EXPECT_EQ(opened, nullptr) << "a failed open leaves no handle behind";
}

TEST_F(RegistryTest, SubKeysEnumerateInUpperCaseNameOrder)
{
    Key key(create_key(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Order"));
    // Each temporary Key closes its new handle at the end of the statement, leaving just the
    // sub-key behind.
    for (auto name : {u"Gamma", u"_under", u"alpha", u"Beta"})
        Key(create_key(key.get(), name));
    // Compared in upper case, '_' (0x5F) sorts after the letters; in lower case it would not.
    EXPECT_EQ(sub_key_names(key.get()), (std::vector<std::u16string>{u"alpha", u"Beta", u"Gamma", u"_under"}));

    WCHAR name[8];
    // "_under" has 6 characters, so a size of 6 leaves no room for the terminator and gives
    // ERROR_MORE_DATA. A size of 7 succeeds and reports 6, the length without the terminator.
    DWORD size = 6;
    EXPECT_EQ(RegEnumKeyExW(key.get(), 3, name, &size, nullptr, nullptr, nullptr, nullptr), ERROR_MORE_DATA);
    size = 7;
    EXPECT_EQ(RegEnumKeyExW(key.get(), 3, name, &size, nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
    EXPECT_EQ(size, 6u);

    ASSERT_EQ(set_value(key.get(), u"a", REG_BINARY, std::vector<BYTE>(300)), ERROR_SUCCESS);
    ASSERT_EQ(set_value(key.get(), u"longest name", REG_DWORD, {0, 0, 0, 0}), ERROR_SUCCESS);
    // max_class starts at 9, so reading 0 shows that the call wrote it.
    DWORD sub_keys = 0, max_sub_key = 0, max_class = 9, values = 0, max_name = 0, max_data = 0;
    FILETIME written{};
    ASSERT_EQ(RegQueryInfoKeyW(key.get(), nullptr, nullptr, nullptr, &sub_keys, &max_sub_key, &max_class, &values,
                               &max_name, &max_data, nullptr, &written),
              ERROR_SUCCESS);
    EXPECT_EQ(sub_keys, 4u);
    EXPECT_EQ(max_sub_key, 6u);
    EXPECT_EQ(max_class, 0u);
    EXPECT_EQ(values, 2u);
    // 12 is the length of "longest name", and 300 is the size of the binary value "a". The longest
    // name and the largest data come from different values.
    EXPECT_EQ(max_name, 12u);
    EXPECT_EQ(max_data, 300u);
    // Some time after 2020 in 100 ns ticks since 1601.
    EXPECT_GT((static_cast<uint64_t>(written.dwHighDateTime) << 32) | written.dwLowDateTime, 132223104000000000ull);
}

TEST_F(RegistryTest, AnsiCallsConvertNamesAndStringData)
{
    Key key;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Caf\xE9", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                              key.out(), nullptr),
              ERROR_SUCCESS);
    const auto ansi_text = ansi_bytes(std::string_view("d\xE9j\xE0\0", 5));
    // 5 bytes: four characters plus the terminator.
    ASSERT_EQ(RegSetValueExA(key.get(), "Nom", 0, REG_SZ, ansi_text.data(), 5), ERROR_SUCCESS);
    ASSERT_EQ(set_value(key.get(), u"Liste", REG_MULTI_SZ, wide_bytes(std::u16string_view(u"x\0\u00fcz\0\0", 6))),
              ERROR_SUCCESS);
    const std::vector<BYTE> blob{0x41, 0x00, 0x42};
    ASSERT_EQ(RegSetValueExA(key.get(), "Blob", 0, REG_BINARY, blob.data(), 3), ERROR_SUCCESS);

    // Read back through the wide call and in another letter case, the value holds 5 UTF-16 units,
    // 10 bytes. REG_BINARY data written with the ANSI call is stored unchanged.
    Read wide = query_value(key.get(), u"NOM");
    EXPECT_EQ(wide.data, wide_bytes(std::u16string_view(u"d\u00e9j\u00e0\0", 5)));
    EXPECT_EQ(query_value(key.get(), u"Blob").data, blob);

    struct Case {
        const char* name;
        DWORD type;
        std::vector<BYTE> ansi;
    };
    // Each value read back through the ANSI call must give the ANSI form and its byte count.
    // String types are converted back, and REG_BINARY comes back unchanged.
    const Case cases[] = {
        {"nom", REG_SZ, ansi_text},
        {"LISTE", REG_MULTI_SZ, ansi_bytes(std::string_view("x\0\xFCz\0\0", 6))},
        {"Blob", REG_BINARY, blob},
    };
    for (const auto& c : cases) {
        DWORD size = 0;
        DWORD type = 0;
        ASSERT_EQ(RegQueryValueExA(key.get(), c.name, nullptr, &type, nullptr, &size), ERROR_SUCCESS) << c.name;
        EXPECT_EQ(size, c.ansi.size()) << c.name;
        std::vector<BYTE> data(size);
        // A buffer one byte short must give ERROR_MORE_DATA and still report the full ANSI size.
        DWORD short_size = size - 1;
        EXPECT_EQ(RegQueryValueExA(key.get(), c.name, nullptr, &type, data.data(), &short_size), ERROR_MORE_DATA);
        EXPECT_EQ(short_size, size) << c.name;
        ASSERT_EQ(RegQueryValueExA(key.get(), c.name, nullptr, &type, data.data(), &size), ERROR_SUCCESS) << c.name;
        EXPECT_EQ(type, c.type) << c.name;
        EXPECT_EQ(data, c.ansi) << c.name;
    }

    Key parent;
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "software", 0, KEY_READ, parent.out()), ERROR_SUCCESS);
    bool found = false;
    // Walks SOFTWARE until the new key appears. Each step asserts success, so a key that is never
    // found ends the test at ERROR_NO_MORE_ITEMS instead of looping.
    for (DWORD index = 0; !found; ++index) {
        char name[256];
        DWORD size = sizeof name;
        ASSERT_EQ(RegEnumKeyExA(parent.get(), index, name, &size, nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
        found = std::string(name, size) == "Caf\xE9";
    }
    Key upper;
    // The upper-case ANSI form of the name must open the same key, so case matching also holds for
    // the non-ASCII letter.
    EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\CAF\xC9", 0, KEY_READ, upper.out()), ERROR_SUCCESS);
    DWORD max_name = 0;
    ASSERT_EQ(RegQueryInfoKeyA(upper.get(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &max_name,
                               nullptr, nullptr, nullptr),
              ERROR_SUCCESS);
    // The longest remaining value name is "Liste", 5 characters; the others are "Nom" (3) and
    // "Blob" (4).
    EXPECT_EQ(max_name, 5u);
    // upper was opened with KEY_READ only, so deleting through it is refused, while the handle
    // from the create succeeds.
    EXPECT_EQ(RegDeleteValueA(upper.get(), "NOM"), ERROR_ACCESS_DENIED) << "opened for reading only";
    EXPECT_EQ(RegDeleteValueA(key.get(), "NOM"), ERROR_SUCCESS);
    EXPECT_EQ(RegQueryValueExA(key.get(), "Nom", nullptr, nullptr, nullptr, nullptr), ERROR_FILE_NOT_FOUND);
}

TEST_F(RegistryTest, HandleRightsLimitWhatItMayDo)
{
    Key full(create_key(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Rights\\Sub"));
    ASSERT_EQ(set_value(full.get(), u"v", REG_DWORD, {1, 0, 0, 0}), ERROR_SUCCESS);
    Key reader, writer, generic;
    ASSERT_EQ(open_key(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Rights\\Sub", KEY_READ, *reader.out()), ERROR_SUCCESS);
    // A handle with only KEY_SET_VALUE may write values but may not query them or enumerate
    // sub-keys.
    ASSERT_EQ(open_key(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Rights", KEY_SET_VALUE, *writer.out()), ERROR_SUCCESS);
    // GENERIC_READ must allow enumeration but not setting values.
    ASSERT_EQ(open_key(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Rights", GENERIC_READ, *generic.out()), ERROR_SUCCESS);
    const std::vector<BYTE> two{2, 0, 0, 0};
    WCHAR name[8];
    DWORD size = 8;

    EXPECT_EQ(set_value(reader.get(), u"v", REG_DWORD, two), ERROR_ACCESS_DENIED);
    EXPECT_EQ(RegDeleteValueW(reader.get(), u"v"), ERROR_ACCESS_DENIED);
    EXPECT_EQ(query_value(reader.get(), u"v").status, ERROR_SUCCESS);
    EXPECT_EQ(query_value(writer.get(), u"v").status, ERROR_ACCESS_DENIED);
    EXPECT_EQ(RegEnumKeyExW(writer.get(), 0, name, &size, nullptr, nullptr, nullptr, nullptr), ERROR_ACCESS_DENIED);
    EXPECT_EQ(set_value(writer.get(), u"w", REG_DWORD, two), ERROR_SUCCESS);
    // The failed enumeration above may have changed size, so it is reset before the next call.
    size = 8;
    EXPECT_EQ(RegEnumKeyExW(generic.get(), 0, name, &size, nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
    EXPECT_EQ(set_value(generic.get(), u"w", REG_DWORD, two), ERROR_ACCESS_DENIED);
}

TEST_F(RegistryTest, DeleteKeyRefusesAKeyWithSubKeys)
{
    Key(create_key(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Parent\\Child"));
    // RegDeleteKeyW refuses a key that still has a sub-key, and the child must survive. Deleting
    // the child first, here through a path in other letter cases, then lets the parent go.
    EXPECT_EQ(RegDeleteKeyW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Parent"), ERROR_ACCESS_DENIED);
    EXPECT_TRUE(key_exists(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Parent\\Child"));
    EXPECT_EQ(RegDeleteKeyW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\parent\\CHILD"), ERROR_SUCCESS);
    EXPECT_FALSE(key_exists(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Parent\\Child"));
    EXPECT_EQ(RegDeleteKeyA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Parent"), ERROR_SUCCESS);
    EXPECT_FALSE(key_exists(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Parent"));
}

TEST_F(RegistryTest, TreeDeletesRemoveEverythingBelow)
{
    struct Case {
        const char* label;
        std::function<LSTATUS(HKEY software)> call;
        bool key_remains; // only the contents go
    };
    const Case cases[] = {
        {"RegDeleteTreeW with a sub-key", [](HKEY k) { return RegDeleteTreeW(k, u"Tree"); }, false},
        {"RegDeleteTreeA with a sub-key", [](HKEY k) { return RegDeleteTreeA(k, "TREE"); }, false},
        {"SHDeleteKeyW", [](HKEY k) { return SHDeleteKeyW(k, u"Tree"); }, false},
        {"SHDeleteKeyA", [](HKEY k) { return SHDeleteKeyA(k, "tree"); }, false},
        {"RegDeleteTreeW on an open key",
         [](HKEY k) {
             Key tree;
             EXPECT_EQ(open_key(k, u"Tree", KEY_ALL_ACCESS, *tree.out()), ERROR_SUCCESS);
             return RegDeleteTreeW(tree.get(), nullptr);
         },
         true},
    };
    Key software(create_key(HKEY_LOCAL_MACHINE, u"SOFTWARE"));
    for (const auto& c : cases) {
        {
            Key tree(create_key(software.get(), u"Tree"));
            ASSERT_EQ(set_value(tree.get(), u"top", REG_DWORD, {1, 0, 0, 0}), ERROR_SUCCESS);
            Key deep(create_key(tree.get(), u"A\\B\\C"));
            ASSERT_EQ(set_value(deep.get(), u"deep", REG_DWORD, {1, 0, 0, 0}), ERROR_SUCCESS);
            Key(create_key(tree.get(), u"D"));
        }
        // "Treetop" begins with "Tree", so it shows that deleting "Tree" does not match names by
        // prefix.
        Key(create_key(software.get(), u"Treetop"));
        ASSERT_EQ(c.call(software.get()), ERROR_SUCCESS) << c.label;
        EXPECT_FALSE(key_exists(software.get(), u"Tree\\A")) << c.label;
        EXPECT_FALSE(key_exists(software.get(), u"Tree\\D")) << c.label;
        EXPECT_EQ(key_exists(software.get(), u"Tree"), c.key_remains) << c.label;
        EXPECT_TRUE(key_exists(software.get(), u"Treetop")) << c.label << ": a neighbour stays";
        if (c.key_remains) {
            Key tree;
            ASSERT_EQ(open_key(software.get(), u"Tree", KEY_READ, *tree.out()), ERROR_SUCCESS);
            EXPECT_TRUE(values_of(tree.get()).empty()) << c.label;
            // Removes the key that was left behind, so the next case builds its tree from nothing.
            ASSERT_EQ(RegDeleteKeyW(software.get(), u"Tree"), ERROR_SUCCESS);
        }
    }
}

TEST_F(RegistryTest, KeyDeletedWhileOpenReportsKeyDeleted)
{
    Key doomed(create_key(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Doomed\\Child"));
    ASSERT_EQ(set_value(doomed.get(), u"v", REG_DWORD, {1, 0, 0, 0}), ERROR_SUCCESS);
    // Deleting the parent tree also deletes Child while doomed still holds it open.
    ASSERT_EQ(SHDeleteKeyW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Doomed"), ERROR_SUCCESS);
    // A new key of the same name is another key; the handle still stands for the deleted one.
    Key(create_key(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Doomed\\Child"));

    HKEY k = doomed.get();
    struct Case {
        const char* label;
        std::function<LSTATUS()> call;
    };
    const Case cases[] = {
        {"query", [&] { return RegQueryValueExW(k, u"v", nullptr, nullptr, nullptr, nullptr); }},
        {"set", [&] { return set_value(k, u"v", REG_DWORD, {2, 0, 0, 0}); }},
        {"delete value", [&] { return RegDeleteValueW(k, u"v"); }},
        {"enumerate values",
         [&] {
             WCHAR name[8];
             DWORD size = 8;
             return RegEnumValueW(k, 0, name, &size, nullptr, nullptr, nullptr, nullptr);
         }},
        {"query info",
         [&] {
             return RegQueryInfoKeyW(k, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                     nullptr, nullptr, nullptr);
         }},
        {"create below",
         [&] {
             Key sub;
             return RegCreateKeyExW(k, u"Sub", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, sub.out(), nullptr);
         }},
        {"open again",
         [&] {
             Key same;
             return RegOpenKeyExW(k, nullptr, 0, KEY_READ, same.out());
         }},
    };
    // Every operation on the stale handle gives ERROR_KEY_DELETED, including creating a sub-key
    // and reopening it. None of them reach the new key of the same name.
    for (const auto& c : cases)
        EXPECT_EQ(c.call(), ERROR_KEY_DELETED) << c.label;
    Key fresh;
    ASSERT_EQ(open_key(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Doomed\\Child", KEY_READ, *fresh.out()), ERROR_SUCCESS);
    // The new Child does not have the value set through the old handle.
    EXPECT_TRUE(values_of(fresh.get()).empty());
}

TEST_F(RegistryTest, ClassesRootIsTheMachinesClassesKey)
{
    Key server(create_key(HKEY_CLASSES_ROOT, u"CLSID\\{0000-TEST}\\InprocServer32"));
    // The value is written as REG_EXPAND_SZ through HKEY_CLASSES_ROOT and must read back with the
    // same type and bytes under HKLM\SOFTWARE\Classes, with no expansion.
    const auto path = wide_bytes(std::u16string_view(u"%SystemRoot%\\System32\\help.ocx\0", 32));
    ASSERT_EQ(set_value(server.get(), u"", REG_EXPAND_SZ, path), ERROR_SUCCESS);

    Key machine;
    ASSERT_EQ(open_key(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Classes\\CLSID\\{0000-TEST}\\InprocServer32", KEY_READ,
                       *machine.out()),
              ERROR_SUCCESS);
    Read read = query_value(machine.get(), nullptr);
    EXPECT_EQ(read.type, REG_EXPAND_SZ);
    EXPECT_EQ(read.data, path);
}

TEST_F(RegistryTest, EachRootHasItsOwnStore)
{
    const auto first = system_root();
    Key key(create_key(HKEY_LOCAL_MACHINE, u"SOFTWARE\\FirstRoot"));
    ASSERT_EQ(set_value(key.get(), u"v", REG_DWORD, {1, 0, 0, 0}), ERROR_SUCCESS);
    {
        // While second exists, calls see another store. It does not have the first root's key but
        // has the seeded version key, and a handle from the first store reports ERROR_KEY_DELETED.
        rk::test::TestRoot second;
        EXPECT_FALSE(key_exists(HKEY_LOCAL_MACHINE, u"SOFTWARE\\FirstRoot"));
        EXPECT_TRUE(key_exists(HKEY_LOCAL_MACHINE, kVersionKey));
        EXPECT_EQ(query_value(key.get(), u"v").status, ERROR_KEY_DELETED);
    }
    // The root is set back explicitly, and the old handle then works again. So a handle stays tied
    // to its own store, and switching roots does not end it for good.
    set_system_root(first);
    EXPECT_EQ(query_value(key.get(), u"v").status, ERROR_SUCCESS);
}

// A small command-line tool run as a second process on the same root (tests/platform/registry_probe.cpp).
class Probe {
public:
    explicit Probe(const std::vector<std::string>& args)
    {
        // input becomes the child's stdin and output its stdout. O_CLOEXEC keeps the parent's ends
        // out of the child, while dup2 gives the child plain copies on fds 0 and 1 that survive
        // the exec.
        int input[2], output[2];
        if (pipe2(input, O_CLOEXEC) != 0 || pipe2(output, O_CLOEXEC) != 0) {
            ADD_FAILURE() << "pipe: " << std::strerror(errno);
            return;
        }
        std::string program = rk::test::built_program("registry_probe").string();
        // RK_ROOT comes first and points at this test's root, and any inherited RK_ROOT is
        // dropped, so the probe opens the same store as the test.
        std::vector<std::string> env_text{"RK_ROOT=" + system_root().string()};
        for (char** e = environ; *e; ++e)
            if (std::strncmp(*e, "RK_ROOT=", 8) != 0)
                env_text.emplace_back(*e);
        // The argv and envp entries point into program, arg_text and env_text, which must stay
        // alive until posix_spawn returns.
        std::vector<char*> argv{program.data()}, envp;
        std::vector<std::string> arg_text(args);
        for (auto& a : arg_text)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        for (auto& e : env_text)
            envp.push_back(e.data());
        envp.push_back(nullptr);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, input[0], STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
        int error = posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        ::close(input[0]);
        ::close(output[1]);
        input_ = input[1];
        output_ = output[0];
        // A failed spawn leaves pid_ at -1, so finish does not wait. The pipe ends are still kept,
        // so finish closes them.
        if (error != 0) {
            ADD_FAILURE() << "posix_spawn " << program << ": " << std::strerror(error);
            pid_ = -1;
        }
    }
    // The destructor calls finish, so the child is always waited for, even when an assertion
    // leaves the test early.
    ~Probe() { finish(); }
    Probe(const Probe&) = delete;
    Probe& operator=(const Probe&) = delete;

    // Ends the probe's input, which is what "fill" waits for before it starts writing.
    void release()
    {
        // Safe to call more than once; input_ is set to -1 after the first close.
        if (input_ >= 0)
            ::close(std::exchange(input_, -1));
    }

    // The probe's output once it has exited; "exit <code>" is appended for a failed run.
    std::string finish()
    {
        // Input is closed before waiting. "fill" blocks until end of input, so without this finish
        // would wait forever.
        release();
        if (output_ >= 0) {
            char buffer[4096];
            ssize_t n;
            // Reads until end of file, retrying on EINTR. Draining before waitpid means a child
            // with more output than the pipe can hold is never stuck writing while the parent
            // waits.
            while ((n = ::read(output_, buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR))
                if (n > 0)
                    output_text_.append(buffer, static_cast<size_t>(n));
            ::close(std::exchange(output_, -1));
        }
        if (pid_ > 0) {
            int status = 0;
            while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
            }
            pid_ = -1;
            // The raw wait status is appended, not the exit code. A probe that exits with 1
            // usually yields "exit 256".
            if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
                output_text_ += "exit " + std::to_string(status) + "\n";
        }
        // A later call returns the same saved text without waiting again.
        return output_text_;
    }

private:
    pid_t pid_ = -1;
    int input_ = -1;
    int output_ = -1;
    std::string output_text_;
};

// Starts the probe, waits for it and returns its output plus any "exit" line.
std::string run_probe(const std::vector<std::string>& args)
{
    return Probe(args).finish();
}

TEST_F(RegistryTest, AnotherProcessSeesWhatThisOneWrote)
{
    Key key(create_key(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Shared"));
    const std::u16string text = u"written by the test \u00e9";
    ASSERT_EQ(set_value(key.get(), u"Text", REG_SZ, wide_bytes(std::u16string_view(text.c_str(), text.size() + 1))),
              ERROR_SUCCESS);
    ASSERT_EQ(set_value(key.get(), u"Number", REG_DWORD, {0x2A, 0, 0, 0}), ERROR_SUCCESS);

    // The probe looks up the value as "text", so the child also matches names without case. It
    // prints é as the UTF-8 bytes C3 A9.
    EXPECT_EQ(run_probe({"get", "HKLM\\SOFTWARE\\Shared", "text"}), "REG_SZ written by the test \xC3\xA9\n");
    EXPECT_EQ(run_probe({"get", "HKLM\\software\\shared", "Number"}), "REG_DWORD 42\n");
    EXPECT_EQ(run_probe({"get", "HKLM\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion", "CurrentVersion"}),
              "REG_SZ 6.3\n");

    ASSERT_EQ(RegDeleteValueW(key.get(), u"Number"), ERROR_SUCCESS);
    EXPECT_EQ(run_probe({"get", "HKLM\\SOFTWARE\\Shared", "Number"}), "missing\n");
}

TEST_F(RegistryTest, ThisProcessSeesWhatAnotherWroteWithoutRestarting)
{
    Key key(create_key(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Shared"));
    Key(create_key(key.get(), u"Doomed"));
    Key doomed;
    // doomed is opened before the probe deletes the key, so the test can check the handle
    // afterwards.
    ASSERT_EQ(open_key(key.get(), u"Doomed", KEY_READ, *doomed.out()), ERROR_SUCCESS);
    ASSERT_EQ(query_value(key.get(), u"FromChild").status, ERROR_FILE_NOT_FOUND);

    // Empty output means the probe succeeded: it prints nothing on a successful set or delete, and
    // finish adds a line for a failed exit.
    ASSERT_EQ(run_probe({"set", "HKLM\\SOFTWARE\\Shared", "FromChild", "sz", "hello"}), "");
    ASSERT_EQ(run_probe({"set", "HKLM\\SOFTWARE\\Shared\\Made By Child", "n", "dword", "7"}), "");
    ASSERT_EQ(run_probe({"delete-tree", "HKLM\\SOFTWARE\\Shared\\Doomed"}), "");

    Read read = query_value(key.get(), u"FromChild");
    EXPECT_EQ(read.status, ERROR_SUCCESS);
    EXPECT_EQ(read.data, wide_bytes(std::u16string_view(u"hello\0", 6)));
    // The deletion and the new key made by the child are both visible through this process's
    // existing handle, without reopening.
    EXPECT_EQ(sub_key_names(key.get()), std::vector<std::u16string>{u"Made By Child"});
    EXPECT_EQ(query_value(doomed.get(), u"x").status, ERROR_KEY_DELETED);
}

TEST_F(RegistryTest, AStoreRemovedWithItsFolderIsSeenGoneAndMadeAgain)
{
    Key key(create_key(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Kept"));
    ASSERT_EQ(set_value(key.get(), u"v", REG_DWORD, {5, 0, 0, 0}), ERROR_SUCCESS);
    ASSERT_EQ(query_value(key.get(), u"v").status, ERROR_SUCCESS);

    std::error_code ec;
    // Removes the store file together with its folder.
    std::filesystem::remove_all(system_root() / "registry", ec);
    ASSERT_FALSE(ec) << ec.message();
    // The removal is noticed within a short while, without a change of this process's own.
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    EXPECT_FALSE(key_exists(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Kept"));
    // The store is rebuilt with its seeded keys, while the key written earlier is gone.
    EXPECT_TRUE(key_exists(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion"));
    // The new store is shared with other processes as the old one was.
    Key made(create_key(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Shared"));
    ASSERT_EQ(run_probe({"set", "HKLM\\SOFTWARE\\Shared", "n", "dword", "9"}), "");
    Read read = query_value(made.get(), u"n");
    EXPECT_EQ(read.status, ERROR_SUCCESS);
    EXPECT_EQ(read.data, (std::vector<BYTE>{9, 0, 0, 0}));
}

TEST_F(RegistryTest, TwoProcessesWritingAtOnceLoseNothing)
{
    constexpr unsigned kEach = 50;
    {
        // Both probes start and block on their input. Releasing them one after the other makes
        // their writes overlap.
        Probe first({"fill", "HKLM\\SOFTWARE\\Race", "first", std::to_string(kEach)});
        Probe second({"fill", "HKLM\\SOFTWARE\\Race", "second", std::to_string(kEach)});
        first.release();
        second.release();
        EXPECT_EQ(first.finish(), "filled 50\n");
        EXPECT_EQ(second.finish(), "filled 50\n");
    }
    Key key;
    ASSERT_EQ(open_key(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Race", KEY_READ, *key.out()), ERROR_SUCCESS);
    DWORD values = 0;
    ASSERT_EQ(RegQueryInfoKeyW(key.get(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &values, nullptr,
                               nullptr, nullptr, nullptr),
              ERROR_SUCCESS);
    // 50 values from each probe, 100 in all. Each one must hold its own index.
    EXPECT_EQ(values, 2 * kEach);
    for (auto prefix : {u"first", u"second"}) {
        for (DWORD i = 0; i < kEach; ++i) {
            std::u16string name = prefix + to_utf16(std::to_string(i));
            Read read = query_value(key.get(), name.c_str());
            ASSERT_EQ(read.status, ERROR_SUCCESS) << to_utf8(name);
            DWORD value = ~0u;
            // Copies at most 4 bytes, so a shorter value cannot be read past its end.
            std::memcpy(&value, read.data.data(), std::min<size_t>(read.data.size(), 4));
            EXPECT_EQ(value, i) << to_utf8(name);
        }
    }
}

TEST_F(RegistryTest, DamagedStoreIsSetAsideAndReplaced)
{
    using Damage = std::function<std::vector<BYTE>(std::vector<BYTE>)>;
    struct Case {
        const char* label;
        Damage damage;
    };
    // Each case damages the current store in a different way: emptying it, replacing it with text,
    // keeping only the header, halving it, flipping one bit 7 bytes from the end, or setting byte
    // 8 as the "other format version" label says.
    const Case cases[] = {
        {"empty", [](std::vector<BYTE>) { return std::vector<BYTE>{}; }},
        {"not a store", [](std::vector<BYTE>) { return ansi_bytes("[HKEY_LOCAL_MACHINE]\n"); }},
        {"header only", [](std::vector<BYTE> b) { b.resize(sizeof(registry::FileHeader)); return b; }},
        {"cut short", [](std::vector<BYTE> b) { b.resize(b.size() / 2); return b; }},
        {"byte changed", [](std::vector<BYTE> b) { b[b.size() - 7] ^= 0x40; return b; }},
        {"other format version", [](std::vector<BYTE> b) { b[8] = 2; return b; }},
    };
    for (const auto& c : cases) {
        // Each pass writes this key into the store that the previous pass rebuilt, so every case
        // starts from a valid file.
        Key key(create_key(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Before"));
        ASSERT_EQ(set_value(key.get(), u"v", REG_DWORD, {1, 0, 0, 0}), ERROR_SUCCESS);
        auto damaged = c.damage(file_bytes(store_file()));
        write_file(store_file(), damaged);

        // A process that has not read the store before meets the damage.
        EXPECT_EQ(run_probe({"get", "HKLM\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion", "CurrentVersion"}),
                  "REG_SZ 6.3\n")
            << c.label;
        // The damaged file must be kept byte for byte beside the store under the ".damaged" name,
        // and the debug log must mention it.
        EXPECT_EQ(file_bytes(store_file().string() + ".damaged"), damaged) << c.label;
        EXPECT_NE(read_debug_log().find("damaged"), std::string::npos) << c.label;
        // After the store is replaced, the old handle reports ERROR_KEY_DELETED and the key
        // written before the damage is gone.
        EXPECT_EQ(query_value(key.get(), u"v").status, ERROR_KEY_DELETED) << c.label;
        EXPECT_FALSE(key_exists(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Before")) << c.label;
    }
}

// Past the checksum, the parser must still refuse anything it did not write: every body byte is
// changed in turn and the checksum made to match again.
TEST_F(RegistryTest, StoreParserAcceptsOnlyWhatItWrites)
{
    Key key(create_key(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Parse\\Me"));
    ASSERT_EQ(set_value(key.get(), u"v", REG_BINARY, {1, 2, 3}), ERROR_SUCCESS);
    const auto original = file_bytes(store_file());
    // The unmodified file must decode, so any refusal below is caused by the change alone.
    ASSERT_TRUE(registry::decode(original).has_value());
    constexpr size_t kHeader = sizeof(registry::FileHeader);

    // Writes the body size and checksum back into the header as 8 little-endian bytes each, so the
    // checksum always matches and only the parser decides. For example, a body of 0x0102 bytes
    // gives 02 01 00 00 00 00 00 00.
    auto reseal = [&](std::vector<BYTE>& bytes) {
        uint64_t size = bytes.size() - kHeader;
        uint64_t sum = registry::body_checksum(std::span(bytes).subspan(kHeader));
        for (int i = 0; i < 8; ++i) {
            bytes[offsetof(registry::FileHeader, body_size) + i] = static_cast<BYTE>(size >> (8 * i));
            bytes[offsetof(registry::FileHeader, body_checksum) + i] = static_cast<BYTE>(sum >> (8 * i));
        }
    };
    size_t accepted = 0;
    for (size_t at = kHeader; at < original.size(); ++at) {
        // Tries three replacements for every body byte: 0x00, 0xFF and the old value plus one,
        // which wraps 0xFF round to 0x00.
        for (BYTE replacement : {BYTE{0x00}, BYTE{0xFF}, static_cast<BYTE>(original[at] + 1)}) {
            auto bytes = original;
            bytes[at] = replacement;
            reseal(bytes);
            auto image = registry::decode(bytes);
            if (image) {
                ++accepted;
                // Any accepted change must encode back to exactly the same bytes, so no two
                // different files decode to the same image.
                EXPECT_EQ(registry::encode(*image), bytes) << "byte " << at;
            }
        }
        // Every prefix of the file, down to the bare header, must be refused even with a matching
        // checksum.
        auto cut = std::vector<BYTE>(original.begin(), original.begin() + static_cast<std::ptrdiff_t>(at));
        reseal(cut);
        EXPECT_FALSE(registry::decode(cut).has_value()) << "cut at " << at;
    }
    // Ids, times, types and data bytes are free to change, so some changes are still stores.
    EXPECT_GT(accepted, 0u);
}

} // namespace
