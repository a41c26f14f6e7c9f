// The system root, the mapping of platform paths onto it, the machine's folders and the
// reported system version; see system.h.
#include <rkplatform/strings.h>
#include <rkplatform/system.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <sys/stat.h>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace rk::platform {

namespace {

struct SystemState {
    std::mutex lock;                    // guards every field below
    std::optional<fs::path> root;       // chosen root, once known
    std::optional<OsVersion> version;   // reported version set by set_reported_os_version
};

SystemState& state()
{
    static SystemState instance; // process-wide machine settings, guarded by instance.lock
    return instance;
}

fs::path default_root()
{
    if (const char* env = std::getenv("RK_ROOT"); env != nullptr && *env != '\0')
        return fs::path(env);
    if (const char* data = std::getenv("XDG_DATA_HOME"); data != nullptr && *data != '\0')
        return fs::path(data) / "rkcard" / "root";
    if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0')
        return fs::path(home) / ".local" / "share" / "rkcard" / "root";
    return fs::temp_directory_path() / "rkcard-root";
}

// The folders every machine has, created when a root is first used.
void make_layout(const fs::path& root)
{
    static constexpr const char* kFolders[] = {
        "C/Windows/System32/spool/drivers/x64/3",
        "C/Windows/System32/spool/drivers/W32X86/3",
        "C/Windows/System32/spool/PRINTERS",
        "C/Windows/Temp",
        "C/Users/Public/Documents",
        "C/ProgramData",
        "run",
    };
    std::error_code ec;
    for (const char* folder : kFolders)
        fs::create_directories(root / folder, ec);
}

// The existing entry of `dir` whose name equals `name` without regard to case, if any.
std::optional<fs::path> find_entry(const fs::path& dir, std::u16string_view name)
{
    std::error_code ec;
    fs::path exact = dir / to_utf8(name);
    if (fs::exists(fs::symlink_status(exact, ec)))
        return exact;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        if (wide_iequals(to_utf16(it->path().filename().string()), name))
            return it->path();
    }
    return std::nullopt;
}

std::vector<std::u16string_view> split_components(std::u16string_view path)
{
    std::vector<std::u16string_view> parts;
    size_t start = 0;
    for (size_t i = 0; i <= path.size(); ++i) {
        if (i == path.size() || path[i] == u'\\' || path[i] == u'/') {
            if (i > start)
                parts.push_back(path.substr(start, i - start));
            start = i + 1;
        }
    }
    return parts;
}

// The entry `components` name under `base` when every component is spelled as it exists on
// disk, which is what the walk below finds then; nothing when that is not known with one lstat
// (a missing entry, "." or ".." components, or a NUL in a name).
std::optional<fs::path> exact_existing(const fs::path& base, const std::vector<std::u16string_view>& components)
{
    if (components.empty())
        return std::nullopt;
    fs::path out = base;
    for (auto part : components) {
        if (part == u"." || part == u".." || part.find(u'\0') != std::u16string_view::npos)
            return std::nullopt;
        out /= to_utf8(part);
    }
    struct stat info;
    if (::lstat(out.c_str(), &info) != 0)
        return std::nullopt;
    return out;
}

// Walks `components` down from `base`, matching each existing entry without case. ".." never
// climbs above `base`, so no platform path reaches outside the root.
fs::path resolve_under(const fs::path& base, const std::vector<std::u16string_view>& components)
{
    // An entry reached with the exact spelling of every component is what the walk would find
    // (each level takes the exact name first when it exists), so one lstat settles it.
    if (auto exact = exact_existing(base, components))
        return *exact;
    // Likewise for the folder of a missing entry: only the last component needs a search.
    if (components.size() >= 2 && components.back() != u"." && components.back() != u"..") {
        std::vector<std::u16string_view> folder(components.begin(), components.end() - 1);
        if (auto parent = exact_existing(base, folder)) {
            std::optional<fs::path> found = find_entry(*parent, components.back());
            return found ? *found : *parent / to_utf8(components.back());
        }
    }
    std::vector<fs::path> stack;
    bool exists = true;
    for (auto part : components) {
        if (part == u".")
            continue;
        if (part == u"..") {
            if (!stack.empty())
                stack.pop_back();
            exists = true;
            continue;
        }
        fs::path dir = stack.empty() ? base : stack.back();
        std::optional<fs::path> found = exists ? find_entry(dir, part) : std::nullopt;
        if (found) {
            stack.push_back(*found);
        } else {
            exists = false;
            stack.push_back(dir / to_utf8(part));
        }
    }
    return stack.empty() ? base : stack.back();
}

bool is_drive_letter(char16_t c)
{
    return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z');
}

} // namespace

fs::path system_root()
{
    auto& s = state();
    std::lock_guard guard(s.lock);
    if (!s.root) {
        s.root = fs::absolute(default_root());
        make_layout(*s.root);
    }
    return *s.root;
}

void set_system_root(const fs::path& root)
{
    auto& s = state();
    std::lock_guard guard(s.lock);
    s.root = fs::absolute(root);
    make_layout(*s.root);
    setenv("RK_ROOT", s.root->c_str(), 1);
}

fs::path map_path(std::u16string_view path)
{
    if (path.starts_with(u"\\\\?\\"))
        path.remove_prefix(4);
    fs::path root = system_root();
    if (path.size() >= 2 && is_drive_letter(path[0]) && path[1] == u':') {
        char16_t letter = path[0] >= u'a' ? static_cast<char16_t>(path[0] - 32) : path[0];
        fs::path drive = root / to_utf8(std::u16string(1, letter));
        return resolve_under(drive, split_components(path.substr(2)));
    }
    if (path.starts_with(u"\\\\")) {
        std::error_code ec;
        fs::create_directories(root / "UNC", ec);
        return resolve_under(root / "UNC", split_components(path.substr(2)));
    }
    if (path.starts_with(u"\\"))
        return resolve_under(root / "C", split_components(path));
    // Linux paths (absolute with '/') and relative paths are taken as they are.
    std::u16string linux_form(path);
    for (auto& c : linux_form)
        if (c == u'\\')
            c = u'/';
    return fs::path(to_utf8(linux_form));
}

fs::path map_path(std::string_view path)
{
    return map_path(ansi_to_utf16(path));
}

std::u16string platform_path_of(const fs::path& linux_path)
{
    fs::path root = system_root();
    fs::path relative = fs::absolute(linux_path).lexically_normal().lexically_relative(root);
    auto it = relative.begin();
    if (relative.empty() || it == relative.end() || *it == "..")
        return to_utf16(linux_path.string());
    std::u16string out;
    std::string first = it->string();
    if (first.size() == 1 && is_drive_letter(static_cast<char16_t>(first[0]))) {
        out = to_utf16(first) + u":";
    } else if (first == "UNC") {
        out = u"\\";
    } else {
        out = u"C:\\" + to_utf16(first);
    }
    for (++it; it != relative.end(); ++it)
        out += u"\\" + to_utf16(it->string());
    if (out.size() == 2)
        out += u"\\";
    return out;
}

std::u16string windows_directory() { return u"C:\\Windows"; }
std::u16string system_directory() { return u"C:\\Windows\\System32"; }
std::u16string driver_directory() { return u"C:\\Windows\\System32\\spool\\drivers\\x64"; }
std::u16string temp_directory() { return u"C:\\Windows\\Temp"; }
std::u16string common_documents() { return u"C:\\Users\\Public\\Documents"; }
std::u16string common_app_data() { return u"C:\\ProgramData"; }

fs::path run_folder()
{
    fs::path folder = system_root() / "run";
    std::error_code ec;
    fs::create_directories(folder, ec);
    return folder;
}

OsVersion reported_os_version()
{
    auto& s = state();
    {
        std::lock_guard guard(s.lock);
        if (s.version)
            return *s.version;
    }
    OsVersion v{6, 3, 9600};
    if (const char* env = std::getenv("RK_OS_VERSION"); env != nullptr) {
        unsigned major = 0, minor = 0, build = 0;
        int n = std::sscanf(env, "%u.%u.%u", &major, &minor, &build);
        if (n >= 2)
            v = OsVersion{major, minor, n == 3 ? build : 0};
    }
    return v;
}

void set_reported_os_version(OsVersion version)
{
    auto& s = state();
    std::lock_guard guard(s.lock);
    s.version = version;
    // Processes started from here report the same version.
    std::string text = std::to_string(version.major) + "." + std::to_string(version.minor) + "." +
                       std::to_string(version.build);
    setenv("RK_OS_VERSION", text.c_str(), 1);
}

} // namespace rk::platform
