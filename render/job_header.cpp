// The job header: the first commands of a card job and the panel values of its ribbon.
#include "rknt.h"

namespace rk::render {

namespace {

// One panel value command and the head setting (index into headSettings) whose byte it carries.
struct ValueCommand {
    const char* format; // the command with one %d
    uint8_t head;       // 0 overlay, 1 black resin, 2 hologram/varnish, 3-6 intensity Y M C Kd, 7-10 contrast Y M C Kd
};

constexpr ValueCommand kContrastY{"\033+$C 0 %d\r", 7};
constexpr ValueCommand kContrastM{"\033+$C 1 %d\r", 8};
constexpr ValueCommand kContrastC{"\033+$C 2 %d\r", 9};
constexpr ValueCommand kContrastKd{"\033+$C 3 %d\r", 10};
constexpr ValueCommand kIntensityY{"\033+$L 0 %d\r", 3};
constexpr ValueCommand kIntensityM{"\033+$L 1 %d\r", 4};
constexpr ValueCommand kIntensityC{"\033+$L 2 %d\r", 5};
constexpr ValueCommand kIntensityKd{"\033+$L 3 %d\r", 6};
constexpr ValueCommand kResin{"\033+C %d\r", 1};
constexpr ValueCommand kHologram{"\033+CH %d\r", 2};
constexpr ValueCommand kOverlay{"\033+CV %d\r", 0};

struct ValueRow {
    size_t count;                       // commands used
    std::array<ValueCommand, 8> values; // in the order they are written
};

// Panel values by RibbonType; the overlay value comes last where the ribbon has an overlay panel.
constexpr std::array<ValueRow, rk::common::kRibbonTypeCount> kPanelValues = {{
    {8, {kContrastY, kContrastM, kContrastC, kIntensityY, kIntensityM, kIntensityC, kResin, kOverlay}}, // 0 YMCKO
    {1, {kResin}},                             // 1 Kresin
    {3, {kContrastKd, kIntensityKd, kOverlay}}, // 2 KdO
    {2, {kResin, kOverlay}},                   // 3 KrO
    {1, {kHologram}},                          // 4 Hologram
    {6, {kContrastY, kContrastM, kContrastC, kIntensityY, kIntensityM, kIntensityC}},                   // 5 YMC
    {7, {kContrastY, kContrastM, kContrastC, kIntensityY, kIntensityM, kIntensityC, kResin}},           // 6 YMCK
    {7, {kContrastY, kContrastM, kContrastC, kIntensityY, kIntensityM, kIntensityC, kResin}},           // 7 YMCKK
    {8, {kContrastY, kContrastM, kContrastC, kIntensityY, kIntensityM, kIntensityC, kResin, kOverlay}}, // 8 YMCKOK
    {1, {kHologram}},                          // 9 Clear Varnish
    {0, {}},                                   // 10 Scratch Off
    {8, {kContrastY, kContrastM, kContrastC, kIntensityY, kIntensityM, kIntensityC, kResin, kOverlay}}, // 11 YMCKUv
    {8, {kContrastY, kContrastM, kContrastC, kIntensityY, kIntensityM, kIntensityC, kResin, kOverlay}}, // 12 YMCUvK
    {2, {kContrastKd, kIntensityKd}},          // 13 Kd
    {0, {}},                                   // 14 Unknown Monochrome: by its kind, below
    {0, {}},                                   // 15 None
}};

// Panel values of an undetermined monochrome ribbon by its kind (monochromeRibbon); kinds past
// the table have none.
constexpr std::array<ValueRow, 4> kMonochromeValues = {{
    {1, {kResin}},    // 0 K resin
    {1, {kResin}},    // 1 scratch-off
    {1, {kHologram}}, // 2 clear varnish
    {1, {kHologram}}, // 3 hologram
}};

const ValueRow* value_row(const PrivateSettings& settings)
{
    const RibbonType ribbon = ribbon_of(settings);
    if (ribbon != RibbonType::UnknownMonochrome)
        return &kPanelValues[static_cast<size_t>(ribbon)];
    return settings.monochromeRibbon < kMonochromeValues.size() ? &kMonochromeValues[settings.monochromeRibbon]
                                                                : nullptr;
}

} // namespace

std::vector<std::string> panel_value_commands(const PrivateSettings& settings)
{
    std::vector<std::string> commands;
    if (const ValueRow* row = value_row(settings))
        for (size_t i = 0; i < row->count; ++i)
            commands.push_back(command_text(row->values[i].format, settings.headSettings[row->values[i].head]));
    return commands;
}

void write_job_header(CardJob& job, JobEnvironment& env)
{
    PrivateSettings& settings = job.private_settings;
    env.write("\033MASTER\r");
    env.write("\033SXY 1\r");
    if (const auto manual = rk::common::ribbon_type_from_manual(settings.manualRibbon))
        settings.ribbonType = static_cast<uint8_t>(*manual);
    for (const std::string& command : panel_value_commands(settings))
        env.write(command);
}

} // namespace rk::render
