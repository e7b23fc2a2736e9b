/*
 * Polls the wrapped source first, then takes the fingers that belong to the stick or a look area
 * out of the frame's touches and turns them into axis values. A finger is claimed only in the
 * frame it begins, and the claim is remembered by finger id across frames until it lifts or
 * vanishes from the list. What is left of the touch list keeps its order.
 */
#include "platform/input/touch_controls.h"

#include <algorithm>

namespace tp {

// A negative radius counts as 0. Moving the stick while it is held keeps its finger, and the value
// catches up with the new centre at the next Poll.
void TouchControls::SetStick(Vec2 center, float radius) {
    center_ = center;
    radius_ = std::max(radius, 0.0f);
    if (radius_ == 0) {
        stickHeld_ = false;
        stick_ = {};
    }
}

void TouchControls::StickLayout(Vec2 screen, Vec2& center, float& radius) {
    radius = 0.11f * std::min(screen.x, screen.y);
    center = {radius * 1.6f, radius * 1.6f};
}

// Needs a radius above 0, which holds because no finger can take or keep a stick of radius 0. With
// radius 100, an offset of (300, 400) has length 500, is cut to (60, 80) on the rim and gives
// (0.6, 0.8).
void TouchControls::MoveStick(Vec2 at) {
    Vec2 offset = at - center_;
    float length = Length(offset);
    if (length > radius_) offset = offset * (radius_ / length);
    stick_ = offset * (1.0f / radius_);
}

void TouchControls::Poll(int frameIndex, const InputFrame& previous, InputFrame& frame) {
    if (source_) source_->Poll(frameIndex, previous, frame);

    Vec2 look;
    seen_.clear();
    std::vector<Touch>& touches = frame.touches;
    size_t kept = 0;
    for (size_t i = 0; i < touches.size(); ++i) {
        const Touch t = touches[i];
        const bool lifts = t.phase == TouchPhase::Ended || t.phase == TouchPhase::Cancelled;
        if (stickHeld_ && t.fingerId == stickFinger_) {
            seen_.push_back(t.fingerId);
            MoveStick(t.position);
            if (lifts) {
                stickHeld_ = false;
                stick_ = {};
            }
            continue;
        }
        auto it = std::find(lookFingers_.begin(), lookFingers_.end(), t.fingerId);
        if (it != lookFingers_.end()) {
            seen_.push_back(t.fingerId);
            look = look + t.deltaPosition;
            if (lifts) lookFingers_.erase(it);
            continue;
        }
        if (t.phase == TouchPhase::Began) {
            // The stick is tried before the look areas, so it wins where they overlap.
            if (radius_ > 0 && !stickHeld_ && Length(t.position - center_) <= kStickGrab * radius_) {
                stickHeld_ = true;
                stickFinger_ = t.fingerId;
                seen_.push_back(t.fingerId);
                MoveStick(t.position);
                continue;
            }
            if (std::any_of(look_.begin(), look_.end(), [&](const ScreenRect& r) { return r.Contains(t.position); })) {
                lookFingers_.push_back(t.fingerId);
                seen_.push_back(t.fingerId);
                continue;
            }
        }
        // Unclaimed touches are moved down over the claimed ones, in place; the resize below drops
        // the leftover tail.
        touches[kept++] = t;
    }
    const bool took = kept < touches.size();
    touches.resize(kept);

    // A finger the source dropped without lifting it (a new source, a reset) is let go.
    auto seen = [&](int id) { return std::find(seen_.begin(), seen_.end(), id) != seen_.end(); };
    if (stickHeld_ && !seen(stickFinger_)) {
        stickHeld_ = false;
        stick_ = {};
    }
    lookFingers_.erase(std::remove_if(lookFingers_.begin(), lookFingers_.end(), [&](int id) { return !seen(id); }),
                       lookFingers_.end());

    // If taking fingers away leaves one touch, the pointer must follow that one rather than
    // whatever the source derived from the longer list.
    if (took && touches.size() == 1) frame.pointer = {touches[0].position.x, touches[0].position.y, 0};
    if (stickHeld_) {
        frame.SetAxis("Horizontal", Clamp(frame.Axis("Horizontal") + stick_.x, -1, 1));
        frame.SetAxis("Vertical", Clamp(frame.Axis("Vertical") + stick_.y, -1, 1));
    }
    // Unlike the stick's sum this one is not clamped: a 30 pixel drag adds 3.
    if (look.x != 0 || look.y != 0) {
        frame.SetAxis("Mouse X", frame.Axis("Mouse X") + look.x * kLookScale);
        frame.SetAxis("Mouse Y", frame.Axis("Mouse Y") + look.y * kLookScale);
    }
}

}  // namespace tp
