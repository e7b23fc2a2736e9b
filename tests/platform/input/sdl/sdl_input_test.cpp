/*
 * Feeds hand-built SDL events to SdlInput and checks the InputFrame that each poll yields: touches
 * and their phases, the pointer, the axes and the held keys. Events gather through HandleEvent
 * until Poll makes a frame, so whatever is sent between two Next calls belongs to one frame, and
 * the order of Send and Next is the scenario under test. Each poll is also given the frame before
 * it. Expected positions are pixels counted from the bottom left, while SDL's y grows downward, so
 * y values and y steps appear flipped.
 */
#include "platform/input/sdl/sdl_input.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <utility>
#include <vector>

namespace tp {
namespace {

// Width and height differ, so an axis scaled by the wrong one gives wrong numbers: a finger at
// 0.25 is 200 pixels across, but its y works out from 600.
constexpr int kW = 800, kH = 600;

// Synthetic events: plain structs, no SDL_Init.
SDL_Event Finger(Uint32 type, SDL_FingerID id, float x, float y) {
    SDL_Event e{};
    e.type = type;
    e.tfinger.touchId = 1;
    e.tfinger.fingerId = id;
    e.tfinger.x = x;
    e.tfinger.y = y;
    return e;
}

// Unlike fingers, mouse events carry whole window points. which names the mouse: the default 0
// stands for a real one, and SDL_TOUCH_MOUSEID marks an event SDL made from a touch.
SDL_Event Button(Uint32 type, Uint8 button, int x, int y, Uint32 which = 0) {
    SDL_Event e{};
    e.type = type;
    e.button.which = which;
    e.button.button = button;
    e.button.x = x;
    e.button.y = y;
    return e;
}

// x and y are the new place and xrel and yrel the step that led there. SDL sends both, and the
// caller must fill in both because nothing here derives one from the other.
SDL_Event Motion(int x, int y, int xrel, int yrel, Uint32 which = 0) {
    SDL_Event e{};
    e.type = SDL_MOUSEMOTION;
    e.motion.which = which;
    e.motion.x = x;
    e.motion.y = y;
    e.motion.xrel = xrel;
    e.motion.yrel = yrel;
    return e;
}

SDL_Event Wheel(int y, Uint32 direction = SDL_MOUSEWHEEL_NORMAL, Uint32 which = 0) {
    SDL_Event e{};
    e.type = SDL_MOUSEWHEEL;
    e.wheel.which = which;
    e.wheel.y = y;
    e.wheel.direction = direction;
    return e;
}

// Only the scancode is filled in, not the key symbol, so these tests work with the key's physical
// position and not with the keyboard layout.
SDL_Event KeyEvent(Uint32 type, SDL_Scancode code, bool repeat = false) {
    SDL_Event e{};
    e.type = type;
    e.key.keysym.scancode = code;
    e.key.repeat = repeat ? 1 : 0;
    return e;
}

SDL_Event FocusLost() {
    SDL_Event e{};
    e.type = SDL_WINDOWEVENT;
    e.window.event = SDL_WINDOWEVENT_FOCUS_LOST;
    return e;
}

// GoogleTest builds a new fixture for each test, so no finger, key or axis value carries over from
// one test to the next.
class SdlInputTest : public ::testing::Test {
protected:
    // The size must be set before any finger is sent, since finger fractions become pixels only by
    // scaling with it.
    SdlInputTest() { in.SetScreenSize(kW, kH); }

    void Send(const SDL_Event& e) { in.HandleEvent(e); }
    // Returns a reference to last, which the following call overwrites. A frame held as a, and
    // references to its touches, must be read before Next is called again; anything to compare
    // across frames has to be copied out first, as the tests do with finger ids.
    const InputFrame& Next(float dt = 1.0f / 60.0f) {
        in.SetFrameTime(dt);
        // The new frame is built apart from last, so Poll can still read the previous frame while
        // it fills this one.
        InputFrame f;
        in.Poll(index++, last, f);
        last = f;
        return last;
    }

    SdlInput in;
    InputFrame last;
    int index = 0;
};

// Both events arrive before the first poll, yet a finger shows one phase per frame. The lift is
// therefore held back a frame; merging the two would hide the tap from code that waits for Began.
TEST_F(SdlInputTest, TapWithinOneFrameShowsBeganThenEndedThenIsGone) {
    Send(Finger(SDL_FINGERDOWN, 7, 0.25f, 0.25f));
    Send(Finger(SDL_FINGERUP, 7, 0.25f, 0.25f));

    const InputFrame& a = Next();
    ASSERT_EQ(a.touches.size(), 1u);
    EXPECT_EQ(a.touches[0].phase, TouchPhase::Began);
    EXPECT_FLOAT_EQ(a.touches[0].position.x, 200);  // 0.25 * 800
    EXPECT_FLOAT_EQ(a.touches[0].position.y, 450);  // (1 - 0.25) * 600: origin bottom-left
    EXPECT_FLOAT_EQ(a.pointer.x, 200);
    EXPECT_FLOAT_EQ(a.pointer.y, 450);
    // Copied by value, because a refers to last and the next poll replaces its contents.
    int id = a.touches[0].fingerId;

    const InputFrame& b = Next();
    ASSERT_EQ(b.touches.size(), 1u);
    EXPECT_EQ(b.touches[0].phase, TouchPhase::Ended);
    EXPECT_EQ(b.touches[0].fingerId, id);

    EXPECT_TRUE(Next().touches.empty());
}

// Taps made one after another within one slow frame keep their order: each begins in the
// frame the one before it ends. Fingers that land together still begin together.
TEST_F(SdlInputTest, QuickTapsWithinOneFrameComeOneAfterAnother) {
    using Phases = std::vector<std::pair<int, TouchPhase>>;  // (landing index, phase) in frame order
    // Turns a frame into pairs that can be compared without knowing the real finger ids: the first
    // id seen becomes 0, the next new one 1, and so on. The caller keeps the map across frames so
    // a finger holds its number.
    auto frame = [&](std::map<int, int>& index) {
        Phases out;
        for (const Touch& t : Next().touches) {
            // Since C++17 the right side of an assignment is evaluated first, so size() is read
            // before operator[] inserts the entry. The first finger gets 0, not 1.
            if (!index.count(t.fingerId)) index[t.fingerId] = int(index.size());
            out.push_back({index[t.fingerId], t.phase});
        }
        return out;
    };
    {
        SCOPED_TRACE("three taps, the same finger id again and a new one");
        Send(Finger(SDL_FINGERDOWN, 7, 0.2f, 0.2f));
        Send(Finger(SDL_FINGERUP, 7, 0.2f, 0.2f));
        Send(Finger(SDL_FINGERDOWN, 7, 0.2f, 0.2f));
        Send(Finger(SDL_FINGERUP, 7, 0.2f, 0.2f));
        Send(Finger(SDL_FINGERDOWN, 8, 0.4f, 0.2f));
        Send(Finger(SDL_FINGERUP, 8, 0.4f, 0.2f));
        std::map<int, int> index;
        EXPECT_EQ(frame(index), (Phases{{0, TouchPhase::Began}}));
        // The second tap reuses SDL's id 7 but must count as a new finger, so it gets index 1. Its
        // landing waits for the frame in which tap 0 ends, and the ended finger is listed first.
        EXPECT_EQ(frame(index), (Phases{{0, TouchPhase::Ended}, {1, TouchPhase::Began}}));
        EXPECT_EQ(frame(index), (Phases{{1, TouchPhase::Ended}, {2, TouchPhase::Began}}));
        EXPECT_EQ(frame(index), (Phases{{2, TouchPhase::Ended}}));
        EXPECT_TRUE(Next().touches.empty());
    }
    {
        SCOPED_TRACE("two fingers down before either lifts");
        Send(Finger(SDL_FINGERDOWN, 1, 0.2f, 0.2f));
        Send(Finger(SDL_FINGERDOWN, 2, 0.4f, 0.2f));
        Send(Finger(SDL_FINGERUP, 1, 0.2f, 0.2f));
        Send(Finger(SDL_FINGERUP, 2, 0.4f, 0.2f));
        // A new map restarts the numbering at 0, as these fingers are unrelated to the taps above.
        std::map<int, int> index;
        EXPECT_EQ(frame(index), (Phases{{0, TouchPhase::Began}, {1, TouchPhase::Began}}));
        // Both lifts are held back by the same single frame, so the fingers also end together.
        EXPECT_EQ(frame(index), (Phases{{0, TouchPhase::Ended}, {1, TouchPhase::Ended}}));
    }
}

// Follows one finger through Began, Moved, Stationary and Ended. Both motions fall in one frame,
// so the delta runs from the last polled place, 0.5, to the final 0.6, and not just over the last
// event's step.
TEST_F(SdlInputTest, DragSumsTheFramesMotionWithYUp) {
    Send(Finger(SDL_FINGERDOWN, 1, 0.5f, 0.5f));
    EXPECT_EQ(Next().touches.at(0).phase, TouchPhase::Began);

    Send(Finger(SDL_FINGERMOTION, 1, 0.55f, 0.45f));
    Send(Finger(SDL_FINGERMOTION, 1, 0.6f, 0.4f));
    const Touch& moved = Next().touches.at(0);
    EXPECT_EQ(moved.phase, TouchPhase::Moved);
    EXPECT_NEAR(moved.deltaPosition.x, 80, 1e-3);  // 0.1 * 800
    EXPECT_NEAR(moved.deltaPosition.y, 60, 1e-3);  // SDL y went down the screen: up in pixels
    EXPECT_NEAR(moved.position.x, 480, 1e-3);
    EXPECT_NEAR(moved.position.y, 360, 1e-3);

    const Touch& still = Next().touches.at(0);
    EXPECT_EQ(still.phase, TouchPhase::Stationary);
    EXPECT_FLOAT_EQ(still.deltaPosition.x, 0);
    EXPECT_FLOAT_EQ(still.deltaPosition.y, 0);

    Send(Finger(SDL_FINGERUP, 1, 0.65f, 0.4f));
    const Touch& ended = Next().touches.at(0);
    EXPECT_EQ(ended.phase, TouchPhase::Ended);
    // The lift carries a new place of its own, and that last step still counts: (0.65 - 0.6) * 800
    // = 40.
    EXPECT_NEAR(ended.deltaPosition.x, 40, 1e-3);
}

// Touches are listed in the order they landed, not by SDL's id: finger 10 comes before finger 3.
// The ids in the frame stay with their finger even when an earlier one leaves and the rest move up
// in the list.
TEST_F(SdlInputTest, FingersKeepLandingOrderAndIdsWhenTheFirstLifts) {
    Send(Finger(SDL_FINGERDOWN, 10, 0.1f, 0.5f));
    Send(Finger(SDL_FINGERDOWN, 3, 0.9f, 0.5f));  // SDL's ids say nothing about order
    const InputFrame& a = Next();
    ASSERT_EQ(a.touches.size(), 2u);
    EXPECT_FLOAT_EQ(a.touches[0].position.x, 80);
    EXPECT_FLOAT_EQ(a.touches[1].position.x, 720);
    // Kept as plain ints because the frames b, c and d below all share storage with a.
    int first = a.touches[0].fingerId, second = a.touches[1].fingerId;
    EXPECT_NE(first, second);

    Send(Finger(SDL_FINGERUP, 10, 0.1f, 0.5f));
    Send(Finger(SDL_FINGERMOTION, 3, 0.8f, 0.5f));
    const InputFrame& b = Next();
    ASSERT_EQ(b.touches.size(), 2u);
    EXPECT_EQ(b.touches[0].fingerId, first);
    EXPECT_EQ(b.touches[0].phase, TouchPhase::Ended);
    EXPECT_EQ(b.touches[1].fingerId, second);
    EXPECT_EQ(b.touches[1].phase, TouchPhase::Moved);

    const InputFrame& c = Next();
    ASSERT_EQ(c.touches.size(), 1u);
    EXPECT_EQ(c.touches[0].fingerId, second);
    EXPECT_EQ(c.touches[0].phase, TouchPhase::Stationary);
    EXPECT_FLOAT_EQ(c.pointer.x, 640);  // the one finger left down

    // SDL reuses the lifted finger's id: a new finger, after the one still down.
    Send(Finger(SDL_FINGERDOWN, 10, 0.2f, 0.5f));
    const InputFrame& d = Next();
    ASSERT_EQ(d.touches.size(), 2u);
    EXPECT_EQ(d.touches[0].fingerId, second);
    EXPECT_EQ(d.touches[1].phase, TouchPhase::Began);
    EXPECT_NE(d.touches[1].fingerId, first);
    EXPECT_NE(d.touches[1].fingerId, second);
}

// The left button is a finger; mouse points scale to drawable pixels on HiDPI screens.
TEST_F(SdlInputTest, LeftMouseIsOneFingerInDrawablePixels) {
    // The drawable is 1600 by 1200 pixels and the window 800 by 600 points, so each mouse point is
    // two pixels. This call replaces the size set by the fixture.
    in.SetScreenSize(1600, 1200, 800, 600);
    Send(Button(SDL_MOUSEBUTTONDOWN, SDL_BUTTON_LEFT, 100, 100));
    const Touch& began = Next().touches.at(0);
    EXPECT_EQ(began.phase, TouchPhase::Began);
    EXPECT_FLOAT_EQ(began.position.x, 200);
    EXPECT_FLOAT_EQ(began.position.y, 1000);  // 1200 - 2 * 100

    Send(Motion(110, 95, 10, -5));
    Send(Motion(130, 90, 20, -5));
    const InputFrame& m = Next();
    ASSERT_EQ(m.touches.size(), 1u);
    EXPECT_EQ(m.touches[0].phase, TouchPhase::Moved);
    // Two motions summed and scaled: (10 + 20) * 2 = 60 across. The y steps of -5 and -5 make (5 +
    // 5) * 2 = 20 upward.
    EXPECT_FLOAT_EQ(m.touches[0].deltaPosition.x, 60);
    EXPECT_FLOAT_EQ(m.touches[0].deltaPosition.y, 20);
    EXPECT_FLOAT_EQ(m.pointer.x, 260);
    EXPECT_FLOAT_EQ(m.pointer.y, 1020);

    Send(Button(SDL_MOUSEBUTTONUP, SDL_BUTTON_LEFT, 130, 90));
    EXPECT_EQ(Next().touches.at(0).phase, TouchPhase::Ended);
    const InputFrame& after = Next();
    EXPECT_TRUE(after.touches.empty());
    // No finger: the pointer is the mouse.
    EXPECT_FLOAT_EQ(after.pointer.x, 260);
    EXPECT_FLOAT_EQ(after.pointer.y, 1020);
}

// SDL can send mouse events that copy a touch, marked SDL_TOUCH_MOUSEID. Were they taken as well,
// one finger would count twice, the false right button would add two more touches, and the motion
// would turn the look axis.
TEST_F(SdlInputTest, MouseEventsMadeFromTouchesAreIgnored) {
    Send(Finger(SDL_FINGERDOWN, 1, 0.5f, 0.5f));
    Send(Button(SDL_MOUSEBUTTONDOWN, SDL_BUTTON_LEFT, 400, 300, SDL_TOUCH_MOUSEID));
    Send(Button(SDL_MOUSEBUTTONDOWN, SDL_BUTTON_RIGHT, 400, 300, SDL_TOUCH_MOUSEID));
    Send(Motion(420, 300, 20, 0, SDL_TOUCH_MOUSEID));
    Send(Wheel(1, SDL_MOUSEWHEEL_NORMAL, SDL_TOUCH_MOUSEID));
    const InputFrame& a = Next();
    ASSERT_EQ(a.touches.size(), 1u);
    EXPECT_FLOAT_EQ(a.Axis("Mouse X"), 0);
    Send(Finger(SDL_FINGERUP, 1, 0.5f, 0.5f));
    Send(Button(SDL_MOUSEBUTTONUP, SDL_BUTTON_LEFT, 420, 300, SDL_TOUCH_MOUSEID));
    EXPECT_EQ(Next().touches.size(), 1u);
    EXPECT_TRUE(Next().touches.empty());
}

// One wheel notch becomes two touches placed evenly about the pointer that move apart to zoom in
// or together to zoom out. A flipped direction reverses the sign, so y = 1 then zooms out.
TEST_F(SdlInputTest, WheelNotchIsAPinchAroundThePointer) {
    struct Case {
        int y;
        Uint32 direction;
        bool zoomIn;
    };
    const Case cases[] = {
        {1, SDL_MOUSEWHEEL_NORMAL, true},
        {-1, SDL_MOUSEWHEEL_NORMAL, false},
        {1, SDL_MOUSEWHEEL_FLIPPED, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "wheel " << c.y << " direction " << c.direction);
        // Each case has its own SdlInput and calls Poll directly, so no pinch from the case before
        // is still ending when the next notch arrives.
        SdlInput input;
        input.SetScreenSize(kW, kH);
        input.HandleEvent(Motion(400, 200, 0, 0));  // pointer at (400, 400)
        input.HandleEvent(Wheel(c.y, c.direction));
        InputFrame f;
        input.Poll(0, {}, f);
        ASSERT_EQ(f.touches.size(), 2u);
        const Touch& t0 = f.touches[0];
        const Touch& t1 = f.touches[1];
        // The pinch starts at Moved with no Began before it, so code that reacts to a landing
        // finger does not see a wheel turn as a tap.
        EXPECT_EQ(t0.phase, TouchPhase::Moved);
        EXPECT_EQ(t1.phase, TouchPhase::Moved);
        EXPECT_FLOAT_EQ((t0.position.x + t1.position.x) / 2, 400);
        EXPECT_FLOAT_EQ((t0.position.y + t1.position.y) / 2, 400);
        float span = std::fabs(t1.position.x - t0.position.x);
        // Taking each touch's delta from its position gives where it was before this frame.
        // Comparing that gap with the present one shows whether the pinch opened or closed.
        float spanBefore = std::fabs((t1.position.x - t1.deltaPosition.x) - (t0.position.x - t0.deltaPosition.x));
        EXPECT_EQ(span > spanBefore, c.zoomIn) << span << " vs " << spanBefore;
        EXPECT_NE(span, spanBefore);

        // The pinch lifts once the notches are used up.
        InputFrame g;
        input.Poll(1, f, g);
        ASSERT_EQ(g.touches.size(), 2u);
        EXPECT_EQ(g.touches[0].phase, TouchPhase::Ended);
        EXPECT_EQ(g.touches[1].phase, TouchPhase::Ended);
        InputFrame h;
        input.Poll(2, g, h);
        EXPECT_TRUE(h.touches.empty());
    }
}

// Three notches sent at once are spread over three Moved frames, followed by one Ended frame and
// then none.
TEST_F(SdlInputTest, WheelNotchesGetAFrameEachAndWaitForFingersToLift) {
    Send(Wheel(3));
    for (int i = 0; i < 3; ++i) {
        const InputFrame& f = Next();
        ASSERT_EQ(f.touches.size(), 2u) << "frame " << i;
        EXPECT_EQ(f.touches[0].phase, TouchPhase::Moved);
        // touches[0] is the left one of the pair, so a negative x step moves it away from its
        // partner.
        EXPECT_LT(f.touches[0].deltaPosition.x, 0);  // spreading out
    }
    EXPECT_EQ(Next().touches.at(0).phase, TouchPhase::Ended);
    EXPECT_TRUE(Next().touches.empty());

    // A wheel turned while a finger is down adds nothing to it.
    Send(Button(SDL_MOUSEBUTTONDOWN, SDL_BUTTON_LEFT, 10, 10));
    Send(Wheel(2));
    EXPECT_EQ(Next().touches.size(), 1u);
    Send(Button(SDL_MOUSEBUTTONUP, SDL_BUTTON_LEFT, 10, 10));
    EXPECT_EQ(Next().touches.size(), 1u);
    // The two notches turned while the button was down are not kept for later: the frame after the
    // lift has no pinch.
    EXPECT_TRUE(Next().touches.empty());
}

// Holding the right button stands for two fingers side by side at the pointer's height,
// kRightDragSpan apart. Both take the mouse's full step, so the gap stays constant and the drag
// never reads as a pinch.
TEST_F(SdlInputTest, RightDragIsTwoFingersMovingTogether) {
    Send(Motion(400, 300, 0, 0));
    Send(Button(SDL_MOUSEBUTTONDOWN, SDL_BUTTON_RIGHT, 400, 300));
    const InputFrame& a = Next();
    ASSERT_EQ(a.touches.size(), 2u);
    for (const Touch& t : a.touches) EXPECT_NE(t.phase, TouchPhase::Began);  // plays no key
    EXPECT_FLOAT_EQ(a.touches[1].position.x - a.touches[0].position.x, SdlInput::kRightDragSpan);
    EXPECT_FLOAT_EQ(a.touches[0].position.y, 300);
    EXPECT_FLOAT_EQ(a.touches[1].position.y, 300);

    Send(Motion(430, 280, 30, -20));
    const InputFrame& b = Next();
    ASSERT_EQ(b.touches.size(), 2u);
    for (const Touch& t : b.touches) {
        EXPECT_EQ(t.phase, TouchPhase::Moved);
        EXPECT_FLOAT_EQ(t.deltaPosition.x, 30);
        // The mouse moved 20 points up the window, yrel -20, which is +20 with y up. Window and
        // drawable have the same size here, so no scaling applies.
        EXPECT_FLOAT_EQ(t.deltaPosition.y, 20);
    }
    EXPECT_FLOAT_EQ(b.touches[1].position.x - b.touches[0].position.x, SdlInput::kRightDragSpan);

    EXPECT_EQ(Next().touches.at(0).phase, TouchPhase::Stationary);
    Send(Button(SDL_MOUSEBUTTONUP, SDL_BUTTON_RIGHT, 430, 280));
    const InputFrame& c = Next();
    ASSERT_EQ(c.touches.size(), 2u);
    EXPECT_EQ(c.touches[0].phase, TouchPhase::Ended);
    EXPECT_EQ(c.touches[1].phase, TouchPhase::Ended);
    EXPECT_TRUE(Next().touches.empty());
}

// An axis moves toward its target at 3 units a second times the frame time, so 0.1 s gives 0.3 in
// ten short frames or five longer ones. Letting go brings it back at the same rate.
TEST_F(SdlInputTest, AxesRampAtTheSameRateWhateverTheFrameTime) {
    struct Case {
        SDL_Scancode key;
        const char* axis;
        float sign;
    };
    const Case cases[] = {
        {SDL_SCANCODE_D, "Horizontal", 1},  {SDL_SCANCODE_RIGHT, "Horizontal", 1},
        {SDL_SCANCODE_A, "Horizontal", -1}, {SDL_SCANCODE_LEFT, "Horizontal", -1},
        {SDL_SCANCODE_W, "Vertical", 1},    {SDL_SCANCODE_UP, "Vertical", 1},
        {SDL_SCANCODE_S, "Vertical", -1},   {SDL_SCANCODE_DOWN, "Vertical", -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.axis + std::string(" from scancode ") + std::to_string(c.key));
        auto run = [&](int frames, float dt, int releasedFrames) {
            SdlInput input;
            InputFrame f;
            input.HandleEvent(KeyEvent(SDL_KEYDOWN, c.key));
            input.SetFrameTime(dt);
            // The same frame object is both the previous frame and the output, so Poll must cope
            // with the two being one.
            for (int i = 0; i < frames; ++i) input.Poll(i, f, f);
            float pressed = f.Axis(c.axis);
            input.HandleEvent(KeyEvent(SDL_KEYUP, c.key));
            for (int i = 0; i < releasedFrames; ++i) input.Poll(frames + i, f, f);
            return std::pair{pressed, f.Axis(c.axis)};
        };
        auto fine = run(10, 0.01f, 5);    // 0.1 s down, 0.05 s up
        // The release lasts 0.02 s here, not 0.05 s, so the end values differ: 0.3 - 3 * 0.02 =
        // 0.24 against 0.3 - 3 * 0.05 = 0.15.
        auto coarse = run(5, 0.02f, 1);   // 0.1 s down, 0.02 s up
        EXPECT_NEAR(fine.first, c.sign * 0.3f, 1e-4);
        EXPECT_NEAR(coarse.first, fine.first, 1e-4);
        EXPECT_NEAR(fine.second, c.sign * 0.15f, 1e-4);
        EXPECT_NEAR(coarse.second, c.sign * 0.24f, 1e-4);
        // 40 frames of 0.05 s are 2 s, enough to reach 6 without the clamp at 1.
        EXPECT_FLOAT_EQ(run(40, 0.05f, 0).first, c.sign);  // held long: clamped at full
        EXPECT_FLOAT_EQ(run(40, 0.05f, 40).second, 0);     // released long: back at rest
    }
}

TEST_F(SdlInputTest, AxisReversalSnapsThroughZeroAndOpposingKeysCancel) {
    Send(KeyEvent(SDL_KEYDOWN, SDL_SCANCODE_D));
    for (int i = 0; i < 10; ++i) Next(0.02f);
    EXPECT_NEAR(last.Axis("Horizontal"), 0.6f, 1e-4);

    Send(KeyEvent(SDL_KEYUP, SDL_SCANCODE_D));
    Send(KeyEvent(SDL_KEYDOWN, SDL_SCANCODE_LEFT));
    // The axis stood at +0.6. Turning round drops it to zero at once and then ramps one frame the
    // other way, 3 * 0.02 = 0.06. Without the snap it would still read 0.54.
    EXPECT_NEAR(Next(0.02f).Axis("Horizontal"), -0.06f, 1e-4);

    Send(KeyEvent(SDL_KEYDOWN, SDL_SCANCODE_D));  // both ways at once: no direction
    // Opposing keys make the target zero, but the value ramps there instead of jumping: -0.06,
    // then -0.03, then 0.
    EXPECT_NEAR(Next(0.01f).Axis("Horizontal"), -0.03f, 1e-4);
    EXPECT_NEAR(Next(0.01f).Axis("Horizontal"), 0, 1e-4);
    EXPECT_FLOAT_EQ(last.Axis("Vertical"), 0);
}

// The look axes take the frame's mouse motion only while the right button or the look key
// is held: a pointer moved to a key and clicked turns nothing.
TEST_F(SdlInputTest, MouseAxesAreTheFramesMotionWhileLooking) {
    Send(Motion(10, 10, 4, 3));
    EXPECT_FLOAT_EQ(Next().Axis("Mouse X"), 0) << "no button, no look key";
    Send(Button(SDL_MOUSEBUTTONDOWN, SDL_BUTTON_LEFT, 10, 10));
    Send(Motion(20, 10, 10, 0));
    EXPECT_FLOAT_EQ(Next().Axis("Mouse X"), 0) << "a left drag is a finger, not a look";
    Send(Button(SDL_MOUSEBUTTONUP, SDL_BUTTON_LEFT, 20, 10));
    Next();

    struct Case {
        const char* how;
        SDL_Event press, release;
    };
    // Runs the same steps for both ways of looking. Each Case holds its events by value, so they
    // can be built in place and sent later.
    for (Case c : {Case{"right button", Button(SDL_MOUSEBUTTONDOWN, SDL_BUTTON_RIGHT, 10, 10),
                        Button(SDL_MOUSEBUTTONUP, SDL_BUTTON_RIGHT, 26, 5)},
                   Case{"look key", KeyEvent(SDL_KEYDOWN, SDL_SCANCODE_Q), KeyEvent(SDL_KEYUP, SDL_SCANCODE_Q)}}) {
        SCOPED_TRACE(c.how);
        Send(c.press);
        Send(Motion(14, 7, 4, 3));
        Send(Motion(20, 12, 6, -5));
        const InputFrame& a = Next();
        EXPECT_FLOAT_EQ(a.Axis("Mouse X"), 1.0f);  // 10 points * 0.1
        // The steps are summed over the frame and the sign flipped: yrel 3 - 5 = -2 is 2 points
        // up, times 0.1.
        EXPECT_FLOAT_EQ(a.Axis("Mouse Y"), 0.2f);  // 2 points up
        const InputFrame& b = Next();
        EXPECT_FLOAT_EQ(b.Axis("Mouse X"), 0);
        EXPECT_FLOAT_EQ(b.Axis("Mouse Y"), 0);
        Send(c.release);
        Send(Motion(30, 12, 10, 0));
        EXPECT_FLOAT_EQ(Next().Axis("Mouse X"), 0) << "released";
        // The right button's two touches end in the frame just checked. One more poll clears them
        // before the next case starts.
        Next();
    }
}

// A right drag looks and is the two-finger stand-in in the same frames.
TEST_F(SdlInputTest, RightDragLooksAndDragsTwoFingers) {
    Send(Button(SDL_MOUSEBUTTONDOWN, SDL_BUTTON_RIGHT, 400, 300));
    Next();
    Send(Motion(420, 300, 20, 0));
    const InputFrame& a = Next();
    ASSERT_EQ(a.touches.size(), 2u);
    EXPECT_FLOAT_EQ(a.touches[0].deltaPosition.x, 20);
    // The same 20 points feed both outputs: 20 pixels for each touch and 20 * 0.1 = 2.0 on the
    // look axis.
    EXPECT_FLOAT_EQ(a.Axis("Mouse X"), 2.0f);
}

// The table ties scancodes to keys, and keys with no entry of their own give Key::Unknown. The
// rest checks that a held key stays set over frames until its release.
TEST_F(SdlInputTest, KeysHeldFollowScancodesAndIgnoreRepeats) {
    struct Case {
        SDL_Scancode code;
        Key key;
    };
    const Case cases[] = {
        {SDL_SCANCODE_SPACE, Key::Space},   {SDL_SCANCODE_LSHIFT, Key::LeftShift},
        {SDL_SCANCODE_RSHIFT, Key::RightShift}, {SDL_SCANCODE_LEFT, Key::Left},
        {SDL_SCANCODE_RIGHT, Key::Right},   {SDL_SCANCODE_UP, Key::Up},
        {SDL_SCANCODE_DOWN, Key::Down},     {SDL_SCANCODE_GRAVE, Key::Backquote},
        {SDL_SCANCODE_A, Key::A},           {SDL_SCANCODE_M, Key::M},
        {SDL_SCANCODE_Z, Key::Z},           {SDL_SCANCODE_ESCAPE, Key::Escape},
        {SDL_SCANCODE_F5, Key::Unknown},    {SDL_SCANCODE_1, Key::Unknown},
    };
    for (const Case& c : cases) EXPECT_EQ(KeyFromScancode(c.code), c.key) << SDL_GetScancodeName(c.code);

    Send(KeyEvent(SDL_KEYDOWN, SDL_SCANCODE_SPACE));
    EXPECT_TRUE(Next().keysHeld.test(size_t(Key::Space)));
    EXPECT_TRUE(Next().keysHeld.test(size_t(Key::Space)));  // held, not just pressed
    Send(KeyEvent(SDL_KEYUP, SDL_SCANCODE_SPACE));
    Send(KeyEvent(SDL_KEYDOWN, SDL_SCANCODE_SPACE, true));  // a late repeat
    // The repeat comes after the release, so it must not press the key again, or the key would
    // stay held with no further release to clear it.
    EXPECT_FALSE(Next().keysHeld.test(size_t(Key::Space)));
    // Pressed and released between two frames: held in one frame, then not.
    Send(KeyEvent(SDL_KEYDOWN, SDL_SCANCODE_SPACE));
    Send(KeyEvent(SDL_KEYUP, SDL_SCANCODE_SPACE));
    // The press is remembered until a frame has shown it, even though the key is already up when
    // Poll runs. Otherwise a quick press in a slow frame would be lost.
    EXPECT_TRUE(Next().keysHeld.test(size_t(Key::Space)));
    EXPECT_FALSE(Next().keysHeld.test(size_t(Key::Space)));
    EXPECT_FALSE(in.quitRequested());
}

TEST_F(SdlInputTest, QuitOnEscapeOrQuitEvent) {
    Send(KeyEvent(SDL_KEYDOWN, SDL_SCANCODE_ESCAPE));
    EXPECT_TRUE(in.quitRequested());
    // A second SdlInput is needed because Escape has already set the quit request on the fixture's
    // own.
    SdlInput other;
    SDL_Event quit{};
    quit.type = SDL_QUIT;
    other.HandleEvent(quit);
    EXPECT_TRUE(other.quitRequested());
}

// After the focus goes, the releases may never arrive, so keys and fingers have to be let go at
// that moment. Touches finish as Cancelled, not Ended, so they can be told from a real lift.
TEST_F(SdlInputTest, FocusLossReleasesKeysAndCancelsTouches) {
    Send(KeyEvent(SDL_KEYDOWN, SDL_SCANCODE_W));
    Send(Finger(SDL_FINGERDOWN, 1, 0.2f, 0.2f));
    Send(Button(SDL_MOUSEBUTTONDOWN, SDL_BUTTON_LEFT, 100, 100));
    ASSERT_EQ(Next().touches.size(), 2u);
    Send(Finger(SDL_FINGERDOWN, 2, 0.7f, 0.7f));  // never shown before the focus goes

    Send(FocusLost());
    const InputFrame& a = Next(0.1f);
    EXPECT_TRUE(a.keysHeld.none());
    // Two, not three: finger 2 landed after the last poll, so no frame ever showed it and there is
    // nothing to cancel.
    ASSERT_EQ(a.touches.size(), 2u);
    EXPECT_EQ(a.touches[0].phase, TouchPhase::Cancelled);
    EXPECT_EQ(a.touches[1].phase, TouchPhase::Cancelled);
    // W had raised the axis to about 3 / 60 = 0.05, and this 0.1 s frame leaves ample time to fall
    // back to rest. Had W still counted as held, it would read about 0.35.
    EXPECT_FLOAT_EQ(a.Axis("Vertical"), 0);

    // What the lost window still sends of those fingers brings none back.
    Send(Finger(SDL_FINGERMOTION, 1, 0.3f, 0.2f));
    Send(Finger(SDL_FINGERUP, 1, 0.3f, 0.2f));
    Send(Motion(120, 100, 20, 0));
    Send(Button(SDL_MOUSEBUTTONUP, SDL_BUTTON_LEFT, 120, 100));
    EXPECT_TRUE(Next().touches.empty());
}

}  // namespace
}  // namespace tp
