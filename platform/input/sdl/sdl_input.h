// Input from SDL2 events.
//
// The app hands every polled SDL event to HandleEvent and then runs the frame; Poll turns
// what arrived since the last frame into one InputFrame.
//
// Fingers, the desktop stand-ins (left drag, right drag, wheel), keys and axes behave as
// PointerInput describes; this class turns SDL's events into its calls, positions in
// drawable pixels (origin at the bottom-left). Escape quits.
//
// Mouse events SDL makes up from touches, and touches it makes up from the mouse, are
// ignored, so one finger is never counted twice. Losing the window focus releases every
// key and cancels every touch.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/input/input.h"
#include "platform/input/pointer_input.h"

union SDL_Event;

namespace tp {

// The key for an SDL scancode, Key::Unknown for keys the app does not use.
Key KeyFromScancode(int scancode);

class SdlInput final : public InputSource {
public:
    static constexpr float kAxisRate = PointerInput::kAxisRate;
    static constexpr float kMouseAxisScale = PointerInput::kMouseAxisScale;  // per window point
    static constexpr float kWheelSpan = PointerInput::kWheelSpan;
    static constexpr float kWheelStep = PointerInput::kWheelStep;
    static constexpr int kMaxQueuedNotches = PointerInput::kMaxQueuedNotches;
    static constexpr float kRightDragSpan = PointerInput::kRightDragSpan;
    static constexpr Key kLookKey = PointerInput::kLookKey;

    // The drawable's size in pixels and the window's in points (they differ on HiDPI
    // screens; mouse coordinates are scaled from one to the other).
    void SetScreenSize(int drawableWidth, int drawableHeight, int windowWidth, int windowHeight);
    void SetScreenSize(int width, int height) { SetScreenSize(width, height, width, height); }
    // Seconds the coming frame lasts, for the axis smoothing.
    void SetFrameTime(float dt) { pointer_.SetFrameTime(dt); }

    void HandleEvent(const SDL_Event& event);
    void Poll(int frameIndex, const InputFrame& previous, InputFrame& frame) override;

    // After SDL_QUIT, Escape or the Android back key.
    bool quitRequested() const { return quit_; }

private:
    Vec2 TouchToPixels(float x, float y) const;
    Vec2 MouseToPixels(int x, int y) const;

    int drawableW_ = 0, drawableH_ = 0, windowW_ = 0, windowH_ = 0;
    bool quit_ = false;
    PointerInput pointer_;
};

}  // namespace tp
