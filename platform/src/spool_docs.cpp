// The spooler's client calls for printer handles and documents: OpenPrinterW/A/2W, ClosePrinter,
// the document and page calls, WritePrinter, AbortPrinter, and file printers.
#include "spool.h"
#include "process_unix.h"
#include "spooler.h"

#include <rkplatform/strings.h>
#include <rkplatform/winreg.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace rk::platform::spool {

// lookup_as yields null for any handle that is not a PrinterHandle, and only then is the last
// error set; a found printer leaves the last error as it was.
std::shared_ptr<PrinterHandle> printer_of(HANDLE handle)
{
    auto printer = lookup_as<PrinterHandle>(handle);
    if (!printer)
        SetLastError(ERROR_INVALID_HANDLE);
    return printer;
}

namespace {

// Document ids of file printers come from this counter, handing out 1, 2, 3 and so on. They
// restart in every process and are never written to a record, unlike the ids that create_job
// chooses.
std::atomic<DWORD> next_file_job{1}; // job ids of file printers in this process; atomic, so no lock

// Only the first prefix.size() units are compared, without case, so "raw_ff" matches "RAW". A text
// shorter than the prefix fails before the comparison.
bool starts_with_nocase(std::u16string_view text, std::u16string_view prefix)
{
    return text.size() >= prefix.size() && wide_iequals(text.substr(0, prefix.size()), prefix);
}

// Raw bytes are all this spooler carries to a port: "RAW" and its variants, and "TEXT".
bool supported_datatype(std::u16string_view datatype)
{
    // "RAW", "raw" and anything that begins with "RAW" pass by prefix, while "TEXT" must match
    // whole. Anything else, such as "EMF", makes start_document fail with ERROR_INVALID_DATATYPE.
    return starts_with_nocase(datatype, u"RAW") || wide_iequals(datatype, u"TEXT");
}

// Ends the handle's document: the file is closed and the job handed to the despooler, or removed
// when it was deleted meanwhile. Called with the handle's lock held.
bool end_document(PrinterHandle& printer)
{
    OpenDocument& document = *printer.document;
    // Assigning an empty FileDescriptor closes the spool file or output file, for both kinds,
    // before the size is taken.
    document.file = FileDescriptor();
    bool recorded = true;
    if (printer.kind() == PrinterHandle::Kind::installed) {
        std::error_code ec;
        // If the size cannot be read, the count that WritePrinter kept in the local record is used
        // instead.
        auto size = fs::file_size(document.path, ec);
        uint64_t bytes = ec ? document.record.size : size;
        DWORD pages = document.record.pages;
        JobRecord ended;
        // update_job hands the lambda the shared record and returns false when that record is
        // gone. `ended` receives the record as it stands after the change, including status bits
        // that others set meanwhile.
        recorded = spooler::update_job(document.job_id, [&](JobRecord& job) {
            job.size = bytes;
            job.pages = pages;
            job.state = JobState::complete;
            ended = job;
            return true;
        });
        // A job marked JOB_STATUS_DELETING while it was being spooled is removed rather than
        // queued. If update_job failed without setting an error, the record vanished, which means
        // the job was deleted.
        if (recorded && (ended.status & JOB_STATUS_DELETING) != 0)
            spooler::remove_job(ended);
        else if (recorded)
            spooler::queue_job(ended);
        else if (GetLastError() == ERROR_SUCCESS)
            SetLastError(ERROR_PRINT_CANCELLED); // the job's record went: it was deleted
    }
    // The document is dropped on every path, so even a failed end leaves the handle ready for the
    // next StartDocPrinterW. File printers always return true.
    printer.document.reset();
    return recorded;
}

// Returns the new job id, which is never 0, or 0 with the last error set. Callers hold the
// handle's lock and have checked that no document is open.
DWORD start_document(PrinterHandle& printer, const DOC_INFO_1W& info)
{
    // The datatype comes from DOC_INFO_1W pDatatype if given, then from the default set at
    // OpenPrinterW, then "RAW".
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
        // The printer is read again at each document, so one deleted or pending deletion since
        // OpenPrinterW is refused.
        auto installed = spooler::read_printer(printer.name());
        if (!installed) {
            SetLastError(ERROR_INVALID_PRINTER_NAME);
            return 0;
        }
        if ((installed->status & PRINTER_STATUS_PENDING_DELETION) != 0) {
            SetLastError(ERROR_PRINTER_DELETED);
            return 0;
        }
        JobRecord record;
        record.printer = printer.name();
        record.owner = static_cast<DWORD>(::getpid());
        record.user = spooler::user_name();
        // Clamped into the job priority range: a default of 0 becomes 1, and 150 becomes 99.
        record.priority = std::clamp<DWORD>(installed->default_priority, 1, 99);
        record.document = std::u16string(wide_view(info.pDocName));
        record.datatype = datatype;
        record.output_file = std::u16string(wide_view(info.pOutputFile));
        // create_job sets the last error itself when it fails.
        auto created = create_job(std::move(record));
        if (!created)
            return 0;
        document.record = std::move(*created);
        document.job_id = document.record.id;
        document.path = job_data_path(document.job_id);
    }
    // A file printer's output is created or truncated, so each document replaces the one before.
    // The spool file was already created empty by create_job, so it is opened for appending
    // without O_CREAT.
    int flags = O_WRONLY | O_CLOEXEC | (printer.kind() == PrinterHandle::Kind::file ? O_CREAT | O_TRUNC : O_APPEND);
    document.file = FileDescriptor(::open(document.path.c_str(), flags, 0666));
    if (document.file.get() < 0) {
        // errno is captured before delete_job can change it. Removing the job keeps a job without
        // a spool file out of the queue.
        DWORD error = unix_io::error_of_errno(errno);
        if (printer.kind() == PrinterHandle::Kind::installed)
            delete_job(document.job_id);
        SetLastError(error);
        return 0;
    }
    // The id is taken before `document` is moved from.
    DWORD id = document.job_id;
    printer.document = std::move(document);
    SetLastError(ERROR_SUCCESS);
    return id;
}

// The handle's printer with its lock held and a document started, or null with the last error
// set (ERROR_INVALID_HANDLE, ERROR_SPL_NO_STARTDOC).
struct Started {
    // The lock travels with the printer it guards. Members are destroyed in reverse order, so
    // `guard` unlocks before `printer` releases the object.
    std::shared_ptr<PrinterHandle> printer;
    std::unique_lock<std::mutex> guard;
};

std::optional<Started> started(HANDLE handle)
{
    auto printer = printer_of(handle);
    if (!printer)
        return std::nullopt;
    // On success the lock stays held inside the returned Started; on failure it is released when
    // `guard` leaves scope.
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
    // Nothing is checked or opened here; the output file is first opened by StartDocPrinterW.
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
    // A name containing a backslash is refused before it can form a key path under
    // HKEY_LOCAL_MACHINE. The key is opened only to prove that the printer is installed, and is
    // closed right after.
    if (name.empty() || name.find(u'\\') != std::u16string_view::npos ||
        RegOpenKeyExW(HKEY_LOCAL_MACHINE, printer_key(name).c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) {
        SetLastError(ERROR_INVALID_PRINTER_NAME);
        return FALSE;
    }
    RegCloseKey(key);
    auto object = std::make_shared<PrinterHandle>(PrinterHandle::Kind::installed, std::u16string(name), fs::path());
    if (defaults != nullptr) {
        object->default_datatype = std::u16string(wide_view(defaults->pDatatype));
        // A DesiredAccess of 0 keeps the PRINTER_ACCESS_USE default.
        if (defaults->DesiredAccess != 0)
            object->access = defaults->DesiredAccess;
    }
    *printer = register_object(std::move(object));
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

RKAPI BOOL OpenPrinterA(LPSTR printer_name, LPHANDLE printer, LPPRINTER_DEFAULTSA defaults)
{
    // The converted strings live in locals until OpenPrinterW returns, so the wide pointers stay
    // valid. A null name or datatype is passed on as null, not as an empty string.
    std::u16string name = printer_name != nullptr ? ansi_to_utf16(printer_name) : std::u16string();
    std::u16string datatype = defaults != nullptr && defaults->pDatatype != nullptr ? ansi_to_utf16(defaults->pDatatype)
                                                                                    : std::u16string();
    PRINTER_DEFAULTSW wide{};
    if (defaults != nullptr) {
        wide.pDatatype = defaults->pDatatype != nullptr ? datatype.data() : nullptr;
        wide.DesiredAccess = defaults->DesiredAccess;
    }
    return OpenPrinterW(printer_name != nullptr ? name.data() : nullptr, printer,
                        defaults != nullptr ? &wide : nullptr);
}

RKAPI BOOL OpenPrinter2W(LPCWSTR printer_name, LPHANDLE printer, LPPRINTER_DEFAULTSW defaults,
                         PPRINTER_OPTIONSW options)
{
    // A cbSize smaller than PRINTER_OPTIONSW is refused, while a larger one is accepted. The
    // output handle is cleared first whenever it can be.
    if (options != nullptr && options->cbSize < sizeof(PRINTER_OPTIONSW)) {
        if (printer != nullptr)
            *printer = nullptr;
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // No client cache is kept, so the options change nothing.
    return OpenPrinterW(const_cast<LPWSTR>(printer_name), printer, defaults);
}

RKAPI BOOL ClosePrinter(HANDLE handle)
{
    auto printer = printer_of(handle);
    if (!printer)
        return FALSE;
    {
        // A document still open is ended, so what was written reaches the printer.
        std::lock_guard guard(printer->lock);
        // The result of end_document is ignored, so the handle still closes when the job was
        // deleted. The lock is released before close_object.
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
    // Only level 1 (DOC_INFO_1W) is accepted. These checks run before the lock is taken.
    if (level != 1) {
        SetLastError(ERROR_INVALID_LEVEL);
        return 0;
    }
    if (doc_info == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::lock_guard guard(printer->lock);
    // Only one document at a time per handle.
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
    // Only the local record counts pages. The shared record learns them at EndPagePrinter or at
    // the end of the document.
    ++doc->printer->document->record.pages;
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

RKAPI BOOL WritePrinter(HANDLE handle, LPVOID buffer, DWORD size, LPDWORD written)
{
    // The count is cleared first so every failure reports a count: 0 here, or the bytes already
    // written in the loop below.
    if (written != nullptr)
        *written = 0;
    auto doc = started(handle);
    if (!doc)
        return FALSE;
    // A null buffer with size 0 is allowed and writes nothing.
    if (buffer == nullptr && size > 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // For installed printers, a job cancelled while spooling refuses further writes before any
    // byte is written.
    if (doc->printer->kind() == PrinterHandle::Kind::installed &&
        spooler::spooling_cancelled(doc->printer->document->job_id)) {
        SetLastError(ERROR_PRINT_CANCELLED);
        return FALSE;
    }
    int fd = doc->printer->document->file.get();
    auto* bytes = static_cast<const uint8_t*>(buffer);
    DWORD done = 0;
    while (done < size) {
        // Partial writes continue from where they stopped and EINTR retries. A write that returns
        // 0 is reported as ERROR_DISK_FULL.
        ssize_t n = ::write(fd, bytes + done, size - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (written != nullptr)
                *written = done;
            SetLastError(n < 0 ? unix_io::error_of_errno(errno) : ERROR_DISK_FULL);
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
    if (doc->printer->kind() == PrinterHandle::Kind::installed) {
        const JobRecord& spooled = doc->printer->document->record;
        // Only pages and size are copied into the shared record; the state stays spooling until
        // EndDocPrinter.
        bool recorded = spooler::update_job(spooled.id, [&](JobRecord& job) {
            job.pages = spooled.pages;
            job.size = spooled.size;
            return true;
        });
        if (!recorded) {
            if (GetLastError() == ERROR_SUCCESS)
                SetLastError(ERROR_PRINT_CANCELLED);
            return FALSE;
        }
    }
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

RKAPI BOOL EndDocPrinter(HANDLE handle)
{
    auto doc = started(handle);
    if (!doc)
        return FALSE;
    // end_document drops the document even when it fails, so a later StartDocPrinterW can start
    // again.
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
    // The id and path are copied before the reset, which closes the descriptor before the files
    // are removed.
    DWORD id = printer.document->job_id;
    fs::path path = printer.document->path;
    printer.document.reset();
    // An aborted document leaves nothing behind: no job, and no half-written output file.
    if (printer.kind() == PrinterHandle::Kind::installed) {
        // delete_job's result is ignored; the abort returns TRUE whatever it removes.
        delete_job(id);
        spooler::job_changed();
    } else {
        std::error_code ec;
        fs::remove(path, ec);
    }
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}
