// Plain bodies for the physics tests.
#pragma once

#include <string>

#include "platform/physics/colliders.h"
#include "platform/physics/hinge_joint.h"
#include "platform/physics/rigid_body.h"
#include "platform/scene/scene.h"
#include "platform/scene/scene_object.h"

namespace tp::testing {

// A ball of radius 0.25.
inline RigidBody& AddBall(Scene& scene, const std::string& name, Vec3 position, bool gravity, float mass = 1) {
    SceneObject& o = scene.CreateObject(name);
    o.SetPosition(position);
    o.AddComponent<SphereCollider>().radius = 0.25f;
    auto& b = o.AddComponent<RigidBody>();
    b.gravity = gravity;
    b.mass = mass;
    return b;
}

// A 2 m lever along +z, hinged at its object's origin about x, with no gravity.
inline HingeJoint& AddLever(Scene& scene, const std::string& name, Vec3 position) {
    SceneObject& o = scene.CreateObject(name);
    o.SetPosition(position);
    auto& box = o.AddComponent<BoxCollider>();
    box.size = {0.2f, 0.2f, 2};
    box.center = {0, 0, 1};
    o.AddComponent<RigidBody>().gravity = false;
    auto& h = o.AddComponent<HingeJoint>();
    h.axis = kRight;
    return h;
}

// The hinge's stops at 0 and `max` degrees, in force.
inline void SetStops(HingeJoint& h, float max) {
    HingeLimits limits;
    limits.max = max;
    h.SetLimits(limits);
    h.SetUseLimits(true);
}

}  // namespace tp::testing
