#pragma once

// The plug-in's spectral stage for offline tools, with masks handed in: a C
// interface so that Python (ctypes) runs the very code the plug-in runs.
// Signals are mono float arrays; frame j of a signal is the 1024 samples that
// end at sample (j + 1) * 256, the first frame seeing 768 samples of silence
// before the signal. Functions return 0, or -1 on an argument they refuse.

#define ZINTRA_STAGE_API extern "C" __attribute__ ((visibility ("default")))

// Bins per frame (513).
ZINTRA_STAGE_API int zintra_stage_bins (void);

// Per bin, the share of a mask's cut that reaches the output for drum
// `source` at `sampleRate` (0 protected, 1 in full, less above 10 kHz).
ZINTRA_STAGE_API int zintra_stage_mask_reach (int source, double sampleRate, float* reach);

// Runs `mix` (numSamples) through the stage of drum `source` at De-Bleed
// `depth` (0..1) with masks[numFrames][513] handed in (frames beyond
// numFrames are left to the stage unmasked), and applies the gains each frame
// gets to every one of `parts` (numParts signals of numSamples, e.g. the
// target and bleed that sum to the mix) as well, so that each part comes out
// in `outParts` as the stage would have processed it. Outputs are aligned
// with the input (the stage's 1024-sample latency removed). With `gains`
// non-null the gains of frames 0..numFrames-1 are written there too.
ZINTRA_STAGE_API int zintra_stage_apply (int source, double sampleRate, float depth,
                                         const float* masks, int numFrames,
                                         const float* mix, const float* const* parts, int numParts,
                                         int numSamples, float* const* outParts, float* gains);
