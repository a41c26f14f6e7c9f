// Printing and printer queries; see printing.h.
#include "printing.h"

#include "card_description.h"
#include "render_job.h"

#include <rkcommon/ribbons.h>
#include <rkplatform/strings.h>
#include <rkplatform/system.h>
#include <rkplatform/winspool.h>

#include <cstdio>
#include <mutex>
#include <sys/resource.h>
#include <unistd.h>

namespace rk::app {

namespace {

// Owns one spooler handle for a named printer. A failed open leaves a null handle, which callers
// check, and the destructor closes only a real handle. Copying is deleted so the handle is closed
// exactly once.
class Printer {
public:
    explicit Printer(const std::u16string& name) : name_(name)
    {
        // The name is kept in a member because OpenPrinterW takes a writable string pointer.
        if (!OpenPrinterW(name_.data(), &handle_, nullptr))
            handle_ = nullptr;
    }
    ~Printer()
    {
        if (handle_ != nullptr)
            ClosePrinter(handle_);
    }
    Printer(const Printer&) = delete;
    Printer& operator=(const Printer&) = delete;
    HANDLE get() const { return handle_; }

private:
    std::u16string name_;
    HANDLE handle_ = nullptr;
};

// Must be called straight after the failed open, while GetLastError still holds that open's code.
std::string cannot_open(const std::u16string& printer)
{
    return "cannot open the printer \"" + rk::platform::to_utf8(printer) + "\" (error " +
           std::to_string(GetLastError()) + "); is it installed? (rkprint install)";
}

} // namespace

// Opens the printer for this one query, sends the command as the value name of a printer-data
// request, and accepts the reply only if its last byte is the ACK byte.
Result<std::string> query_printer(const std::u16string& printer, const std::string& command)
{
    using R = Result<std::string>;
    Printer handle(printer);
    if (handle.get() == nullptr)
        return R::failure(cannot_open(printer));
    std::string value_name = command; // the query travels as NUL-terminated ANSI bytes
    BYTE answer[256] = {};
    DWORD type = 0;
    DWORD needed = 0;
    DWORD status = GetPrinterDataW(handle.get(), reinterpret_cast<LPWSTR>(value_name.data()), &type, answer,
                                   sizeof answer, &needed);
    if (status != ERROR_SUCCESS)
        return R::failure("the printer did not answer (error " + std::to_string(status) + ")");
    // The length is the smaller of `needed` and the buffer size, so a longer reply is cut at 256
    // bytes and the copy stays inside the buffer.
    std::string text(reinterpret_cast<const char*>(answer), std::min<DWORD>(needed, sizeof answer));
    if (text.empty() || text.back() != '\x06')
        return R::failure("the printer refused the query");
    text.pop_back();
    // Trailing CR, NUL and space bytes are trimmed after the ACK, so "ABC\r\0" followed by ACK
    // becomes "ABC".
    while (!text.empty() && (text.back() == '\r' || text.back() == '\0' || text.back() == ' '))
        text.pop_back();
    return text;
}

// Only the model query must succeed. The ribbon, remaining and encoder queries fall back to
// "unknown" texts, so a printer that answers the first query always yields a state. Each query
// opens its own handle.
Result<PrinterState> printer_state(const std::u16string& printer)
{
    using R = Result<PrinterState>;
    PrinterState state;
    auto model = query_printer(printer, "\033V\r");
    if (!model)
        return R::failure(model.error());
    state.model = model.value();
    if (auto ribbon = query_printer(printer, "\033!RIBBON\r")) {
        // atoi gives 0 for a reply that is not numeric; that code is still looked up and shown.
        int code = std::atoi(ribbon->c_str());
        auto type = common::ribbon_type_from_code(static_cast<uint32_t>(code));
        state.ribbon = rk::platform::to_utf8(common::ribbon_type_name(type)) + " (code " + std::to_string(code) + ")";
    } else {
        state.ribbon = "unknown (" + ribbon.error() + ")";
    }
    auto remaining = query_printer(printer, "\033!RIBLEN\r");
    state.remaining = remaining ? remaining.value() : "unknown";
    auto encoder = query_printer(printer, "\033!V 20\r");
    state.encoder = encoder ? encoder.value() : "unknown";
    return state;
}

Result<PrintReport> print_cards(const std::u16string& printer, const std::vector<std::filesystem::path>& files,
                                const JobOptions& options, FILE* progress)
{
    using R = Result<PrintReport>;
    // Portrait swaps the width and height of the face.
    FaceSize face = options.portrait ? FaceSize{640, 1024} : FaceSize{1024, 640};
    auto card = load_cards(files, face);
    if (!card)
        return R::failure(card.error());
    auto settings = build_job_settings(options, static_cast<int>(card->sides.size()));
    if (!settings)
        return R::failure(settings.error());
    Printer handle(printer);
    if (handle.get() == nullptr)
        return R::failure(cannot_open(printer));

    PrintReport report;
    // `lock` guards `report` and `shown_percent`: the listener writes them on the port thread, and
    // this thread reads them after the wait.
    std::mutex lock; // the listener runs on the spooler's port thread
    int shown_percent = -1;
    bool terminal = progress != nullptr && isatty(fileno(progress));
    rk::platform::set_job_progress_listener(
        [&](DWORD job, uint64_t written, uint64_t total, DWORD status) {
            std::lock_guard guard(lock);
            report.job_id = job;
            // One line per step: every percent on a terminal, every tenth otherwise.
            int percent = total == 0 ? 100 : static_cast<int>(written * 100 / total);
            int step = terminal ? 1 : 10;
            if (progress != nullptr && percent / step != shown_percent / step) {
                shown_percent = percent;
                std::fprintf(progress, terminal ? "\rjob %u: %3d %% (%llu of %llu bytes acknowledged)"
                                                : "job %u: %3d %% (%llu of %llu bytes acknowledged)\n",
                             job, percent, static_cast<unsigned long long>(written),
                             static_cast<unsigned long long>(total));
                std::fflush(progress);
            }
            // Each call overwrites the outcome when one of these bits is set, checking printed
            // first, then deleting or deleted, then error. The last status seen decides.
            if ((status & JOB_STATUS_PRINTED) != 0)
                report.outcome = "printed";
            else if ((status & (JOB_STATUS_DELETING | JOB_STATUS_DELETED)) != 0)
                report.outcome = "deleted";
            else if ((status & JOB_STATUS_ERROR) != 0)
                report.outcome = "stopped by a printer error";
        });
    std::string error = print_card(card.value(), settings.value(), handle.get(),
                                   rk::platform::to_utf16(files.front().filename().string()));
    // Waits up to 10*60*1000 = 600000 ms for the queue to empty, and waits only if the job was
    // handed over without error.
    bool emptied = error.empty() && rk::platform::wait_for_jobs(printer, 10 * 60 * 1000);
    // The listener is removed before this function returns, because it captures local variables by
    // reference.
    rk::platform::set_job_progress_listener(nullptr);
    if (terminal)
        std::fprintf(progress, "\n");
    if (!error.empty())
        return R::failure(error);
    if (!emptied)
        return R::failure("the job did not finish within ten minutes");
    // Taking the lock orders these reads after any listener call that is still finishing.
    std::lock_guard guard(lock);
    report.printed = report.outcome == "printed";
    // If no status bit was ever reported, the outcome is "finished" with printed left false.
    if (report.outcome.empty())
        report.outcome = "finished";
    return report;
}

double process_cpu_ms()
{
    rusage used{};
    getrusage(RUSAGE_SELF, &used);
    // Sums user and system time, with seconds scaled up and microseconds scaled down to
    // milliseconds. For example, 1 s plus 250000 us gives 1250.0.
    return (used.ru_utime.tv_sec + used.ru_stime.tv_sec) * 1000.0 +
           (used.ru_utime.tv_usec + used.ru_stime.tv_usec) / 1000.0;
}

unsigned long long recorded_wait_ms()
{
    // Adds up every wait the platform has recorded, one DWORD of milliseconds each.
    unsigned long long waited = 0;
    for (DWORD ms : rk::platform::recorded_waits())
        waited += ms;
    return waited;
}

} // namespace rk::app
