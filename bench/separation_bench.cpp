// Panel separation on one card side: colour preparation (adjustment, sharpening and screening of
// every channel) and each monochrome conversion into the black panel, beside a memcpy of the
// side's colour surface (1,966,080 bytes) in the same run; every figure is also given as a ratio
// to that memcpy. The side is a photo-like picture drawn here, or the 1024 x 640 binary PPM named
// by RK_BENCH_PPM (bench/netpbm_compare gives the one it hands to netpbm and ImageMagick).
#include "fastest_runs.h"
#include "separation.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace {

using namespace rk::render;

// Landscape width and height of the side in pixels; the portrait side swaps them.
constexpr int kLong = 1024;
constexpr int kShort = 640;
// The portrait side has the same byte count, since turning it upright changes only its shape.
constexpr size_t kSideBytes = size_t{kLong} * kShort * 3; // 1,966,080

// Clamping before the cast makes out-of-range shading saturate instead of wrapping, and the cast
// drops the fraction: -12.7 gives 0, 300 gives 255, 99.9 gives 99.
uint8_t level(double v)
{
    return static_cast<uint8_t>(std::clamp(v, 0.0, 255.0));
}

// The landscape side: the PPM of RK_BENCH_PPM when it is a 1024 x 640 image of 8-bit channels,
// else smooth shading with texture, grain and a few hard edges.
std::vector<uint8_t> landscape_side()
{
    std::vector<uint8_t> bgr(kSideBytes);
    // Each call reads the variable and the file again, so landscape(), portrait() and the memcpy
    // baseline each load it on their own.
    if (const char* file = std::getenv("RK_BENCH_PPM")) {
        std::ifstream in(file, std::ios::binary);
        std::string magic;
        int width = 0, height = 0, maxval = 0;
        in >> magic >> width >> height >> maxval;
        // Skips the single whitespace byte after the maximum value; without it every pixel byte
        // would be read one place late.
        in.get();
        std::vector<char> rgb(kSideBytes);
        // All four header values must match and the read must deliver all 1,966,080 bytes; a short
        // file or a failed header parse falls through to drawing, while bytes past that length are
        // ignored.
        if (magic == "P6" && width == kLong && height == kShort && maxval == 255 &&
            in.read(rgb.data(), static_cast<std::streamsize>(rgb.size()))) {
            // A PPM stores red, green, blue; the surface is blue, green, red, so bytes 0 and 2 of
            // each pixel are swapped and green stays.
            for (size_t i = 0; i < kSideBytes; i += 3) {
                bgr[i] = static_cast<uint8_t>(rgb[i + 2]);
                bgr[i + 1] = static_cast<uint8_t>(rgb[i + 1]);
                bgr[i + 2] = static_cast<uint8_t>(rgb[i]);
            }
            return bgr;
        }
        std::fprintf(stderr, "RK_BENCH_PPM: %s is not a 1024 x 640 PPM of 8-bit channels; drawing the side\n", file);
    }
    // The fixed seed makes every call draw byte-identical pictures, so all benchmarks and runs
    // time the same side.
    uint32_t grain = 12345;
    for (int y = 0; y < kShort; ++y)
        for (int x = 0; x < kLong; ++x) {
            // Linear congruential step; unsigned arithmetic wraps it modulo 2^32.
            grain = grain * 1664525u + 1013904223u;
            // The top five bits give 0 to 31, so the grain spans -16 to 15.
            const double noise = static_cast<double>(grain >> 27) - 16.0;
            const double fx = x / 1024.0, fy = y / 640.0;
            // Distance from the point (0.3, 0.45) in normalised coordinates, which drives the
            // radial shading.
            const double r = std::hypot(fx - 0.3, fy - 0.45);
            // A flat rectangle (x 701 to 899, y 81 to 259) whose constant colour gives the picture
            // hard edges.
            const bool patch = x > 700 && x < 900 && y > 80 && y < 260;
            // Pixel offset is (y * 1024 + x) * 3; x = 2, y = 1 gives 3078.
            uint8_t* dot = bgr.data() + (static_cast<size_t>(y) * kLong + x) * 3;
            dot[0] = patch ? 20 : level(120 + 100 * std::cos(6 * r) + 20 * std::sin(23 * fx) + noise);
            dot[1] = patch ? 30 : level(140 + 90 * std::sin(5 * fy + 2 * fx) - 60 * r + noise);
            dot[2] = patch ? 230 : level(170 - 120 * r + 40 * std::sin(17 * fy) + noise);
        }
    return bgr;
}

// One side as drawn, and the surfaces a benchmark works on.
struct Side {
    int width;
    int height;
    std::vector<uint8_t> drawn;
    // These initialisers rely on the declaration order: colour copies drawn, and black is sized
    // from width and height, which are set before them.
    std::vector<uint8_t> colour = drawn;
    // One bit per pixel with width / 8 bytes per row, starting all 0xFF; both orientations give
    // 81,920 bytes.
    std::vector<uint8_t> black = std::vector<uint8_t>(static_cast<size_t>(width / 8) * height, 0xFF);

    BgrBitmap bgr() { return {colour.data(), width, height, static_cast<ptrdiff_t>(width) * 3}; }
    MonoBitmap mono() { return {black.data(), width, height, width / 8}; }
    // Only the colour surface is restored; black keeps whatever the previous iteration left in it.
    void redraw() { std::memcpy(colour.data(), drawn.data(), colour.size()); }
};

Side landscape()
{
    return Side{kLong, kShort, landscape_side()};
}

// The same picture turned upright, 640 x 1024.
Side portrait()
{
    // Pixel (x, y) of the landscape lands in row x, column 639 - y of the portrait, a clockwise
    // quarter turn: (0, 0) goes to row 0, column 639.
    const std::vector<uint8_t> wide = landscape_side();
    std::vector<uint8_t> tall(kSideBytes);
    for (int y = 0; y < kShort; ++y)
        for (int x = 0; x < kLong; ++x)
            std::memcpy(&tall[(static_cast<size_t>(x) * kShort + (kShort - 1 - y)) * 3],
                        &wide[(static_cast<size_t>(y) * kLong + x) * 3], 3);
    return Side{kShort, kLong, tall};
}

void BM_MemcpyOfTheSide(benchmark::State& state)
{
    const std::vector<uint8_t> from = landscape_side();
    std::vector<uint8_t> to(kSideBytes);
    // DoNotOptimize and ClobberMemory keep the copy from being removed as unused.
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), kSideBytes);
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kSideBytes));
}
BENCHMARK(BM_MemcpyOfTheSide)->Unit(benchmark::kMicrosecond);

// Runs `work` on the side as drawn in every iteration; redrawing it is not timed.
void run_on_side(benchmark::State& state, Side side, const std::function<void(Side&)>& work)
{
    for (auto _ : state) {
        // Side is taken by value, so each benchmark redraws its own copy, with the redraw kept out
        // of the timing.
        state.PauseTiming();
        side.redraw();
        state.ResumeTiming();
        work(side);
        benchmark::ClobberMemory();
    }
}

void BM_ColourPreparation(benchmark::State& state)
{
    const ColourAdjustment adjustment{.blue = {10, 20}, .green = {-8, 35}, .red = {5, -25}};
    run_on_side(state, landscape(), [&](Side& side) {
        // Reseeding in every iteration hands the screening the same random sequence each time.
        ScreenRandom random(kScreenSeed);
        prepare_colour(side.bgr(), adjustment, random);
    });
}
BENCHMARK(BM_ColourPreparation)->Unit(benchmark::kMicrosecond);

void BM_ColourPreparationBaseline(benchmark::State& state)
{
    const ColourAdjustment adjustment{.blue = {10, 20}, .green = {-8, 35}, .red = {5, -25}};
    run_on_side(state, landscape(), [&](Side& side) {
        ScreenRandom random(kScreenSeed);
        // Passes allocate_rows and VectorUnit::Baseline explicitly, to compare against the
        // defaults used by BM_ColourPreparation.
        prepare_colour(side.bgr(), adjustment, random, allocate_rows, VectorUnit::Baseline);
    });
}
BENCHMARK(BM_ColourPreparationBaseline)->Unit(benchmark::kMicrosecond);

void BM_ColourPreparationUnadjusted(benchmark::State& state)
{
    run_on_side(state, landscape(), [](Side& side) {
        ScreenRandom random(kScreenSeed);
        prepare_colour(side.bgr(), ColourAdjustment{}, random);
    });
}
BENCHMARK(BM_ColourPreparationUnadjusted)->Unit(benchmark::kMicrosecond);

void BM_ErrorDiffusionA(benchmark::State& state)
{
    run_on_side(state, landscape(), [](Side& side) {
        error_diffusion_to_black(side.bgr(), side.mono(), {}, DiffusionVariant::A);
    });
}
BENCHMARK(BM_ErrorDiffusionA)->Unit(benchmark::kMicrosecond);

void BM_ErrorDiffusionB(benchmark::State& state)
{
    run_on_side(state, landscape(), [](Side& side) {
        error_diffusion_to_black(side.bgr(), side.mono(), {}, DiffusionVariant::B);
    });
}
BENCHMARK(BM_ErrorDiffusionB)->Unit(benchmark::kMicrosecond);

void BM_ErrorDiffusionBPortrait(benchmark::State& state)
{
    run_on_side(state, portrait(), [](Side& side) {
        error_diffusion_to_black(side.bgr(), side.mono(), {}, DiffusionVariant::B);
    });
}
BENCHMARK(BM_ErrorDiffusionBPortrait)->Unit(benchmark::kMicrosecond);

void BM_OrderedDither(benchmark::State& state)
{
    // The colour surface is only read: no redrawing needed.
    Side side = landscape();
    for (auto _ : state) {
        ordered_dither_to_black(side.bgr(), side.mono());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_OrderedDither)->Unit(benchmark::kMicrosecond);

void BM_Threshold(benchmark::State& state)
{
    run_on_side(state, landscape(), [](Side& side) { threshold_to_black(side.bgr(), side.mono(), {}); });
}
BENCHMARK(BM_Threshold)->Unit(benchmark::kMicrosecond);

void BM_Thinning(benchmark::State& state)
{
    Side side = landscape();
    ordered_dither_to_black(side.bgr(), side.mono());
    const std::vector<uint8_t> dithered = side.black;
    // Thinning changes the black surface in place, so each iteration first restores the dithered
    // bits prepared once above, outside the timing.
    for (auto _ : state) {
        state.PauseTiming();
        side.black = dithered;
        state.ResumeTiming();
        thin_black(side.mono());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_Thinning)->Unit(benchmark::kMicrosecond);

void BM_PureBlack(benchmark::State& state)
{
    // The redraw is needed here because this call changes the colour surface.
    run_on_side(state, landscape(), [](Side& side) { move_pure_black(side.bgr(), side.mono()); });
}
BENCHMARK(BM_PureBlack)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
    auto ran = rk::bench::run_benchmarks(argc, argv);
    // Exits with 1 when the command line holds an argument the library does not know.
    if (!ran)
        return 1;
    // Only colour preparation gets a goal; every other benchmark is printed as a ratio alone.
    rk::bench::print_ratios(*ran, "BM_MemcpyOfTheSide", "a memcpy of the side's colour surface",
                            {{"BM_ColourPreparation", 40.0}});
    return 0;
}
