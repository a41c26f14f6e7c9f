// The message library as the package's components use it: loaded by its platform path from
// the driver directory and read with LoadStringW.
#include "test_root.h"

#include <rkplatform/strings.h>
#include <rkplatform/windows.h>

#include <gtest/gtest.h>

namespace {

// The library is registered under this path and loaded through it, as the package's components
// load it.
constexpr char16_t kResourcePath[] = u"C:\\Windows\\System32\\spool\\drivers\\x64\\3\\rkresource.dll";

class LoadString : public rk::test::RootTest {
protected:
    void SetUp() override
    {
        // The built library has to be placed at the platform path before LoadLibraryW can find it.
        rk::test::place_library("librkresource.so", kResourcePath);
        module_ = LoadLibraryW(kResourcePath);
        ASSERT_NE(module_, nullptr) << GetLastError();
    }
    void TearDown() override
    {
        // A failed ASSERT in SetUp leaves module_ null, so there is nothing to free.
        if (module_ != nullptr) {
            EXPECT_TRUE(FreeLibrary(module_));
        }
    }
    HMODULE module_ = nullptr;
};

TEST_F(LoadString, Id4GivesTheOutOfRibbonMessage)
{
    WCHAR buffer[1024];
    // The return value counts characters without the terminator.
    int length = LoadStringW(module_, 4, buffer, 1024);
    std::u16string_view expected =
        u"\nThe Printer is OUT OF RIBBON!\nCorrect the error and press the printer button to continue.\n"
        u"Press OK to cancel the current job.";
    EXPECT_EQ(length, static_cast<int>(expected.size()));
    EXPECT_EQ(rk::platform::wide_view(buffer), expected);
}

TEST_F(LoadString, UnknownIdGivesZeroAndAnEmptyBuffer)
{
    WCHAR buffer[16];
    std::fill(std::begin(buffer), std::end(buffer), u'x');
    // A preset sentinel proves that LoadStringW itself set the error code.
    SetLastError(rk::test::kLastErrorSentinel);
    EXPECT_EQ(LoadStringW(module_, 65000, buffer, 16), 0);
    EXPECT_EQ(buffer[0], u'\0');
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_RESOURCE_NAME_NOT_FOUND));
}

TEST_F(LoadString, ShortBufferIsCutAndTerminated)
{
    WCHAR buffer[6];
    // Six slots hold five characters plus the terminator.
    EXPECT_EQ(LoadStringW(module_, 4, buffer, 6), 5);
    EXPECT_EQ(rk::platform::wide_view(buffer), u"\nThe ");
}

TEST_F(LoadString, ZeroLengthGivesAPointerToTheText)
{
    const WCHAR* text = nullptr;
    // A zero length makes LoadStringW store a read-only pointer to the text itself into the buffer
    // argument.
    int length = LoadStringW(module_, 4, reinterpret_cast<LPWSTR>(&text), 0);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(length, static_cast<int>(rk::platform::wide_length(text)));
    EXPECT_TRUE(rk::platform::wide_view(text).starts_with(u"\nThe Printer is OUT OF RIBBON!"));
}

TEST_F(LoadString, TwoSpellingsOfThePathShareOneLoadedLibrary)
{
    // Paths are matched without regard to case, so the same handle is returned; this extra
    // reference is released here and the first one in TearDown.
    HMODULE again = LoadLibraryW(u"c:\\windows\\system32\\SPOOL\\Drivers\\X64\\3\\RKRESOURCE.DLL");
    ASSERT_EQ(again, module_);
    EXPECT_TRUE(FreeLibrary(again));
}

} // namespace
