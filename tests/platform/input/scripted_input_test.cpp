// Scripted input: the script language, and the touch, key and axis state it gives frame by
// frame.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "common/text.h"
#include "platform/input/scripted_input.h"
#include "platform/scene/near_test_util.h"

namespace tp::testing {
namespace {

// Polls a script frame by frame, as the frame loop does.
class Player {
public:
    explicit Player(ScriptedInput input) : input_(std::move(input)) {}
    ScriptedInput& input() { return input_; }
    // Advances one frame and returns a reference to the stored snapshot, which the next call
    // overwrites. Tests that compare frames therefore copy the result, while those that look at
    // one frame at a time may keep the reference. Poll reads the previous frame while it fills the
    // new one, so the two must be separate objects until the move.
    const InputFrame& Next() {
        InputFrame next;
        input_.Poll(++frame_, current_, next);
        current_ = std::move(next);
        return current_;
    }

private:
    ScriptedInput input_;
    InputFrame current_;
    // Incremented before use, so the first call to Next polls frame 0.
    int frame_ = -1;
};

// Feeds one faulty script at a time to the parser and checks that the exception points at the
// faulty line.
TEST(ScriptSyntax, MalformedLinesNameTheSourceAndLine) {
    struct Case {
        const char* what;
        const char* script;
        // Counted from 1 over all lines of the text, comments and blank ones included.
        int line;
    };
    // Some faults are easy to miss when reading. The bad number ends in the letter O, not a zero.
    // In the case with two key lines, the second is blamed because its frame 2 comes after frame
    // 3. An octal escape takes at most three digits, so the last case is the character 9, an
    // escape character and then a 0.
    const Case cases[] = {
        {"frame is not a number", "x touch 1 began 0 0", 1},
        {"negative frame", "-1 key down A", 1},
        {"fractional frame", "1.5 key down A", 1},
        {"frame without an event", "3", 1},
        {"unknown verb", "0 swipe 1 2", 1},
        {"unknown phase", "0 touch 1 pressed 10 20", 1},
        {"touch with too few words", "0 touch 1 began 10", 1},
        {"touch with too many words", "0 touch 1 began 10 20 30", 1},
        {"bad touch id", "0 touch one began 10 20", 1},
        {"bad number", "0 touch 1 began 10 2O", 1},
        {"infinite number", "0 touch 1 began inf 20", 1},
        {"coordinate far off screen", "0 touch 1 began 3e38 20", 1},
        {"coordinate just past a million pixels", "0 touch 1 began 0 0\n1 touch 1 moved 10 -1000001", 2},
        {"axis value that would overflow a turn", "0 axis \"Mouse X\" -3e38", 1},
        {"tap without a name", "0 tap", 1},
        {"key without down or up", "0 key press A", 1},
        {"unknown key", "0 key down Banana", 1},
        {"key with too many words", "0 key down A B", 1},
        {"bad axis value", "0 axis \"Mouse X\" fast", 1},
        {"unterminated quote", "0 axis \"Mouse X 1", 1},
        {"unknown advert mode", "0 ads sometimes", 1},
        {"advert mode missing", "0 ads", 1},
        {"moving a touch that never began", "0 touch 3 moved 10 20", 1},
        {"ending a touch that never began", "0 touch 3 ended 10 20", 1},
        {"moving a touch after it ended", "0 touch 1 began 0 0\n1 touch 1 ended 0 0\n2 touch 1 moved 5 5", 3},
        {"beginning a touch that is down", "0 touch 1 began 0 0\n1 touch 1 began 5 5", 2},
        {"frames out of order", "3 key down A\n2 key up A", 2},
        {"comments and blank lines count as lines", "# header\n\n   \n0 key down A  # hold\n0 bogus", 5},
        // Numbers are digits and signs only: a quoted word keeps its blanks.
        {"touch id with a leading space", "0 touch \" 5\" began 10 20", 1},
        {"touch id with a sign", "0 touch +5 began 10 20", 1},
        {"frame with a leading space", "\" 5\" key down A", 1},
        {"coordinate with a leading space", "0 touch 1 began \" 10\" 20", 1},
        {"control characters in a word", "0 swipe\033]0;pwned\007\033[2J", 1},
        {"midi without bytes", "0 midi", 1},
        {"midi byte that is not hex", "0 midi 90 3G 64", 1},
        {"midi byte of three digits", "0 key down A\n1 midi 90 03C 64", 2},
        {"midi byte with a sign", "0 midi 90 +3C 64", 1},
        {"midi bytes run together", "0 midi 903C64", 1},
        {"midi byte in decimal notation", "0 midi 0x90 60 100", 1},
        {"midi byte with control characters", "0 midi 9\0330", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        try {
            // Parsing must throw here. The failure added after it is not fatal, so the remaining
            // cases still run.
            ScriptedInput::FromText(c.script, "play.txt");
            ADD_FAILURE() << "no ScriptError";
        } catch (const ScriptError& e) {
            std::string prefix = "play.txt:" + std::to_string(c.line) + ": ";
            std::string m = e.what();
            EXPECT_EQ(m.substr(0, prefix.size()), prefix) << m;
            // The prefix alone would tell the user where the fault is but not what it is.
            EXPECT_GT(m.size(), prefix.size()) << "no reason given";
            // Script text is quoted in messages, and a raw escape or bell character would act on
            // the terminal that prints them.
            EXPECT_TRUE(std::none_of(m.begin(), m.end(), [](char ch) { return ch == '\033' || ch == '\007'; })) << m;
        }
    }
}

// Text from the file in a message is escaped and cut, whatever its size.
TEST(ScriptSyntax, MessagesQuoteTheFileEscapedAndAtMostAFewHundredCharacters) {
    // 8 << 20 is 8388608, the byte count the expected messages quote. The size makes a message
    // that copies the whole word obvious.
    const std::string huge(8 << 20, 'x');
    struct Case {
        std::string script;
        std::string expect;
    };
    // The first case checks escaping and the second the exact cut: kMaxQuotedChars characters,
    // then dots and the full size. The third checks only the tail, to show that another kind of
    // event is cut in the same way.
    const Case cases[] = {
        {"0 swipe\033]0;pwned\007 1", "unknown event 'swipe\\x1b]0;pwned\\x07'"},
        {"0 " + huge + " 1", "unknown event '" + std::string(kMaxQuotedChars, 'x') + "... (8388608 bytes in all)'"},
        {"0 key down " + huge, "... (8388608 bytes in all)'"},
    };
    for (const Case& c : cases) {
        try {
            ScriptedInput::FromText(c.script, "play.txt");
            ADD_FAILURE() << "no ScriptError";
        } catch (const ScriptError& e) {
            const std::string m = e.what();
            // The printed part is cut too, so that a failing test does not flood the log with
            // megabytes.
            EXPECT_NE(m.find(c.expect), std::string::npos) << m.substr(0, 500);
            EXPECT_LT(m.size(), 400u);
        }
    }
    // A tap's missing object is reported at run time the same way.
    ScriptedInput tap = ScriptedInput::FromText("0 tap \033[2J" + huge + "\n", "play.txt");
    std::vector<std::string> reports;
    // A tap's name is looked up only when its frame is polled, so the script parses without
    // complaint and the miss goes to the reporter instead of an exception.
    tap.SetTapLocator([](const std::string&) { return std::nullopt; });
    tap.SetReporter([&](const std::string& r) { reports.push_back(r); });
    InputFrame previous, frame;
    tap.Poll(0, previous, frame);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_NE(reports[0].find("play.txt:1: tap: no visible object named '\\x1b[2Jxxx"), std::string::npos);
    EXPECT_LT(reports[0].size(), 400u);
}

TEST(ScriptSyntax, CommentsBlankLinesAndQuotedNames) {
    auto s = ScriptedInput::FromText(
        "# a warm-up\n"
        "\n"
        "0 touch 1 began 10 20   # first finger\n"
        "\t  \n"
        "2 axis \"Mouse #2 X\" 0.5\n"
        "4 tap Music Stand\n");
    // Of the six lines, only the third, fifth and sixth give events, and they keep those line
    // numbers for later messages.
    ASSERT_EQ(s.events().size(), 3u);
    EXPECT_EQ(s.events()[0].line, 3);
    EXPECT_EQ(s.events()[1].name, "Mouse #2 X");  // '#' inside quotes is not a comment
    EXPECT_EQ(s.events()[1].line, 5);
    // Unquoted words after tap are joined into a single name, so an object with a blank in its
    // name needs no quotes.
    EXPECT_EQ(s.events()[2].name, "Music Stand");
    EXPECT_EQ(s.lastFrame(), 5);  // the tap lifts in the frame after
}

// Follows one finger through six frames, including frames 1 and 4, for which the script has no
// line.
TEST(ScriptedTouches, FingerMovesHoldsStillAndLifts) {
    Player p(ScriptedInput::FromText(
        "0 touch 7 began 100 200\n"
        "2 touch 7 moved 105 200\n"
        "2 touch 7 moved 110 195\n"  // two moves in one frame: one delta for the frame
        "3 touch 7 moved 130 195\n"
        "5 touch 7 ended 131 190\n"));
    struct Expected {
        TouchPhase phase;
        Vec2 position, delta;
    };
    // A delta is the distance from the previous frame's position, not from the previous script
    // line. In frame 2 the finger goes from (100, 200) through (105, 200) to (110, 195), giving
    // (10, -5). The lifting frame carries its own movement too: (130, 195) to (131, 190) gives (1,
    // -5).
    const Expected frames[] = {
        {TouchPhase::Began, {100, 200}, {0, 0}},     {TouchPhase::Stationary, {100, 200}, {0, 0}},
        {TouchPhase::Moved, {110, 195}, {10, -5}},   {TouchPhase::Moved, {130, 195}, {20, 0}},
        {TouchPhase::Stationary, {130, 195}, {0, 0}}, {TouchPhase::Ended, {131, 190}, {1, -5}},
    };
    // Holds the id seen in frame 0. The test asks only that it stays the same, not that it equals
    // the 7 in the script.
    int finger = -1;
    for (size_t i = 0; i < std::size(frames); ++i) {
        SCOPED_TRACE("frame " + std::to_string(i));
        const InputFrame& in = p.Next();
        ASSERT_EQ(in.touches.size(), 1u);
        const Touch& t = in.touches[0];
        if (i == 0) finger = t.fingerId;
        EXPECT_EQ(t.fingerId, finger);
        EXPECT_EQ(t.phase, frames[i].phase);
        EXPECT_TRUE(Near(t.position, frames[i].position, 1e-4f));
        EXPECT_TRUE(Near(t.deltaPosition, frames[i].delta, 1e-4f));
    }
    // An ended touch is listed in its last frame only, and must not come back in later ones.
    EXPECT_TRUE(p.Next().touches.empty());
    EXPECT_TRUE(p.Next().touches.empty());
}

// A finger that lands and lifts (or moves) within one frame still lands: the frame reports
// it beginning, at its latest position, and the next frame reports the end.
TEST(ScriptedTouches, ATouchThatBeginsAndEndsInOneFrameBeginsThenEnds) {
    struct Case {
        const char* script;
        TouchPhase second;  // the phase in frame 1
    };
    const Case cases[] = {
        {"0 touch 1 began 10 20\n0 touch 1 ended 12 24\n", TouchPhase::Ended},
        {"0 touch 1 began 10 20\n0 touch 1 moved 11 22\n0 touch 1 cancelled 12 24\n", TouchPhase::Cancelled},
        {"0 touch 1 began 10 20\n0 touch 1 moved 12 24\n", TouchPhase::Stationary},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script);
        Player p(ScriptedInput::FromText(c.script));
        // Copied, because the reference from Next would show frame 1 after the next call.
        const InputFrame f0 = p.Next();
        ASSERT_EQ(f0.touches.size(), 1u);
        EXPECT_EQ(f0.touches[0].phase, TouchPhase::Began);
        EXPECT_TRUE(Near(f0.touches[0].position, {12, 24}, 1e-4f));
        // The move from (10, 20) to (12, 24) is folded into the starting position, so a beginning
        // touch reports no delta.
        EXPECT_TRUE(Near(f0.touches[0].deltaPosition, {0, 0}, 1e-4f));
        const InputFrame f1 = p.Next();
        ASSERT_EQ(f1.touches.size(), 1u);
        EXPECT_EQ(f1.touches[0].phase, c.second);
        EXPECT_EQ(f1.touches[0].fingerId, f0.touches[0].fingerId);
        // In the third script the finger never lifts and is still listed in frame 2; in the other
        // two it is gone after its final phase.
        EXPECT_EQ(p.Next().touches.size(), c.second == TouchPhase::Stationary ? 1u : 0u);
    }

    // The same id may land again in the frame its first touch lifts: two fingers then.
    Player again(ScriptedInput::FromText("0 touch 1 began 10 20\n0 touch 1 ended 10 20\n"
                                         "1 touch 1 began 50 60\n1 touch 1 moved 55 60\n"));
    again.Next();
    const InputFrame f1 = again.Next();
    // The end from frame 0 was put off to frame 1, where it meets the new touch. Both are listed,
    // the old one first, although they share a script id.
    ASSERT_EQ(f1.touches.size(), 2u);
    EXPECT_EQ(f1.touches[0].phase, TouchPhase::Ended);
    EXPECT_EQ(f1.touches[1].phase, TouchPhase::Began);
    EXPECT_TRUE(Near(f1.touches[1].position, {55, 60}, 1e-4f));
}

// Finger 2 begins before finger 1 on purpose: a list sorted by script id would put them the other
// way round.
TEST(ScriptedTouches, FingersListInTheOrderTheyBeganAndThePointerFollowsASingleFinger) {
    Player p(ScriptedInput::FromText(
        "0 touch 2 began 10 20\n"
        "1 touch 1 began 300 400\n"
        "2 touch 2 moved 15 25\n"
        "3 touch 2 cancelled 15 25\n"
        "5 touch 1 moved 310 420\n"
        "6 touch 1 ended 310 420\n"));
    const InputFrame f0 = p.Next();
    ASSERT_EQ(f0.touches.size(), 1u);
    EXPECT_TRUE(Near(f0.pointer, {10, 20, 0}, 1e-4f));

    const InputFrame f1 = p.Next();
    ASSERT_EQ(f1.touches.size(), 2u);
    EXPECT_EQ(f1.touches[0].fingerId, f0.touches[0].fingerId);
    // Fingers that are down together need different ids, or their movements could not be told
    // apart.
    EXPECT_NE(f1.touches[1].fingerId, f0.touches[0].fingerId);
    EXPECT_TRUE(Near(f1.touches[1].position, {300, 400}, 1e-4f));
    EXPECT_TRUE(Near(f1.pointer, {10, 20, 0}, 1e-4f));

    // While two fingers are down the pointer holds, whichever finger moves.
    const InputFrame f2 = p.Next();
    ASSERT_EQ(f2.touches.size(), 2u);
    EXPECT_EQ(f2.touches[0].phase, TouchPhase::Moved);
    EXPECT_EQ(f2.touches[1].phase, TouchPhase::Stationary);
    EXPECT_TRUE(Near(f2.pointer, {10, 20, 0}, 1e-4f));

    // The cancelled finger is still listed in this frame, so there are two touches and the pointer
    // does not yet go to the other one.
    const InputFrame f3 = p.Next();
    ASSERT_EQ(f3.touches.size(), 2u);
    EXPECT_EQ(f3.touches[0].phase, TouchPhase::Cancelled);
    EXPECT_TRUE(Near(f3.pointer, {10, 20, 0}, 1e-4f));

    // Frames 4 to 6. With one finger left the pointer jumps to it at (300, 400) although it has
    // not moved, follows it to (310, 420), and stays there as it lifts.
    for (Vec3 pointer : {Vec3{300, 400, 0}, Vec3{310, 420, 0}, Vec3{310, 420, 0}}) {
        const InputFrame in = p.Next();
        EXPECT_EQ(in.touches.size(), 1u);
        EXPECT_TRUE(Near(in.pointer, pointer, 1e-4f));
    }
    const InputFrame after = p.Next();
    EXPECT_TRUE(after.touches.empty());
    EXPECT_TRUE(Near(after.pointer, {310, 420, 0}, 1e-4f));  // no finger: the last position holds
}

// Taps two objects in frame 0 and one of them again in frame 1, while the first two fingers are
// lifting.
TEST(ScriptedTaps, EachTapIsItsOwnFingerThatLiftsTheNextFrame) {
    const std::map<std::string, Vec2> where{{"Alpha", {50, 60}}, {"Beta", {70, 80}}};
    Player p(ScriptedInput::FromText("0 tap Alpha\n0 tap Beta\n1 tap Alpha\n", "taps.txt"));
    // Stands in for the scene: gives a screen position for a known name and nothing for others.
    p.input().SetTapLocator([&](const std::string& name) -> std::optional<Vec2> {
        auto it = where.find(name);
        return it == where.end() ? std::nullopt : std::optional<Vec2>(it->second);
    });
    std::vector<std::string> reports;
    p.input().SetReporter([&](const std::string& m) { reports.push_back(m); });

    const InputFrame f0 = p.Next();
    ASSERT_EQ(f0.touches.size(), 2u);
    for (const Touch& t : f0.touches) EXPECT_EQ(t.phase, TouchPhase::Began);
    EXPECT_TRUE(Near(f0.touches[0].position, {50, 60}, 1e-4f));
    EXPECT_TRUE(Near(f0.touches[1].position, {70, 80}, 1e-4f));
    EXPECT_NE(f0.touches[0].fingerId, f0.touches[1].fingerId);

    const InputFrame f1 = p.Next();
    // Two lifting fingers and one new one. Alpha is in the list twice, so a tap cannot be
    // identified by its object's name.
    ASSERT_EQ(f1.touches.size(), 3u);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(f1.touches[size_t(i)].phase, TouchPhase::Ended);
        EXPECT_EQ(f1.touches[size_t(i)].fingerId, f0.touches[size_t(i)].fingerId);
        // A tap lifts where it landed, with no delta, so it cannot be taken for a drag.
        EXPECT_TRUE(Near(f1.touches[size_t(i)].position, f0.touches[size_t(i)].position, 1e-4f));
        EXPECT_TRUE(Near(f1.touches[size_t(i)].deltaPosition, {0, 0}, 1e-4f));
    }
    EXPECT_EQ(f1.touches[2].phase, TouchPhase::Began);
    EXPECT_NE(f1.touches[2].fingerId, f0.touches[0].fingerId);
    EXPECT_NE(f1.touches[2].fingerId, f0.touches[1].fingerId);

    const InputFrame f2 = p.Next();
    ASSERT_EQ(f2.touches.size(), 1u);
    EXPECT_EQ(f2.touches[0].phase, TouchPhase::Ended);
    EXPECT_EQ(f2.touches[0].fingerId, f1.touches[2].fingerId);
    EXPECT_TRUE(p.Next().touches.empty());
    EXPECT_TRUE(reports.empty());
}

TEST(ScriptedTaps, TapOnAnUnknownObjectIsReportedWithFileAndLine) {
    Player p(ScriptedInput::FromText("# taps\n0 tap Alpha\n1 tap Ghost Key\n", "taps.txt"));
    // Knows only Alpha, so the tap in frame 1 has no target.
    p.input().SetTapLocator([](const std::string& name) -> std::optional<Vec2> {
        if (name == "Alpha") return Vec2{1, 2};
        return std::nullopt;
    });
    std::vector<std::string> reports;
    p.input().SetReporter([&](const std::string& m) { reports.push_back(m); });
    p.Next();
    EXPECT_TRUE(reports.empty());
    const InputFrame& f1 = p.Next();
    ASSERT_EQ(reports.size(), 1u);
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    // The line is 3 because the comment line is counted.
    EXPECT_EQ(reports[0].rfind("taps.txt:3: ", 0), 0u) << reports[0];
    EXPECT_NE(reports[0].find("Ghost Key"), std::string::npos) << reports[0];
    // Only Alpha's lifting finger: the missing object gave no touch.
    ASSERT_EQ(f1.touches.size(), 1u);
    EXPECT_EQ(f1.touches[0].phase, TouchPhase::Ended);
    EXPECT_TRUE(p.Next().touches.empty());
    // The miss is reported once, in the tap's own frame, and not again where the finger would have
    // lifted.
    EXPECT_EQ(reports.size(), 1u);
}

TEST(ScriptedKeysAndAxes, KeysHoldUntilUpAndAxesUntilChanged) {
    Player p(ScriptedInput::FromText(
        "0 key down A\n"
        "0 key down LeftShift\n"
        "1 axis \"Mouse X\" 0.5\n"
        "2 key up A\n"
        "3 axis \"Mouse X\" -1\n"
        "3 axis Zoom 2\n"
        "4 key down a\n"));  // letters in either case
    struct Expected {
        bool a, shift;
        float mouseX, zoom;
    };
    // One row per frame. A is released in frame 2 and pressed again in frame 4, while the shift
    // key is never released. Frame 5 is past the last event, and all values hold.
    const Expected frames[] = {
        {true, true, 0, 0}, {true, true, 0.5f, 0}, {false, true, 0.5f, 0}, {false, true, -1, 2},
        {true, true, -1, 2}, {true, true, -1, 2},
    };
    for (size_t i = 0; i < std::size(frames); ++i) {
        SCOPED_TRACE("frame " + std::to_string(i));
        const InputFrame& in = p.Next();
        EXPECT_EQ(in.keysHeld.test(size_t(Key::A)), frames[i].a);
        EXPECT_EQ(in.keysHeld.test(size_t(Key::LeftShift)), frames[i].shift);
        // The total shows that no key besides these two is held.
        EXPECT_EQ(in.keysHeld.count(), size_t(frames[i].a) + size_t(frames[i].shift));
        EXPECT_FLOAT_EQ(in.Axis("Mouse X"), frames[i].mouseX);
        EXPECT_FLOAT_EQ(in.Axis("Zoom"), frames[i].zoom);
        // An axis the script never sets reads 0 instead of failing.
        EXPECT_FLOAT_EQ(in.Axis("Mouse Y"), 0.0f);
        EXPECT_TRUE(in.touches.empty());
    }
}

// Frames share the script's axis table: a later change must not reach a snapshot already
// taken, and every one of many names keeps its value until changed.
TEST(ScriptedKeysAndAxes, ManyAxisNamesHoldTheirValuesAndSnapshotsStayAsTaken) {
    // Enough names that copying or searching the whole table for each change would be slow.
    constexpr int kNames = 20000;
    std::string script;
    for (int i = 0; i < kNames; ++i) script += "0 axis a" + std::to_string(i) + " " + std::to_string(i) + "\n";
    script += "2 axis a7 -7\n2 axis \"Mouse X\" 1\n";
    Player p(ScriptedInput::FromText(script));
    // The first two frames are copied before frame 2 changes a7 and adds Mouse X. If they shared
    // storage with the live table without protection, the change would show up in them.
    const InputFrame first = p.Next();
    const InputFrame second = p.Next();
    const InputFrame& third = p.Next();
    EXPECT_EQ(first.axes.size(), size_t(kNames));
    // The extra entry is Mouse X, first set in frame 2; changing a7 replaces its value and adds
    // nothing.
    EXPECT_EQ(third.axes.size(), size_t(kNames) + 1);
    for (const InputFrame* f : {&first, &second}) {
        EXPECT_FLOAT_EQ(f->Axis("a7"), 7);
        EXPECT_FLOAT_EQ(f->Axis("Mouse X"), 0);
    }
    EXPECT_FLOAT_EQ(third.Axis("a7"), -7);
    EXPECT_FLOAT_EQ(third.Axis("Mouse X"), 1);
    for (int i : {0, 1, 9999, kNames - 1}) EXPECT_FLOAT_EQ(third.Axis("a" + std::to_string(i)), float(i)) << i;
    // Names run from a0 to a19999, so this one was never set.
    EXPECT_FLOAT_EQ(third.Axis("a20000"), 0);
}

// A source that clears and sets its axes every frame (as the pointer input does): cleared
// names read 0, copies taken before the clear keep theirs.
TEST(ScriptedKeysAndAxes, AClearedAxisTableForgetsOnlyInItself) {
    AxisValues axes;
    axes.Set("Horizontal", 1);
    axes.Set("Vertical", -1);
    // Taken before the clear, so it must go on holding two values whatever happens to the
    // original.
    const AxisValues before = axes;
    axes.clear();
    EXPECT_EQ(axes.size(), 0u);
    EXPECT_FLOAT_EQ(axes.Get("Horizontal"), 0);
    axes.Set("Vertical", 0.5f);
    // The size counts only names set since the clear. Horizontal must not be counted or read back,
    // even though it was once in the table.
    EXPECT_EQ(axes.size(), 1u);
    EXPECT_FLOAT_EQ(axes.Get("Vertical"), 0.5f);
    EXPECT_FLOAT_EQ(axes.Get("Horizontal"), 0);
    EXPECT_EQ(before.size(), 2u);
    EXPECT_FLOAT_EQ(before.Get("Horizontal"), 1);
    EXPECT_FLOAT_EQ(before.Get("Vertical"), -1);
    AxisValues copy = axes;  // a copy of a table with forgotten names holds only the live one
    copy.Set("Mouse X", 2);
    EXPECT_EQ(copy.size(), 2u);
    EXPECT_FLOAT_EQ(copy.Get("Horizontal"), 0);
    // Setting Mouse X in the copy must change neither the size nor the values of the table it came
    // from.
    EXPECT_EQ(axes.size(), 1u);
    EXPECT_FLOAT_EQ(axes.Get("Mouse X"), 0);

    // A newer copy's changes stay unseen after that copy is gone.
    { AxisValues newer = axes; newer.Set("Mouse Y", 3); newer.Set("Vertical", 9); }
    // Adding a name now must not bring the destroyed copy's Mouse Y into view, nor its 9 for
    // Vertical.
    axes.Set("Horizontal", 4);
    EXPECT_FLOAT_EQ(axes.Get("Mouse Y"), 0);
    EXPECT_FLOAT_EQ(axes.Get("Vertical"), 0.5f);
    EXPECT_FLOAT_EQ(axes.Get("Horizontal"), 4);
}

TEST(ScriptedAdverts, ModeReachesTheSetterInTheFrameItNames) {
    Player p(ScriptedInput::FromText("1 ads fail\n1 ads off\n3 ads fill\n"));
    std::vector<std::pair<int, std::string>> got;
    // Declared outside the loop because the setter below captures it by reference and reads the
    // value current at the time of the call. It matches the player's own count, as both start at 0
    // and advance together.
    int frame = 0;
    p.input().SetAdvertModeSetter([&](const std::string& mode) { got.emplace_back(frame, mode); });
    for (; frame < 5; ++frame) p.Next();
    // Two modes in one frame are both delivered, in script order; the later one does not replace
    // the earlier.
    EXPECT_EQ(got, (std::vector<std::pair<int, std::string>>{{1, "fail"}, {1, "off"}, {3, "fill"}}));
}

TEST(ScriptedMidi, LinesGiveTheirEventsInTheirFramesAndRunningStatusCarriesAcrossLines) {
    // Bytes are hexadecimal: 90 3C 64 is note 60 on at velocity 100. The pair 3e 7f has no status
    // byte of its own and reuses 90, giving note 62 at 127. In frame 2, 40 00 reuses b0 from an
    // earlier line. The note off begun in frame 3 gives nothing until its last byte comes in frame
    // 4.
    Player p(ScriptedInput::FromText("0 midi 90 3C 64 3e 7f\n"
                                     "0 midi b0 40 7F\n"
                                     "2 midi 40 00   # running status: the pedal up\n"
                                     "3 midi 80 3C   # half a note off\n"
                                     "4 midi 0       # its end, one digit\n"));
    // Six frames are polled, one more than the script uses, to show that no event is repeated
    // after the end.
    std::vector<std::vector<MidiEvent>> frames;
    for (int i = 0; i < 6; ++i) frames.push_back(p.Next().midi);
    const std::vector<std::vector<MidiEvent>> want = {
        {MidiEvent::NoteOnEvent(60, 100), MidiEvent::NoteOnEvent(62, 127), MidiEvent::Control(64, 127)},
        {},
        {MidiEvent::Control(64, 0)},
        {},
        {MidiEvent::NoteOffEvent(60, 0)},
        {},
    };
    ASSERT_EQ(frames.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) EXPECT_EQ(frames[i], want[i]) << "frame " << i;
    // MIDI lines need no extra frame, unlike a tap, which adds one for its lift.
    EXPECT_EQ(p.input().lastFrame(), 4);
}

}  // namespace
}  // namespace tp::testing
