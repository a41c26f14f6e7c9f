// File calls on platform paths.
#include "test_root.h"

#include <rkplatform/strings.h>
#include <rkplatform/system.h>
#include <rkplatform/windows.h>

#include <cstdio>
#include <fstream>

namespace fs = std::filesystem;
using namespace rk::platform;

using Files = rk::test::RootTest;

namespace {

// Builds "<folder>\<name>" the way the package formats it with "%s\\name".
std::u16string in_folder(int csidl, const char* name)
{
    WCHAR folder[MAX_PATH];
    EXPECT_EQ(SHGetFolderPathW(nullptr, csidl, nullptr, SHGFP_TYPE_CURRENT, folder), S_OK);
    char path[MAX_PATH * 2];
    // The path is assembled as UTF-8 and converted back, so the result also checks that the
    // conversions round-trip. snprintf truncates anything longer than the buffer.
    std::snprintf(path, sizeof path, "%s\\%s", to_utf8(wide_view(folder)).c_str(), name);
    return to_utf16(path);
}

} // namespace

TEST_F(Files, TwoCasingsOfTheRibbonFileReachOneFile)
{
    // Both names differ only in the case of the extension, and the test requires them to open the
    // same file.
    std::u16string upper = in_folder(CSIDL_COMMON_DOCUMENTS, "rkrib.INI");
    std::u16string lower = in_folder(CSIDL_COMMON_DOCUMENTS, "rkrib.ini");

    HANDLE out = CreateFileW(upper.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(out, INVALID_HANDLE_VALUE);
    // The lines end in carriage returns alone. Lengths use sizeof - 1 so the terminating NUL is
    // never written.
    const char text[] = "Ribbon=2\rModel=820\r";
    DWORD written = 0;
    ASSERT_TRUE(WriteFile(out, text, sizeof text - 1, &written, nullptr));
    EXPECT_EQ(written, sizeof text - 1);
    ASSERT_TRUE(CloseHandle(out));

    HANDLE in = CreateFileW(lower.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(in, INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetFileSize(in, nullptr), sizeof text - 1);
    char back[64] = {};
    DWORD read = 0;
    ASSERT_TRUE(ReadFile(in, back, sizeof back, &read, nullptr));
    EXPECT_EQ(std::string(back, read), text);
    CloseHandle(in);

    // Only one file exists in the folder.
    int files = 0;
    // The mapped folder must hold exactly one entry spelled either way, so a second, differently
    // cased copy was not created.
    for (auto& entry : fs::directory_iterator(map_path(common_documents())))
        files += entry.path().filename().string() == "rkrib.INI" || entry.path().filename().string() == "rkrib.ini";
    EXPECT_EQ(files, 1);
}

TEST_F(Files, OpenErrorsCarryThePlatformCodes)
{
    struct Case {
        std::u16string path;
        DWORD disposition;
        DWORD error;
    };
    std::u16string existing = u"C:\\ProgramData\\exists.bin";
    // map_path turns the platform path into the host path, so the file can be created directly,
    // without the calls under test.
    std::ofstream(map_path(existing)) << "x";
    const Case cases[] = {
        {u"C:\\ProgramData\\missing.bin", OPEN_EXISTING, ERROR_FILE_NOT_FOUND},
        {u"C:\\ProgramData\\NoFolder\\x.bin", CREATE_ALWAYS, ERROR_PATH_NOT_FOUND},
        {existing, CREATE_NEW, ERROR_FILE_EXISTS},
        {u"C:\\ProgramData", OPEN_EXISTING, ERROR_ACCESS_DENIED},
    };
    for (const auto& c : cases) {
        SetLastError(rk::test::kLastErrorSentinel);
        EXPECT_EQ(CreateFileW(c.path.c_str(), GENERIC_READ, 0, nullptr, c.disposition, 0, nullptr), INVALID_HANDLE_VALUE);
        EXPECT_EQ(GetLastError(), c.error) << to_utf8(c.path);
    }
    HANDLE again = CreateFileW(existing.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(again, INVALID_HANDLE_VALUE);
    // CREATE_ALWAYS over an existing file succeeds, yet sets ERROR_ALREADY_EXISTS as its last
    // error.
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
    CloseHandle(again);
}

TEST_F(Files, ClosedOrUnknownHandlesAreRefused)
{
    HANDLE file = CreateFileW(u"C:\\ProgramData\\a.bin", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_TRUE(CloseHandle(file));
    DWORD written = 7;
    SetLastError(rk::test::kLastErrorSentinel);
    // A write on a closed handle fails and resets the count from 7 to 0. A second close of that
    // handle fails as well.
    EXPECT_FALSE(WriteFile(file, "x", 1, &written, nullptr));
    EXPECT_EQ(written, 0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    EXPECT_FALSE(CloseHandle(file));
}

TEST_F(Files, TempFileNamesAreClaimedOnce)
{
    WCHAR temp[MAX_PATH];
    DWORD length = GetTempPathW(MAX_PATH, temp);
    ASSERT_GT(length, 0u);
    // The returned length leaves out the NUL, and the temp path ends in a backslash.
    EXPECT_EQ(temp[length - 1], u'\\');
    // A buffer too small gets back the size it would need, counting the NUL, which is length + 1.
    EXPECT_EQ(GetTempPathW(3, temp), length + 1); // too small: size needed

    WCHAR first[MAX_PATH];
    WCHAR second[MAX_PATH];
    // A unique value of 0 makes each call claim a new name and create its file. Two calls
    // therefore return different numbers, and the first file exists afterwards.
    UINT a = GetTempFileNameW(temp, u"QVC", 0, first);
    UINT b = GetTempFileNameW(temp, u"QVC", 0, second);
    ASSERT_NE(a, 0u);
    ASSERT_NE(b, 0u);
    EXPECT_NE(a, b);
    EXPECT_TRUE(wide_view(first).find(u"\\QVC") != std::u16string_view::npos);
    EXPECT_TRUE(wide_view(first).ends_with(u".TMP"));
    EXPECT_TRUE(fs::exists(map_path(wide_view(first))));

    SetLastError(rk::test::kLastErrorSentinel);
    EXPECT_EQ(GetTempFileNameW(u"C:\\NoSuchFolder", u"QVC", 0, first), 0u);
    // A temp folder that does not exist gives 0 with ERROR_DIRECTORY.
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DIRECTORY));
}

TEST_F(Files, DeleteAndAttributes)
{
    std::u16string path = u"C:\\ProgramData\\gone.txt";
    std::ofstream(map_path(path)) << "x";
    // Path names match regardless of case: upper-case lookups find the file, and DeleteFileA
    // removes it through a lower-case drive.
    EXPECT_EQ(GetFileAttributesW(u"C:\\PROGRAMDATA\\GONE.TXT"), static_cast<DWORD>(FILE_ATTRIBUTE_NORMAL));
    EXPECT_EQ(GetFileAttributesW(u"C:\\ProgramData"), static_cast<DWORD>(FILE_ATTRIBUTE_DIRECTORY));
    EXPECT_TRUE(DeleteFileA("c:\\programdata\\GONE.txt"));
    SetLastError(rk::test::kLastErrorSentinel);
    EXPECT_FALSE(DeleteFileW(path.c_str()));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    // After deletion, both a second delete and the attribute query report the file as absent.
    EXPECT_EQ(GetFileAttributesW(path.c_str()), INVALID_FILE_ATTRIBUTES);
}

TEST_F(Files, FolderQueries)
{
    WCHAR buffer[MAX_PATH];
    // The 19 characters of C:\Windows\System32 are returned without the NUL. A 5-character buffer
    // instead gets back 20, the size needed including it.
    EXPECT_EQ(GetSystemDirectoryW(buffer, MAX_PATH), 19u);
    EXPECT_EQ(wide_view(buffer), u"C:\\Windows\\System32");
    EXPECT_EQ(GetSystemDirectoryW(buffer, 5), 20u);
    EXPECT_EQ(SHGetFolderPathW(nullptr, CSIDL_COMMON_APPDATA, nullptr, 0, buffer), S_OK);
    EXPECT_EQ(wide_view(buffer), u"C:\\ProgramData");
    // A folder identifier outside those handled is refused with E_INVALIDARG.
    EXPECT_EQ(SHGetFolderPathW(nullptr, 0x7F, nullptr, 0, buffer), E_INVALIDARG);
}
