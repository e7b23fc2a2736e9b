// What every device back end's input has in common: fingers in landing order, the desktop
// stand-ins for fingers, held keys and the named axes, turned into one InputFrame a frame.
// A back end (SDL, the browser) converts its own events into these calls, positions already
// in drawable pixels with the origin at the bottom-left.
//
//   a finger          one touch; one that lands and lifts within a frame still shows as
//                     began in that frame and as ended in the next, so a quick tap is never lost;
//                     one that lands after another lifted shows no earlier than that one's
//                     end, so quick taps in one slow frame come one after another, as made
//   left drag         one finger (a left click is a tap)
//   right drag        two-finger drag: two fingers kRightDragSpan pixels apart, side by side,
//                     moving with the mouse
//   mouse wheel       pinch around the pointer: each notch is one frame of two fingers
//                     moving apart (wheel up, zoom in) or together (wheel down, zoom out)
//   W A S D, arrows   the "Horizontal" and "Vertical" axes
//   mouse movement    the "Mouse X" and "Mouse Y" axes, only while the right button or the
//                     look key (Q) is held, so moving to a key and clicking turns nothing
//   a quick key       pressed and released between two frames: held for one frame
// The right-drag and wheel fingers never show the began phase, so they press no piano key;
// read them through deltaPosition. They start only while no other finger is down, and a
// wheel pinch ends (both fingers ended) in the first frame without a notch.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/input/input.h"

namespace tp {

class PointerInput {
public:
    // Axes move toward the held direction at this many units per second, and back to 0 at
    // the same rate when released; reversing snaps to 0 first.
    static constexpr float kAxisRate = 3.0f;
    // "Mouse X" / "Mouse Y" per point of mouse movement.
    static constexpr float kMouseAxisScale = 0.1f;
    // Pixels between the two wheel fingers before a notch, and how much a notch changes it.
    static constexpr float kWheelSpan = 200.0f;
    // One notch zooms about as far as a quick third of a pinch.
    static constexpr float kWheelStep = 60.0f;
    // Notches waiting for a frame of their own beyond this many are dropped.
    static constexpr int kMaxQueuedNotches = 10;
    // Pixels between the two right-drag fingers.
    static constexpr float kRightDragSpan = 100.0f;
    // Held, mouse movement feeds the look axes as a held right button does.
    static constexpr Key kLookKey = Key::Q;

    enum class Button { Left, Right };

    // Seconds the coming frame lasts, for the axis smoothing.
    void SetFrameTime(float dt) { dt_ = dt; }

    // A touch-screen finger, told apart by the back end's device and finger ids.
    void FingerDown(int64_t device, int64_t id, Vec2 at);
    void FingerMove(int64_t device, int64_t id, Vec2 at);
    void FingerUp(int64_t device, int64_t id, Vec2 at);
    // A finger no frame has shown yet simply never happened.
    void FingerCancel(int64_t device, int64_t id);
    // True while a touch-screen finger is down.
    bool anyTouchDown() const;

    // `lookDelta`: movement in points with y up, for the look axes.
    void MouseMove(Vec2 at, Vec2 lookDelta);
    void MouseButton(Button button, bool down, Vec2 at);
    // Positive: wheel up (zoom in).
    void WheelNotches(int notches);
    void KeyChanged(Key key, bool down);
    // Releases every key and cancels every finger.
    void LoseFocus();

    void Poll(const InputFrame& previous, InputFrame& frame);

private:
    enum class Source { Touch, Mouse, RightDrag, Wheel };
    struct Finger {
        Source source = Source::Touch;
        int64_t device = 0;  // the back end's device and finger, for Source::Touch
        int64_t id = 0;
        Touch touch;
        bool shown = false;      // has been in a frame
        bool moved = false;      // since the last frame
        bool lifted = false;
        bool cancelled = false;
        bool finished = false;   // showed ended or cancelled; gone next frame
        int heldBack = 0;        // polls still to wait before showing (touch and mouse only)
    };

    Finger* FindDown(Source source, int64_t device = 0, int64_t id = 0);
    bool AnyFingerDown(bool countWheel) const;
    void MoveFinger(Finger& f, Vec2 to);
    Finger& AddFinger(Source source, Vec2 at);
    void UpdateAxis(float& value, float target) const;

    float dt_ = 1.0f / 60.0f;
    std::vector<Finger> fingers_;  // landing order
    int nextFingerId_ = 0;

    Vec2 mouse_;             // pixels, bottom-left origin
    bool mouseSeen_ = false;
    Vec2 mouseRel_;          // points this frame while looking, y up
    bool rightHeld_ = false;
    int queuedNotches_ = 0;  // + zoom in, - zoom out

    std::vector<Key> held_;
    std::vector<Key> pressedSincePoll_;
    std::vector<Key> releaseAfterPoll_;  // let go of before a frame saw them
    float horizontal_ = 0, vertical_ = 0;
};

}  // namespace tp
