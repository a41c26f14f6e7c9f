// A fresh system root per test: a temporary folder that the platform stand-in uses as the
// machine, removed again when the test ends, with the time scale made small.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace rk::test {

class TestRoot {
public:
    explicit TestRoot(double time_scale = 0.01);
    ~TestRoot();
    TestRoot(const TestRoot&) = delete;
    TestRoot& operator=(const TestRoot&) = delete;

    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// Fixture for tests that need a root of their own.
class RootTest : public ::testing::Test {
protected:
    TestRoot root_;
};

// Path of a built program or library.
std::filesystem::path built_program(const std::string& name);
std::filesystem::path built_library(const std::string& file_name);
std::filesystem::path test_data(const std::string& relative);

// Places a built library (e.g. "librkresource.so") under the root at a platform path, as
// installing the package does, and returns where it went.
std::filesystem::path place_library(const std::string& built_file, const std::u16string& platform_path);

// Sentinel that contract tests put in the last error before a call.
constexpr unsigned kLastErrorSentinel = 0xDEADBEEF;

} // namespace rk::test
