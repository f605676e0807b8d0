/*
 * Checks the engine's vector maths and time-domain stages against plain references. The exp2 and
 * log2 lanes are swept across the normal float range against std::exp2 and std::log2, for the
 * four-lane baseline and, on x86-64 when the processor offers it, an eight-lane AVX2 build of the
 * same lanes. The Debleed expander is checked against a scalar rewrite of its law, fed in uneven
 * pieces. The Debleed, Gate, PunchShaper and RingDamper stages must give the same output under the
 * baseline and the widest kernel. All inputs come from a seeded synthetic drum track, so every run
 * sees the same samples.
 */
#include "Debleed.h"
#include "Gate.h"
#include "PunchShaper.h"
#include "RingDamper.h"
#include "SimdMath.h"
#include "TimeKernels.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

namespace
{
using zintra::SimdKernel;
namespace simd = zintra::simd;

// Hits of decaying noise every 180 ms over a quiet bed of bleed: the levels
// cross every threshold, the tail protection starts, the gate opens and shuts.
std::vector<float> drumTrack (int numSamples, double rate, unsigned seed)
{
    std::mt19937 rng (seed);
    std::uniform_real_distribution<float> dist (-1.0f, 1.0f);
    std::vector<float> x ((size_t) numSamples);
    // One hit per period: at 48 kHz that is 8640 samples.
    const int period = (int) (0.18 * rate);
    for (int i = 0; i < numSamples; ++i)
    {
        // t is the time in seconds since the last hit. The envelope 0.8 * exp (-30 t) + 0.003
        // peaks near 0.803 at a hit and falls to about 0.043 a tenth of a second later, above a
        // steady floor of 0.003.
        const float t = (float) (i % period) / (float) rate;
        x[(size_t) i] = dist (rng) * (0.8f * std::exp (-t * 30.0f) + 0.003f);
    }
    return x;
}

float maxAbsDifference (const std::vector<float>& a, const std::vector<float>& b)
{
    // A size mismatch fails the test, but only the common prefix is compared, so indexing stays in
    // range.
    EXPECT_EQ (a.size(), b.size());
    float worst = 0.0f;
    for (size_t i = 0; i < std::min (a.size(), b.size()); ++i)
        worst = std::max (worst, std::abs (a[i] - b[i]));
    return worst;
}

// When the processor has no wider instructions, the widest request gives back the very same table
// as the baseline, so comparing addresses tells whether a second kernel exists.
bool hasWideKernel() { return &zintra::timeKernels (SimdKernel::widest) != &zintra::timeKernels (SimdKernel::baseline); }

// The same lanes as the engine's widest kernel, for the error sweep.
#if defined(__x86_64__)
__attribute__ ((target ("avx2,fma"))) void exp2Wide (const float* in, float* out)
{
    // The target attribute builds this with AVX2 and FMA whatever the build flags are; mathKernels
    // lists it only when the wide kernel is present.
    simd::store<8> (out, simd::exp2Lanes<8> (simd::load<8> (in)));
}
__attribute__ ((target ("avx2,fma"))) void log2Wide (const float* in, float* out)
{
    simd::store<8> (out, simd::log2Lanes<8> (simd::load<8> (in)));
}
#endif
void exp2Baseline (const float* in, float* out)
{
    // Two four-lane passes cover the same eight inputs, so both kernels share the eight-at-a-time
    // driver.
    for (int h = 0; h < 8; h += 4)
        simd::store<4> (out + h, simd::exp2Lanes<4> (simd::load<4> (in + h)));
}
void log2Baseline (const float* in, float* out)
{
    for (int h = 0; h < 8; h += 4)
        simd::store<4> (out + h, simd::log2Lanes<4> (simd::load<4> (in + h)));
}

using LanesFn = void (*) (const float*, float*);
struct MathKernels
{
    const char* name;
    LanesFn exp2, log2;
};

std::vector<MathKernels> mathKernels()
{
    // The baseline always comes first; the AVX2 pair is added only on x86-64 when the widest
    // kernel is real.
    std::vector<MathKernels> k { { "baseline", exp2Baseline, log2Baseline } };
#if defined(__x86_64__)
    if (hasWideKernel())
        k.push_back ({ "avx2", exp2Wide, log2Wide });
#endif
    return k;
}

// Runs fn over xs eight at a time.
std::vector<float> eightAtATime (LanesFn fn, const std::vector<float>& xs)
{
    std::vector<float> out (xs.size());
    // Inputs past the last full group of eight are skipped and their outputs stay 0; every caller
    // trims xs to a multiple of eight first.
    for (size_t i = 0; i + 8 <= xs.size(); i += 8)
        fn (xs.data() + i, out.data() + i);
    return out;
}
} // namespace

TEST (FastMath, Exp2StaysWithinItsBoundOverTheWholeRange)
{
    std::vector<float> xs;
    // The extra 1e-7 shifts each point off the 1/4096 grid, so the sweep also lands between grid
    // points. The range stops at ±126 so every result is a normal float.
    for (double x = -126.0; x <= 126.0; x += 1.0 / 4096.0 + 1e-7)
        xs.push_back ((float) x);
    // Trimmed to a multiple of eight so that every point is evaluated, not left at 0.
    xs.resize (xs.size() / 8 * 8);
    for (const auto& k : mathKernels())
    {
        const auto y = eightAtATime (k.exp2, xs);
        double worst = 0.0;
        for (size_t i = 0; i < xs.size(); ++i)
        {
            const double exact = std::exp2 ((double) xs[i]);
            // The error is relative, because exp2 spans from 2^-126 to 2^126.
            worst = std::max (worst, std::abs ((double) y[i] - exact) / exact);
        }
        EXPECT_LE (worst, 2e-7) << k.name;
    }
}

TEST (FastMath, Log2StaysWithinItsBoundOverTheWholeRange)
{
    std::vector<float> xs;
    // A geometric sweep from just above the smallest normal float to near the largest, each point
    // about 0.007 percent above the last.
    for (double x = 1.2e-38; x < 3e38; x *= 1.0000713)
        xs.push_back ((float) x);
    // A dense linear sweep around 1, where log2 nears zero and a relative error would blow up.
    for (double x = 0.5; x <= 2.0; x += 1.0 / 65536.0)
        xs.push_back ((float) x);
    xs.resize (xs.size() / 8 * 8);
    for (const auto& k : mathKernels())
    {
        const auto y = eightAtATime (k.log2, xs);
        double worstNearOne = 0.0, worstRelative = 0.0;
        for (size_t i = 0; i < xs.size(); ++i)
        {
            const double exact = std::log2 ((double) xs[i]);
            const double error = std::abs ((double) y[i] - exact);
            // Any point in [0.5, 2] is judged by its absolute error, including points from the
            // geometric sweep; all others are judged relative to the exact value.
            if (xs[i] >= 0.5f && xs[i] <= 2.0f)
                worstNearOne = std::max (worstNearOne, error);
            else
                worstRelative = std::max (worstRelative, error / std::abs (exact));
        }
        EXPECT_LE (worstNearOne, 1e-7) << k.name;
        EXPECT_LE (worstRelative, 1e-7) << k.name;
    }
}

TEST (FastMath, Log2OfZeroOrLessIsTheSmallestExponent)
{
    // The first four inputs are zero, a negative, a denormal below the normal range and negative
    // zero; all must give -126. The last four are exact powers of two.
    const std::vector<float> xs { 0.0f, -1.0f, 1e-45f, -0.0f, 1.0f, 2.0f, 0.25f, 1024.0f };
    for (const auto& k : mathKernels())
    {
        const auto y = eightAtATime (k.log2, xs);
        for (int i = 0; i < 4; ++i)
            EXPECT_NEAR (y[(size_t) i], -126.0f, 1e-4f) << k.name << " " << xs[(size_t) i];
        // log2 of exactly 1 must be exactly 0, not merely near it.
        EXPECT_EQ (y[4], 0.0f) << k.name;
        EXPECT_NEAR (y[5], 1.0f, 1e-6f) << k.name;
        EXPECT_NEAR (y[6], -2.0f, 1e-6f) << k.name;
        EXPECT_NEAR (y[7], 10.0f, 1e-5f) << k.name;
    }
}

namespace
{
// The expander written out plainly for one channel, a band at a time, with
// std::pow for the law: what the lanes must reproduce. Levels are squared, as
// in the engine (with a square root per band the gains differ by up to 1e-4
// at the steepest ratio, which is rounding, not the lanes).
struct PlainDebleed
{
    zintra::Debleed::Params p;
    double rate;
    std::vector<float> run (const std::vector<float>& input, const std::vector<std::uint8_t>& marks) const
    {
        // Bands come from a cascade of one-pole low-passes starting at startHz (never below 200
        // Hz), doubling each time, capped at six and kept below 0.9 of Nyquist. At 48 kHz with a
        // start at or below 200 Hz, that gives 200 to 6400 Hz, six bands.
        const float nyquist = (float) rate / 2.0f;
        std::vector<float> coef;
        for (float f = std::max (p.startHz, 200.0f); f < 0.9f * nyquist && coef.size() < 6; f *= 2.0f)
            coef.push_back ((float) std::exp (-6.283185307179586 * f / rate));
        const int n = (int) coef.size();
        const auto one = [&] (float ms) { return (float) std::exp (-1.0 / (ms * 0.001 * rate)); };
        const float rise = one (p.riseMs), fall = one (p.fallMs), rmsC = one (p.rmsMs);
        // The peak follower falls by e^-2 over 0.8 seconds once the level drops below it.
        const float peakC = (float) std::exp (-2.0 / (0.8 * rate));
        const float thresholdF = std::pow (10.0f, -std::abs (p.thresholdDb) / 20.0f);
        const float floorF = std::pow (10.0f, -std::abs (p.floorDb) / 20.0f);
        const int hold = (int) (p.tailHoldMs * 0.001 * rate), top = (int) (p.tailTopMs * 0.001 * rate),
                  bottom = (int) (p.tailBottomMs * 0.001 * rate);

        std::vector<float> split ((size_t) n, 0.0f), rms ((size_t) n, 0.0f), peak ((size_t) n, 0.0f),
            gain ((size_t) n, 1.0f), out (input.size());
        int counter = 0;
        for (size_t i = 0; i < input.size(); ++i)
        {
            // A mark restarts the tail counter; e then counts the samples since that mark, from 0,
            // and stays -1 once the counter has run out.
            if (marks[i] != 0)
                counter = std::max (top, bottom) + hold;
            int e = -1;
            if (counter > 0)
                e = hold + std::max (top, bottom) - counter--;
            const float x = input[i];
            split[0] = coef[0] * split[0] + (1.0f - coef[0]) * x;
            // The lowest split passes straight to the output with no gain; only the remainder is
            // split further and expanded.
            float y = split[0], r = x - split[0];
            for (int k = 0; k < n; ++k)
            {
                float b = r;
                if (k < n - 1)
                {
                    split[(size_t) k + 1] = coef[(size_t) k + 1] * split[(size_t) k + 1] + (1.0f - coef[(size_t) k + 1]) * r;
                    b = r - split[(size_t) k + 1];
                    r = split[(size_t) k + 1];
                }
                // t runs from 1/n to 1 across the bands, and scales each band's ratio, threshold,
                // floor and tail length by s = 1 + ratioSlope * t.
                const float t = (float) (k + 1) / (float) n;
                float tail = 0.0f;
                if (e >= 0)
                {
                    const float len = (float) top * (1.0f - t) + (float) bottom * t;
                    const int q = hold - e + (int) len;
                    // Tail protection holds at 1 through the hold time, then falls linearly to 0
                    // over len samples. With hold 100 and len 200, e = 150 gives q = 150 and a
                    // tail of 0.75.
                    tail = q <= 0 ? 0.0f : ((float) q > len ? 1.0f : (float) q / std::max (len, 1.0f));
                }
                const float s = 1.0f + p.ratioSlope * t;
                const float bandThreshold = std::pow (thresholdF, 1.0f / s), bandRatio = (p.ratio - 1.0f) * s + 1.0f,
                            bandFloor = std::pow (floorF, s);
                auto& level = rms[(size_t) k]; // mean square
                level = rmsC * level + (1.0f - rmsC) * b * b;
                peak[(size_t) k] = level > peak[(size_t) k] ? level : peak[(size_t) k] * peakC;
                // The threshold is squared and set against the band's peak mean square, so the
                // comparison stays in the squared domain with no square root.
                const float T = bandThreshold * bandThreshold * peak[(size_t) k];
                float g = 1.0f;
                if (T > 1e-18f && level < T)
                    g = std::max (std::min (std::pow (std::max (level, 1e-18f) / T, 0.5f * (bandRatio - 1.0f)), 1.0f),
                                  bandFloor);
                const float target = g + tail * (1.0f - g);
                // The gain falls with the fall constant when it must drop toward its target, and
                // rises with the rise constant otherwise.
                const float c = target <= gain[(size_t) k] ? fall : rise;
                gain[(size_t) k] = c * gain[(size_t) k] + (1.0f - c) * target;
                y += b * gain[(size_t) k];
            }
            out[i] = y;
        }
        return out;
    }
};

std::vector<std::uint8_t> marksEvery (int numSamples, int period)
{
    std::vector<std::uint8_t> m ((size_t) numSamples, 0);
    // Each mark falls one third of a period into its hit; at 48 kHz with a period of 8640 samples,
    // marks land at 2880, 11520, and so on.
    for (int i = period / 3; i < numSamples; i += period)
        m[(size_t) i] = 1;
    return m;
}
} // namespace

TEST (DebleedKernels, EveryKernelFollowsThePlainExpanderOnBothChannels)
{
    struct Case { int source; double rate; float amount; };
    const Case cases[] = { { 0, 48000.0, 50.0f }, { 1, 44100.0, 100.0f }, { 2, 96000.0, 0.0f }, { 3, 48000.0, 75.0f } };
    for (auto kernel : { SimdKernel::baseline, SimdKernel::widest })
        for (const auto& c : cases)
        {
            const int n = (int) (0.6 * c.rate);
            const auto left = drumTrack (n, c.rate, 3), right = drumTrack (n, c.rate, 4);
            const auto marks = marksEvery (n, (int) (0.18 * c.rate));
            const auto params = zintra::makeDebleedParams (c.amount, zintra::profile::row (c.source));

            zintra::Debleed d;
            d.selectKernel (kernel);
            d.setParams (params);
            d.prepare (c.rate, 2);
            auto l = left, r = right;
            float* io[] = { l.data(), r.data() };
            // Uneven pieces: the lanes carry their state across calls.
            for (int start = 0, len = 37; start < n; start += len, len = len * 3 % 1021 + 1)
            {
                float* piece[] = { io[0] + start, io[1] + start };
                d.process (piece, 2, std::min (len, n - start), marks.data() + start);
            }

            const PlainDebleed plain { params, c.rate };
            // Both channels of one instance must follow the single-channel reference within 2e-5
            // at every sample.
            EXPECT_LE (maxAbsDifference (l, plain.run (left, marks)), 2e-5f) << c.source << " " << c.rate;
            EXPECT_LE (maxAbsDifference (r, plain.run (right, marks)), 2e-5f) << c.source << " " << c.rate;
        }
}

namespace
{
// Each stage run once per kernel over the same stereo track.
template <typename Stage, typename Setup, typename Run>
void expectKernelsAgree (Setup setup, Run run, float tolerance, const char* name)
{
    // Without a wide kernel, both runs would execute the same code, and the comparison would prove
    // nothing.
    if (! hasWideKernel())
        GTEST_SKIP() << "this processor runs the baseline kernel only";
    const double rate = 48000.0;
    const int n = 48000;
    std::vector<float> out[2];
    for (int k = 0; k < 2; ++k)
    {
        Stage stage;
        stage.selectKernel (k == 0 ? SimdKernel::baseline : SimdKernel::widest);
        setup (stage, rate);
        // Both kernels see identical seeded input in 512-sample blocks, so any difference comes
        // from the kernel alone.
        auto l = drumTrack (n, rate, 5), r = drumTrack (n, rate, 6);
        for (int start = 0; start < n; start += 512)
        {
            float* io[] = { l.data() + start, r.data() + start };
            run (stage, io, std::min (512, n - start));
        }
        // The right channel is appended after the left, so one comparison covers both channels.
        l.insert (l.end(), r.begin(), r.end());
        out[k] = l;
    }
    EXPECT_LE (maxAbsDifference (out[0], out[1]), tolerance) << name;
    auto input = drumTrack (n, rate, 5);
    const auto right = drumTrack (n, rate, 6);
    input.insert (input.end(), right.begin(), right.end());
    // The stage must also change the audio by more than 1e-3 somewhere, so the kernels cannot
    // agree simply by both leaving it untouched.
    EXPECT_GT (maxAbsDifference (out[0], input), 1e-3f) << name << " left the audio as it was";
}
} // namespace

TEST (TimeKernels, BaselineAndWidestAgreeOnEveryStage)
{
    expectKernelsAgree<zintra::Debleed> (
        [] (zintra::Debleed& d, double rate)
        {
            d.setParams (zintra::makeDebleedParams (100.0f, zintra::profile::row (1)));
            d.prepare (rate, 2);
        },
        [] (zintra::Debleed& d, float* const* io, int n) { d.process (io, 2, n); }, 2e-5f, "debleed");

    expectKernelsAgree<zintra::Gate> (
        [] (zintra::Gate& g, double rate)
        {
            zintra::GateParams p;
            p.thresholdDb = -20.0f;
            p.rangeDb = -40.0f;
            p.lookaheadMs = 0.0f;
            g.setParams (p);
            g.prepare (rate);
        },
        [] (zintra::Gate& g, float* const* io, int n)
        {
            // Each block runs detection before the gain is applied.
            g.detect (io, 2, n);
            g.apply (io, 2, n, 0);
        },
        1e-6f, "gate");

    expectKernelsAgree<zintra::PunchShaper> (
        [] (zintra::PunchShaper& s, double rate)
        {
            s.prepare (rate);
            s.setParams ({ 100.0f });
        },
        // The wide kernel fuses the envelopes' multiply-adds, and the boost
        // carries their rounding into the gain: 2.3e-6 at most here.
        [] (zintra::PunchShaper& s, float* const* io, int n) { s.process (io, 2, n); }, 1e-5f, "punch");

    expectKernelsAgree<zintra::RingDamper> (
        [] (zintra::RingDamper& s, double rate)
        {
            s.prepare (rate);
            s.setParams ({ 1.0f });
        },
        [] (zintra::RingDamper& s, float* const* io, int n) { s.process (io, 2, n); }, 1e-6f, "ring");
}
