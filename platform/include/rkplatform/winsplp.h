// The spooler's side of the print monitors: the function tables and records by which the spooler
// loads language and port monitors and calls them, the job-control and job-status values, and
// the status requests that a language monitor sends through its port monitor.
//
// How the spooler drives a language monitor loaded by InitializeMonitorEx (the USB monitor):
//
//  1. Load. LoadLibraryW on the monitor's platform path under the root (the loader then calls its
//     "DllMain" with DLL_PROCESS_ATTACH), GetProcAddress "InitializeMonitorEx", and call it with
//     the monitor's registry root ("SYSTEM\CurrentControlSet\Control\Print\Monitors\<name>") and
//     a zero-filled MONITOR to be filled. TRUE means the table is ready; a null slot is an entry
//     the monitor does not provide and the spooler must not call.
//  2. Ports. For a printer whose port the monitor serves, call pfnOpenPortEx(port name, printer
//     name, &handle, &port_monitor) once per port, where port_monitor is the MONITOR of the port
//     monitor that owns the port. Its entries are called by the language monitor with the port
//     monitor's own port handle (from its pfnOpenPort) as first argument; a port monitor built
//     on MONITOR2 is handed over through a MONITOR whose entries the spooler binds to its
//     monitor handle. The table must stay valid until pfnClosePort returns. A second
//     pfnOpenPortEx for a port that is open fails with ERROR_BUSY. pfnClosePort at the end.
//  3. Jobs, on the spooler's port thread: pfnStartDocPort(handle, printer name, job id, 1,
//     DOC_INFO_1W*); then pfnWritePort with the job's bytes. A call may take fewer bytes than
//     given, also none at all, while the monitor paces the printer: the spooler calls again with
//     the bytes not taken, and does so until every byte is taken. FALSE fails the job. Before
//     each call the spooler looks at the job: once it is being deleted (JOB_STATUS_DELETING, also
//     after the monitor's own SetJobW(JOB_CONTROL_DELETE)), it stops writing and goes to
//     pfnEndDocPort. pfnEndDocPort(handle) ends every document whose pfnStartDocPort succeeded.
//  4. Queries: GetPrinterDataW on a value name the spooler does not hold calls
//     pfnGetPrinterDataFromPort(handle, 0, value name, nullptr, 0, data, size, &returned) on
//     the printer's port, passing the caller's value-name pointer unchanged (it may point at
//     NUL-terminated ANSI bytes rather than a wide string) and returning the bytes the monitor
//     wrote. Queries may come from any thread, also while the port thread writes a job.
//  5. The monitor calls back into the spooler with OpenPrinterW/ClosePrinter, GetJobW and
//     SetJobW (JOB_CONTROL_DELETE, JOB_CONTROL_LAST_PAGE_EJECTED) on the job id it was given,
//     and GetPrinterW level 2 for the printer's attributes.
//  6. Unload: FreeLibrary (the loader calls "DllMain" with DLL_PROCESS_DETACH) after every port
//     is closed.
#pragma once

#include "winbase.h"
#include "winspool.h"
#include "winspool_info.h"
#include "wintypes.h"

#include <cstddef>

// Timeouts of a serial or parallel port (pfnSetPortTimeOuts).
typedef struct _COMMTIMEOUTS {
    DWORD ReadIntervalTimeout;         // most milliseconds between two bytes of a read
    DWORD ReadTotalTimeoutMultiplier;  // milliseconds per byte asked for, added to the total
    DWORD ReadTotalTimeoutConstant;    // milliseconds added to every read's total
    DWORD WriteTotalTimeoutMultiplier; // milliseconds per byte written, added to the total
    DWORD WriteTotalTimeoutConstant;   // milliseconds added to every write's total
} COMMTIMEOUTS, *LPCOMMTIMEOUTS;

// The function table of a language monitor (InitializeMonitorEx fills it) and of a port monitor
// as a language monitor sees it: 17 entries in this order. Ports are named by wide strings;
// every port entry takes the monitor's own port handle first.
typedef struct _MONITOR {
    BOOL(WINAPI* pfnEnumPorts)(LPWSTR pName, DWORD Level, LPBYTE pPorts, DWORD cbBuf, LPDWORD pcbNeeded,
                               LPDWORD pcReturned);
    BOOL(WINAPI* pfnOpenPort)(LPWSTR pName, PHANDLE pHandle);
    BOOL(WINAPI* pfnOpenPortEx)(LPWSTR pPortName, LPWSTR pPrinterName, PHANDLE pHandle, struct _MONITOR* pMonitor);
    BOOL(WINAPI* pfnStartDocPort)(HANDLE hPort, LPWSTR pPrinterName, DWORD JobId, DWORD Level, LPBYTE pDocInfo);
    BOOL(WINAPI* pfnWritePort)(HANDLE hPort, LPBYTE pBuffer, DWORD cbBuf, LPDWORD pcbWritten);
    BOOL(WINAPI* pfnReadPort)(HANDLE hPort, LPBYTE pBuffer, DWORD cbBuffer, LPDWORD pcbRead);
    BOOL(WINAPI* pfnEndDocPort)(HANDLE hPort);
    BOOL(WINAPI* pfnClosePort)(HANDLE hPort);
    BOOL(WINAPI* pfnAddPort)(LPWSTR pName, HWND hWnd, LPWSTR pMonitorName);
    BOOL(WINAPI* pfnAddPortEx)(LPWSTR pName, DWORD Level, LPBYTE lpBuffer, LPWSTR lpMonitorName);
    BOOL(WINAPI* pfnConfigurePort)(LPWSTR pName, HWND hWnd, LPWSTR pPortName);
    BOOL(WINAPI* pfnDeletePort)(LPWSTR pName, HWND hWnd, LPWSTR pPortName);
    // ControlID 0: pValueName names the data; otherwise a device request (IOCTL_...) whose
    // result goes to lpOutBuffer. Sizes and *lpcbReturned are in bytes.
    BOOL(WINAPI* pfnGetPrinterDataFromPort)(HANDLE hPort, DWORD ControlID, LPWSTR pValueName, LPWSTR lpInBuffer,
                                            DWORD cbInBuffer, LPWSTR lpOutBuffer, DWORD cbOutBuffer,
                                            LPDWORD lpcbReturned);
    BOOL(WINAPI* pfnSetPortTimeOuts)(HANDLE hPort, LPCOMMTIMEOUTS lpCTO, DWORD reserved);
    BOOL(WINAPI* pfnXcvOpenPort)(LPCWSTR pszObject, ACCESS_MASK GrantedAccess, PHANDLE phXcv);
    DWORD(WINAPI* pfnXcvDataPort)(HANDLE hXcv, LPCWSTR pszDataName, PBYTE pInputData, DWORD cbInputData,
                                  PBYTE pOutputData, DWORD cbOutputData, PDWORD pcbOutputNeeded);
    BOOL(WINAPI* pfnXcvClosePort)(HANDLE hXcv);
} MONITOR, *LPMONITOR;

// What a port monitor of the older interface returns: the table with its size.
typedef struct _MONITOREX {
    DWORD dwMonitorSize; // sizeof(MONITOR)
    MONITOR Monitor;     // the entries
} MONITOREX, *LPMONITOREX;

// Registry services the spooler gives a MONITOR2 monitor for its key (cluster-aware on the
// platform). Every call takes the spooler handle of MONITORINIT last.
typedef struct _MONITORREG {
    DWORD cbSize; // sizeof(MONITORREG)
    LONG(WINAPI* fpCreateKey)(HANDLE hcKey, LPCWSTR pszSubKey, DWORD dwOptions, REGSAM samDesired,
                              PSECURITY_ATTRIBUTES pSecurityAttributes, PHANDLE phckResult, PDWORD pdwDisposition,
                              HANDLE hSpooler);
    LONG(WINAPI* fpOpenKey)(HANDLE hcKey, LPCWSTR pszSubKey, REGSAM samDesired, PHANDLE phkResult, HANDLE hSpooler);
    LONG(WINAPI* fpCloseKey)(HANDLE hcKey, HANDLE hSpooler);
    LONG(WINAPI* fpDeleteKey)(HANDLE hcKey, LPCWSTR pszSubKey, HANDLE hSpooler);
    LONG(WINAPI* fpEnumKey)(HANDLE hcKey, DWORD dwIndex, LPWSTR pszName, PDWORD pcchName, PFILETIME pftLastWriteTime,
                            HANDLE hSpooler);
    LONG(WINAPI* fpQueryInfoKey)(HANDLE hcKey, PDWORD pcSubKeys, PDWORD pcbKey, PDWORD pcValues, PDWORD pcbValue,
                                 PDWORD pcbData, PDWORD pcbSecurityDescriptor, PFILETIME pftLastWriteTime,
                                 HANDLE hSpooler);
    LONG(WINAPI* fpSetValue)(HANDLE hcKey, LPCWSTR pszValue, DWORD dwType, const BYTE* pData, DWORD cbData,
                             HANDLE hSpooler);
    LONG(WINAPI* fpDeleteValue)(HANDLE hcKey, LPCWSTR pszValue, HANDLE hSpooler);
    LONG(WINAPI* fpEnumValue)(HANDLE hcKey, DWORD dwIndex, LPWSTR pszValue, PDWORD pcbValue, PDWORD pType,
                              PBYTE pData, PDWORD pcbData, HANDLE hSpooler);
    LONG(WINAPI* fpQueryValue)(HANDLE hcKey, LPCWSTR pszValue, PDWORD pType, PBYTE pData, PDWORD pcbData,
                               HANDLE hSpooler);
} MONITORREG, *PMONITORREG;

// What InitializePrintMonitor2 receives.
typedef struct _MONITORINIT {
    DWORD cbSize;            // sizeof(MONITORINIT)
    HANDLE hSpooler;         // passed back to every MONITORREG call
    HANDLE hckRegistryRoot;  // the monitor's registry key, for MONITORREG
    PMONITORREG pMonitorReg; // the registry services
    BOOL bLocal;             // TRUE on the local machine, FALSE on a cluster resource
    LPCWSTR pszServerName;   // the server, or null for the local machine
} MONITORINIT, *PMONITORINIT;

typedef struct _BIDI_REQUEST_CONTAINER BIDI_REQUEST_CONTAINER, *PBIDI_REQUEST_CONTAINER;
typedef struct _BIDI_RESPONSE_CONTAINER BIDI_RESPONSE_CONTAINER, *PBIDI_RESPONSE_CONTAINER;

// The function table of a monitor of the newer interface (InitializePrintMonitor2). cbSize tells
// the spooler how many entries are valid: up to pfnShutdown on the oldest systems (76 bytes in a
// 32-bit process), all of them otherwise (88 bytes in a 32-bit process).
typedef struct _MONITOR2 {
    DWORD cbSize; // MONITOR2_SIZE, or MONITOR2_SIZE_OLDEST
    BOOL(WINAPI* pfnEnumPorts)(HANDLE hMonitor, LPWSTR pName, DWORD Level, LPBYTE pPorts, DWORD cbBuf,
                               LPDWORD pcbNeeded, LPDWORD pcReturned);
    BOOL(WINAPI* pfnOpenPort)(HANDLE hMonitor, LPWSTR pName, PHANDLE pHandle);
    BOOL(WINAPI* pfnOpenPortEx)(HANDLE hMonitor, HANDLE hMonitorPort, LPWSTR pPortName, LPWSTR pPrinterName,
                                PHANDLE pHandle, struct _MONITOR2* pMonitor2);
    BOOL(WINAPI* pfnStartDocPort)(HANDLE hPort, LPWSTR pPrinterName, DWORD JobId, DWORD Level, LPBYTE pDocInfo);
    BOOL(WINAPI* pfnWritePort)(HANDLE hPort, LPBYTE pBuffer, DWORD cbBuf, LPDWORD pcbWritten);
    BOOL(WINAPI* pfnReadPort)(HANDLE hPort, LPBYTE pBuffer, DWORD cbBuffer, LPDWORD pcbRead);
    BOOL(WINAPI* pfnEndDocPort)(HANDLE hPort);
    BOOL(WINAPI* pfnClosePort)(HANDLE hPort);
    BOOL(WINAPI* pfnAddPort)(HANDLE hMonitor, LPWSTR pName, HWND hWnd, LPWSTR pMonitorName);
    BOOL(WINAPI* pfnAddPortEx)(HANDLE hMonitor, LPWSTR pName, DWORD Level, LPBYTE lpBuffer, LPWSTR lpMonitorName);
    BOOL(WINAPI* pfnConfigurePort)(HANDLE hMonitor, LPWSTR pName, HWND hWnd, LPWSTR pPortName);
    BOOL(WINAPI* pfnDeletePort)(HANDLE hMonitor, LPWSTR pName, HWND hWnd, LPWSTR pPortName);
    BOOL(WINAPI* pfnGetPrinterDataFromPort)(HANDLE hPort, DWORD ControlID, LPWSTR pValueName, LPWSTR lpInBuffer,
                                            DWORD cbInBuffer, LPWSTR lpOutBuffer, DWORD cbOutBuffer,
                                            LPDWORD lpcbReturned);
    BOOL(WINAPI* pfnSetPortTimeOuts)(HANDLE hPort, LPCOMMTIMEOUTS lpCTO, DWORD reserved);
    BOOL(WINAPI* pfnXcvOpenPort)(HANDLE hMonitor, LPCWSTR pszObject, ACCESS_MASK GrantedAccess, PHANDLE phXcv);
    DWORD(WINAPI* pfnXcvDataPort)(HANDLE hXcv, LPCWSTR pszDataName, PBYTE pInputData, DWORD cbInputData,
                                  PBYTE pOutputData, DWORD cbOutputData, PDWORD pcbOutputNeeded);
    BOOL(WINAPI* pfnXcvClosePort)(HANDLE hXcv);
    void(WINAPI* pfnShutdown)(HANDLE hMonitor);
    DWORD(WINAPI* pfnSendRecvBidiDataFromPort)(HANDLE hPort, DWORD dwAccessBit, LPCWSTR pAction,
                                               PBIDI_REQUEST_CONTAINER pReqData,
                                               PBIDI_RESPONSE_CONTAINER* ppResData);
    DWORD(WINAPI* pfnNotifyUsedPorts)(HANDLE hMonitor, DWORD cPorts, LPCWSTR* ppszPorts);
    DWORD(WINAPI* pfnNotifyUnusedPorts)(HANDLE hMonitor, DWORD cPorts, LPCWSTR* ppszPorts);
} MONITOR2, *LPMONITOR2, *PMONITOR2;

// cbSize of a full MONITOR2, and of one that ends at pfnShutdown (the oldest systems).
#define MONITOR2_SIZE static_cast<DWORD>(sizeof(MONITOR2))
#define MONITOR2_SIZE_OLDEST static_cast<DWORD>(offsetof(MONITOR2, pfnSendRecvBidiDataFromPort))

static_assert(sizeof(MONITOR) == 17 * sizeof(void*));
static_assert(offsetof(MONITOR, pfnGetPrinterDataFromPort) == 12 * sizeof(void*));
static_assert(offsetof(MONITOR2, pfnEnumPorts) == sizeof(void*));
static_assert(offsetof(MONITOR2, pfnShutdown) == 18 * sizeof(void*));
static_assert(sizeof(MONITOR2) == 22 * sizeof(void*));
#if UINTPTR_MAX == 0xFFFFFFFFu
static_assert(sizeof(MONITOR2) == 88);
static_assert(offsetof(MONITOR2, pfnSendRecvBidiDataFromPort) == 76);
#endif

// Entry points of the two kinds of monitor library, found by name with GetProcAddress.
RKAPI BOOL WINAPI InitializeMonitorEx(LPWSTR pRegistryRoot, LPMONITOR pMonitor);
RKAPI LPMONITOR2 WINAPI InitializePrintMonitor2(PMONITORINIT pMonitorInit, PHANDLE phMonitor);
typedef BOOL(WINAPI* PFN_INITIALIZEMONITOREX)(LPWSTR pRegistryRoot, LPMONITOR pMonitor);
typedef LPMONITOR2(WINAPI* PFN_INITIALIZEPRINTMONITOR2)(PMONITORINIT pMonitorInit, PHANDLE phMonitor);

// Impersonation inside the spooler: a monitor called on behalf of a client may drop to the
// spooler's own identity and take the client's back with the token it got.
RKAPI HANDLE WINAPI RevertToPrinterSelf();
RKAPI BOOL WINAPI ImpersonatePrinterClient(HANDLE hToken);
typedef HANDLE(WINAPI* PFN_REVERTTOPRINTERSELF)();
typedef BOOL(WINAPI* PFN_IMPERSONATEPRINTERCLIENT)(HANDLE hToken);

// Device requests a language monitor passes as ControlID of pfnGetPrinterDataFromPort. Both
// answer the printer's one-byte status in the first byte of the output: 0x08 no error,
// 0x10 selected, 0x20 paper empty.
#define IOCTL_USBPRINT_GET_LPT_STATUS 0x220030u // USB printing class
#define IOCTL_PAR_QUERY_INFORMATION 0x160004u   // parallel port

// The attribute of a printer set to work offline (PRINTER_INFO_2W, winspool_info.h).
#ifndef PRINTER_ATTRIBUTE_WORK_OFFLINE
#define PRINTER_ATTRIBUTE_WORK_OFFLINE 0x00000400u
#endif

// The spooler's job calls (GetJobW, SetJobW, GetPrinterW) and their records are in winspool.h.
