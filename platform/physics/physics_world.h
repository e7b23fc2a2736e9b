// The app's one physics world (Bullet inside; no Bullet type crosses this header).
#pragma once

#include <cstdint>
#include <memory>

#include "common/math.h"

namespace tp {

class SceneObject;
class RigidBody;
class Collider;
class HingeJoint;

struct RayHit {
    // The object that carries the rigid body of the collider hit, or the collider's own
    // object when the collider belongs to no rigid body.
    SceneObject* object = nullptr;
    Vec3 point;
    Vec3 normal;
    float distance = 0;
};

struct PhysicsStats {
    uint64_t raycasts = 0;
    uint64_t raycastCacheHits = 0;
    uint64_t steps = 0;
    uint64_t restingSteps = 0;  // of them, steps skipped because every body slept
};

class PhysicsWorld {
public:
    PhysicsWorld();
    ~PhysicsWorld();
    PhysicsWorld(const PhysicsWorld&) = delete;
    PhysicsWorld& operator=(const PhysicsWorld&) = delete;

    Vec3 gravity() const;
    void SetGravity(Vec3 g);

    // Whether rays hit trigger colliders (one setting for the whole world).
    bool queriesHitTriggers() const { return queriesHitTriggers_; }
    void SetQueriesHitTriggers(bool on);

    // The nearest hit of the ray, with no distance limit, skipping colliders set aside from
    // rays. The same ray cast again before any collider has moved or changed is answered
    // from a small cache.
    bool Raycast(const Ray& ray, RayHit& hit);

    // One fixed step of `dt` seconds.
    void Step(float dt);

    const PhysicsStats& stats() const { return stats_; }
    // Bodies (moving and static) and joints in the simulation now.
    int bodyCount() const;
    int jointCount() const;
    // Pairs of collision objects whose bounds overlap, as the last step found them; two
    // static colliders never make one.
    int overlappingPairCount() const;
    // The deepest of the simulation's bounding-volume trees (the broadphase's and every
    // body's set of colliders): about log2 of the colliders when they went in well, as many
    // as the colliders when they went in along a line. A test aid.
    int deepestTree() const;

    // Membership, called by the physics components as they are enabled and disabled.
    void Add(RigidBody& body);
    void Remove(RigidBody& body);
    void Add(Collider& collider);
    void Remove(Collider& collider);
    void Add(HingeJoint& joint);
    void Remove(HingeJoint& joint);
    // A joint's settings changed: push them to the solver.
    void Apply(HingeJoint& joint);

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
    bool queriesHitTriggers_ = true;
    PhysicsStats stats_;
};

}  // namespace tp
