// SDL finger events as a touch screen delivers them, for benchmarks that drive the real
// SdlInput: a point in drawable pixels (origin bottom-left) turned into SDL's normalised
// top-left coordinates.
#pragma once

#include <SDL.h>

#include "common/math.h"

namespace tp::bench {

inline SDL_Event FingerEvent(Uint32 type, SDL_FingerID finger, Vec2 pixels, int screenWidth, int screenHeight) {
    SDL_Event e{};
    e.tfinger.type = type;
    e.tfinger.timestamp = 0;
    e.tfinger.touchId = 1;
    e.tfinger.fingerId = finger;
    e.tfinger.x = pixels.x / float(screenWidth);
    e.tfinger.y = 1.0f - pixels.y / float(screenHeight);
    e.tfinger.pressure = 1;
    return e;
}

}  // namespace tp::bench
