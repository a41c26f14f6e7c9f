// The settings record a front-end job prints with: the default record of an installed package,
// changed by the command line's options.
#pragma once

#include "result.h"

#include <rkcommon/document_settings.h>

#include <optional>
#include <string>

namespace rk::app {

struct JobOptions {
    std::optional<std::string> ribbon;       // a manual-list ribbon name, e.g. "YMCKO"; none: detected
    bool both_sides = false;                 // print front and back
    std::optional<int> split;                // panel split of a two-sided card
    int copies = 1;                          // 1 to 999
    bool portrait = false;                   // orientation
    std::optional<int> rotate;               // 0 none, 1 front, 2 back, 3 both
    std::optional<int> black_panel;          // 0 to 3
    std::optional<std::string> mono;         // diffusion, halftone or barcode
};

// The manual-list value of a ribbon name (case-insensitive), or nothing for an unknown name.
std::optional<int> manual_ribbon_of(const std::string& name);
// The names the option accepts, for messages.
std::string ribbon_names();

// Builds the record: default public part, the installation's default private part, then the
// options. `sides` is the number of pages the card has (two imply both sides).
Result<common::DocumentSettings> build_job_settings(const JobOptions& options, int sides);

} // namespace rk::app
