/*
 * Turns the frame's touch list into presses and clicks on an on-screen rectangle. Resolving the
 * settings reduces the click binding to a component reference and an operation pointer, so a click
 * looks nothing up by name. Each frame the rectangle is worked out afresh, the followed finger is
 * advanced, and the resulting press state is passed on as a held key. The finger id and the
 * cancelled flag carry a press from one frame to the next. Two free functions find the enabled
 * buttons of a scene.
 */
#include "platform/ui/button.h"

#include <algorithm>
#include <array>
#include <utility>

#include "common/text.h"
#include "platform/input/input.h"
#include "platform/log/log.h"
#include "platform/scene/runtime.h"
#include "platform/scene/scene.h"

namespace tp {

namespace {
// Serves both the lookup and the list of names in the error text; the stated size must change with
// the rows.
constexpr std::array<std::pair<std::string_view, Anchor>, 9> kAnchors{{
    {"topLeft", Anchor::TopLeft},
    {"top", Anchor::Top},
    {"topRight", Anchor::TopRight},
    {"left", Anchor::Left},
    {"center", Anchor::Center},
    {"right", Anchor::Right},
    {"bottomLeft", Anchor::BottomLeft},
    {"bottom", Anchor::Bottom},
    {"bottomRight", Anchor::BottomRight},
}};

std::string AnchorNames() {
    std::string names;
    for (auto& [name, a] : kAnchors) names += (names.empty() ? "" : ", ") + std::string(name);
    return names;
}
}  // namespace

// On failure `out` is left as it was, so HandleEnable keeps the previous anchor after logging the
// error.
bool AnchorFromName(std::string_view name, Anchor& out) {
    for (auto& [n, a] : kAnchors)
        if (n == name) {
            out = a;
            return true;
        }
    return false;
}

// ResolveSettings quotes these names in its error messages, so a rename has to be made in both
// places.
void Button::Describe(Fields<Button>& f) {
    f.Add("label", &Button::label);
    f.Add("anchor", &Button::anchor);
    f.Add("size", &Button::size);
    f.Add("margin", &Button::margin);
    f.Add("textSize", &Button::textSize);
    f.Add("clickObject", &Button::clickObject);
    f.Add("clickComponent", &Button::clickComponent);
    f.Add("clickOperation", &Button::clickOperation);
    f.Add("holdKey", &Button::holdKey);
}

// The first failed check throws. The binding is stored only after the last one, so target_ and
// operation_ are never set one without the other.
void Button::ResolveSettings(SettingResolver& resolver) {
    if (!AnchorFromName(anchor, anchor_))
        throw SettingError("field 'anchor': unknown anchor '" + QuoteInput(anchor) + "' (one of " + AnchorNames() + ")");
    // The negated form also refuses NaN, which fails every comparison; a test for `<= 0` would let
    // it through.
    if (!(size.x > 0 && size.y > 0)) throw SettingError("field 'size': width and height must be above 0 dp");
    if (!(textSize > 0)) throw SettingError("field 'textSize': must be above 0 dp");
    heldKey_ = holdKey.empty() ? Key::Unknown : KeyFromName(holdKey);
    if (!holdKey.empty() && heldKey_ == Key::Unknown)
        throw SettingError("field 'holdKey': unknown key '" + QuoteInput(holdKey) + "'");
    // Cleared before the early return, so that resolving again with an empty binding drops the
    // earlier one.
    target_ = nullptr;
    operation_ = nullptr;
    if (clickObject.empty() && clickComponent.empty() && clickOperation.empty()) return;  // a label only
    if (clickObject.empty() || clickComponent.empty() || clickOperation.empty())
        throw SettingError("the click binding needs clickObject, clickComponent and clickOperation");
    SceneObject* o = resolver.FindObject(clickObject);
    if (!o) throw SettingError("field 'clickObject': no object '" + QuoteInput(clickObject) + "' in the scene");
    Component* found = nullptr;
    for (auto& c : o->components())
        if (c->typeName() == clickComponent) {
            found = c.get();
            break;
        }
    if (!found)
        throw SettingError("field 'clickComponent': object '" + QuoteInput(clickObject) + "' has no component '" +
                           QuoteInput(clickComponent) + "'");
    // The button keeps this pointer for later clicks, so the operation's entry must not move or go
    // away while the button can use it.
    const OperationInfo* op = found->type().FindOperation(clickOperation);
    if (!op) {
        std::string known;
        for (auto& x : found->type().operations) known += (known.empty() ? "" : ", ") + x.name;
        throw SettingError("field 'clickOperation': component '" + QuoteInput(clickComponent) + "' has no operation '" +
                           QuoteInput(clickOperation) + "' (" + (known.empty() ? std::string("it has none") : "it has " + known) +
                           ")");
    }
    target_ = Ref<Component>(found);
    operation_ = op;
}

void Button::HandleEnable() {
    // A button built in code (not from a scene file) still gets its anchor.
    if (!AnchorFromName(anchor, anchor_)) log().Error("Button '" + QuoteInput(object().name()) + "': unknown anchor '" + QuoteInput(anchor) + "'");
    heldKey_ = holdKey.empty() ? Key::Unknown : KeyFromName(holdKey);
}

// Drops a press in progress without a click and releases the key here, so the release does not
// depend on another frame.
void Button::HandleDisable() {
    finger_ = -1;
    cancelled_ = false;
    HoldKey(false);
}

void Button::HoldKey(bool held) {
    // Only changes reach the runtime: a key held for 100 frames costs one call with true and one
    // with false.
    if (heldKey_ == Key::Unknown || held == holding_) return;
    holding_ = held;
    scene().runtime().SetKeyHeldExternally(heldKey_, held);
}

// The y axis points up and r.y is the lower edge. With default settings on a 1280 x 720 screen at
// 1 pixel per dp, x is 1280 - 16 - 160 = 1104 and y is 16.
ScreenRect Button::rect() const {
    const Runtime& rt = scene().runtime();
    const float px = rt.pixelsPerDp();
    const Vec2 screen = rt.screenSize();
    const float top = screen.y - rt.topInset();  // the part of the screen the UI may use
    ScreenRect r;
    // The minimum applies in dp, before scaling: a width of 40 dp becomes about 56.7 dp, or 113.4
    // pixels at 2 pixels per dp.
    r.width = std::max(size.x, kMinTouchDp) * px;
    r.height = std::max(size.y, kMinTouchDp) * px;
    const float mx = margin.x * px, my = margin.y * px;
    // This switch picks the column and the next one the row; their defaults are the right column
    // and the bottom row.
    switch (anchor_) {
        case Anchor::TopLeft: case Anchor::Left: case Anchor::BottomLeft: r.x = mx; break;
        case Anchor::Top: case Anchor::Center: case Anchor::Bottom: r.x = (screen.x - r.width) * 0.5f + mx; break;
        default: r.x = screen.x - mx - r.width; break;
    }
    switch (anchor_) {
        case Anchor::TopLeft: case Anchor::Top: case Anchor::TopRight: r.y = top - my - r.height; break;
        case Anchor::Left: case Anchor::Center: case Anchor::Right: r.y = (top - r.height) * 0.5f + my; break;
        default: r.y = my; break;
    }
    return r;
}

void Button::Click() {
    ++clicks_;
    if (operation_) operation_->call(target_.Get());
}

// The press is updated first, so a finger that lifts or slides off releases the key in the same
// frame.
void Button::HandleFrame() {
    UpdatePress();
    HoldKey(pressed());
}

// Fingers whose landing on the button it did not take when they landed: it was busy with
// another finger (two quick taps inside one slow frame), or it was not there yet (a scene
// switched at the end of that frame). Such a finger, landed inside the button the frame
// before and still down or lifting now, is taken as pressing it from its landing, so every
// quick tap counts. `done` lists the fingers already pressed through this frame.
bool Button::AdoptFingerThatLandedLastFrame(const ScreenRect& r, const std::vector<int>& done) {
    const auto& now = input().touches();
    for (const Touch& before : scene().runtime().previousInput().touches) {
        if (before.phase != TouchPhase::Began || !r.Contains(before.position)) continue;
        // A finger just followed to its lift still shows as landed in the previous frame. Without
        // this test the loop in UpdatePress would adopt and click it again without end.
        if (std::find(done.begin(), done.end(), before.fingerId) != done.end()) continue;
        // A touch with the same id that begins now is a new landing, left to the last step of
        // UpdatePress.
        for (const Touch& t : now)
            if (t.fingerId == before.fingerId && t.phase != TouchPhase::Began && t.phase != TouchPhase::Cancelled) {
                finger_ = t.fingerId;
                cancelled_ = false;
                pressedRect_ = r;
                return true;
            }
    }
    return false;
}

void Button::UpdatePress() {
    const ScreenRect r = rect();
    const auto& touches = input().touches();
    std::vector<int>& done = pressedThisFrame_;
    done.clear();
    if (finger_ >= 0) {
        done.push_back(finger_);
        FollowFinger(r);
    }
    // Say fingers 1 and 2 land together and both lift in the next frame. Finger 1 was taken at
    // landing and clicks above; finger 2 is adopted here and clicks too, giving two clicks in one
    // frame.
    while (finger_ < 0 && AdoptFingerThatLandedLastFrame(r, done)) {
        done.push_back(finger_);
        FollowFinger(r);
    }
    if (finger_ >= 0) return;
    for (const Touch& t : touches)
        if (t.phase == TouchPhase::Began && r.Contains(t.position)) {
            finger_ = t.fingerId;
            cancelled_ = false;
            pressedRect_ = r;
            return;
        }
}

void Button::FollowFinger(const ScreenRect& r) {
    const Touch* mine = nullptr;
    for (const Touch& t : input().touches())
        if (t.fingerId == finger_) mine = &t;
    // A finger missing from the list counts as cancelled. A leftover cancelled_ does no harm, as
    // every new landing resets it.
    if (!mine || mine->phase == TouchPhase::Cancelled) {
        finger_ = -1;
        return;
    }
    if (mine->phase == TouchPhase::Began) return;  // the landing frame, seen again
    // A layout change under the finger (a banner appearing above) does not cancel the press.
    const bool inside = r.Contains(mine->position) || pressedRect_.Contains(mine->position);
    // Stays set until the finger is gone, so sliding back onto the button does not revive the
    // press.
    if (!inside) cancelled_ = true;
    if (mine->phase == TouchPhase::Ended) {
        // The press is cleared before the click runs, so an operation that reads or disables this
        // button finds it already released.
        bool fire = !cancelled_;
        finger_ = -1;
        cancelled_ = false;
        if (fire) Click();
    }
}

void ForEachButton(const Scene& scene, const std::function<void(const Button&)>& visit) {
    // An exact match of the type descriptor is what makes the static_cast below valid.
    const ComponentType* buttonType = &ComponentTypeOf<Button>();
    for (auto& o : scene.objects()) {
        if (o->destroyPending()) continue;
        for (auto& c : o->components())
            if (&c->type() == buttonType && c->enabled()) visit(static_cast<const Button&>(*c));
    }
}

std::optional<Vec2> ScreenPointOfButton(const Scene& scene, std::string_view objectName) {
    SceneObject* o = scene.Find(objectName);
    if (!o) return std::nullopt;
    // A disabled button is passed over and the search goes on to the object's next component.
    for (auto& c : o->components())
        if (auto* b = dynamic_cast<const Button*>(c.get()); b && b->enabled()) return b->rect().center();
    return std::nullopt;
}

}  // namespace tp
