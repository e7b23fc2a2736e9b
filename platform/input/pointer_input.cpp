/*
 * Collects device events between frames and turns them into one snapshot per Poll. The event calls
 * only change the finger list, the key lists, the queued notches and the mouse position; phases
 * are decided in Poll, from each finger's flags. A finger that lifts or is cancelled therefore
 * stays in the list until a frame has shown its end, and the following Poll removes it.
 * SetFrameTime should come before Poll, which uses that time to smooth the direction axes.
 */
#include "platform/input/pointer_input.h"

#include <algorithm>

namespace tp {

// Lifted and cancelled fingers are passed over, so a device may reuse an id at once: the next down
// finds nothing here and starts a new finger while the old one is still waiting to show its end.
PointerInput::Finger* PointerInput::FindDown(Source source, int64_t device, int64_t id) {
    for (Finger& f : fingers_)
        if (f.source == source && !f.lifted && !f.cancelled && f.device == device && f.id == id) return &f;
    return nullptr;
}

bool PointerInput::AnyFingerDown(bool countWheel) const {
    return std::any_of(fingers_.begin(), fingers_.end(), [&](const Finger& f) {
        return !f.lifted && !f.cancelled && (countWheel || f.source != Source::Wheel);
    });
}

bool PointerInput::anyTouchDown() const {
    return std::any_of(fingers_.begin(), fingers_.end(),
                       [](const Finger& f) { return f.source == Source::Touch && !f.lifted && !f.cancelled; });
}

void PointerInput::MoveFinger(Finger& f, Vec2 to) {
    // Adds up over several moves between frames: from x = 10 to 14 and then to 20 gives 4 + 6 =
    // 10. Poll zeroes it once a frame has shown it.
    f.touch.deltaPosition = f.touch.deltaPosition + (to - f.touch.position);
    f.touch.position = to;
    f.moved = true;
}

PointerInput::Finger& PointerInput::AddFinger(Source source, Vec2 at) {
    Finger f;
    f.source = source;
    f.touch.fingerId = nextFingerId_++;
    f.touch.position = at;
    // A landing after a lift that no frame has shown yet waits for that lift's frame: the
    // earlier finger shows began, then ended, and this one begins with its end.
    if (source == Source::Touch || source == Source::Mouse)
        for (const Finger& other : fingers_)
            if (other.lifted && !other.shown && (other.source == Source::Touch || other.source == Source::Mouse))
                f.heldBack = std::max(f.heldBack, other.heldBack + 1);
    // Three taps made before one Poll get heldBack 0, 1 and 2. The first Poll shows the first as
    // began, the second shows it ended and the second tap began, and the third does the same for
    // the next pair. The push can move the whole vector, so pointers to fingers taken earlier are
    // no longer valid.
    fingers_.push_back(f);
    return fingers_.back();
}

void PointerInput::FingerDown(int64_t device, int64_t id, Vec2 at) {
    if (Finger* f = FindDown(Source::Touch, device, id)) {
        MoveFinger(*f, at);  // a down we already know of
        return;
    }
    Finger& added = AddFinger(Source::Touch, at);
    added.device = device;
    added.id = id;
}

void PointerInput::FingerMove(int64_t device, int64_t id, Vec2 at) {
    if (Finger* f = FindDown(Source::Touch, device, id)) MoveFinger(*f, at);
}

void PointerInput::FingerUp(int64_t device, int64_t id, Vec2 at) {
    if (Finger* f = FindDown(Source::Touch, device, id)) {
        MoveFinger(*f, at);
        f->lifted = true;
    }
}

void PointerInput::FingerCancel(int64_t device, int64_t id) {
    auto it = std::find_if(fingers_.begin(), fingers_.end(), [&](const Finger& f) {
        return f.source == Source::Touch && !f.lifted && !f.cancelled && f.device == device && f.id == id;
    });
    if (it == fingers_.end()) return;
    // Once a frame has shown the finger, readers have seen it begin, so it must stay for one more
    // frame to show them the cancelled phase.
    if (!it->shown) fingers_.erase(it);
    else it->cancelled = true;
}

void PointerInput::MouseMove(Vec2 at, Vec2 lookDelta) {
    // Taken before mouse_ is overwritten. The right-drag fingers sit to either side of the mouse,
    // so they move by this difference and not to the mouse's position.
    Vec2 d = at - mouse_;
    mouse_ = at;
    mouseSeen_ = true;
    bool looking = rightHeld_ || std::find(held_.begin(), held_.end(), kLookKey) != held_.end();
    if (looking) mouseRel_ = mouseRel_ + lookDelta;
    if (Finger* f = FindDown(Source::Mouse)) MoveFinger(*f, at);
    for (Finger& f : fingers_)
        if (f.source == Source::RightDrag && !f.lifted && !f.cancelled) MoveFinger(f, f.touch.position + d);
}

void PointerInput::MouseButton(Button button, bool down, Vec2 at) {
    Vec2 d = at - mouse_;
    mouse_ = at;
    mouseSeen_ = true;
    if (button == Button::Left) {
        Finger* f = FindDown(Source::Mouse);
        if (down && !f) {
            AddFinger(Source::Mouse, at);
        } else if (f) {
            MoveFinger(*f, at);
            if (!down) f->lifted = true;
        }
        return;
    }
    // Set even when no drag starts, for instance because a finger is down, so that MouseMove still
    // feeds the look axes.
    rightHeld_ = down;
    bool dragging = FindDown(Source::RightDrag) != nullptr;
    if (down && !dragging && !AnyFingerDown(false)) {
        // A press at (400, 300) puts the fingers at (350, 300) and (450, 300).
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

void PointerInput::WheelNotches(int notches) {
    // Opposite notches cancel out: 3 up and then 3 down leave nothing to show.
    queuedNotches_ = std::clamp(queuedNotches_ + notches, -kMaxQueuedNotches, kMaxQueuedNotches);
}

void PointerInput::KeyChanged(Key key, bool down) {
    if (key == Key::Unknown) return;
    auto it = std::find(held_.begin(), held_.end(), key);
    auto fresh = std::find(pressedSincePoll_.begin(), pressedSincePoll_.end(), key);
    if (down) {
        if (it == held_.end()) held_.push_back(key);
        if (fresh == pressedSincePoll_.end()) pressedSincePoll_.push_back(key);
        // Pressed again before the frame: the earlier release no longer counts, and the key stays
        // held after the Poll.
        releaseAfterPoll_.erase(std::remove(releaseAfterPoll_.begin(), releaseAfterPoll_.end(), key),
                                releaseAfterPoll_.end());
    } else if (it != held_.end()) {
        // Pressed and released between two frames: held for one frame, so it is not lost.
        if (fresh != pressedSincePoll_.end()) releaseAfterPoll_.push_back(key);
        else held_.erase(it);
    }
}

void PointerInput::LoseFocus() {
    // Fingers no frame has shown are dropped without a trace. Those shown get a cancelled phase in
    // the next Poll, except lifted ones, which still end normally.
    fingers_.erase(std::remove_if(fingers_.begin(), fingers_.end(), [](const Finger& f) { return !f.shown; }),
                   fingers_.end());
    for (Finger& f : fingers_)
        if (!f.lifted) f.cancelled = true;
    queuedNotches_ = 0;
    held_.clear();
    pressedSincePoll_.clear();
    releaseAfterPoll_.clear();
    rightHeld_ = false;
}

void PointerInput::UpdateAxis(float& value, float target) const {
    // A target of 0 gives a product of 0, so a released axis glides back instead of snapping.
    if (target * value < 0) value = 0;  // reversing: start from the middle
    // At 1/60 s a step is 0.05, so 0 to 1 takes about 20 frames. The min and max below stop the
    // value at the target, and a negative time counts as 0.
    float step = kAxisRate * std::max(dt_, 0.0f);
    if (value < target) value = std::min(value + step, target);
    else if (value > target) value = std::max(value - step, target);
}

void PointerInput::Poll(const InputFrame& previous, InputFrame& frame) {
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
            // Taken only after both adds, because the second push may move the first finger in
            // memory.
            wheel = {&fingers_[fingers_.size() - 2], &fingers_.back()};
        }
        int sign = queuedNotches_ > 0 ? 1 : -1;
        queuedNotches_ -= sign;
        // A notch up goes from 100 to 130 pixels on each side of the mouse, a notch down from 100
        // to 70. Each notch starts again from kWheelSpan, so a run of notches gives equal steps
        // and the span never drifts.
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
        // The finger keeps its lifted flag and position while it waits, so nothing that happened
        // to it is lost.
        if (f.heldBack > 0) {
            --f.heldBack;
            continue;
        }
        // Tested before lifted: a finger that landed and lifted since the last Poll begins here,
        // and its end waits for the next one.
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
        // Cleared after the copy into the frame, so the next frame reports only movement made
        // after this one.
        t.deltaPosition = {};
        f.moved = false;
    }

    if (frame.touches.size() == 1)
        frame.pointer = {frame.touches[0].position.x, frame.touches[0].position.y, 0};
    else
        frame.pointer = mouseSeen_ ? Vec3{mouse_.x, mouse_.y, 0} : previous.pointer;

    frame.keysHeld.reset();
    for (Key k : held_) frame.keysHeld.set(size_t(k));
    // Must follow the loop above, which has to show these keys as held once before they go.
    for (Key k : releaseAfterPoll_) held_.erase(std::remove(held_.begin(), held_.end(), k), held_.end());
    releaseAfterPoll_.clear();
    pressedSincePoll_.clear();

    // -1, 0 or 1 from a pair of directions, each held by either of two keys.
    auto direction = [&](Key neg1, Key neg2, Key pos1, Key pos2) {
        auto held = [&](Key k) { return frame.keysHeld.test(size_t(k)); };
        // Both directions held at once give 1 - 1 = 0.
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
