// Input from the browser: touch, mouse, wheel and keyboard events of the page's canvas.
//
// The same input as SdlInput (platform/input/sdl/sdl_input.h) gives natively, from the
// browser's own events instead of SDL's:
//   touches     each finger is a touch with a stable id, in landing order, several at once;
//               positions are drawable pixels (the browser's CSS pixels scaled to the
//               canvas's drawing buffer), origin at the bottom-left; a finger that lands and
//               lifts within one frame still shows as began in that frame and ended in the
//               next, so a quick tap is never lost
//   left drag   one finger; right drag: a two-finger drag; wheel: a pinch around the pointer
//   W A S D, arrows  the "Horizontal" and "Vertical" axes, smoothed as natively
//   mouse movement   "Mouse X" / "Mouse Y" while the right button or the look key is held
//   keys        held from keydown to keyup; a key pressed and released between two frames
//               is held for one frame
// Touches make the browser send mouse events of its own after them; those are ignored for
// a moment after every touch, so one finger is never counted twice. Losing the page's focus
// (another tab, the phone's home screen) releases every key and cancels every touch.
//
// The event entry points below take what the browser reports and run without a browser;
// Attach connects them to the page's events.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "platform/input/input.h"
#include "platform/input/pointer_input.h"

namespace tp {

// The key for a KeyboardEvent.code ("Space", "ShiftLeft", "KeyW", "ArrowUp"...),
// Key::Unknown for keys the app does not use. Codes name the physical key, so WASD stays
// WASD on any keyboard layout.
Key KeyFromDomCode(std::string_view code);

class WebInput final : public InputSource {
public:
    // Wheel travel, in CSS pixels, that makes one notch (a mouse wheel's click is about 100).
    static constexpr double kWheelPixelsPerNotch = 100.0;
    // Frames after a touch during which mouse events are taken as the browser's copies.
    static constexpr int kMouseQuietFrames = 30;

    // The canvas's drawing buffer in pixels and its CSS size (they differ by the device
    // pixel ratio); event positions are scaled from one to the other.
    void SetScreenSize(int drawableWidth, int drawableHeight, double cssWidth, double cssHeight);
    // Seconds the coming frame lasts, for the axis smoothing.
    void SetFrameTime(float dt) { pointer_.SetFrameTime(dt); }

    // Event entry points. Positions are CSS pixels from the canvas's top-left corner;
    // `id` is the browser's Touch.identifier.
    void TouchStart(long id, double x, double y);
    void TouchMove(long id, double x, double y);
    void TouchEnd(long id, double x, double y);
    void TouchCancel(long id);
    // `button` as in MouseEvent.button: 0 left, 2 right.
    void MouseButton(int button, bool down, double x, double y);
    // `dx`, `dy`: MouseEvent.movementX/Y, CSS pixels, y down.
    void MouseMove(double x, double y, double dx, double dy);
    // WheelEvent.deltaY in CSS pixels (positive: scrolled down, which zooms out).
    void Wheel(double deltaY);
    void KeyChanged(Key key, bool down) { pointer_.KeyChanged(key, down); }
    void LoseFocus();

    // Registers the page's events for the canvas `canvas` (a CSS selector) and the window's
    // keys and focus. False when the canvas is not found.
    bool Attach(const char* canvas);

    void Poll(int frameIndex, const InputFrame& previous, InputFrame& frame) override;

private:
    Vec2 ToPixels(double x, double y) const;
    bool MouseIsTouchCopy() const { return pointer_.anyTouchDown() || framesSinceTouch_ < kMouseQuietFrames; }

    int drawableW_ = 0, drawableH_ = 0;
    double cssW_ = 0, cssH_ = 0;
    int framesSinceTouch_ = kMouseQuietFrames;
    double wheelTravel_ = 0;  // CSS pixels short of a whole notch
    PointerInput pointer_;
};

}  // namespace tp
