/*
 * Prepares a key's hinge once, then drives its motor switch and sound from the frame's touches.
 * SetUpKey fills the hinge reference that PressByTouch uses, so it has to run first; it also
 * writes the motor's force and speed, and a press only flips the switch.
 */
#include "keyboard/key_behaviour.h"

#include "platform/input/input.h"
#include "platform/log/log.h"
#include "platform/physics/physics_world.h"
#include "platform/physics/rigid_body.h"
#include "platform/scene/camera.h"
#include "platform/scene/scene_object.h"

namespace tp::keyboard {

void SetUpKey(Component& self, Ref<HingeJoint>& hinge, HingeMotor& motor, MotorConstants constants) {
    self.object().FindComponent<RigidBody>()->SetGravity(false);

    hinge = self.object().FindComponent<HingeJoint>();

    motor = hinge->motor();
    motor.force = constants.force;
    motor.targetVelocity = constants.targetVelocity;
    motor.freeSpin = false;
    hinge->SetMotor(motor);
    hinge->SetUseMotor(false);

    HingeSpring spring = hinge->spring();
    hinge->SetUseSpring(true);
    spring.spring = 450;
    spring.damper = 10;
    hinge->SetSpring(spring);

    HingeLimits limits = hinge->limits();
    limits.min = 0;
    limits.max = 6;
    limits.bounciness = 0.4f;
    limits.bounceMinVelocity = 0.2f;
    hinge->SetLimits(limits);
    hinge->SetUseLimits(true);
}

void PressByTouch(Component& self, std::string_view keyName, const Ref<HingeJoint>& hinge,
                  const Ref<AudioSource>& sound) {
    const Input& input = self.input();
    if (input.touchCount() == 0) return;
    for (int i = 0; i < input.touchCount(); ++i) {
        const Touch& touch = input.touch(i);
        // No ray is cast for a touch past its first frame: wherever that finger is, it switches
        // off this key's motor, even one switched on by a lower index in the same loop.
        if (touch.phase != TouchPhase::Began) {
            hinge->SetUseMotor(false);
            continue;
        }
        Ray ray = self.mainCamera()->RayThroughScreenPoint({touch.position.x, touch.position.y, 0});
        RayHit hit;
        if (!self.physics().Raycast(ray, hit)) continue;
        const std::string& name = hit.object->name();
        self.log().Info(name);
        if (name == keyName) {
            hinge->SetUseMotor(true);
            sound->Play();
        }
    }
}

}  // namespace tp::keyboard
