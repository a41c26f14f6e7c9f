// Named events and mutexes, one object per name for every process of the same system root.
//
// Each name has a folder under the run folder holding:
//   presence  every process with a handle to the object holds a shared flock on it, so the object
//             exists exactly while some live process holds a handle: the kernel drops the locks
//             of a process that dies, however it dies;
//   state     four bytes: kind ('E' or 'M'), manual reset ('1'/'0'), value ('1'/'0'), '\n'.
//             An event's value is its signalled state, changed under an exclusive flock of the
//             file. A mutex is owned by the process that holds an exclusive flock on the file, and
//             its value is '1' while owned: a new owner that finds '1' knows the previous owner
//             ended without releasing it, and gets WAIT_ABANDONED;
//   wake/     one Unix datagram socket per process with a handle; whoever changes the object
//             sends a byte to the others' sockets so that their waiters look again. A dead
//             owner of a mutex sends nothing: waiters look again every few ms (sync.cpp).
// Creating or opening takes an exclusive flock on the folder itself, so that the test for other
// holders and the setting up of a new object happen as one step.
//
// Within one process a name is one object, shared by all its handles. "Global\" names are one
// namespace; "Local\" and plain names are the namespace of the session, and every process of a
// root runs in one session. Names are compared with case, as on the platform. Access rights and
// the inheritance flag are not checked: any process of the root may open any object, and started
// processes reach objects by name rather than by inherited handle.
#include "process_unix.h"
#include "sync_objects.h"

#include <rkplatform/strings.h>
#include <rkplatform/system.h>
#include <rkplatform/winbase.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <utility>

namespace rk::platform {

namespace {

namespace fs = std::filesystem;
using unix_io::socket_address;
using unix_io::UniqueFd;

constexpr char kEventKind = 'E';
constexpr char kMutexKind = 'M';
constexpr off_t kValueOffset = 2;
// Object names can be long; folder names stay well below the file system's limit.
constexpr size_t kMaxFolderName = 160;

DWORD error_from_errno(int error)
{
    switch (error) {
    case EACCES:
    case EPERM:
    case EROFS:
        return ERROR_ACCESS_DENIED;
    case EMFILE:
    case ENFILE:
        return ERROR_TOO_MANY_OPEN_FILES;
    case ENOMEM:
        return ERROR_NOT_ENOUGH_MEMORY;
    case ENOSPC:
        return ERROR_DISK_FULL;
    default:
        return ERROR_GEN_FAILURE;
    }
}

bool starts_with_nocase(std::u16string_view text, std::u16string_view prefix)
{
    return text.size() >= prefix.size() && wide_iequals(text.substr(0, prefix.size()), prefix);
}

// The folder name of an object name: its namespace, then the name with every byte other than
// letters, digits, '-' and '_' written as %XX, so any name is one safe file name. Null for a
// name with nothing after its namespace.
std::optional<std::string> folder_name(std::u16string_view name)
{
    std::string_view prefix = "local-";
    if (starts_with_nocase(name, u"Global\\")) {
        prefix = "global-";
        name.remove_prefix(7);
    } else if (starts_with_nocase(name, u"Local\\")) {
        name.remove_prefix(6);
    }
    if (name.empty())
        return std::nullopt;
    return unix_io::safe_leaf(name, false, prefix, kMaxFolderName);
}

// The files of one named object as this process holds them.
class NamedFiles {
public:
    NamedFiles() = default;
    NamedFiles(const NamedFiles&) = delete;
    NamedFiles& operator=(const NamedFiles&) = delete;

    ~NamedFiles()
    {
        if (wake_dir && !wake_leaf.empty())
            ::unlinkat(wake_dir.get(), wake_leaf.c_str(), 0);
    }

    fs::path folder;
    UniqueFd presence;    // shared flock while this process holds the object
    UniqueFd state;       // the state file
    UniqueFd wake_dir;    // the wake/ folder
    UniqueFd wake_socket; // this process's socket in wake/
    std::string wake_leaf;
    char header[4] = {};

    char kind() const { return header[0]; }
    bool manual_reset() const { return header[1] == '1'; }

    bool read_value(char& value) const { return ::pread(state.get(), &value, 1, kValueOffset) == 1; }
    bool write_value(char value) const { return ::pwrite(state.get(), &value, 1, kValueOffset) == 1; }

    // Sends a wake-up to every other process holding the object. A socket nobody listens on any
    // more belongs to a process that died, and is removed.
    void ring_others() const
    {
        UniqueFd sender(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
        if (!sender)
            return;
        std::error_code ec;
        for (fs::directory_iterator it(folder / "wake", ec), end; !ec && it != end; it.increment(ec)) {
            std::string leaf = it->path().filename().string();
            if (leaf == wake_leaf)
                continue;
            sockaddr_un address = socket_address(wake_dir.get(), leaf);
            char byte = 1;
            if (::sendto(sender.get(), &byte, 1, 0, reinterpret_cast<sockaddr*>(&address), sizeof address) < 0 &&
                errno == ECONNREFUSED)
                ::unlinkat(wake_dir.get(), leaf.c_str(), 0);
            // EAGAIN: that process has wake-ups queued already, which is all this one would say.
        }
    }

    void drain_wake() const
    {
        char buffer[64];
        while (::recv(wake_socket.get(), buffer, sizeof buffer, MSG_DONTWAIT) > 0) {
        }
    }
};

// Holds an exclusive flock for a short read-modify-write.
class FileLock {
public:
    explicit FileLock(int fd) : fd_(fd)
    {
        while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
        }
    }
    ~FileLock() { ::flock(fd_, LOCK_UN); }
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

private:
    int fd_;
};

std::string next_wake_leaf()
{
    static std::atomic<unsigned> serial{0}; // process-wide counter; atomic, needs no other lock
    return std::to_string(::getpid()) + "-" + std::to_string(serial.fetch_add(1));
}

struct Attached {
    std::unique_ptr<NamedFiles> files; // null on failure
    bool existed = false;
    bool owned = false; // a new mutex whose ownership this process took while setting it up
    DWORD error = ERROR_SUCCESS;
};

Attached failure(DWORD error)
{
    Attached result;
    result.error = error;
    return result;
}

Attached failure_from_errno()
{
    return failure(error_from_errno(errno));
}

// Joins this process to the object in `folder`. `fresh_header` is the state a new object starts
// with; null means open only an object that exists. With `take_ownership` a new mutex is owned by
// this process before any other can see it.
Attached attach(const fs::path& folder, char kind, const char* fresh_header, bool take_ownership)
{
    std::error_code ec;
    fs::create_directories(folder / "wake", ec);
    if (ec)
        return failure(error_from_errno(ec.value()));
    UniqueFd guard(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!guard)
        return failure_from_errno();
    FileLock guard_lock(guard.get());

    auto files = std::make_unique<NamedFiles>();
    files->folder = folder;
    files->presence = UniqueFd(::open((folder / "presence").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666));
    files->state = UniqueFd(::open((folder / "state").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666));
    files->wake_dir = UniqueFd(::open((folder / "wake").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!files->presence || !files->state || !files->wake_dir)
        return failure_from_errno();

    // Only a process holding the guard ever holds presence exclusively, so failing here means
    // other live processes hold the object.
    bool exists = false;
    if (::flock(files->presence.get(), LOCK_EX | LOCK_NB) != 0) {
        if (errno != EWOULDBLOCK)
            return failure_from_errno();
        exists = true;
    }
    if (!exists && fresh_header == nullptr)
        return failure(ERROR_FILE_NOT_FOUND);
    if (exists) {
        if (::pread(files->state.get(), files->header, sizeof files->header, 0) != sizeof files->header)
            return failure_from_errno();
        if (files->header[0] != kind)
            return failure(ERROR_INVALID_HANDLE); // the name belongs to an object of another kind
    } else {
        // Whatever the folder holds is left from processes that are gone.
        std::memcpy(files->header, fresh_header, sizeof files->header);
        if (::pwrite(files->state.get(), files->header, sizeof files->header, 0) != sizeof files->header ||
            ::ftruncate(files->state.get(), sizeof files->header) != 0)
            return failure_from_errno();
        for (fs::directory_iterator it(folder / "wake", ec), end; !ec && it != end; it.increment(ec))
            ::unlinkat(files->wake_dir.get(), it->path().filename().c_str(), 0);
        if (take_ownership) {
            if (::flock(files->state.get(), LOCK_EX | LOCK_NB) != 0 || !files->write_value('1'))
                return failure_from_errno();
        }
    }
    // From exclusive (a new object) or from nothing to shared; the guard keeps the change unseen.
    if (::flock(files->presence.get(), LOCK_SH | LOCK_NB) != 0)
        return failure_from_errno();

    files->wake_socket = UniqueFd(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!files->wake_socket)
        return failure_from_errno();
    files->wake_leaf = next_wake_leaf();
    sockaddr_un address = socket_address(files->wake_dir.get(), files->wake_leaf);
    if (::bind(files->wake_socket.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        files->wake_leaf.clear();
        return failure_from_errno();
    }
    Attached result;
    result.files = std::move(files);
    result.existed = exists;
    result.owned = !exists && take_ownership;
    return result;
}

class NamedEvent final : public EventObject {
public:
    explicit NamedEvent(std::unique_ptr<NamedFiles> files) : files_(std::move(files)) {}

    Take try_take(DWORD) override
    {
        FileLock lock(files_->state.get());
        char value = '0';
        if (!files_->read_value(value) || value != '1')
            return Take::none;
        if (!files_->manual_reset() && !files_->write_value('0'))
            return Take::none;
        return Take::taken;
    }

    void give_back(DWORD, Take) override
    {
        if (files_->manual_reset())
            return;
        write_locked('1');
        files_->ring_others();
    }

    bool set() override
    {
        {
            std::lock_guard guard(sync_lock());
            if (!write_locked('1'))
                return false;
            wake_waiters();
        }
        files_->ring_others();
        return true;
    }

    bool reset() override
    {
        std::lock_guard guard(sync_lock());
        return write_locked('0');
    }

    int remote_wake_fd() const override { return files_->wake_socket.get(); }
    void drain_remote_wake() override { files_->drain_wake(); }

private:
    // The flock keeps other processes out; the threads of this one share the descriptor, which
    // flock does not tell apart, so every use of the state file here is also under sync_lock().
    bool write_locked(char value)
    {
        FileLock lock(files_->state.get());
        return files_->write_value(value);
    }

    std::unique_ptr<NamedFiles> files_;
};

class NamedMutex final : public MutexObject {
public:
    explicit NamedMutex(std::unique_ptr<NamedFiles> files) : files_(std::move(files)) {}

    // Closing the last handle while a thread owns the mutex ends the ownership the way an owner's
    // death does: the next owner sees it abandoned.
    ~NamedMutex() override
    {
        if (owner_ != 0)
            let_go('1');
    }

    Take try_take(DWORD thread) override
    {
        if (owner_ == thread) {
            ++count_;
            return Take::taken;
        }
        if (owner_ != 0 || ::flock(files_->state.get(), LOCK_EX | LOCK_NB) != 0)
            return Take::none;
        char previous = '0';
        files_->read_value(previous);
        files_->write_value('1');
        owner_ = thread;
        count_ = 1;
        note_owned(*this);
        return previous == '1' ? Take::abandoned : Take::taken;
    }

    void give_back(DWORD, Take taken) override
    {
        if (--count_ == 0) {
            owner_ = 0;
            forget_owned(*this);
            let_go(taken == Take::abandoned ? '1' : '0');
        }
    }

    bool release(DWORD thread) override
    {
        std::lock_guard guard(sync_lock());
        if (owner_ != thread)
            return false;
        if (--count_ == 0) {
            owner_ = 0;
            forget_owned(*this);
            let_go('0');
            wake_waiters();
        }
        return true;
    }

    void abandon(DWORD thread) override
    {
        if (owner_ != thread)
            return;
        owner_ = 0;
        count_ = 0;
        let_go('1');
        wake_waiters();
    }

    // Makes the calling thread the owner of a new mutex whose lock attach() took. Caller holds
    // sync_lock().
    void adopt_new_ownership(DWORD thread)
    {
        owner_ = thread;
        count_ = 1;
        note_owned(*this);
    }

    int remote_wake_fd() const override { return files_->wake_socket.get(); }
    void drain_remote_wake() override { files_->drain_wake(); }
    bool needs_recheck() const override { return true; }

private:
    // Gives up the process's ownership, leaving `value` for the next owner to find.
    void let_go(char value)
    {
        files_->write_value(value);
        ::flock(files_->state.get(), LOCK_UN);
        files_->ring_others();
    }

    std::unique_ptr<NamedFiles> files_;
    DWORD owner_ = 0; // owning thread of this process, 0 when none; guarded by sync_lock()
    DWORD count_ = 0; // how often the owner has taken it; guarded by sync_lock()
};

struct NamedTable {
    std::mutex lock; // guards objects; held while an object's folder is attached
    std::map<fs::path, std::weak_ptr<WaitableObject>> objects; // by object folder
};

NamedTable& named_table()
{
    static NamedTable instance; // process-wide table of named objects, guarded by instance.lock
    return instance;
}

bool is_kind(const WaitableObject& object, NamedKind kind)
{
    return kind == NamedKind::event ? dynamic_cast<const NamedEvent*>(&object) != nullptr
                                    : dynamic_cast<const NamedMutex*>(&object) != nullptr;
}

// Finds or makes the process's object for `name`. With a null `fresh_header` only an object that
// exists somewhere is opened; `initial_owner` makes the calling thread own a new mutex.
NamedResult find_or_attach(std::u16string_view name, NamedKind kind, const char* fresh_header,
                           bool initial_owner = false)
{
    std::optional<std::string> folder_leaf = folder_name(name);
    if (!folder_leaf)
        return {nullptr, ERROR_INVALID_NAME};
    fs::path folder = run_folder() / "named" / *folder_leaf;

    // Create reports an object that was there before; Open simply succeeds.
    const DWORD found_error = fresh_header ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS;

    auto& table = named_table();
    std::lock_guard guard(table.lock);
    auto it = table.objects.find(folder);
    if (it != table.objects.end()) {
        if (auto object = it->second.lock()) {
            if (!is_kind(*object, kind))
                return {nullptr, ERROR_INVALID_HANDLE};
            return {object, found_error};
        }
    }
    Attached attached =
        attach(folder, kind == NamedKind::event ? kEventKind : kMutexKind, fresh_header, initial_owner);
    if (!attached.files)
        return {nullptr, attached.error};
    std::shared_ptr<WaitableObject> object;
    if (kind == NamedKind::event) {
        object = std::make_shared<NamedEvent>(std::move(attached.files));
    } else {
        auto mutex = std::make_shared<NamedMutex>(std::move(attached.files));
        if (attached.owned) {
            std::lock_guard sync_guard(sync_lock());
            mutex->adopt_new_ownership(current_thread_id());
        }
        object = std::move(mutex);
    }
    std::erase_if(table.objects, [](const auto& entry) { return entry.second.expired(); });
    table.objects[folder] = object;
    return {object, attached.existed ? found_error : static_cast<DWORD>(ERROR_SUCCESS)};
}

} // namespace

NamedResult create_named_event(std::u16string_view name, bool manual_reset, bool initial_state)
{
    const char header[4] = {kEventKind, manual_reset ? '1' : '0', initial_state ? '1' : '0', '\n'};
    return find_or_attach(name, NamedKind::event, header);
}

NamedResult create_named_mutex(std::u16string_view name, bool initial_owner)
{
    // An existing mutex keeps its owner; initial_owner counts only for a new one.
    const char header[4] = {kMutexKind, '0', '0', '\n'};
    return find_or_attach(name, NamedKind::mutex, header, initial_owner);
}

NamedResult open_named(std::u16string_view name, NamedKind kind)
{
    return find_or_attach(name, kind, nullptr);
}

} // namespace rk::platform
