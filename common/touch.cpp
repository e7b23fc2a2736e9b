/*
 * Gives each named touch phase a fixed lowercase word; a value outside the enum comes back as "?".
 */
#include "common/touch.h"

namespace tp {

const char* ToString(TouchPhase phase) {
    switch (phase) {
        case TouchPhase::Began: return "began";
        case TouchPhase::Moved: return "moved";
        case TouchPhase::Stationary: return "stationary";
        case TouchPhase::Ended: return "ended";
        case TouchPhase::Cancelled: return "cancelled";
    }
    return "?";
}

}  // namespace tp
