// The job entries: StartDocPort (status and ribbon gates, the job prelude, file jobs) and
// EndDocPort (the cancel tail, the pause before the port is released, file jobs sent).
#include "rklmon.h"

#include <rkplatform/strings.h>

#include <cstdio>

namespace rk::usbmon {

namespace {

constexpr std::string_view kJobPrelude = "\033MASTER\r";
// A document whose name begins with this text skips the ribbon length check in start_document.
constexpr std::u16string_view kToolJobPrefix = u"KORSERIES";
// Pause before a deleted job's tail, and before the port of a finished job is released.
constexpr DWORD kCancelPause = 2000;
constexpr DWORD kReleasePause = 5000;
// Longest service request a file job passes to the request handler.
constexpr size_t kFileRequestUnits = 272;

// Ties a reserved document name to the kind of file it collects and to the service request that
// end_file_job sends with the file's path.
struct FileJobName {
    std::u16string_view document; // the reserved document name
    FileJobKind kind;             // what its file is
    std::u16string_view request;  // the service request that sends the file at the end
};

// Matched against the whole document name, case included, so only a document named exactly
// "FILE_PRN", "FILE_TXT" or "FILE_BIN" becomes a file job.
constexpr std::array<FileJobName, 3> kFileJobs = {{
    {u"FILE_PRN", FileJobKind::print_file, u"PrintFile:"},
    {u"FILE_TXT", FileJobKind::command_file, u"sendcmds:"},
    {u"FILE_BIN", FileJobKind::firmware, u"download:"},
}};

std::u16string_view document_name(LPBYTE doc_info)
{
    // Every level of document information begins with the document name.
    if (doc_info == nullptr)
        return {};
    return rk::platform::wide_view(reinterpret_cast<const DOC_INFO_1W*>(doc_info)->pDocName);
}

// The error is formatted into a 128-byte buffer, and snprintf cuts off any longer text.
void report(const char* format, DWORD error)
{
    char text[128];
    std::snprintf(text, sizeof text, format, static_cast<int>(error));
    OutputDebugStringA(text);
}

// Collects the job in a fresh temporary file instead of starting the port monitor's document, and
// the job is delivered in end_file_job. The printer handle is opened so that the job can be
// ejected and deleted at the end.
Outcome start_file_job(PortRecord& port, FileJobKind kind, LPWSTR printer_name, DWORD job_id)
{
    WCHAR folder[MAX_PATH + 1] = {};
    if (GetTempPathW(MAX_PATH, folder) == 0) {
        DWORD error = GetLastError();
        report("Failed to get Temp Path. Error Code = %d", error);
        return Outcome::failure(error);
    }
    WCHAR name[MAX_PATH + 1] = {};
    // With a unique value of 0, GetTempFileNameW already creates an empty file with the "QVC"
    // prefix, so every later failure must delete that name.
    if (GetTempFileNameW(folder, u"QVC", 0, name) == 0) {
        DWORD error = GetLastError();
        report("Failed to get Temp File Name. Error Code = %d", error);
        return Outcome::failure(error);
    }
    // Share mode 0 keeps the file exclusive to this handle until end_file_job closes it.
    HANDLE file = CreateFileW(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                              nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        DWORD error = GetLastError();
        report(" Failed to Create Temp File. Error Code = %d", error);
        DeleteFileW(name);
        return Outcome::failure(error);
    }
    port.temp_file = file;
    port.temp_file_name = name;
    port.file_kind = kind;
    port.file_mode = true;
    port.document_complete = false;
    open_printer_handle(port, rk::platform::wide_view(printer_name));
    port.job_id = job_id;
    return Outcome::success();
}

// Gives the printer back after a refused start.
Outcome refuse_job(PortRecord& port, DWORD error)
{
    // Only reached after port_start_doc succeeded, so the port monitor's document is ended again
    // before the failure is returned.
    port.in_job.exchange(0);
    port_end_doc(port);
    port.state &= ~kJobActive;
    return Outcome::failure(error);
}

Outcome start_document(PortRecord& port, LPWSTR printer_name, DWORD job_id, DWORD level, LPBYTE doc_info)
{
    std::u16string_view document = document_name(doc_info);

    // This flag is process-wide, so a new job on any port resets it; send_cancel_tail reads it
    // later.
    process().ribbon_class = false;
    port.document_complete = false;
    port.file_mode = false;
    port.job_failed = false;
    port.ready_handshake = false;
    // Closes a temporary file left over from an earlier job on this record before the record is
    // reused.
    if (port.temp_file != INVALID_HANDLE_VALUE)
        CloseHandle(port.temp_file);
    port.temp_file = INVALID_HANDLE_VALUE;
    port.temp_file_name.clear();
    port.file_kind = FileJobKind::none;

    // The version query wakes the printer; its reply is not used here.
    std::array<uint8_t, 64> reply{};
    DWORD returned = 0;
    handle_request(port, 0, "\033V\r", nullptr, 0, reply, returned);

    // File jobs are chosen before the busy test, so they start even while kJobActive is set.
    for (const auto& file_job : kFileJobs)
        if (document == file_job.document)
            return start_file_job(port, file_job.kind, printer_name, job_id);

    if (port.state & kJobActive)
        return Outcome::failure(ERROR_BUSY);
    if (!port_start_doc(port, printer_name, job_id, level, doc_info)) {
        DWORD error = GetLastError();
        port.state &= ~kJobActive;
        // Falls back to ERROR_OPEN_FAILED when the port monitor failed without setting a last
        // error.
        return Outcome::failure(error != ERROR_SUCCESS ? error : ERROR_OPEN_FAILED);
    }
    bool ribbon_gate = !document.starts_with(kToolJobPrefix);

    // Set before any gate can refuse the job; refuse_job clears it again, and end_document takes
    // the release pause only while it is 1.
    port.in_job.exchange(1);
    StatusWord status = read_status(port);
    if (!status.readable())
        return refuse_job(port, ERROR_OUT_OF_PAPER);
    // When bit 0x20 is set, the ready test is skipped and the job goes on.
    if (!(status.value & 0x20) && !status.ready())
        return refuse_job(port, ERROR_NOT_READY);

    port.job_cancelled = false;
    port.parser = ParserState{};
    // ribbon_check is always called first, so its effects happen for tool jobs too; only the
    // length check depends on the document name.
    if (ribbon_check(port) == 1 && ribbon_gate && !ribbon_length_check(port))
        return refuse_job(port, ERROR_NOT_READY);

    // A failed prelude is only logged, and the job still starts.
    if (!send_text(port, kJobPrelude))
        OutputDebugStringA("StartDocPort: the job prelude could not be written");

    std::u16string_view name = rk::platform::wide_view(printer_name);
    {
        // Written under the lock because printer_name_of reads it under the same lock from other
        // threads.
        std::lock_guard guard(process().port_list_lock);
        if (port.printer_name != name)
            port.printer_name = std::u16string(name);
    }
    open_printer_handle(port, name);
    port.state |= kJobActive | kDocStarted;
    port.job_id = job_id;
    return Outcome::success();
}

void end_file_job(PortRecord& port)
{
    // The file was opened without sharing, so it is closed before the request handler is given its
    // path.
    CloseHandle(port.temp_file);
    port.temp_file = INVALID_HANDLE_VALUE;
    for (const auto& file_job : kFileJobs) {
        if (file_job.kind != port.file_kind)
            continue;
        // For example "PrintFile:" followed by the temp path; anything beyond 272 units is cut
        // off. Each kind appears once in kFileJobs, so at most one request is sent.
        std::u16string request = std::u16string(file_job.request) + port.temp_file_name;
        request.resize(std::min(request.size(), kFileRequestUnits));
        std::array<uint8_t, 16> out{};
        DWORD returned = 0;
        handle_request(port, 0, request.c_str(), nullptr, 0, out, returned);
    }
    if (!DeleteFileW(port.temp_file_name.c_str()))
        report("Failed to delete Temp File. Error code=%d", GetLastError());
    port.temp_file_name.clear();
    // Unlike end_document, this path never calls port_end_doc, because start_file_job never called
    // port_start_doc.
    control_job(port, JOB_CONTROL_LAST_PAGE_EJECTED);
    control_job(port, JOB_CONTROL_DELETE);
    close_printer_handle(port);
    port.document_complete = true;
    port.file_mode = false;
    port.file_kind = FileJobKind::none;
    port.error_pending = false;
    port.job_cancelled = false;
    port.write_phase = 0;
}

// Which text is sent depends on the process-wide ribbon_class flag. The caller holds
// port_list_lock while this runs.
void send_cancel_tail(PortRecord& port)
{
    if (!process().ribbon_class) {
        // Ends an image the printer may still be waiting for.
        send_text(port, "\r");
        send_text(port, "\033MO\r\033!FF 0\r");
    } else {
        send_text(port, "\033MO\r");
    }
}

// Ports whose names begin with "FILE" skip the spooler job status, so for them cancelled stays
// false and the release pause may still apply.
void end_document(PortRecord& port)
{
    bool cancelled = false;
    bool tail_sent = false;
    if (!is_file_port(port)) {
        std::optional<DWORD> status = job_status(port);
        // Cancelled when the record was flagged or the spooler reports the job as deleting. A job
        // with no readable status counts only by the flag.
        cancelled = port.job_cancelled || (status && (*status & JOB_STATUS_DELETING));
        if (cancelled) {
            Sleep(kCancelPause);
            control_job(port, JOB_CONTROL_DELETE);
            // The tail is sent only when the job stopped while writing was in kWritePhase and no
            // write had already failed.
            if (port.write_phase == kWritePhase && !port.job_failed) {
                std::lock_guard guard(process().port_list_lock);
                send_cancel_tail(port);
                port.write_phase = 0;
                tail_sent = true;
            }
        } else if (is_usb_port(port) && status && (*status & JOB_STATUS_PRINTING) && (*status & JOB_STATUS_RESTART) &&
                   printer_works_offline(port)) {
            control_job(port, JOB_CONTROL_DELETE);
            show_message(printer_name_of(port), 59, kCaptionOffline);
        }
    }

    // The printer finishes the last card before the port is released. The pause is taken
    // outside the lock, which every other port needs meanwhile.
    if (port.in_job.load() == 1 && !tail_sent && !cancelled)
        Sleep(kReleasePause);

    // Everything after this runs under the lock, including port_end_doc and the spooler calls.
    std::lock_guard guard(process().port_list_lock);
    port.state &= ~kJobActive;
    port.in_job.exchange(0);
    port_end_doc(port);
    control_job(port, JOB_CONTROL_LAST_PAGE_EJECTED);
    close_printer_handle(port);
    port.error_pending = false;
    port.job_cancelled = false;
    port.write_phase = 0;
}

} // namespace

// The handle must name a record that is still in the port list, and a null printer name is refused
// before any printer I/O.
BOOL WINAPI start_doc_port(HANDLE handle, LPWSTR printer_name, DWORD job_id, DWORD level, LPBYTE doc_info)
{
    PortRecord* port = find_port(handle);
    if (port == nullptr)
        return finish(Outcome::failure(ERROR_INVALID_HANDLE));
    if (printer_name == nullptr)
        return finish(Outcome::failure(ERROR_INVALID_PARAMETER));
    return finish(start_document(*port, printer_name, job_id, level, doc_info));
}

// Reports success whatever the steps of ending the job did.
BOOL WINAPI end_doc_port(HANDLE handle)
{
    PortRecord* port = find_port(handle);
    if (port == nullptr)
        return finish(Outcome::failure(ERROR_INVALID_HANDLE));
    if (port->file_mode)
        end_file_job(*port);
    else
        end_document(*port);
    return finish(Outcome::success());
}

} // namespace rk::usbmon
