// The loader: platform library paths are mapped onto the system root, where installing the
// package places our built libraries under their platform file names; the platform's own
// libraries ("Kernel32.dll", "WINSPOOL.DRV", ...) are this stand-in library itself.
#include <rkplatform/resource.h>
#include <rkplatform/strings.h>
#include <rkplatform/system.h>
#include <rkplatform/winbase.h>

#include <algorithm>
#include <dlfcn.h>
#include <link.h>
#include <mutex>
#include <unistd.h>
#include <unordered_map>

namespace fs = std::filesystem;

namespace rk::platform {

namespace {

// Base names that stand for the platform's own libraries.
constexpr std::u16string_view kSystemLibraries[] = {
    u"kernel32.dll", u"kernelbase.dll", u"user32.dll", u"advapi32.dll", u"shell32.dll", u"shfolder.dll",
    u"wtsapi32.dll", u"userenv.dll", u"winspool.drv", u"setupapi.dll", u"ws2_32.dll", u"gdi32.dll",
    u"ole32.dll", u"spoolss.dll", u"ntdll.dll", u"version.dll", u"newdev.dll", u"hhctrl.ocx",
};

// Keyed by the dlopen handle, so the same library loaded under two names shares one record and one
// load count.
struct LoadedModule {
    std::u16string platform_path; // path the module was first loaded by
    int loads = 0;                // LoadLibrary calls not yet matched by FreeLibrary
    bool system = false;          // the platform's own library: no DllMain
};

// The map's keys are the very dlopen handles handed out as HMODULE, so FreeLibrary and
// GetModuleFileName look modules up by the value the caller holds.
struct LoaderState {
    std::recursive_mutex lock; // guards modules; recursive because DllMain may load libraries
    std::unordered_map<void*, LoadedModule> modules;
};

LoaderState& loader()
{
    static LoaderState instance; // process-wide module list, guarded by instance.lock
    return instance;
}

// Both separators count, so "C:\\Windows/foo.dll" gives "foo.dll"; a path ending in a separator
// gives an empty name.
std::u16string_view base_name(std::u16string_view path)
{
    size_t slash = path.find_last_of(u"\\/");
    return slash == std::u16string_view::npos ? path : path.substr(slash + 1);
}

// Only the base name is compared, so any folder is accepted; the second pass drops the last four
// characters of each known name (every entry ends in a four-character extension such as ".dll" or
// ".drv"), so "KERNEL32" matches "kernel32.dll".
bool is_system_library(std::u16string_view name)
{
    std::u16string_view base = base_name(name);
    for (auto known : kSystemLibraries)
        if (wide_iequals(base, known))
            return true;
    // "Kernel32" without extension is accepted by the platform too.
    for (auto known : kSystemLibraries)
        if (wide_iequals(base, known.substr(0, known.size() - 4)))
            return true;
    return false;
}

// Finds the file of the shared object holding this code through the address of one of its own
// functions, then reopens it with RTLD_NOLOAD, which returns the existing handle and adds a
// reference but never loads anything; null when either step fails.
void* platform_library_handle()
{
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&is_system_library), &info) == 0 || info.dli_fname == nullptr)
        return nullptr;
    return dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD);
}

// Holds the recursive lock through DllMain, so a DllMain that loads libraries re-enters here on
// the same thread.
HMODULE load_library(std::u16string_view name)
{
    if (name.empty()) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto& state = loader();
    std::lock_guard guard(state.lock);
    void* handle = nullptr;
    bool system = is_system_library(name);
    if (system) {
        handle = platform_library_handle();
    } else {
        // A bare name is looked for in the system folder, as the platform's search order ends there.
        bool bare = name.find_first_of(u"\\/:") == std::u16string_view::npos;
        // A name with no separator or drive colon, such as "foo.dll", becomes "<system
        // folder>\\foo.dll" before map_path turns it into a host path.
        fs::path file = bare ? map_path(system_directory() + u"\\" + std::u16string(name)) : map_path(name);
        std::error_code ec;
        if (!fs::is_regular_file(file, ec)) {
            SetLastError(ERROR_MOD_NOT_FOUND);
            return nullptr;
        }
        // RTLD_NOW resolves every symbol at once, so a library with an unresolved reference fails
        // here with the loader's message rather than at its first call.
        handle = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr) {
            OutputDebugStringA((std::string("LoadLibrary: ") + dlerror()).c_str());
            SetLastError(ERROR_BAD_EXE_FORMAT);
            return nullptr;
        }
    }
    if (handle == nullptr) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    // Taking the entry by handle creates it on the first load and finds it on later ones; each
    // successful call adds one to loads, which FreeLibrary takes away again.
    LoadedModule& module = state.modules[handle];
    module.loads += 1;
    module.system = system;
    if (module.loads == 1) {
        // System libraries report the system folder plus the base name the caller used, so
        // "Kernel32" and "kernel32.dll" may give different paths but only the first load's path is
        // kept.
        module.platform_path = system ? system_directory() + u"\\" + std::u16string(base_name(name))
                                      : std::u16string(name);
        if (!system) {
            // DllMain runs only on the first load of a non-system library; when it returns FALSE
            // the record and the dlopen reference are both dropped and the call fails.
            auto entry = reinterpret_cast<PDLL_MAIN>(dlsym(handle, "DllMain"));
            if (entry != nullptr && !entry(static_cast<HINSTANCE>(handle), DLL_PROCESS_ATTACH, nullptr)) {
                state.modules.erase(handle);
                dlclose(handle);
                SetLastError(ERROR_DLL_INIT_FAILED);
                return nullptr;
            }
        }
    }
    SetLastError(ERROR_SUCCESS);
    return static_cast<HMODULE>(handle);
}

fs::path module_file(void* handle)
{
    // The main program's link map has an empty l_name, so it and a null handle fall back to the
    // executable's path read from /proc/self/exe.
    link_map* map = nullptr;
    if (handle == nullptr || dlinfo(handle, RTLD_DI_LINKMAP, &map) != 0 || map == nullptr ||
        map->l_name == nullptr || map->l_name[0] == '\0') {
        std::error_code ec;
        return fs::read_symlink("/proc/self/exe", ec);
    }
    return fs::path(map->l_name);
}

// Modules loaded through LoadLibrary give the platform path they were first loaded by; any other
// handle has its host file turned into a platform path.
std::u16string module_platform_path(HMODULE module)
{
    if (module != nullptr) {
        auto& state = loader();
        std::lock_guard guard(state.lock);
        auto it = state.modules.find(module);
        if (it != state.modules.end())
            return it->second.platform_path;
    }
    return platform_path_of(module_file(module));
}

template <class Char>
DWORD copy_module_name(Char* buffer, DWORD size, std::basic_string_view<Char> text)
{
    if (buffer == nullptr || size == 0) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    // As on the platform: a cut name fills the buffer and reports its size.
    if (text.size() >= size) {
        std::copy_n(text.begin(), size - 1, buffer);
        buffer[size - 1] = 0;
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return size;
    }
    std::copy(text.begin(), text.end(), buffer);
    buffer[text.size()] = 0;
    SetLastError(ERROR_SUCCESS);
    return static_cast<DWORD>(text.size());
}

} // namespace

} // namespace rk::platform

using namespace rk::platform;

RKAPI HMODULE LoadLibraryW(LPCWSTR file_name)
{
    return load_library(wide_view(file_name));
}

RKAPI HMODULE LoadLibraryA(LPCSTR file_name)
{
    return load_library(file_name == nullptr ? std::u16string() : ansi_to_utf16(file_name));
}

RKAPI FARPROC GetProcAddress(HMODULE module, LPCSTR proc_name)
{
    if (module == nullptr || proc_name == nullptr) {
        // A null module is reported as a bad handle, a null name as a bad parameter.
        SetLastError(module == nullptr ? ERROR_INVALID_HANDLE : ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    void* symbol = dlsym(module, proc_name);
    if (symbol == nullptr) {
        SetLastError(ERROR_PROC_NOT_FOUND);
        return nullptr;
    }
    return reinterpret_cast<FARPROC>(symbol);
}

RKAPI BOOL FreeLibrary(HMODULE module)
{
    auto& state = loader();
    std::lock_guard guard(state.lock);
    auto it = state.modules.find(module);
    if (module == nullptr || it == state.modules.end()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // Every FreeLibrary call ends in dlclose, which balances the dlopen reference its LoadLibrary
    // took, including the RTLD_NOLOAD one for system libraries.
    if (--it->second.loads == 0) {
        bool system = it->second.system;
        state.modules.erase(it);
        if (!system) {
            // DllMain is told of the detach after the record is gone but before the last dlclose,
            // while its code is still mapped.
            if (auto entry = reinterpret_cast<PDLL_MAIN>(dlsym(module, "DllMain")); entry != nullptr)
                entry(module, DLL_PROCESS_DETACH, nullptr);
        }
    }
    dlclose(module);
    return TRUE;
}

RKAPI BOOL DisableThreadLibraryCalls(HMODULE module)
{
    // Libraries here get no per-thread calls at all, so there is nothing to switch off.
    return module != nullptr ? TRUE : FALSE;
}

RKAPI int LoadStringW(HINSTANCE instance, UINT id, LPWSTR buffer, int buffer_max)
{
    if (buffer == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // A null instance looks the table up in the main program; closing that handle at once is
    // harmless because the main program stays loaded.
    void* module = instance != nullptr ? static_cast<void*>(instance) : dlopen(nullptr, RTLD_NOW);
    auto table = static_cast<const RK_STRING_RESOURCE*>(dlsym(module, RK_STRING_TABLE_SYMBOL));
    auto count = static_cast<const UINT*>(dlsym(module, RK_STRING_COUNT_SYMBOL));
    if (instance == nullptr)
        dlclose(module);
    const RK_STRING_RESOURCE* found = nullptr;
    if (table != nullptr && count != nullptr) {
        for (UINT i = 0; i < *count; ++i) {
            if (table[i].id == id) {
                found = &table[i];
                break;
            }
        }
    }
    if (found == nullptr) {
        if (buffer_max > 0)
            buffer[0] = 0;
        // A module without a table gives ERROR_RESOURCE_DATA_NOT_FOUND; a table without the id, or
        // without a count, gives ERROR_RESOURCE_NAME_NOT_FOUND.
        SetLastError(table == nullptr ? ERROR_RESOURCE_DATA_NOT_FOUND : ERROR_RESOURCE_NAME_NOT_FOUND);
        return 0;
    }
    std::u16string_view text = wide_view(found->text);
    if (buffer_max == 0) {
        // The caller asked for a read-only pointer to the text itself.
        *reinterpret_cast<const WCHAR**>(buffer) = found->text;
        SetLastError(ERROR_SUCCESS);
        return static_cast<int>(text.size());
    }
    if (buffer_max < 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // The result is whatever count wide_copy reports for a buffer of buffer_max characters.
    size_t copied = wide_copy(buffer, static_cast<size_t>(buffer_max), text);
    SetLastError(ERROR_SUCCESS);
    return static_cast<int>(copied);
}

RKAPI DWORD GetModuleFileNameW(HMODULE module, LPWSTR buffer, DWORD size)
{
    std::u16string path = module_platform_path(module);
    return copy_module_name<char16_t>(buffer, size, path);
}

RKAPI DWORD GetModuleFileNameA(HMODULE module, LPSTR buffer, DWORD size)
{
    // The platform path is converted before copying, so the length and any cut are measured in
    // ANSI characters.
    std::string path = utf16_to_ansi(module_platform_path(module));
    return copy_module_name<char>(buffer, size, path);
}
