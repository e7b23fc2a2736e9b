/*
 * Finds the axis-aligned box around an object's box and sphere colliders, and from its centre the
 * screen point where the main camera shows the object. Collect walks the object tree and Grow
 * widens the box point by point. The box stays empty until a first point arrives, so without such
 * colliders ColliderBounds returns nothing and ScreenPointOfObject uses the object's position.
 */
#include "platform/physics/collider_bounds.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "platform/physics/colliders.h"
#include "platform/physics/rigid_body.h"
#include "platform/scene/camera.h"
#include "platform/scene/scene.h"

namespace tp {

namespace {
// The first point becomes a box of zero size; starting from a default box instead could take in a
// point that belongs to no collider.
void Grow(std::optional<Bounds>& b, Vec3 p) {
    if (!b) {
        b = Bounds{p, p};
        return;
    }
    b->min = {std::min(b->min.x, p.x), std::min(b->min.y, p.y), std::min(b->min.z, p.z)};
    b->max = {std::max(b->max.x, p.x), std::max(b->max.y, p.y), std::max(b->max.z, p.z)};
}

// Over the object and the objects below it that have no body of their own, without
// recursion: a subtree may be very deep.
void Collect(const SceneObject& root, std::optional<Bounds>& b) {
    std::vector<const SceneObject*> pending{&root};
    while (!pending.empty()) {
        const SceneObject& o = *pending.back();
        pending.pop_back();
        // Skipping a child that has its own body also skips everything below it, since its
        // children are never pushed. The root counts even with a body.
        if (&o != &root && o.FindComponent<RigidBody>().TryGet()) continue;
        for (auto& c : o.components()) {
            Vec3 half;
            Vec3 centre;
            if (auto* box = dynamic_cast<BoxCollider*>(c.get())) {
                half = box->size * 0.5f;
                centre = box->center;
            } else if (auto* sphere = dynamic_cast<SphereCollider*>(c.get())) {
                // A sphere is measured by its enclosing cube, so the result can be larger than the
                // sphere: turned 45 degrees about one axis, a radius of 1 reaches about 1.41.
                half = {sphere->radius, sphere->radius, sphere->radius};
                centre = sphere->center;
            } else {
                continue;
            }
            for (int i = 0; i < 8; ++i) {
                // The bits of i choose the signs: i = 5, binary 101, gives +x, -y, +z. All eight
                // corners are transformed because a rotation can make any of them the outermost.
                Vec3 corner{i & 1 ? half.x : -half.x, i & 2 ? half.y : -half.y, i & 4 ? half.z : -half.z};
                Grow(b, o.TransformPoint(centre + corner));
            }
        }
        pending.insert(pending.end(), o.children().begin(), o.children().end());
    }
}
}  // namespace

std::optional<Bounds> ColliderBounds(const SceneObject& object) {
    std::optional<Bounds> b;
    Collect(object, b);
    return b;
}

std::optional<Vec2> ScreenPointOfObject(Scene& scene, std::string_view name) {
    SceneObject* o = scene.Find(name);
    Ref<Camera> cam = scene.mainCamera();
    if (!o || !cam) return std::nullopt;
    auto bounds = ColliderBounds(*o);
    Vec3 p = cam->ScreenPointOf(bounds ? bounds->centre() : o->position());
    // Written as a negation so that a NaN depth is refused along with zero and negative ones.
    if (!(p.z > 0)) return std::nullopt;
    return Vec2{p.x, p.y};
}

}  // namespace tp
