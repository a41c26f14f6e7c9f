// Processes: starting programs (CreateProcessW, CreateProcessAsUserW), process handles and exit
// codes, ending the process; the console session, the user's token and environment block. See
// processthreadsapi.h for how a program is found and what it receives.
//
// A started process is waited for by a reaper thread of its own, which records its exit code and
// signals its handles, so no process of ours is ever left a zombie, whether or not anyone holds
// or waits on its handle.
#include "handles.h"
#include "process_unix.h"
#include "sync_objects.h"

#include <rkplatform/processthreadsapi.h>
#include <rkplatform/strings.h>
#include <rkplatform/system.h>
#include <rkplatform/winbase.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <map>
#include <memory>
#include <mutex>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <algorithm>
#include <system_error>
#include <filesystem>

extern char** environ;

namespace rk::platform {

namespace {

// Every process of a root runs in this one logon session, which is the console's.
constexpr DWORD kConsoleSession = 1;
// The longest environment block read from a caller, in units; a block without its final empty
// string ends here rather than running through the caller's memory.
constexpr size_t kMaxEnvironmentUnits = 1u << 20;

class TokenObject final : public KernelObject {
public:
    TokenObject(uid_t uid, TOKEN_TYPE type) : uid(uid), type(type) {}
    const uid_t uid;
    const TOKEN_TYPE type;
};

class ProcessObject final : public WaitableObject {
public:
    explicit ProcessObject(pid_t pid) : pid(pid) {}

    Take try_take(DWORD) override { return ended ? Take::taken : Take::none; }
    void give_back(DWORD, Take) override {}

    // Called by the reaper once the process has ended.
    void finish(DWORD code)
    {
        std::lock_guard guard(sync_lock());
        exit_code = code;
        ended = true;
        wake_waiters();
    }

    const pid_t pid;
    bool ended = false;             // guarded by sync_lock()
    DWORD exit_code = STILL_ACTIVE; // guarded by sync_lock()
};

struct EnvironmentBlocks {
    std::mutex lock; // guards blocks
    std::map<const void*, std::unique_ptr<char16_t[]>> blocks;
};

EnvironmentBlocks& environment_blocks()
{
    static EnvironmentBlocks instance; // process-wide blocks of CreateEnvironmentBlock, guarded by instance.lock
    return instance;
}

struct StartRecord {
    std::mutex lock; // guards starts
    std::vector<std::u16string> starts;
};

StartRecord& start_record()
{
    static StartRecord instance; // process-wide record of process starts, guarded by instance.lock
    return instance;
}

DWORD error_of(int err)
{
    switch (err) {
    case ENOENT:
    case ENOTDIR: return ERROR_FILE_NOT_FOUND;
    case EACCES:
    case EPERM: return ERROR_ACCESS_DENIED;
    case ENOEXEC: return ERROR_BAD_EXE_FORMAT;
    case ENOMEM:
    case EAGAIN: return ERROR_NOT_ENOUGH_MEMORY;
    default: return ERROR_GEN_FAILURE;
    }
}

bool is_blank(char16_t c)
{
    return c == u' ' || c == u'\t';
}

struct CommandLine {
    std::u16string program; // the program as written (a platform path or a bare name)
    std::u16string rest;    // the text after the program's name
};

// The platform's reading of a command line: the first word, in double quotes or up to a blank,
// is the program unless an application name is given; the text after it (blanks skipped) is
// what the program receives.
CommandLine split_command_line(std::u16string_view application, std::u16string_view line)
{
    size_t at = 0;
    while (at < line.size() && is_blank(line[at]))
        ++at;
    std::u16string first;
    if (at < line.size() && line[at] == u'"') {
        size_t close = line.find(u'"', at + 1);
        size_t end = close == std::u16string_view::npos ? line.size() : close;
        first = std::u16string(line.substr(at + 1, end - at - 1));
        at = close == std::u16string_view::npos ? line.size() : close + 1;
    } else {
        size_t end = at;
        while (end < line.size() && !is_blank(line[end]))
            ++end;
        first = std::u16string(line.substr(at, end - at));
        at = end;
    }
    while (at < line.size() && is_blank(line[at]))
        ++at;
    return CommandLine{application.empty() ? first : std::u16string(application), std::u16string(line.substr(at))};
}

// The Linux file of a program named on a command line, or the error that says why there is none.
std::filesystem::path program_file(const std::u16string& program, DWORD& error)
{
    bool bare = program.find_first_of(u"\\/:") == std::u16string::npos;
    std::u16string path = bare ? system_directory() + u"\\" + program : program;
    std::filesystem::path file = map_path(path);
    std::error_code ec;
    if (!std::filesystem::is_regular_file(file, ec)) {
        std::filesystem::path with_extension = map_path(path + u".exe");
        if (!std::filesystem::is_regular_file(with_extension, ec)) {
            error = ERROR_FILE_NOT_FOUND;
            return {};
        }
        file = with_extension;
    }
    if (::access(file.c_str(), X_OK) != 0) {
        error = ERROR_ACCESS_DENIED;
        return {};
    }
    return file;
}

template <class Char>
std::vector<std::string> read_block(const Char* block, bool& complete)
{
    std::vector<std::string> variables;
    complete = false;
    size_t at = 0;
    while (at < kMaxEnvironmentUnits) {
        size_t length = 0;
        while (at + length < kMaxEnvironmentUnits && block[at + length] != 0)
            ++length;
        if (at + length >= kMaxEnvironmentUnits)
            break;
        if (length == 0) {
            complete = true;
            break;
        }
        if constexpr (sizeof(Char) == 2)
            variables.push_back(to_utf8(std::u16string_view(reinterpret_cast<const char16_t*>(block + at), length)));
        else
            variables.push_back(to_utf8(ansi_to_utf16(std::string_view(block + at, length))));
        at += length + 1;
    }
    return variables;
}

void record_start(const std::u16string& command_line)
{
    auto& record = start_record();
    std::lock_guard guard(record.lock);
    record.starts.push_back(command_line);
}

void reap(std::shared_ptr<ProcessObject> process)
{
    int status = 0;
    pid_t done;
    do {
        done = ::waitpid(process->pid, &status, 0);
    } while (done < 0 && errno == EINTR);
    DWORD code = 0;
    if (done == process->pid && WIFEXITED(status))
        code = static_cast<DWORD>(WEXITSTATUS(status));
    else if (done == process->pid && WIFSIGNALED(status))
        code = 128u + static_cast<DWORD>(WTERMSIG(status));
    process->finish(code);
}

BOOL start_process(LPCWSTR application_name, LPWSTR command_line, DWORD creation_flags, LPVOID environment,
                   LPCWSTR current_directory, LPSTARTUPINFOW startup_info, LPPROCESS_INFORMATION information)
{
    std::u16string_view application = wide_view(application_name);
    std::u16string_view line = wide_view(command_line);
    if (startup_info == nullptr || information == nullptr || (application.empty() && line.empty())) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if ((creation_flags & (CREATE_SUSPENDED | DEBUG_PROCESS)) != 0) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return FALSE;
    }
    record_start(line.empty() ? std::u16string(application) : std::u16string(line));
    CommandLine parsed = split_command_line(application, line);
    DWORD error = ERROR_SUCCESS;
    std::filesystem::path file = program_file(parsed.program, error);
    if (file.empty()) {
        SetLastError(error);
        return FALSE;
    }

    unix_io::SpawnRequest request;
    request.program = file.string();
    request.argv.push_back(file.string());
    if (!parsed.rest.empty())
        request.argv.push_back(to_utf8(parsed.rest));
    if (environment != nullptr) {
        bool complete = false;
        request.environment = (creation_flags & CREATE_UNICODE_ENVIRONMENT) != 0
                                  ? read_block(static_cast<const char16_t*>(environment), complete)
                                  : read_block(static_cast<const char*>(environment), complete);
        if (!complete) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return FALSE;
        }
    }
    if (current_directory != nullptr) {
        std::filesystem::path folder = map_path(wide_view(current_directory));
        std::error_code ec;
        if (!std::filesystem::is_directory(folder, ec)) {
            SetLastError(ERROR_DIRECTORY);
            return FALSE;
        }
        request.working_folder = folder.string();
    }

    unix_io::SpawnResult spawned = unix_io::spawn(request);
    if (spawned.pid < 0) {
        SetLastError(error_of(spawned.error));
        return FALSE;
    }
    auto process = std::make_shared<ProcessObject>(spawned.pid);
    try {
        std::thread(reap, process).detach();
    } catch (const std::system_error&) {
        // Without a reaper the handle would never be signalled; wait here instead of leaving a
        // process nobody can wait for.
        reap(process);
    }
    information->hProcess = register_object(process);
    information->hThread = register_object(process);
    information->dwProcessId = static_cast<DWORD>(spawned.pid);
    information->dwThreadId = static_cast<DWORD>(spawned.pid);
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

void add_variable(std::vector<std::string>& variables, const std::string& name, const std::string& value)
{
    std::string prefix = name + "=";
    std::erase_if(variables, [&](const std::string& v) { return v.starts_with(prefix); });
    variables.push_back(prefix + value);
}

// The machine's settings and the desktop session's, which a new logon on this machine sees too.
bool is_session_variable(std::string_view name)
{
    static constexpr std::string_view kSession[] = {
        "DISPLAY", "WAYLAND_DISPLAY", "XDG_RUNTIME_DIR", "XDG_SESSION_TYPE", "DBUS_SESSION_BUS_ADDRESS",
        "XAUTHORITY", "LANG", "LANGUAGE", "LC_ALL", "LC_MESSAGES", "LC_CTYPE", "TZ", "TMPDIR",
    };
    if (name.starts_with("RK_"))
        return true;
    for (auto known : kSession)
        if (name == known)
            return true;
    return false;
}

std::vector<std::string> user_environment(uid_t uid, bool inherit)
{
    std::vector<std::string> variables;
    for (char** e = environ; *e != nullptr; ++e) {
        std::string_view entry(*e);
        size_t equals = entry.find('=');
        if (equals == std::string_view::npos)
            continue;
        if (inherit || is_session_variable(entry.substr(0, equals)))
            variables.emplace_back(entry);
    }
    passwd entry{};
    passwd* found = nullptr;
    std::vector<char> text(16384);
    if (::getpwuid_r(uid, &entry, text.data(), text.size(), &found) == 0 && found != nullptr) {
        add_variable(variables, "HOME", entry.pw_dir);
        add_variable(variables, "USER", entry.pw_name);
        add_variable(variables, "LOGNAME", entry.pw_name);
        add_variable(variables, "SHELL", entry.pw_shell != nullptr && *entry.pw_shell ? entry.pw_shell : "/bin/sh");
    }
    if (!inherit)
        add_variable(variables, "PATH", "/usr/local/bin:/usr/bin:/bin");
    return variables;
}

} // namespace

HINSTANCE program_instance()
{
    static void* const program = ::dlopen(nullptr, RTLD_NOW); // the program; set once, never changed
    return static_cast<HINSTANCE>(program);
}

std::vector<std::u16string> recorded_process_starts()
{
    auto& record = start_record();
    std::lock_guard guard(record.lock);
    return record.starts;
}

void clear_recorded_process_starts()
{
    auto& record = start_record();
    std::lock_guard guard(record.lock);
    record.starts.clear();
}

} // namespace rk::platform

using namespace rk::platform;

RKAPI BOOL CreateProcessW(LPCWSTR application_name, LPWSTR command_line, LPSECURITY_ATTRIBUTES, LPSECURITY_ATTRIBUTES,
                          BOOL, DWORD creation_flags, LPVOID environment, LPCWSTR current_directory,
                          LPSTARTUPINFOW startup_info, LPPROCESS_INFORMATION process_information)
{
    return start_process(application_name, command_line, creation_flags, environment, current_directory,
                         startup_info, process_information);
}

RKAPI BOOL CreateProcessAsUserW(HANDLE token, LPCWSTR application_name, LPWSTR command_line, LPSECURITY_ATTRIBUTES,
                                LPSECURITY_ATTRIBUTES, BOOL, DWORD creation_flags, LPVOID environment,
                                LPCWSTR current_directory, LPSTARTUPINFOW startup_info,
                                LPPROCESS_INFORMATION process_information)
{
    auto user = lookup_as<TokenObject>(token);
    if (!user || user->type != TokenPrimary) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // A process here can only be started as the user running this one.
    if (user->uid != ::geteuid()) {
        SetLastError(ERROR_PRIVILEGE_NOT_HELD);
        return FALSE;
    }
    return start_process(application_name, command_line, creation_flags, environment, current_directory,
                         startup_info, process_information);
}

RKAPI BOOL GetExitCodeProcess(HANDLE process, LPDWORD exit_code)
{
    auto object = lookup_as<ProcessObject>(process);
    if (!object || exit_code == nullptr) {
        SetLastError(object ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE);
        return FALSE;
    }
    std::lock_guard guard(sync_lock());
    *exit_code = object->exit_code;
    return TRUE;
}

RKAPI void ExitProcess(UINT exit_code)
{
    // Destructors of the process's objects would run while its other threads still use them, so
    // the process ends without running any.
    std::fflush(nullptr);
    ::_exit(static_cast<int>(exit_code));
}

RKAPI DWORD WTSGetActiveConsoleSessionId()
{
    return kConsoleSession;
}

RKAPI BOOL WTSQueryUserToken(ULONG session_id, PHANDLE token)
{
    if (token == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *token = nullptr;
    if (session_id != kConsoleSession) {
        SetLastError(ERROR_NO_TOKEN);
        return FALSE;
    }
    *token = register_object(std::make_shared<TokenObject>(::geteuid(), TokenPrimary));
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

RKAPI BOOL DuplicateTokenEx(HANDLE existing_token, DWORD, LPSECURITY_ATTRIBUTES,
                            SECURITY_IMPERSONATION_LEVEL impersonation_level, TOKEN_TYPE token_type,
                            PHANDLE new_token)
{
    auto existing = lookup_as<TokenObject>(existing_token);
    if (!existing) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (new_token == nullptr || (token_type != TokenPrimary && token_type != TokenImpersonation) ||
        impersonation_level < SecurityAnonymous || impersonation_level > SecurityDelegation) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *new_token = register_object(std::make_shared<TokenObject>(existing->uid, token_type));
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

RKAPI BOOL CreateEnvironmentBlock(LPVOID* environment, HANDLE token, BOOL inherit)
{
    if (environment == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *environment = nullptr;
    uid_t uid = ::geteuid();
    if (token != nullptr) {
        auto user = lookup_as<TokenObject>(token);
        if (!user) {
            SetLastError(ERROR_INVALID_HANDLE);
            return FALSE;
        }
        uid = user->uid;
    }
    std::u16string text;
    for (const std::string& variable : user_environment(uid, inherit != FALSE)) {
        text += to_utf16(variable);
        text += u'\0';
    }
    text += u'\0';
    auto block = std::make_unique<char16_t[]>(text.size());
    std::copy(text.begin(), text.end(), block.get());
    auto& blocks = environment_blocks();
    std::lock_guard guard(blocks.lock);
    *environment = block.get();
    blocks.blocks.emplace(block.get(), std::move(block));
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

RKAPI BOOL DestroyEnvironmentBlock(LPVOID environment)
{
    auto& blocks = environment_blocks();
    std::lock_guard guard(blocks.lock);
    if (blocks.blocks.erase(environment) == 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    return TRUE;
}
