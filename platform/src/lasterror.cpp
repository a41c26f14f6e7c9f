// The per-thread last error.
#include <rkplatform/winerror.h>

namespace {
// Each thread starts at ERROR_SUCCESS and sees only the codes it set itself.
thread_local DWORD last_error = ERROR_SUCCESS;
}

RKAPI DWORD GetLastError()
{
    return last_error;
}

RKAPI void SetLastError(DWORD code)
{
    last_error = code;
}
