// Job bookkeeping of the spooler: job ids, spool files and job records in the spool folder; see
// spool.h.
#include "spool.h"

#include "process_unix.h"
#include "shared_count.h"

#include <rkplatform/system.h>
#include <rkplatform/winerror.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace rk::platform::spool {

namespace {

// A record file: this magic, then little-endian u32 version, id, state, pages; u64 size,
// submitted; then printer, document, datatype and output file, each a u32 count of UTF-16 units
// and the units. Version 2 goes on with u32 status, priority, pages printed, owner and the user.
constexpr char kRecordMagic[8] = {'R', 'K', 'S', 'H', 'D', 0, 0, 1};
constexpr uint32_t kRecordVersion = 2;

void put_u32(std::vector<uint8_t>& out, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

void put_u64(std::vector<uint8_t>& out, uint64_t v)
{
    for (int i = 0; i < 8; ++i)
        out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

void put_text(std::vector<uint8_t>& out, std::u16string_view text)
{
    put_u32(out, static_cast<uint32_t>(text.size()));
    for (char16_t c : text) {
        out.push_back(static_cast<uint8_t>(c));
        out.push_back(static_cast<uint8_t>(c >> 8));
    }
}

struct Reader {
    const std::vector<uint8_t>& bytes;
    size_t at = 0;
    bool ok = true;

    uint64_t take(int width)
    {
        if (!ok || bytes.size() - at < static_cast<size_t>(width)) {
            ok = false;
            return 0;
        }
        uint64_t v = 0;
        for (int i = 0; i < width; ++i)
            v |= static_cast<uint64_t>(bytes[at + i]) << (8 * i);
        at += static_cast<size_t>(width);
        return v;
    }
    std::u16string text()
    {
        auto count = static_cast<size_t>(take(4));
        if (!ok || (bytes.size() - at) / 2 < count) {
            ok = false;
            return {};
        }
        std::u16string out(count, u'\0');
        for (size_t i = 0; i < count; ++i)
            out[i] = static_cast<char16_t>(bytes[at + 2 * i] | (bytes[at + 2 * i + 1] << 8));
        at += 2 * count;
        return out;
    }
};

std::vector<uint8_t> encode(const JobRecord& r)
{
    std::vector<uint8_t> out(kRecordMagic, kRecordMagic + sizeof kRecordMagic);
    put_u32(out, kRecordVersion);
    put_u32(out, r.id);
    put_u32(out, static_cast<uint32_t>(r.state));
    put_u32(out, r.pages);
    put_u64(out, r.size);
    put_u64(out, r.submitted);
    put_text(out, r.printer);
    put_text(out, r.document);
    put_text(out, r.datatype);
    put_text(out, r.output_file);
    put_u32(out, r.status);
    put_u32(out, r.priority);
    put_u32(out, r.pages_printed);
    put_u32(out, r.owner);
    put_text(out, r.user);
    return out;
}

std::optional<JobRecord> decode(const std::vector<uint8_t>& bytes)
{
    if (bytes.size() < sizeof kRecordMagic || std::memcmp(bytes.data(), kRecordMagic, sizeof kRecordMagic) != 0)
        return std::nullopt;
    Reader in{bytes, sizeof kRecordMagic};
    auto version = in.take(4);
    if (version != 1 && version != kRecordVersion)
        return std::nullopt;
    JobRecord r;
    r.id = static_cast<DWORD>(in.take(4));
    auto state = static_cast<uint32_t>(in.take(4));
    r.pages = static_cast<DWORD>(in.take(4));
    r.size = in.take(8);
    r.submitted = in.take(8);
    r.printer = in.text();
    r.document = in.text();
    r.datatype = in.text();
    r.output_file = in.text();
    if (version >= 2) {
        r.status = static_cast<DWORD>(in.take(4));
        r.priority = static_cast<DWORD>(in.take(4));
        r.pages_printed = static_cast<DWORD>(in.take(4));
        r.owner = static_cast<DWORD>(in.take(4));
        r.user = in.text();
    }
    if (!in.ok || (state != static_cast<uint32_t>(JobState::spooling) &&
                   state != static_cast<uint32_t>(JobState::complete)))
        return std::nullopt;
    r.state = static_cast<JobState>(state);
    return r;
}

bool write_all(int fd, const uint8_t* data, size_t size)
{
    while (size > 0) {
        ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

std::string job_name(DWORD id, const char* extension)
{
    char name[32];
    std::snprintf(name, sizeof name, "%05u.%s", static_cast<unsigned>(id), extension);
    return name;
}

// The id of a record file name ("00012.SHD"), or 0.
DWORD id_of(const fs::path& file)
{
    std::string stem = file.stem().string();
    std::string ext = file.extension().string();
    if (ext != ".SHD" || stem.empty() || !std::all_of(stem.begin(), stem.end(), [](char c) { return c >= '0' && c <= '9'; }) || stem.size() > 9)
        return 0;
    return static_cast<DWORD>(std::stoul(stem));
}

uint64_t filetime_now()
{
    using namespace std::chrono;
    constexpr uint64_t kEpochDifference = 11644473600ull; // seconds from 1601 to 1970
    auto since_1970 = duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
    return (static_cast<uint64_t>(since_1970) + kEpochDifference * 1000000ull) * 10;
}

} // namespace

std::u16string printer_key(std::u16string_view name)
{
    return u"SYSTEM\\CurrentControlSet\\Control\\Print\\Printers\\" + std::u16string(name);
}

namespace {

// Every process of a root that creates, rewrites or removes a job record counts it in the spool
// folder's change file. A record or listing read at the count that still stands is still what the
// folder holds, so the despooler's check before every write and the job queries of a running job
// cost no file reads. The count goes up after the change is in place: a reader that saw the old
// count reads again on its next look.
constexpr char kChangeFile[] = "JOBS.CHG";

// What this process knows of the current root's spool folder.
class SpoolFolder {
public:
    SpoolFolder() = default;
    SpoolFolder(const SpoolFolder&) = delete;
    SpoolFolder& operator=(const SpoolFolder&) = delete;
    ~SpoolFolder() { close(); }

    // The folder of the current root, created when missing; the change file is mapped when it
    // can be. Called with `lock` held.
    const fs::path& folder()
    {
        fs::path now = system_root();
        auto time = std::chrono::steady_clock::now();
        bool look = time >= next_look_;
        if (now.native() != root_.native() || !count_.mapped() || (look && unlinked())) {
            close();
            root_ = now;
            path_ = map_path(system_directory() + u"\\spool\\PRINTERS");
            std::error_code ec;
            fs::create_directories(path_, ec);
            open();
        }
        if (look)
            next_look_ = time + kLookAgain;
        return path_;
    }

    // The change count, or nothing when the change file could not be mapped (then nothing is
    // kept). Called with `lock` held, after folder().
    std::optional<uint64_t> count() const
    {
        return count_.mapped() ? std::optional<uint64_t>(count_.load()) : std::nullopt;
    }

    // Makes the next folder() look at the folder and its change file afresh.
    void forget()
    {
        std::lock_guard guard(lock);
        close();
    }

    // Counts a change of the folder's records, made by this process.
    void changed()
    {
        std::lock_guard guard(lock);
        folder();
        if (count_.mapped())
            count_.bump();
        records.clear();
        listing.reset();
    }

    std::mutex lock;                                   // guards this object
    std::map<DWORD, std::pair<uint64_t, std::optional<JobRecord>>> records; // by id: count read at, record
    std::optional<std::pair<uint64_t, std::vector<JobRecord>>> listing;     // count read at, every record

private:
    void open()
    {
        records.clear();
        listing.reset();
        fd_ = ::open((path_ / kChangeFile).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
        if (fd_ >= 0 && !count_.map(fd_))
            close();
    }

    void close()
    {
        count_.unmap();
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
    }

    // Whether the mapped change file has been removed (with its folder, say): a new one counts
    // from then on. Looked at once per kLookAgain, so a folder removed and made again is
    // noticed within that time.
    bool unlinked() const
    {
        struct stat info{};
        return ::fstat(fd_, &info) != 0 || info.st_nlink == 0;
    }

    static constexpr auto kLookAgain = std::chrono::milliseconds(100);

    fs::path root_;                                   // the root the folder belongs to
    fs::path path_;                                   // the spool folder
    int fd_ = -1;                                     // the change file
    SharedCount count_;                               // its count
    std::chrono::steady_clock::time_point next_look_; // when the change file is looked at again
};

SpoolFolder& spool_state()
{
    static SpoolFolder state; // this process's view of the spool folder; guarded by its lock
    return state;
}

} // namespace

fs::path spool_folder()
{
    auto& state = spool_state();
    std::lock_guard guard(state.lock);
    return state.folder();
}

fs::path job_data_path(DWORD id)
{
    return spool_folder() / job_name(id, "SPL");
}

fs::path job_record_path(DWORD id)
{
    return spool_folder() / job_name(id, "SHD");
}

std::optional<JobRecord> create_job(JobRecord record)
{
    DWORD next = 1;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(spool_folder(), ec))
        next = std::max<DWORD>(next, id_of(entry.path()) + 1);
    // Other processes of the root may pick the same id at the same time; creating the record
    // file exclusively decides who has it.
    bool looked_again = false;
    for (;;) {
        int fd = ::open(job_record_path(next).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) {
            ::close(fd);
            break;
        }
        if (errno == EEXIST) {
            ++next;
        } else if (errno == ENOENT && !looked_again) {
            // The folder was removed since this process last looked at it: it is made again.
            spool_state().forget();
            looked_again = true;
        } else {
            SetLastError(unix_io::error_of_errno(errno));
            return std::nullopt;
        }
    }
    record.id = next;
    if (record.submitted == 0)
        record.submitted = filetime_now();
    int data = ::open(job_data_path(next).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (data < 0 || !write_job_record(record)) {
        DWORD error = data < 0 ? unix_io::error_of_errno(errno) : GetLastError();
        if (data >= 0)
            ::close(data);
        delete_job(next);
        SetLastError(error);
        return std::nullopt;
    }
    ::close(data);
    return record;
}

bool write_job_record(const JobRecord& record)
{
    fs::path target = job_record_path(record.id);
    fs::path temporary = target;
    temporary += ".new" + std::to_string(::getpid());
    int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) {
        SetLastError(unix_io::error_of_errno(errno));
        return false;
    }
    auto bytes = encode(record);
    bool written = write_all(fd, bytes.data(), bytes.size());
    int write_error = errno;
    ::close(fd);
    if (!written || ::rename(temporary.c_str(), target.c_str()) != 0) {
        SetLastError(unix_io::error_of_errno(written ? errno : write_error));
        std::error_code ec;
        fs::remove(temporary, ec);
        return false;
    }
    spool_state().changed();
    return true;
}

namespace {

// The record of job `id` in the spool folder `folder`; see read_job.
std::optional<JobRecord> read_job_in(const fs::path& folder, DWORD id)
{
    int fd = ::open((folder / job_name(id, "SHD")).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    std::vector<uint8_t> bytes;
    uint8_t buffer[4096];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        bytes.insert(bytes.end(), buffer, buffer + n);
    }
    ::close(fd);
    auto record = decode(bytes);
    if (record && record->id != id)
        return std::nullopt;
    return record;
}

} // namespace

std::optional<JobRecord> read_job(DWORD id)
{
    auto& state = spool_state();
    std::lock_guard guard(state.lock);
    const fs::path& folder = state.folder();
    auto count = state.count();
    if (count) {
        auto known = state.records.find(id);
        if (known != state.records.end() && known->second.first == *count)
            return known->second.second;
    }
    auto record = read_job_in(folder, id);
    if (count)
        state.records[id] = {*count, record};
    return record;
}

std::vector<JobRecord> list_jobs()
{
    auto& state = spool_state();
    std::lock_guard guard(state.lock);
    const fs::path& folder = state.folder();
    auto count = state.count();
    if (count && state.listing && state.listing->first == *count)
        return state.listing->second;
    std::vector<DWORD> ids;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec))
        if (DWORD id = id_of(entry.path()))
            ids.push_back(id);
    std::sort(ids.begin(), ids.end());
    std::vector<JobRecord> out;
    for (DWORD id : ids)
        if (auto record = read_job_in(folder, id))
            out.push_back(std::move(*record));
    if (count)
        state.listing.emplace(*count, out);
    return out;
}

bool delete_job(DWORD id)
{
    std::error_code ec;
    bool removed = fs::remove(job_record_path(id), ec);
    removed = fs::remove(job_data_path(id), ec) || removed;
    spool_state().changed();
    return removed;
}

FileDescriptor::~FileDescriptor()
{
    if (fd_ >= 0)
        ::close(fd_);
}

FileDescriptor& FileDescriptor::operator=(FileDescriptor&& other) noexcept
{
    if (this != &other) {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = other.release();
    }
    return *this;
}

int FileDescriptor::release()
{
    int fd = fd_;
    fd_ = -1;
    return fd;
}

} // namespace rk::platform::spool
