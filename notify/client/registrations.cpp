// Registrations for the printers the client watches: one thread per printer that lives as long as
// its registration, and the watcher that waits for the command-line printer to exist.
#include "client.h"

#include <rkplatform/strings.h>
#include <rkplatform/winbase.h>
#include <rkplatform/winspool_info.h>

#include <cstring>
#include <vector>

namespace rk::notify::client {

namespace {

constexpr DWORD kWatchInterval = 100;

struct LocalPrinter {
    std::u16string name;
    std::u16string driver;
};

// The local printers (level 2): asked once with room for one record to learn the size, then with
// that size. Nothing when no size is reported.
std::vector<LocalPrinter> local_printers()
{
    std::vector<LocalPrinter> printers;
    PRINTER_INFO_2W one{};
    DWORD needed = 0;
    DWORD returned = 0;
    EnumPrintersW(PRINTER_ENUM_LOCAL, nullptr, 2, reinterpret_cast<LPBYTE>(&one), sizeof one, &needed, &returned);
    if (needed == 0)
        return printers;
    std::vector<BYTE> buffer(needed);
    if (!EnumPrintersW(PRINTER_ENUM_LOCAL, nullptr, 2, buffer.data(), needed, &needed, &returned))
        return printers;
    for (DWORD i = 0; i < returned; ++i) {
        PRINTER_INFO_2W info;
        std::memcpy(&info, buffer.data() + i * sizeof info, sizeof info);
        printers.push_back({std::u16string(rk::platform::wide_view(info.pPrinterName)),
                            std::u16string(rk::platform::wide_view(info.pDriverName))});
    }
    return printers;
}

bool is_package_driver(std::u16string_view driver)
{
    for (std::u16string_view known : kPackageDrivers)
        if (rk::platform::wide_iequals(driver, known))
            return true;
    return false;
}

// Registers for `printer` and holds the registration until the service releases it.
void hold_registration(const std::u16string& printer)
{
    HANDLE end = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (end == nullptr)
        return;
    auto* callback = rk::platform::create_com_object<CPrintOEMAsyncNotifyCallback>(end);
    if (callback == nullptr) {
        CloseHandle(end);
        return;
    }
    HANDLE registration = nullptr;
    PrintAsyncNotificationType type = rk::common::PrinterStatusNotificationType;
    RegisterForPrintAsyncNotifications(printer.c_str(), &type, kAllUsers, kBiDirectional, callback, &registration);
    if (registration != nullptr) {
        WaitForSingleObject(end, INFINITE);
        UnRegisterForPrintAsyncNotifications(registration);
    }
    callback->Release();
}

DWORD WINAPI registration_thread(LPVOID parameter)
{
    std::unique_ptr<std::u16string> printer(static_cast<std::u16string*>(parameter));
    hold_registration(*printer);
    return 0;
}

DWORD WINAPI named_printer_watcher(LPVOID parameter)
{
    std::unique_ptr<std::u16string> printer(static_cast<std::u16string*>(parameter));
    for (;;) {
        for (const LocalPrinter& local : local_printers()) {
            if (rk::platform::wide_iequals(local.name, *printer)) {
                hold_registration(*printer);
                return 0;
            }
        }
        Sleep(kWatchInterval);
    }
}

// Starts `routine` with its own copy of the printer name.
void start_thread(LPTHREAD_START_ROUTINE routine, std::u16string printer)
{
    auto name = std::make_unique<std::u16string>(std::move(printer));
    HANDLE thread = CreateThread(nullptr, 0, routine, name.get(), 0, nullptr);
    if (thread == nullptr)
        return;
    name.release(); // the thread owns it now
    CloseHandle(thread);
}

} // namespace

void register_package_printers()
{
    const std::u16string& named = state().command_line_printer;
    for (LocalPrinter& printer : local_printers()) {
        if (!is_package_driver(printer.driver))
            continue;
        // The watcher registers the command-line printer.
        if (rk::platform::wide_iequals(printer.name, named))
            continue;
        start_thread(registration_thread, std::move(printer.name));
    }
}

void start_named_printer_watcher(const std::u16string& printer)
{
    start_thread(named_printer_watcher, printer);
}

} // namespace rk::notify::client
