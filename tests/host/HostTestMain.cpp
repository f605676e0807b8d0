#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include <cstdlib>

int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);

    // Copies of the plug-in installed under the user's home (~/.lv2, ~/.vst3)
    // would shadow the freshly built bundles, so run with an empty home.
    char home[] = "/tmp/zintra-host-home-XXXXXX";
    if (mkdtemp (home) == nullptr || setenv ("HOME", home, 1) != 0)
        return 2;

    // Hosted plug-ins post to the message thread; this thread is it.
    juce::ScopedJuceInitialiser_GUI juce;
    return RUN_ALL_TESTS();
}
