// The despooler: one port thread per port prints the finished jobs queued for it, in order,
// through the printer's language monitor (loaded from its library, InitializeMonitorEx, a port
// opened once with OpenPortEx over the port monitor's table) or straight through the port
// monitor when the driver names no language monitor. Printer queries that the spooler cannot
// answer go to the same opened port. See winsplp.h for the contract with the monitors.
#include "port_monitors.h"
#include "process_unix.h"
#include "spooler.h"

#include <rkplatform/strings.h>
#include <rkplatform/system.h>
#include <rkplatform/winbase.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

namespace rk::platform {

namespace spooler {

namespace {

// The most bytes one WritePort call is given.
constexpr size_t kPieceSize = 4096;
// How often waits look again at what other processes of the root may have changed.
constexpr auto kRecheck = std::chrono::milliseconds(100);
// The same for a caller waiting for its jobs to leave the queue: this process hears of every
// step of its own jobs, so only a change made by another process (a job of ours paused or
// deleted there) waits for this look.
constexpr auto kQueueRecheck = std::chrono::seconds(1);
// The pause after a WritePort that took nothing, so a monitor pacing its printer is not spun on.
constexpr auto kZeroTakePause = std::chrono::milliseconds(1);

std::u16string folded(std::u16string_view text)
{
    std::u16string out(text);
    for (auto& c : out)
        c = wide_fold(c);
    return out;
}

// A monitor library loaded for the ports opened through it; unloaded with the last of them.
struct LoadedMonitor {
    std::u16string name;    // the monitor's name
    HMODULE module = nullptr; // its library
    MONITOR table{};        // the entries InitializeMonitorEx filled

    LoadedMonitor() = default;
    LoadedMonitor(const LoadedMonitor&) = delete;
    LoadedMonitor& operator=(const LoadedMonitor&) = delete;
    ~LoadedMonitor()
    {
        if (module != nullptr)
            FreeLibrary(module);
    }
};

// A port opened for jobs and queries: through a language monitor (OpenPortEx) or straight on its
// port monitor (OpenPort). Closed when the last user lets it go.
struct OpenPort {
    std::u16string port;                     // the port's name
    std::u16string monitor;                  // the language monitor's name, empty when straight
    std::shared_ptr<LoadedMonitor> language; // the language monitor, null when straight
    const MONITOR* entries = nullptr;        // what the spooler calls: the language or the port monitor
    HANDLE handle = nullptr;                 // the port handle those entries gave

    OpenPort() = default;
    OpenPort(const OpenPort&) = delete;
    OpenPort& operator=(const OpenPort&) = delete;
    ~OpenPort()
    {
        if (entries != nullptr && entries->pfnClosePort != nullptr && !entries->pfnClosePort(handle))
            OutputDebugStringA("spooler: ClosePort failed");
    }
};

// The jobs waiting for one port and the thread that prints them.
struct PortQueue {
    std::u16string port;    // the port's name
    std::deque<DWORD> jobs; // ids waiting, in the order they are to print
    DWORD current = 0;      // the job being printed, 0 when none
    std::thread thread;     // the port thread
};

class Despooler {
public:
    Despooler();
    ~Despooler() { stop(); }

    void stop();
    void queue(const spool::JobRecord& job, bool front);
    std::shared_ptr<OpenPort> acquire_port(const PrinterEntry& printer, DWORD& error);
    void release_port(std::u16string_view port);
    bool monitor_in_use(std::u16string_view monitor);
    bool wait_for_jobs(std::u16string_view printer, DWORD timeout_ms);
    void changed();
    void report(DWORD job, uint64_t written, uint64_t total, DWORD status);

    std::mutex lock;                                     // guards everything below
    std::condition_variable change;                      // a job, a queue or a port changed
    uint64_t generation = 0;                             // counts those changes
    bool stopping = false;                               // port threads end
    fs::path root;                                       // the root the ports were opened under
    std::map<std::u16string, std::unique_ptr<PortQueue>> queues;      // by folded port name
    std::map<std::u16string, std::shared_ptr<OpenPort>> ports;        // by folded port name
    std::map<std::u16string, std::weak_ptr<LoadedMonitor>> monitors;  // by folded monitor name
    std::set<DWORD> cancelled;                           // spooling jobs deleted meanwhile
    std::set<DWORD> restarts;                            // printing jobs to print again
    JobProgressListener listener;                        // the front end's progress display
    int listener_calls = 0;                              // listener calls running outside the lock
    std::condition_variable listener_idle;               // listener_calls came down to 0

private:
    void run(PortQueue& queue);
    std::optional<DWORD> next_job(PortQueue& queue);
    void print(DWORD id);
    std::shared_ptr<LoadedMonitor> load_monitor(const MonitorEntry& monitor, DWORD& error);
    void reset_for_root();

    std::mutex open_lock; // one port opening at a time, so a port is never opened twice
};

Despooler& despooler()
{
    static Despooler instance; // the process's despooler; its state is guarded by instance.lock
    return instance;
}

Despooler::Despooler()
{
    // Monitors are closed and unloaded when this object goes at process exit, through the loader,
    // the registry and the handle table: those are made first here, so they are destroyed after.
    FreeLibrary(LoadLibraryW(u"winspool.drv"));
    RegKey::open(kPrintersKey);
    lookup_object(nullptr);
    // The port monitors' tables of open ports and attached devices, which closing a port reaches.
    ports::find_port(nullptr, 0);
    ports::usb_port_known(u"USB000");
    root = system_root();
}

void Despooler::stop()
{
    std::vector<std::unique_ptr<PortQueue>> ended;
    {
        std::lock_guard guard(lock);
        stopping = true;
        for (auto& [name, queue] : queues)
            ended.push_back(std::move(queue));
        queues.clear();
        ++generation;
    }
    change.notify_all();
    for (auto& queue : ended)
        if (queue->thread.joinable() && queue->thread.get_id() != std::this_thread::get_id())
            queue->thread.join();
        else if (queue->thread.joinable())
            queue->thread.detach();
    std::map<std::u16string, std::shared_ptr<OpenPort>> closing;
    {
        std::lock_guard guard(lock);
        closing.swap(ports);
        monitors.clear();
        cancelled.clear();
        restarts.clear();
        stopping = false;
        root = system_root();
        ++generation;
    }
    change.notify_all();
    // The ports close (and their monitors unload) as the last user lets each go.
    closing.clear();
}

void Despooler::reset_for_root()
{
    bool moved = false;
    {
        std::lock_guard guard(lock);
        moved = root != system_root();
    }
    if (moved)
        stop();
}

void Despooler::changed()
{
    {
        std::lock_guard guard(lock);
        ++generation;
    }
    change.notify_all();
}

void Despooler::report(DWORD job, uint64_t written, uint64_t total, DWORD status)
{
    JobProgressListener copy;
    {
        std::lock_guard guard(lock);
        copy = listener;
        if (copy)
            ++listener_calls;
    }
    if (!copy)
        return;
    copy(job, written, total, status);
    std::lock_guard guard(lock);
    if (--listener_calls == 0)
        listener_idle.notify_all();
}

void Despooler::queue(const spool::JobRecord& job, bool front)
{
    reset_for_root();
    auto printer = read_printer(job.printer);
    if (!printer || printer->port.empty()) {
        // No port to print on: the job stays in the queue, in error, until it is restarted or
        // deleted.
        spool::JobRecord failed;
        if (update_job(job.id, [&](spool::JobRecord& r) {
                r.status = (r.status & ~JOB_STATUS_PRINTING) | JOB_STATUS_ERROR;
                failed = r;
                return true;
            }))
            report(job.id, 0, failed.size, visible_status(failed));
        changed();
        return;
    }
    {
        std::lock_guard guard(lock);
        auto& slot = queues[folded(printer->port)];
        if (!slot) {
            slot = std::make_unique<PortQueue>();
            slot->port = printer->port;
            PortQueue* queue = slot.get();
            queue->thread = std::thread([this, queue] { run(*queue); });
        }
        PortQueue& queue = *slot;
        if (queue.current != job.id && std::find(queue.jobs.begin(), queue.jobs.end(), job.id) == queue.jobs.end()) {
            if (front)
                queue.jobs.push_front(job.id);
            else
                queue.jobs.push_back(job.id);
        }
        ++generation;
    }
    change.notify_all();
}

// The first waiting job that may print now, taken off the queue; nothing when none may. Called
// with the lock held.
std::optional<DWORD> Despooler::next_job(PortQueue& queue)
{
    for (auto it = queue.jobs.begin(); it != queue.jobs.end();) {
        auto job = spool::read_job(*it);
        bool gone = !job || job->state != spool::JobState::complete ||
                    (job->status & (JOB_STATUS_ERROR | JOB_STATUS_DELETING)) != 0;
        if (gone) {
            it = queue.jobs.erase(it); // deleted, or left for a restart
            continue;
        }
        auto printer = read_printer(job->printer);
        bool held = (job->status & JOB_STATUS_PAUSED) != 0 ||
                    (printer && (printer->status & PRINTER_STATUS_PAUSED) != 0);
        if (held) {
            ++it;
            continue;
        }
        DWORD id = *it;
        queue.jobs.erase(it);
        return id;
    }
    return std::nullopt;
}

void Despooler::run(PortQueue& queue)
{
    std::unique_lock guard(lock);
    uint64_t seen = 0;
    for (;;) {
        change.wait_for(guard, kRecheck, [&] { return stopping || (!queue.jobs.empty() && generation != seen); });
        if (stopping)
            return;
        seen = generation;
        auto id = next_job(queue);
        if (!id)
            continue;
        queue.current = *id;
        guard.unlock();
        print(*id);
        guard.lock();
        queue.current = 0;
        ++generation;
        change.notify_all();
    }
}

std::shared_ptr<LoadedMonitor> Despooler::load_monitor(const MonitorEntry& entry, DWORD& error)
{
    {
        std::lock_guard guard(lock);
        if (auto loaded = monitors[folded(entry.name)].lock())
            return loaded;
    }
    auto monitor = std::make_shared<LoadedMonitor>();
    monitor->name = entry.name;
    std::u16string path = system_directory() + u"\\" + entry.library;
    monitor->module = LoadLibraryW(path.c_str());
    if (monitor->module == nullptr) {
        error = GetLastError();
        return nullptr;
    }
    auto initialize = reinterpret_cast<PFN_INITIALIZEMONITOREX>(GetProcAddress(monitor->module, "InitializeMonitorEx"));
    if (initialize == nullptr) {
        // Monitors of the newer interface (InitializePrintMonitor2) are not driven by this spooler.
        error = ERROR_NOT_SUPPORTED;
        return nullptr;
    }
    std::u16string registry_root = std::u16string(kMonitorsKey) + u"\\" + entry.name;
    SetLastError(ERROR_SUCCESS);
    if (!initialize(registry_root.data(), &monitor->table)) {
        error = GetLastError() != ERROR_SUCCESS ? GetLastError() : ERROR_INVALID_PRINT_MONITOR;
        return nullptr;
    }
    std::lock_guard guard(lock);
    monitors[folded(entry.name)] = monitor;
    return monitor;
}

std::shared_ptr<OpenPort> Despooler::acquire_port(const PrinterEntry& printer, DWORD& error)
{
    reset_for_root();
    error = ERROR_SUCCESS;
    auto driver = read_driver(*find_environment({}), printer.driver);
    if (!driver) {
        error = ERROR_UNKNOWN_PRINTER_DRIVER;
        return nullptr;
    }
    std::u16string monitor_name = driver->monitor;
    std::lock_guard opening(open_lock);
    std::shared_ptr<OpenPort> replaced;
    {
        std::lock_guard guard(lock);
        auto it = ports.find(folded(printer.port));
        if (it != ports.end()) {
            if (wide_iequals(it->second->monitor, monitor_name))
                return it->second;
            replaced = std::move(it->second); // another printer's monitor had the port
            ports.erase(it);
        }
    }
    replaced.reset();

    MONITOR* port_monitor = port_monitor_for(printer.port);
    if (port_monitor == nullptr) {
        error = ERROR_UNKNOWN_PORT;
        return nullptr;
    }
    auto port = std::make_shared<OpenPort>();
    port->port = printer.port;
    port->monitor = monitor_name;
    std::u16string port_name = printer.port;
    std::u16string printer_name = printer.name;
    HANDLE handle = nullptr;
    SetLastError(ERROR_SUCCESS);
    if (!monitor_name.empty()) {
        auto entry = read_monitor(monitor_name);
        if (!entry) {
            error = ERROR_UNKNOWN_PRINT_MONITOR;
            return nullptr;
        }
        port->language = load_monitor(*entry, error);
        if (!port->language)
            return nullptr;
        const MONITOR& table = port->language->table;
        if (table.pfnOpenPortEx == nullptr) {
            error = ERROR_INVALID_PRINT_MONITOR;
            return nullptr;
        }
        if (!table.pfnOpenPortEx(port_name.data(), printer_name.data(), &handle, port_monitor)) {
            error = GetLastError() != ERROR_SUCCESS ? GetLastError() : ERROR_OPEN_FAILED;
            return nullptr;
        }
        port->entries = &table;
    } else {
        if (port_monitor->pfnOpenPort == nullptr || !port_monitor->pfnOpenPort(port_name.data(), &handle)) {
            error = GetLastError() != ERROR_SUCCESS ? GetLastError() : ERROR_OPEN_FAILED;
            return nullptr;
        }
        port->entries = port_monitor;
    }
    port->handle = handle;
    std::lock_guard guard(lock);
    ports[folded(printer.port)] = port;
    return port;
}

void Despooler::release_port(std::u16string_view port)
{
    std::shared_ptr<OpenPort> released;
    {
        std::lock_guard guard(lock);
        auto it = ports.find(folded(port));
        if (it == ports.end())
            return;
        released = std::move(it->second);
        ports.erase(it);
    }
    // Closed here, or by the port thread or query that still uses it.
}

bool Despooler::monitor_in_use(std::u16string_view monitor)
{
    std::lock_guard guard(lock);
    auto it = monitors.find(folded(monitor));
    return it != monitors.end() && !it->second.expired();
}

// What the port thread does next with a job it is printing.
enum class Next {
    write,    // go on writing
    stop,     // the job is being deleted or restarted, or has gone
    shutdown, // the spooler stops in this process
};

// The job check before every write: waits while the job is paused.
Next check_job(Despooler& d, DWORD id)
{
    std::unique_lock guard(d.lock);
    for (;;) {
        if (d.stopping)
            return Next::shutdown;
        if (d.restarts.count(id) != 0)
            return Next::stop;
        auto job = spool::read_job(id);
        if (!job || (job->status & JOB_STATUS_DELETING) != 0)
            return Next::stop;
        if ((job->status & JOB_STATUS_PAUSED) == 0)
            return Next::write;
        d.change.wait_for(guard, kRecheck);
    }
}

void Despooler::print(DWORD id)
{
    auto started = spool::read_job(id);
    std::optional<PrinterEntry> printer = started ? read_printer(started->printer) : std::nullopt;
    spool::JobRecord job;
    bool deleting = false;
    bool begun = update_job(id, [&](spool::JobRecord& r) {
        if ((r.status & JOB_STATUS_DELETING) != 0) {
            deleting = true;
            job = r;
            return false;
        }
        r.status = (r.status & ~(JOB_STATUS_ERROR | JOB_STATUS_PRINTED | JOB_STATUS_COMPLETE)) | JOB_STATUS_PRINTING;
        r.owner = static_cast<DWORD>(::getpid());
        r.pages_printed = 0;
        job = r;
        return true;
    });
    if (deleting) {
        remove_job(job);
        return;
    }
    if (!begun)
        return; // the job went before it could start

    uint64_t written = 0;
    report(id, 0, job.size, visible_status(job));
    DWORD error = ERROR_SUCCESS;
    Next next = Next::write;
    std::shared_ptr<OpenPort> port = printer ? acquire_port(*printer, error) : nullptr;
    if (!printer)
        error = ERROR_INVALID_PRINTER_NAME;
    if (port) {
        std::u16string document = job.document;
        std::u16string output = job.output_file;
        std::u16string datatype = job.datatype;
        std::u16string printer_name = printer->name;
        DOC_INFO_1W info{document.data(), output.empty() ? nullptr : output.data(), datatype.data()};
        SetLastError(ERROR_SUCCESS);
        if (port->entries->pfnStartDocPort == nullptr ||
            !port->entries->pfnStartDocPort(port->handle, printer_name.data(), id, 1,
                                            reinterpret_cast<LPBYTE>(&info))) {
            error = GetLastError() != ERROR_SUCCESS ? GetLastError() : ERROR_GEN_FAILURE;
        } else {
            spool::FileDescriptor file(::open(spool::job_data_path(id).c_str(), O_RDONLY | O_CLOEXEC));
            if (file.get() < 0)
                error = unix_io::error_of_errno(errno);
            std::array<BYTE, kPieceSize> piece{};
            while (error == ERROR_SUCCESS && next == Next::write) {
                ssize_t length = ::read(file.get(), piece.data(), piece.size());
                if (length < 0 && errno == EINTR)
                    continue;
                if (length < 0)
                    error = unix_io::error_of_errno(errno);
                if (length <= 0)
                    break;
                // Every byte of the piece is offered until the monitor has taken it all.
                size_t taken = 0;
                while (taken < static_cast<size_t>(length)) {
                    next = check_job(*this, id);
                    if (next != Next::write)
                        break;
                    DWORD count = 0;
                    auto offered = static_cast<DWORD>(length - static_cast<ssize_t>(taken));
                    SetLastError(ERROR_SUCCESS);
                    if (port->entries->pfnWritePort == nullptr ||
                        !port->entries->pfnWritePort(port->handle, piece.data() + taken, offered, &count)) {
                        error = GetLastError() != ERROR_SUCCESS ? GetLastError() : ERROR_WRITE_FAULT;
                        break;
                    }
                    count = std::min(count, offered);
                    taken += count;
                    written += count;
                    if (count > 0) {
                        report(id, written, job.size, visible_status(job));
                    } else {
                        std::unique_lock guard(lock);
                        change.wait_for(guard, kZeroTakePause);
                    }
                }
            }
            if (port->entries->pfnEndDocPort != nullptr && !port->entries->pfnEndDocPort(port->handle))
                OutputDebugStringA("spooler: EndDocPort failed");
        }
    }
    port.reset();

    bool restart = false;
    {
        std::lock_guard guard(lock);
        restart = restarts.erase(id) != 0;
    }
    auto now = spool::read_job(id);
    if (!now)
        return; // removed meanwhile
    if ((now->status & JOB_STATUS_DELETING) != 0) {
        remove_job(*now);
        return;
    }
    spool::JobRecord ended;
    update_job(id, [&](spool::JobRecord& r) {
        r.status &= ~JOB_STATUS_PRINTING;
        if (restart || next == Next::shutdown) {
            // Printed again from the start: by this port thread after a restart, or later.
        } else if (error != ERROR_SUCCESS) {
            r.status |= JOB_STATUS_ERROR;
        } else {
            r.status = (r.status & ~JOB_STATUS_RESTART) | JOB_STATUS_PRINTED | JOB_STATUS_COMPLETE;
            r.pages_printed = r.pages;
        }
        ended = r;
        return true;
    });
    if (error != ERROR_SUCCESS && !restart && next != Next::shutdown) {
        std::string text = "spooler: job " + std::to_string(id) + " failed with error " + std::to_string(error);
        OutputDebugStringA(text.c_str());
    }
    report(id, written, ended.size, visible_status(ended));
    if (restart) {
        queue(ended, true);
    } else if ((ended.status & JOB_STATUS_PRINTED) != 0 && error == ERROR_SUCCESS && next == Next::write) {
        remove_job(ended, true);
    } else {
        changed();
    }
}

bool Despooler::wait_for_jobs(std::u16string_view printer, DWORD timeout_ms)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    DWORD me = static_cast<DWORD>(::getpid());
    for (;;) {
        auto completions = hold_completions();
        std::unique_lock guard(lock);
        auto jobs = printer_jobs(printer);
        if (jobs.empty())
            return true;
        bool moving = std::any_of(jobs.begin(), jobs.end(), [&](const spool::JobRecord& job) {
            if ((job.status & (JOB_STATUS_ERROR | JOB_STATUS_PAUSED)) != 0)
                return false;
            if (job.owner != me)
                return false; // another process's job: this spooler does not move it
            if (job.state == spool::JobState::spooling)
                return true;
            for (const auto& [name, queue] : queues)
                if (queue->current == job.id ||
                    std::find(queue->jobs.begin(), queue->jobs.end(), job.id) != queue->jobs.end())
                    return true;
            return false;
        });
        if (!moving)
            return false;
        auto now = std::chrono::steady_clock::now();
        if (timeout_ms != INFINITE && now >= deadline)
            return false;
        std::chrono::steady_clock::duration pause = kQueueRecheck;
        if (timeout_ms != INFINITE)
            pause = std::min<std::chrono::steady_clock::duration>(kQueueRecheck, deadline - now);
        completions.unlock();
        change.wait_for(guard, pause);
    }
}

} // namespace

void queue_job(const spool::JobRecord& job)
{
    despooler().queue(job, false);
}

void cancel_spooling(DWORD id)
{
    auto& d = despooler();
    {
        std::lock_guard guard(d.lock);
        d.cancelled.insert(id);
    }
    d.changed();
}

bool spooling_cancelled(DWORD id)
{
    auto& d = despooler();
    std::lock_guard guard(d.lock);
    return d.cancelled.count(id) != 0;
}

void request_restart(DWORD id)
{
    auto& d = despooler();
    {
        std::lock_guard guard(d.lock);
        d.restarts.insert(id);
    }
    d.changed();
}

void job_changed()
{
    despooler().changed();
}

void report(DWORD job, uint64_t written, uint64_t total, DWORD status)
{
    despooler().report(job, written, total, status);
}

DWORD query_port(const PrinterEntry& printer, LPWSTR value_name, LPDWORD type, LPBYTE data, DWORD size, LPDWORD needed)
{
    if (printer.port.empty())
        return ERROR_FILE_NOT_FOUND;
    DWORD error = ERROR_SUCCESS;
    auto port = despooler().acquire_port(printer, error);
    if (!port)
        return error == ERROR_UNKNOWN_PRINTER_DRIVER || error == ERROR_UNKNOWN_PORT ? ERROR_FILE_NOT_FOUND : error;
    if (port->entries->pfnGetPrinterDataFromPort == nullptr)
        return ERROR_FILE_NOT_FOUND; // nobody below the spooler answers questions on this port
    DWORD returned = 0;
    SetLastError(ERROR_SUCCESS);
    BOOL ok = port->entries->pfnGetPrinterDataFromPort(port->handle, 0, value_name, nullptr, 0,
                                                         reinterpret_cast<LPWSTR>(data), size, &returned);
    DWORD failure = GetLastError();
    *needed = returned;
    if (ok) {
        *needed = std::min(returned, size);
        if (type != nullptr)
            *type = REG_BINARY;
        return ERROR_SUCCESS;
    }
    if (failure == ERROR_INSUFFICIENT_BUFFER || failure == ERROR_MORE_DATA)
        return ERROR_MORE_DATA;
    return failure != ERROR_SUCCESS ? failure : ERROR_GEN_FAILURE;
}

void printer_removed(const PrinterEntry& printer)
{
    if (printer.port.empty())
        return;
    for (const auto& other : list_printers())
        if (!wide_iequals(other.name, printer.name) && wide_iequals(other.port, printer.port))
            return;
    despooler().release_port(printer.port);
}

bool monitor_in_use(std::u16string_view monitor)
{
    return despooler().monitor_in_use(monitor);
}

} // namespace spooler

bool wait_for_jobs(std::u16string_view printer, DWORD timeout_ms)
{
    return spooler::despooler().wait_for_jobs(printer, timeout_ms);
}

void set_job_progress_listener(JobProgressListener listener)
{
    auto& d = spooler::despooler();
    std::unique_lock guard(d.lock);
    d.listener = std::move(listener);
    // A listener being replaced may still be running on a port thread; once this returns, the
    // caller may free whatever the old one refers to.
    d.listener_idle.wait(guard, [&] { return d.listener_calls == 0; });
}

void stop_spooler()
{
    spooler::despooler().stop();
}

} // namespace rk::platform
