// Starting programs as the sender starts the client: the console session's token, the user's
// environment, the program found under the root, its argument and exit code; and the printer
// enumeration the client uses.
#include "notify_fixture.h"

#include <rkplatform/processthreadsapi.h>
#include <rkplatform/strings.h>
#include <rkplatform/system.h>
#include <rkplatform/winspool_info.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace {

using namespace rk::test;

// Walks a block of null-terminated UTF-16 strings that ends with an empty one. For u"A=1\0B=2\0\0"
// it returns {"A=1", "B=2"}, and a block holding only its final null gives an empty vector.
std::vector<std::string> block_strings(const char16_t* block)
{
    std::vector<std::string> strings;
    while (*block != 0) {
        std::u16string_view text(block);
        strings.push_back(rk::platform::to_utf8(text));
        block += text.size() + 1;
    }
    return strings;
}

bool has(const std::vector<std::string>& strings, std::string_view prefix)
{
    // A prefix match, so "HOME=" checks that the variable is present whatever its value.
    return std::any_of(strings.begin(), strings.end(), [&](const std::string& s) { return s.starts_with(prefix); });
}

// A program placed under the root: a shell script that writes its arguments and one variable.
void place_script(const std::u16string& platform_path, const std::string& body)
{
    auto file = rk::platform::map_path(platform_path);
    std::filesystem::create_directories(file.parent_path());
    // The temporary stream is flushed and closed at the end of this statement, before the
    // permissions change.
    std::ofstream(file) << "#!/bin/sh\n" << body << "\n";
    // Replaces the file's permissions with owner read, write and execute, so the script can be
    // run.
    std::filesystem::permissions(file, std::filesystem::perms::owner_all);
}

// Returns the whole file as text; a file that cannot be opened reads as an empty string.
std::string read_text(const std::filesystem::path& file)
{
    std::ifstream in(file);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Each test runs in a fresh root from RootTest, with nothing placed in it.
class Processes : public rk::test::RootTest {};

// Only the active console session yields a token, and the next id after it is refused. The token
// is duplicated as a primary token before building environments from it.
TEST_F(Processes, ConsoleUserTokenAndEnvironmentBlock)
{
    HANDLE token = nullptr;
    EXPECT_FALSE(WTSQueryUserToken(WTSGetActiveConsoleSessionId() + 1, &token));
    ASSERT_TRUE(WTSQueryUserToken(WTSGetActiveConsoleSessionId(), &token));
    HANDLE primary = nullptr;
    ASSERT_TRUE(DuplicateTokenEx(token, MAXIMUM_ALLOWED, nullptr, SecurityIdentification, TokenPrimary, &primary));

    // The last argument of 1 overwrites any value left in the test process.
    setenv("RK_TEST_MACHINE_SETTING", "kept", 1);
    setenv("SOME_CALLER_VARIABLE", "dropped", 1);
    LPVOID block = nullptr;
    // With inheritance off, the block keeps RK_ROOT, the machine-level variable, HOME and PATH,
    // but not the caller's own variable.
    ASSERT_TRUE(CreateEnvironmentBlock(&block, primary, FALSE));
    auto strings = block_strings(static_cast<const char16_t*>(block));
    EXPECT_TRUE(has(strings, "RK_ROOT=" + rk::platform::system_root().string()));
    EXPECT_TRUE(has(strings, "RK_TEST_MACHINE_SETTING=kept"));
    EXPECT_TRUE(has(strings, "HOME="));
    EXPECT_TRUE(has(strings, "PATH="));
    EXPECT_FALSE(has(strings, "SOME_CALLER_VARIABLE="));
    EXPECT_TRUE(DestroyEnvironmentBlock(block));
    // A second destroy of the same block fails, so each block can be freed once only.
    EXPECT_FALSE(DestroyEnvironmentBlock(block));

    // With inheritance on, the caller's variables are carried into the block as well.
    ASSERT_TRUE(CreateEnvironmentBlock(&block, primary, TRUE));
    EXPECT_TRUE(has(block_strings(static_cast<const char16_t*>(block)), "SOME_CALLER_VARIABLE=dropped"));
    DestroyEnvironmentBlock(block);
    // Removed again so later tests in the same process do not see them.
    unsetenv("RK_TEST_MACHINE_SETTING");
    unsetenv("SOME_CALLER_VARIABLE");
    CloseHandle(token);
    CloseHandle(primary);
}

// The probe script writes its argument count, its first argument and PROBE, joined by '|', then
// exits with 7. The cases check that everything after the program name arrives as one argument and
// that PROBE comes from the given block.
TEST_F(Processes, ProgramUnderTheRootGetsTheRestOfTheCommandLineAsOneArgument)
{
    auto out = rk::platform::system_root() / "out.txt";
    place_script(u"C:\\Windows\\System32\\probe.exe",
                 "printf '%s|%s|%s' \"$#\" \"$1\" \"$PROBE\" > '" + out.string() + "'\nexit 7");
    HANDLE token = nullptr, primary = nullptr;
    ASSERT_TRUE(WTSQueryUserToken(WTSGetActiveConsoleSessionId(), &token));
    ASSERT_TRUE(DuplicateTokenEx(token, MAXIMUM_ALLOWED, nullptr, SecurityIdentification, TokenPrimary, &primary));
    // The two appended nulls end the last string and the block within the string's own size, so
    // the block does not depend on the terminator that c_str adds.
    std::u16string environment = u"PROBE=from block";
    environment += u'\0';
    environment += u'\0';

    struct Case {
        std::u16string command_line;
        std::string written;
    };
    // Quotes and commas after a quoted path are kept verbatim. A bare name with extra spaces is
    // still found, and a path in other letter case without ".exe" resolves to the script and gets
    // no argument, giving "0||from block".
    const Case cases[] = {
        {u"\"C:\\Windows\\System32\\probe.exe\" Card USB, the \"printer\"", "1|Card USB, the \"printer\"|from block"},
        {u"  probe   KillProcess", "1|KillProcess|from block"},
        {u"C:\\WINDOWS\\system32\\PROBE", "0||from block"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(rk::platform::to_utf8(c.command_line));
        // Cleared per case so the recorded starts hold this case's command line alone.
        rk::platform::clear_recorded_process_starts();
        // A copy, because CreateProcessAsUserW needs a writable buffer.
        std::u16string line = c.command_line;
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION process{};
        ASSERT_TRUE(CreateProcessAsUserW(primary, nullptr, line.data(), nullptr, nullptr, FALSE,
                                         CREATE_UNICODE_ENVIRONMENT, environment.data(), nullptr, &startup, &process))
            << GetLastError();
        // The line is recorded exactly as given, spaces and letter case included.
        EXPECT_EQ(rk::platform::recorded_process_starts(), std::vector<std::u16string>{c.command_line});
        ASSERT_EQ(WaitForSingleObject(process.hProcess, 6000000), WAIT_OBJECT_0);
        DWORD code = 0;
        EXPECT_TRUE(GetExitCodeProcess(process.hProcess, &code));
        EXPECT_EQ(code, 7u);
        // The script's '>' truncates the output file, so each case reads only what it wrote.
        EXPECT_EQ(read_text(out), c.written);
        CloseHandle(process.hProcess);
        CloseHandle(process.hThread);
    }
    CloseHandle(token);
    CloseHandle(primary);
}

TEST_F(Processes, MissingProgramAndBadTokenFail)
{
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    std::u16string line = u"\"C:\\Windows\\System32\\rkAsyncUIClient.exe\"";
    rk::platform::clear_recorded_process_starts();
    // Sets a sentinel first, so the check below sees a value written by the failing call itself.
    SetLastError(kLastErrorSentinel);
    // No client is placed under this root, so the program is not found. The attempt is still
    // recorded as one start.
    EXPECT_FALSE(CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(rk::platform::recorded_process_starts().size(), 1u);

    // An event handle in place of a token is refused as an invalid handle.
    HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    EXPECT_FALSE(CreateProcessAsUserW(event, nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                                      &startup, &process));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    CloseHandle(event);
}

// Two printers that differ in driver and port, so level 2 can check both against the right
// printer.
class EnumPrinters : public rk::test::RootTest {
protected:
    void SetUp() override
    {
        install_printer(u"Card USB", kUsbDriver, u"USB001");
        install_printer(u"Office", kOtherDriver, u"FILE:");
    }
};

TEST_F(EnumPrinters, AskingWithRoomForOneRecordReportsTheSizeNeeded)
{
    for (DWORD level : {1u, 2u, 4u}) {
        SCOPED_TRACE(level);
        // Room for one record of the level.
        DWORD one = level == 1 ? sizeof(PRINTER_INFO_1W) : level == 2 ? sizeof(PRINTER_INFO_2W) : sizeof(PRINTER_INFO_4W);
        auto first = std::make_unique<BYTE[]>(one);
        // `returned` starts at 7 so the check proves the call wrote 0.
        DWORD needed = 0, returned = 7;
        SetLastError(kLastErrorSentinel);
        EXPECT_FALSE(EnumPrintersW(PRINTER_ENUM_LOCAL, nullptr, level, first.get(), one, &needed, &returned));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
        EXPECT_EQ(returned, 0u);
        EXPECT_GT(needed, one);

        // Exactly the size reported, so anything written beyond it is caught.
        auto buffer = std::make_unique<BYTE[]>(needed);
        // A second call with exactly the reported size must succeed and return both printers.
        ASSERT_TRUE(EnumPrintersW(PRINTER_ENUM_LOCAL, nullptr, level, buffer.get(), needed, &needed, &returned));
        ASSERT_EQ(returned, 2u);
        std::vector<std::u16string> names;
        for (DWORD i = 0; i < returned; ++i) {
            if (level == 1) {
                auto* info = reinterpret_cast<PRINTER_INFO_1W*>(buffer.get()) + i;
                names.emplace_back(info->pName);
                // At level 1, each description starts with the printer's own name.
                EXPECT_EQ(std::u16string(info->pDescription).find(info->pName), 0u);
            } else if (level == 2) {
                auto* info = reinterpret_cast<PRINTER_INFO_2W*>(buffer.get()) + i;
                names.emplace_back(info->pPrinterName);
                bool usb = std::u16string(info->pPrinterName) == u"Card USB";
                EXPECT_EQ(std::u16string(info->pDriverName), usb ? kUsbDriver : kOtherDriver);
                EXPECT_EQ(std::u16string(info->pPortName), usb ? u"USB001" : u"FILE:");
                EXPECT_EQ(info->pServerName, nullptr);
                EXPECT_NE(info->Attributes & PRINTER_ATTRIBUTE_LOCAL, 0u);
            } else {
                auto* info = reinterpret_cast<PRINTER_INFO_4W*>(buffer.get()) + i;
                names.emplace_back(info->pPrinterName);
            }
        }
        // Sorted, so the check does not depend on the order of enumeration.
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, (std::vector<std::u16string>{u"Card USB", u"Office"}));
    }
}

TEST_F(EnumPrinters, ConnectionsAndOtherMachinesAndLevels)
{
    // Both outputs start at 9, so each check proves the call wrote its zero.
    DWORD needed = 9, returned = 9;
    // Connections succeed with nothing to report, needing no buffer.
    EXPECT_TRUE(EnumPrintersW(PRINTER_ENUM_CONNECTIONS, nullptr, 2, nullptr, 0, &needed, &returned));
    EXPECT_EQ(needed, 0u);
    EXPECT_EQ(returned, 0u);
    WCHAR other[] = u"\\\\elsewhere";
    // A name of another machine is refused.
    EXPECT_FALSE(EnumPrintersW(PRINTER_ENUM_NAME, other, 2, nullptr, 0, &needed, &returned));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_NAME));
    // Level 3 is refused, while levels 1, 2 and 4 are accepted above.
    EXPECT_FALSE(EnumPrintersW(PRINTER_ENUM_LOCAL, nullptr, 3, nullptr, 0, &needed, &returned));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_LEVEL));
}

} // namespace
