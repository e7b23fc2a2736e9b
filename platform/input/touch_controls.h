// On-screen stand-ins for the keyboard and the mouse on a touch screen, laid over any input
// source:
//   stick        a disc in a lower corner; a finger that lands on it drives "Horizontal" and
//                "Vertical" by its offset from the centre (-1 to 1 at the rim), added to the
//                source's values and clamped to [-1, 1]
//   look areas   rectangles (the app gives the inset views); a finger that lands in one
//                drags "Mouse X" and "Mouse Y" by kLookScale per pixel, as the mouse does
// A finger that lands on a control belongs to it until it lifts and is taken out of the
// frame's touch list, so it presses no piano key and moves no camera. Fingers that were
// already down elsewhere are never taken, and the two-finger stand-ins of a desktop source
// never land, so they pass through.
#pragma once

#include <vector>

#include "common/math.h"
#include "platform/input/input.h"

namespace tp {

class TouchControls final : public InputSource {
public:
    // Look-axis units per pixel of drag: the same as the mouse's per point.
    static constexpr float kLookScale = 0.1f;
    // A finger landing within this many radii of the stick's centre takes it.
    static constexpr float kStickGrab = 1.3f;

    explicit TouchControls(InputSource* source = nullptr) : source_(source) {}
    void SetSource(InputSource* source) { source_ = source; }

    // The stick's place in pixels; a radius of 0 hides it and lets its finger go.
    void SetStick(Vec2 center, float radius);
    // Where the stick sits on a screen of `screen` pixels: the lower-left corner.
    static void StickLayout(Vec2 screen, Vec2& center, float& radius);
    void SetLookAreas(const std::vector<ScreenRect>& areas) { look_ = areas; }

    void Poll(int frameIndex, const InputFrame& previous, InputFrame& frame) override;

    // For drawing.
    bool stickShown() const { return radius_ > 0; }
    Vec2 stickCenter() const { return center_; }
    float stickRadius() const { return radius_; }
    // -1 to 1 on each axis; zero while no finger holds the stick.
    Vec2 stickValue() const { return stick_; }
    const std::vector<ScreenRect>& lookAreas() const { return look_; }

private:
    void MoveStick(Vec2 at);

    InputSource* source_;
    Vec2 center_;
    float radius_ = 0;
    std::vector<ScreenRect> look_;
    bool stickHeld_ = false;
    int stickFinger_ = 0;
    Vec2 stick_;
    std::vector<int> lookFingers_;
    std::vector<int> seen_;
};

}  // namespace tp
