// See process_unix.h.
#include "process_unix.h"

#include <rkplatform/strings.h>
#include <rkplatform/system.h>
#include <rkplatform/winerror.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <spawn.h>
#include <sstream>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

// The process's own environment, which spawn hands to the new program when the request carries
// none.
extern char** environ;

namespace rk::platform::unix_io {

namespace {

// The 64-bit FNV-1a hash: each byte is xored in and the hash is then multiplied by the prime.
// safe_leaf uses it to tag a cut name, so two long names that share their first bytes still give
// different leaves.
uint64_t fnv1a(std::string_view text)
{
    uint64_t hash = 14695981039346656037ull;
    for (unsigned char c : text) {
        hash ^= c;
        hash *= 1099511628211ull;
    }
    return hash;
}

// The pointers point into the strings' own buffers, so `strings` must outlive the result and must
// not change while it is used. The closing nullptr is the terminator that posix_spawn expects in
// argv and envp.
std::vector<char*> pointers(std::vector<std::string>& strings)
{
    std::vector<char*> out;
    for (auto& text : strings)
        out.push_back(text.data());
    out.push_back(nullptr);
    return out;
}

} // namespace

// Setting -1 afterwards keeps a second reset, or the destructor after it, from closing a number
// the process may already have reused.
void UniqueFd::reset()
{
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
}

bool send_all(int fd, std::span<const std::byte> bytes)
{
    while (!bytes.empty()) {
        // MSG_NOSIGNAL turns a closed peer into an EPIPE failure instead of SIGPIPE. A pipe or
        // file fails with ENOTSOCK, and the plain write then takes over for that round.
        ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent < 0 && errno == ENOTSOCK)
            sent = ::write(fd, bytes.data(), bytes.size());
        if (sent < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        // A short send moves the span past the bytes taken. For example, 10 bytes with 4 sent loop
        // again on the last 6.
        bytes = bytes.subspan(static_cast<size_t>(sent));
    }
    return true;
}

ssize_t read_some(int fd, std::span<std::byte> buffer)
{
    for (;;) {
        // MSG_DONTWAIT keeps a socket read from waiting whatever its flags. For a pipe the read()
        // fallback waits or not according to the descriptor's own O_NONBLOCK flag.
        ssize_t got = ::recv(fd, buffer.data(), buffer.size(), MSG_DONTWAIT);
        if (got < 0 && errno == ENOTSOCK)
            got = ::read(fd, buffer.data(), buffer.size());
        if (got >= 0)
            return got;
        if (errno == EINTR)
            continue;
        // EINTR retries. "Nothing yet" (-1) is kept apart from a real failure (-2), so a poll loop
        // can go back to waiting on -1 and drop the connection on -2.
        return errno == EAGAIN || errno == EWOULDBLOCK ? -1 : -2;
    }
}

DWORD error_of_errno(int err)
{
    // Several errnos share one platform code, and anything not listed, EIO for example, becomes
    // ERROR_GEN_FAILURE.
    switch (err) {
    case ENOENT: return ERROR_FILE_NOT_FOUND;
    case ENOTDIR: return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EISDIR:
    case EROFS: return ERROR_ACCESS_DENIED;
    case EEXIST: return ERROR_FILE_EXISTS;
    case ENOSPC: return ERROR_DISK_FULL;
    case EMFILE:
    case ENFILE: return ERROR_TOO_MANY_OPEN_FILES;
    case ENOTEMPTY: return ERROR_DIR_NOT_EMPTY;
    case EBUSY: return ERROR_BUSY;
    case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
    case EINVAL: return ERROR_INVALID_PARAMETER;
    case ENAMETOOLONG: return ERROR_INVALID_NAME;
    case EPIPE: return ERROR_BROKEN_PIPE;
    default: return ERROR_GEN_FAILURE;
    }
}

sockaddr_un socket_address(int dir_fd, const std::string& leaf)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // For example, dir_fd 7 and leaf "s" give "/proc/self/fd/7/s". The zeroed struct and the copy
    // limit of size - 1 keep sun_path terminated.
    std::string path = "/proc/self/fd/" + std::to_string(dir_fd) + "/" + leaf;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    return address;
}

UniqueFd make_wake_fd()
{
    // The counter starts at 0. EFD_NONBLOCK lets drain stop at zero instead of blocking, and makes
    // ring's write fail rather than wait when the counter is full.
    return UniqueFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
}

void ring(int wake_fd)
{
    uint64_t one = 1;
    // A full counter already means "look again"; nothing is lost when the write fails.
    [[maybe_unused]] ssize_t written = ::write(wake_fd, &one, sizeof one);
}

void drain(int wake_fd)
{
    uint64_t value;
    // Each successful read returns the whole counter and resets it to zero. The next read then
    // fails with EAGAIN, which ends the loop.
    while (::read(wake_fd, &value, sizeof value) > 0) {
    }
}

std::optional<uid_t> peer_uid(int fd)
{
    ucred credentials{};
    socklen_t length = sizeof credentials;
    // SO_PEERCRED gives the credentials the peer had when it connected. A short length means the
    // kernel did not fill the struct, so the peer is treated as unknown.
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0 || length != sizeof credentials)
        return std::nullopt;
    return credentials.uid;
}

bool peer_trusted(uid_t peer)
{
    uid_t self = ::geteuid();
    return peer == self || peer == 0 || self == 0;
}

bool process_alive(pid_t pid)
{
    if (pid <= 0)
        return false;
    // Signal 0 only checks that the process exists. EPERM means it exists but belongs to another
    // user, so only ESRCH counts as gone here.
    if (::kill(pid, 0) != 0 && errno == ESRCH)
        return false;
    // A zombie still answers kill(); its state in /proc tells.
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    // An unreadable stat file cannot prove the process ended, so it counts as alive.
    if (!std::getline(stat, line))
        return true;
    // The command name sits in parentheses and may itself contain ')' or spaces. The state letter
    // is two characters after the last ')': in "12 (a) b) Z 1" that letter is 'Z'.
    size_t paren = line.rfind(')');
    return paren == std::string::npos || paren + 2 >= line.size() || (line[paren + 2] != 'Z' && line[paren + 2] != 'X');
}

std::string safe_leaf(std::u16string_view text, bool fold_case, std::string_view prefix, size_t max)
{
    // Folding comes before encoding, so "Printer" and "PRINTER" give the same bytes and therefore
    // the same leaf.
    std::u16string folded(text);
    if (fold_case)
        for (auto& c : folded)
            c = wide_fold(c);
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string leaf(prefix);
    // Each byte of the UTF-8 form is kept or written as %XX. For example, "a b" becomes "a%20b",
    // and a two-byte character becomes two %XX groups.
    for (unsigned char c : to_utf8(folded)) {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_') {
            leaf += static_cast<char>(c);
        } else {
            leaf += '%';
            leaf += kHex[c >> 4];
            leaf += kHex[c & 15];
        }
    }
    if (leaf.size() > max) {
        char hash[17];
        std::snprintf(hash, sizeof hash, "%016llx", static_cast<unsigned long long>(fnv1a(leaf)));
        // With max 120 the leaf keeps its first 103 bytes, then '~' and 16 hex digits, 120 in all.
        // The hash covers the whole encoded leaf, prefix included.
        leaf = leaf.substr(0, max - 17) + "~" + hash;
    }
    return leaf;
}

std::filesystem::path private_run_folder(const std::string& name)
{
    std::filesystem::path folder = run_folder() / name;
    // An existing folder is used as it is, with its mode unchanged. Any other mkdir failure, such
    // as a missing parent, falls back to create_directories, which makes the parents and throws
    // filesystem_error when it cannot.
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        std::filesystem::create_directories(folder);
    return folder;
}

bool write_file_atomically(const std::filesystem::path& file, std::string_view content)
{
    static std::atomic<unsigned> serial{0}; // process-wide counter; atomic, needs no other lock
    // The temporary name sits in the same folder, so the rename stays on one file system. For
    // example, "/x/state" from pid 42 with serial 3 becomes "/x/.state.42.3", which keeps
    // processes and threads apart.
    std::filesystem::path temporary = file.parent_path() /
        ("." + file.filename().string() + "." + std::to_string(::getpid()) + "." + std::to_string(serial++));
    UniqueFd fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    if (!fd)
        return false;
    bool written = send_all(fd.get(), std::as_bytes(std::span(content.data(), content.size())));
    // The temporary is closed before the rename, so it is replaced as a finished file.
    fd.reset();
    // rename swaps the new file in as one step. On any failure the temporary is removed and `file`
    // keeps its old content.
    if (!written || ::rename(temporary.c_str(), file.c_str()) != 0) {
        ::unlink(temporary.c_str());
        return false;
    }
    return true;
}

std::optional<std::string> read_file(const std::filesystem::path& file)
{
    // Binary mode keeps the bytes unchanged. nullopt means only that the file could not be opened;
    // an empty file gives an empty string.
    std::ifstream in(file, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

SpawnResult spawn(const SpawnRequest& request)
{
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    if (posix_spawn_file_actions_init(&actions) != 0)
        return {-1, ENOMEM};
    if (posix_spawnattr_init(&attributes) != 0) {
        posix_spawn_file_actions_destroy(&actions);
        return {-1, ENOMEM};
    }
    // The new program starts with every signal at its default and none blocked, whatever the
    // calling thread had.
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    // The mask and default set take effect only through the flags set below.
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    // Only standard output is redirected. The child's other descriptors follow their own
    // close-on-exec flags.
    if (request.stdout_fd >= 0)
        posix_spawn_file_actions_adddup2(&actions, request.stdout_fd, STDOUT_FILENO);
    if (request.working_folder)
        posix_spawn_file_actions_addchdir_np(&actions, request.working_folder->c_str());

    std::vector<std::string> argv = request.argv;
    // With no argv given, the program path becomes argv[0].
    if (argv.empty())
        argv.push_back(request.program);
    std::vector<char*> arg_pointers = pointers(argv);
    std::vector<std::string> env_text;
    std::vector<char*> env_pointers;
    if (request.environment) {
        // The copy keeps the strings alive until posix_spawn has returned, because env_pointers
        // points into them.
        env_text = *request.environment;
        env_pointers = pointers(env_text);
    }
    pid_t pid = -1;
    // posix_spawn takes `program` as a path and does not search PATH; find_in_path gives the path
    // for a bare name.
    int error = posix_spawn(&pid, request.program.c_str(), &actions, &attributes, arg_pointers.data(),
                            request.environment ? env_pointers.data() : environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawn returns the error number itself rather than setting errno.
    if (error != 0)
        return {-1, error};
    return {pid, 0};
}

std::optional<std::string> find_in_path(const std::string& name)
{
    const char* path = std::getenv("PATH");
    // An unset or empty PATH falls back to the three usual folders.
    std::string folders = path != nullptr && *path != '\0' ? path : "/usr/local/bin:/usr/bin:/bin";
    size_t start = 0;
    // The `<=` lets the text after the last ':' be tried too. Empty entries are skipped, so
    // "/a::/b" tries "/a" and then "/b".
    while (start <= folders.size()) {
        size_t end = folders.find(':', start);
        if (end == std::string::npos)
            end = folders.size();
        std::string folder = folders.substr(start, end - start);
        if (!folder.empty()) {
            std::string candidate = folder + "/" + name;
            if (::access(candidate.c_str(), X_OK) == 0)
                return candidate;
        }
        start = end + 1;
    }
    return std::nullopt;
}

} // namespace rk::platform::unix_io
