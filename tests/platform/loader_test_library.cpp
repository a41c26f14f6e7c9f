// A small library for the loader tests: counts its process attach and detach calls and
// answers one exported function.
#include <rkplatform/windows.h>

namespace {
int attaches = 0;
int detaches = 0;
}

RKAPI BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID)
{
    if (reason == DLL_PROCESS_ATTACH)
        ++attaches;
    if (reason == DLL_PROCESS_DETACH)
        ++detaches;
    return TRUE;
}

RKAPI int LoaderTestAttaches()
{
    return attaches;
}

RKAPI int LoaderTestDetaches()
{
    return detaches;
}
