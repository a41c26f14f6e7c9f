// Job control: GetJobW, SetJobW and EnumJobsW, and the job bookkeeping the despooler and the
// document calls share (status changes under one lock, deletion, the job's owner).
#include "spooler.h"

#include <rkplatform/strings.h>
#include <rkplatform/winbase.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <mutex>
#include <pwd.h>
#include <unistd.h>

namespace rk::platform::spooler {

namespace {

// Read-modify-write of job records in this process; processes of one root may still race, the
// last writer of a record wins.
std::mutex jobs_lock;
// A job's end (its files removed, then its printer's pending deletion) is one step for waiters.
std::mutex completion_lock;

// Status bits a client may see beside the spooling bit, which the job's state gives.
constexpr DWORD kKeptStatus = JOB_STATUS_PAUSED | JOB_STATUS_ERROR | JOB_STATUS_DELETING | JOB_STATUS_PRINTING |
                              JOB_STATUS_PRINTED | JOB_STATUS_RESTART | JOB_STATUS_COMPLETE | JOB_STATUS_OFFLINE |
                              JOB_STATUS_PAPEROUT | JOB_STATUS_USER_INTERVENTION;

// FILETIME ticks (100 ns since 1601, UTC) as the platform's broken-down time.
SYSTEMTIME system_time_of(uint64_t ticks)
{
    // Worked case: ticks 0 gives days 0, so z is 584694, era 4, doe 306, yoe 0, doy 306, mp 10,
    // day 1, month 1 and year 1601, and in_day 0 gives midnight; one hour later in_day is 3600000
    // and wHour becomes 1.
    uint64_t milliseconds = ticks / 10000;
    int64_t days = static_cast<int64_t>(milliseconds / 86400000);
    uint64_t in_day = milliseconds % 86400000;
    SYSTEMTIME time{};
    // SYSTEMTIME counts weekdays from Sunday as 0, so day 0 of the count gives 1.
    time.wDayOfWeek = static_cast<WORD>((days + 1) % 7); // 1 January 1601 was a Monday
    // Days since 1601-01-01 to a civil date (proleptic Gregorian), shifted to an epoch of 0000-03-01.
    int64_t z = days + 584694; // days from 0000-03-01 to 1601-01-01
    int64_t era = z / 146097;
    int64_t doe = z - era * 146097;
    int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    int64_t mp = (5 * doy + 2) / 153;
    int64_t day = doy - (153 * mp + 2) / 5 + 1;
    int64_t month = mp < 10 ? mp + 3 : mp - 9;
    int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
    time.wYear = static_cast<WORD>(year);
    time.wMonth = static_cast<WORD>(month);
    time.wDay = static_cast<WORD>(day);
    time.wHour = static_cast<WORD>(in_day / 3600000);
    time.wMinute = static_cast<WORD>(in_day / 60000 % 60);
    time.wSecond = static_cast<WORD>(in_day / 1000 % 60);
    time.wMilliseconds = static_cast<WORD>(in_day % 1000);
    return time;
}

// The machine's name as job records show it; read once, as the platform names a machine once per
// boot.
const std::u16string& machine_name()
{
    // The lambda runs once per process, so a failed gethostname leaves the name empty for the rest
    // of the process; passing one byte less than the buffer keeps the zero-filled last byte as the
    // terminator even when the name is cut short.
    static const std::u16string name = [] {
        char host[256] = {};
        if (::gethostname(host, sizeof host - 1) != 0)
            return std::u16string();
        return u"\\\\" + ansi_to_utf16(host);
    }();
    return name;
}

// Packs one JOB_INFO_1W into slot index; position is the 1-based place in the printer's queue that
// the caller worked out, and clients read the state only from the Status bits since pStatus is
// left null.
void fill_job_info(const spool::JobRecord& job, DWORD position, size_t index, Packer& packer)
{
    JOB_INFO_1W info{};
    info.JobId = job.id;
    info.pPrinterName = packer.text(job.printer);
    info.pMachineName = packer.text(machine_name());
    info.pUserName = packer.text(job.user);
    info.pDocument = packer.text(job.document);
    info.pDatatype = packer.text(job.datatype);
    info.pStatus = nullptr;
    info.Status = visible_status(job);
    info.Priority = job.priority;
    info.Position = position;
    info.TotalPages = job.pages;
    info.PagesPrinted = job.pages_printed;
    info.Submitted = system_time_of(job.submitted);
    packer.record(index, &info, sizeof info);
}

// The job of that id on the handle's printer.
DWORD job_of(const spool::PrinterHandle& printer, DWORD id, spool::JobRecord& out)
{
    // A job that exists but belongs to another printer fails the same way as a missing one, with
    // printer names compared case-insensitively.
    auto job = spool::read_job(id);
    if (!job || !wide_iequals(job->printer, printer.name()))
        return ERROR_INVALID_PARAMETER;
    out = std::move(*job);
    return ERROR_SUCCESS;
}

// Only a live handle of the installed-printer kind passes; an unknown handle or one of another
// kind gives ERROR_INVALID_HANDLE.
DWORD installed_handle(HANDLE handle, std::shared_ptr<spool::PrinterHandle>& out)
{
    out = lookup_as<spool::PrinterHandle>(handle);
    if (!out || out->kind() != spool::PrinterHandle::Kind::installed)
        return ERROR_INVALID_HANDLE;
    return ERROR_SUCCESS;
}

// Whether this process (or none, the owner having gone) may hand the job to its port thread.
bool adoptable(const spool::JobRecord& job)
{
    // A job still being written, already being deleted, or held by another live process is never
    // adopted.
    return job.state == spool::JobState::complete && (job.status & JOB_STATUS_DELETING) == 0 &&
           (job.owner == static_cast<DWORD>(::getpid()) || !owner_alive(job));
}

// Decides under the record lock and acts after it: remove_job deletes the files under jobs_lock
// again, and std::mutex is not recursive, so calling it from the lambda would deadlock. A spooling
// job with a live writer is cancelled, a job a live port thread is printing is only marked, and
// any other job, including one whose owner has died, is removed at once.
DWORD delete_job_request(DWORD id)
{
    enum class Then { nothing, remove } then = Then::nothing;
    spool::JobRecord removed;
    bool found = update_job(id, [&](spool::JobRecord& job) {
        bool alive = owner_alive(job);
        job.status |= JOB_STATUS_DELETING;
        if (alive && job.state == spool::JobState::spooling) {
            cancel_spooling(id); // the document's calls fail from now on; EndDocPrinter removes it
        } else if (!(alive && (job.status & JOB_STATUS_PRINTING) != 0)) {
            then = Then::remove;
            // The copy already carries JOB_STATUS_DELETING, so the status reported on removal
            // includes it.
            removed = job;
        }
        // A job being printed is removed by its port thread once EndDocPort has returned.
        return true;
    });
    if (!found)
        return ERROR_INVALID_PARAMETER;
    if (then == Then::remove)
        remove_job(removed);
    else
        job_changed();
    return ERROR_SUCCESS;
}

DWORD restart_job_request(DWORD id)
{
    std::optional<spool::JobRecord> queue;
    bool printing = false;
    // The cases returning false leave the record unwritten: a job being deleted, one still being
    // written, or a complete job that another live process owns.
    bool found = update_job(id, [&](spool::JobRecord& job) {
        if ((job.status & JOB_STATUS_DELETING) != 0)
            return false;
        if (owner_alive(job) && (job.status & JOB_STATUS_PRINTING) != 0) {
            job.status |= JOB_STATUS_RESTART; // its port thread stops the pass and prints it again
            // Only when this process runs the port thread is it signalled directly; another live
            // owner has to find the bit in the record.
            printing = job.owner == static_cast<DWORD>(::getpid());
            return true;
        }
        if (job.state != spool::JobState::complete)
            return false; // still being written: it prints from the start anyway
        if (!adoptable(job))
            return false;
        // Clearing the end-of-print bits makes the job read as unprinted again, and taking
        // ownership lets this process's port thread print it.
        job.status = (job.status & ~(JOB_STATUS_ERROR | JOB_STATUS_PRINTED | JOB_STATUS_COMPLETE)) | JOB_STATUS_RESTART;
        job.owner = static_cast<DWORD>(::getpid());
        queue = job;
        return true;
    });
    // update_job also returns false when the change is declined, so the record is read again to
    // tell a missing job, which is an error, from a refused restart, which still succeeds.
    if (!found && !spool::read_job(id))
        return ERROR_INVALID_PARAMETER;
    if (printing)
        request_restart(id);
    if (queue)
        queue_job(*queue);
    job_changed();
    return ERROR_SUCCESS;
}

DWORD resume_job_request(DWORD id)
{
    std::optional<spool::JobRecord> queue;
    // Pausing is always cleared; the job is queued here only if nothing is printing it, it is not
    // in error, and it can be adopted.
    bool found = update_job(id, [&](spool::JobRecord& job) {
        job.status &= ~JOB_STATUS_PAUSED;
        if ((job.status & (JOB_STATUS_PRINTING | JOB_STATUS_ERROR)) == 0 && adoptable(job)) {
            job.owner = static_cast<DWORD>(::getpid());
            queue = job;
        }
        return true;
    });
    if (!found)
        return ERROR_INVALID_PARAMETER;
    if (queue)
        queue_job(*queue);
    job_changed();
    return ERROR_SUCCESS;
}

DWORD set_bits(DWORD id, DWORD set, DWORD clear)
{
    spool::JobRecord changed;
    bool found = update_job(id, [&](spool::JobRecord& job) {
        job.status = (job.status & ~clear) | set;
        // Marking the last page ejected counts every page as printed.
        if ((set & JOB_STATUS_PRINTED) != 0)
            job.pages_printed = job.pages;
        changed = job;
        return true;
    });
    if (!found)
        return ERROR_INVALID_PARAMETER;
    // The listener is told all bytes are done once PRINTED is set, otherwise none.
    report(id, (changed.status & JOB_STATUS_PRINTED) != 0 ? changed.size : 0, changed.size, visible_status(changed));
    job_changed();
    return ERROR_SUCCESS;
}

DWORD set_job_info(DWORD id, const JOB_INFO_1W& info)
{
    // Priority 0 means leave it unchanged, so accepted values are 1 to 99; a null document name
    // also keeps the old one, and the other fields of info are ignored.
    if (info.Priority != 0 && info.Priority > 99)
        return ERROR_INVALID_PARAMETER;
    bool found = update_job(id, [&](spool::JobRecord& job) {
        if (info.pDocument != nullptr)
            job.document = std::u16string(wide_view(info.pDocument));
        if (info.Priority != 0)
            job.priority = info.Priority;
        return true;
    });
    return found ? ERROR_SUCCESS : ERROR_INVALID_PARAMETER;
}

} // namespace

DWORD visible_status(const spool::JobRecord& job)
{
    // Bits outside kKeptStatus never reach a client; for example a spooling job whose record holds
    // JOB_STATUS_PAUSED shows PAUSED | SPOOLING.
    DWORD status = job.status & kKeptStatus;
    if (job.state == spool::JobState::spooling)
        status |= JOB_STATUS_SPOOLING;
    return status;
}

// The read, change and write all happen under jobs_lock, so change must not call anything that
// takes jobs_lock itself, such as delete_job_files. Returns false for a missing job, when change
// returns false (the record is then not written), or when the write fails.
bool update_job(DWORD id, const std::function<bool(spool::JobRecord&)>& change)
{
    std::lock_guard guard(jobs_lock);
    auto job = spool::read_job(id);
    if (!job)
        return false;
    if (!change(*job))
        return false;
    return spool::write_job_record(*job);
}

bool owner_alive(const spool::JobRecord& job)
{
    // Owner 0 means no process holds the job.
    if (job.owner == 0)
        return false;
    if (job.owner == static_cast<DWORD>(::getpid()))
        return true;
    // Signal 0 only checks that the process exists; EPERM means it exists but belongs to another
    // user, so it still counts as alive.
    return ::kill(static_cast<pid_t>(job.owner), 0) == 0 || errno == EPERM;
}

std::vector<spool::JobRecord> printer_jobs(std::u16string_view printer)
{
    // Queue positions elsewhere are index plus one in this list, so they follow the order
    // list_jobs returns.
    auto jobs = spool::list_jobs();
    std::erase_if(jobs, [&](const spool::JobRecord& job) { return !wide_iequals(job.printer, printer); });
    return jobs;
}

std::u16string user_name()
{
    // Falls back from the password database to the USER variable, and then to the literal name
    // user.
    if (const passwd* entry = ::getpwuid(::getuid()); entry != nullptr && entry->pw_name != nullptr)
        return to_utf16(entry->pw_name);
    const char* user = std::getenv("USER");
    return user != nullptr ? to_utf16(user) : u"user";
}

void delete_job_files(DWORD id)
{
    // Taking jobs_lock keeps a deletion from interleaving with an update_job read-modify-write in
    // this process.
    std::lock_guard guard(jobs_lock);
    spool::delete_job(id);
}

void remove_job(const spool::JobRecord& job, bool printed)
{
    // The listener hears of the end before a waiter can see the queue without the job.
    if (!printed)
        report(job.id, 0, job.size, (visible_status(job) & ~JOB_STATUS_PRINTING) | JOB_STATUS_DELETED);
    {
        // Holding completion_lock across both steps means a holder of hold_completions sees the
        // job's files and its printer's pending deletion either both untouched or both done.
        std::lock_guard guard(completion_lock);
        delete_job_files(job.id);
        finish_pending_deletion(job.printer);
    }
    job_changed();
}

// The returned lock owns completion_lock until it is destroyed; while it is held every remove_job
// blocks before deleting files.
std::unique_lock<std::mutex> hold_completions()
{
    return std::unique_lock(completion_lock);
}

DWORD control_job(DWORD id, DWORD command)
{
    // CANCEL and DELETE share one path; SENT_TO_PRINTER and LAST_PAGE_EJECTED only add status
    // bits, the latter also setting pages printed to the page count, and unknown commands give
    // ERROR_INVALID_PARAMETER.
    switch (command) {
    case JOB_CONTROL_PAUSE: return set_bits(id, JOB_STATUS_PAUSED, 0);
    case JOB_CONTROL_RESUME: return resume_job_request(id);
    case JOB_CONTROL_CANCEL:
    case JOB_CONTROL_DELETE: return delete_job_request(id);
    case JOB_CONTROL_RESTART: return restart_job_request(id);
    case JOB_CONTROL_SENT_TO_PRINTER: return set_bits(id, JOB_STATUS_COMPLETE, 0);
    case JOB_CONTROL_LAST_PAGE_EJECTED: return set_bits(id, JOB_STATUS_PRINTED, 0);
    default: return ERROR_INVALID_PARAMETER;
    }
}

} // namespace rk::platform::spooler

using namespace rk::platform;
using namespace rk::platform::spooler;

RKAPI BOOL WINAPI GetJobW(HANDLE handle, DWORD id, DWORD level, LPBYTE buffer, DWORD size, LPDWORD needed)
{
    std::shared_ptr<spool::PrinterHandle> printer;
    spool::JobRecord job;
    DWORD error = ERROR_SUCCESS;
    // Each later check runs only while error is still ERROR_SUCCESS, so the first failure decides
    // what finish reports; needed is zeroed only once it is known to be writable.
    if (needed == nullptr || (buffer == nullptr && size != 0))
        error = ERROR_INVALID_PARAMETER;
    else
        *needed = 0;
    if (error == ERROR_SUCCESS)
        error = installed_handle(handle, printer);
    if (error == ERROR_SUCCESS && level != 1)
        error = ERROR_INVALID_LEVEL;
    std::vector<spool::JobRecord> jobs;
    auto at = jobs.end();
    if (error == ERROR_SUCCESS) {
        // One listing gives both the job and its place in the queue; the record is read by id
        // only when the listing does not hold it.
        jobs = printer_jobs(printer->name());
        at = std::find_if(jobs.begin(), jobs.end(), [&](const spool::JobRecord& j) { return j.id == id; });
        if (at != jobs.end())
            job = *at;
        else
            error = job_of(*printer, id, job);
    }
    if (error == ERROR_SUCCESS) {
        // If the job was found only by id, at is the end of the listing and the position is one
        // past the listed jobs, for example 4 when three jobs are listed.
        auto position = static_cast<DWORD>(at - jobs.begin()) + 1;
        error = pack_records(1, sizeof(JOB_INFO_1W), buffer, size, *needed,
                             [&](size_t, Packer& packer) { fill_job_info(job, position, 0, packer); });
    }
    return finish(error);
}

RKAPI BOOL WINAPI SetJobW(HANDLE handle, DWORD id, DWORD level, LPBYTE info, DWORD command)
{
    std::shared_ptr<spool::PrinterHandle> printer;
    spool::JobRecord job;
    DWORD error = installed_handle(handle, printer);
    if (error == ERROR_SUCCESS && level != 0 && level != 1)
        error = ERROR_INVALID_LEVEL;
    // Level 0 carries only a command, so command 0 leaves it nothing to do; level 1 needs info and
    // may carry a command too, applied after the info.
    if (error == ERROR_SUCCESS && ((level == 1 && info == nullptr) || (level == 0 && command == 0)))
        error = ERROR_INVALID_PARAMETER;
    // set_job_info and control_job work by id alone, so this check is what ties the id to the
    // handle's printer.
    if (error == ERROR_SUCCESS)
        error = job_of(*printer, id, job);
    if (error == ERROR_SUCCESS && level == 1)
        error = set_job_info(id, *reinterpret_cast<const JOB_INFO_1W*>(info));
    if (error == ERROR_SUCCESS && command != 0)
        error = control_job(id, command);
    return finish(error);
}

RKAPI BOOL EnumJobsW(HANDLE handle, DWORD first, DWORD count, DWORD level, LPBYTE buffer, DWORD size,
                     LPDWORD needed, LPDWORD returned)
{
    std::shared_ptr<spool::PrinterHandle> printer;
    DWORD error = ERROR_SUCCESS;
    if (needed == nullptr || returned == nullptr || (buffer == nullptr && size != 0))
        error = ERROR_INVALID_PARAMETER;
    else
        *needed = *returned = 0;
    if (error == ERROR_SUCCESS)
        error = installed_handle(handle, printer);
    if (error == ERROR_SUCCESS && level != 1)
        error = ERROR_INVALID_LEVEL;
    if (error == ERROR_SUCCESS) {
        auto jobs = printer_jobs(printer->name());
        // Both ends are clamped to the list: with 5 jobs, first 3 and count 10 give begin 3 and
        // end 5, two records at positions 4 and 5; first 7 gives begin and end both 5 and no
        // records.
        size_t begin = std::min<size_t>(first, jobs.size());
        size_t end = begin + std::min<size_t>(count, jobs.size() - begin);
        error = pack_records(end - begin, sizeof(JOB_INFO_1W), buffer, size, *needed, [&](size_t i, Packer& packer) {
            // Positions count from the start of the whole queue, not from first.
            fill_job_info(jobs[begin + i], static_cast<DWORD>(begin + i + 1), i, packer);
        });
        // returned stays at the zero set on entry unless packing succeeds.
        if (error == ERROR_SUCCESS)
            *returned = static_cast<DWORD>(end - begin);
    }
    return finish(error);
}
