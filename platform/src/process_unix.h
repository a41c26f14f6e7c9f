// The Linux calls behind the notification service, the desktop model and process creation:
// owned descriptors, whole writes, peer credentials, file names made safe, and spawning programs.
// Each system call is wrapped here once and reports errno as a value.
#pragma once

#include <rkplatform/wintypes.h>

#include <cstddef>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <sys/un.h>
#include <utility>
#include <vector>

namespace rk::platform::unix_io {

// A descriptor closed with the object.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    ~UniqueFd() { reset(); }
    UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept
    {
        if (this != &other) {
            reset();
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;

    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    void reset();
    // Gives the descriptor up to the caller, who closes it.
    int release() { return std::exchange(fd_, -1); }

private:
    int fd_ = -1;
};

// Writes all of `bytes` to a socket or pipe; a peer that has gone gives false, never SIGPIPE.
bool send_all(int fd, std::span<const std::byte> bytes);

// Reads what is there without waiting: the bytes read, 0 at end of stream, -1 with nothing to read
// yet, -2 on a failure.
ssize_t read_some(int fd, std::span<std::byte> buffer);

// The platform's error code for an errno of a file or socket call.
DWORD error_of_errno(int err);

// The address of the socket file `leaf` in the folder open as `dir_fd`. Going through the
// descriptor keeps the address short whatever the length of the root's path.
sockaddr_un socket_address(int dir_fd, const std::string& leaf);

// An eventfd for waking a poll loop, and the two halves of using it.
UniqueFd make_wake_fd();
void ring(int wake_fd);
void drain(int wake_fd);

// The user id of the process at the other end of a connected Unix socket.
std::optional<uid_t> peer_uid(int fd);
// Whether a peer may talk to this process: the same user, or the system (root) on either side.
bool peer_trusted(uid_t peer);

// Whether the process `pid` still runs (a zombie counts as ended).
bool process_alive(pid_t pid);

// The longest name safe_leaf gives unless told otherwise: well below the file system's 255 bytes.
constexpr size_t kMaxSafeLeaf = 120;

// A file name for outside text (a printer name, an object name): `prefix` (kept as it is), then
// the text with letters, digits, '-' and '_' kept and every other byte of its UTF-8 form written
// as %XX, so it can never name another folder; a name longer than `max` is cut and ends in '~' and
// a hash of the whole. With `fold_case` names that differ only in letter case give one file name.
std::string safe_leaf(std::u16string_view text, bool fold_case, std::string_view prefix = {},
                      size_t max = kMaxSafeLeaf);

// A folder of the run folder, made with access for the owner only.
std::filesystem::path private_run_folder(const std::string& name);

// Replaces `file` by `content` as one step (a temporary file renamed into place).
bool write_file_atomically(const std::filesystem::path& file, std::string_view content);
std::optional<std::string> read_file(const std::filesystem::path& file);

// Starting a program without a shell: `argv` as given (argv[0] first), the environment given (or
// this process's), an optional working folder and an optional descriptor for its standard output.
struct SpawnRequest {
    std::string program;
    std::vector<std::string> argv;
    std::optional<std::vector<std::string>> environment;
    std::optional<std::string> working_folder;
    int stdout_fd = -1;
};
// The new process's id, or the errno of the failure.
struct SpawnResult {
    pid_t pid = -1;
    int error = 0;
};
SpawnResult spawn(const SpawnRequest& request);

// The first executable file `name` in the folders of PATH.
std::optional<std::string> find_in_path(const std::string& name);

} // namespace rk::platform::unix_io
