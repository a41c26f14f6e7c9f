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
