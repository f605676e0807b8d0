#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace zintra
{
// One drum source's recurrent mask network: band energies of a frame in, a
// per-bin mask out, with a separate recurrent state for each of two channels.
//
// The public arrays mirror the model blob as it was read (a refused blob may
// leave some of them replaced). Inference runs on a private copy that only a
// successful load rebuilds, so a refused blob can never leave the network
// half-replaced or sized for another geometry.
class NeuralMaskEstimator
{
public:
    struct GruLayer
    {
        std::vector<float> inputWeights;     // [3H][H], gate blocks r, z, n
        std::vector<float> recurrentWeights; // [3H][H]
        std::vector<float> inputBias;        // [3H]
        std::vector<float> recurrentBias;    // [3H]
    };

    struct MaskStream
    {
        std::vector<float> h1, h2;
        std::vector<float> bandEnergy, features;
        float runningMean = 0.0f;
        bool primed = false;
    };

    static constexpr int headerBytes = 32;
    static constexpr int stageBins = 513;

    // Parses a model blob. Returns true once the estimator holds a usable
    // network; a refused blob never clears an earlier successful load.
    bool load (const void* data, size_t size);

    // One gated-recurrent-unit step of a layer of the loaded network
    // (gru1 or gru2): h (H values) becomes the new state for input x.
    void gru (const GruLayer& layer, const std::vector<float>& x, std::vector<float>& h);

    // Mask of one frame: 513 magnitudes in, `bins` mask values out. Does
    // nothing unless the loaded network was built for 513 bins.
    void computeMask (const float* magnitudes, int stream, float* mask);

    // computeMask for stream 0 and stream 1 at once, with the same results:
    // the two channels' frames share one pass over the weights.
    void computeMasks (const float* magnitudes0, const float* magnitudes1, float* mask0, float* mask1);

    void resetStreams();

    // The matrix products run on the widest kernel the processor offers
    // (fused multiply-adds on x86-64 with AVX2, which round once instead of
    // twice); tests pin the baseline kernel to check both.
    enum class Kernel
    {
        baseline,
        widest
    };
    void selectKernel (Kernel kernel) noexcept;

    std::vector<float> bandAnalysis;  // [K][B]
    std::vector<float> bandSynthesis; // [B][K]
    std::vector<float> inputWeights;  // [H][K]
    std::vector<float> inputBias;     // [H]
    std::vector<float> outputWeights; // [K][H]
    std::vector<float> outputBias;    // [K]
    GruLayer gru1, gru2;

    std::vector<float> hiddenInput, inputGates, hiddenGates, bandMask;
    std::array<MaskStream, 2> streams;

    int32_t sampleRate = 48000, fftSize = 1024, hop = 256, bins = 513, bands = 48, hidden = 96;
    float meanDecay = 0.995f;
    bool loaded = false;

private:
    // A weight matrix stored column after column: the inner loop of a
    // matrix-vector product then walks contiguous memory across rows, which
    // the compiler vectorises while each row's sum keeps its bias-first,
    // column-by-column order.
    struct ByColumn
    {
        std::vector<float> weights; // [cols][rows]
        int rows = 0, cols = 0;
    };

    struct PackedGru
    {
        ByColumn input, recurrent;
        std::vector<float> inputBias, recurrentBias;
    };

    // Non-zero span of one row of a band matrix; the sums skip the zeros on
    // either side, which leaves every finite result bit for bit the same.
    struct Span
    {
        int first = 0, end = 0;
    };

    struct Network
    {
        int bins = 0, bands = 0, hidden = 0;
        float meanDecay = 0.995f;
        std::vector<float> analysis;
        std::vector<Span> analysisSpans;
        // Each bin's mask sums `synthesisTaps` (weight, band) taps, the bin's
        // non-zero span in order and zero weights after it, so that every bin
        // runs the same short sum (two taps in the trained models).
        int synthesisTaps = 0;
        std::vector<float> synthesisWeights; // [B][taps]
        std::vector<int> synthesisBands;     // [B][taps]
        ByColumn input, output;
        std::vector<float> inputBias, outputBias;
        PackedGru gru1, gru2;
    };

    Network net;

    // Per-stream scratch: the first stream's is the public scratch above, the
    // second's is private, used when two streams run at once.
    struct Scratch
    {
        float* hiddenInput;
        float* inputGates;
        float* hiddenGates;
        float* bandMask;
    };
    std::vector<float> secondHiddenInput, secondInputGates, secondHiddenGates, secondBandMask;
    Scratch scratch (int stream) noexcept;

    // Matrix-vector products for one (index 0) or two (index 1) vectors.
    using AffineKernel = void (*) (const float* weightsByColumn, int rows, int cols, const float* bias,
                                   const float* const* x, float* const* out) noexcept;
    AffineKernel affine[2] {};
    // The nonlinearities, on the same kind of kernel as the products: a GRU
    // layer's gates updating its state in place, and tanh or the logistic
    // function over n values in place.
    void (*gruGates) (const float* inputGates, const float* hiddenGates, float* h, int hidden) noexcept = nullptr;
    void (*tanhInPlace) (float* values, int n) noexcept = nullptr;
    void (*sigmoidInPlace) (float* values, int n) noexcept = nullptr;

    void buildNetwork();
    const PackedGru* packedFor (const GruLayer& layer) const;
    void gruSteps (const PackedGru& layer, int numStreams, const float* const* x, float* const* h);
    // Each stream's band energies from its frame's magnitudes, then its
    // features from its energies.
    void bandEnergies (int numStreams, const float* const* magnitudes, MaskStream* const* streams) noexcept;
    void computeFeatures (MaskStream& stream);
    void infer (int numStreams, const float* const* magnitudes, const int* streamIndex, float* const* masks);
};
} // namespace zintra
