// Debug output reaches a log the tests read.
#include "test_root.h"

#include <rkplatform/system.h>
#include <rkplatform/windows.h>

#include <thread>
#include <vector>

using DebugOutput = rk::test::RootTest;

TEST_F(DebugOutput, LinesOfManyThreadsArriveWhole)
{
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < 50; ++i)
                OutputDebugStringA(("thread " + std::to_string(t) + " line " + std::to_string(i)).c_str());
        });
    for (auto& thread : threads)
        thread.join();
    OutputDebugStringW(u"InitSecurity: SetPrinter() failed:5\n");
    std::string log = rk::platform::read_debug_log();
    for (int t = 0; t < 4; ++t)
        for (int i = 0; i < 50; ++i)
            EXPECT_NE(log.find("thread " + std::to_string(t) + " line " + std::to_string(i) + "\n"), std::string::npos);
    EXPECT_NE(log.find("InitSecurity: SetPrinter() failed:5\n"), std::string::npos);
    EXPECT_EQ(log.find("\n\n"), std::string::npos);
}

// The debug output call must leave the calling thread's last error exactly as it was set before
// the call.
TEST_F(DebugOutput, KeepsTheLastError)
{
    SetLastError(ERROR_BUSY);
    OutputDebugStringW(u"x");
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BUSY));
}
