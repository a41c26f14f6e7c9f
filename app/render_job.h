// Rendering card descriptions into the card command stream the printer would get, through the
// package's own rendering driver.
#pragma once

#include "card_description.h"
#include "card_settings.h"

#include <filesystem>
#include <string>
#include <vector>

namespace rk::app {

// Renders `cards` with `options` into `output`. The stream is written beside the output and
// moved into place only when the whole job succeeded, so a failure leaves no partial job.
// Returns an error text, or empty.
std::string render_to_file(const std::vector<std::filesystem::path>& cards, const JobOptions& options,
                           const std::filesystem::path& output);

// Draws an already loaded card through the driver at kDriverLibraryPath onto `printer`.
std::string print_card(const CardDescription& card, const common::DocumentSettings& settings, HANDLE printer,
                       const std::u16string& document_name);

} // namespace rk::app
