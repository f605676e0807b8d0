#include "BuildStamp.h"

namespace zintra
{
// Kept alone in this file so only it recompiles to refresh the stamp.
juce::String buildStamp()
{
    return juce::String ("build ") + __DATE__ + "  " + __TIME__;
}
} // namespace zintra
