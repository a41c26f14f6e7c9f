// The spooler's client calls for printers and documents: OpenPrinterW, ClosePrinter, the
// document and page calls, WritePrinter, AbortPrinter and GetPrinterDataW, and file printers.
#include "spool.h"

#include <rkplatform/strings.h>
#include <rkplatform/winreg.h>

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace rk::platform::spool {

std::shared_ptr<PrinterHandle> printer_of(HANDLE handle)
{
    auto printer = lookup_as<PrinterHandle>(handle);
    if (!printer)
        SetLastError(ERROR_INVALID_HANDLE);
    return printer;
}

namespace {

std::atomic<DWORD> next_file_job{1}; // job ids of file printers in this process; atomic, so no lock

bool starts_with_nocase(std::u16string_view text, std::u16string_view prefix)
{
    return text.size() >= prefix.size() && wide_iequals(text.substr(0, prefix.size()), prefix);
}

// Raw bytes are all this spooler carries to a port: "RAW" and its variants, and "TEXT".
bool supported_datatype(std::u16string_view datatype)
{
    return starts_with_nocase(datatype, u"RAW") || wide_iequals(datatype, u"TEXT");
}

// Ends the handle's document: the file is closed and the job marked complete for the despooler.
// Called with the handle's lock held.
bool end_document(PrinterHandle& printer)
{
    OpenDocument& document = *printer.document;
    document.file = FileDescriptor();
    bool recorded = true;
    if (printer.kind() == PrinterHandle::Kind::installed) {
        std::error_code ec;
        auto size = fs::file_size(document.path, ec);
        document.record.size = ec ? document.record.size : size;
        document.record.state = JobState::complete;
        recorded = write_job_record(document.record);
    }
    printer.document.reset();
    return recorded;
}

DWORD start_document(PrinterHandle& printer, const DOC_INFO_1W& info)
{
    std::u16string datatype(wide_view(info.pDatatype));
    if (datatype.empty())
        datatype = printer.default_datatype.empty() ? u"RAW" : printer.default_datatype;
    if (!supported_datatype(datatype)) {
        SetLastError(ERROR_INVALID_DATATYPE);
        return 0;
    }
    OpenDocument document;
    if (printer.kind() == PrinterHandle::Kind::file) {
        document.path = printer.file();
        document.job_id = next_file_job++;
    } else {
        JobRecord record;
        record.printer = printer.name();
        record.document = std::u16string(wide_view(info.pDocName));
        record.datatype = datatype;
        record.output_file = std::u16string(wide_view(info.pOutputFile));
        auto created = create_job(std::move(record));
        if (!created)
            return 0;
        document.record = std::move(*created);
        document.job_id = document.record.id;
        document.path = job_data_path(document.job_id);
    }
    int flags = O_WRONLY | O_CLOEXEC | (printer.kind() == PrinterHandle::Kind::file ? O_CREAT | O_TRUNC : O_APPEND);
    document.file = FileDescriptor(::open(document.path.c_str(), flags, 0666));
    if (document.file.get() < 0) {
        DWORD error = error_of_errno(errno);
        if (printer.kind() == PrinterHandle::Kind::installed)
            delete_job(document.job_id);
        SetLastError(error);
        return 0;
    }
    DWORD id = document.job_id;
    printer.document = std::move(document);
    SetLastError(ERROR_SUCCESS);
    return id;
}

// The handle's printer with its lock held and a document started, or null with the last error
// set (ERROR_INVALID_HANDLE, ERROR_SPL_NO_STARTDOC).
struct Started {
    std::shared_ptr<PrinterHandle> printer;
    std::unique_lock<std::mutex> guard;
};

std::optional<Started> started(HANDLE handle)
{
    auto printer = printer_of(handle);
    if (!printer)
        return std::nullopt;
    std::unique_lock guard(printer->lock);
    if (!printer->document) {
        SetLastError(ERROR_SPL_NO_STARTDOC);
        return std::nullopt;
    }
    return Started{std::move(printer), std::move(guard)};
}

} // namespace

} // namespace rk::platform::spool

namespace rk::platform {

HANDLE open_file_printer(const std::filesystem::path& file)
{
    auto printer = std::make_shared<spool::PrinterHandle>(spool::PrinterHandle::Kind::file, std::u16string(), file);
    return register_object(std::move(printer));
}

} // namespace rk::platform

using namespace rk::platform;
using namespace rk::platform::spool;

RKAPI BOOL OpenPrinterW(LPWSTR printer_name, LPHANDLE printer, LPPRINTER_DEFAULTSW defaults)
{
    if (printer == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *printer = nullptr;
    std::u16string_view name = wide_view(printer_name);
    HKEY key = nullptr;
    if (name.empty() || name.find(u'\\') != std::u16string_view::npos ||
        RegOpenKeyExW(HKEY_LOCAL_MACHINE, printer_key(name).c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) {
        SetLastError(ERROR_INVALID_PRINTER_NAME);
        return FALSE;
    }
    RegCloseKey(key);
    auto object = std::make_shared<PrinterHandle>(PrinterHandle::Kind::installed, std::u16string(name), fs::path());
    if (defaults != nullptr) {
        object->default_datatype = std::u16string(wide_view(defaults->pDatatype));
        if (defaults->DesiredAccess != 0)
            object->access = defaults->DesiredAccess;
    }
    *printer = register_object(std::move(object));
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

RKAPI BOOL ClosePrinter(HANDLE handle)
{
    auto printer = printer_of(handle);
    if (!printer)
        return FALSE;
    {
        // A document still open is ended, so what was written reaches the printer.
        std::lock_guard guard(printer->lock);
        if (printer->document)
            end_document(*printer);
    }
    close_object(handle);
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

RKAPI DWORD StartDocPrinterW(HANDLE handle, DWORD level, LPBYTE doc_info)
{
    auto printer = printer_of(handle);
    if (!printer)
        return 0;
    if (level != 1) {
        SetLastError(ERROR_INVALID_LEVEL);
        return 0;
    }
    if (doc_info == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::lock_guard guard(printer->lock);
    if (printer->document) {
        SetLastError(ERROR_INVALID_PRINTER_STATE);
        return 0;
    }
    return start_document(*printer, *reinterpret_cast<const DOC_INFO_1W*>(doc_info));
}

RKAPI BOOL StartPagePrinter(HANDLE handle)
{
    auto doc = started(handle);
    if (!doc)
        return FALSE;
    ++doc->printer->document->record.pages;
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

RKAPI BOOL WritePrinter(HANDLE handle, LPVOID buffer, DWORD size, LPDWORD written)
{
    if (written != nullptr)
        *written = 0;
    auto doc = started(handle);
    if (!doc)
        return FALSE;
    if (buffer == nullptr && size > 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    int fd = doc->printer->document->file.get();
    auto* bytes = static_cast<const uint8_t*>(buffer);
    DWORD done = 0;
    while (done < size) {
        ssize_t n = ::write(fd, bytes + done, size - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (written != nullptr)
                *written = done;
            SetLastError(n < 0 ? error_of_errno(errno) : ERROR_DISK_FULL);
            return FALSE;
        }
        done += static_cast<DWORD>(n);
    }
    doc->printer->document->record.size += done;
    if (written != nullptr)
        *written = done;
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

RKAPI BOOL EndPagePrinter(HANDLE handle)
{
    auto doc = started(handle);
    if (!doc)
        return FALSE;
    // The record follows the pages, so the queue shows what has been spooled so far.
    if (doc->printer->kind() == PrinterHandle::Kind::installed &&
        !write_job_record(doc->printer->document->record))
        return FALSE;
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

RKAPI BOOL EndDocPrinter(HANDLE handle)
{
    auto doc = started(handle);
    if (!doc)
        return FALSE;
    if (!end_document(*doc->printer))
        return FALSE;
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

RKAPI BOOL AbortPrinter(HANDLE handle)
{
    auto doc = started(handle);
    if (!doc)
        return FALSE;
    PrinterHandle& printer = *doc->printer;
    DWORD id = printer.document->job_id;
    fs::path path = printer.document->path;
    printer.document.reset();
    // An aborted document leaves nothing behind: no job, and no half-written output file.
    if (printer.kind() == PrinterHandle::Kind::installed) {
        delete_job(id);
    } else {
        std::error_code ec;
        fs::remove(path, ec);
    }
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

RKAPI DWORD GetPrinterDataW(HANDLE handle, LPWSTR value_name, LPDWORD type, LPBYTE data, DWORD size,
                            LPDWORD needed)
{
    auto printer = printer_of(handle);
    if (!printer)
        return ERROR_INVALID_HANDLE;
    if (needed == nullptr)
        return ERROR_INVALID_PARAMETER;
    *needed = 0;
    if (printer->kind() != PrinterHandle::Kind::installed)
        return ERROR_FILE_NOT_FOUND;
    HKEY key = nullptr;
    std::u16string path = printer_key(printer->name()) + u"\\PrinterDriverData";
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return ERROR_FILE_NOT_FOUND;
    DWORD value_type = 0;
    DWORD length = 0;
    LSTATUS status = RegQueryValueExW(key, value_name, nullptr, &value_type, nullptr, &length);
    if (status == ERROR_SUCCESS) {
        *needed = length;
        if (type != nullptr)
            *type = value_type;
        if (data == nullptr || size < length) {
            status = ERROR_MORE_DATA;
        } else {
            DWORD capacity = size;
            status = RegQueryValueExW(key, value_name, nullptr, &value_type, data, &capacity);
            *needed = capacity;
        }
    } else if (status != ERROR_MORE_DATA) {
        // A value the spooler does not hold.
        status = ERROR_FILE_NOT_FOUND;
    }
    RegCloseKey(key);
    return static_cast<DWORD>(status);
}
