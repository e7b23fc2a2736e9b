// The app's side of the touch stand-ins for first-person movement: where the stick and the
// look areas are in the current scene, and how they are drawn over it.
//   stick        shown in the lower-left corner while the scene holds an enabled
//                PlayerMovement (elsewhere its corner belongs to the keys)
//   look areas   the viewports of the enabled cameras drawn as insets (all but the main one
//                and any that covers the whole screen), outlined
#pragma once

#include <vector>

#include "common/math.h"
#include "platform/input/touch_controls.h"

namespace tp {
class Scene;
namespace render {
class Overlay;
}
}  // namespace tp

namespace tp::app {

class WalkControls {
public:
    explicit WalkControls(TouchControls& controls) : controls_(controls) {}
    // Before each frame's input.
    void Place(const Scene& scene, Vec2 screen);
    // After the scene is drawn, before the console.
    void Draw(render::Overlay& overlay) const;

private:
    TouchControls& controls_;
    std::vector<ScreenRect> areas_;
};

}  // namespace tp::app
