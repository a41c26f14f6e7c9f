// The monitor's function table and its initialisation, the process-wide state, and the binding
// of the libraries and calls the monitor finds by name when the library is attached.
#include "rklmon.h"

#include <rkplatform/strings.h>

namespace rk::usbmon {

namespace {

// The table InitializeMonitorEx hands to the spooler.
const MONITOR kMonitorFunctions = {
    nullptr,                    // pfnEnumPorts: the port monitor lists the ports
    nullptr,                    // pfnOpenPort: ports are opened with the port monitor's table
    open_port_ex,               // pfnOpenPortEx: a port record over the port monitor's port
    start_doc_port,             // pfnStartDocPort: status and ribbon checks, "\033MASTER\r"; file jobs
    write_port,                 // pfnWritePort: one command or image block per call, acknowledged
    read_port,                  // pfnReadPort: straight to the port monitor
    end_doc_port,               // pfnEndDocPort: ends the job; sends a file job's file
    close_port,                 // pfnClosePort: closes the port and frees the record
    nullptr,                    // pfnAddPort
    nullptr,                    // pfnAddPortEx
    nullptr,                    // pfnConfigurePort
    nullptr,                    // pfnDeletePort
    get_printer_data_from_port, // pfnGetPrinterDataFromPort: printer queries and service requests
    nullptr,                    // pfnSetPortTimeOuts
    nullptr,                    // pfnXcvOpenPort
    nullptr,                    // pfnXcvDataPort
    nullptr,                    // pfnXcvClosePort
};

constexpr std::u16string_view kDriverFolder = u"\\Spool\\Drivers\\x64\\3";
constexpr std::u16string_view kVersionKey = u"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";
// How long unload waits for each helper thread still showing a message.
constexpr DWORD kHelperWaitAtUnload = 10000;

struct SystemVersion {
    DWORD major = 0; // major version the system reports, 0 when unknown
    bool nt = false; // the NT platform (its version key exists)
};

SystemVersion read_system_version()
{
    SystemVersion version;
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, std::u16string(kVersionKey).c_str(), 0, KEY_QUERY_VALUE, &key) !=
        ERROR_SUCCESS)
        return version;
    version.nt = true;
    DWORD major = 0;
    DWORD size = sizeof major;
    DWORD type = 0;
    if (RegQueryValueExW(key, u"CurrentMajorVersionNumber", nullptr, &type, reinterpret_cast<LPBYTE>(&major),
                         &size) == ERROR_SUCCESS &&
        type == REG_DWORD) {
        version.major = major;
    } else {
        // Older systems have only the version text, "5.1".
        WCHAR text[32] = {};
        size = sizeof text - sizeof(WCHAR);
        if (RegQueryValueExW(key, u"CurrentVersion", nullptr, &type, reinterpret_cast<LPBYTE>(text), &size) ==
            ERROR_SUCCESS) {
            for (const WCHAR* c = text; *c >= u'0' && *c <= u'9'; ++c)
                version.major = version.major * 10 + static_cast<DWORD>(*c - u'0');
        }
    }
    RegCloseKey(key);
    return version;
}

// "%s\%s" of the driver folder and a file name.
std::u16string driver_file(std::u16string_view name)
{
    WCHAR system[MAX_PATH + 1] = {};
    UINT length = GetSystemDirectoryW(system, MAX_PATH);
    std::u16string path(system, length);
    path += kDriverFolder;
    path += u'\\';
    path += name;
    return path;
}

template <class Function>
Function bound(LPCWSTR library, LPCSTR name)
{
    HMODULE module = LoadLibraryW(library);
    if (module == nullptr)
        return nullptr;
    // The platform's own libraries stay loaded for the life of the process.
    auto entry = reinterpret_cast<Function>(GetProcAddress(module, name));
    FreeLibrary(module);
    return entry;
}

BoundCalls bind_calls()
{
    BoundCalls calls;
    calls.get_job = bound<PFN_GETJOBW>(u"winspool.drv", "GetJobW");
    calls.set_job = bound<PFN_SETJOBW>(u"winspool.drv", "SetJobW");
    calls.get_printer = bound<PFN_GETPRINTERW>(u"winspool.drv", "GetPrinterW");
    calls.revert_to_printer_self = bound<PFN_REVERTTOPRINTERSELF>(u"spoolss.dll", "RevertToPrinterSelf");
    calls.impersonate_printer_client = bound<PFN_IMPERSONATEPRINTERCLIENT>(u"spoolss.dll", "ImpersonatePrinterClient");
    calls.message_box = bound<PFN_MESSAGEBOXW>(u"user32.dll", "MessageBoxW");
    calls.active_window = bound<PFN_GETACTIVEWINDOW>(u"user32.dll", "GetActiveWindow");
    calls.bring_window_to_top = bound<PFN_BRINGWINDOWTOTOP>(u"user32.dll", "BringWindowToTop");
    calls.terminate_thread = bound<PFN_TERMINATETHREAD>(u"kernel32.dll", "TerminateThread");
    return calls;
}

} // namespace

ProcessState& process()
{
    static ProcessState instance; // the monitor's process-wide state; port list under port_list_lock
    return instance;
}

BOOL finish(Outcome outcome)
{
    SetLastError(outcome.error);
    return outcome.ok ? TRUE : FALSE;
}

void HelperThreads::adopt(HANDLE thread)
{
    std::lock_guard guard(lock_);
    // Threads that have ended meanwhile are let go here, so the list stays short.
    std::erase_if(threads_, [](HANDLE t) {
        if (WaitForSingleObject(t, 0) != WAIT_OBJECT_0)
            return false;
        CloseHandle(t);
        return true;
    });
    threads_.push_back(thread);
}

bool HelperThreads::wait_all(DWORD each_ms)
{
    std::vector<HANDLE> threads;
    {
        std::lock_guard guard(lock_);
        threads.swap(threads_);
    }
    std::vector<HANDLE> running;
    for (HANDLE thread : threads) {
        if (WaitForSingleObject(thread, each_ms) == WAIT_OBJECT_0)
            CloseHandle(thread);
        else
            running.push_back(thread);
    }
    if (running.empty())
        return true;
    std::lock_guard guard(lock_);
    threads_.insert(threads_.end(), running.begin(), running.end());
    return false;
}

BOOL initialize_monitor_ex(LPWSTR, LPMONITOR monitor)
{
    if (monitor == nullptr)
        return finish(Outcome::failure(ERROR_INVALID_PARAMETER));
    // The lock is a member of the process state, ready before the first call can reach it.
    process();
    *monitor = kMonitorFunctions;
    return finish(Outcome::success());
}

BOOL process_attach(HINSTANCE instance)
{
    ProcessState& state = process();
    SystemVersion version = read_system_version();
    state.vista = version.major >= 6;
    state.nt = version.nt;
    if (instance != nullptr)
        DisableThreadLibraryCalls(instance);

    state.resources = LoadLibraryW(driver_file(u"rkresource.dll").c_str());
    if (state.resources == nullptr)
        OutputDebugStringA("rklmon: rkresource.dll not loaded; messages have no text");
    if (state.vista) {
        state.notifier = LoadLibraryW(driver_file(u"rkAsyncUIServer.dll").c_str());
        if (state.notifier != nullptr)
            state.send_async_notification =
                reinterpret_cast<PFN_SENDASYNCNOTIFICATION>(GetProcAddress(state.notifier, "SendAsyncNotification"));
        if (state.send_async_notification == nullptr)
            OutputDebugStringA("rklmon: SendAsyncNotification not found; printer messages are not shown");
    }
    state.calls = bind_calls();
    return TRUE;
}

void process_detach()
{
    ProcessState& state = process();
    // A thread still inside the notification library keeps it loaded.
    bool helpers_ended = state.helpers.wait_all(kHelperWaitAtUnload);
    if (state.notifier != nullptr && helpers_ended)
        FreeLibrary(state.notifier);
    if (state.resources != nullptr && helpers_ended)
        FreeLibrary(state.resources);
    state.notifier = nullptr;
    state.send_async_notification = nullptr;
    state.resources = nullptr;
    state.calls = {};
    state.vista = false;
}

} // namespace rk::usbmon
