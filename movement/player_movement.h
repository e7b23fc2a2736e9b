// First-person walking: two input axes push the object's rigid body by force along its own
// forward and right axes, Left Shift runs, the body's speed is capped, "Mouse X" turns the
// object about its own up axis and "Mouse Y" pitches a camera object within a limit.
//
// The component sets nothing on the body (mass, drag, colliders, rotation locks are scene
// data), and gives the camera no yaw of its own: only a camera that is a child of the
// moving object turns with it. Angles are degrees; forces and speeds world units.
#pragma once

#include "platform/physics/rigid_body.h"
#include "platform/scene/component.h"
#include "platform/scene/ref.h"
#include "platform/scene/scene_object.h"

class PlayerMovement final : public tp::Component {
public:
    static constexpr const char* kTypeName = "PlayerMovement";
    static constexpr bool kMovesItsObject = true;  // turns its object and pushes its body

    // Fields in their declared order; public ones are settings, private ones run-time state.
private:
    tp::Ref<tp::RigidBody> playerRigidbody;  // the own object's body, fetched at creation
public:
    float playerMovingSpeed = 10;  // force along the body's forward axis per unit of "Vertical"
    float strafeSpeed = 5;         // force along the body's right axis per unit of "Horizontal"
private:
    float moving = 0;  // -("Vertical" * playerMovingSpeed), set every frame
    float strafe = 0;  // -("Horizontal" * strafeSpeed), set every frame
public:
    tp::Ref<tp::SceneObject> cam;       // the camera object whose pitch is set
private:
    float xRot = 0;  // accumulated pitch, within +-rotationLimit
    float yRot = 0;  // this frame's turn, not accumulated
public:
    float horizontalSensitivity = 2;  // degrees of turn per unit of "Mouse X"
    float verticalSensitivity = 2;    // degrees of pitch per unit of "Mouse Y"
    float rotationLimit = 0;          // largest pitch either way; 0 holds the view level
private:
    float runSpeed = 1;  // 1 walking, runMultiplier while Left Shift is held
public:
    float runMultiplier = 2;  // 0 or more: the speed cap while running is 2 x runMultiplier

    static void Describe(tp::Fields<PlayerMovement>& f);
    void CheckSettings() const;
    void HandleCreate();
    void HandleFrame();
    void HandlePhysicsStep();

    // Read access for tests.
    float pitchAngle() const { return xRot; }
    float turnAngle() const { return yRot; }
    float movingValue() const { return moving; }
    float strafeValue() const { return strafe; }
    float speedFactor() const { return runSpeed; }
    const tp::Ref<tp::RigidBody>& body() const { return playerRigidbody; }
};

namespace tp {
class ComponentRegistry;
}

namespace tp::movement {
// Registers PlayerMovement.
void RegisterMovementComponents(ComponentRegistry& registry);
}  // namespace tp::movement
