// The platform's record of one finger in the current frame.
#pragma once

#include "common/math.h"

namespace tp {

enum class TouchPhase : int {
    Began = 0,
    Moved = 1,
    Stationary = 2,
    Ended = 3,
    Cancelled = 4,
};

struct Touch {
    int fingerId = 0;      // stable while the finger stays down
    Vec2 position;         // pixels, origin at the bottom-left corner, x right, y up
    Vec2 deltaPosition;    // pixels moved since the previous frame
    TouchPhase phase = TouchPhase::Began;
};

const char* ToString(TouchPhase phase);

}  // namespace tp
