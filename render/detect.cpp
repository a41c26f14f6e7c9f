// Printer and ribbon detection at the first page of a job: the platform's side. The ribbon file
// in the shared folder, the printer's name and its replies through the spooler, and the
// client-side-rendering key in the registry.
#include "detection.h"

#include <rkplatform/winbase.h>
#include <rkplatform/winreg.h>
#include <rkplatform/winspool.h>
#include <rkplatform/winspool_info.h>

#include <algorithm>
#include <cstring>

namespace rk::render {

namespace {

constexpr DWORD kReplyBytes = 128;
constexpr DWORD kVersionValueBytes = 256;
constexpr DWORD kPrinterPathChars = 260;
constexpr std::array<ACCESS_MASK, 3> kOpenAccess = {PRINTER_ALL_ACCESS, PRINTER_ACCESS_ADMINISTER,
                                                   PRINTER_ACCESS_USE};

// Printer options of OpenPrinter2W: no cached copy of the printer, its data come from the
// printer's own spooler.
struct OpenOptions {
    UINT cbSize;   // 8
    DWORD dwFlags; // the no-cache option
};
static_assert(sizeof(OpenOptions) == 8);
constexpr DWORD kPrinterOptionNoCache = 1;

using OpenPrinter2Call = BOOL(WINAPI*)(LPCWSTR name, LPHANDLE printer, LPPRINTER_DEFAULTSW defaults, void* options);
using GetPrinterCall = BOOL(WINAPI*)(HANDLE printer, DWORD level, LPBYTE buffer, DWORD size, LPDWORD needed);
using GetFolderPathCall = PFNSHGETFOLDERPATHW;

// A library loaded for the length of one step.
class Library {
public:
    explicit Library(LPCWSTR name) : module_(LoadLibraryW(name)) {}
    ~Library()
    {
        if (module_ != nullptr)
            FreeLibrary(module_);
    }
    Library(const Library&) = delete;
    Library& operator=(const Library&) = delete;

    template <class Call>
    Call find(const char* name) const
    {
        return module_ != nullptr ? reinterpret_cast<Call>(GetProcAddress(module_, name)) : nullptr;
    }

private:
    HMODULE module_;
};

class RegistryKey {
public:
    RegistryKey(HKEY parent, const std::u16string& path)
    {
        if (RegOpenKeyExW(parent, path.c_str(), 0, KEY_READ, &key_) != ERROR_SUCCESS)
            key_ = nullptr;
    }
    ~RegistryKey()
    {
        if (key_ != nullptr)
            RegCloseKey(key_);
    }
    RegistryKey(const RegistryKey&) = delete;
    RegistryKey& operator=(const RegistryKey&) = delete;

    // A string value of at most `chars` characters (its NUL included), or nothing.
    std::optional<std::u16string> text(LPCWSTR name, DWORD chars) const
    {
        if (key_ == nullptr)
            return std::nullopt;
        std::vector<char16_t> value(chars, u'\0');
        DWORD type = 0;
        DWORD size = chars * sizeof(char16_t);
        if (RegQueryValueExW(key_, name, nullptr, &type, reinterpret_cast<LPBYTE>(value.data()), &size) !=
                ERROR_SUCCESS ||
            (type != REG_SZ && type != REG_EXPAND_SZ))
            return std::nullopt;
        const size_t length = std::min<size_t>(size / sizeof(char16_t), chars);
        const auto end = std::find(value.begin(), value.begin() + static_cast<ptrdiff_t>(length), u'\0');
        return std::u16string(value.begin(), end);
    }

private:
    HKEY key_ = nullptr;
};

class Printer {
public:
    Printer() = default;
    ~Printer()
    {
        if (handle_ != nullptr)
            ClosePrinter(handle_);
    }
    Printer(const Printer&) = delete;
    Printer& operator=(const Printer&) = delete;

    // Opens with the widest access the caller is given.
    bool open(std::u16string_view name, bool newer_system)
    {
        std::u16string writable(name);
        const Library spooler(u"WINSPOOL.DRV");
        const auto open2 = newer_system ? spooler.find<OpenPrinter2Call>("OpenPrinter2W") : nullptr;
        for (ACCESS_MASK access : kOpenAccess) {
            PRINTER_DEFAULTSW defaults{nullptr, nullptr, access};
            OpenOptions options{sizeof(OpenOptions), kPrinterOptionNoCache};
            const BOOL opened = open2 != nullptr ? open2(writable.c_str(), &handle_, &defaults, &options)
                                                 : OpenPrinterW(writable.data(), &handle_, &defaults);
            if (opened)
                return true;
            handle_ = nullptr;
        }
        return false;
    }

    // The printer's reply to a command passed as the value name of the printer-data call.
    std::optional<std::vector<uint8_t>> ask(std::string_view command) const
    {
        // The language monitor reads the name as the command's NUL-terminated bytes; the spooler
        // looks it up as a wide name first. The zeros behind the command end it either way.
        std::array<char16_t, 16> name{};
        std::memcpy(name.data(), command.data(), std::min(command.size(), sizeof name - 2 * sizeof(char16_t)));
        std::vector<uint8_t> reply(kReplyBytes, 0);
        DWORD type = 0;
        DWORD needed = 0;
        if (GetPrinterDataW(handle_, name.data(), &type, reply.data(), kReplyBytes, &needed) != ERROR_SUCCESS)
            return std::nullopt;
        reply.resize(std::min(needed, kReplyBytes));
        return reply;
    }

private:
    HANDLE handle_ = nullptr;
};

// "CurrentVersion" of the system contains "6.": the newer systems' folder and open call.
bool newer_system()
{
    const RegistryKey key(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion");
    const std::optional<std::u16string> version = key.text(u"CurrentVersion", kVersionValueBytes / sizeof(char16_t));
    return version && version->find(u"6.") != std::u16string::npos;
}

class PlatformSources final : public DetectionSources {
public:
    explicit PlatformSources(HANDLE printer) : printer_(printer), newer_(newer_system()) {}

    std::optional<std::vector<uint8_t>> ribbon_file() override
    {
        const std::optional<std::u16string> folder = shared_folder();
        if (!folder)
            return std::nullopt;
        const std::u16string path = *folder + u"\\rkrib.INI";
        HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE)
            return std::nullopt;
        std::optional<std::vector<uint8_t>> bytes;
        const DWORD size = GetFileSize(file, nullptr);
        if (size != INVALID_FILE_SIZE) {
            std::vector<uint8_t> content(size);
            DWORD read = 0;
            if (size == 0 || ReadFile(file, content.data(), size, &read, nullptr)) {
                content.resize(std::min(read, size));
                bytes = std::move(content);
            }
        }
        CloseHandle(file);
        return bytes;
    }

    std::optional<std::u16string> printer_name() override
    {
        // The printer-information call is looked up in the spooler's library: a spooler without
        // it leaves detection to its defaults rather than keeping the driver from loading.
        const Library spooler(u"WINSPOOL.DRV");
        const auto get_printer = spooler.find<GetPrinterCall>("GetPrinterW");
        if (get_printer == nullptr || printer_ == nullptr)
            return std::nullopt;
        DWORD needed = 0;
        get_printer(printer_, 2, nullptr, 0, &needed);
        if (needed < sizeof(PRINTER_INFO_2W))
            return std::nullopt;
        std::vector<uint64_t> buffer((needed + sizeof(uint64_t) - 1) / sizeof(uint64_t));
        if (!get_printer(printer_, 2, reinterpret_cast<LPBYTE>(buffer.data()), needed, &needed))
            return std::nullopt;
        const auto* info = reinterpret_cast<const PRINTER_INFO_2W*>(buffer.data());
        if (info->pPrinterName == nullptr || info->pPrinterName[0] == u'\0')
            return std::nullopt;
        return std::u16string(info->pPrinterName);
    }

    std::optional<PrinterReplies> ask_printer(std::u16string_view name) override
    {
        Printer printer;
        if (!printer.open(name, newer_))
            return std::nullopt;
        PrinterReplies replies;
        replies.version = printer.ask("\033V\r");
        replies.ribbon = printer.ask("\033!RIBBON\r");
        return replies;
    }

    std::optional<std::u16string> client_side_printer_path(const ClientSideNames& names) override
    {
        const RegistryKey key(HKEY_LOCAL_MACHINE, client_side_key(names));
        return key.text(u"PrinterPath", kPrinterPathChars);
    }

private:
    // The shared documents folder on the newer systems, else the shared application data.
    std::optional<std::u16string> shared_folder() const
    {
        const Library shell(u"SHFolder.dll");
        const auto get_folder_path = shell.find<GetFolderPathCall>("SHGetFolderPathW");
        if (get_folder_path == nullptr)
            return std::nullopt;
        std::array<WCHAR, MAX_PATH + 1> path{};
        const int folder = newer_ ? CSIDL_COMMON_DOCUMENTS : CSIDL_COMMON_APPDATA;
        if (!SUCCEEDED(get_folder_path(nullptr, folder, nullptr, SHGFP_TYPE_CURRENT, path.data())))
            return std::nullopt;
        path.back() = u'\0';
        return std::u16string(path.data());
    }

    HANDLE printer_;
    bool newer_;
};

} // namespace

bool detect_printer_and_ribbon(RenderDevice& device, PrivateSettings& settings, std::string& printer_version)
{
    PlatformSources sources(device.printer);
    Detection detection = detect_printer_and_ribbon(settings, sources);
    printer_version = std::move(detection.model);
    return detection.page_goes_on;
}

} // namespace rk::render
