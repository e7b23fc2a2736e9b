// Collision shapes. A collider belongs to the rigid body on its object or the nearest one
// above it; a collider with no rigid body above it is static.
#pragma once

#include "common/math.h"
#include "platform/scene/component.h"

namespace tp {

class Collider : public Component {
public:
    Vec3 center;              // in the object's own frame
    bool trigger = false;     // detected by rays only when the world's trigger setting says so
    bool ignoreRays = false;  // set aside from ray casts

    void HandleEnable();
    void HandleDisable();
    ~Collider() override;

protected:
    Collider() = default;

private:
    friend class PhysicsWorld;
    bool registered_ = false;
};

class BoxCollider final : public Collider {
public:
    static constexpr const char* kTypeName = "BoxCollider";
    Vec3 size{1, 1, 1};  // before the object's scale
    static void Describe(Fields<BoxCollider>& f);
    void CheckSettings() const;
};

class SphereCollider final : public Collider {
public:
    static constexpr const char* kTypeName = "SphereCollider";
    float radius = 0.5f;  // scaled by the largest component of the object's scale
    static void Describe(Fields<SphereCollider>& f);
    void CheckSettings() const;
};

}  // namespace tp
