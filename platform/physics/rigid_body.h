// A simulated rigid body on a scene object. Its colliders are the colliders on its own
// object and on descendants that have no rigid body of their own.
#pragma once

#include "common/math.h"
#include "platform/scene/component.h"

namespace tp {

class RigidBody final : public Component {
public:
    static constexpr const char* kTypeName = "RigidBody";
    static constexpr bool kOnePerObject = true;  // an object moves as one body

    // Settings, read when the body joins the world.
    float mass = 1;            // 0 makes a static body (a scene file must give 1e-4 or more, or kinematic)
    float drag = 0;            // linear damping, fraction of velocity lost per second, 0 to 1
    float angularDrag = 0.05f; // the same for turning, 0 to 1
    bool gravity = true;
    bool kinematic = false;    // moved by its object's transform, not by forces
    bool lockRotationX = false, lockRotationY = false, lockRotationZ = false;
    bool lockPositionX = false, lockPositionY = false, lockPositionZ = false;
    // Bodies that share a group other than 0 never collide with one another (rays still
    // find them all): neighbouring piano keys may then touch without a contact between them.
    int collisionGroup = 0;

    static void Describe(Fields<RigidBody>& f);
    void CheckSettings() const;
    void HandleEnable();
    void HandleDisable();
    ~RigidBody() override;

    void SetGravity(bool on);
    // A force in the body's own frame, applied over the next physics step (divided by the
    // mass and integrated by the simulation).
    void AddLocalForce(Vec3 localForce);
    void AddForce(Vec3 worldForce);
    Vec3 linearVelocity() const;
    void SetLinearVelocity(Vec3 worldVelocity);
    Vec3 angularVelocity() const;  // radians per second, world frame
    void WakeUp();
    bool awake() const;  // false while asleep or outside the world
    bool inWorld() const { return body_ != nullptr; }

private:
    friend class PhysicsWorld;
    bool registered_ = false;
    struct Body* body_ = nullptr;  // owned by the world while the body takes part
};

}  // namespace tp
