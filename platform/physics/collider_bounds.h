// Where an object's colliders are, for aiming scripted taps.
#pragma once

#include <optional>
#include <string_view>

#include "common/math.h"

namespace tp {

class Scene;
class SceneObject;

struct Bounds {
    Vec3 min, max;
    Vec3 centre() const { return (min + max) * 0.5f; }
};

// World-space box around the colliders of `object` and of its descendants that have no rigid
// body of their own; nothing when it has none.
std::optional<Bounds> ColliderBounds(const SceneObject& object);

// The screen point of the centre of the named object's collider bounds as the main camera
// sees it (its position when it has no collider); nothing when there is no such object, no
// main camera, or the point is behind the camera.
std::optional<Vec2> ScreenPointOfObject(Scene& scene, std::string_view name);

}  // namespace tp
