// Processes, the user's token and logon session, and the user's environment block: what starting
// a program in the interactive user's session takes.
//
// Every process of a system root runs in one logon session, the console session, as the user
// running it. A started program is looked for as the platform looks: the command line's first
// word (quoted or not) is a platform path, mapped onto the root; a bare name is taken from the
// system folder, and ".exe" may be left off. Programs of the package are our built Linux programs,
// placed under their platform names by installing; the text after the program's name is handed
// to it as one argument, exactly as written, which is how a program of the platform reads its
// command line.
#pragma once

#include "winbase.h"
#include "wintypes.h"

#include <string>
#include <vector>

#define MAXIMUM_ALLOWED 0x02000000u
#define TOKEN_ASSIGN_PRIMARY 0x0001u
#define TOKEN_DUPLICATE 0x0002u
#define TOKEN_QUERY 0x0008u
#define TOKEN_ALL_ACCESS 0x000F01FFu

#ifndef ERROR_NO_TOKEN
#define ERROR_NO_TOKEN 1008L
#endif
#ifndef ERROR_PRIVILEGE_NOT_HELD
#define ERROR_PRIVILEGE_NOT_HELD 1314L
#endif

typedef enum _SECURITY_IMPERSONATION_LEVEL {
    SecurityAnonymous = 0,
    SecurityIdentification = 1,
    SecurityImpersonation = 2,
    SecurityDelegation = 3,
} SECURITY_IMPERSONATION_LEVEL;

typedef enum _TOKEN_TYPE {
    TokenPrimary = 1,
    TokenImpersonation = 2,
} TOKEN_TYPE;

// Creation flags.
#define DEBUG_PROCESS 0x00000001u
#define DETACHED_PROCESS 0x00000008u
#define CREATE_NEW_CONSOLE 0x00000010u
#define NORMAL_PRIORITY_CLASS 0x00000020u
#define CREATE_NEW_PROCESS_GROUP 0x00000200u
#define CREATE_UNICODE_ENVIRONMENT 0x00000400u
#define CREATE_NO_WINDOW 0x08000000u

typedef struct _STARTUPINFOW {
    DWORD cb;               // size of this record
    LPWSTR lpReserved;      // null
    LPWSTR lpDesktop;       // window station and desktop ("winsta0\default"); one desktop here
    LPWSTR lpTitle;         // console title
    DWORD dwX;              // window position and size, when dwFlags says so
    DWORD dwY;
    DWORD dwXSize;
    DWORD dwYSize;
    DWORD dwXCountChars;    // console buffer size
    DWORD dwYCountChars;
    DWORD dwFillAttribute;  // console colours
    DWORD dwFlags;          // STARTF_* bits
    WORD wShowWindow;       // how the first window is shown
    WORD cbReserved2;       // 0
    LPBYTE lpReserved2;     // null
    HANDLE hStdInput;       // standard handles, with STARTF_USESTDHANDLES
    HANDLE hStdOutput;
    HANDLE hStdError;
} STARTUPINFOW, *LPSTARTUPINFOW;

typedef struct _PROCESS_INFORMATION {
    HANDLE hProcess;   // the new process; signalled when it has ended
    HANDLE hThread;    // its first thread; signalled when the process has ended
    DWORD dwProcessId; // its process id
    DWORD dwThreadId;  // its first thread's id
} PROCESS_INFORMATION, *LPPROCESS_INFORMATION;

RKAPI BOOL CreateProcessW(LPCWSTR application_name, LPWSTR command_line, LPSECURITY_ATTRIBUTES process_attributes,
                          LPSECURITY_ATTRIBUTES thread_attributes, BOOL inherit_handles, DWORD creation_flags,
                          LPVOID environment, LPCWSTR current_directory, LPSTARTUPINFOW startup_info,
                          LPPROCESS_INFORMATION process_information);
// As CreateProcessW, for the user of `token` (a primary token of this machine's user).
RKAPI BOOL CreateProcessAsUserW(HANDLE token, LPCWSTR application_name, LPWSTR command_line,
                                LPSECURITY_ATTRIBUTES process_attributes, LPSECURITY_ATTRIBUTES thread_attributes,
                                BOOL inherit_handles, DWORD creation_flags, LPVOID environment,
                                LPCWSTR current_directory, LPSTARTUPINFOW startup_info,
                                LPPROCESS_INFORMATION process_information);
RKAPI BOOL GetExitCodeProcess(HANDLE process, LPDWORD exit_code);
// Ends the process at once with `exit_code`: its other threads end with it, wherever they are,
// and nothing of the process runs after them (buffered standard output is written first).
RKAPI __attribute__((noreturn)) void ExitProcess(UINT exit_code);

// The console session and its user's token.
RKAPI DWORD WTSGetActiveConsoleSessionId();
RKAPI BOOL WTSQueryUserToken(ULONG session_id, PHANDLE token);
RKAPI BOOL DuplicateTokenEx(HANDLE existing_token, DWORD desired_access, LPSECURITY_ATTRIBUTES attributes,
                            SECURITY_IMPERSONATION_LEVEL impersonation_level, TOKEN_TYPE token_type,
                            PHANDLE new_token);

// The environment a new logon of the token's user gets (UTF-16 "NAME=value" strings, the last
// followed by an empty one): the user's identity, the settings of this machine (RK_*) and of the
// user's desktop session; with `inherit` the calling process's own variables too.
RKAPI BOOL CreateEnvironmentBlock(LPVOID* environment, HANDLE token, BOOL inherit);
RKAPI BOOL DestroyEnvironmentBlock(LPVOID environment);

namespace rk::platform {

// The module handle of the running program, which a program of the platform receives as its
// instance at start (the first argument of its entry).
HINSTANCE program_instance();

// Command lines of the processes this process has tried to start (CreateProcessW,
// CreateProcessAsUserW, ShellExecuteW), oldest first, whether or not the start succeeded.
std::vector<std::u16string> recorded_process_starts();
void clear_recorded_process_starts();

} // namespace rk::platform
