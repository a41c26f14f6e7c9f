// Seeding of the colour screen's random source.
#include "screen_random.h"

namespace rk::render {

namespace {

// splitmix64 (Steele, Lea, Flood 2014): spreads one seed over the lanes, so that neighbouring
// seeds still start the lanes far apart.
uint64_t splitmix64(uint64_t& state)
{
    uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

// A lane state: never 0, the one state xorshift never leaves.
uint32_t lane_state(uint64_t& state)
{
    const auto word = static_cast<uint32_t>(splitmix64(state) >> 32);
    return word != 0 ? word : 0x9E3779B9u;
}

} // namespace

ScreenRandom::ScreenRandom(uint64_t seed)
{
    uint64_t state = seed;
    for (int lane = 0; lane < 4; ++lane)
        low_[lane] = lane_state(state);
    for (int lane = 0; lane < 4; ++lane)
        high_[lane] = lane_state(state);
}

} // namespace rk::render
