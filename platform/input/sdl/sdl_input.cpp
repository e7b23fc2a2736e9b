/*
 * Sorts each SDL event by type, converts its coordinates, key code or wheel direction, and passes
 * it to the PointerInput member. HandleEvent does this as events arrive and Poll later lets that
 * member fill the frame, so an event must be handed over before the Poll that should show it.
 * Positions depend on the sizes last given to SetScreenSize, so it has to be called before the
 * first touch or mouse event and again after a resize. The quit flag is kept here and, once set,
 * stays set.
 */
#include "platform/input/sdl/sdl_input.h"

#include <SDL.h>

#include <algorithm>
#include <cmath>

namespace tp {

// Letters are mapped by their distance from A: C is 2 past SDL_SCANCODE_A and becomes Key::A + 2.
// This needs Key to list its letters in the same unbroken order.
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

// SDL gives finger positions as fractions of the window with y growing downward. On a 1000 by 800
// drawable, (0.25, 0.25) becomes (250, 600).
Vec2 SdlInput::TouchToPixels(float x, float y) const {
    return {x * float(drawableW_), (1.0f - y) * float(drawableH_)};
}

// With an 800 by 600 window on a 1600 by 1200 drawable, (100, 50) becomes (200, 1100). A window
// size of 0 scales by 1 instead of dividing by zero.
Vec2 SdlInput::MouseToPixels(int x, int y) const {
    float sx = windowW_ > 0 ? float(drawableW_) / float(windowW_) : 1.0f;
    float sy = windowH_ > 0 ? float(drawableH_) / float(windowH_) : 1.0f;
    return {float(x) * sx, float(drawableH_) - float(y) * sy};
}

void SdlInput::HandleEvent(const SDL_Event& e) {
    switch (e.type) {
        case SDL_QUIT:
            quit_ = true;
            break;
        case SDL_WINDOWEVENT:
            if (e.window.event == SDL_WINDOWEVENT_FOCUS_LOST) pointer_.LoseFocus();
            break;
        case SDL_APP_WILLENTERBACKGROUND:
            pointer_.LoseFocus();
            break;

        case SDL_KEYDOWN:
        case SDL_KEYUP: {
            if (e.key.repeat) break;
            bool down = e.type == SDL_KEYDOWN;
            pointer_.KeyChanged(KeyFromScancode(e.key.keysym.scancode), down);
            // Tested by scancode because the Android back key has no Key of its own and maps to
            // Key::Unknown.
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
            if (e.type == SDL_FINGERDOWN) pointer_.FingerDown(t.touchId, t.fingerId, at);
            else if (e.type == SDL_FINGERMOTION) pointer_.FingerMove(t.touchId, t.fingerId, at);
            else pointer_.FingerUp(t.touchId, t.fingerId, at);
            break;
        }

        case SDL_MOUSEMOTION:
            if (e.motion.which == SDL_TOUCH_MOUSEID) break;
            // The movement stays in window points, unlike the position; only its y is negated, to
            // grow upward.
            pointer_.MouseMove(MouseToPixels(e.motion.x, e.motion.y), {float(e.motion.xrel), -float(e.motion.yrel)});
            break;

        case SDL_MOUSEBUTTONDOWN:
        case SDL_MOUSEBUTTONUP:
            if (e.button.which == SDL_TOUCH_MOUSEID) break;
            if (e.button.button != SDL_BUTTON_LEFT && e.button.button != SDL_BUTTON_RIGHT) break;
            pointer_.MouseButton(e.button.button == SDL_BUTTON_LEFT ? PointerInput::Button::Left
                                                                    : PointerInput::Button::Right,
                                 e.type == SDL_MOUSEBUTTONDOWN, MouseToPixels(e.button.x, e.button.y));
            break;

        case SDL_MOUSEWHEEL:
            if (e.wheel.which == SDL_TOUCH_MOUSEID) break;
            // A flipped wheel reports its values with the sign reversed, so negating restores the
            // usual direction.
            pointer_.WheelNotches(e.wheel.direction == SDL_MOUSEWHEEL_FLIPPED ? -e.wheel.y : e.wheel.y);
            break;

        default:
            break;
    }
}

void SdlInput::Poll(int, const InputFrame& previous, InputFrame& frame) { pointer_.Poll(previous, frame); }

}  // namespace tp
