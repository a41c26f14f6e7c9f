// The USB monitor's hot path: the stream parser over one whole card job (commands, three colour
// panels, the black panel with its doubled "[" bytes, the overlay and the card movements) handed
// over in the spooler's 4096-byte pieces, measured beside a plain memcpy of the same bytes in the
// same run. The parser must stay within five times the memcpy.
#include "fastest_runs.h"
#include "rklmon.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

using namespace rk::usbmon;

constexpr size_t kSpoolerPiece = 4096;
constexpr size_t kColourPayload = 442368;
constexpr size_t kBlackUnits = 81920;

std::string colour_image(int panel, uint32_t seed)
{
    std::string bytes = "\033GS " + std::to_string(panel) + " 32 0 0 1024 640 ";
    // Photo-like 15-bit words, high byte first; bit 15 is always clear.
    for (size_t i = 0; i < kColourPayload / 2; ++i) {
        seed = seed * 1664525u + 1013904223u;
        uint16_t word = static_cast<uint16_t>((seed >> 9) & 0x7FFF);
        bytes.push_back(static_cast<char>(word >> 8));
        bytes.push_back(static_cast<char>(word & 0xFF));
    }
    return bytes + "\r";
}

// A black panel of text-like strokes: mostly blank bytes, some set ones, and "[" sent twice.
std::string black_image(std::string_view header)
{
    std::string bytes(header);
    for (size_t i = 0; i < kBlackUnits; ++i) {
        size_t line = i / 80;
        char byte = (line % 64 < 20 && i % 80 > 40) ? static_cast<char>(0x5B + (i % 3)) : '\0';
        bytes.push_back(byte);
        if (byte == '[')
            bytes.push_back(byte);
    }
    return bytes + "\r";
}

// One two-sided YMCKO card job as the driver writes it.
std::string card_job()
{
    std::string job = "\033MASTER\r\033SXY 1\r\033+$C 0 128\r\033+$C 1 128\r\033+$C 2 128\r\033+C 128\r\033+CV 128\r";
    job += "\033&B 1 CARDHOLDER^SAMPLE\r\033&B 2 1234567890\r\033&E*\r";
    for (int panel = 0; panel < 3; ++panel)
        job += (panel == 0 ? "\033$F\r" : "") + colour_image(panel, 77u + static_cast<uint32_t>(panel)) + "\033IS " +
               std::to_string(panel) + "\r";
    job += "\033F\r" + black_image("\033G 0 0 10 640 1024 1\r\033Z") + "\033I 10\r";
    job += "\033vF\r\033vL 0 0 1023 639 1\r\033vL 85 197 194 159 0\r\033IV 31\r\033MF\r";
    job += "\033F\r" + black_image("\033G 0 0 10 640 1024 1\r\033Z") + "\033I 30\r\033vF\r\033IV 31\r\033MO\r";
    return job;
}

const std::string& job_bytes()
{
    static const std::string job = card_job(); // built once for every benchmark of the run
    return job;
}

// The parser as the piece writer drives it: each 4096-byte piece offered until it is taken.
void BM_ParseCardJob(benchmark::State& state)
{
    const std::string& job = job_bytes();
    const auto* bytes = reinterpret_cast<const uint8_t*>(job.data());
    size_t units = 0;
    for (auto _ : state) {
        ParserState parser;
        for (size_t offset = 0; offset < job.size(); offset += kSpoolerPiece) {
            Bytes piece(bytes + offset, std::min(kSpoolerPiece, job.size() - offset));
            while (!piece.empty()) {
                Unit unit = next_unit(parser, piece);
                units += unit.kind != UnitKind::none;
                piece = piece.subspan(unit.consumed);
            }
        }
        benchmark::DoNotOptimize(parser);
    }
    benchmark::DoNotOptimize(units);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(job.size()));
}
BENCHMARK(BM_ParseCardJob)->Unit(benchmark::kMicrosecond);

// The same bytes copied once, in the same pieces.
void BM_MemcpyCardJob(benchmark::State& state)
{
    const std::string& job = job_bytes();
    std::vector<char> target(job.size());
    for (auto _ : state) {
        for (size_t offset = 0; offset < job.size(); offset += kSpoolerPiece)
            std::memcpy(target.data() + offset, job.data() + offset, std::min(kSpoolerPiece, job.size() - offset));
        benchmark::DoNotOptimize(target.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(job.size()));
}
BENCHMARK(BM_MemcpyCardJob)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
    auto ran = rk::bench::run_benchmarks(argc, argv);
    if (!ran)
        return 1;
    const std::map<std::string, double>& fastest = *ran;

    const auto parse = fastest.find("BM_ParseCardJob");
    const auto copy = fastest.find("BM_MemcpyCardJob");
    if (parse == fastest.end() || copy == fastest.end() || copy->second <= 0)
        return 0;
    constexpr double kParserGoal = 5.0;
    const double ratio = parse->second / copy->second;
    std::printf("\nStream parser over a card job of %zu bytes: %.1f us, memcpy %.1f us: %.2f x", job_bytes().size(),
                parse->second, copy->second, ratio);
    std::printf(" (goal: at most %.0f x, %s)\n", kParserGoal, ratio <= kParserGoal ? "met" : "NOT met");
    return 0;
}
