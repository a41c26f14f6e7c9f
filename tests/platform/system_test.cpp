// The system root and the mapping of platform paths onto it.
#include "test_root.h"

#include <rkplatform/system.h>

#include <fstream>

namespace fs = std::filesystem;
using namespace rk::platform;

using SystemRoot = rk::test::RootTest;

TEST_F(SystemRoot, PlatformFoldersLieUnderTheRoot)
{
    // system_root is the absolute form of the fixture's root directory.
    EXPECT_EQ(system_root(), fs::absolute(root_.path()));
    // The "\\3" subfolder of the driver directory must exist too. Each folder must map to an
    // existing directory, and the rfind(…, 0) == 0 test checks that its mapped path starts with
    // the root.
    const std::u16string folders[] = {system_directory(), driver_directory() + u"\\3", temp_directory(),
                                      common_documents(), common_app_data()};
    for (const auto& folder : folders) {
        fs::path mapped = map_path(folder);
        EXPECT_TRUE(fs::is_directory(mapped)) << mapped;
        EXPECT_EQ(mapped.string().rfind(root_.path().string(), 0), 0u) << mapped;
    }
}

TEST_F(SystemRoot, NamesMatchExistingEntriesWithoutCase)
{
    fs::path created = map_path(u"C:\\Users\\Public\\Documents\\rkrib.INI");
    std::ofstream(created) << "Ribbon=2\r";
    struct Case {
        std::u16string path;
    };
    const Case spellings[] = {
        {u"C:\\Users\\Public\\Documents\\rkrib.ini"},
        {u"c:\\users\\public\\documents\\RKRIB.INI"},
        {u"C:/Users/Public/Documents/rkrib.Ini"},
        {u"\\\\?\\C:\\USERS\\Public\\Documents\\rkrib.ini"},
        {u"\\Users\\Public\\Documents\\.\\rkrib.ini"},
    };
    for (const auto& c : spellings)
        EXPECT_EQ(map_path(c.path), created);
}

TEST_F(SystemRoot, MissingComponentsKeepTheirSpelling)
{
    // None of these components exist, so each keeps its given spelling, and the drive letter
    // becomes a "C" directory under the root.
    fs::path mapped = map_path(u"C:\\ProgramData\\NewFolder\\File.TXT");
    EXPECT_EQ(mapped, root_.path() / "C" / "ProgramData" / "NewFolder" / "File.TXT");
}

TEST_F(SystemRoot, DotDotNeverLeavesTheRoot)
{
    // A ".." at the drive root stays there, so the path never climbs above C.
    fs::path mapped = map_path(u"C:\\..\\..\\..\\etc\\passwd");
    EXPECT_EQ(mapped, root_.path() / "C" / "etc" / "passwd");
}

TEST_F(SystemRoot, LinuxPathsStayAsTheyAre)
{
    // A path starting with "/" is not placed under the root.
    EXPECT_EQ(map_path(u"/dev/usb/lp0"), fs::path("/dev/usb/lp0"));
}

TEST_F(SystemRoot, PlatformPathOfIsTheInverse)
{
    std::u16string path = u"C:\\Windows\\System32\\spool\\drivers\\x64\\3\\rkresource.dll";
    EXPECT_EQ(platform_path_of(map_path(path)), path);
}

TEST_F(SystemRoot, ReportedVersionIsConfigurable)
{
    OsVersion v = reported_os_version();
    set_reported_os_version({5, 1, 2600});
    EXPECT_EQ(reported_os_version().major, 5u);
    EXPECT_EQ(reported_os_version().minor, 1u);
    set_reported_os_version(v);
}
