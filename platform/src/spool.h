// The spooler's printer handles and job bookkeeping: each document printed to an installed printer
// becomes a job, a spool file and a record beside it in the root's spool folder.
#pragma once

#include "handles.h"

#include <rkplatform/winspool.h>

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace rk::platform::spool {

// The registry key of the installed printer `name` under HKEY_LOCAL_MACHINE.
std::u16string printer_key(std::u16string_view name);

// "C:\Windows\System32\spool\PRINTERS" under the root, created when missing.
std::filesystem::path spool_folder();
// The job's bytes ("00007.SPL") and its record ("00007.SHD") in the spool folder.
std::filesystem::path job_data_path(DWORD id);
std::filesystem::path job_record_path(DWORD id);

// The despooler, and any process of the same root, finds jobs through the functions below.
enum class JobState : uint32_t {
    spooling = 1, // the document is being written
    complete = 2, // the document has ended and waits for the despooler
};

struct JobRecord {
    DWORD id = 0;                        // job id, unique among the jobs of the root
    JobState state = JobState::spooling; // where the job is
    std::u16string printer;              // name of the printer the job was started on
    std::u16string document;             // document name (DOC_INFO_1W pDocName)
    std::u16string datatype;             // data type, "RAW" unless the document said otherwise
    std::u16string output_file;          // DOC_INFO_1W pOutputFile, empty for the printer's port
    uint64_t size = 0;                   // bytes in the spool file, as of the last record update
    DWORD pages = 0;                     // StartPagePrinter calls so far
    uint64_t submitted = 0;              // FILETIME ticks (UTC) of StartDocPrinterW
    DWORD status = 0;                    // JOB_STATUS_* bits set by the spooler and SetJobW
    DWORD priority = 1;                  // 1 to 99
    DWORD pages_printed = 0;             // pages the printer has put out
    DWORD owner = 0;                     // id of the process that spools or prints the job
    std::u16string user;                 // who started the document
};

// Creates a job from `record` (its id is chosen here: the next one free among every process of
// the root) with an empty spool file. Returns the record with its id, or nothing with the last
// error set.
std::optional<JobRecord> create_job(JobRecord record);
// Replaces the job's record (written whole, then renamed into place, so readers never see half).
// Changes of a job that may be printing go through spooler::update_job, under its lock.
bool write_job_record(const JobRecord& record);
// The job's record, or nothing for a job that does not exist (or whose record is unreadable).
std::optional<JobRecord> read_job(DWORD id);
// Every readable job record of the root, by rising id.
std::vector<JobRecord> list_jobs();
// Removes the job's record and spool file.
bool delete_job(DWORD id);

// An open descriptor, closed with the object.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd = -1) : fd_(fd) {}
    ~FileDescriptor();
    FileDescriptor(FileDescriptor&& other) noexcept : fd_(other.release()) {}
    FileDescriptor& operator=(FileDescriptor&& other) noexcept;
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return fd_; }
    int release();

private:
    int fd_;
};

// The document being written through a printer handle, from StartDocPrinterW to EndDocPrinter
// or AbortPrinter.
struct OpenDocument {
    DWORD job_id = 0;          // the job's id (for a file printer: this process's count)
    FileDescriptor file;       // the spool file, or the file printer's output file
    JobRecord record;          // the job's record (installed printers)
    std::filesystem::path path; // where the bytes go
};

// A printer handle (OpenPrinterW, open_file_printer), held in the handle table.
class PrinterHandle : public KernelObject {
public:
    enum class Kind {
        installed, // a printer in the registry, whose documents become jobs
        file,      // no printer: documents go straight into `file`
    };
    PrinterHandle(Kind kind, std::u16string name, std::filesystem::path file)
        : kind_(kind), name_(std::move(name)), file_(std::move(file)) {}

    Kind kind() const { return kind_; }
    const std::u16string& name() const { return name_; }       // the printer's name (installed)
    const std::filesystem::path& file() const { return file_; } // the output file (file printers)

    std::mutex lock;                       // guards the fields below
    std::u16string default_datatype;       // PRINTER_DEFAULTSW pDatatype, or empty
    ACCESS_MASK access = PRINTER_ACCESS_USE; // rights asked for when opened
    std::optional<OpenDocument> document;  // the document being written, if any

private:
    Kind kind_;
    std::u16string name_;
    std::filesystem::path file_;
};

// The printer behind a handle, or null (last error ERROR_INVALID_HANDLE) for another handle.
std::shared_ptr<PrinterHandle> printer_of(HANDLE handle);


} // namespace rk::platform::spool
