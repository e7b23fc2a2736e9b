// Input from SDL2 events.
//
// The app hands every polled SDL event to HandleEvent and then runs the frame; Poll turns
// what arrived since the last frame into one InputFrame.
//
// Touch screen
//   Each finger is a touch. Positions are pixels of the drawable, origin at the bottom-left.
//   A finger that lands and lifts within one frame still shows as began in that frame and
//   as ended in the next, so a quick tap is never lost.
//
// Desktop stand-ins for fingers
//   left drag         one finger (a left click is a tap)
//   right drag        two-finger drag: two fingers kRightDragSpan pixels apart, side by side,
//                     moving with the mouse
//   mouse wheel       pinch around the pointer: each notch is one frame of two fingers
//                     moving apart (wheel up, zoom in) or together (wheel down, zoom out)
//   W A S D, arrows   the "Horizontal" and "Vertical" axes
//   mouse movement    the "Mouse X" and "Mouse Y" axes, only while the right button or the
//                     look key (Q) is held, so moving to a key and clicking turns nothing;
//                     a right drag is then a look and a two-finger drag at once
//   Escape            quit
// The right-drag and wheel fingers never show the began phase, so they press no piano key;
// read them through deltaPosition. They start only while no other finger is down, and a
// wheel pinch ends (both fingers ended) in the first frame without a notch.
//
// Mouse events SDL makes up from touches, and touches it makes up from the mouse, are
// ignored, so one finger is never counted twice. Losing the window focus releases every
// key and cancels every touch.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/input/input.h"

union SDL_Event;

namespace tp {

// The key for an SDL scancode, Key::Unknown for keys the app does not use.
Key KeyFromScancode(int scancode);

class SdlInput final : public InputSource {
public:
    // Axes move toward the held direction at this many units per second, and back to 0 at
    // the same rate when released; reversing snaps to 0 first.
    static constexpr float kAxisRate = 3.0f;
    // "Mouse X" / "Mouse Y" per window point of mouse movement.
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

    // The drawable's size in pixels and the window's in points (they differ on HiDPI
    // screens; mouse coordinates are scaled from one to the other).
    void SetScreenSize(int drawableWidth, int drawableHeight, int windowWidth, int windowHeight);
    void SetScreenSize(int width, int height) { SetScreenSize(width, height, width, height); }
    // Seconds the coming frame lasts, for the axis smoothing.
    void SetFrameTime(float dt) { dt_ = dt; }

    void HandleEvent(const SDL_Event& event);
    void Poll(int frameIndex, const InputFrame& previous, InputFrame& frame) override;

    // After SDL_QUIT, Escape or the Android back key.
    bool quitRequested() const { return quit_; }

private:
    enum class Source { Touch, Mouse, RightDrag, Wheel };
    struct Finger {
        Source source = Source::Touch;
        int64_t device = 0;  // SDL touch device and finger, for Source::Touch
        int64_t id = 0;
        Touch touch;
        bool shown = false;      // has been in a frame
        bool moved = false;      // since the last frame
        bool lifted = false;
        bool cancelled = false;
        bool finished = false;   // showed ended or cancelled; gone next frame
    };

    Vec2 TouchToPixels(float x, float y) const;
    Vec2 MouseToPixels(int x, int y) const;
    Finger* FindDown(Source source, int64_t device = 0, int64_t id = 0);
    bool AnyFingerDown(bool countWheel) const;
    void MoveFinger(Finger& f, Vec2 to);
    Finger& AddFinger(Source source, Vec2 at);
    void LoseFocus();
    void SetKey(Key key, bool down);
    void UpdateAxis(float& value, float target) const;

    int drawableW_ = 0, drawableH_ = 0, windowW_ = 0, windowH_ = 0;
    float dt_ = 1.0f / 60.0f;
    bool quit_ = false;

    std::vector<Finger> fingers_;  // landing order
    int nextFingerId_ = 0;

    Vec2 mouse_;             // pixels, bottom-left origin
    bool mouseSeen_ = false;
    Vec2 mouseRel_;          // window points this frame while looking, y up
    bool rightHeld_ = false;
    int queuedNotches_ = 0;  // + zoom in, - zoom out

    std::vector<Key> held_;
    float horizontal_ = 0, vertical_ = 0;
};

}  // namespace tp
