#pragma once

// Per-drum constants: one row per drum source (kick, snare, snare bottom,
// toms). Readers clamp the source to 0..3 before indexing.
namespace profile
{
enum Column
{
    detectorLowHz,      // default of the source's detector low cut; start of its drum-body band
    detectorHighHz,     // default of the source's detector high cut; end of that band
    splitStartHz,       // lowest band edge of the band expander and the de-bleed splitter
    thresholdOffsetDb,  // added to "threshold" to form the gate's opening threshold
    maskProtectBelowHz, // below this the spectral mask is held at 1
    tailProtectMs,      // de-bleed tail protection after a gate opening
    lookaheadMs,        // gate lookahead in full precision with "gatelookahead" on
    transientDecayMs,   // transient peak decay under automatic attack; 0 = no transient detector
    ringDamp,           // ring damper strength, 0..1
    numColumns
};

inline constexpr int numSources = 4;

inline constexpr float table[numSources][numColumns] = {
    //  low    high  split  offs  protect  tail  look  trans  ring
    { 35.0f,  160.0f, 220.0f,  2.0f, 300.0f,  15.0f, 16.0f, 0.0f, 0.0f }, // kick
    { 140.0f, 1200.0f, 900.0f, 0.0f, 450.0f, 160.0f,  6.0f, 0.2f, 1.0f }, // snare
    { 150.0f, 1600.0f, 900.0f, -2.0f, 400.0f, 120.0f, 6.0f, 0.2f, 0.0f }, // snare bottom
    { 70.0f,  900.0f,  550.0f, 4.0f, 150.0f,  40.0f, 10.0f, 0.5f, 0.0f }, // toms
};

inline constexpr int clampSource (int source) noexcept
{
    return source < 0 ? 0 : (source > numSources - 1 ? numSources - 1 : source);
}

inline constexpr const float (&row (int source) noexcept)[numColumns]
{
    return table[clampSource (source)];
}
} // namespace profile
