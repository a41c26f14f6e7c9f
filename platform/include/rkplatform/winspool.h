// The spooler's client calls: printer handles, documents and printer data.
#pragma once

#include "devmode.h"
#include "winbase.h"
#include "wintypes.h"

#include <filesystem>

typedef struct _PRINTER_DEFAULTSW {
    LPWSTR pDatatype;          // data type of the jobs, or null
    DEVMODEW* pDevMode;        // settings, or null for the printer's default
    ACCESS_MASK DesiredAccess; // PRINTER_ACCESS_USE, PRINTER_ALL_ACCESS ...
} PRINTER_DEFAULTSW, *LPPRINTER_DEFAULTSW;

#define PRINTER_ACCESS_ADMINISTER 0x00000004u
#define PRINTER_ACCESS_USE 0x00000008u
#define PRINTER_ALL_ACCESS 0x000F000Cu

typedef struct _DOC_INFO_1W {
    LPWSTR pDocName;    // name of the document, shown in the queue and read by the monitors
    LPWSTR pOutputFile; // file to print to, or null
    LPWSTR pDatatype;   // "RAW" for card command streams
} DOC_INFO_1W;

RKAPI BOOL OpenPrinterW(LPWSTR printer_name, LPHANDLE printer, LPPRINTER_DEFAULTSW defaults);
RKAPI BOOL ClosePrinter(HANDLE printer);
RKAPI DWORD StartDocPrinterW(HANDLE printer, DWORD level, LPBYTE doc_info);
RKAPI BOOL StartPagePrinter(HANDLE printer);
RKAPI BOOL WritePrinter(HANDLE printer, LPVOID buffer, DWORD size, LPDWORD written);
RKAPI BOOL EndPagePrinter(HANDLE printer);
RKAPI BOOL EndDocPrinter(HANDLE printer);
RKAPI BOOL AbortPrinter(HANDLE printer);
RKAPI DWORD GetPrinterDataW(HANDLE printer, LPWSTR value_name, LPDWORD type, LPBYTE data, DWORD size,
                            LPDWORD needed);

namespace rk::platform {

// A printer handle without an installed printer: every document written through it goes
// straight into `file` (replaced at each StartDocPrinterW), as printing to a file port does.
// Closed with ClosePrinter. Used by the front end's render command and by tests.
HANDLE open_file_printer(const std::filesystem::path& file);

} // namespace rk::platform
