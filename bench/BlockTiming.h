#pragma once

#include <algorithm>
#include <ctime>

namespace zintra::bench
{
// CPU time of the calling thread: other programs on a shared machine do not
// count, only the time this thread itself was given.
inline double threadSeconds()
{
    timespec ts {};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &ts);
    return (double) ts.tv_sec + 1e-9 * (double) ts.tv_nsec;
}

// Real-time factor of a processor over `total` samples in blocks of
// `blockSize`: the best of `repeats` runs. fill() loads the next block's
// input and is not timed; process() runs the block and is.
template <typename Fill, typename Process>
double bestRealtimeFactor (double rate, int total, int blockSize, int repeats, Fill&& fill, Process&& process)
{
    double best = 1e30;
    for (int r = 0; r < repeats; ++r)
    {
        double spent = 0.0;
        for (int done = 0; done < total; done += blockSize)
        {
            fill();
            const double t0 = threadSeconds();
            process();
            spent += threadSeconds() - t0;
        }
        best = std::min (best, spent);
    }
    return (double) total / rate / std::max (best, 1e-12);
}
} // namespace zintra::bench
