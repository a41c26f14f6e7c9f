// The job header of every ribbon type, byte for byte, one WritePrinter call per command.
#include "render_fixture.h"

#include <gtest/gtest.h>

namespace {

using namespace rk::render;
using rk::test::FakeEnvironment;

// Head settings with a distinct value each: overlay 31, resin 32, hologram 33, intensity
// Y M C Kd 41-44, contrast Y M C Kd 51-54.
constexpr uint8_t kHead[] = {31, 32, 33, 41, 42, 43, 44, 51, 52, 53, 54};

// The expected colour commands: contrast Y, M, C as $C 0 to 2, then intensity as $L 0 to 2. Each
// carries its own kHead entry (51 to 53, then 41 to 43), so a swapped index shows up as a wrong
// number.
const std::vector<std::string> kColourValues = {"\033+$C 0 51\r", "\033+$C 1 52\r", "\033+$C 2 53\r",
                                                "\033+$L 0 41\r", "\033+$L 1 42\r", "\033+$L 2 43\r"};
// Resin carries kHead[1] = 32, hologram kHead[2] = 33 and overlay kHead[0] = 31.
const std::string kResin = "\033+C 32\r";
const std::string kHologram = "\033+CH 33\r";
const std::string kOverlay = "\033+CV 31\r";
// The Kd pair at panel index 3: contrast 54 and intensity 44.
const std::vector<std::string> kDye = {"\033+$C 3 54\r", "\033+$L 3 44\r"};

// One table row: the two settings fed in and the commands expected after the two fixed leading
// commands.
struct HeaderCase {
    uint8_t ribbon;                   // ribbonType
    uint8_t kind;                     // monochromeRibbon
    std::vector<std::string> values;  // the commands after "\033MASTER\r" and "\033SXY 1\r"
};

// Builds a started job with the given ribbon type, kind and manual ribbon, and copies kHead into
// the head settings. It then runs write_job_header against a FakeEnvironment and returns its
// writes, one string per command. When out is given, the job is moved there after the header, so a
// test can read the settings the header changed.
std::vector<std::string> header_writes(uint8_t ribbon, uint8_t kind, uint16_t manual = 0, CardJob* out = nullptr)
{
    CardJob job = rk::test::started_job();
    job.private_settings.ribbonType = ribbon;
    job.private_settings.monochromeRibbon = kind;
    job.private_settings.manualRibbon = manual;
    // kHead has 11 entries, so headSettings must hold at least 11.
    std::copy(std::begin(kHead), std::end(kHead), job.private_settings.headSettings);
    FakeEnvironment env;
    write_job_header(job, env);
    if (out != nullptr)
        *out = std::move(job);
    return env.writes;
}

TEST(JobHeader, EachRibbonTypeGetsItsPanelValues)
{
    // Takes both vectors by value and returns a appended with b, leaving the table constants
    // unchanged.
    auto with = [](std::vector<std::string> a, std::vector<std::string> b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    // Type 14 is the only type whose commands depend on the kind. Types 10, 15 and 200, and type
    // 14 with kind 4, get just the two leading commands.
    const std::vector<HeaderCase> cases = {
        {0, 0, with(kColourValues, {kResin, kOverlay})},
        {1, 0, {kResin}},
        {2, 0, with(kDye, {kOverlay})},
        {3, 0, {kResin, kOverlay}},
        {4, 0, {kHologram}},
        {5, 0, kColourValues},
        {6, 0, with(kColourValues, {kResin})},
        {7, 0, with(kColourValues, {kResin})},
        {8, 0, with(kColourValues, {kResin, kOverlay})},
        {9, 0, {kHologram}},
        {10, 0, {}},
        {11, 0, with(kColourValues, {kResin, kOverlay})},
        {12, 0, with(kColourValues, {kResin, kOverlay})},
        {13, 0, kDye},
        {14, 0, {kResin}},
        {14, 1, {kResin}},
        {14, 2, {kHologram}},
        {14, 3, {kHologram}},
        {14, 4, {}},
        {15, 0, {}},
        {200, 0, {}},
    };
    for (const HeaderCase& c : cases) {
        // Names the row in any failure, since every row shares one EXPECT.
        SCOPED_TRACE("ribbon " + std::to_string(c.ribbon) + " kind " + std::to_string(c.kind));
        EXPECT_EQ(header_writes(c.ribbon, c.kind), with({"\033MASTER\r", "\033SXY 1\r"}, c.values));
    }
}

TEST(JobHeader, ARibbonChosenByHandReplacesTheRibbonType)
{
    // manualRibbon -> ribbonType; the job keeps the replaced type for its sides.
    const std::pair<uint16_t, uint8_t> cases[] = {{1, 8}, {2, 7}, {3, 0},  {4, 12}, {5, 1},  {6, 6},
                                                  {7, 5}, {8, 2}, {9, 3}, {10, 4}, {11, 1}, {400, 1}};
    // Each pair maps a manual ribbon to the type it puts in place of 13. For example, manual 4
    // gives type 12, and 400 gives 1, the same as 5 and 11.
    for (const auto& [manual, ribbon] : cases) {
        SCOPED_TRACE("manual " + std::to_string(manual));
        CardJob job;
        const auto writes = header_writes(13, 0, manual, &job);
        EXPECT_EQ(job.private_settings.ribbonType, ribbon);
        // The bytes must match a job that had the replaced type from the start, so the replacement
        // is made before any panel command is written.
        EXPECT_EQ(writes, header_writes(ribbon, 0));
    }
    // Manual 0 keeps the job's own type.
    CardJob job;
    header_writes(13, 0, 0, &job);
    EXPECT_EQ(job.private_settings.ribbonType, 13);
}

} // namespace
