// On-screen buttons: labelled rectangles drawn over the 3D view, anchored to an edge or a
// corner of the screen so they stay in place at any window size.
//
// Sizes are in density-independent points (dp, 1/160 inch), turned into pixels with the
// runtime's pixels-per-dp, so a button keeps its physical size on any display. Whatever the
// settings say, a button is never smaller than kMinTouchDp (9 mm) either way: a fingertip
// needs that much.
//
// A button's click is bound, in scene data, to an operation of a component in the same scene
// (object, component type, operation name), resolved once when the scene loads. A click is
// a touch like any other: the button reads the frame's touch list and consumes nothing, so
// the same tap also reaches the keys and the cameras. It fires once, when the finger that
// landed on it lifts inside it; a finger that slides off it cancels the press. A button may
// also stand in for a key: while a finger holds it the input reports that key held, from
// the next frame's snapshot on, so a touch screen can hold what a keyboard holds.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/math.h"
#include "platform/input/input.h"
#include "platform/scene/component.h"

namespace tp {

enum class Anchor { TopLeft, Top, TopRight, Left, Center, Right, BottomLeft, Bottom, BottomRight };

// "topLeft", "top", ..., "bottomRight"; false for anything else.
bool AnchorFromName(std::string_view name, Anchor& out);

class Button final : public Component {
public:
    static constexpr const char* kTypeName = "Button";
    static constexpr float kMinTouchDp = 9.0f / 25.4f * 160.0f;  // 9 mm = 56.7 dp

    // Settings.
    std::string label;
    std::string anchor = "bottomRight";
    Vec2 size{160, 64};    // dp
    Vec2 margin{16, 16};   // dp from the anchored edges; an offset along a centred axis
    float textSize = 24;   // dp, ascender to descender
    // The click binding: the object, the type of the component on it, the operation.
    std::string clickObject, clickComponent, clickOperation;
    // A key name ("Space", ...) reported held while a finger holds the button; empty: none.
    std::string holdKey;

    static void Describe(Fields<Button>& f);
    void ResolveSettings(SettingResolver& resolver);
    void HandleEnable();
    void HandleDisable();
    void HandleFrame();

    // Where the button is on the current screen, below anything that covers the screen's top.
    ScreenRect rect() const;
    // A finger that landed on the button is still down on it.
    bool pressed() const { return finger_ >= 0 && !cancelled_; }
    int clickCount() const { return clicks_; }
    // Runs the bound operation, as a tap does. A button bound to nothing does nothing.
    void Click();

private:
    void UpdatePress();
    bool AdoptFingerThatLandedLastFrame(const ScreenRect& r, const std::vector<int>& done);
    void FollowFinger(const ScreenRect& r);
    void HoldKey(bool held);

    Anchor anchor_ = Anchor::BottomRight;
    Key heldKey_ = Key::Unknown;
    bool holding_ = false;
    Ref<Component> target_;
    const OperationInfo* operation_ = nullptr;
    int finger_ = -1;        // the finger that landed on the button, -1 for none
    ScreenRect pressedRect_; // where the button was when that finger landed
    bool cancelled_ = false; // that finger slid off
    std::vector<int> pressedThisFrame_;  // scratch for UpdatePress, kept to reuse its buffer
    int clicks_ = 0;
};

}  // namespace tp

namespace tp {
class Scene;
// The centre of the button on the named object, on the current screen, or nothing when the
// object does not exist or carries no enabled button (scripted taps aim here).
std::optional<Vec2> ScreenPointOfButton(const Scene& scene, std::string_view objectName);
// Calls `visit` for every enabled button of the scene, in object order.
void ForEachButton(const Scene& scene, const std::function<void(const Button&)>& visit);
}  // namespace tp
