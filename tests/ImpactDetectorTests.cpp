/*
 * Tests the impact detector by feeding it hand-built 513-bin magnitude frames at 48 kHz and
 * reading its per-channel hold and cooldown counters. A Frame is flat at a floor with chosen bins
 * raised. holdsAfter runs quiet frames until the followers settle, then the frame under test. A
 * detection shows as holdLeft set to holdFrames and cooldownLeft to cooldownFrames. The cases
 * check which bands must rise, by how much, how the counts scale with the rate, and that a second
 * hit waits for the cooldown.
 */
#include "DrumProfiles.h"
#include "ImpactDetector.h"

#include <gtest/gtest.h>

#include <vector>

namespace profile = zintra::profile;

using zintra::ImpactDetector;

namespace
{
constexpr double rate = 48000.0;
// With 513 bins the spacing is 48000 / 1024 = 46.875 Hz, so 3 kHz is bin 64 and 9 kHz is bin 192,
// the first bin outside.
constexpr int hatBin = 100; // inside the 3-9 kHz band, bins 64-191 at 48 kHz

struct Frame
{
    // A raise to the default level of 10 puts a bin 1000 times, or 60 dB, above the 0.01 floor.
    explicit Frame (float floor = 0.01f) : magnitudes (513, floor) {}

    std::vector<float> magnitudes;

    Frame& raise (int bin, float level = 10.0f)
    {
        magnitudes[(size_t) bin] = level;
        return *this;
    }
};

ImpactDetector prepared()
{
    ImpactDetector d;
    d.prepare (rate);
    return d;
}

// Feeds a quiet frame until the followers settle, then `hit`, and returns the
// hold counts of the hit frame and the frames after it.
std::vector<int> holdsAfter (ImpactDetector& d, const Frame& hit, int source = 1, int framesAfter = 3)
{
    const auto& row = profile::row (source);
    const Frame quiet;
    for (int f = 0; f < 100; ++f)
        d.update (quiet.magnitudes.data(), 0, rate, row[profile::detectorLowHz], row[profile::detectorHighHz]);

    // The hit frame is fed again instead of quiet frames, so { 2, 1, 0, 0 } shows one hold running
    // down without the repeated rise firing again.
    std::vector<int> holds;
    d.update (hit.magnitudes.data(), 0, rate, row[profile::detectorLowHz], row[profile::detectorHighHz]);
    holds.push_back (d.holdLeft[0]);
    for (int f = 0; f < framesAfter; ++f)
    {
        d.update (hit.magnitudes.data(), 0, rate, row[profile::detectorLowHz], row[profile::detectorHighHz]);
        holds.push_back (d.holdLeft[0]);
    }
    return holds;
}

TEST (ImpactDetector, FrameCountsFollowTheSampleRate)
{
    const struct
    {
        double rate;
        int hold, cooldown;
    } cases[] = { { 48000.0, 2, 8 }, { 44100.0, 2, 7 }, { 96000.0, 4, 16 }, { 8000.0, 1, 1 } };

    for (const auto& c : cases)
    {
        ImpactDetector d;
        d.prepare (c.rate);
        EXPECT_EQ (d.holdFrames, c.hold) << c.rate;
        EXPECT_EQ (d.cooldownFrames, c.cooldown) << c.rate;
    }
}

TEST (ImpactDetector, DetectsOnlyWhenBothBandsJump)
{
    const int snareBody = 10; // inside the snare's body band, bins 2-24
    // 1.585 and 1.995 are amplitude ratios of about 4 and 6 dB, so the threshold for a rise across
    // both bands lies between them; a large rise in one band alone never detects.
    const struct
    {
        const char* what;
        Frame hit;
        std::vector<int> holds;
    } cases[] = {
        { "body and hats", Frame().raise (snareBody).raise (hatBin), { 2, 1, 0, 0 } },
        { "body alone", Frame().raise (snareBody), { 0, 0, 0, 0 } },
        { "hats alone", Frame().raise (hatBin), { 0, 0, 0, 0 } },
        { "everything 4 dB up", Frame (0.01f * 1.585f), { 0, 0, 0, 0 } },
        { "everything 6 dB up", Frame (0.01f * 1.995f), { 2, 1, 0, 0 } },
    };

    for (const auto& c : cases)
    {
        auto d = prepared();
        EXPECT_EQ (holdsAfter (d, c.hit), c.holds) << c.what;
    }
}

TEST (ImpactDetector, BodyBandOfEachDrumAt48kHz)
{
    // Inclusive first and last bin of each source's body band.
    const struct
    {
        int source, first, last;
    } cases[] = { { 0, 1, 2 }, { 1, 2, 24 }, { 2, 3, 33 }, { 3, 1, 18 } };

    for (const auto& c : cases)
        for (int bin = c.first - 1; bin <= c.last + 1; ++bin)
        {
            // Bin 0 is never probed, so bands starting at bin 1 are checked past their upper edge
            // only.
            if (bin < 1)
                continue;
            auto d = prepared();
            const bool inside = bin >= c.first && bin <= c.last;
            const auto holds = holdsAfter (d, Frame().raise (bin).raise (hatBin), c.source, 0);
            EXPECT_EQ (holds.front() > 0, inside) << "source " << c.source << ", bin " << bin;
        }

    for (int bin : { 63, 64, 191, 192 })
    {
        auto d = prepared();
        const auto holds = holdsAfter (d, Frame().raise (10).raise (bin), 1, 0);
        EXPECT_EQ (holds.front() > 0, bin >= 64 && bin <= 191) << "hat bin " << bin;
    }
}

TEST (ImpactDetector, CooldownBlocksASecondHitUntilItRunsOut)
{
    const auto& row = profile::row (1);
    const Frame quiet, hit = Frame().raise (10).raise (hatBin);

    for (int gap : { 4, 7, 8 })
    {
        auto d = prepared();
        std::vector<Frame> sequence (60, quiet);
        sequence[40] = hit;
        sequence[(size_t) (40 + gap)] = hit;

        std::vector<int> detections;
        for (size_t f = 0; f < sequence.size(); ++f)
        {
            // Read before the update, so a detection is counted as a jump to cooldownFrames from
            // any other value.
            const int before = d.cooldownLeft[0];
            d.update (sequence[f].magnitudes.data(), 0, rate, row[profile::detectorLowHz], row[profile::detectorHighHz]);
            // The first frames after prepare rise from silent followers.
            if (f >= 30 && d.cooldownLeft[0] == d.cooldownFrames && before != d.cooldownFrames)
                detections.push_back ((int) f);
        }

        // cooldownFrames is 8 at 48 kHz: a second hit 8 frames later detects, one 4 or 7 frames
        // later does not.
        const auto expected = gap >= 8 ? std::vector<int> { 40, 40 + gap } : std::vector<int> { 40 };
        EXPECT_EQ (detections, expected) << "gap " << gap;
    }
}

TEST (ImpactDetector, ChannelsAreIndependent)
{
    const auto& row = profile::row (1);
    auto d = prepared();
    const Frame quiet, hit = Frame().raise (10).raise (hatBin);
    for (int f = 0; f < 50; ++f)
        for (int c = 0; c < 2; ++c)
            d.update (quiet.magnitudes.data(), c, rate, row[profile::detectorLowHz], row[profile::detectorHighHz]);

    // Channel 0 gets a quiet frame in the same step, so only channel 1's hold is set.
    d.update (hit.magnitudes.data(), 1, rate, row[profile::detectorLowHz], row[profile::detectorHighHz]);
    d.update (quiet.magnitudes.data(), 0, rate, row[profile::detectorLowHz], row[profile::detectorHighHz]);
    EXPECT_EQ (d.holdLeft[1], 2);
    EXPECT_EQ (d.holdLeft[0], 0);
}
} // namespace
