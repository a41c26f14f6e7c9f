// The rendering driver's hot path: one whole YMCKO card side (pure-black extraction, colour
// preparation, three colour panels and the black panel) from drawn surfaces to the bytes handed to
// the spooler, measured beside a memcpy of the side's colour surface in the same run. Every figure
// of the driver is a ratio to that memcpy.
#include "fastest_runs.h"
#include "rknt.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

namespace {

using namespace rk::render;

constexpr size_t kColourSurfaceBytes = size_t{kCardLongSide} * kCardShortSide * 3; // 1,966,080
constexpr size_t kBlackSurfaceBytes = size_t{kCardLongSide} * kCardShortSide / 8;

// A landscape card face drawn once: a photo-like colour picture (smooth shading, texture and
// grain) and black text-like strokes.
struct DrawnCard {
    std::vector<uint8_t> colour = std::vector<uint8_t>(kColourSurfaceBytes);
    std::vector<uint8_t> black = std::vector<uint8_t>(kBlackSurfaceBytes, 0xFF);

    DrawnCard()
    {
        uint32_t grain = 12345;
        for (int y = 0; y < kCardShortSide; ++y)
            for (int x = 0; x < kCardLongSide; ++x) {
                grain = grain * 1664525u + 1013904223u;
                const double noise = static_cast<double>(grain >> 27) - 16.0;
                const double fx = x / 1024.0, fy = y / 640.0;
                const double r = std::hypot(fx - 0.3, fy - 0.45);
                uint8_t* dot = colour.data() + (static_cast<size_t>(y) * kCardLongSide + x) * 3;
                dot[0] = level(120 + 100 * std::cos(6 * r) + 20 * std::sin(23 * fx) + noise);
                dot[1] = level(140 + 90 * std::sin(5 * fy + 2 * fx) - 60 * r + noise);
                dot[2] = level(170 - 120 * r + 40 * std::sin(17 * fy) + noise);
            }
        for (int line = 0; line < 6; ++line)
            for (int y = 420 + line * 34; y < 440 + line * 34 && y < kCardShortSide; ++y)
                for (int x = 540; x < 1000; ++x)
                    if ((x / 6 + line) % 5 != 0)
                        black[static_cast<size_t>(y) * (kCardLongSide / 8) + x / 8] &=
                            static_cast<uint8_t>(~(0x80u >> (x % 8)));
    }

    static uint8_t level(double v) { return static_cast<uint8_t>(std::clamp(v, 0.0, 255.0)); }
};

// The spooler as the side sees it: every write is copied into a spool buffer reused per side.
class SpoolEnvironment final : public JobEnvironment {
public:
    SpoolEnvironment() { spool_.reserve(2 * kColourSurfaceBytes); }
    using JobEnvironment::write;
    bool write(std::span<const uint8_t> bytes) override
    {
        spool_.insert(spool_.end(), bytes.begin(), bytes.end());
        return true;
    }
    void lock_panels() override { lock_.lock(); }
    void unlock_panels() override { lock_.unlock(); }
    bool detect_printer_and_ribbon(PrivateSettings&, std::string&) override { return true; }
    size_t encode_overlay_bitmap(const OverlayArea&, std::span<uint8_t>) override { return 0; }

    void clear() { spool_.clear(); }
    size_t size() const { return spool_.size(); }

private:
    std::vector<uint8_t> spool_;
    std::mutex lock_;
};

struct SideFixture {
    DrawnCard drawn;
    std::vector<uint8_t> colour = drawn.colour;
    std::vector<uint8_t> black = drawn.black;
    CardSurfaces surfaces{{colour.data(), kCardLongSide * 3, kCardLongSide, kCardShortSide},
                          {black.data(), kCardLongSide / 8, kCardLongSide, kCardShortSide}};
    CardJob job;

    SideFixture()
    {
        job.public_settings.dmOrientation = DMORIENT_LANDSCAPE;
        job.public_settings.dmCopies = 1;
        job.private_settings.ribbonType = static_cast<uint8_t>(RibbonType::YMCKO);
        job.private_settings.blackPanel = 1;
        job.pages_started = 1;
        start_document(job);
    }

    // The side's surfaces as the application drew them, before any conversion touches them.
    void redraw()
    {
        std::memcpy(colour.data(), drawn.colour.data(), colour.size());
        std::memcpy(black.data(), drawn.black.data(), black.size());
    }
};

void BM_MemcpyOfTheSide(benchmark::State& state)
{
    const DrawnCard drawn;
    std::vector<uint8_t> target(kColourSurfaceBytes);
    for (auto _ : state) {
        std::memcpy(target.data(), drawn.colour.data(), kColourSurfaceBytes);
        benchmark::DoNotOptimize(target.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kColourSurfaceBytes));
}
BENCHMARK(BM_MemcpyOfTheSide)->Unit(benchmark::kMicrosecond);

void BM_YmckoSide(benchmark::State& state)
{
    SideFixture side;
    SpoolEnvironment spool;
    for (auto _ : state) {
        state.PauseTiming();
        side.redraw();
        spool.clear();
        state.ResumeTiming();
        write_card_side(side.job, side.surfaces, spool);
        benchmark::ClobberMemory();
    }
    state.counters["bytes_written"] = static_cast<double>(spool.size());
}
BENCHMARK(BM_YmckoSide)->Unit(benchmark::kMicrosecond);

// The encoding of a whole YMCKO side alone: three colour panels and the black panel, from the
// prepared surfaces to payload bytes.
void BM_YmckoSideEncoding(benchmark::State& state)
{
    SideFixture side;
    for (auto _ : state) {
        for (ColourPanel panel : {ColourPanel::Yellow, ColourPanel::Magenta, ColourPanel::Cyan})
            encode_colour_panel(side.surfaces.colour, panel, false, side.job.output.span());
        encode_black_panel(side.surfaces.black, false, side.job.output.span());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_YmckoSideEncoding)->Unit(benchmark::kMicrosecond);

void BM_ColourPanel(benchmark::State& state)
{
    SideFixture side;
    for (auto _ : state) {
        encode_colour_panel(side.surfaces.colour, ColourPanel::Magenta, false, side.job.output.span());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_ColourPanel)->Unit(benchmark::kMicrosecond);

// The same panel of a card drawn upright (portrait surface, 640 x 1024).
void BM_ColourPanelPortrait(benchmark::State& state)
{
    SideFixture side;
    const ColourSurface upright{side.colour.data(), kCardShortSide * 3, kCardShortSide, kCardLongSide};
    for (auto _ : state) {
        encode_colour_panel(upright, ColourPanel::Magenta, false, side.job.output.span());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_ColourPanelPortrait)->Unit(benchmark::kMicrosecond);

void BM_BlackPanel(benchmark::State& state)
{
    SideFixture side;
    for (auto _ : state) {
        encode_black_panel(side.surfaces.black, false, side.job.output.span());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_BlackPanel)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
    auto ran = rk::bench::run_benchmarks(argc, argv);
    if (!ran)
        return 1;
    // Colour preparation alone is allowed 40 x (separation_bench); extraction, the encoders and
    // the stream have the other 10 x.
    rk::bench::print_ratios(*ran, "BM_MemcpyOfTheSide", "a memcpy of the side's colour surface",
                            {{"BM_YmckoSide", 50.0}, {"BM_YmckoSideEncoding", 10.0}});
    return 0;
}
