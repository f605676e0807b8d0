#pragma once

// One entry of the level history: 256 samples of output, as two linear levels.
// The scope draws `kept` as the signal kept and `upper - kept` as the bleed
// removed, so `kept` never exceeds `upper`.
struct ScopeColumn
{
    float upper = 0.0f;
    float kept = 0.0f;
};
