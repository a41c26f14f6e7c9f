// The file port "FILE:": each document is written to a file, the one its document information
// names (DOC_INFO_1W pOutputFile) or else the path configured for the port, created anew at the
// start of the document. A file answers nothing, so the port offers no reads, status or timeouts.
#include "port_monitors.h"

#include <rkplatform/strings.h>
#include <rkplatform/winbase.h>
#include <rkplatform/winreg.h>
#include <rkplatform/winspool.h>

#include <mutex>
#include <utility>

namespace rk::platform {

namespace {

constexpr char16_t kPathValue[] = u"Path";

// A file opened with CreateFileW, closed with the object.
class OutputFile {
public:
    OutputFile() = default;
    explicit OutputFile(HANDLE handle) : handle_(handle) {}
    ~OutputFile() { close(); }
    OutputFile(OutputFile&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
    OutputFile& operator=(OutputFile&& other) noexcept
    {
        if (this != &other) {
            close();
            handle_ = std::exchange(other.handle_, nullptr);
        }
        return *this;
    }
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    HANDLE get() const { return handle_; }
    explicit operator bool() const { return handle_ != nullptr; }
    void close()
    {
        if (handle_ != nullptr)
            CloseHandle(std::exchange(handle_, nullptr));
    }

private:
    HANDLE handle_ = nullptr;
};

class FilePort final : public ports::PortRecord {
public:
    static constexpr uint32_t kSignature = 0x46494C50; // "FILP"

    FilePort() : PortRecord(kSignature) {}

    std::mutex lock; // one request at a time; guards the field below
    OutputFile file; // the document's file, open from StartDocPort to EndDocPort
};

using ports::Outcome;
using ports::finish;

std::shared_ptr<FilePort> find_file_port(HANDLE handle)
{
    return ports::find_port_as<FilePort>(handle);
}

BOOL WINAPI file_enum_ports(LPWSTR, DWORD level, LPBYTE buffer, DWORD size, LPDWORD needed, LPDWORD returned)
{
    const ports::PortListing listing[] = {
        {std::u16string(ports::kFilePortName), ports::kFileMonitorName, u"Print to file", PORT_TYPE_WRITE},
    };
    return finish(ports::pack_ports(level, listing, buffer, size, needed, returned));
}

BOOL WINAPI file_open_port(LPWSTR name, PHANDLE handle)
{
    Outcome outcome;
    if (handle == nullptr)
        outcome = Outcome::failure(ERROR_INVALID_PARAMETER);
    else if (!wide_iequals(wide_view(name), ports::kFilePortName))
        outcome = Outcome::failure(ERROR_UNKNOWN_PORT);
    else
        *handle = ports::register_port(std::make_shared<FilePort>());
    return finish(outcome);
}

// Level 1 only: the port needs the document's information to know where to write.
BOOL WINAPI file_start_doc_port(HANDLE handle, LPWSTR, DWORD, DWORD level, LPBYTE doc_info)
{
    Outcome outcome;
    auto port = find_file_port(handle);
    if (port == nullptr) {
        outcome = Outcome::failure(ERROR_INVALID_HANDLE);
    } else if (level != 1) {
        outcome = Outcome::failure(ERROR_INVALID_LEVEL);
    } else if (doc_info == nullptr) {
        outcome = Outcome::failure(ERROR_INVALID_PARAMETER);
    } else {
        const auto* info = reinterpret_cast<const DOC_INFO_1W*>(doc_info);
        std::u16string target(wide_view(info->pOutputFile));
        if (target.empty())
            target = ports::file_port_path().value_or(u"");
        std::lock_guard guard(port->lock);
        if (port->file) {
            outcome = Outcome::failure(ERROR_BUSY);
        } else if (target.empty()) {
            outcome = Outcome::failure(ERROR_INVALID_PARAMETER);
        } else {
            HANDLE created = CreateFileW(target.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                                         FILE_ATTRIBUTE_NORMAL, nullptr);
            if (created == INVALID_HANDLE_VALUE)
                outcome = Outcome::failure(GetLastError());
            else
                port->file = OutputFile(created);
        }
    }
    return finish(outcome);
}

BOOL WINAPI file_write_port(HANDLE handle, LPBYTE buffer, DWORD size, LPDWORD written)
{
    Outcome outcome;
    auto port = find_file_port(handle);
    if (written != nullptr)
        *written = 0;
    if (port == nullptr) {
        outcome = Outcome::failure(ERROR_INVALID_HANDLE);
    } else if (written == nullptr || (buffer == nullptr && size > 0)) {
        outcome = Outcome::failure(ERROR_INVALID_PARAMETER);
    } else {
        std::lock_guard guard(port->lock);
        if (!port->file)
            outcome = Outcome::failure(ERROR_SPL_NO_STARTDOC);
        else if (!WriteFile(port->file.get(), buffer, size, written, nullptr))
            outcome = Outcome::failure(GetLastError());
    }
    return finish(outcome);
}

BOOL WINAPI file_end_doc_port(HANDLE handle)
{
    Outcome outcome;
    auto port = find_file_port(handle);
    if (port == nullptr) {
        outcome = Outcome::failure(ERROR_INVALID_HANDLE);
    } else {
        std::lock_guard guard(port->lock);
        port->file.close();
    }
    return finish(outcome);
}

BOOL WINAPI file_close_port(HANDLE handle)
{
    auto closed = ports::unregister_port(handle, FilePort::kSignature);
    return finish(closed == nullptr ? Outcome::failure(ERROR_INVALID_HANDLE) : Outcome::success());
}

// Handed out as the platform's LPMONITOR; nothing writes it.
MONITOR file_monitor_functions = {
    file_enum_ports,                     // pfnEnumPorts: "FILE:", level 1 or 2
    file_open_port,                      // pfnOpenPort: "FILE:" only
    nullptr,                             // pfnOpenPortEx: a language monitor's entry, not a port monitor's
    file_start_doc_port,                 // pfnStartDocPort: creates the document's file
    file_write_port,                     // pfnWritePort: appends to the file; takes every byte
    nullptr,                             // pfnReadPort: a file has no replies
    file_end_doc_port,                   // pfnEndDocPort: closes the file
    file_close_port,                     // pfnClosePort: drops the record, closing a file left open
    ports::add_port_not_supported,       // pfnAddPort: the file port is always there
    ports::add_port_ex_not_supported,    // pfnAddPortEx
    ports::configure_port_not_supported, // pfnConfigurePort: configure_file_port sets its path
    ports::delete_port_not_supported,    // pfnDeletePort
    nullptr,                             // pfnGetPrinterDataFromPort: a file has no status
    nullptr,                             // pfnSetPortTimeOuts: writing a file needs none
    nullptr,                             // pfnXcvOpenPort: no configuration conversation
    nullptr,                             // pfnXcvDataPort
    nullptr,                             // pfnXcvClosePort
};

} // namespace

DWORD configure_file_port(std::u16string_view path)
{
    if (path.empty()) {
        LSTATUS status = RegDeleteTreeW(HKEY_LOCAL_MACHINE, std::u16string(ports::kFilePortKey).c_str());
        return static_cast<DWORD>(status == ERROR_FILE_NOT_FOUND ? ERROR_SUCCESS : status);
    }
    return ports::write_registry_text(ports::kFilePortKey, kPathValue, path);
}

namespace ports {

MONITOR* file_monitor()
{
    return &file_monitor_functions;
}

std::optional<std::u16string> file_port_path()
{
    return read_registry_text(kFilePortKey, kPathValue);
}

} // namespace ports
} // namespace rk::platform
