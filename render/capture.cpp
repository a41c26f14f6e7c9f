// Captured text at send time: joining marked text split over several runs, and erasing the runs
// consumed as track data from the card image.
#include "rknt.h"

namespace rk::render {

void join_captured_lines(CardJob&)
{
    // Text capture does not record runs yet, so there is nothing to join.
}

void wipe_captured_runs(const CardJob& job, const ColourSurface* colour, const BlackSurface* black)
{
    for (const CapturedRun& run : job.captured_text.runs) {
        if (run.wipe == 0)
            continue;
        if (colour != nullptr)
            erase_to_white(*colour, run.bounds);
        if (black != nullptr)
            erase_to_white(*black, run.bounds);
    }
}

} // namespace rk::render
