// Placing the package's files under the system root; see package_files.h.
#include "package_files.h"

#include <rkplatform/strings.h>
#include <rkplatform/system.h>

#include <unistd.h>

namespace fs = std::filesystem;

namespace rk::app {

// Built once, on the first call. Each entry pairs a built file name with the platform path it is
// loaded by; place_package_files maps that path under the system root.
const std::vector<PackageFile>& package_files()
{
    static const std::vector<PackageFile> files = {
        {"librknt.so", u"C:\\Windows\\System32\\spool\\drivers\\x64\\3\\rknt.dll", false},
        {"librkntui.so", u"C:\\Windows\\System32\\spool\\drivers\\x64\\3\\rkntui.dll", false},
        {"librkresource.so", u"C:\\Windows\\System32\\spool\\drivers\\x64\\3\\rkresource.dll", false},
        {"librkAsyncUIServer.so", u"C:\\Windows\\System32\\spool\\drivers\\x64\\3\\rkAsyncUIServer.dll", false},
        {"librklmon.so", u"C:\\Windows\\System32\\rklmon.dll", false},
        {"librknetmon.so", u"C:\\Windows\\System32\\rknetmon.dll", false},
        {"rkAsyncUIClient", u"C:\\Windows\\System32\\rkAsyncUIClient.exe", true},
    };
    return files;
}

fs::path built_program_folder()
{
    std::error_code ec;
    // /proc/self/exe names the running program itself. If it cannot be read, the current directory
    // is used instead.
    fs::path self = fs::read_symlink("/proc/self/exe", ec);
    return ec ? fs::current_path() : self.parent_path();
}

fs::path built_library_folder()
{
    // For example, a program in /build/bin gives /build/lib.
    return built_program_folder().parent_path() / "lib";
}

Result<std::vector<std::u16string>> place_package_files()
{
    using R = Result<std::vector<std::u16string>>;
    std::vector<std::u16string> placed;
    for (const auto& file : package_files()) {
        fs::path source = (file.program ? built_program_folder() : built_library_folder()) / file.built_name;
        std::error_code ec;
        // Files that were not built are skipped without an error, so the result can list fewer
        // paths than the table has entries.
        if (!fs::is_regular_file(source, ec))
            continue;
        fs::path target = rk::platform::map_path(std::u16string_view(file.platform_path));
        fs::create_directories(target.parent_path(), ec);
        // A target with the same size and a write time no older than the source counts as current
        // and is not copied again.
        bool current = fs::exists(target, ec) && fs::file_size(target, ec) == fs::file_size(source, ec) &&
                       fs::last_write_time(target, ec) >= fs::last_write_time(source, ec);
        if (!current) {
            fs::path temp = target;
            // Copying to a temporary name tied to the process ID and then renaming replaces the
            // target in one step. A process that already loaded the old file keeps its copy, and
            // two installers never share a temporary name.
            temp += ".new-" + std::to_string(::getpid());
            fs::copy_file(source, temp, fs::copy_options::overwrite_existing, ec);
            if (!ec)
                fs::rename(temp, target, ec);
            if (ec) {
                fs::remove(temp, ec);
                return R::failure("cannot place " + source.string() + " at " + target.string() + ": " + ec.message());
            }
        }
        // Targets that were already current are listed as placed too.
        placed.emplace_back(file.platform_path);
    }
    return placed;
}

} // namespace rk::app
