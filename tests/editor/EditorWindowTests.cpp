/*
 * Checks how the editor window sizes itself from the processor's stored GUI scale and gate-panel
 * state, and what it stores back. Content is laid out at a fixed 760 x 714 when the gate panel is
 * closed and 1040 x 714 when it is open. The window is scaled by guiScale. A resize works the
 * other way: the content transform follows the new size, and the stored scale is clamped to
 * 0.8..1.6. The tests also check the 16-pixel grip in the corner and the constrainer's limits in
 * both panel states.
 */
#include "ZintraEditor.h"

#include <gtest/gtest.h>

namespace
{
// One expected window size for a stored scale and panel state, e.g. 1.25 closed gives 760 * 1.25 =
// 950 wide and 714 * 1.25 = 892.5, expected as 892 high.
struct SizeCase
{
    float scale;
    bool open;
    int width, height;
};

TEST (EditorWindow, OpensAtTheStoredScaleInBothPanelStates)
{
    const SizeCase cases[] = {
        { 1.0f, false, 760, 714 },  { 1.0f, true, 1040, 714 },  { 0.8f, false, 608, 571 },
        { 0.8f, true, 832, 571 },   { 1.6f, false, 1216, 1142 }, { 1.6f, true, 1664, 1142 },
        { 1.25f, false, 950, 892 }, { 1.25f, true, 1300, 892 },
    };
    for (const auto& c : cases)
    {
        // Each case gets a fresh processor and editor, so no scale stored by an earlier case
        // carries over.
        SCOPED_TRACE (juce::String (c.scale) + (c.open ? " open" : " closed"));
        ZintraProcessor processor;
        processor.guiScale = c.scale;
        processor.gateExpanded = c.open;
        ZintraEditor editor (processor);
        EXPECT_EQ (editor.getWidth(), c.width);
        EXPECT_EQ (editor.getHeight(), c.height);
        // The content keeps its unscaled bounds in both panel states; only the window size changes
        // with the scale.
        EXPECT_EQ (editor.getContent().getBounds(), juce::Rectangle<int> (0, 0, c.open ? 1040 : 760, 714));
    }
}

TEST (EditorWindow, ResizeStoresTheScaleReachedClampedToItsRange)
{
    // 500 is below 0.8 * 760 = 608, so the content shrinks to 500 / 760 but 0.8 is stored; 1300
    // gives 1300 / 760, about 1.71, stored as 1.6.
    const std::tuple<int, int, float, float> cases[] = {
        // width, height, content scale, stored scale
        { 935, 878, 935.0f / 760.0f, 935.0f / 760.0f },
        { 500, 470, 500.0f / 760.0f, 0.8f },
        { 1300, 1221, 1300.0f / 760.0f, 1.6f },
    };
    for (const auto& [width, height, contentScale, stored] : cases)
    {
        SCOPED_TRACE (width);
        ZintraProcessor processor;
        ZintraEditor editor (processor);
        // setSize alone drives the stored scale, the content transform and the grip, with no call
        // on the processor.
        editor.setSize (width, height);

        EXPECT_FLOAT_EQ (processor.guiScale.load(), stored);
        const auto transform = editor.getContent().getTransform();
        EXPECT_FLOAT_EQ (transform.mat00, contentScale);
        EXPECT_FLOAT_EQ (transform.mat11, contentScale);
        // The grip is a 16 x 16 square flush with the bottom-right corner of whatever size was
        // set.
        EXPECT_EQ (editor.getGrip().getBounds(), juce::Rectangle<int> (width - 16, height - 16, 16, 16));
    }
}

TEST (EditorWindow, StoredScaleFollowsTheWidthNotTheRequest)
{
    ZintraProcessor processor;
    processor.guiScale = 1.23f;
    ZintraEditor editor (processor);
    // 1.23 * 760 = 934.8, so the window opens 935 wide; the scale is then read back from that
    // width, 935 / 760, about 1.2303, just above the request.
    EXPECT_EQ (editor.getWidth(), 935);
    EXPECT_FLOAT_EQ (processor.guiScale.load(), 935.0f / 760.0f);
    EXPECT_GT (processor.guiScale.load(), 1.23f);
}

TEST (EditorWindow, GatePanelKeepsTheScaleAndChangesTheWidth)
{
    ZintraProcessor processor;
    processor.guiScale = 1.3f;
    ZintraEditor editor (processor);
    // 1.3 * 760 = 988 and 1.3 * 714 = 928.2, expected as 928.
    EXPECT_EQ (editor.getBounds().getWidth(), 988);
    EXPECT_EQ (editor.getHeight(), 928);

    editor.getContent().setGateExpanded (true);
    // Opening the panel widens to 1.3 * 1040 = 1352 at the same height, and the grip moves to 1352
    // - 16 = 1336, 928 - 16 = 912.
    EXPECT_EQ (editor.getWidth(), 1352);
    EXPECT_EQ (editor.getHeight(), 928);
    EXPECT_EQ (editor.getGrip().getBounds(), juce::Rectangle<int> (1336, 912, 16, 16));

    editor.getContent().setGateExpanded (false);
    EXPECT_EQ (editor.getWidth(), 988);
    // After the panel closes the grip must still sit above the content.
    EXPECT_TRUE (editor.getGrip().isAlwaysOnTop());
}

TEST (EditorWindow, ConstrainerKeepsTheAspectRatioAndLimits)
{
    ZintraProcessor processor;
    ZintraEditor editor (processor);
    auto* constrainer = editor.getConstrainer();
    ASSERT_NE (constrainer, nullptr);
    EXPECT_DOUBLE_EQ (constrainer->getFixedAspectRatio(), 760.0 / 714.0);
    // The limits are the scale range applied to the closed content: 0.8 * 760 = 608, 1.6 * 760 =
    // 1216, 0.8 * 714 = 571, 1.6 * 714 = 1142.
    EXPECT_EQ (constrainer->getMinimumWidth(), 608);
    EXPECT_EQ (constrainer->getMaximumWidth(), 1216);
    EXPECT_EQ (constrainer->getMinimumHeight(), 571);
    EXPECT_EQ (constrainer->getMaximumHeight(), 1142);

    editor.getContent().setGateExpanded (true);
    // With the panel open the width limits follow the wider content: 0.8 * 1040 = 832, 1.6 * 1040
    // = 1664.
    EXPECT_EQ (constrainer->getMinimumWidth(), 832);
    EXPECT_EQ (constrainer->getMaximumWidth(), 1664);
}
} // namespace
