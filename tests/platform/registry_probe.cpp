// A small command-line tool that reads and writes the registry of the system root in RK_ROOT;
// the registry tests start it to act as a second process.
//
//   registry_probe get <key> <value>              prints "REG_SZ <text>", "REG_DWORD <n>" or "missing"
//   registry_probe set <key> <value> sz|dword <data>
//   registry_probe delete-tree <key>
//   registry_probe fill <key> <prefix> <count>    waits for end of input, then sets the REG_DWORD
//                                                 values <prefix>0 .. <prefix><count-1> to 0 .. count-1
//
// <key> is "HKLM\..." or "HKCU\...". Errors print "error <code>" and exit with 1.
#include <rkplatform/strings.h>
#include <rkplatform/windows.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <string_view>
#include <unistd.h>
#include <vector>

using namespace rk::platform;

namespace {

struct Root {
    std::string_view prefix;
    HKEY key;
};

int fail(LSTATUS code)
{
    std::printf("error %ld\n", static_cast<long>(code));
    return 1;
}

// Splits "HKLM\SOFTWARE\X" into its predefined key and the path below it.
bool parse_key(std::string_view text, HKEY& root, std::u16string& path)
{
    const Root roots[] = {{"HKLM", HKEY_LOCAL_MACHINE}, {"HKCU", HKEY_CURRENT_USER}, {"HKCR", HKEY_CLASSES_ROOT}};
    auto split = text.find('\\');
    std::string_view head = text.substr(0, split);
    for (const auto& r : roots) {
        if (head == r.prefix) {
            root = r.key;
            path = split == std::string_view::npos ? std::u16string() : to_utf16(text.substr(split + 1));
            return true;
        }
    }
    return false;
}

int get(HKEY key, const std::u16string& name)
{
    DWORD type = 0;
    DWORD size = 0;
    LSTATUS status = RegQueryValueExW(key, name.c_str(), nullptr, &type, nullptr, &size);
    if (status == ERROR_FILE_NOT_FOUND) {
        std::printf("missing\n");
        return 0;
    }
    if (status != ERROR_SUCCESS)
        return fail(status);
    std::vector<BYTE> data(size);
    status = RegQueryValueExW(key, name.c_str(), nullptr, &type, data.data(), &size);
    if (status != ERROR_SUCCESS)
        return fail(status);
    if (type == REG_DWORD && size == sizeof(DWORD)) {
        DWORD value = 0;
        std::copy(data.begin(), data.end(), reinterpret_cast<BYTE*>(&value));
        std::printf("REG_DWORD %u\n", value);
    } else if (type == REG_SZ) {
        std::u16string text(size / 2, u'\0');
        std::copy(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(text.size() * 2),
                  reinterpret_cast<BYTE*>(text.data()));
        while (!text.empty() && text.back() == u'\0')
            text.pop_back();
        std::printf("REG_SZ %s\n", to_utf8(text).c_str());
    } else {
        std::printf("type %u size %u\n", type, size);
    }
    return 0;
}

LSTATUS set_dword(HKEY key, const std::u16string& name, DWORD value)
{
    return RegSetValueExW(key, name.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
}

int set(HKEY key, const std::u16string& name, std::string_view kind, std::string_view data)
{
    LSTATUS status;
    if (kind == "dword") {
        status = set_dword(key, name, static_cast<DWORD>(std::stoul(std::string(data))));
    } else if (kind == "sz") {
        std::u16string text = to_utf16(data);
        status = RegSetValueExW(key, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                                static_cast<DWORD>((text.size() + 1) * sizeof(WCHAR)));
    } else {
        std::printf("unknown kind %.*s\n", static_cast<int>(kind.size()), kind.data());
        return 2;
    }
    return status == ERROR_SUCCESS ? 0 : fail(status);
}

// Each value goes in as its own registry call, as separate installers would write them.
int fill(HKEY key, const std::string& prefix, unsigned count)
{
    char ignored[64];
    while (read(STDIN_FILENO, ignored, sizeof ignored) > 0) {
    }
    for (unsigned i = 0; i < count; ++i) {
        LSTATUS status = set_dword(key, to_utf16(prefix + std::to_string(i)), i);
        if (status != ERROR_SUCCESS)
            return fail(status);
    }
    std::printf("filled %u\n", count);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() < 2) {
        std::fprintf(stderr, "usage: registry_probe get|set|delete-tree|fill <key> ...\n");
        return 2;
    }
    HKEY root = nullptr;
    std::u16string path;
    if (!parse_key(args[1], root, path)) {
        std::fprintf(stderr, "unknown key %s\n", args[1].c_str());
        return 2;
    }
    const std::string& command = args[0];

    if (command == "delete-tree") {
        LSTATUS status = RegDeleteTreeW(root, path.c_str());
        return status == ERROR_SUCCESS ? 0 : fail(status);
    }

    HKEY key = nullptr;
    LSTATUS status = command == "get"
                         ? RegOpenKeyExW(root, path.c_str(), 0, KEY_READ, &key)
                         : RegCreateKeyExW(root, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr);
    if (status == ERROR_FILE_NOT_FOUND && command == "get") {
        std::printf("missing\n");
        return 0;
    }
    if (status != ERROR_SUCCESS)
        return fail(status);

    int result = 2;
    if (command == "get" && args.size() == 3)
        result = get(key, to_utf16(args[2]));
    else if (command == "set" && args.size() == 5)
        result = set(key, to_utf16(args[2]), args[3], args[4]);
    else if (command == "fill" && args.size() == 4)
        result = fill(key, args[2], static_cast<unsigned>(std::stoul(args[3])));
    else
        std::fprintf(stderr, "bad arguments for %s\n", command.c_str());
    RegCloseKey(key);
    return result;
}
