// A language monitor for the spooler's tests: it passes every job on to the port monitor it is
// given at OpenPortEx, takes the bytes in the sizes the test chose (sometimes none), answers
// queries with the test's reply and writes down what the spooler asked of it.
#include "test_language_monitor.h"

#include <rkplatform/strings.h>
#include <rkplatform/winbase.h>
#include <rkplatform/winspool.h>

#include <algorithm>
#include <cstring>
#include <memory>

namespace {

rk::test::LanguageMonitorRecord record; // this library's one record, guarded by record.lock

struct Port {
    std::u16string name;    // port name
    std::u16string printer; // printer name from OpenPortEx
    MONITOR below{};        // the port monitor's table
    HANDLE handle = nullptr; // the port monitor's handle
    DWORD job = 0;          // job of the document started
    size_t turn = 0;        // next entry of record.takes
    size_t job_taken = 0;   // bytes of the job taken so far
};

std::vector<std::unique_ptr<Port>> open_ports; // guarded by record.lock

Port* port_of(HANDLE handle)
{
    std::lock_guard guard(record.lock);
    for (auto& port : open_ports)
        if (port.get() == handle)
            return port.get();
    return nullptr;
}

void note(std::string call)
{
    std::lock_guard guard(record.lock);
    record.calls.push_back(std::move(call));
}

BOOL WINAPI open_port_ex(LPWSTR port_name, LPWSTR printer_name, PHANDLE handle, LPMONITOR below)
{
    if (handle == nullptr || below == nullptr || below->pfnOpenPort == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    auto port = std::make_unique<Port>();
    port->name = rk::platform::wide_view(port_name);
    port->printer = rk::platform::wide_view(printer_name);
    port->below = *below;
    if (!below->pfnOpenPort(port_name, &port->handle))
        return FALSE;
    note("OpenPortEx " + rk::platform::to_utf8(port->name) + " " + rk::platform::to_utf8(port->printer));
    *handle = port.get();
    std::lock_guard guard(record.lock);
    open_ports.push_back(std::move(port));
    return TRUE;
}

BOOL WINAPI start_doc_port(HANDLE handle, LPWSTR printer, DWORD job, DWORD level, LPBYTE info)
{
    Port* port = port_of(handle);
    if (port == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    note("StartDocPort " + std::to_string(job));
    {
        std::lock_guard guard(record.lock);
        if (record.fail_start) {
            SetLastError(ERROR_NOT_READY);
            return FALSE;
        }
        record.started.push_back(job);
        record.taken[job];
    }
    if (!port->below.pfnStartDocPort(port->handle, printer, job, level, info))
        return FALSE;
    port->job = job;
    port->job_taken = 0;
    return TRUE;
}

BOOL WINAPI write_port(HANDLE handle, LPBYTE buffer, DWORD size, LPDWORD written)
{
    Port* port = port_of(handle);
    if (port == nullptr || written == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    size_t take = 0;
    {
        std::lock_guard guard(record.lock);
        take = std::min<size_t>(record.takes[port->turn++ % record.takes.size()], size);
    }
    // What is taken is passed on whole: the port monitor is offered the rest until it has it all.
    size_t passed = 0;
    while (passed < take) {
        DWORD count = 0;
        if (!port->below.pfnWritePort(port->handle, buffer + passed, static_cast<DWORD>(take - passed), &count))
            return FALSE;
        passed += count;
    }
    std::function<void(DWORD, size_t)> after;
    {
        std::lock_guard guard(record.lock);
        record.taken[port->job].append(reinterpret_cast<const char*>(buffer), take);
        record.calls.push_back("WritePort " + std::to_string(size) + " took " + std::to_string(take));
        after = record.after_write;
    }
    port->job_taken += take;
    *written = static_cast<DWORD>(take);
    if (after)
        after(port->job, port->job_taken);
    return TRUE;
}

BOOL WINAPI end_doc_port(HANDLE handle)
{
    Port* port = port_of(handle);
    if (port == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // Whether the spooler still holds the job while its document ends on the port.
    HANDLE printer = nullptr;
    bool exists = false;
    if (OpenPrinterW(port->printer.data(), &printer, nullptr)) {
        DWORD needed = 0;
        GetJobW(printer, port->job, 1, nullptr, 0, &needed);
        exists = GetLastError() == ERROR_INSUFFICIENT_BUFFER;
        ClosePrinter(printer);
    }
    {
        std::lock_guard guard(record.lock);
        record.calls.push_back("EndDocPort");
        record.job_at_end_doc.push_back(exists);
    }
    return port->below.pfnEndDocPort(port->handle);
}

BOOL WINAPI close_port(HANDLE handle)
{
    Port* port = port_of(handle);
    if (port == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (port->below.pfnClosePort != nullptr)
        port->below.pfnClosePort(port->handle);
    std::lock_guard guard(record.lock);
    record.calls.push_back("ClosePort");
    std::erase_if(open_ports, [&](const std::unique_ptr<Port>& p) { return p.get() == port; });
    return TRUE;
}

BOOL WINAPI get_printer_data_from_port(HANDLE handle, DWORD control, LPWSTR value_name, LPWSTR, DWORD,
                                       LPWSTR out, DWORD out_size, LPDWORD returned)
{
    if (port_of(handle) == nullptr || returned == nullptr || control != 0 || value_name == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::string reply;
    {
        std::lock_guard guard(record.lock);
        record.calls.push_back("GetPrinterDataFromPort");
        // The package's queries are NUL-terminated ANSI bytes in the place of the wide name.
        record.value_names.emplace_back(reinterpret_cast<const char*>(value_name));
        record.name_pointers.push_back(value_name);
        reply = record.reply;
    }
    *returned = static_cast<DWORD>(reply.size());
    if (out == nullptr || out_size < reply.size()) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    std::memcpy(out, reply.data(), reply.size());
    return TRUE;
}

} // namespace

extern "C" __attribute__((visibility("default"))) rk::test::LanguageMonitorRecord* rk_test_langmon_record()
{
    return &record;
}

RKAPI BOOL WINAPI InitializeMonitorEx(LPWSTR, LPMONITOR monitor)
{
    if (monitor == nullptr)
        return FALSE;
    *monitor = MONITOR{};
    monitor->pfnOpenPortEx = open_port_ex;
    monitor->pfnStartDocPort = start_doc_port;
    monitor->pfnWritePort = write_port;
    monitor->pfnEndDocPort = end_doc_port;
    monitor->pfnClosePort = close_port;
    monitor->pfnGetPrinterDataFromPort = get_printer_data_from_port;
    return TRUE;
}
