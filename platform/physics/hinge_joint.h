// A hinge: the body on this object turns about one axis relative to a connected body or to
// the world. Angles are degrees, angular speeds degrees per second; a positive angle is a
// turn about `axis` in the world's rotation sense (a positive turn about +x tips +z to -y).
//
// Three setting groups, each read and written as a whole value, each with its own switch:
//   motor:  drives toward targetVelocity with at most `force`; freeSpin lets it only push,
//           never brake;
//   spring: pulls toward targetPosition with stiffness `spring` and damping `damper`;
//           motor and spring act together (the motor drives against the spring);
//   limits: hold the angle within [min, max]; a stop met faster than bounceMinVelocity
//           bounces back with `bounciness`.
#pragma once

#include "common/math.h"
#include "platform/scene/component.h"
#include "platform/scene/ref.h"

namespace tp {

class RigidBody;

struct HingeMotor {
    float targetVelocity = 0;  // degrees per second
    float force = 0;
    bool freeSpin = false;
    friend bool operator==(const HingeMotor&, const HingeMotor&) = default;
};

struct HingeSpring {
    float spring = 0;
    float damper = 0;
    float targetPosition = 0;  // degrees
    friend bool operator==(const HingeSpring&, const HingeSpring&) = default;
};

struct HingeLimits {
    float min = 0;                  // degrees
    float max = 0;                  // degrees
    float bounciness = 0;           // 0 (no bounce) to 1
    float bounceMinVelocity = 0.2f; // degrees per second
    float contactDistance = 0;      // degrees; kept for scene data, the solver does not use it
    friend bool operator==(const HingeLimits&, const HingeLimits&) = default;
};

class HingeJoint final : public Component {
public:
    static constexpr const char* kTypeName = "HingeJoint";
    static constexpr bool kOnePerObject = true;  // a key's set-up and press find the first only

    // Settings, read when the joint is built.
    Vec3 anchor;                  // in the object's own frame
    Vec3 axis{1, 0, 0};           // in the object's own frame
    Ref<RigidBody> connectedBody; // empty: joined to the world

    static void Describe(Fields<HingeJoint>& f);
    void CheckSettings() const;
    void HandleEnable();
    void HandleDisable();
    ~HingeJoint() override;

    HingeMotor motor() const { return motor_; }
    void SetMotor(const HingeMotor& m);
    HingeSpring spring() const { return spring_; }
    void SetSpring(const HingeSpring& s);
    HingeLimits limits() const { return limits_; }
    // OperationFailed for min above max; the limits stay as they were.
    void SetLimits(const HingeLimits& l);

    bool useMotor() const { return useMotor_; }
    void SetUseMotor(bool on);
    bool useSpring() const { return useSpring_; }
    void SetUseSpring(bool on);
    bool useLimits() const { return useLimits_; }
    void SetUseLimits(bool on);

    // Current angle and angular speed of the joint (0 before the joint is simulated).
    float angle() const;
    float velocity() const;
    // Writes to the motor switch since the joint was made (a test and debug aid).
    int motorSwitchWrites() const { return motorSwitchWrites_; }

private:
    friend class PhysicsWorld;
    void Changed();

    HingeMotor motor_;
    HingeSpring spring_;
    HingeLimits limits_;
    bool useMotor_ = false;
    bool useSpring_ = false;
    bool useLimits_ = false;
    int motorSwitchWrites_ = 0;
    bool registered_ = false;
    struct Joint* joint_ = nullptr;  // owned by the world
};

}  // namespace tp
