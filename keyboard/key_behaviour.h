// The one behaviour every key component runs: the hinge set-up at creation and the press by
// touch in every frame. The 88 classes differ only in their key name, the name of their
// sound field and, for "GSharpOct5Note", the motor constants.
#pragma once

#include <string_view>

#include "platform/audio/audio_source.h"
#include "platform/physics/hinge_joint.h"
#include "platform/scene/component.h"
#include "platform/scene/ref.h"

namespace tp::keyboard {

struct MotorConstants {
    float force;
    float targetVelocity;  // degrees per second
};

// "GSharpOct5Note" is driven more slowly and weakly than every other key.
constexpr MotorConstants MotorConstantsFor(std::string_view keyName) {
    return keyName == "GSharpOct5Note" ? MotorConstants{30, 55} : MotorConstants{100, 100};
}

// Creation time: gravity off; motor configured and switched off; spring on at 450/10 with
// the joint's own target position; limits 0 to 6 degrees with bounce. Every setting group is
// read whole, changed in a copy and written back whole, so unassigned fields keep the
// joint's values. A missing rigid body or hinge ends the set-up where it is first needed.
void SetUpKey(Component& self, Ref<HingeJoint>& hinge, HingeMotor& motor, MotorConstants constants);

// Every frame: each beginning touch casts a ray from the main camera and logs the name of
// what it hits; a hit on this key switches the motor on and starts the note. Every touch
// that is not beginning switches the motor off. The touch count is read again for every
// index and the main camera is looked up again for every beginning touch.
void PressByTouch(Component& self, std::string_view keyName, const Ref<HingeJoint>& hinge,
                  const Ref<AudioSource>& sound);

// Read access to a key component's private state, for tests and tools.
struct KeyAccess {
    template <class K>
    static const Ref<HingeJoint>& hinge(const K& k) {
        return k.hinge;
    }
    template <class K>
    static const HingeMotor& motor(const K& k) {
        return k.motor;
    }
};

}  // namespace tp::keyboard
