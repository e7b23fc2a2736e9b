/*
 * Feeds browser touch, mouse, wheel and key events into a PointerInput, from which Poll fills each
 * frame. Attach registers the callbacks with this object as their user pointer; they unpack the
 * browser's structures and call the same methods that other code can call directly, so only the
 * callbacks and Attach depend on Emscripten. Two pieces of state are kept on the way: the wheel
 * travel not yet worth a notch, and a count of frames since a touch last began or ended.
 * SetScreenSize must be kept up to date, because positions are converted as they arrive.
 */
#include "platform/input/web/web_input.h"

#include <algorithm>
#include <cmath>
#include <string>

#ifdef __EMSCRIPTEN__
#include <emscripten/html5.h>
#endif

namespace tp {

// The DOM code names the physical key whatever the keyboard layout. "KeyC" is 2 past 'A' and
// becomes Key::A + 2, so Key must keep its letters in alphabetical order without gaps.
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

// With a 1500 by 900 drawable shown at 1000 by 600 CSS pixels, (200, 100) becomes (300, 750). A
// CSS size of 0 scales by 1 instead of dividing by zero.
Vec2 WebInput::ToPixels(double x, double y) const {
    double sx = cssW_ > 0 ? double(drawableW_) / cssW_ : 1.0;
    double sy = cssH_ > 0 ? double(drawableH_) / cssH_ : 1.0;
    return {float(x * sx), float(double(drawableH_) - y * sy)};
}

void WebInput::TouchStart(long id, double x, double y) {
    framesSinceTouch_ = 0;
    pointer_.FingerDown(0, id, ToPixels(x, y));
}

void WebInput::TouchMove(long id, double x, double y) { pointer_.FingerMove(0, id, ToPixels(x, y)); }

void WebInput::TouchEnd(long id, double x, double y) {
    framesSinceTouch_ = 0;
    pointer_.FingerUp(0, id, ToPixels(x, y));
}

void WebInput::TouchCancel(long id) { pointer_.FingerCancel(0, id); }

void WebInput::MouseMove(double x, double y, double dx, double dy) {
    if (MouseIsTouchCopy()) return;
    pointer_.MouseMove(ToPixels(x, y), {float(dx), -float(dy)});
}

void WebInput::MouseButton(int button, bool down, double x, double y) {
    // The DOM numbers the left button 0 and the right one 2; the middle button, 1, is dropped.
    if (MouseIsTouchCopy() || (button != 0 && button != 2)) return;
    pointer_.MouseButton(button == 0 ? PointerInput::Button::Left : PointerInput::Button::Right, down, ToPixels(x, y));
}

void WebInput::Wheel(double deltaY) {
    // Trackpads send many small deltas; they add up to notches like a wheel's clicks.
    wheelTravel_ -= deltaY;
    // The cast rounds toward zero and the rest stays in wheelTravel_ with its sign. If a notch
    // were 100 pixels, a travel of -250 would give -2 notches and leave -50.
    int notches = int(wheelTravel_ / kWheelPixelsPerNotch);
    wheelTravel_ -= notches * kWheelPixelsPerNotch;
    pointer_.WheelNotches(notches);
}

// A partial notch is forgotten too, so it cannot add to a scroll made after the focus returns.
void WebInput::LoseFocus() {
    wheelTravel_ = 0;
    pointer_.LoseFocus();
}

void WebInput::Poll(int, const InputFrame& previous, InputFrame& frame) {
    // The count stops at kMouseQuietFrames, so it cannot overflow in a long run without touches.
    if (framesSinceTouch_ < kMouseQuietFrames) ++framesSinceTouch_;
    pointer_.Poll(previous, frame);
}

#ifdef __EMSCRIPTEN__
namespace {

// Returning true makes the browser skip its default action: no page scroll or zoom for a
// drag, no copied mouse events after a touch, no page scroll for Space and the arrows.
EM_BOOL OnTouch(int type, const EmscriptenTouchEvent* e, void* user) {
    auto* input = static_cast<WebInput*>(user);
    for (int i = 0; i < e->numTouches; ++i) {
        const EmscriptenTouchPoint& t = e->touches[i];
        // Emscripten lists the other fingers still down as well as the ones the event is about.
        // Without this test a second finger landing would start the first one again.
        if (!t.isChanged) continue;
        switch (type) {
            case EMSCRIPTEN_EVENT_TOUCHSTART: input->TouchStart(t.identifier, double(t.targetX), double(t.targetY)); break;
            case EMSCRIPTEN_EVENT_TOUCHMOVE: input->TouchMove(t.identifier, double(t.targetX), double(t.targetY)); break;
            case EMSCRIPTEN_EVENT_TOUCHEND: input->TouchEnd(t.identifier, double(t.targetX), double(t.targetY)); break;
            // Attach registers OnTouch for four event types, so what remains here is a cancel.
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
    // Browsers may report the wheel in pixels, lines or pages, and Wheel expects pixels. Three
    // lines count as 99.
    double perUnit = e->deltaMode == DOM_DELTA_LINE ? 33.0 : e->deltaMode == DOM_DELTA_PAGE ? 800.0 : 1.0;
    static_cast<WebInput*>(user)->Wheel(e->deltaY * perUnit);
    return EM_TRUE;
}

EM_BOOL OnKey(int type, const EmscriptenKeyboardEvent* e, void* user) {
    Key key = KeyFromDomCode(e->code);
    if (key == Key::Unknown || e->ctrlKey || e->metaKey || e->altKey) return EM_FALSE;  // browser shortcuts
    // Repeats are not passed on but are still consumed below, or holding Space would scroll the
    // page.
    if (!e->repeat) static_cast<WebInput*>(user)->KeyChanged(key, type == EMSCRIPTEN_EVENT_KEYDOWN);
    return EM_TRUE;
}

EM_BOOL OnBlur(int, const EmscriptenFocusEvent*, void* user) {
    static_cast<WebInput*>(user)->LoseFocus();
    return EM_FALSE;
}

EM_BOOL OnVisibility(int, const EmscriptenVisibilityChangeEvent* e, void* user) {
    // Only hiding matters; becoming visible again has nothing to restore.
    if (e->hidden) static_cast<WebInput*>(user)->LoseFocus();
    return EM_FALSE;
}

}  // namespace

// The browser keeps this pointer, so the object must stay at the same address for as long as the
// callbacks are registered. The result depends on the first registration alone, and if that fails
// no other callback is set.
bool WebInput::Attach(const char* canvas) {
    if (emscripten_set_touchstart_callback(canvas, this, EM_TRUE, OnTouch) != EMSCRIPTEN_RESULT_SUCCESS) return false;
    emscripten_set_touchmove_callback(canvas, this, EM_TRUE, OnTouch);
    emscripten_set_touchend_callback(canvas, this, EM_TRUE, OnTouch);
    emscripten_set_touchcancel_callback(canvas, this, EM_TRUE, OnTouch);
    emscripten_set_mousedown_callback(canvas, this, EM_TRUE, OnMouse);
    emscripten_set_mouseup_callback(canvas, this, EM_TRUE, OnMouse);
    emscripten_set_mousemove_callback(canvas, this, EM_TRUE, OnMouse);
    emscripten_set_wheel_callback(canvas, this, EM_TRUE, OnWheel);
    // Keys are taken from the window because a canvas receives them only while it has the focus
    // itself.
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
