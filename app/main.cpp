// rkprint: the command-line front end of the card printer package.
#include <rkplatform/strings.h>
#include <rkplatform/system.h>
#include <rkplatform/windows.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

void usage(FILE* out)
{
    std::fprintf(out,
                 "usage: rkprint [--root DIR] COMMAND\n"
                 "\n"
                 "commands:\n"
                 "  info    show the system root, the system version it reports and what is installed\n"
                 "  help    show this text\n");
}

std::string query_string(HKEY root, const char16_t* key, const char16_t* value)
{
    HKEY handle = nullptr;
    if (RegOpenKeyExW(root, key, 0, KEY_READ, &handle) != ERROR_SUCCESS)
        return "(missing)";
    WCHAR buffer[256] = {};
    DWORD size = sizeof buffer - sizeof(WCHAR);
    DWORD type = 0;
    LSTATUS status = RegQueryValueExW(handle, value, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size);
    RegCloseKey(handle);
    if (status != ERROR_SUCCESS || type != REG_SZ)
        return "(missing)";
    return rk::platform::to_utf8(rk::platform::wide_view(buffer));
}

int show_info()
{
    namespace fs = std::filesystem;
    using namespace rk::platform;
    std::printf("system root:      %s\n", system_root().c_str());
    OsVersion v = reported_os_version();
    std::printf("reported version: %u.%u.%u\n", v.major, v.minor, v.build);
    std::printf("CurrentVersion:   %s\n",
                query_string(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion", u"CurrentVersion")
                    .c_str());
    std::printf("driver directory: %s\n", to_utf8(driver_directory() + u"\\3").c_str());
    std::vector<std::string> files;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(map_path(driver_directory() + u"\\3"), ec))
        files.push_back(entry.path().filename().string());
    if (files.empty())
        std::printf("installed files:  none\n");
    for (const auto& file : files)
        std::printf("installed file:   %s\n", file.c_str());
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    int i = 1;
    if (i + 1 < argc && std::strcmp(argv[i], "--root") == 0) {
        rk::platform::set_system_root(argv[i + 1]);
        i += 2;
    }
    if (i >= argc || std::strcmp(argv[i], "help") == 0 || std::strcmp(argv[i], "--help") == 0) {
        usage(i >= argc ? stderr : stdout);
        return i >= argc ? 2 : 0;
    }
    if (std::strcmp(argv[i], "info") == 0)
        return show_info();
    std::fprintf(stderr, "rkprint: unknown command '%s'\n", argv[i]);
    usage(stderr);
    return 2;
}
