// The loader: platform library paths, the platform's own libraries, process attach and detach.
#include "test_root.h"

#include <rkplatform/system.h>
#include <rkplatform/windows.h>

#include <dlfcn.h>

using Loader = rk::test::RootTest;

namespace {

// The platform path at which place_library puts the test library. Both load tests reach it only
// through this name.
constexpr char16_t kPath[] = u"C:\\Windows\\System32\\spool\\drivers\\x64\\3\\rkloadertest.dll";
using CountFn = int (*)();

} // namespace

TEST_F(Loader, LoadsAPlacedLibraryAndCallsItsEntryOnceEachWay)
{
    rk::test::place_library("librkloadertest.so", kPath);
    HMODULE first = LoadLibraryW(kPath);
    ASSERT_NE(first, nullptr) << GetLastError();
    // The same path in different case returns the same module, so the second load only adds a
    // reference. DllMain must still have seen exactly one attach.
    HMODULE second = LoadLibraryA("c:\\windows\\system32\\spool\\DRIVERS\\x64\\3\\RKLOADERTEST.DLL");
    EXPECT_EQ(first, second);
    auto attaches = reinterpret_cast<CountFn>(GetProcAddress(first, "LoaderTestAttaches"));
    auto detaches = reinterpret_cast<CountFn>(GetProcAddress(first, "LoaderTestDetaches"));
    ASSERT_NE(attaches, nullptr);
    ASSERT_NE(detaches, nullptr);
    EXPECT_EQ(attaches(), 1);
    // Freeing one of the two references leaves the library loaded, so no detach has run yet.
    EXPECT_TRUE(FreeLibrary(second));
    EXPECT_EQ(detaches(), 0);

    WCHAR name[MAX_PATH];
    // The module name is the path as first loaded, not the upper-case spelling of the second load.
    ASSERT_GT(GetModuleFileNameW(first, name, MAX_PATH), 0u);
    EXPECT_EQ(std::u16string_view(name), std::u16string_view(kPath));

    // The library stays mapped through a load of our own, so the count can be read after the
    // last FreeLibrary of the platform's loader.
    void* keep = dlopen(rk::platform::map_path(kPath).c_str(), RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(keep, nullptr);
    // Dropping the last platform reference runs the detach once.
    EXPECT_TRUE(FreeLibrary(first));
    EXPECT_EQ(detaches(), 1);
    dlclose(keep);
}

TEST_F(Loader, MissingLibrariesAndNamesFail)
{
    // The sentinel is set before each failing call so the test can see that the call itself set
    // the error code.
    SetLastError(rk::test::kLastErrorSentinel);
    EXPECT_EQ(LoadLibraryW(u"C:\\Windows\\System32\\nothere.dll"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));

    rk::test::place_library("librkloadertest.so", kPath);
    HMODULE module = LoadLibraryW(kPath);
    ASSERT_NE(module, nullptr);
    SetLastError(rk::test::kLastErrorSentinel);
    EXPECT_EQ(GetProcAddress(module, "NoSuchExport"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PROC_NOT_FOUND));
    EXPECT_TRUE(FreeLibrary(module));
    SetLastError(rk::test::kLastErrorSentinel);
    // A handle that has already been freed fails a second time with ERROR_INVALID_HANDLE.
    EXPECT_FALSE(FreeLibrary(module));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

// Names of platform libraries resolve to this layer's own implementations. SHGetFolderPathW maps
// the common documents folder to C:\Users\Public\Documents, and Kernel32 exports GetTickCount.
TEST_F(Loader, PlatformLibrariesAnswerWithThisLayer)
{
    HMODULE folder = LoadLibraryW(u"SHFolder.dll");
    ASSERT_NE(folder, nullptr);
    auto get_folder = reinterpret_cast<PFNSHGETFOLDERPATHW>(GetProcAddress(folder, "SHGetFolderPathW"));
    ASSERT_NE(get_folder, nullptr);
    WCHAR path[MAX_PATH];
    EXPECT_EQ(get_folder(nullptr, CSIDL_COMMON_DOCUMENTS, nullptr, 0, path), S_OK);
    EXPECT_EQ(std::u16string_view(path), u"C:\\Users\\Public\\Documents");
    EXPECT_TRUE(FreeLibrary(folder));

    HMODULE kernel = LoadLibraryW(u"Kernel32.dll");
    ASSERT_NE(kernel, nullptr);
    EXPECT_NE(GetProcAddress(kernel, "GetTickCount"), nullptr);
    EXPECT_TRUE(FreeLibrary(kernel));
}
