#pragma once

#include "ModelBlob.h"

#include <vector>

namespace zintra::test
{
// The mask network computed literally, unit by unit in double precision, from
// the arrays a blob was written from: what the float estimator must agree with.
class ReferenceEstimator
{
public:
    explicit ReferenceEstimator (const ModelArrays& model);

    std::vector<double> computeMask (const float* magnitudes, int stream);

private:
    const ModelArrays& m;
    std::vector<double> h1[2], h2[2];
    double runningMean[2] {};
    bool primed[2] {};

    std::vector<double> gru (const std::vector<float>* layer, const std::vector<double>& x,
                             const std::vector<double>& h) const;
};

// Deterministic magnitude frames that look like a drum track's: a quiet noise
// floor, a hit that decays over a few frames, and one frame of digital silence.
std::vector<std::vector<float>> makeMagnitudeFrames (int numFrames, unsigned seed);
} // namespace zintra::test
