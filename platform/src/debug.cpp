// Debug output: every line goes to one log file that tests and people can read, and to the
// standard error stream when RK_DEBUG_STDERR is set.
#include <rkplatform/strings.h>
#include <rkplatform/system.h>
#include <rkplatform/winbase.h>

#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace rk::platform {

std::filesystem::path debug_log_path()
{
    if (const char* env = std::getenv("RK_DEBUG_LOG"); env != nullptr && *env != '\0')
        return std::filesystem::path(env);
    return run_folder() / "debug.log";
}

std::string read_debug_log()
{
    std::ifstream in(debug_log_path(), std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

namespace {

void write_debug(std::string line)
{
    if (line.empty() || line.back() != '\n')
        line.push_back('\n');
    // One write of an O_APPEND file: lines of several threads and processes never interleave.
    int fd = ::open(debug_log_path().c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd >= 0) {
        ssize_t ignored = ::write(fd, line.data(), line.size());
        (void)ignored;
        ::close(fd);
    }
    if (std::getenv("RK_DEBUG_STDERR") != nullptr) {
        ssize_t ignored = ::write(STDERR_FILENO, line.data(), line.size());
        (void)ignored;
    }
}

} // namespace

} // namespace rk::platform

RKAPI void OutputDebugStringW(LPCWSTR text)
{
    DWORD saved = GetLastError();
    rk::platform::write_debug(rk::platform::to_utf8(rk::platform::wide_view(text)));
    SetLastError(saved);
}

RKAPI void OutputDebugStringA(LPCSTR text)
{
    DWORD saved = GetLastError();
    rk::platform::write_debug(text == nullptr ? std::string() : rk::platform::to_utf8(rk::platform::ansi_to_utf16(text)));
    SetLastError(saved);
}
