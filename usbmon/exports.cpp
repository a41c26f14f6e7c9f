// The library's two exports: the monitor's initialisation, and the entry the loader calls at
// process attach and detach.
#include "rklmon.h"

RKAPI BOOL WINAPI InitializeMonitorEx(LPWSTR pRegistryRoot, LPMONITOR pMonitor)
{
    return rk::usbmon::initialize_monitor_ex(pRegistryRoot, pMonitor);
}

RKAPI BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID)
{
    if (reason == DLL_PROCESS_ATTACH)
        return rk::usbmon::process_attach(instance);
    if (reason == DLL_PROCESS_DETACH)
        rk::usbmon::process_detach();
    return TRUE;
}
