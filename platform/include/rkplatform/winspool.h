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

// Spooler errors of the document calls, with their platform values.
#ifndef ERROR_INVALID_PRINTER_STATE
#define ERROR_INVALID_PRINTER_STATE 1906L // a document is already started on the handle
#endif
#ifndef ERROR_SPL_NO_STARTDOC
#define ERROR_SPL_NO_STARTDOC 3004L // a document call without a started document
#endif

#define PRINTER_ACCESS_ADMINISTER 0x00000004u
#define PRINTER_ACCESS_USE 0x00000008u
#define PRINTER_ALL_ACCESS 0x000F000Cu

typedef struct _DOC_INFO_1W {
    LPWSTR pDocName;    // name of the document, shown in the queue and read by the monitors
    LPWSTR pOutputFile; // file to print to, or null
    LPWSTR pDatatype;   // "RAW" for card command streams
} DOC_INFO_1W;

// OpenPrinterW opens a printer installed in the registry (its key under HKLM
// "SYSTEM\CurrentControlSet\Control\Print\Printers"), else fails with
// ERROR_INVALID_PRINTER_NAME. A document (StartDocPrinterW, level 1, data type "RAW" unless
// given) becomes a job whose bytes and record lie in "C:\Windows\System32\spool\PRINTERS";
// EndDocPrinter marks it complete, AbortPrinter deletes it, ClosePrinter ends a document still
// open. Document calls without a document fail with ERROR_SPL_NO_STARTDOC. GetPrinterDataW
// returns an error code: the value from the printer's "PrinterDriverData" key, ERROR_MORE_DATA
// with the size needed, or ERROR_FILE_NOT_FOUND.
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
