// A named object of a scene: a transform in a parent/child tree, carrying components.
//
// Transforms are local position, rotation and scale relative to the parent; world values are
// derived when first asked for and cached until the object's own transform or that of a
// parent changes (a change marks the subtree below it stale, stopping at objects already
// stale). Rotations are unit quaternions; Euler angles are degrees, applied z first, then x,
// then y. A pose that is not finite (NaN or infinite, from the simulation or a component's
// arithmetic) is refused: the object keeps its last pose, and the first such pose of each
// object is an error line naming it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/math.h"
#include "platform/scene/ref.h"

namespace tp {

class Component;
class Scene;
struct ComponentType;

class SceneObject final : public Lifetime {
public:
    static constexpr const char* kTypeName = "scene object";

    SceneObject(Scene& scene, std::string name);
    ~SceneObject();

    const std::string& name() const { return name_; }
    Scene& scene() const { return *scene_; }

    // --- Hierarchy ---
    SceneObject* parent() const { return parent_; }
    const std::vector<SceneObject*>& children() const { return children_; }
    // Keeps the world pose when `keepWorld` is set, else keeps the local values.
    void SetParent(SceneObject* parent, bool keepWorld = true);

    // --- Transform ---
    Vec3 localPosition() const { return localPosition_; }
    Quat localRotation() const { return localRotation_; }
    Vec3 localScale() const { return localScale_; }
    void SetLocalPosition(Vec3 p);
    void SetLocalRotation(Quat q);
    void SetLocalScale(Vec3 s);
    void SetLocalRotationDegrees(Vec3 degrees) { SetLocalRotation(FromEuler(degrees)); }
    Vec3 localRotationDegrees() const { return ToEuler(localRotation_); }

    Vec3 position() const;
    Quat rotation() const;
    // Product of the scales down the tree (ignores skew from rotated, non-uniform parents).
    Vec3 worldScale() const;
    void SetPosition(Vec3 world);
    void SetRotation(Quat world);
    void SetPositionAndRotation(Vec3 world, Quat worldRotation);

    Vec3 right() const { return Rotate(rotation(), kRight); }
    Vec3 up() const { return Rotate(rotation(), kUp); }
    Vec3 forward() const { return Rotate(rotation(), kForward); }

    // Turns by Euler angles about the object's own axes (after its current rotation).
    void RotateLocal(Vec3 eulerDegrees);

    // World point of a local point, and the inverse.
    Vec3 TransformPoint(Vec3 local) const;
    Vec3 InverseTransformPoint(Vec3 world) const;

    // Incremented by every change of this object's transform (not its parents'). A set that
    // leaves every local value bit for bit as it was is no change.
    uint64_t transformVersion() const { return transformVersion_; }
    // Changes whenever the world pose may have changed: a change of this object's transform,
    // of a parent's, or of its parent. Compare two readings for equality only.
    uint64_t worldVersion() const;

    // --- Components ---
    template <class T>
    T& AddComponent();
    // `configure` runs after construction and before the scene sees the component (so
    // before its enable handler); if it throws, nothing is added.
    Component& AddComponent(const ComponentType& type, const std::function<void(Component&)>& configure = {});
    const std::vector<std::unique_ptr<Component>>& components() const { return components_; }

    // The first component of kind T (or derived from it) on this object, or an empty Ref.
    template <class T>
    Ref<T> FindComponent() const {
        for (auto& c : components_)
            if (auto* t = dynamic_cast<T*>(c.get())) return Ref<T>(t);
        return {};
    }
    template <class T>
    Ref<T> FindComponentInParents() const;

    // Scene-internal: set while the object waits for its end-of-frame destruction.
    bool destroyPending() const { return destroyPending_; }

private:
    friend class Scene;
    void Touch();
    // `q` normalised, or the stored rotation itself when `q` is that.
    Quat UnitRotation(Quat q) const;
    // Stores the local values; false, with nothing stored, when they are the current ones.
    bool Store(Vec3 position, Quat rotation, Vec3 scale);
    // Whether `other` is this object or one below it.
    bool Holds(const SceneObject* other) const;
    // Marks the world values of this object and everything below it stale.
    void InvalidateWorld();
    // Brings the cached world values of this object (and of stale parents) up to date.
    void UpdateWorld() const;
    void EndObjectLifetime() { EndLifetime(); }
    // False, after the object's one error line, for a pose part that is not finite.
    bool Finite(const char* what, Vec3 v) const;
    bool Finite(const char* what, Quat q) const;
    void ReportNotFinite(const std::string& what) const;

    Scene* scene_;
    std::string name_;
    SceneObject* parent_ = nullptr;
    std::vector<SceneObject*> children_;
    Vec3 localPosition_;
    Quat localRotation_ = Quat::Identity();
    Vec3 localScale_{1, 1, 1};
    uint64_t transformVersion_ = 0;
    // World values, valid while `worldStale_` is clear. A stale object's subtree is stale too.
    mutable Vec3 worldPosition_;
    mutable Quat worldRotation_ = Quat::Identity();
    mutable Vec3 worldScale_{1, 1, 1};
    mutable bool worldStale_ = true;
    uint64_t worldVersion_ = 0;
    bool destroyPending_ = false;
    mutable bool notFiniteReported_ = false;
    std::vector<std::unique_ptr<Component>> components_;
};

template <class T>
Ref<T> SceneObject::FindComponentInParents() const {
    for (const SceneObject* o = this; o; o = o->parent_)
        if (auto r = o->FindComponent<T>()) return r;
    return {};
}

}  // namespace tp

#include "platform/scene/component.h"

namespace tp {
template <class T>
T& SceneObject::AddComponent() {
    return static_cast<T&>(AddComponent(ComponentTypeOf<T>()));
}
}  // namespace tp
