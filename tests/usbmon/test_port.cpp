// See test_port.h.
#include "test_port.h"

#include <rkplatform/strings.h>

#include <algorithm>
#include <cstring>

namespace rk::usbmon::test {

// Assignment replaces any earlier reply for the same command. write appends the reply to output_
// only when the bytes it recorded (after any take_at_most cut) equal the command exactly. It never
// does so for "\033E 2\r" or "\033E 1\r", which draw on acks_ instead.
void ScriptedPrinter::answer(std::string command, std::string reply)
{
    std::lock_guard guard(lock_);
    answers_[std::move(command)] = std::move(reply);
}

// Resetting next_ack_ starts the new list from its first entry. write clamps the index at the last
// entry, so {"A", "B"} gives A to the first status request and B to every later one. An empty list
// makes status requests queue nothing.
void ScriptedPrinter::acknowledge_with(std::vector<std::string> replies)
{
    std::lock_guard guard(lock_);
    acks_ = std::move(replies);
    next_ack_ = 0;
}

// std::nullopt makes status() report failure, which get_printer_data_from_port turns into FALSE
// with ERROR_GEN_FAILURE.
void ScriptedPrinter::set_status(std::optional<uint8_t> status)
{
    std::lock_guard guard(lock_);
    status_ = status;
}

// read returns this text only while output_ is empty, and never consumes it, so each such read
// gives it again from its start.
void ScriptedPrinter::set_error_text(std::string text)
{
    std::lock_guard guard(lock_);
    error_text_ = std::move(text);
}

// The predicate sees the full bytes, before any take_at_most cut. An empty function fails no
// write.
void ScriptedPrinter::fail_writes(std::function<bool(std::string_view)> matches)
{
    std::lock_guard guard(lock_);
    fails_ = std::move(matches);
}

// The cut happens before the bytes are recorded or matched. With 1000, a 5000-byte write records
// and reports 1000, and the caller must send the rest again.
void ScriptedPrinter::take_at_most(size_t bytes)
{
    std::lock_guard guard(lock_);
    take_limit_ = bytes;
}

// A multimap, so several actions for one command all run; write removes them once they have run.
void ScriptedPrinter::on_command(std::string command, std::function<void(ScriptedPrinter&)> action)
{
    std::lock_guard guard(lock_);
    actions_.emplace(std::move(command), std::move(action));
}

// A copy made under the lock, so a test can look while a job thread is still writing.
std::vector<std::string> ScriptedPrinter::writes() const
{
    std::lock_guard guard(lock_);
    return writes_;
}

// Joining every recorded write lets a test find a long block whole even when it went out in many
// partial writes.
std::string ScriptedPrinter::received() const
{
    std::lock_guard guard(lock_);
    std::string all;
    for (const auto& w : writes_)
        all += w;
    return all;
}

int ScriptedPrinter::failed_writes() const
{
    std::lock_guard guard(lock_);
    return failed_;
}

bool ScriptedPrinter::write(std::string_view bytes, DWORD& written)
{
    // Actions are collected here and run only after the guard is released. Each action calls
    // setters that lock lock_ again, and std::mutex is not recursive.
    std::vector<std::function<void(ScriptedPrinter&)>> due;
    {
        std::lock_guard guard(lock_);
        // Checked first, so a failed write records nothing, queues no reply and triggers no
        // action; only failed_ changes.
        if (fails_ && fails_(bytes)) {
            ++failed_;
            written = 0;
            SetLastError(ERROR_GEN_FAILURE);
            return false;
        }
        // With a limit of 1000, a 442369-byte write keeps its first 1000 bytes. A cut command no
        // longer matches its answer or its action.
        if (take_limit_ != 0)
            bytes = bytes.substr(0, take_limit_);
        writes_.emplace_back(bytes);
        written = static_cast<DWORD>(bytes.size());
        std::string command(bytes);
        // Both status requests share one acknowledgement list and never take a reply from
        // answers_.
        if (command == "\033E 2\r" || command == "\033E 1\r") {
            if (!acks_.empty()) {
                // With two replies, the third request gets acks_[1]. next_ack_ keeps counting past
                // the end, but min holds the index in range.
                output_ += acks_[std::min(next_ack_, acks_.size() - 1)];
                ++next_ack_;
            }
        } else if (auto found = answers_.find(command); found != answers_.end()) {
            output_ += found->second;
        }
        // Matched on the bytes actually taken, like the answers above.
        auto [first, last] = actions_.equal_range(command);
        for (auto it = first; it != last; ++it)
            due.push_back(std::move(it->second));
        // Erasing makes every action one-shot.
        actions_.erase(first, last);
    }
    // The command's own reply is already queued, so an action only changes what later requests
    // see. For example, an action on "\033IS 0\r" that sets new acknowledgements decides the reply
    // to the next "\033E 2\r".
    for (auto& action : due)
        action(*this);
    return true;
}

bool ScriptedPrinter::read(std::span<uint8_t> buffer, DWORD& read)
{
    std::lock_guard guard(lock_);
    // Queued replies come before the error text. When both are empty the read succeeds with 0
    // bytes.
    const std::string& source = output_.empty() ? error_text_ : output_;
    size_t n = std::min(buffer.size(), source.size());
    std::memcpy(buffer.data(), source.data(), n);
    read = static_cast<DWORD>(n);
    // Only queued replies are consumed. A 4-byte buffer against "OUT OF CARD" with nothing queued
    // gets "OUT " on every read.
    if (!output_.empty())
        output_.erase(0, n);
    return true;
}

std::optional<uint8_t> ScriptedPrinter::status()
{
    std::lock_guard guard(lock_);
    return status_;
}

// printer_ is declared before link_, so it is built first and link_ binds to a constructed
// printer.
EmulatedDevice::EmulatedDevice(rk::emu::PrinterConfig config) : printer_(std::move(config)) {}

// A link write that yields no count becomes FALSE with ERROR_GEN_FAILURE and written set to 0.
// Otherwise written is the count the link reports.
bool EmulatedDevice::write(std::string_view bytes, DWORD& written)
{
    auto taken = link_.write(std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
    if (!taken) {
        written = 0;
        SetLastError(ERROR_GEN_FAILURE);
        return false;
    }
    written = static_cast<DWORD>(*taken);
    return true;
}

bool EmulatedDevice::read(std::span<uint8_t> buffer, DWORD& read)
{
    // Waits up to 20 ms for at most buffer.size() bytes. No reply becomes FALSE with
    // ERROR_GEN_FAILURE.
    auto reply = link_.read(buffer.size(), std::chrono::milliseconds(20));
    if (!reply) {
        read = 0;
        SetLastError(ERROR_GEN_FAILURE);
        return false;
    }
    std::memcpy(buffer.data(), reply->data(), reply->size());
    read = static_cast<DWORD>(reply->size());
    return true;
}

// The link's status is narrowed to one byte; when the link gives none, the result is empty.
std::optional<uint8_t> EmulatedDevice::status()
{
    auto status = link_.status();
    return status ? std::optional<uint8_t>(*status) : std::nullopt;
}

// Its address is the HANDLE that the table entries receive. device is not owned, and is copied
// from devices_ at open time.
struct TestPortMonitor::Port {
    std::u16string name;
    PortDevice* device;
};

// The MONITOR entries are plain function pointers with no context, so they reach the instance
// through this pointer. That is why only one instance may exist at a time.
TestPortMonitor* TestPortMonitor::current_ = nullptr;

// Only these entries are set; the rest stay null from table_{}.
TestPortMonitor::TestPortMonitor()
{
    current_ = this;
    table_.pfnOpenPort = open_port;
    table_.pfnStartDocPort = start_doc_port;
    table_.pfnWritePort = write_port;
    table_.pfnReadPort = read_port;
    table_.pfnEndDocPort = end_doc_port;
    table_.pfnClosePort = close_port;
    table_.pfnGetPrinterDataFromPort = get_printer_data_from_port;
}

TestPortMonitor::~TestPortMonitor()
{
    // Any table entry called after this would dereference a null current_.
    current_ = nullptr;
}

void TestPortMonitor::attach(std::u16string port, PortDevice& device)
{
    std::lock_guard guard(lock_);
    // Only the address is stored, so the device must outlive every port opened on it. Ports
    // already open keep the device they found.
    devices_[std::move(port)] = &device;
}

std::vector<std::string> TestPortMonitor::calls() const
{
    std::lock_guard guard(lock_);
    return calls_;
}

int TestPortMonitor::open_documents() const
{
    std::lock_guard guard(lock_);
    // StartDocPort adds one and EndDocPort subtracts one, so an unmatched EndDocPort drives this
    // below zero.
    return open_documents_;
}

void TestPortMonitor::note(std::string call)
{
    // Locks lock_ itself, so a caller must not hold it; the table entries call note before taking
    // their guard.
    std::lock_guard guard(lock_);
    calls_.push_back(std::move(call));
}

BOOL WINAPI TestPortMonitor::open_port(LPWSTR name, PHANDLE handle)
{
    TestPortMonitor& self = *current_;
    std::u16string port(rk::platform::wide_view(name));
    // Recorded before the lookup, so a failed open still appears in calls().
    self.note("OpenPort " + rk::platform::to_utf8(port));
    std::lock_guard guard(self.lock_);
    auto device = self.devices_.find(port);
    if (device == self.devices_.end()) {
        // An unknown name fails with ERROR_UNKNOWN_PORT and leaves *handle untouched.
        SetLastError(ERROR_UNKNOWN_PORT);
        return FALSE;
    }
    // Each open makes a new Port. The unique_ptr keeps the handle's address fixed when ports_
    // grows.
    self.ports_.push_back(std::make_unique<Port>(Port{port, device->second}));
    *handle = self.ports_.back().get();
    return TRUE;
}

BOOL WINAPI TestPortMonitor::start_doc_port(HANDLE, LPWSTR, DWORD job, DWORD, LPBYTE)
{
    // For example "StartDocPort 7" for job 7.
    current_->note("StartDocPort " + std::to_string(job));
    std::lock_guard guard(current_->lock_);
    ++current_->open_documents_;
    return TRUE;
}

BOOL WINAPI TestPortMonitor::write_port(HANDLE port, LPBYTE buffer, DWORD size, LPDWORD written)
{
    std::string_view bytes(reinterpret_cast<const char*>(buffer), size);
    // No monitor lock is taken; the device does its own locking. The handle must come from
    // open_port and not yet be closed.
    return static_cast<Port*>(port)->device->write(bytes, *written);
}

BOOL WINAPI TestPortMonitor::read_port(HANDLE port, LPBYTE buffer, DWORD size, LPDWORD read)
{
    return static_cast<Port*>(port)->device->read(std::span(buffer, size), *read);
}

BOOL WINAPI TestPortMonitor::end_doc_port(HANDLE)
{
    current_->note("EndDocPort");
    std::lock_guard guard(current_->lock_);
    --current_->open_documents_;
    return TRUE;
}

BOOL WINAPI TestPortMonitor::close_port(HANDLE port)
{
    TestPortMonitor& self = *current_;
    self.note("ClosePort");
    std::lock_guard guard(self.lock_);
    // Destroys the Port, so the handle dangles afterwards. An unknown handle removes nothing and
    // still returns TRUE.
    std::erase_if(self.ports_, [&](const std::unique_ptr<Port>& p) { return p.get() == port; });
    return TRUE;
}

BOOL WINAPI TestPortMonitor::get_printer_data_from_port(HANDLE port, DWORD control, LPWSTR, LPWSTR, DWORD,
                                                        LPWSTR out, DWORD out_size, LPDWORD returned)
{
    *returned = 0;
    // Only these two status requests are answered; any other control code fails with
    // ERROR_NOT_SUPPORTED.
    if (control != IOCTL_USBPRINT_GET_LPT_STATUS && control != IOCTL_PAR_QUERY_INFORMATION) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return FALSE;
    }
    std::optional<uint8_t> status = static_cast<Port*>(port)->device->status();
    // A failed status and a zero-size buffer both fail with ERROR_GEN_FAILURE, with *returned
    // already 0.
    if (!status || out_size < 1) {
        SetLastError(ERROR_GEN_FAILURE);
        return FALSE;
    }
    // The byte goes into the first byte of out despite its wide type, and *returned counts bytes.
    reinterpret_cast<uint8_t*>(out)[0] = *status;
    *returned = 1;
    return TRUE;
}

// Read by the static WINAPI entries, which have no context of their own.
SpoolerRecorder* SpoolerRecorder::current_ = nullptr;

SpoolerRecorder::SpoolerRecorder()
{
    current_ = this;
}

SpoolerRecorder::~SpoolerRecorder()
{
    current_ = nullptr;
}

void SpoolerRecorder::set_job_status(DWORD job, DWORD status)
{
    std::lock_guard guard(lock_);
    // Replaces the job's whole status word, for example clearing a DELETING bit that set_job left.
    jobs_[job] = status;
}

void SpoolerRecorder::set_printer_attributes(DWORD attributes)
{
    std::lock_guard guard(lock_);
    attributes_ = attributes;
}

std::vector<std::pair<DWORD, DWORD>> SpoolerRecorder::job_commands() const
{
    std::lock_guard guard(lock_);
    return commands_;
}

DWORD SpoolerRecorder::job_status(DWORD job) const
{
    std::lock_guard guard(lock_);
    auto found = jobs_.find(job);
    // A job never set reads as status 0.
    return found == jobs_.end() ? 0 : found->second;
}

std::vector<SpoolerRecorder::Box> SpoolerRecorder::boxes() const
{
    std::lock_guard guard(lock_);
    return boxes_;
}

BOOL WINAPI SpoolerRecorder::get_job(HANDLE printer, DWORD job, DWORD level, LPBYTE data, DWORD size, LPDWORD needed)
{
    // Only level 1 is served; a null handle or null needed fails with ERROR_INVALID_PARAMETER.
    if (printer == nullptr || level != 1 || needed == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *needed = sizeof(JOB_INFO_1W);
    if (data == nullptr || size < sizeof(JOB_INFO_1W)) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    JOB_INFO_1W info{};
    info.JobId = job;
    // Only JobId and Status are filled; job_status takes lock_ itself, so no guard is held here.
    info.Status = current_->job_status(job);
    std::memcpy(data, &info, sizeof info);
    return TRUE;
}

BOOL WINAPI SpoolerRecorder::set_job(HANDLE printer, DWORD job, DWORD, LPBYTE, DWORD command)
{
    if (printer == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    std::lock_guard guard(current_->lock_);
    // Every command is recorded, whatever it is; only a delete changes the job's status.
    current_->commands_.emplace_back(job, command);
    // The spooler marks a job it is told to delete as being deleted.
    if (command == JOB_CONTROL_DELETE)
        current_->jobs_[job] |= JOB_STATUS_DELETING;
    return TRUE;
}

BOOL WINAPI SpoolerRecorder::get_printer(HANDLE printer, DWORD level, LPBYTE data, DWORD size, LPDWORD needed)
{
    // The same size exchange as get_job, for level 2 only, filling just Attributes.
    if (printer == nullptr || level != 2 || needed == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *needed = sizeof(PRINTER_INFO_2W);
    if (data == nullptr || size < sizeof(PRINTER_INFO_2W)) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    PRINTER_INFO_2W info{};
    {
        std::lock_guard guard(current_->lock_);
        info.Attributes = current_->attributes_;
    }
    std::memcpy(data, &info, sizeof info);
    return TRUE;
}

int WINAPI SpoolerRecorder::message_box(HWND, LPCWSTR text, LPCWSTR caption, UINT style)
{
    std::lock_guard guard(current_->lock_);
    current_->boxes_.push_back({std::u16string(rk::platform::wide_view(caption)),
                                std::u16string(rk::platform::wide_view(text)), style});
    // Records caption, text and style under the lock.
    return 1; // IDOK: the user presses OK at once
}

} // namespace rk::usbmon::test
