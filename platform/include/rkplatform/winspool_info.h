// The spooler's printer information records (levels 1, 2 and 4) and the enumeration of the
// installed printers.
#pragma once

#include "devmode.h"
#include "wintypes.h"

// Which printers EnumPrintersW lists.
#define PRINTER_ENUM_DEFAULT 0x00000001u
#define PRINTER_ENUM_LOCAL 0x00000002u
#define PRINTER_ENUM_CONNECTIONS 0x00000004u
#define PRINTER_ENUM_FAVORITE 0x00000004u
#define PRINTER_ENUM_NAME 0x00000008u
#define PRINTER_ENUM_REMOTE 0x00000010u
#define PRINTER_ENUM_SHARED 0x00000020u
#define PRINTER_ENUM_NETWORK 0x00000040u

// Flags of PRINTER_INFO_1W.
#define PRINTER_ENUM_EXPAND 0x00004000u
#define PRINTER_ENUM_CONTAINER 0x00008000u
#define PRINTER_ENUM_ICON8 0x00800000u

// Printer attributes.
#define PRINTER_ATTRIBUTE_QUEUED 0x00000001u
#define PRINTER_ATTRIBUTE_DIRECT 0x00000002u
#define PRINTER_ATTRIBUTE_DEFAULT 0x00000004u
#define PRINTER_ATTRIBUTE_SHARED 0x00000008u
#define PRINTER_ATTRIBUTE_NETWORK 0x00000010u
#define PRINTER_ATTRIBUTE_HIDDEN 0x00000020u
#define PRINTER_ATTRIBUTE_LOCAL 0x00000040u
#define PRINTER_ATTRIBUTE_WORK_OFFLINE 0x00000400u
#define PRINTER_ATTRIBUTE_RAW_ONLY 0x00001000u

typedef struct _PRINTER_INFO_1W {
    DWORD Flags;          // PRINTER_ENUM_ICON8 for a printer
    LPWSTR pDescription;  // "name,driver,location"
    LPWSTR pName;         // the printer's name
    LPWSTR pComment;      // the printer's comment
} PRINTER_INFO_1W, *PPRINTER_INFO_1W, *LPPRINTER_INFO_1W;

typedef struct _PRINTER_INFO_2W {
    LPWSTR pServerName;          // null for a local printer
    LPWSTR pPrinterName;         // the printer's (queue) name
    LPWSTR pShareName;           // share name, or empty
    LPWSTR pPortName;            // port the printer prints to ("USB001", "FILE:", ...)
    LPWSTR pDriverName;          // name of the printer's driver
    LPWSTR pComment;             // comment
    LPWSTR pLocation;            // location
    DEVMODEW* pDevMode;          // the printer's default settings, or null
    LPWSTR pSepFile;             // separator page file, or empty
    LPWSTR pPrintProcessor;      // print processor
    LPWSTR pDatatype;            // default data type
    LPWSTR pParameters;          // print processor parameters
    void* pSecurityDescriptor;   // null: descriptors are not handed out by enumeration
    DWORD Attributes;            // PRINTER_ATTRIBUTE_*
    DWORD Priority;              // queue priority
    DWORD DefaultPriority;       // default job priority
    DWORD StartTime;             // minutes after midnight from which the printer prints
    DWORD UntilTime;             // minutes after midnight until which it prints
    DWORD Status;                // printer status bits
    DWORD cJobs;                 // jobs queued for the printer
    DWORD AveragePPM;            // average pages per minute
} PRINTER_INFO_2W, *PPRINTER_INFO_2W, *LPPRINTER_INFO_2W;

typedef struct _PRINTER_INFO_4W {
    LPWSTR pPrinterName; // the printer's name
    LPWSTR pServerName;  // null for a local printer
    DWORD Attributes;    // PRINTER_ATTRIBUTE_*
} PRINTER_INFO_4W, *PPRINTER_INFO_4W, *LPPRINTER_INFO_4W;

// Lists the installed printers at `level` into `buffer`: the records first, the strings and
// settings they point to behind them. A buffer that is too small gives FALSE with
// ERROR_INSUFFICIENT_BUFFER and the size needed in `needed`.
RKAPI BOOL EnumPrintersW(DWORD flags, LPWSTR name, DWORD level, LPBYTE buffer, DWORD size, LPDWORD needed,
                         LPDWORD returned);

// The ANSI records of EnumPrintersA. The settings record is not converted to its ANSI form:
// pDevMode of PRINTER_INFO_2A is always null.
typedef struct _PRINTER_INFO_1A {
    DWORD Flags;        // PRINTER_ENUM_ICON8 for a printer
    LPSTR pDescription; // "name,driver,location"
    LPSTR pName;        // the printer's name
    LPSTR pComment;     // the printer's comment
} PRINTER_INFO_1A, *PPRINTER_INFO_1A, *LPPRINTER_INFO_1A;

typedef struct _PRINTER_INFO_2A {
    LPSTR pServerName;         // null for a local printer
    LPSTR pPrinterName;        // the printer's (queue) name
    LPSTR pShareName;          // share name, or empty
    LPSTR pPortName;           // port the printer prints to
    LPSTR pDriverName;         // name of the printer's driver
    LPSTR pComment;            // comment
    LPSTR pLocation;           // location
    void* pDevMode;            // always null here
    LPSTR pSepFile;            // separator page file, or empty
    LPSTR pPrintProcessor;     // print processor
    LPSTR pDatatype;           // default data type
    LPSTR pParameters;         // print processor parameters
    void* pSecurityDescriptor; // null
    DWORD Attributes;          // PRINTER_ATTRIBUTE_*
    DWORD Priority;            // queue priority
    DWORD DefaultPriority;     // default job priority
    DWORD StartTime;           // minutes after midnight from which the printer prints
    DWORD UntilTime;           // minutes after midnight until which it prints
    DWORD Status;              // printer status bits
    DWORD cJobs;               // jobs queued for the printer
    DWORD AveragePPM;          // average pages per minute
} PRINTER_INFO_2A, *PPRINTER_INFO_2A, *LPPRINTER_INFO_2A;

typedef struct _PRINTER_INFO_4A {
    LPSTR pPrinterName; // the printer's name
    LPSTR pServerName;  // null for a local printer
    DWORD Attributes;   // PRINTER_ATTRIBUTE_*
} PRINTER_INFO_4A, *PPRINTER_INFO_4A, *LPPRINTER_INFO_4A;

// Level 8 of SetPrinterW and GetPrinterW: the printer's default settings record alone.
typedef struct _PRINTER_INFO_8W {
    DEVMODEW* pDevMode; // the default settings record
} PRINTER_INFO_8W, *PPRINTER_INFO_8W, *LPPRINTER_INFO_8W;

RKAPI BOOL EnumPrintersA(DWORD flags, LPSTR name, DWORD level, LPBYTE buffer, DWORD size, LPDWORD needed,
                         LPDWORD returned);

// Printer drivers, kept per environment in the registry under
// "SYSTEM\CurrentControlSet\Control\Print\Environments\<environment>\Drivers\Version-<n>\<name>",
// their files in the environment's driver folder under "<n>". Environments: "Windows x64" (this
// machine's, also taken for a null or empty environment) and "Windows NT x86".
typedef struct _DRIVER_INFO_1W {
    LPWSTR pName; // the driver's name
} DRIVER_INFO_1W, *PDRIVER_INFO_1W, *LPDRIVER_INFO_1W;

typedef struct _DRIVER_INFO_1A {
    LPSTR pName; // the driver's name
} DRIVER_INFO_1A, *PDRIVER_INFO_1A, *LPDRIVER_INFO_1A;

typedef struct _DRIVER_INFO_2W {
    DWORD cVersion;       // driver version: 3 for the drivers of this machine
    LPWSTR pName;         // the driver's name
    LPWSTR pEnvironment;  // "Windows x64", "Windows NT x86"
    LPWSTR pDriverPath;   // the rendering library
    LPWSTR pDataFile;     // the driver's data file
    LPWSTR pConfigFile;   // the user-interface library
} DRIVER_INFO_2W, *PDRIVER_INFO_2W, *LPDRIVER_INFO_2W;

typedef struct _DRIVER_INFO_3W {
    DWORD cVersion;           // driver version: 3 for the drivers of this machine
    LPWSTR pName;             // the driver's name
    LPWSTR pEnvironment;      // "Windows x64", "Windows NT x86"
    LPWSTR pDriverPath;       // the rendering library
    LPWSTR pDataFile;         // the driver's data file
    LPWSTR pConfigFile;       // the user-interface library
    LPWSTR pHelpFile;         // help file, or empty
    LPWSTR pDependentFiles;   // further files: strings each with its terminator, ended by an empty one
    LPWSTR pMonitorName;      // the driver's language monitor, or empty
    LPWSTR pDefaultDataType;  // default data type, "RAW"
} DRIVER_INFO_3W, *PDRIVER_INFO_3W, *LPDRIVER_INFO_3W;

typedef struct _DRIVER_INFO_4W {
    DWORD cVersion;           // driver version: 3 for the drivers of this machine
    LPWSTR pName;             // the driver's name
    LPWSTR pEnvironment;      // "Windows x64", "Windows NT x86"
    LPWSTR pDriverPath;       // the rendering library
    LPWSTR pDataFile;         // the driver's data file
    LPWSTR pConfigFile;       // the user-interface library
    LPWSTR pHelpFile;         // help file, or empty
    LPWSTR pDependentFiles;   // further files: strings each with its terminator, ended by an empty one
    LPWSTR pMonitorName;      // the driver's language monitor, or empty
    LPWSTR pDefaultDataType;  // default data type, "RAW"
    LPWSTR pszzPreviousNames; // earlier names of the driver, as pDependentFiles
} DRIVER_INFO_4W, *PDRIVER_INFO_4W, *LPDRIVER_INFO_4W;

// Flags of DeletePrinterDriverExW.
#define DPD_DELETE_UNUSED_FILES 0x00000001u
#define DPD_DELETE_SPECIFIC_VERSION 0x00000002u
#define DPD_DELETE_ALL_FILES 0x00000004u

// AddPrinterDriverW (levels 2, 3, 4): the driver's files are taken from the paths given, or by
// bare name from the environment's driver folder or its version folder, and kept in the version
// folder; a file found nowhere fails with ERROR_FILE_NOT_FOUND. A driver of that name is
// replaced. Paths in the records handed out are full platform paths.
RKAPI BOOL AddPrinterDriverW(LPWSTR server, DWORD level, LPBYTE info);
RKAPI BOOL DeletePrinterDriverW(LPWSTR server, LPWSTR environment, LPWSTR driver_name);
RKAPI BOOL DeletePrinterDriverExW(LPWSTR server, LPWSTR environment, LPWSTR driver_name, DWORD delete_flag,
                                  DWORD version_flag);
RKAPI BOOL DeletePrinterDriverExA(LPSTR server, LPSTR environment, LPSTR driver_name, DWORD delete_flag,
                                  DWORD version_flag);
RKAPI BOOL EnumPrinterDriversW(LPWSTR server, LPWSTR environment, DWORD level, LPBYTE info, DWORD size,
                               LPDWORD needed, LPDWORD returned);
RKAPI BOOL EnumPrinterDriversA(LPSTR server, LPSTR environment, DWORD level, LPBYTE info, DWORD size,
                               LPDWORD needed, LPDWORD returned);
// The driver of the printer behind the handle, at level 1, 2, 3 or 4.
RKAPI BOOL GetPrinterDriverW(HANDLE printer, LPWSTR environment, DWORD level, LPBYTE info, DWORD size,
                             LPDWORD needed);
// "C:\Windows\System32\spool\drivers\x64" (or "...\W32X86"), level 1; size and needed in bytes.
RKAPI BOOL GetPrinterDriverDirectoryW(LPWSTR server, LPWSTR environment, DWORD level, LPBYTE info, DWORD size,
                                      LPDWORD needed);
RKAPI BOOL GetPrinterDriverDirectoryA(LPSTR server, LPSTR environment, DWORD level, LPBYTE info, DWORD size,
                                      LPDWORD needed);

// Print monitors, kept under "SYSTEM\CurrentControlSet\Control\Print\Monitors\<name>" with the
// library's file name in the value "Driver"; the library lies in the system folder.
typedef struct _MONITOR_INFO_1W {
    LPWSTR pName; // the monitor's name
} MONITOR_INFO_1W, *PMONITOR_INFO_1W, *LPMONITOR_INFO_1W;

typedef struct _MONITOR_INFO_2W {
    LPWSTR pName;        // the monitor's name
    LPWSTR pEnvironment; // environment, or null for this machine's
    LPWSTR pDLLName;     // file name of the monitor's library in the system folder
} MONITOR_INFO_2W, *PMONITOR_INFO_2W, *LPMONITOR_INFO_2W;

RKAPI BOOL AddMonitorW(LPWSTR server, DWORD level, LPBYTE monitor);
RKAPI BOOL DeleteMonitorW(LPWSTR server, LPWSTR environment, LPWSTR monitor_name);
RKAPI BOOL DeleteMonitorA(LPSTR server, LPSTR environment, LPSTR monitor_name);
RKAPI BOOL EnumMonitorsW(LPWSTR server, DWORD level, LPBYTE monitors, DWORD size, LPDWORD needed,
                         LPDWORD returned);

// The ports that the port monitors offer.
typedef struct _PORT_INFO_1W {
    LPWSTR pName; // the port's name ("USB001", "FILE:")
} PORT_INFO_1W, *PPORT_INFO_1W, *LPPORT_INFO_1W;

typedef struct _PORT_INFO_2W {
    LPWSTR pPortName;    // the port's name
    LPWSTR pMonitorName; // the port monitor that offers it
    LPWSTR pDescription; // what the port is
    DWORD fPortType;     // PORT_TYPE_* bits
    DWORD Reserved;      // 0
} PORT_INFO_2W, *PPORT_INFO_2W, *LPPORT_INFO_2W;

#define PORT_TYPE_WRITE 0x0001u
#define PORT_TYPE_READ 0x0002u
#define PORT_TYPE_REDIRECTED 0x0004u
#define PORT_TYPE_NET_ATTACHED 0x0008u

RKAPI BOOL EnumPortsW(LPWSTR server, DWORD level, LPBYTE ports, DWORD size, LPDWORD needed, LPDWORD returned);
