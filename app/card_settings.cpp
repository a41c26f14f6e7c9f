// Job settings from command-line options; see card_settings.h.
#include "card_settings.h"

#include <rkcommon/ribbons.h>
#include <rkcommon/settings_file.h>
#include <rkplatform/strings.h>

#include <algorithm>
#include <cctype>

namespace rk::app {

namespace {

struct RibbonName {
    const char* name;
    int manual; // value of the manual ribbon list
};

// The names a user types; each is a RibbonType name the manual ribbon list offers.
constexpr RibbonName kRibbonNames[] = {
    {"YMCKOK", 1}, {"YMCKK", 2}, {"YMCKO", 3}, {"YMCUvK", 4}, {"Kresin", 5},
    {"YMCK", 6},   {"YMC", 7},   {"KdO", 8},   {"KrO", 9},    {"Hologram", 10},
};

bool iequals(const std::string& a, const char* b)
{
    std::string lb(b);
    // Lengths are compared first, then each byte is compared case-insensitively. So "ymcko" equals
    // "YMCKO", while "YMCK" fails against "YMCKO" on length alone.
    return a.size() == lb.size() &&
           std::equal(a.begin(), a.end(), lb.begin(), [](char x, char y) { return std::tolower(x) == std::tolower(y); });
}

} // namespace

std::optional<int> manual_ribbon_of(const std::string& name)
{
    // A linear scan of kRibbonNames that returns the first name matching.
    for (const auto& row : kRibbonNames)
        if (iequals(name, row.name))
            return row.manual;
    return std::nullopt;
}

std::string ribbon_names()
{
    std::string out;
    for (const auto& row : kRibbonNames)
        out += (out.empty() ? "" : ", ") + std::string(row.name);
    return out;
}

Result<common::DocumentSettings> build_job_settings(const JobOptions& options, int sides)
{
    using R = Result<common::DocumentSettings>;
    // The record starts from the defaults, and each option below overrides only its own fields
    // when given.
    common::DocumentSettings record{};
    record.publicPart = common::default_public_part();
    record.privateSettings = common::build_settings_file(common::standard_custom_settings());
    DEVMODEW& pub = record.publicPart;
    common::PrivateSettings& priv = record.privateSettings;

    if (options.copies < 1 || options.copies > 999)
        return R::failure("--copies must be 1 to 999");
    pub.dmCopies = static_cast<short>(options.copies);
    pub.dmOrientation = options.portrait ? DMORIENT_PORTRAIT : DMORIENT_LANDSCAPE;

    if (options.ribbon) {
        auto manual = manual_ribbon_of(*options.ribbon);
        if (!manual)
            return R::failure("unknown ribbon \"" + *options.ribbon + "\" (one of " + ribbon_names() + ")");
        priv.manualRibbon = static_cast<uint16_t>(*manual);
        // ribbonType follows the manual choice, so the panel list below sees the chosen ribbon.
        // Without --ribbon, manualRibbon is 0 and ribbonType keeps its default value.
        priv.ribbonType = static_cast<uint8_t>(*common::ribbon_type_from_manual(priv.manualRibbon));
    } else {
        priv.manualRibbon = 0;
    }

    // A two-page card means both sides even without --both-sides.
    bool both = options.both_sides || sides > 1;
    if (sides > 2)
        return R::failure("a card has at most two sides");
    priv.printBothSides = both ? 1 : 0;
    if (options.split) {
        if (!both)
            return R::failure("--split needs a two-sided card");
        // The list depends on ribbonType and printBothSides, so both must already be set above.
        auto entries = common::panel_combinations(static_cast<common::RibbonType>(priv.ribbonType),
                                                  priv.printBothSides, priv.monochromeRibbon);
        if (*options.split < 0 || *options.split >= static_cast<int>(entries.size())) {
            std::string list;
            for (size_t i = 0; i < entries.size(); ++i)
                list += (i ? "; " : "") + std::to_string(i) + " " + rk::platform::to_utf8(entries[i]);
            return R::failure("--split " + std::to_string(*options.split) + " is not offered by this ribbon (" + list + ")");
        }
        priv.panelSplit = static_cast<uint16_t>(*options.split);
    }
    if (options.rotate) {
        if (*options.rotate < 0 || *options.rotate > 3)
            return R::failure("--rotate must be 0 (none), 1 (front), 2 (back) or 3 (both)");
        priv.rotate180 = static_cast<uint16_t>(*options.rotate);
        // The raw value is passed through rotation_for_sides together with printBothSides, so this
        // must run after that field is set.
        priv.rotate180 = common::rotation_for_sides(priv.rotate180, priv.printBothSides);
    }
    if (options.black_panel) {
        if (*options.black_panel < 0 || *options.black_panel > 3)
            return R::failure("--black-panel must be 0 to 3");
        priv.blackPanel = static_cast<uint8_t>(*options.black_panel);
    }
    if (options.mono) {
        const std::string& m = *options.mono;
        // The three names are matched case-insensitively and map to 0, 1 and 2.
        if (iequals(m, "diffusion"))
            priv.monochromeConversion = 0;
        else if (iequals(m, "halftone"))
            priv.monochromeConversion = 1;
        else if (iequals(m, "barcode"))
            priv.monochromeConversion = 2;
        else
            return R::failure("--mono must be diffusion, halftone or barcode");
    }
    return record;
}

} // namespace rk::app
