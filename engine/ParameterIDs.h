#pragma once

// The host's parameter IDs. They are stored in hosts' projects, automation and
// preset files, so they never change.
namespace zintra::paramID
{
inline constexpr const char* debleed = "debleed";
inline constexpr const char* reduction = "reduction";
inline constexpr const char* threshold = "threshold";
inline constexpr const char* sustain = "sustain";
inline constexpr const char* live = "live";
inline constexpr const char* punch = "punch";
inline constexpr const char* delta = "delta";
inline constexpr const char* ghost = "ghost";
inline constexpr const char* sidechain = "sidechain";
inline constexpr const char* bypass = "bypass";
inline constexpr const char* gateAttack = "gateattack";
inline constexpr const char* gateHold = "gatehold";
inline constexpr const char* gateTolerance = "gatetolerance";
inline constexpr const char* gateLookahead = "gatelookahead";
inline constexpr const char* outputGain = "outputgain";

// Each drum source's detector cut-offs: one of these followed by the source's
// idSuffix (DrumSources.def), e.g. "gatelow_snare".
inline constexpr const char* gateLowPrefix = "gatelow_";
inline constexpr const char* gateHighPrefix = "gatehigh_";
} // namespace zintra::paramID
