// The package's built libraries and programs, and their places under the system root: installing
// copies each one to the platform file name the components load it by.
#pragma once

#include "result.h"

#include <filesystem>
#include <string>
#include <vector>

namespace rk::app {

struct PackageFile {
    const char* built_name;     // file in the build's lib or bin folder
    const char16_t* platform_path; // where the package's components look for it
    bool program;               // in bin (true) or lib (false)
};

// Every file of the package the front end knows how to place.
const std::vector<PackageFile>& package_files();

// The folder holding this program's sibling libraries (<build>/lib next to <build>/bin).
std::filesystem::path built_library_folder();
std::filesystem::path built_program_folder();

// Copies the built files that exist into the current system root (replacing older copies
// atomically, so a process that has one loaded keeps its own). Returns the platform paths placed.
Result<std::vector<std::u16string>> place_package_files();

// The platform path of the rendering driver library.
inline constexpr char16_t kDriverLibraryPath[] = u"C:\\Windows\\System32\\spool\\drivers\\x64\\3\\rknt.dll";

} // namespace rk::app
