// Kernel services of the platform: handles, synchronisation, threads, time, files, the loader,
// string resources and debug output.
#pragma once

#include "winerror.h"
#include "wintypes.h"

// Waits.
#define WAIT_OBJECT_0 0x00000000u
#define WAIT_ABANDONED 0x00000080u
#define WAIT_TIMEOUT 0x00000102u
#define WAIT_FAILED 0xFFFFFFFFu

// Access rights used with kernel objects.
#define SYNCHRONIZE 0x00100000u
#define STANDARD_RIGHTS_REQUIRED 0x000F0000u
#define MUTEX_ALL_ACCESS 0x001F0001u
#define EVENT_ALL_ACCESS 0x001F0003u
#define EVENT_MODIFY_STATE 0x0002u
#define GENERIC_READ 0x80000000u
#define GENERIC_WRITE 0x40000000u
#define GENERIC_EXECUTE 0x20000000u
#define GENERIC_ALL 0x10000000u

RKAPI BOOL CloseHandle(HANDLE handle);
RKAPI DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds);
RKAPI DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL wait_all, DWORD milliseconds);

// Events and mutexes; names beginning "Global\" or "Local\" are shared between processes.
RKAPI HANDLE CreateEventW(LPSECURITY_ATTRIBUTES attributes, BOOL manual_reset, BOOL initial_state, LPCWSTR name);
RKAPI HANDLE OpenEventW(DWORD access, BOOL inherit, LPCWSTR name);
RKAPI BOOL SetEvent(HANDLE event);
RKAPI BOOL ResetEvent(HANDLE event);
RKAPI HANDLE CreateMutexW(LPSECURITY_ATTRIBUTES attributes, BOOL initial_owner, LPCWSTR name);
RKAPI HANDLE OpenMutexW(DWORD access, BOOL inherit, LPCWSTR name);
RKAPI BOOL ReleaseMutex(HANDLE mutex);

// Critical sections: an opaque record the caller owns.
typedef struct _RTL_CRITICAL_SECTION {
    void* impl;         // the lock, made by InitializeCriticalSection
    LONG lockCount;     // -1 when free; kept for callers that look at it
    LONG recursionCount; // how often the owner has entered
    HANDLE owningThread; // thread id of the owner, or null
    HANDLE lockSemaphore; // unused
    ULONG_PTR spinCount;  // unused
} CRITICAL_SECTION, *LPCRITICAL_SECTION, *PCRITICAL_SECTION;

RKAPI void InitializeCriticalSection(LPCRITICAL_SECTION section);
RKAPI void EnterCriticalSection(LPCRITICAL_SECTION section);
RKAPI BOOL TryEnterCriticalSection(LPCRITICAL_SECTION section);
RKAPI void LeaveCriticalSection(LPCRITICAL_SECTION section);
RKAPI void DeleteCriticalSection(LPCRITICAL_SECTION section);

RKAPI LONG InterlockedIncrement(LONG volatile* value);
RKAPI LONG InterlockedDecrement(LONG volatile* value);
RKAPI LONG InterlockedExchange(LONG volatile* target, LONG value);
RKAPI LONG InterlockedCompareExchange(LONG volatile* target, LONG exchange, LONG comparand);

// Threads.
typedef DWORD(WINAPI* LPTHREAD_START_ROUTINE)(LPVOID parameter);
#define CREATE_SUSPENDED 0x00000004u
#define STILL_ACTIVE 259u
RKAPI HANDLE CreateThread(LPSECURITY_ATTRIBUTES attributes, SIZE_T stack_size, LPTHREAD_START_ROUTINE start,
                          LPVOID parameter, DWORD flags, LPDWORD thread_id);
RKAPI DWORD ResumeThread(HANDLE thread);
RKAPI BOOL GetExitCodeThread(HANDLE thread, LPDWORD exit_code);
RKAPI DWORD GetCurrentThreadId();
RKAPI DWORD GetCurrentProcessId();
RKAPI void ExitThread(DWORD exit_code);

// Time: one source for sleeps, tick counts and timed waits, scaled by RK_TIME_SCALE.
RKAPI void Sleep(DWORD milliseconds);
RKAPI DWORD GetTickCount();
RKAPI ULONGLONG GetTickCount64();

// Files. Platform paths ("C:\Windows\...") map to files under the system root.
#define CREATE_NEW 1
#define CREATE_ALWAYS 2
#define OPEN_EXISTING 3
#define OPEN_ALWAYS 4
#define TRUNCATE_EXISTING 5
#define FILE_SHARE_READ 0x00000001u
#define FILE_SHARE_WRITE 0x00000002u
#define FILE_SHARE_DELETE 0x00000004u
#define FILE_ATTRIBUTE_READONLY 0x00000001u
#define FILE_ATTRIBUTE_HIDDEN 0x00000002u
#define FILE_ATTRIBUTE_DIRECTORY 0x00000010u
#define FILE_ATTRIBUTE_NORMAL 0x00000080u
#define FILE_ATTRIBUTE_TEMPORARY 0x00000100u
#define FILE_FLAG_DELETE_ON_CLOSE 0x04000000u
#define INVALID_FILE_SIZE 0xFFFFFFFFu
#define INVALID_FILE_ATTRIBUTES 0xFFFFFFFFu
#define FILE_BEGIN 0
#define FILE_CURRENT 1
#define FILE_END 2
#define INVALID_SET_FILE_POINTER 0xFFFFFFFFu

typedef struct _OVERLAPPED OVERLAPPED, *LPOVERLAPPED;

RKAPI HANDLE CreateFileW(LPCWSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES attributes,
                         DWORD disposition, DWORD flags, HANDLE template_file);
RKAPI HANDLE CreateFileA(LPCSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES attributes,
                         DWORD disposition, DWORD flags, HANDLE template_file);
RKAPI BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD to_read, LPDWORD read, LPOVERLAPPED overlapped);
RKAPI BOOL WriteFile(HANDLE file, LPCVOID buffer, DWORD to_write, LPDWORD written, LPOVERLAPPED overlapped);
RKAPI DWORD GetFileSize(HANDLE file, LPDWORD size_high);
RKAPI DWORD SetFilePointer(HANDLE file, LONG distance, LPLONG distance_high, DWORD method);
RKAPI BOOL FlushFileBuffers(HANDLE file);
RKAPI BOOL DeleteFileW(LPCWSTR name);
RKAPI BOOL DeleteFileA(LPCSTR name);
RKAPI BOOL CopyFileW(LPCWSTR existing, LPCWSTR target, BOOL fail_if_exists);
RKAPI BOOL MoveFileExW(LPCWSTR existing, LPCWSTR target, DWORD flags);
RKAPI BOOL CreateDirectoryW(LPCWSTR name, LPSECURITY_ATTRIBUTES attributes);
RKAPI BOOL RemoveDirectoryW(LPCWSTR name);
RKAPI DWORD GetFileAttributesW(LPCWSTR name);
RKAPI DWORD GetFileAttributesA(LPCSTR name);
#define MOVEFILE_REPLACE_EXISTING 0x00000001u

// Folders of the machine, as platform paths.
RKAPI UINT GetSystemDirectoryW(LPWSTR buffer, UINT size);
RKAPI UINT GetSystemDirectoryA(LPSTR buffer, UINT size);
RKAPI UINT GetWindowsDirectoryW(LPWSTR buffer, UINT size);
RKAPI DWORD GetTempPathW(DWORD size, LPWSTR buffer);
RKAPI DWORD GetTempPathA(DWORD size, LPSTR buffer);
RKAPI UINT GetTempFileNameW(LPCWSTR path, LPCWSTR prefix, UINT unique, LPWSTR temp_file_name);
RKAPI DWORD GetModuleFileNameW(HMODULE module, LPWSTR buffer, DWORD size);
RKAPI DWORD GetModuleFileNameA(HMODULE module, LPSTR buffer, DWORD size);

#define CSIDL_COMMON_APPDATA 0x0023
#define CSIDL_COMMON_DOCUMENTS 0x002e
#define CSIDL_WINDOWS 0x0024
#define CSIDL_SYSTEM 0x0025
#define CSIDL_PROGRAM_FILES 0x0026
#define SHGFP_TYPE_CURRENT 0
typedef HRESULT(WINAPI* PFNSHGETFOLDERPATHW)(HWND owner, int folder, HANDLE token, DWORD flags, LPWSTR path);
typedef HRESULT(WINAPI* PFNSHGETFOLDERPATHA)(HWND owner, int folder, HANDLE token, DWORD flags, LPSTR path);
RKAPI HRESULT SHGetFolderPathW(HWND owner, int folder, HANDLE token, DWORD flags, LPWSTR path);
RKAPI HRESULT SHGetFolderPathA(HWND owner, int folder, HANDLE token, DWORD flags, LPSTR path);

// Loader: platform library paths map to our built libraries placed under the system root.
RKAPI HMODULE LoadLibraryW(LPCWSTR file_name);
RKAPI HMODULE LoadLibraryA(LPCSTR file_name);
RKAPI FARPROC GetProcAddress(HMODULE module, LPCSTR proc_name);
RKAPI BOOL FreeLibrary(HMODULE module);

// Entry point a library may export as "DllMain"; the loader calls it with the reasons below at
// the first load and the last release in the process.
#define DLL_PROCESS_DETACH 0
#define DLL_PROCESS_ATTACH 1
#define DLL_THREAD_ATTACH 2
#define DLL_THREAD_DETACH 3
typedef BOOL(WINAPI* PDLL_MAIN)(HINSTANCE instance, DWORD reason, LPVOID reserved);
RKAPI BOOL DisableThreadLibraryCalls(HMODULE module);

// String resources of a loaded library.
RKAPI int LoadStringW(HINSTANCE instance, UINT id, LPWSTR buffer, int buffer_max);

// Debug output, collected in the log file named by RK_DEBUG_LOG (default: the root's debug log).
RKAPI void OutputDebugStringW(LPCWSTR text);
RKAPI void OutputDebugStringA(LPCSTR text);
