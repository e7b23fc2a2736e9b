#include "platform/input/web/web_input.h"

#include <algorithm>
#include <cmath>
#include <string>

#ifdef __EMSCRIPTEN__
#include <emscripten/html5.h>
#endif

namespace tp {

Key KeyFromDomCode(std::string_view code) {
    if (code.size() == 4 && code.substr(0, 3) == "Key" && code[3] >= 'A' && code[3] <= 'Z')
        return Key(int(Key::A) + (code[3] - 'A'));
    struct Named {
        std::string_view code;
        Key key;
    };
    static constexpr Named kNamed[] = {
        {"Space", Key::Space},         {"ShiftLeft", Key::LeftShift}, {"ShiftRight", Key::RightShift},
        {"Escape", Key::Escape},       {"ArrowLeft", Key::Left},      {"ArrowRight", Key::Right},
        {"ArrowUp", Key::Up},          {"ArrowDown", Key::Down},      {"Backquote", Key::Backquote},
    };
    for (const Named& n : kNamed)
        if (n.code == code) return n.key;
    return Key::Unknown;
}

void WebInput::SetScreenSize(int drawableWidth, int drawableHeight, double cssWidth, double cssHeight) {
    drawableW_ = drawableWidth;
    drawableH_ = drawableHeight;
    cssW_ = cssWidth;
    cssH_ = cssHeight;
}

Vec2 WebInput::ToPixels(double x, double y) const {
    double sx = cssW_ > 0 ? double(drawableW_) / cssW_ : 1.0;
    double sy = cssH_ > 0 ? double(drawableH_) / cssH_ : 1.0;
    return {float(x * sx), float(double(drawableH_) - y * sy)};
}

WebInput::Finger* WebInput::FindDown(Source source, long id) {
    for (Finger& f : fingers_)
        if (f.source == source && !f.lifted && !f.cancelled && f.id == id) return &f;
    return nullptr;
}

bool WebInput::AnyFingerDown(bool countWheel) const {
    return std::any_of(fingers_.begin(), fingers_.end(), [&](const Finger& f) {
        return !f.lifted && !f.cancelled && (countWheel || f.source != Source::Wheel);
    });
}

void WebInput::MoveFinger(Finger& f, Vec2 to) {
    f.touch.deltaPosition = f.touch.deltaPosition + (to - f.touch.position);
    f.touch.position = to;
    f.moved = true;
}

WebInput::Finger& WebInput::AddFinger(Source source, Vec2 at) {
    Finger f;
    f.source = source;
    f.touch.fingerId = nextFingerId_++;
    f.touch.position = at;
    fingers_.push_back(f);
    return fingers_.back();
}

void WebInput::TouchStart(long id, double x, double y) {
    Vec2 at = ToPixels(x, y);
    touchDown_ = true;
    framesSinceTouch_ = 0;
    if (Finger* f = FindDown(Source::Touch, id)) {
        MoveFinger(*f, at);  // a start we already know of
        return;
    }
    AddFinger(Source::Touch, at).id = id;
}

void WebInput::TouchMove(long id, double x, double y) {
    if (Finger* f = FindDown(Source::Touch, id)) MoveFinger(*f, ToPixels(x, y));
}

void WebInput::TouchEnd(long id, double x, double y) {
    framesSinceTouch_ = 0;
    if (Finger* f = FindDown(Source::Touch, id)) {
        MoveFinger(*f, ToPixels(x, y));
        f->lifted = true;
    }
    UpdateTouchDown();
}

void WebInput::TouchCancel(long id) {
    auto it = std::find_if(fingers_.begin(), fingers_.end(), [&](const Finger& f) {
        return f.source == Source::Touch && !f.lifted && !f.cancelled && f.id == id;
    });
    if (it != fingers_.end()) {
        // A finger no frame has shown yet simply never happened.
        if (!it->shown) fingers_.erase(it);
        else it->cancelled = true;
    }
    UpdateTouchDown();
}

void WebInput::UpdateTouchDown() {
    touchDown_ = std::any_of(fingers_.begin(), fingers_.end(), [](const Finger& f) {
        return f.source == Source::Touch && !f.lifted && !f.cancelled;
    });
}

void WebInput::MouseMove(double x, double y, double dx, double dy) {
    if (MouseIsTouchCopy()) return;
    Vec2 at = ToPixels(x, y);
    Vec2 d = at - mouse_;
    mouse_ = at;
    mouseSeen_ = true;
    bool looking = rightHeld_ || std::find(held_.begin(), held_.end(), kLookKey) != held_.end();
    if (looking) mouseRel_ = mouseRel_ + Vec2{float(dx), -float(dy)};
    if (Finger* f = FindDown(Source::Mouse)) MoveFinger(*f, at);
    for (Finger& f : fingers_)
        if (f.source == Source::RightDrag && !f.lifted && !f.cancelled) MoveFinger(f, f.touch.position + d);
}

void WebInput::MouseButton(int button, bool down, double x, double y) {
    if (MouseIsTouchCopy()) return;
    Vec2 at = ToPixels(x, y);
    Vec2 d = at - mouse_;
    mouse_ = at;
    mouseSeen_ = true;
    if (button == 0) {
        Finger* f = FindDown(Source::Mouse);
        if (down && !f) {
            AddFinger(Source::Mouse, at);
        } else if (f) {
            MoveFinger(*f, at);
            if (!down) f->lifted = true;
        }
    } else if (button == 2) {
        rightHeld_ = down;
        bool dragging = FindDown(Source::RightDrag) != nullptr;
        if (down && !dragging && !AnyFingerDown(false)) {
            AddFinger(Source::RightDrag, at - Vec2{kRightDragSpan / 2, 0});
            AddFinger(Source::RightDrag, at + Vec2{kRightDragSpan / 2, 0});
        } else if (!down) {
            for (Finger& f : fingers_)
                if (f.source == Source::RightDrag && !f.lifted && !f.cancelled) {
                    MoveFinger(f, f.touch.position + d);
                    f.lifted = true;
                }
        }
    }
}

void WebInput::Wheel(double deltaY) {
    // Trackpads send many small deltas; they add up to notches like a wheel's clicks.
    wheelTravel_ -= deltaY;
    int notches = int(wheelTravel_ / kWheelPixelsPerNotch);
    wheelTravel_ -= notches * kWheelPixelsPerNotch;
    queuedNotches_ = std::clamp(queuedNotches_ + notches, -kMaxQueuedNotches, kMaxQueuedNotches);
}

void WebInput::KeyChanged(Key key, bool down) {
    if (key == Key::Unknown) return;
    auto it = std::find(held_.begin(), held_.end(), key);
    auto fresh = std::find(pressedSincePoll_.begin(), pressedSincePoll_.end(), key);
    if (down) {
        if (it == held_.end()) held_.push_back(key);
        if (fresh == pressedSincePoll_.end()) pressedSincePoll_.push_back(key);
        releaseAfterPoll_.erase(std::remove(releaseAfterPoll_.begin(), releaseAfterPoll_.end(), key),
                                releaseAfterPoll_.end());
    } else if (it != held_.end()) {
        // Pressed and released between two frames: held for one frame, so it is not lost.
        if (fresh != pressedSincePoll_.end()) releaseAfterPoll_.push_back(key);
        else held_.erase(it);
    }
}

void WebInput::LoseFocus() {
    fingers_.erase(std::remove_if(fingers_.begin(), fingers_.end(), [](const Finger& f) { return !f.shown; }),
                   fingers_.end());
    for (Finger& f : fingers_)
        if (!f.lifted) f.cancelled = true;
    queuedNotches_ = 0;
    wheelTravel_ = 0;
    held_.clear();
    pressedSincePoll_.clear();
    releaseAfterPoll_.clear();
    rightHeld_ = false;
    touchDown_ = false;
}

void WebInput::UpdateAxis(float& value, float target) const {
    if (target * value < 0) value = 0;  // reversing: start from the middle
    float step = kAxisRate * std::max(dt_, 0.0f);
    if (value < target) value = std::min(value + step, target);
    else if (value > target) value = std::max(value - step, target);
}

void WebInput::Poll(int, const InputFrame& previous, InputFrame& frame) {
    fingers_.erase(std::remove_if(fingers_.begin(), fingers_.end(), [](const Finger& f) { return f.finished; }),
                   fingers_.end());
    if (framesSinceTouch_ < kMouseQuietFrames) ++framesSinceTouch_;

    // The wheel: one notch per frame, while no other finger is down.
    if (queuedNotches_ != 0 && AnyFingerDown(false)) queuedNotches_ = 0;
    std::vector<Finger*> wheel;
    for (Finger& f : fingers_)
        if (f.source == Source::Wheel && !f.lifted && !f.cancelled) wheel.push_back(&f);
    if (queuedNotches_ != 0) {
        if (wheel.empty()) {
            AddFinger(Source::Wheel, {});
            AddFinger(Source::Wheel, {});
            wheel = {&fingers_[fingers_.size() - 2], &fingers_.back()};
        }
        int sign = queuedNotches_ > 0 ? 1 : -1;
        queuedNotches_ -= sign;
        float before = kWheelSpan / 2, after = (kWheelSpan + float(sign) * kWheelStep) / 2;
        for (int i = 0; i < 2; ++i) {
            float side = i == 0 ? -1.0f : 1.0f;
            Finger& f = *wheel[size_t(i)];
            f.touch.position = mouse_ + Vec2{side * after, 0};
            f.touch.deltaPosition = {side * (after - before), 0};
            f.moved = true;
            f.shown = true;
        }
    } else {
        for (Finger* f : wheel) {
            f->touch.deltaPosition = {};
            f->lifted = true;
        }
    }

    frame.touches.clear();
    for (Finger& f : fingers_) {
        Touch& t = f.touch;
        if (!f.shown) {
            f.shown = true;
            // Stand-in two-finger gestures are already under way when they appear.
            if (f.source == Source::Touch || f.source == Source::Mouse) {
                t.phase = TouchPhase::Began;
                t.deltaPosition = {};
            } else {
                t.phase = f.moved ? TouchPhase::Moved : TouchPhase::Stationary;
            }
        } else if (f.cancelled) {
            t.phase = TouchPhase::Cancelled;
        } else if (f.lifted) {
            t.phase = TouchPhase::Ended;
        } else {
            t.phase = f.moved ? TouchPhase::Moved : TouchPhase::Stationary;
        }
        if (t.phase == TouchPhase::Ended || t.phase == TouchPhase::Cancelled) f.finished = true;
        frame.touches.push_back(t);
        t.deltaPosition = {};
        f.moved = false;
    }

    if (frame.touches.size() == 1)
        frame.pointer = {frame.touches[0].position.x, frame.touches[0].position.y, 0};
    else
        frame.pointer = mouseSeen_ ? Vec3{mouse_.x, mouse_.y, 0} : previous.pointer;

    frame.keysHeld.reset();
    for (Key k : held_) frame.keysHeld.set(size_t(k));
    for (Key k : releaseAfterPoll_) held_.erase(std::remove(held_.begin(), held_.end(), k), held_.end());
    releaseAfterPoll_.clear();
    pressedSincePoll_.clear();

    // -1, 0 or 1 from a pair of directions, each held by either of two keys.
    auto direction = [&](Key neg1, Key neg2, Key pos1, Key pos2) {
        auto held = [&](Key k) { return frame.keysHeld.test(size_t(k)); };
        return float(held(pos1) || held(pos2)) - float(held(neg1) || held(neg2));
    };
    UpdateAxis(horizontal_, direction(Key::A, Key::Left, Key::D, Key::Right));
    UpdateAxis(vertical_, direction(Key::S, Key::Down, Key::W, Key::Up));
    frame.axes.clear();
    frame.SetAxis("Horizontal", horizontal_);
    frame.SetAxis("Vertical", vertical_);
    frame.SetAxis("Mouse X", mouseRel_.x * kMouseAxisScale);
    frame.SetAxis("Mouse Y", mouseRel_.y * kMouseAxisScale);
    mouseRel_ = {};
}

#ifdef __EMSCRIPTEN__
namespace {

// Returning true makes the browser skip its default action: no page scroll or zoom for a
// drag, no copied mouse events after a touch, no page scroll for Space and the arrows.
EM_BOOL OnTouch(int type, const EmscriptenTouchEvent* e, void* user) {
    auto* input = static_cast<WebInput*>(user);
    for (int i = 0; i < e->numTouches; ++i) {
        const EmscriptenTouchPoint& t = e->touches[i];
        if (!t.isChanged) continue;
        switch (type) {
            case EMSCRIPTEN_EVENT_TOUCHSTART: input->TouchStart(t.identifier, double(t.targetX), double(t.targetY)); break;
            case EMSCRIPTEN_EVENT_TOUCHMOVE: input->TouchMove(t.identifier, double(t.targetX), double(t.targetY)); break;
            case EMSCRIPTEN_EVENT_TOUCHEND: input->TouchEnd(t.identifier, double(t.targetX), double(t.targetY)); break;
            default: input->TouchCancel(t.identifier); break;
        }
    }
    return EM_TRUE;
}

EM_BOOL OnMouse(int type, const EmscriptenMouseEvent* e, void* user) {
    auto* input = static_cast<WebInput*>(user);
    double x = double(e->targetX), y = double(e->targetY);
    if (type == EMSCRIPTEN_EVENT_MOUSEMOVE) input->MouseMove(x, y, double(e->movementX), double(e->movementY));
    else input->MouseButton(e->button, type == EMSCRIPTEN_EVENT_MOUSEDOWN, x, y);
    return EM_FALSE;  // a mouse down still focuses the page and unlocks audio
}

EM_BOOL OnWheel(int, const EmscriptenWheelEvent* e, void* user) {
    double perUnit = e->deltaMode == DOM_DELTA_LINE ? 33.0 : e->deltaMode == DOM_DELTA_PAGE ? 800.0 : 1.0;
    static_cast<WebInput*>(user)->Wheel(e->deltaY * perUnit);
    return EM_TRUE;
}

EM_BOOL OnKey(int type, const EmscriptenKeyboardEvent* e, void* user) {
    Key key = KeyFromDomCode(e->code);
    if (key == Key::Unknown || e->ctrlKey || e->metaKey || e->altKey) return EM_FALSE;  // browser shortcuts
    if (!e->repeat) static_cast<WebInput*>(user)->KeyChanged(key, type == EMSCRIPTEN_EVENT_KEYDOWN);
    return EM_TRUE;
}

EM_BOOL OnBlur(int, const EmscriptenFocusEvent*, void* user) {
    static_cast<WebInput*>(user)->LoseFocus();
    return EM_FALSE;
}

EM_BOOL OnVisibility(int, const EmscriptenVisibilityChangeEvent* e, void* user) {
    if (e->hidden) static_cast<WebInput*>(user)->LoseFocus();
    return EM_FALSE;
}

}  // namespace

bool WebInput::Attach(const char* canvas) {
    if (emscripten_set_touchstart_callback(canvas, this, EM_TRUE, OnTouch) != EMSCRIPTEN_RESULT_SUCCESS) return false;
    emscripten_set_touchmove_callback(canvas, this, EM_TRUE, OnTouch);
    emscripten_set_touchend_callback(canvas, this, EM_TRUE, OnTouch);
    emscripten_set_touchcancel_callback(canvas, this, EM_TRUE, OnTouch);
    emscripten_set_mousedown_callback(canvas, this, EM_TRUE, OnMouse);
    emscripten_set_mouseup_callback(canvas, this, EM_TRUE, OnMouse);
    emscripten_set_mousemove_callback(canvas, this, EM_TRUE, OnMouse);
    emscripten_set_wheel_callback(canvas, this, EM_TRUE, OnWheel);
    emscripten_set_keydown_callback(EMSCRIPTEN_EVENT_TARGET_WINDOW, this, EM_TRUE, OnKey);
    emscripten_set_keyup_callback(EMSCRIPTEN_EVENT_TARGET_WINDOW, this, EM_TRUE, OnKey);
    emscripten_set_blur_callback(EMSCRIPTEN_EVENT_TARGET_WINDOW, this, EM_TRUE, OnBlur);
    emscripten_set_visibilitychange_callback(this, EM_TRUE, OnVisibility);
    return true;
}
#else
bool WebInput::Attach(const char*) { return false; }  // no page outside a browser
#endif

}  // namespace tp
