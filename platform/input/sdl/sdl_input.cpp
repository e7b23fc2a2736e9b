#include "platform/input/sdl/sdl_input.h"

#include <SDL.h>

#include <algorithm>
#include <cmath>

namespace tp {

Key KeyFromScancode(int scancode) {
    if (scancode >= SDL_SCANCODE_A && scancode <= SDL_SCANCODE_Z)
        return Key(int(Key::A) + (scancode - SDL_SCANCODE_A));
    switch (scancode) {
        case SDL_SCANCODE_SPACE: return Key::Space;
        case SDL_SCANCODE_LSHIFT: return Key::LeftShift;
        case SDL_SCANCODE_RSHIFT: return Key::RightShift;
        case SDL_SCANCODE_ESCAPE: return Key::Escape;
        case SDL_SCANCODE_LEFT: return Key::Left;
        case SDL_SCANCODE_RIGHT: return Key::Right;
        case SDL_SCANCODE_UP: return Key::Up;
        case SDL_SCANCODE_DOWN: return Key::Down;
        case SDL_SCANCODE_GRAVE: return Key::Backquote;
        default: return Key::Unknown;
    }
}

void SdlInput::SetScreenSize(int drawableWidth, int drawableHeight, int windowWidth, int windowHeight) {
    drawableW_ = drawableWidth;
    drawableH_ = drawableHeight;
    windowW_ = windowWidth;
    windowH_ = windowHeight;
}

Vec2 SdlInput::TouchToPixels(float x, float y) const {
    return {x * float(drawableW_), (1.0f - y) * float(drawableH_)};
}

Vec2 SdlInput::MouseToPixels(int x, int y) const {
    float sx = windowW_ > 0 ? float(drawableW_) / float(windowW_) : 1.0f;
    float sy = windowH_ > 0 ? float(drawableH_) / float(windowH_) : 1.0f;
    return {float(x) * sx, float(drawableH_) - float(y) * sy};
}

SdlInput::Finger* SdlInput::FindDown(Source source, int64_t device, int64_t id) {
    for (Finger& f : fingers_)
        if (f.source == source && !f.lifted && !f.cancelled && f.device == device && f.id == id) return &f;
    return nullptr;
}

bool SdlInput::AnyFingerDown(bool countWheel) const {
    return std::any_of(fingers_.begin(), fingers_.end(), [&](const Finger& f) {
        return !f.lifted && !f.cancelled && (countWheel || f.source != Source::Wheel);
    });
}

void SdlInput::MoveFinger(Finger& f, Vec2 to) {
    f.touch.deltaPosition = f.touch.deltaPosition + (to - f.touch.position);
    f.touch.position = to;
    f.moved = true;
}

SdlInput::Finger& SdlInput::AddFinger(Source source, Vec2 at) {
    Finger f;
    f.source = source;
    f.touch.fingerId = nextFingerId_++;
    f.touch.position = at;
    fingers_.push_back(f);
    return fingers_.back();
}

void SdlInput::LoseFocus() {
    // Fingers no frame has shown yet simply never happened.
    fingers_.erase(std::remove_if(fingers_.begin(), fingers_.end(), [](const Finger& f) { return !f.shown; }),
                   fingers_.end());
    for (Finger& f : fingers_)
        if (!f.lifted) f.cancelled = true;
    queuedNotches_ = 0;
    held_.clear();
    rightHeld_ = false;
}

void SdlInput::SetKey(Key key, bool down) {
    if (key == Key::Unknown) return;
    auto it = std::find(held_.begin(), held_.end(), key);
    if (down && it == held_.end()) held_.push_back(key);
    if (!down && it != held_.end()) held_.erase(it);
}

void SdlInput::HandleEvent(const SDL_Event& e) {
    switch (e.type) {
        case SDL_QUIT:
            quit_ = true;
            break;
        case SDL_WINDOWEVENT:
            if (e.window.event == SDL_WINDOWEVENT_FOCUS_LOST) LoseFocus();
            break;
        case SDL_APP_WILLENTERBACKGROUND:
            LoseFocus();
            break;

        case SDL_KEYDOWN:
        case SDL_KEYUP: {
            if (e.key.repeat) break;
            bool down = e.type == SDL_KEYDOWN;
            SetKey(KeyFromScancode(e.key.keysym.scancode), down);
            if (down && (e.key.keysym.scancode == SDL_SCANCODE_ESCAPE || e.key.keysym.scancode == SDL_SCANCODE_AC_BACK))
                quit_ = true;
            break;
        }

        case SDL_FINGERDOWN:
        case SDL_FINGERMOTION:
        case SDL_FINGERUP: {
            const SDL_TouchFingerEvent& t = e.tfinger;
            if (t.touchId == SDL_MOUSE_TOUCHID) break;  // the mouse, already a finger of its own
            Vec2 at = TouchToPixels(t.x, t.y);
            Finger* f = FindDown(Source::Touch, t.touchId, t.fingerId);
            if (e.type == SDL_FINGERDOWN) {
                if (f) {
                    MoveFinger(*f, at);  // a down we already know of
                } else {
                    Finger& added = AddFinger(Source::Touch, at);
                    added.device = t.touchId;
                    added.id = t.fingerId;
                }
            } else if (f) {
                MoveFinger(*f, at);
                if (e.type == SDL_FINGERUP) f->lifted = true;
            }
            break;
        }

        case SDL_MOUSEMOTION: {
            if (e.motion.which == SDL_TOUCH_MOUSEID) break;
            Vec2 at = MouseToPixels(e.motion.x, e.motion.y);
            Vec2 d = at - mouse_;
            mouse_ = at;
            mouseSeen_ = true;
            bool looking = rightHeld_ || std::find(held_.begin(), held_.end(), kLookKey) != held_.end();
            if (looking) mouseRel_ = mouseRel_ + Vec2{float(e.motion.xrel), -float(e.motion.yrel)};
            if (Finger* f = FindDown(Source::Mouse)) MoveFinger(*f, at);
            for (Finger& f : fingers_)
                if (f.source == Source::RightDrag && !f.lifted && !f.cancelled) MoveFinger(f, f.touch.position + d);
            break;
        }

        case SDL_MOUSEBUTTONDOWN:
        case SDL_MOUSEBUTTONUP: {
            if (e.button.which == SDL_TOUCH_MOUSEID) break;
            Vec2 at = MouseToPixels(e.button.x, e.button.y);
            Vec2 d = at - mouse_;
            mouse_ = at;
            mouseSeen_ = true;
            bool down = e.type == SDL_MOUSEBUTTONDOWN;
            if (e.button.button == SDL_BUTTON_LEFT) {
                Finger* f = FindDown(Source::Mouse);
                if (down && !f) {
                    AddFinger(Source::Mouse, at);
                } else if (f) {
                    MoveFinger(*f, at);
                    if (!down) f->lifted = true;
                }
            } else if (e.button.button == SDL_BUTTON_RIGHT) {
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
            break;
        }

        case SDL_MOUSEWHEEL: {
            if (e.wheel.which == SDL_TOUCH_MOUSEID) break;
            int notches = e.wheel.direction == SDL_MOUSEWHEEL_FLIPPED ? -e.wheel.y : e.wheel.y;
            queuedNotches_ = std::clamp(queuedNotches_ + notches, -kMaxQueuedNotches, kMaxQueuedNotches);
            break;
        }

        default:
            break;
    }
}

void SdlInput::UpdateAxis(float& value, float target) const {
    if (target * value < 0) value = 0;  // reversing: start from the middle
    float step = kAxisRate * std::max(dt_, 0.0f);
    if (value < target) value = std::min(value + step, target);
    else if (value > target) value = std::max(value - step, target);
}

void SdlInput::Poll(int frameIndex, const InputFrame& previous, InputFrame& frame) {
    fingers_.erase(std::remove_if(fingers_.begin(), fingers_.end(), [](const Finger& f) { return f.finished; }),
                   fingers_.end());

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

}  // namespace tp
