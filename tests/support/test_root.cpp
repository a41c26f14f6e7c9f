// See test_root.h.
#include "test_root.h"

#include <rkplatform/system.h>

#include <cstdlib>
#include <random>
#include <unistd.h>

namespace rk::test {

// Each try names the folder after the process id and a fresh random number, and the loop ends only
// when create_directory reports that it made a new folder, so a name already in use just costs
// another try.
TestRoot::TestRoot(double time_scale)
{
    std::random_device rd;
    auto base = std::filesystem::temp_directory_path();
    for (;;) {
        path_ = base / ("rkroot-" + std::to_string(getpid()) + "-" + std::to_string(rd()));
        std::error_code ec;
        if (std::filesystem::create_directory(path_, ec))
            break;
    }
    // The root, the time scale and the recorded waits are set only after the folder exists, so
    // each test starts from its own empty machine with no waits left from an earlier test.
    rk::platform::set_system_root(path_);
    rk::platform::set_time_scale(time_scale);
    rk::platform::clear_recorded_waits();
}

// The error_code overload keeps a failed removal from throwing out of the destructor; anything
// that cannot be removed is left behind.
TestRoot::~TestRoot()
{
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

std::filesystem::path built_program(const std::string& name)
{
    return std::filesystem::path(RK_BUILD_BIN_DIR) / name;
}

std::filesystem::path built_library(const std::string& file_name)
{
    return std::filesystem::path(RK_BUILD_LIB_DIR) / file_name;
}

std::filesystem::path test_data(const std::string& relative)
{
    return std::filesystem::path(RK_TEST_DATA_DIR) / relative;
}

std::filesystem::path place_library(const std::string& built_file, const std::u16string& platform_path)
{
    // The target depends on the system root that TestRoot sets, so a root must exist before this
    // is called; an earlier copy at the same target is overwritten.
    auto target = rk::platform::map_path(platform_path);
    std::filesystem::create_directories(target.parent_path());
    std::filesystem::copy_file(built_library(built_file), target, std::filesystem::copy_options::overwrite_existing);
    return target;
}

} // namespace rk::test
