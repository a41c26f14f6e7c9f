// The port entries (OpenPortEx, ReadPort, ClosePort), the port list, and the record's services:
// calls into the port monitor, the status request, and the spooler's job calls.
#include "rklmon.h"

#include <rkplatform/strings.h>

#include <algorithm>

namespace rk::usbmon {

namespace {

// Pause between failed writes in send_bytes.
constexpr DWORD kWriteRetryPause = 1000;
// Bytes a job-information record of level 1 needs with its strings, as a first guess.
constexpr DWORD kJobInfoGuess = 1024;

// Case-insensitive prefix test: "usb001" and "USB001" both pass for "USB".
bool starts_with_ignoring_case(std::u16string_view text, std::u16string_view prefix)
{
    return text.size() >= prefix.size() && rk::platform::wide_iequals(text.substr(0, prefix.size()), prefix);
}

// The record of that name, under the lock.
PortRecord* find_by_name(ProcessState& state, std::u16string_view name)
{
    // Names compare without regard to case, so open_port_ex treats "usb001" and "USB001" as the
    // same port.
    for (PortRecord* record = state.ports.get(); record != nullptr; record = record->next.get())
        if (rk::platform::wide_iequals(record->port_name, name))
            return record;
    return nullptr;
}

// Takes the record out of the list, under the lock; the caller owns it then.
std::unique_ptr<PortRecord> unlink(ProcessState& state, PortRecord* record)
{
    // Walks the owning links so that the record's own link can be replaced by its successor;
    // returns null when the record is not in the list.
    std::unique_ptr<PortRecord>* link = &state.ports;
    while (*link && link->get() != record)
        link = &(*link)->next;
    if (!*link)
        return nullptr;
    std::unique_ptr<PortRecord> taken = std::move(*link);
    *link = std::move(taken->next);
    return taken;
}

// A buffer of record bytes aligned for the record types the spooler writes into it.
std::vector<uint64_t> record_buffer(DWORD bytes)
{
    // Rounds up to whole 8-byte elements: 1024 bytes give 128 elements, and 13 bytes give 2
    // elements (16 bytes).
    return std::vector<uint64_t>((bytes + sizeof(uint64_t) - 1) / sizeof(uint64_t));
}

} // namespace

PortRecord::PortRecord(std::u16string port, std::u16string printer)
    : port_name(std::move(port)), printer_name(std::move(printer))
{
}

PortRecord::~PortRecord()
{
    // A record closed in the middle of a job lets go of what the job held.
    if (printer != nullptr)
        ClosePrinter(printer);
    if (temp_file != INVALID_HANDLE_VALUE)
        CloseHandle(temp_file);
}

// A handle is the record's address. It is accepted only while that address is still in the list
// and the record carries kPortSignature, so a handle whose record has been unlinked is never
// dereferenced.
PortRecord* find_port(HANDLE handle)
{
    if (handle == nullptr)
        return nullptr;
    ProcessState& state = process();
    std::lock_guard guard(state.port_list_lock);
    for (PortRecord* record = state.ports.get(); record != nullptr; record = record->next.get())
        if (record == handle)
            return record->signature == kPortSignature ? record : nullptr;
    return nullptr;
}

std::u16string printer_name_of(PortRecord& port)
{
    std::lock_guard guard(process().port_list_lock);
    // Returns a copy so the caller holds no reference into the record after the lock is released.
    return port.printer_name;
}

bool is_usb_port(const PortRecord& port)
{
    return starts_with_ignoring_case(port.port_name, u"USB");
}

bool is_file_port(const PortRecord& port)
{
    return starts_with_ignoring_case(port.port_name, u"FILE");
}

BOOL WINAPI open_port_ex(LPWSTR port_name, LPWSTR printer_name, PHANDLE handle, LPMONITOR port_monitor)
{
    // Cleared first so that every failure leaves the caller's handle null.
    if (handle != nullptr)
        *handle = nullptr;
    std::u16string_view name = rk::platform::wide_view(port_name);
    if (handle == nullptr || name.empty() || port_monitor == nullptr || port_monitor->pfnOpenPort == nullptr)
        return finish(Outcome::failure(ERROR_INVALID_PARAMETER));

    ProcessState& state = process();
    PortRecord* record = nullptr;
    {
        std::lock_guard guard(state.port_list_lock);
        // A second open of a port name already in the list fails with ERROR_BUSY.
        if (find_by_name(state, name) != nullptr)
            return finish(Outcome::failure(ERROR_BUSY));
        // The record is linked in before the port monitor opens the port, so a concurrent open of
        // the same name is already refused.
        auto created = std::make_unique<PortRecord>(std::u16string(name),
                                                    std::u16string(rk::platform::wide_view(printer_name)));
        record = created.get();
        std::unique_ptr<PortRecord>* tail = &state.ports;
        while (*tail)
            tail = &(*tail)->next;
        *tail = std::move(created);
    }

    HANDLE underlying = nullptr;
    if (!port_monitor->pfnOpenPort(port_name, &underlying)) {
        DWORD error = GetLastError();
        // Declared outside the lock's scope so the unlinked record is destroyed only after the
        // lock is released.
        std::unique_ptr<PortRecord> dropped;
        {
            std::lock_guard guard(state.port_list_lock);
            dropped = unlink(state, record);
        }
        return finish(Outcome::failure(error != ERROR_SUCCESS ? error : ERROR_OPEN_FAILED));
    }
    record->port = underlying;
    // The port monitor's table is copied into the record, and every later call to the port goes
    // through that copy.
    record->port_monitor = *port_monitor;
    record->nt = state.nt;
    *handle = record;
    return finish(Outcome::success());
}

BOOL WINAPI read_port(HANDLE handle, LPBYTE buffer, DWORD size, LPDWORD read)
{
    PortRecord* port = find_port(handle);
    if (port == nullptr)
        return finish(Outcome::failure(ERROR_INVALID_HANDLE));
    if (port->port_monitor.pfnReadPort == nullptr)
        return finish(Outcome::failure(ERROR_NOT_SUPPORTED));
    // The port monitor's own result and last error are the caller's.
    return port->port_monitor.pfnReadPort(port->port, buffer, size, read);
}

BOOL WINAPI close_port(HANDLE handle)
{
    PortRecord* port = find_port(handle);
    if (port == nullptr)
        return finish(Outcome::failure(ERROR_INVALID_HANDLE));
    // A failed close in the port monitor is only logged; the record is unlinked and freed anyway.
    if (port->port_monitor.pfnClosePort != nullptr && !port->port_monitor.pfnClosePort(port->port))
        OutputDebugStringA("ClosePort: the port monitor's ClosePort failed");
    // Destroyed when the function returns, after the lock is released; its destructor closes a
    // printer handle or temp file still held.
    std::unique_ptr<PortRecord> closed;
    {
        ProcessState& state = process();
        std::lock_guard guard(state.port_list_lock);
        closed = unlink(state, port);
    }
    return finish(Outcome::success());
}

bool port_start_doc(PortRecord& port, LPWSTR printer_name, DWORD job_id, DWORD level, LPBYTE doc_info)
{
    // A missing entry in the port monitor's table reports ERROR_NOT_SUPPORTED through the last
    // error, as in port_end_doc, port_write and port_read.
    if (port.port_monitor.pfnStartDocPort == nullptr) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return false;
    }
    return port.port_monitor.pfnStartDocPort(port.port, printer_name, job_id, level, doc_info) != FALSE;
}

bool port_end_doc(PortRecord& port)
{
    if (port.port_monitor.pfnEndDocPort == nullptr) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return false;
    }
    return port.port_monitor.pfnEndDocPort(port.port) != FALSE;
}

bool port_write(PortRecord& port, Bytes bytes, DWORD& written)
{
    written = 0;
    if (port.port_monitor.pfnWritePort == nullptr) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return false;
    }
    // The port monitor takes a non-const buffer; it only reads it.
    auto data = const_cast<LPBYTE>(bytes.data());
    return port.port_monitor.pfnWritePort(port.port, data, static_cast<DWORD>(bytes.size()), &written) != FALSE;
}

bool port_read(PortRecord& port, std::span<uint8_t> buffer, DWORD& read)
{
    read = 0;
    if (port.port_monitor.pfnReadPort == nullptr) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return false;
    }
    auto size = static_cast<DWORD>(buffer.size());
    bool ok = port.port_monitor.pfnReadPort(port.port, buffer.data(), size, &read) != FALSE;
    // Clamped so that callers indexing by read never pass the end of their buffer.
    read = std::min<DWORD>(read, static_cast<DWORD>(buffer.size()));
    return ok;
}

size_t send_bytes(PortRecord& port, Bytes bytes, int max_failures)
{
    size_t sent = 0;
    int failures = 0;
    while (sent < bytes.size()) {
        DWORD written = 0;
        // A write that succeeds without moving any bytes counts as a failure.
        if (port_write(port, bytes.subspan(sent), written) && written > 0) {
            sent += std::min<size_t>(written, bytes.size() - sent);
            // Any progress resets the count, so max_failures limits consecutive failures only.
            // With 3, a dead port gives fail, pause, fail, pause, fail and stops after 2 seconds
            // of pauses. With 1 it stops at the first failure with no pause.
            failures = 0;
            continue;
        }
        if (++failures >= max_failures)
            break;
        Sleep(kWriteRetryPause);
    }
    return sent;
}

bool send_text(PortRecord& port, std::string_view text)
{
    Bytes bytes(reinterpret_cast<const uint8_t*>(text.data()), text.size());
    // True only when every byte went out; empty text returns true without any write.
    return send_bytes(port, bytes, 1) == text.size();
}

StatusWord read_status(PortRecord& port, DWORD control)
{
    if (port.port_monitor.pfnGetPrinterDataFromPort == nullptr)
        return {};
    std::array<uint8_t, 4> status{};
    DWORD returned = 0;
    BOOL ok = port.port_monitor.pfnGetPrinterDataFromPort(port.port, control, nullptr, nullptr, 0,
                                                          reinterpret_cast<LPWSTR>(status.data()),
                                                          static_cast<DWORD>(status.size()), &returned);
    // The first status byte, plus 0x100 when the port monitor call succeeded. A successful read of
    // 0x18 gives 0x118, and a failed one gives at most 0xFF.
    return {static_cast<uint16_t>(status[0] + (ok ? 0x100 : 0))};
}

StatusWord read_status(PortRecord& port)
{
    // File ports have no status to read and report the same word as a successful read of 0x18.
    if (is_file_port(port))
        return {0x118};
    return read_status(port, is_usb_port(port) ? IOCTL_USBPRINT_GET_LPT_STATUS : IOCTL_PAR_QUERY_INFORMATION);
}

std::optional<DWORD> job_status(PortRecord& port)
{
    PFN_GETJOBW get_job = process().calls.get_job;
    if (get_job == nullptr || port.printer == nullptr)
        return std::nullopt;
    DWORD needed = 0;
    // Tries a 1024-byte buffer first, then retries once with the size the spooler asks for. The
    // needed <= size test stops a retry that could not help.
    std::vector<uint64_t> buffer = record_buffer(kJobInfoGuess);
    auto size = static_cast<DWORD>(buffer.size() * sizeof(uint64_t));
    if (!get_job(port.printer, port.job_id, 1, reinterpret_cast<LPBYTE>(buffer.data()), size, &needed)) {
        if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || needed <= size)
            return std::nullopt;
        buffer = record_buffer(needed);
        size = static_cast<DWORD>(buffer.size() * sizeof(uint64_t));
        if (!get_job(port.printer, port.job_id, 1, reinterpret_cast<LPBYTE>(buffer.data()), size, &needed))
            return std::nullopt;
    }
    return reinterpret_cast<const JOB_INFO_1W*>(buffer.data())->Status;
}

void control_job(PortRecord& port, DWORD command)
{
    PFN_SETJOBW set_job = process().calls.set_job;
    // No printer handle means open_printer_handle was not called for this job or failed, so there
    // is nothing to control.
    if (port.printer == nullptr)
        return; // no job is open on the port
    if (set_job == nullptr) {
        OutputDebugStringA("rklmon: SetJobW is not available; the job is left to the spooler");
        return;
    }
    if (!set_job(port.printer, port.job_id, 0, nullptr, command))
        OutputDebugStringA("rklmon: SetJobW failed");
}

bool printer_works_offline(PortRecord& port)
{
    PFN_GETPRINTERW get_printer = process().calls.get_printer;
    if (get_printer == nullptr || port.printer == nullptr)
        return false;
    DWORD needed = 0;
    // Size query with no buffer; a failed query leaves needed below the record size and ends here
    // with false.
    get_printer(port.printer, 2, nullptr, 0, &needed);
    if (needed < sizeof(PRINTER_INFO_2W))
        return false;
    std::vector<uint64_t> buffer = record_buffer(needed);
    if (!get_printer(port.printer, 2, reinterpret_cast<LPBYTE>(buffer.data()),
                     static_cast<DWORD>(buffer.size() * sizeof(uint64_t)), &needed))
        return false;
    return (reinterpret_cast<const PRINTER_INFO_2W*>(buffer.data())->Attributes & PRINTER_ATTRIBUTE_WORK_OFFLINE) != 0;
}

void open_printer_handle(PortRecord& port, std::u16string_view printer_name)
{
    // Closes a handle left from an earlier job, so reopening in start_document leaves only one
    // handle open.
    close_printer_handle(port);
    // OpenPrinterW takes a non-const name, so the view is copied into a string that ends in a
    // terminator.
    std::u16string name(printer_name);
    if (!OpenPrinterW(name.data(), &port.printer, nullptr)) {
        port.printer = nullptr;
        OutputDebugStringA("rklmon: OpenPrinterW failed; the job cannot be controlled");
    }
}

void close_printer_handle(PortRecord& port)
{
    if (port.printer != nullptr)
        ClosePrinter(port.printer);
    port.printer = nullptr;
}

} // namespace rk::usbmon
