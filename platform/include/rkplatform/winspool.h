// The spooler's client calls: printer handles, documents, printer information and data, jobs.
#pragma once

#include "devmode.h"
#include "winbase.h"
#include "wintypes.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string_view>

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
#ifndef ERROR_PRINT_CANCELLED
#define ERROR_PRINT_CANCELLED 63L // the job was deleted while its document was written
#endif
#ifndef ERROR_INVALID_PRINTER_COMMAND
#define ERROR_INVALID_PRINTER_COMMAND 1803L // SetJobW or SetPrinterW with a command it does not know
#endif
#ifndef ERROR_PRINTER_DELETED
#define ERROR_PRINTER_DELETED 1905L // the printer behind the handle was deleted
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

typedef struct _PRINTER_DEFAULTSA {
    LPSTR pDatatype;           // data type of the jobs, or null
    void* pDevMode;            // settings (ANSI record), or null; not taken over by this spooler
    ACCESS_MASK DesiredAccess; // PRINTER_ACCESS_USE, PRINTER_ALL_ACCESS ...
} PRINTER_DEFAULTSA, *LPPRINTER_DEFAULTSA;

// Options of OpenPrinter2W.
typedef struct _PRINTER_OPTIONSW {
    UINT cbSize;   // sizeof(PRINTER_OPTIONSW)
    DWORD dwFlags; // PRINTER_OPTION_*
} PRINTER_OPTIONSW, *PPRINTER_OPTIONSW;
#define PRINTER_OPTION_NO_CACHE 1u
#define PRINTER_OPTION_CACHE 2u
#define PRINTER_OPTION_CLIENT_CHANGE 4u

// OpenPrinterA: OpenPrinterW of the name read as ANSI. OpenPrinter2W: OpenPrinterW with options;
// this spooler keeps no client cache, so every option opens the printer itself.
RKAPI BOOL OpenPrinterA(LPSTR printer_name, LPHANDLE printer, LPPRINTER_DEFAULTSA defaults);
RKAPI BOOL OpenPrinter2W(LPCWSTR printer_name, LPHANDLE printer, LPPRINTER_DEFAULTSW defaults,
                         PPRINTER_OPTIONSW options);

// Installing and removing printers. AddPrinterW takes PRINTER_INFO_2W (winspool_info.h) with at
// least the printer's name, port and driver; the driver must be installed and the port known to a
// port monitor. It returns a handle opened with PRINTER_ALL_ACCESS. DeletePrinter removes the
// printer behind the handle at once when it has no jobs, else when its last job is done.
RKAPI HANDLE AddPrinterW(LPWSTR server, DWORD level, LPBYTE printer);
RKAPI BOOL DeletePrinter(HANDLE printer);
// Printer information: levels 1, 2 (with the default settings record) and 4 as EnumPrintersW
// gives them. SetPrinterW stores level 2 (port, driver, comment, location, attributes,
// priorities, times, data type, default settings record) and level 8 (the default settings
// record alone); with level 0 it carries out Command (PRINTER_CONTROL_*).
RKAPI BOOL GetPrinterW(HANDLE hPrinter, DWORD Level, LPBYTE pPrinter, DWORD cbBuf, LPDWORD pcbNeeded);
RKAPI BOOL SetPrinterW(HANDLE printer, DWORD level, LPBYTE info, DWORD command);
typedef BOOL(WINAPI* PFN_GETPRINTERW)(HANDLE hPrinter, DWORD Level, LPBYTE pPrinter, DWORD cbBuf,
                                      LPDWORD pcbNeeded);

#define PRINTER_CONTROL_PAUSE 1u
#define PRINTER_CONTROL_RESUME 2u
#define PRINTER_CONTROL_PURGE 3u
#define PRINTER_CONTROL_SET_STATUS 4u

// Printer status bits (PRINTER_INFO_2W Status).
#define PRINTER_STATUS_PAUSED 0x00000001u
#define PRINTER_STATUS_ERROR 0x00000002u
#define PRINTER_STATUS_PENDING_DELETION 0x00000004u
#define PRINTER_STATUS_PRINTING 0x00000400u

// Printer data in the printer's key: SetPrinterDataW and GetPrinterDataW under
// "PrinterDriverData", the Ex calls under "PrinterDriverData\<key>" (the key "PrinterDriverData"
// itself names that key). GetPrinterDataW on a value name the printer does not hold asks the
// printer through its port's language monitor (GetPrinterDataFromPort). The calls return an
// error code and set no last error, as on the platform.
RKAPI DWORD SetPrinterDataW(HANDLE printer, LPWSTR value_name, DWORD type, LPBYTE data, DWORD size);
RKAPI DWORD SetPrinterDataExW(HANDLE printer, LPCWSTR key_name, LPCWSTR value_name, DWORD type, LPBYTE data,
                              DWORD size);
RKAPI DWORD GetPrinterDataExW(HANDLE printer, LPCWSTR key_name, LPCWSTR value_name, LPDWORD type, LPBYTE data,
                              DWORD size, LPDWORD needed);
RKAPI DWORD DeletePrinterDataW(HANDLE printer, LPWSTR value_name);
RKAPI DWORD DeletePrinterDataExW(HANDLE printer, LPCWSTR key_name, LPCWSTR value_name);

// The spooler's job calls and their records.

#ifndef RK_SYSTEMTIME_DEFINED
#define RK_SYSTEMTIME_DEFINED
typedef struct _SYSTEMTIME {
    WORD wYear;         // 1601 to 30827
    WORD wMonth;        // 1 to 12
    WORD wDayOfWeek;    // 0 (Sunday) to 6
    WORD wDay;          // 1 to 31
    WORD wHour;         // 0 to 23
    WORD wMinute;       // 0 to 59
    WORD wSecond;       // 0 to 59
    WORD wMilliseconds; // 0 to 999
} SYSTEMTIME, *PSYSTEMTIME, *LPSYSTEMTIME;
#endif

// Level 1 of GetJobW, SetJobW and EnumJobsW.
typedef struct _JOB_INFO_1W {
    DWORD JobId;          // the job's id
    LPWSTR pPrinterName;  // printer the job is queued on
    LPWSTR pMachineName;  // machine that created the job
    LPWSTR pUserName;     // owner of the job
    LPWSTR pDocument;     // document name (DOC_INFO_1W pDocName)
    LPWSTR pDatatype;     // data type, "RAW" for card command streams
    LPWSTR pStatus;       // status text, or null when Status says it all
    DWORD Status;         // JOB_STATUS_* bits
    DWORD Priority;       // 1 to 99
    DWORD Position;       // place in the queue
    DWORD TotalPages;     // pages spooled
    DWORD PagesPrinted;   // pages printed so far
    SYSTEMTIME Submitted; // when the job was started (UTC)
} JOB_INFO_1W, *PJOB_INFO_1W, *LPJOB_INFO_1W;

// Command of SetJobW.
#define JOB_CONTROL_PAUSE 1u
#define JOB_CONTROL_RESUME 2u
#define JOB_CONTROL_CANCEL 3u
#define JOB_CONTROL_RESTART 4u
#define JOB_CONTROL_DELETE 5u
#define JOB_CONTROL_SENT_TO_PRINTER 6u
#define JOB_CONTROL_LAST_PAGE_EJECTED 7u

// Bits of JOB_INFO_1W Status.
#define JOB_STATUS_PAUSED 0x00000001u
#define JOB_STATUS_ERROR 0x00000002u
#define JOB_STATUS_DELETING 0x00000004u
#define JOB_STATUS_SPOOLING 0x00000008u
#define JOB_STATUS_PRINTING 0x00000010u
#define JOB_STATUS_OFFLINE 0x00000020u
#define JOB_STATUS_PAPEROUT 0x00000040u
#define JOB_STATUS_PRINTED 0x00000080u
#define JOB_STATUS_DELETED 0x00000100u
#define JOB_STATUS_BLOCKED_DEVQ 0x00000200u
#define JOB_STATUS_USER_INTERVENTION 0x00000400u
#define JOB_STATUS_RESTART 0x00000800u
#define JOB_STATUS_COMPLETE 0x00001000u

// GetJobW: level 1 into pJob of cbBuf bytes (ERROR_INSUFFICIENT_BUFFER with *pcbNeeded when it
// does not fit; the strings live in the same buffer). SetJobW: Command on the job, with pJob
// null and Level 0 when only a command is given; level 1 sets the document name and priority.
// A job being deleted while it prints is removed once its port's EndDocPort has returned.
// EnumJobsW: level 1 records of `count` jobs of the printer from position `first` (0-based).
RKAPI BOOL WINAPI GetJobW(HANDLE hPrinter, DWORD JobId, DWORD Level, LPBYTE pJob, DWORD cbBuf, LPDWORD pcbNeeded);
RKAPI BOOL WINAPI SetJobW(HANDLE hPrinter, DWORD JobId, DWORD Level, LPBYTE pJob, DWORD Command);
RKAPI BOOL EnumJobsW(HANDLE printer, DWORD first, DWORD count, DWORD level, LPBYTE jobs, DWORD size,
                     LPDWORD needed, LPDWORD returned);
typedef BOOL(WINAPI* PFN_GETJOBW)(HANDLE hPrinter, DWORD JobId, DWORD Level, LPBYTE pJob, DWORD cbBuf,
                                  LPDWORD pcbNeeded);
typedef BOOL(WINAPI* PFN_SETJOBW)(HANDLE hPrinter, DWORD JobId, DWORD Level, LPBYTE pJob, DWORD Command);

namespace rk::platform {

// A printer handle without an installed printer: every document written through it goes
// straight into `file` (replaced at each StartDocPrinterW), as printing to a file port does.
// Closed with ClosePrinter. Used by the front end's render command and by tests.
HANDLE open_file_printer(const std::filesystem::path& file);

// Waits until the printer has no job left in the queue: true then. False when `timeout_ms` of
// real time (not scaled by the time source: this waits for work, not for a pause the package asks
// for; INFINITE for no bound) pass first, or as soon as every job left is one this process's
// spooler will not move on by itself (in error, paused, or spooled by another process), so a
// caller never waits for a job that cannot finish.
bool wait_for_jobs(std::u16string_view printer, DWORD timeout_ms);

// Called by the spooler's port threads as a job goes: after every piece the port took, and at
// every change of the job's status (printing, printed, deleted, error), with the bytes written so
// far, the job's size and its JOB_STATUS_* bits. Called without the spooler's locks held; one
// listener per process, an empty function removes it.
using JobProgressListener = std::function<void(DWORD job, uint64_t written, uint64_t total, DWORD status)>;
void set_job_progress_listener(JobProgressListener listener);

// Ends the spooler's work in this process: the port threads stop (a job being printed stops
// between two writes, ends its document on the port and stays queued), every port opened
// through a monitor is closed and the monitors are unloaded. Printing starts again on demand.
// The front end calls it before it exits; the spooler also does so when the process ends.
void stop_spooler();

} // namespace rk::platform
