// The demonstration: on a machine with no printer, install the package into a temporary root,
// start an emulated USB printer, print the bundled sample card through the whole road, and write
// the pictures of what the printer printed.
#pragma once

#include <filesystem>
#include <string>

namespace rk::app {

// Runs the demonstration, writing the printed card's pictures into `output`. Returns an error
// text, or empty; progress goes to standard output.
std::string run_demo(const std::filesystem::path& output);

// The folder of the bundled sample card.
std::filesystem::path sample_folder();

} // namespace rk::app
