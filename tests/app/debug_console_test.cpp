// The on-screen console's toggle and the lines it keeps (shared by the window and the page).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/debug_console.h"
#include "platform/input/input.h"

namespace tp::app {
namespace {

// One toggle per press: a key held over several frames toggles once, not every frame.
TEST(DebugConsole, TogglesOnTheFrameTheBackquoteKeyGoesDown) {
    Log log;
    DebugConsole console(log);
    Input input;
    const std::vector<std::pair<bool, bool>> frames = {
        // backquote held, console shown after the frame
        {false, false}, {true, true}, {true, true}, {false, true}, {true, false}, {true, false}, {false, false},
    };
    for (size_t i = 0; i < frames.size(); ++i) {
        InputFrame f;
        f.keysHeld.set(size_t(Key::Backquote), frames[i].first);
        input.SetFrame(f);
        console.Update(input);
        EXPECT_EQ(console.shown(), frames[i].second) << "frame " << i;
    }
}

TEST(DebugConsole, KeepsTheLastLinesAndCountsBackToBackRepeats) {
    Log log;
    DebugConsole console(log);
    for (int i = 0; i < 20; ++i) log.Info("line " + std::to_string(i));
    for (int i = 0; i < 5; ++i) log.Info("camera");
    log.Error("no such scene");
    log.Info("camera");  // not back to back with the others: a line of its own
    log.Flush();

    const auto& recent = console.lines().recent();
    ASSERT_EQ(recent.size(), ConsoleSink::kLines);
    EXPECT_EQ(recent.front().text, "line 9");
    EXPECT_EQ(recent[recent.size() - 3].text, "camera");
    EXPECT_EQ(recent[recent.size() - 3].repeats, 5);
    EXPECT_EQ(recent[recent.size() - 2].text, "error: no such scene");
    EXPECT_EQ(recent.back().text, "camera");
    EXPECT_EQ(recent.back().repeats, 1);
}

}  // namespace
}  // namespace tp::app
