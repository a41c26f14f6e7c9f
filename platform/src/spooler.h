// The spooler's private records and services: what the registry holds about printers, drivers and
// monitors, the layout of information records in callers' buffers, the job bookkeeping shared by
// the client calls, and the despooler that prints finished jobs through the monitors.
#pragma once

#include "spool.h"

#include <rkplatform/winreg.h>
#include <rkplatform/winspool.h>
#include <rkplatform/winspool_info.h>
#include <rkplatform/winsplp.h>

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace rk::platform::spooler {

// At an exported edge: sets the last error once and turns the code into the call's BOOL.
BOOL finish(DWORD error);

// ---- Registry -------------------------------------------------------------------------------

constexpr std::u16string_view kPrintersKey = u"SYSTEM\\CurrentControlSet\\Control\\Print\\Printers";
constexpr std::u16string_view kMonitorsKey = u"SYSTEM\\CurrentControlSet\\Control\\Print\\Monitors";
constexpr std::u16string_view kEnvironmentsKey = u"SYSTEM\\CurrentControlSet\\Control\\Print\\Environments";
// The printer's data values for the driver and the monitors.
constexpr std::u16string_view kPrinterDataKey = u"PrinterDriverData";

// A key under HKEY_LOCAL_MACHINE, closed with the object.
class RegKey {
public:
    RegKey() = default;
    ~RegKey();
    RegKey(RegKey&& other) noexcept : key_(other.key_) { other.key_ = nullptr; }
    RegKey& operator=(RegKey&& other) noexcept;
    RegKey(const RegKey&) = delete;
    RegKey& operator=(const RegKey&) = delete;

    // The key, or an empty object (with the registry's error in `error` when asked for).
    static RegKey open(std::u16string_view path, REGSAM access = KEY_READ, LSTATUS* error = nullptr);
    static RegKey create(std::u16string_view path, LSTATUS* error = nullptr);

    explicit operator bool() const { return key_ != nullptr; }
    HKEY get() const { return key_; }

    // Values; a missing value or one of another type reads as empty (or `fallback`).
    std::u16string text(std::u16string_view name) const;
    DWORD number(std::u16string_view name, DWORD fallback = 0) const;
    std::optional<std::vector<BYTE>> bytes(std::u16string_view name, DWORD* type = nullptr) const;
    std::vector<std::u16string> strings(std::u16string_view name) const; // REG_MULTI_SZ
    std::vector<std::u16string> subkeys() const;
    // Names of the values, in the registry's order.
    std::vector<std::u16string> value_names() const;

    LSTATUS set_text(std::u16string_view name, std::u16string_view value) const;
    LSTATUS set_number(std::u16string_view name, DWORD value) const;
    LSTATUS set_bytes(std::u16string_view name, DWORD type, const void* data, size_t size) const;
    LSTATUS set_strings(std::u16string_view name, const std::vector<std::u16string>& values) const;

private:
    explicit RegKey(HKEY key) : key_(key) {}
    HKEY key_ = nullptr;
};

// ---- Environments ---------------------------------------------------------------------------

struct Environment {
    std::u16string_view name;   // "Windows x64"
    std::u16string_view folder; // its folder under "spool\drivers": "x64"
};
// The environment of that name; a null or empty name is this machine's ("Windows x64").
const Environment* find_environment(std::u16string_view name);
// "C:\Windows\System32\spool\drivers\<folder>", and its version folder "...\<version>".
std::u16string driver_directory_of(const Environment& environment);
std::u16string version_directory_of(const Environment& environment, DWORD version);

// ---- Drivers --------------------------------------------------------------------------------

struct DriverEntry {
    std::u16string name;                        // the driver's name (its key's spelling)
    const Environment* environment = nullptr;   // where it is installed
    DWORD version = 3;                          // cVersion, and the version folder's name
    std::u16string driver;                      // rendering library (file name in the version folder)
    std::u16string data;                        // data file
    std::u16string config;                      // user-interface library
    std::u16string help;                        // help file, or empty
    std::vector<std::u16string> dependents;     // further files
    std::u16string monitor;                     // language monitor, or empty
    std::u16string datatype;                    // default data type
    std::vector<std::u16string> previous_names; // earlier names of the driver
};
std::u16string driver_key(const Environment& environment, DWORD version, std::u16string_view name);
std::optional<DriverEntry> read_driver(const Environment& environment, std::u16string_view name);
std::vector<DriverEntry> list_drivers(const Environment& environment);
// A file of the driver as a full platform path (empty for an empty name).
std::u16string driver_file_path(const DriverEntry& driver, std::u16string_view file);

// ---- Monitors -------------------------------------------------------------------------------

struct MonitorEntry {
    std::u16string name;    // the monitor's name (its key's spelling)
    std::u16string library; // file name of its library in the system folder ("Driver")
};
std::optional<MonitorEntry> read_monitor(std::u16string_view name);
std::vector<MonitorEntry> list_monitors();

// ---- Printers -------------------------------------------------------------------------------

// What the registry holds about one printer.
struct PrinterEntry {
    std::u16string name;       // the printer's name (its key's spelling)
    std::u16string share;      // share name
    std::u16string port;       // port name
    std::u16string driver;     // driver name
    std::u16string comment;    // comment ("Description")
    std::u16string location;   // location
    std::u16string separator;  // separator page file
    std::u16string processor;  // print processor
    std::u16string datatype;   // default data type
    std::u16string parameters; // print processor parameters
    std::vector<BYTE> devmode; // the default settings record, public and private part, or empty
    DWORD attributes = 0;      // PRINTER_ATTRIBUTE_*
    DWORD priority = 0;        // queue priority
    DWORD default_priority = 0; // default job priority
    DWORD start_time = 0;      // minutes after midnight
    DWORD until_time = 0;      // minutes after midnight
    DWORD status = 0;          // PRINTER_STATUS_*
    DWORD jobs = 0;            // jobs queued (filled when read)
};
// The installed printer of that name (any letter case), or nothing.
std::optional<PrinterEntry> read_printer(std::u16string_view name);
std::vector<PrinterEntry> list_printers();
// Stores every field of the entry but the name and the job count into the printer's key.
DWORD write_printer(const PrinterEntry& printer);
// The settings record of a value when it holds a whole one (its own sizes say how long).
std::vector<BYTE> whole_devmode(const BYTE* data, size_t size);
// The printer behind a handle of an installed printer, with its entry; the error otherwise.
struct OpenedPrinter {
    std::shared_ptr<spool::PrinterHandle> handle;
    PrinterEntry entry;
};
DWORD opened_printer(HANDLE handle, OpenedPrinter& out);

// ---- Records in callers' buffers ------------------------------------------------------------

// Lays records out at the start of a caller's buffer and what they point to behind them. With no
// room (a sizing pass) it only counts, and hands out null pointers.
class Packer {
public:
    Packer(BYTE* buffer, size_t size, size_t records_size);

    size_t used() const { return used_; }
    bool writing() const { return buffer_ != nullptr; }

    LPWSTR text(std::u16string_view value);
    LPSTR ansi(std::u16string_view value);
    // Strings each with its terminator, then an empty one.
    LPWSTR strings(const std::vector<std::u16string>& values);
    DEVMODEW* devmode(const std::vector<BYTE>& record);
    // Copies record `index` (of `size` bytes) into the records area.
    void record(size_t index, const void* data, size_t size);

private:
    void* place(const void* data, size_t size, size_t alignment);

    BYTE* buffer_;
    size_t size_;
    size_t used_;
};

// Fills `count` records of `record_size` bytes with `fill(index, packer)` in two passes: one to
// size, one to write. Gives ERROR_INSUFFICIENT_BUFFER (with `needed`) when they do not fit.
DWORD pack_records(size_t count, size_t record_size, BYTE* buffer, DWORD size, DWORD& needed,
                   const std::function<void(size_t index, Packer& packer)>& fill);

// PRINTER_INFO_1W/2W/4W (wide) or _1A/_2A/_4A (ansi) of a printer, as record `index`.
void fill_printer_info(DWORD level, bool ansi, const PrinterEntry& printer, size_t index, Packer& packer);
size_t printer_info_size(DWORD level, bool ansi);

// ---- Jobs -----------------------------------------------------------------------------------

// The JOB_STATUS_* bits a client sees for the job.
DWORD visible_status(const spool::JobRecord& job);
// Changes the job's record under the spooler's job lock: `change` edits it and says whether to
// store it. False when the job does not exist (or its record could not be written).
bool update_job(DWORD id, const std::function<bool(spool::JobRecord&)>& change);
// Whether the process that owns the job (spooled or prints it) is still running.
bool owner_alive(const spool::JobRecord& job);
// The jobs of a printer, by rising id.
std::vector<spool::JobRecord> printer_jobs(std::u16string_view printer);
// The name of the user running this process, for the job records.
std::u16string user_name();
// Removes the job's files (and its printer, when that waited for its last job); unless the job
// was printed, tells the listener that it is deleted.
void remove_job(const spool::JobRecord& job, bool printed = false);
// Keeps jobs from ending while held, so a waiter sees a job's end and its consequences at once.
std::unique_lock<std::mutex> hold_completions();
// Removes the job's files, under the job lock, and nothing more.
void delete_job_files(DWORD id);
// Carries out a SetJobW command on the job (JOB_CONTROL_*); the SetJobW error code.
DWORD control_job(DWORD id, DWORD command);
// A printer whose deletion waited for its jobs goes once it has none left.
void finish_pending_deletion(std::u16string_view printer);

// ---- Despooler ------------------------------------------------------------------------------

// A document has ended on an installed printer: the job goes to its printer's port thread.
void queue_job(const spool::JobRecord& job);
// The job was marked for deletion while its document was still being written; WritePrinter
// fails from then on.
void cancel_spooling(DWORD id);
bool spooling_cancelled(DWORD id);
// A job being printed in this process is to stop its pass and print again from the start.
void request_restart(DWORD id);
// A job's status changed: port threads and waiters look again.
void job_changed();
// Tells the progress listener.
void report(DWORD job, uint64_t written, uint64_t total, DWORD status);
// Asks the printer through its port's language monitor (or its port monitor when the driver has
// none): GetPrinterDataFromPort with the value-name pointer as the caller gave it. Gives the
// GetPrinterDataW result code.
DWORD query_port(const PrinterEntry& printer, LPWSTR value_name, LPDWORD type, LPBYTE data, DWORD size,
                 LPDWORD needed);
// The printer is being deleted: its port, when no other printer uses it, is closed.
void printer_removed(const PrinterEntry& printer);
// Whether a port is open through the monitor of that name.
bool monitor_in_use(std::u16string_view monitor);
// Whether the port monitors know the port.
bool port_known(std::u16string_view port);

} // namespace rk::platform::spooler
