// A small command-line tool the spooler tests start as a second process on the root in RK_ROOT:
//
//   spool_probe <printer> pause|resume|delete <job>   controls the job through SetJobW
//   spool_probe <printer> status <job>                prints the job's status bits (GetJobW)
//
// Errors print "error <code>" and exit with 1.
#include <rkplatform/strings.h>
#include <rkplatform/winspool.h>
#include <rkplatform/winspool_info.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

using namespace rk::platform;

namespace {

int fail(DWORD code)
{
    std::printf("error %lu\n", static_cast<unsigned long>(code));
    return 1;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 4)
        return fail(ERROR_INVALID_PARAMETER);
    std::u16string name = to_utf16(argv[1]);
    std::string_view action = argv[2];
    DWORD job = static_cast<DWORD>(std::strtoul(argv[3], nullptr, 10));
    HANDLE printer = nullptr;
    if (!OpenPrinterW(name.data(), &printer, nullptr))
        return fail(GetLastError());
    int result = 0;
    if (action == "status") {
        std::vector<uint64_t> buffer(256);
        DWORD needed = 0;
        if (GetJobW(printer, job, 1, reinterpret_cast<LPBYTE>(buffer.data()),
                    static_cast<DWORD>(buffer.size() * sizeof(uint64_t)), &needed))
            std::printf("%lu\n", static_cast<unsigned long>(reinterpret_cast<const JOB_INFO_1W*>(buffer.data())->Status));
        else
            result = fail(GetLastError());
    } else {
        DWORD command = action == "pause"    ? JOB_CONTROL_PAUSE
                        : action == "resume" ? JOB_CONTROL_RESUME
                        : action == "delete" ? JOB_CONTROL_DELETE
                                             : 0;
        if (command == 0)
            result = fail(ERROR_INVALID_PARAMETER);
        else if (!SetJobW(printer, job, 0, nullptr, command))
            result = fail(GetLastError());
    }
    ClosePrinter(printer);
    return result;
}
