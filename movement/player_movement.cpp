#include "movement/player_movement.h"

#include <algorithm>

#include "platform/input/input.h"
#include "platform/scene/registry.h"

void PlayerMovement::Describe(tp::Fields<PlayerMovement>& f) {
    f.Add("playerMovingSpeed", &PlayerMovement::playerMovingSpeed);
    f.Add("strafeSpeed", &PlayerMovement::strafeSpeed);
    f.Add("cam", &PlayerMovement::cam);
    f.Add("horizontalSensitivity", &PlayerMovement::horizontalSensitivity);
    f.Add("verticalSensitivity", &PlayerMovement::verticalSensitivity);
    f.Add("rotationLimit", &PlayerMovement::rotationLimit);
    f.Add("runMultiplier", &PlayerMovement::runMultiplier);
}

void PlayerMovement::CheckSettings() const {
    // A negative factor would make a negative speed cap: the body pushed backwards and its
    // velocity scaled through zero.
    if (!(runMultiplier >= 0))
        throw tp::SettingError("field 'runMultiplier' is " + tp::detail::FormatNumber(runMultiplier) +
                               ": a speed factor is 0 or more");
}

void PlayerMovement::HandleCreate() { playerRigidbody = object().FindComponent<tp::RigidBody>(); }

void PlayerMovement::HandleFrame() {
    const tp::Input& in = input();
    // 1-3. The turn replaces last frame's (no sum, no frame time); the pitch accumulates
    // and is clamped, lower bound first, with strict tests.
    yRot = in.Axis("Mouse X") * horizontalSensitivity;
    xRot = xRot + in.Axis("Mouse Y") * verticalSensitivity;
    if (xRot < -rotationLimit) xRot = -rotationLimit;
    else if (xRot > rotationLimit) xRot = rotationLimit;
    // 4. A pure pitch relative to the parent: any yaw or roll of its own is dropped. A
    // missing camera ends the handler here, before the body turns or the inputs are kept.
    cam->SetLocalRotationDegrees({-xRot, 0, 0});
    // 5. Turn about the own up axis.
    object().RotateLocal({0, yRot, 0});
    // 6-9. Handed to the physics steps that follow.
    moving = -(in.Axis("Vertical") * playerMovingSpeed);
    strafe = -(in.Axis("Horizontal") * strafeSpeed);
    runSpeed = 1;
    if (in.IsKeyHeld(tp::Key::LeftShift)) runSpeed = runMultiplier;
}

void PlayerMovement::HandlePhysicsStep() {
    // In the body's own frame, divided by its mass and integrated by the step that follows;
    // never vertical. A missing body ends the handler before any force.
    playerRigidbody->AddLocalForce({-strafe * runSpeed, 0, -moving * runSpeed});
    // The cap covers the whole velocity, the vertical part included, and is written back in
    // every step, changed or not. A body at rest is never divided by its zero speed, and a
    // negative factor set by code caps at 0 rather than turning the velocity round.
    tp::Vec3 v = playerRigidbody->linearVelocity();
    const float cap = std::max(0.0f, 2 * runSpeed);
    const float length = tp::Length(v);
    if (length > cap && length > 0) v = {v.x / length * cap, v.y / length * cap, v.z / length * cap};
    playerRigidbody->SetLinearVelocity(v);
}

namespace tp::movement {
void RegisterMovementComponents(ComponentRegistry& registry) { registry.Add<PlayerMovement>(); }
}  // namespace tp::movement
