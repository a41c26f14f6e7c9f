// Starting the tray client in the console user's session: the session's user token, made a
// primary token, the user's own environment, and the client of the system directory.
#include "server.h"

#include <rkplatform/processthreadsapi.h>
#include <rkplatform/strings.h>
#include <rkplatform/winbase.h>

#include <optional>
#include <string>

namespace rk::notify::server {

namespace {

typedef DWORD(WINAPI* PFN_WTS_GET_ACTIVE_CONSOLE_SESSION_ID)();
typedef BOOL(WINAPI* PFN_WTS_QUERY_USER_TOKEN)(ULONG session_id, PHANDLE token);

constexpr UINT kPathUnits = 1024;
constexpr char16_t kClientFile[] = u"rkAsyncUIClient.exe";

// The console session's number (0 when the system has no such function); nothing when Kernel32
// cannot be loaded.
std::optional<DWORD> console_session()
{
    DWORD session = 0;
    HMODULE kernel = LoadLibraryW(u"Kernel32.dll");
    if (kernel == nullptr)
        return std::nullopt;
    auto get_session = reinterpret_cast<PFN_WTS_GET_ACTIVE_CONSOLE_SESSION_ID>(
        GetProcAddress(kernel, "WTSGetActiveConsoleSessionId"));
    if (get_session != nullptr)
        session = get_session();
    FreeLibrary(kernel);
    return session;
}

} // namespace

void start_client_in_console_session()
{
    std::optional<DWORD> session = console_session();
    if (!session)
        return;

    HMODULE wts = LoadLibraryW(u"Wtsapi32.dll");
    if (wts == nullptr)
        return;
    HANDLE user_token = nullptr;
    auto query_token = reinterpret_cast<PFN_WTS_QUERY_USER_TOKEN>(GetProcAddress(wts, "WTSQueryUserToken"));
    if (query_token != nullptr)
        query_token(*session, &user_token);
    FreeLibrary(wts);

    HANDLE primary_token = nullptr;
    DuplicateTokenEx(user_token, MAXIMUM_ALLOWED, nullptr, SecurityIdentification, TokenPrimary, &primary_token);

    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    WCHAR desktop[] = u"winsta0\\default";
    startup.lpDesktop = desktop;

    LPVOID environment = nullptr;
    DWORD flags = NORMAL_PRIORITY_CLASS | CREATE_NEW_CONSOLE;
    if (CreateEnvironmentBlock(&environment, primary_token, FALSE))
        flags |= CREATE_UNICODE_ENVIRONMENT;
    else
        environment = nullptr;

    WCHAR system_directory[kPathUnits];
    UINT length = GetSystemDirectoryW(system_directory, kPathUnits);
    if (length != 0 && length < kPathUnits) {
        std::u16string text = u"\"" + std::u16string(system_directory, length) + u"\\" + kClientFile + u"\"";
        WCHAR command_line[kPathUnits];
        // A command line that would not fit would name another program.
        if (text.size() < kPathUnits) {
            rk::platform::wide_copy(command_line, kPathUnits, text);
            PROCESS_INFORMATION process{};
            if (CreateProcessAsUserW(primary_token, nullptr, command_line, nullptr, nullptr, FALSE, flags, environment,
                                     nullptr, &startup, &process)) {
                // Nothing waits for the client; its handles are not kept.
                CloseHandle(process.hThread);
                CloseHandle(process.hProcess);
            }
        }
    }

    if (user_token != nullptr)
        CloseHandle(user_token);
    if (primary_token != nullptr)
        CloseHandle(primary_token);
    if (environment != nullptr)
        DestroyEnvironmentBlock(environment);
}

} // namespace rk::notify::server
