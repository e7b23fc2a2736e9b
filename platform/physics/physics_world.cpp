// The only file that includes Bullet.
//
// Hinges are btGeneric6DofSpring2Constraint with every axis locked but angular x, which is
// aligned with the hinge axis: it is the one Bullet joint with motor, spring, limits and
// bounce on one axis. Notes from measuring Bullet 3.24 here:
// - with the default error reduction (0.2) the motor's approach and the stops crawl, so the
//   hinge axis runs at 0.9;
// - setStiffness silently lowers the stiffness unless its last argument is false;
// - there is no bounce minimum velocity: a pre-tick callback zeroes the bounce below it;
// - a sleeping body ignores its motor: every switch change wakes the body, while a write
//   that leaves the switch as it was touches neither the joint nor the body (the key
//   components write "off" for every finger that is not beginning, to every key);
// - addRigidBody overwrites a body's gravity unless the body carries
//   BT_DISABLE_WORLD_GRAVITY;
// - getAngle lags one step unless calculateTransforms() runs first, and its sign depends on
//   the frames, so each joint measures its own sign once when it is built.
#include "platform/physics/physics_world.h"

#include <btBulletDynamicsCommon.h>
#include <BulletDynamics/ConstraintSolver/btGeneric6DofSpring2Constraint.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "platform/io/operation_failed.h"
#include "platform/physics/colliders.h"
#include "platform/physics/hinge_joint.h"
#include "platform/physics/rigid_body.h"
#include "platform/scene/limits.h"
#include "platform/scene/runtime.h"
#include "platform/scene/scene.h"
#include "platform/scene/scene_object.h"

namespace tp {

namespace {

constexpr int kHingeAxis = 3;  // angular x of the constraint frame
constexpr float kHingeErp = 0.9f;
constexpr float kLockedErp = 0.8f;
// Rays have no distance limit: this crosses the whole world a scene file may fill (the
// diagonal of a cube of side 2 x limits::kMaxCoordinate is 3.5e5).
constexpr float kRayLength = float(4 * limits::kMaxCoordinate);


btVector3 ToBt(Vec3 v) { return {v.x, v.y, v.z}; }
Vec3 FromBt(const btVector3& v) { return {float(v.x()), float(v.y()), float(v.z())}; }
btQuaternion ToBt(Quat q) { return {q.x, q.y, q.z, q.w}; }
Quat FromBt(const btQuaternion& q) { return {float(q.x()), float(q.y()), float(q.z()), float(q.w())}; }
btTransform WorldTransform(const SceneObject& o) { return btTransform(ToBt(o.rotation()), ToBt(o.position())); }

// Moves on with any change to the object's world pose (its own transform or a parent's).
uint64_t ChainVersion(const SceneObject& o) { return o.worldVersion(); }

// The rotation taking +x to `axis`.
btQuaternion RotationFromX(Vec3 axis) {
    Vec3 a = Normalize(axis);
    if (Length(a) == 0) return btQuaternion::getIdentity();
    btVector3 from(1, 0, 0), to = ToBt(a);
    return shortestArcQuatNormalize2(from, to);
}

// Per-child flags, kept in each child shape's user index so that rays can tell the colliders
// of one body apart.
constexpr int kChildIgnoresRays = 1;
constexpr int kChildIsTrigger = 2;

// A collider's pose in the frame of `frame` (the object that owns the shape).
btTransform PlaceIn(const Collider& collider, const SceneObject& frame) {
    const SceneObject& o = collider.object();
    Quat frameInv = Conjugate(frame.rotation());
    Vec3 centerWorld = o.TransformPoint(collider.center);
    Vec3 localPos = Rotate(frameInv, centerWorld - frame.position());
    Quat localRot = frameInv * o.rotation();
    return btTransform(ToBt(localRot), ToBt(localPos));
}

struct ShapeSet {
    std::unique_ptr<btCompoundShape> compound = std::make_unique<btCompoundShape>();
    std::vector<std::unique_ptr<btCollisionShape>> children;
    // Colliders on objects below the owner, with the child index and the version of their
    // pose relative to the owner, so that moving such an object moves its shape.
    struct Placed {
        Collider* collider;
        int child;
        uint64_t version;
    };
    std::vector<Placed> below;
    struct Queued {
        Collider* collider;
        btTransform pose;
        bool below;  // on an object below the owner
    };
    std::vector<Queued> queued;  // added by AddShape, not yet in the compound
    bool allTriggers = true;
    bool empty = true;
};

// Calls f(i) once for every i below n. Bullet's bounding-volume trees insert without
// rebalancing, so colliders inserted in the order a file lists them along a line make a tree
// as deep as the list, and every insert walks it: loading turns quadratic. Bit-reversed
// order inserts the middle first and keeps the tree shallow. Small sets keep file order.
template <class F>
void ForEachSpread(size_t n, F f) {
    constexpr size_t kSpreadFrom = 64;
    if (n < kSpreadFrom) {
        for (size_t i = 0; i < n; ++i) f(i);
        return;
    }
    int bits = 0;
    while ((size_t(1) << bits) < n) ++bits;
    for (size_t k = 0; k < (size_t(1) << bits); ++k) {
        size_t r = 0;
        for (int b = 0; b < bits; ++b) r |= ((k >> b) & 1) << (bits - 1 - b);
        if (r < n) f(r);
    }
}

// Queues `collider` for `set`, placed relative to `frame` (the owning object's world pose);
// PlaceShapes puts the queue into the compound.
void AddShape(ShapeSet& set, Collider& collider, const SceneObject& frame) {
    SceneObject& o = collider.object();
    Vec3 s = o.worldScale();
    Vec3 as{std::fabs(s.x), std::fabs(s.y), std::fabs(s.z)};
    std::unique_ptr<btCollisionShape> shape;
    if (auto* box = dynamic_cast<BoxCollider*>(&collider)) {
        Vec3 half = Scale(box->size, as) * 0.5f;
        shape = std::make_unique<btBoxShape>(ToBt(half));
        shape->setMargin(0.0f);
    } else if (auto* sphere = dynamic_cast<SphereCollider*>(&collider)) {
        float k = std::max(as.x, std::max(as.y, as.z));
        shape = std::make_unique<btSphereShape>(sphere->radius * k);
    } else {
        return;
    }
    shape->setUserIndex((collider.ignoreRays ? kChildIgnoresRays : 0) | (collider.trigger ? kChildIsTrigger : 0));
    set.queued.push_back({&collider, PlaceIn(collider, frame), &o != &frame});
    set.children.push_back(std::move(shape));
    set.allTriggers = set.allTriggers && collider.trigger;
    set.empty = false;
}

void PlaceShapes(ShapeSet& set) {
    const size_t first = set.children.size() - set.queued.size();
    ForEachSpread(set.queued.size(), [&](size_t i) {
        const ShapeSet::Queued& q = set.queued[i];
        if (q.below) set.below.push_back({q.collider, set.compound->getNumChildShapes(), ChainVersion(q.collider->object())});
        set.compound->addChildShape(q.pose, set.children[first + i].get());
    });
    set.queued.clear();
}

}  // namespace

// Defined at namespace scope so the components' opaque pointers can name them.
struct Body {
    RigidBody* owner = nullptr;
    ShapeSet shapes;
    std::unique_ptr<btRigidBody> rb;
    uint64_t syncedVersion = 0;
};

struct StaticBody {
    Collider* owner = nullptr;  // the first collider of the object
    SceneObject* object = nullptr;
    ShapeSet shapes;
    std::unique_ptr<btCollisionObject> co;
    uint64_t syncedVersion = 0;
};

struct Joint {
    HingeJoint* owner = nullptr;
    Body* own = nullptr;        // the body on the joint's object (Bullet's B)
    Body* connected = nullptr;  // or nullptr: the world (Bullet's A is the fixed body)
    std::unique_ptr<btGeneric6DofSpring2Constraint> c;
    float sign = 1;            // Bullet angle = sign * our angle
    btVector3 axisInOwn;       // unit hinge axis in the own body's frame
    bool motorSuppressed = false;
};

// Pairs of bodies in the same nonzero collision group are never considered for contact.
struct GroupFilter final : btOverlapFilterCallback {
    bool needBroadphaseCollision(btBroadphaseProxy* a, btBroadphaseProxy* b) const override {
        bool collides = (a->m_collisionFilterGroup & b->m_collisionFilterMask) != 0 &&
                        (b->m_collisionFilterGroup & a->m_collisionFilterMask) != 0;
        if (!collides) return false;
        auto* oa = static_cast<btCollisionObject*>(a->m_clientObject);
        auto* ob = static_cast<btCollisionObject*>(b->m_clientObject);
        int ga = oa->getInternalType() == btCollisionObject::CO_RIGID_BODY ? oa->getUserIndex() : 0;
        int gb = ob->getInternalType() == btCollisionObject::CO_RIGID_BODY ? ob->getUserIndex() : 0;
        return ga == 0 || ga != gb;
    }
};

// Degrees per second, positive while the angle grows (a turn about the world hinge axis).
static float AxisVelocityDeg(const Joint& j) {
    btVector3 axisWorld = j.own->rb->getWorldTransform().getBasis() * j.axisInOwn;
    btVector3 w = j.own->rb->getAngularVelocity();
    if (j.connected) w -= j.connected->rb->getAngularVelocity();
    return float(w.dot(axisWorld)) * kRadToDeg;
}

// Sleeping. Bullet's defaults (2 s still before a body sleeps, "still" meaning under 0.8
// units/s and 1 rad/s) keep every key of a resting keyboard simulated for 2 s after it stops,
// and are far too coarse for a key whose whole stroke is 6 degrees (0.105 rad): a key turning
// at 1 rad/s crosses it in a tenth of a second. A key's spring (450) on its inertia about the
// hinge (about 0.2) swings at about 47 rad/s, so a swing whose peak speed is under
// kSleepAngularSpeed is at most 0.02 / 47 rad = 0.025 degrees wide, a 250th of the stroke; any
// wider swing goes over it within one period (0.13 s) and restarts the count, so only a key
// that has settled for kSleepAfter seconds sleeps, never one mid-swing or off its rest pose.
// The linear bound is the same number: a key's centre of mass, under a unit from its hinge,
// moves slower than that while the key turns under the angular one, which so decides for keys.
// A sleeping body stands still until something wakes it (every drive change, force, velocity,
// teleport and gravity switch below does).
constexpr float kSleepAfter = 0.4f;          // seconds
constexpr float kSleepAngularSpeed = 0.02f;  // rad/s
constexpr float kSleepLinearSpeed = 0.02f;   // units/s

// Bullet moves every body's predicted pose each step, asleep or not (its own note says it
// should walk the awake islands only). A sleeping body is neither integrated nor collided, and
// the step that wakes it predicts its pose afresh, so the sleeping ones are skipped here.
class World final : public btDiscreteDynamicsWorld {
public:
    using btDiscreteDynamicsWorld::btDiscreteDynamicsWorld;

protected:
    void predictUnconstraintMotion(btScalar timeStep) override {
        for (int i = 0; i < m_nonStaticRigidBodies.size(); i++) {
            btRigidBody* body = m_nonStaticRigidBodies[i];
            if (body->isStaticOrKinematicObject() || !body->isActive()) continue;
            body->applyDamping(timeStep);
            body->predictIntegratedTransform(timeStep, body->getInterpolationWorldTransform());
        }
    }
};

// Bullet's default pools hold 4096 contact manifolds and 4096 collision algorithms, about
// 3.5 MB written through at start-up; a keyboard has a few hundred contacts at most, and a
// full pool falls back to the heap.
static btDefaultCollisionConstructionInfo SmallPools() {
    btDefaultCollisionConstructionInfo info;
    info.m_defaultMaxPersistentManifoldPoolSize = 512;
    info.m_defaultMaxCollisionAlgorithmPoolSize = 512;
    return info;
}

// Registered components in the order they came. Removal leaves a hole that the next walk
// skips and a compaction closes once holes are half the list: a scene of thousands of
// colliders unloads in linear time, not one shift of the whole list per collider.
template <class T>
class Registered {
public:
    void Add(T* item) {
        index_.emplace(item, items_.size());
        items_.push_back(item);
    }
    void Remove(T* item) {
        auto it = index_.find(item);
        if (it == index_.end()) return;
        items_[it->second] = nullptr;
        index_.erase(it);
        if (++holes_ * 2 > items_.size()) {
            items_.erase(std::remove(items_.begin(), items_.end(), nullptr), items_.end());
            holes_ = 0;
            for (size_t i = 0; i < items_.size(); ++i) index_[items_[i]] = i;
        }
    }
    template <class F>
    void ForEach(F f) const {
        for (T* item : items_)
            if (item) f(item);
    }

private:
    std::vector<T*> items_;
    std::unordered_map<T*, size_t> index_;
    size_t holes_ = 0;
};

struct PhysicsWorld::Impl {
    btDefaultCollisionConfiguration config{SmallPools()};
    btCollisionDispatcher dispatcher{&config};
    btDbvtBroadphase broadphase;
    btSequentialImpulseConstraintSolver solver;
    World world{&dispatcher, &broadphase, &solver, &config};
    Vec3 gravity{0, -9.81f, 0};

    Registered<RigidBody> rigidBodies;
    // The registered body on each object: asking an object with thousands of colliders for
    // its RigidBody component once per collider made loading quadratic.
    std::unordered_multimap<const SceneObject*, RigidBody*> bodyOn;
    Registered<Collider> colliders;
    Registered<HingeJoint> hinges;
    std::unordered_map<RigidBody*, std::unique_ptr<Body>> bodies;
    std::unordered_map<SceneObject*, std::unique_ptr<StaticBody>> statics;
    std::unordered_map<HingeJoint*, std::unique_ptr<Joint>> joints;
    bool dirty = false;

    // The bounds of whatever left, went away or came since the last step by code rather than
    // by the simulation (static colliders added, moved or removed, bodies moved or removed),
    // as one box: a sleeping body there may have lost what held it up, or now overlap
    // something that will never push it (nothing wakes a body for a static collider), so
    // the next step wakes it.
    btVector3 disturbedMin, disturbedMax;
    bool disturbed = false;

    // Transform sync.
    const Scene* epochScene = nullptr;
    uint64_t syncedEpoch = ~uint64_t(0);

    // Anything a ray could see changed: bodies moved, were added, removed or teleported.
    uint64_t collisionVersion = 0;
    struct CachedRay {
        Ray ray;
        uint64_t version = ~uint64_t(0);
        bool hitTriggers = false;
        bool found = false;
        RayHit hit;
    };
    std::array<CachedRay, 16> rayCache{};
    size_t rayCacheNext = 0;

    GroupFilter groupFilter;

    Impl() {
        world.getPairCache()->setOverlapFilterCallback(&groupFilter);
        // New proxies meet the others at the next step, in one walk of the tree, not one walk
        // per proxy as they are added: thousands of static colliders load in linear time.
        broadphase.m_deferedcollide = true;
        world.setGravity(ToBt(gravity));
        world.setInternalTickCallback(&Impl::PreTick, this, true);
        // Only awake objects get new bounds each step; whatever code moves or reshapes gets
        // them in SyncFromObjects.
        world.setForceUpdateAllAabbs(false);
        gDeactivationTime = kSleepAfter;  // Bullet keeps it for all worlds; ours all use the same
    }

    void Disturb(const btCollisionObject& co) {
        const btBroadphaseProxy* p = co.getBroadphaseHandle();
        if (!p) return;
        if (!disturbed) {
            disturbedMin = p->m_aabbMin;
            disturbedMax = p->m_aabbMax;
            disturbed = true;
        } else {
            disturbedMin.setMin(p->m_aabbMin);
            disturbedMax.setMax(p->m_aabbMax);
        }
    }

    void WakeDisturbed() {
        if (!disturbed) return;
        disturbed = false;
        for (auto& [r, b] : bodies) {
            const btBroadphaseProxy* p = b->rb->getBroadphaseHandle();
            if (!b->rb->isActive() && p && TestAabbAgainstAabb2(p->m_aabbMin, p->m_aabbMax, disturbedMin, disturbedMax))
                b->rb->activate(true);
        }
    }

    ~Impl() {
        for (auto& [h, j] : joints) world.removeConstraint(j->c.get());
        joints.clear();
        for (auto& [r, b] : bodies) world.removeRigidBody(b->rb.get());
        bodies.clear();
        for (auto& [o, s] : statics) world.removeCollisionObject(s->co.get());
        statics.clear();
    }

    // --- Building ---

    RigidBody* OwningBody(Collider& c) {
        for (SceneObject* o = &c.object(); o; o = o->parent())
            if (auto it = bodyOn.find(o); it != bodyOn.end()) return it->second;
        return nullptr;
    }

    // The colliders of `root` and of the objects below it that have no body of their own,
    // parents before children (without recursion: a subtree may be very deep).
    void CollectShapes(ShapeSet& set, SceneObject& root) {
        std::vector<SceneObject*> pending{&root};
        while (!pending.empty()) {
            SceneObject& o = *pending.back();
            pending.pop_back();
            if (&o != &root && o.FindComponent<RigidBody>().TryGet()) continue;  // a body of its own
            for (auto& comp : o.components())
                if (auto* col = dynamic_cast<Collider*>(comp.get()))
                    if (col->enabled() && col->registered_) AddShape(set, *col, root);
            pending.insert(pending.end(), o.children().rbegin(), o.children().rend());
        }
        PlaceShapes(set);
    }

    void BuildBody(RigidBody& r) {
        auto b = std::make_unique<Body>();
        b->owner = &r;
        SceneObject& o = r.object();
        CollectShapes(b->shapes, o);
        float mass = r.kinematic ? 0.0f : std::max(0.0f, r.mass);
        btVector3 inertia(0, 0, 0);
        if (mass > 0) {
            if (b->shapes.empty) inertia = btVector3(1, 1, 1) * mass;
            else b->shapes.compound->calculateLocalInertia(mass, inertia);
        }
        btRigidBody::btRigidBodyConstructionInfo info(mass, nullptr, b->shapes.compound.get(), inertia);
        info.m_startWorldTransform = WorldTransform(o);
        info.m_linearDamping = Clamp(r.drag, 0, 1);
        info.m_angularDamping = Clamp(r.angularDrag, 0, 1);
        info.m_linearSleepingThreshold = kSleepLinearSpeed;
        info.m_angularSleepingThreshold = kSleepAngularSpeed;
        b->rb = std::make_unique<btRigidBody>(info);
        b->rb->setUserPointer(&o);
        b->rb->setUserIndex(r.collisionGroup);
        b->rb->setFlags(b->rb->getFlags() | BT_DISABLE_WORLD_GRAVITY);
        if (r.kinematic) {
            b->rb->setCollisionFlags(b->rb->getCollisionFlags() | btCollisionObject::CF_KINEMATIC_OBJECT);
            b->rb->setActivationState(DISABLE_DEACTIVATION);
        }
        if (b->shapes.allTriggers && !b->shapes.empty)
            b->rb->setCollisionFlags(b->rb->getCollisionFlags() | btCollisionObject::CF_NO_CONTACT_RESPONSE);
        b->rb->setAngularFactor(btVector3(r.lockRotationX ? 0 : 1, r.lockRotationY ? 0 : 1, r.lockRotationZ ? 0 : 1));
        b->rb->setLinearFactor(btVector3(r.lockPositionX ? 0 : 1, r.lockPositionY ? 0 : 1, r.lockPositionZ ? 0 : 1));
        world.addRigidBody(b->rb.get());
        b->rb->setGravity(r.gravity ? ToBt(gravity) : btVector3(0, 0, 0));
        b->syncedVersion = ChainVersion(o);
        r.body_ = b.get();
        bodies[&r] = std::move(b);
        ++collisionVersion;
    }

    void DestroyBody(RigidBody& r) {
        auto it = bodies.find(&r);
        if (it == bodies.end()) return;
        // Joints first: Bullet must not keep a constraint to a body it no longer has.
        std::vector<HingeJoint*> affected;
        for (auto& [h, j] : joints)
            if (j->own == it->second.get() || j->connected == it->second.get()) affected.push_back(h);
        for (HingeJoint* h : affected) DestroyJoint(*h);
        Disturb(*it->second->rb);
        world.removeRigidBody(it->second->rb.get());
        r.body_ = nullptr;
        bodies.erase(it);
        dirty = true;  // its joints wait to be rebuilt
        ++collisionVersion;
    }

    // Builds the static body of `o`; the caller puts it into the world (AddStatics).
    StaticBody* BuildStatic(SceneObject& o) {
        auto s = std::make_unique<StaticBody>();
        s->object = &o;
        for (auto& comp : o.components())
            if (auto* col = dynamic_cast<Collider*>(comp.get()))
                if (col->enabled() && col->registered_) {
                    if (!s->owner) s->owner = col;
                    AddShape(s->shapes, *col, o);
                }
        if (s->shapes.empty) return nullptr;
        PlaceShapes(s->shapes);
        s->co = std::make_unique<btCollisionObject>();
        s->co->setCollisionShape(s->shapes.compound.get());
        s->co->setWorldTransform(WorldTransform(o));
        s->co->setUserPointer(&o);
        // As Bullet does for its own static bodies: not active, so their bounds stay as set.
        s->co->setActivationState(ISLAND_SLEEPING);
        if (s->shapes.allTriggers)
            s->co->setCollisionFlags(s->co->getCollisionFlags() | btCollisionObject::CF_NO_CONTACT_RESPONSE);
        s->syncedVersion = ChainVersion(o);
        StaticBody* built = s.get();
        statics[&o] = std::move(s);
        return built;
    }

    // The broadphase tree has the same trouble as a compound's (see ForEachSpread).
    void AddStatics(const std::vector<StaticBody*>& built) {
        ForEachSpread(built.size(), [&](size_t i) {
            world.addCollisionObject(built[i]->co.get());
            Disturb(*built[i]->co);
        });
        if (!built.empty()) ++collisionVersion;
    }

    void DestroyStatic(SceneObject& o) {
        auto it = statics.find(&o);
        if (it == statics.end()) return;
        Disturb(*it->second->co);
        world.removeCollisionObject(it->second->co.get());
        statics.erase(it);
        ++collisionVersion;
    }

    void BuildJoint(HingeJoint& h) {
        auto ownRef = h.object().FindComponent<RigidBody>();
        RigidBody* ownRb = ownRef.TryGet();
        if (!ownRb || !bodies.count(ownRb)) return;  // waits for its body
        Body* own = bodies[ownRb].get();
        Body* connected = nullptr;
        if (!h.connectedBody.IsEmpty()) {
            RigidBody* c = h.connectedBody.TryGet();
            if (!c || !bodies.count(c)) return;
            connected = bodies[c].get();
        }
        auto j = std::make_unique<Joint>();
        j->owner = &h;
        j->own = own;
        j->connected = connected;
        SceneObject& o = h.object();
        Vec3 s = o.worldScale();
        btTransform frameB(RotationFromX(h.axis), ToBt(Scale(h.anchor, s)));
        btRigidBody& rbA = connected ? *connected->rb : btTypedConstraint::getFixedBody();
        btTransform worldB = own->rb->getWorldTransform();
        btTransform frameA = rbA.getWorldTransform().inverse() * (worldB * frameB);
        j->c = std::make_unique<btGeneric6DofSpring2Constraint>(rbA, *own->rb, frameA, frameB, RO_XYZ);
        j->axisInOwn = quatRotate(RotationFromX(h.axis), btVector3(1, 0, 0));
        auto* c = j->c.get();
        c->setLinearLowerLimit(btVector3(0, 0, 0));
        c->setLinearUpperLimit(btVector3(0, 0, 0));
        c->setAngularLowerLimit(btVector3(1, 0, 0));  // x free until limits apply
        c->setAngularUpperLimit(btVector3(-1, 0, 0));
        for (int axis = 0; axis < 6; ++axis) c->setParam(BT_CONSTRAINT_STOP_ERP, kLockedErp, axis);
        c->setParam(BT_CONSTRAINT_STOP_ERP, kHingeErp, kHingeAxis);
        c->setParam(BT_CONSTRAINT_ERP, kHingeErp, kHingeAxis);

        // Measure the sign of Bullet's angle against ours: turn the body a little about the
        // hinge axis and read it back.
        btVector3 axisWorld = worldB.getBasis() * j->axisInOwn;
        btTransform turned = worldB;
        btTransform pivot(btQuaternion::getIdentity(), worldB * frameB.getOrigin());
        turned = pivot * btTransform(btQuaternion(axisWorld, 0.1f)) * pivot.inverse() * worldB;
        c->calculateTransforms(rbA.getWorldTransform(), turned);
        j->sign = c->getAngle(0) >= 0 ? 1.0f : -1.0f;
        c->calculateTransforms();

        world.addConstraint(c, true);
        h.joint_ = j.get();
        joints[&h] = std::move(j);
        Apply(*joints[&h]);
    }

    void DestroyJoint(HingeJoint& h) {
        auto it = joints.find(&h);
        if (it == joints.end()) return;
        world.removeConstraint(it->second->c.get());
        h.joint_ = nullptr;
        joints.erase(it);
        dirty = true;
    }

    void Prepare() {
        if (!dirty) return;
        dirty = false;
        rigidBodies.ForEach([&](RigidBody* r) {
            if (!bodies.count(r)) BuildBody(*r);
        });
        std::vector<StaticBody*> built;
        colliders.ForEach([&](Collider* c) {
            if (!OwningBody(*c) && !statics.count(&c->object()))
                if (StaticBody* s = BuildStatic(c->object())) built.push_back(s);
        });
        AddStatics(built);
        hinges.ForEach([&](HingeJoint* h) {
            if (!joints.count(h)) BuildJoint(*h);
        });
    }

    // Objects moved by code since the last sync are teleported in the simulation.
    void SyncFromObjects() {
        const Scene* scene = nullptr;
        if (!bodies.empty()) scene = &bodies.begin()->second->owner->scene();
        else if (!statics.empty()) scene = &statics.begin()->second->object->scene();
        if (!scene) return;
        if (scene == epochScene && scene->transformEpoch() == syncedEpoch) return;
        epochScene = scene;
        syncedEpoch = scene->transformEpoch();
        for (auto& [r, b] : bodies) {
            bool moved = false;
            for (auto& placed : b->shapes.below) {
                uint64_t pv = ChainVersion(placed.collider->object());
                if (pv == placed.version) continue;
                placed.version = pv;
                b->shapes.compound->updateChildTransform(placed.child, PlaceIn(*placed.collider, r->object()));
                moved = true;
            }
            if (moved) {
                b->rb->activate(true);  // its shape changed: contacts are found afresh
                world.updateSingleAabb(b->rb.get());
                ++collisionVersion;
            }
            uint64_t v = ChainVersion(r->object());
            if (v == b->syncedVersion) continue;
            b->syncedVersion = v;
            btTransform t = WorldTransform(r->object());
            Disturb(*b->rb);
            b->rb->setWorldTransform(t);
            b->rb->setInterpolationWorldTransform(t);
            b->rb->activate(true);
            world.updateSingleAabb(b->rb.get());
            ++collisionVersion;
        }
        for (auto& [o, s] : statics) {
            uint64_t v = ChainVersion(*o);
            if (v == s->syncedVersion) continue;
            s->syncedVersion = v;
            Disturb(*s->co);
            s->co->setWorldTransform(WorldTransform(*o));
            world.updateSingleAabb(s->co.get());
            Disturb(*s->co);
            ++collisionVersion;
        }
    }

    void WriteBack() {
        for (auto& [r, b] : bodies) {
            if (r->kinematic || b->rb->getInvMass() == 0 || !b->rb->isActive()) continue;
            const btTransform& t = b->rb->getWorldTransform();
            r->object().SetPositionAndRotation(FromBt(t.getOrigin()), FromBt(t.getRotation()));
            b->syncedVersion = ChainVersion(r->object());
            // The colliders below moved with the body, not relative to it.
            for (auto& placed : b->shapes.below) placed.version = ChainVersion(placed.collider->object());
        }
        if (epochScene) syncedEpoch = epochScene->transformEpoch();
    }

    // --- Joint settings ---

    void Apply(Joint& j) {
        HingeJoint& h = *j.owner;
        auto* c = j.c.get();
        const float s = j.sign;
        const HingeMotor m = h.motor_;
        c->enableMotor(kHingeAxis, h.useMotor_ && !j.motorSuppressed);
        c->setTargetVelocity(kHingeAxis, s * m.targetVelocity * kDegToRad);
        c->setMaxMotorForce(kHingeAxis, m.force);
        const HingeSpring sp = h.spring_;
        c->enableSpring(kHingeAxis, h.useSpring_);
        c->setStiffness(kHingeAxis, sp.spring, false);
        c->setDamping(kHingeAxis, sp.damper, false);
        c->setEquilibriumPoint(kHingeAxis, s * sp.targetPosition * kDegToRad);
        const HingeLimits l = h.limits_;
        if (h.useLimits_) {
            float a = s * l.min * kDegToRad, b = s * l.max * kDegToRad;
            c->setLimit(kHingeAxis, std::min(a, b), std::max(a, b));
            c->setBounce(kHingeAxis, l.bounciness);
        } else {
            c->setLimit(kHingeAxis, 1, -1);  // lower above upper: free
            c->setBounce(kHingeAxis, 0);
        }
        j.own->rb->activate(true);
        if (j.connected) j.connected->rb->activate(true);
    }

    static void PreTick(btDynamicsWorld* w, btScalar) {
        auto* self = static_cast<Impl*>(w->getWorldUserInfo());
        for (auto& [h, jp] : self->joints) {
            Joint& j = *jp;
            // Not solved while asleep; the step that wakes the body comes through here first.
            if (!j.own->rb->isActive() && (!j.connected || !j.connected->rb->isActive())) continue;
            float v = AxisVelocityDeg(j);
            if (h->useLimits_)
                j.c->setBounce(kHingeAxis, std::fabs(v) < h->limits_.bounceMinVelocity ? 0.0f : h->limits_.bounciness);
            if (h->useMotor_ && h->motor_.freeSpin) {
                // A free-spinning motor only pushes: past its target speed it lets go.
                float target = h->motor_.targetVelocity;
                bool beyond = target >= 0 ? v > target : v < target;
                if (beyond != j.motorSuppressed) {
                    j.motorSuppressed = beyond;
                    j.c->enableMotor(kHingeAxis, !beyond);
                }
            } else if (j.motorSuppressed) {
                j.motorSuppressed = false;
                j.c->enableMotor(kHingeAxis, h->useMotor_);
            }
        }
    }

};

// --- PhysicsWorld ---

PhysicsWorld::PhysicsWorld() : impl_(std::make_unique<Impl>()) { impl_->world.setWorldUserInfo(impl_.get()); }

PhysicsWorld::~PhysicsWorld() {
    for (auto& [r, b] : impl_->bodies) r->body_ = nullptr;
    for (auto& [h, j] : impl_->joints) h->joint_ = nullptr;
}

Vec3 PhysicsWorld::gravity() const { return impl_->gravity; }

void PhysicsWorld::SetGravity(Vec3 g) {
    impl_->gravity = g;
    impl_->world.setGravity(ToBt(g));
    for (auto& [r, b] : impl_->bodies) {
        const btVector3 own = r->gravity ? ToBt(g) : btVector3(0, 0, 0);
        if (own == b->rb->getGravity()) continue;
        b->rb->setGravity(own);
        b->rb->activate(true);  // a sleeping body would hang in the air
    }
}

void PhysicsWorld::SetQueriesHitTriggers(bool on) { queriesHitTriggers_ = on; }

namespace {
struct NearestRay final : btCollisionWorld::ClosestRayResultCallback {
    bool hitTriggers;
    NearestRay(const btVector3& from, const btVector3& to, bool triggers)
        : ClosestRayResultCallback(from, to), hitTriggers(triggers) {}
    // Every shape here is a compound; the child index says which collider was hit.
    btScalar addSingleResult(btCollisionWorld::LocalRayResult& r, bool normalInWorldSpace) override {
        const btCollisionShape* shape = r.m_collisionObject->getCollisionShape();
        if (shape->isCompound() && r.m_localShapeInfo) {
            int child = r.m_localShapeInfo->m_triangleIndex;
            auto* compound = static_cast<const btCompoundShape*>(shape);
            if (child >= 0 && child < compound->getNumChildShapes()) {
                int flags = compound->getChildShape(child)->getUserIndex();
                if ((flags & kChildIgnoresRays) || ((flags & kChildIsTrigger) && !hitTriggers))
                    return m_closestHitFraction;  // passes through
            }
        }
        return ClosestRayResultCallback::addSingleResult(r, normalInWorldSpace);
    }
};
}  // namespace

bool PhysicsWorld::Raycast(const Ray& ray, RayHit& hit) {
    Impl& m = *impl_;
    ++stats_.raycasts;
    m.Prepare();
    m.SyncFromObjects();
    for (auto& c : m.rayCache) {
        if (c.version == m.collisionVersion && c.hitTriggers == queriesHitTriggers_ &&
            c.ray.origin == ray.origin && c.ray.direction == ray.direction) {
            ++stats_.raycastCacheHits;
            if (c.found) hit = c.hit;
            return c.found;
        }
    }
    Vec3 dir = Normalize(ray.direction);
    btVector3 from = ToBt(ray.origin), to = ToBt(ray.origin + dir * kRayLength);
    NearestRay cb(from, to, queriesHitTriggers_);
    m.world.rayTest(from, to, cb);
    Impl::CachedRay& entry = m.rayCache[m.rayCacheNext];
    m.rayCacheNext = (m.rayCacheNext + 1) % m.rayCache.size();
    entry.ray = ray;
    entry.version = m.collisionVersion;
    entry.hitTriggers = queriesHitTriggers_;
    entry.found = cb.hasHit();
    if (entry.found) {
        entry.hit.object = static_cast<SceneObject*>(cb.m_collisionObject->getUserPointer());
        entry.hit.point = FromBt(cb.m_hitPointWorld);
        entry.hit.normal = FromBt(cb.m_hitNormalWorld);
        entry.hit.distance = float(cb.m_closestHitFraction) * kRayLength;
        hit = entry.hit;
    }
    return entry.found;
}

void PhysicsWorld::Step(float dt) {
    Impl& m = *impl_;
    m.Prepare();
    m.SyncFromObjects();
    m.WakeDisturbed();
    // With every body asleep a step moves nothing and finds no new contact (sleeping pairs
    // are not collided), yet Bullet still walks its broadphase, islands and bodies: a
    // resting keyboard skips it. Whatever wakes a body does so before the next step.
    const bool anyMoving = std::any_of(m.bodies.begin(), m.bodies.end(), [](const auto& entry) {
        const btRigidBody& rb = *entry.second->rb;
        return entry.first->kinematic || (rb.isActive() && rb.getInvMass() != 0);
    });
    if (anyMoving) {
        m.world.stepSimulation(dt, 0, dt);
        m.WriteBack();
    } else {
        ++stats_.restingSteps;
    }
    ++m.collisionVersion;
    ++stats_.steps;
}

void PhysicsWorld::Add(RigidBody& body) {
    if (body.registered_) return;
    body.registered_ = true;
    impl_->rigidBodies.Add(&body);
    impl_->bodyOn.emplace(&body.object(), &body);
    // Colliders on it and below it that were static now belong to it (a walk of its subtree,
    // not of every static body: a scene of many bodies and statics loads in linear time).
    std::vector<SceneObject*> pending{&body.object()};
    while (!pending.empty()) {
        SceneObject* o = pending.back();
        pending.pop_back();
        if (o != &body.object() && impl_->bodyOn.count(o)) continue;  // a body of its own
        if (auto it = impl_->statics.find(o); it != impl_->statics.end()) {
            impl_->Disturb(*it->second->co);
            impl_->world.removeCollisionObject(it->second->co.get());
            impl_->statics.erase(it);
            ++impl_->collisionVersion;
        }
        pending.insert(pending.end(), o->children().begin(), o->children().end());
    }
    impl_->dirty = true;
}

void PhysicsWorld::Remove(RigidBody& body) {
    if (!body.registered_) return;
    body.registered_ = false;
    impl_->rigidBodies.Remove(&body);
    auto [first, last] = impl_->bodyOn.equal_range(&body.object());
    for (auto it = first; it != last; ++it)
        if (it->second == &body) {
            impl_->bodyOn.erase(it);
            break;
        }
    impl_->DestroyBody(body);
    impl_->dirty = true;
}

void PhysicsWorld::Add(Collider& collider) {
    if (collider.registered_) return;
    collider.registered_ = true;
    impl_->colliders.Add(&collider);
    if (RigidBody* r = impl_->OwningBody(collider)) impl_->DestroyBody(*r);  // rebuilt with the new shape
    else impl_->DestroyStatic(collider.object());
    impl_->dirty = true;
}

void PhysicsWorld::Remove(Collider& collider) {
    if (!collider.registered_) return;
    collider.registered_ = false;
    impl_->colliders.Remove(&collider);
    if (RigidBody* r = impl_->OwningBody(collider)) impl_->DestroyBody(*r);
    impl_->DestroyStatic(collider.object());
    impl_->dirty = true;
}

void PhysicsWorld::Add(HingeJoint& joint) {
    if (joint.registered_) return;
    joint.registered_ = true;
    impl_->hinges.Add(&joint);
    impl_->dirty = true;
}

void PhysicsWorld::Remove(HingeJoint& joint) {
    if (!joint.registered_) return;
    joint.registered_ = false;
    impl_->hinges.Remove(&joint);
    impl_->DestroyJoint(joint);
}

void PhysicsWorld::Apply(HingeJoint& joint) {
    auto it = impl_->joints.find(&joint);
    if (it != impl_->joints.end()) impl_->Apply(*it->second);
}

// --- Components ---

static PhysicsWorld& WorldOf(const Component& c) { return c.scene().runtime().physics(); }

void RigidBody::Describe(Fields<RigidBody>& f) {
    f.Add("mass", &RigidBody::mass);
    f.Add("drag", &RigidBody::drag);
    f.Add("angularDrag", &RigidBody::angularDrag);
    f.Add("gravity", &RigidBody::gravity);
    f.Add("kinematic", &RigidBody::kinematic);
    f.Add("lockRotationX", &RigidBody::lockRotationX);
    f.Add("lockRotationY", &RigidBody::lockRotationY);
    f.Add("lockRotationZ", &RigidBody::lockRotationZ);
    f.Add("lockPositionX", &RigidBody::lockPositionX);
    f.Add("lockPositionY", &RigidBody::lockPositionY);
    f.Add("lockPositionZ", &RigidBody::lockPositionZ);
    f.Add("collisionGroup", &RigidBody::collisionGroup);
}

namespace {
[[noreturn]] void Refuse(const std::string& field, const std::string& value, const std::string& why) {
    throw SettingError("field '" + field + "' is " + value + ": " + why);
}
std::string ListText(Vec3 v) {
    return "[" + detail::FormatNumber(v.x) + ", " + detail::FormatNumber(v.y) + ", " + detail::FormatNumber(v.z) + "]";
}
}  // namespace

void RigidBody::CheckSettings() const {
    if (!kinematic && !(mass > 0))
        Refuse("mass", detail::FormatNumber(mass),
               "a body that moves needs a mass above 0 (one that stays put is kinematic, or has no RigidBody)");
    if (!kinematic)
        detail::CheckRange("mass", mass, limits::kMinMass, limits::kMaxSetting,
                           "a body that moves weighs from " + detail::FormatNumber(limits::kMinMass) + " to " +
                               detail::FormatNumber(limits::kMaxSetting) + " (the simulation divides by it)");
    detail::CheckRange("drag", drag, 0, 1, "a drag is the fraction of velocity lost per second, 0 to 1");
    detail::CheckRange("angularDrag", angularDrag, 0, 1, "a drag is the fraction of velocity lost per second, 0 to 1");
}

void RigidBody::HandleEnable() { WorldOf(*this).Add(*this); }
void RigidBody::HandleDisable() { WorldOf(*this).Remove(*this); }
RigidBody::~RigidBody() {
    if (registered_) WorldOf(*this).Remove(*this);
}

void RigidBody::SetGravity(bool on) {
    gravity = on;
    if (body_) {
        body_->rb->setGravity(on ? ToBt(WorldOf(*this).gravity()) : btVector3(0, 0, 0));
        body_->rb->activate(true);
    }
}

void RigidBody::AddLocalForce(Vec3 localForce) { AddForce(Rotate(object().rotation(), localForce)); }

void RigidBody::AddForce(Vec3 worldForce) {
    if (!body_) return;
    body_->rb->applyCentralForce(ToBt(worldForce));
    if (worldForce.x != 0 || worldForce.y != 0 || worldForce.z != 0) body_->rb->activate(true);
}

Vec3 RigidBody::linearVelocity() const { return body_ ? FromBt(body_->rb->getLinearVelocity()) : Vec3{}; }

void RigidBody::SetLinearVelocity(Vec3 v) {
    if (!body_) return;
    btVector3 bv = ToBt(v);
    if (bv != body_->rb->getLinearVelocity()) body_->rb->activate(true);
    body_->rb->setLinearVelocity(bv);
}

Vec3 RigidBody::angularVelocity() const { return body_ ? FromBt(body_->rb->getAngularVelocity()) : Vec3{}; }

void RigidBody::WakeUp() {
    if (body_) body_->rb->activate(true);
}

bool RigidBody::awake() const { return body_ && body_->rb->isActive(); }

void Collider::HandleEnable() { WorldOf(*this).Add(*this); }
void Collider::HandleDisable() { WorldOf(*this).Remove(*this); }
Collider::~Collider() {
    if (registered_) WorldOf(*this).Remove(*this);
}

void BoxCollider::Describe(Fields<BoxCollider>& f) {
    f.AddWith<Vec3>("center", [](BoxCollider& c) -> Vec3& { return c.center; });
    f.Add("size", &BoxCollider::size);
    f.AddWith<bool>("trigger", [](BoxCollider& c) -> bool& { return c.trigger; });
    f.AddWith<bool>("ignoreRays", [](BoxCollider& c) -> bool& { return c.ignoreRays; });
}

void BoxCollider::CheckSettings() const {
    if (!(size.x > 0 && size.y > 0 && size.z > 0)) Refuse("size", ListText(size), "every side of a box is longer than 0");
}

void SphereCollider::CheckSettings() const {
    if (!(radius > 0)) Refuse("radius", detail::FormatNumber(radius), "a sphere's radius is above 0");
}

void SphereCollider::Describe(Fields<SphereCollider>& f) {
    f.AddWith<Vec3>("center", [](SphereCollider& c) -> Vec3& { return c.center; });
    f.Add("radius", &SphereCollider::radius);
    f.AddWith<bool>("trigger", [](SphereCollider& c) -> bool& { return c.trigger; });
    f.AddWith<bool>("ignoreRays", [](SphereCollider& c) -> bool& { return c.ignoreRays; });
}

void HingeJoint::Describe(Fields<HingeJoint>& f) {
    f.Add("anchor", &HingeJoint::anchor);
    f.Add("axis", &HingeJoint::axis);
    f.Add("connectedBody", &HingeJoint::connectedBody);
    f.AddWith<float>("motor.targetVelocity", [](HingeJoint& h) -> float& { return h.motor_.targetVelocity; });
    f.AddWith<float>("motor.force", [](HingeJoint& h) -> float& { return h.motor_.force; });
    f.AddWith<bool>("motor.freeSpin", [](HingeJoint& h) -> bool& { return h.motor_.freeSpin; });
    f.AddWith<float>("spring.spring", [](HingeJoint& h) -> float& { return h.spring_.spring; });
    f.AddWith<float>("spring.damper", [](HingeJoint& h) -> float& { return h.spring_.damper; });
    f.AddWith<float>("spring.targetPosition", [](HingeJoint& h) -> float& { return h.spring_.targetPosition; });
    f.AddWith<float>("limits.min", [](HingeJoint& h) -> float& { return h.limits_.min; });
    f.AddWith<float>("limits.max", [](HingeJoint& h) -> float& { return h.limits_.max; });
    f.AddWith<float>("limits.bounciness", [](HingeJoint& h) -> float& { return h.limits_.bounciness; });
    f.AddWith<float>("limits.bounceMinVelocity", [](HingeJoint& h) -> float& { return h.limits_.bounceMinVelocity; });
    f.AddWith<float>("limits.contactDistance", [](HingeJoint& h) -> float& { return h.limits_.contactDistance; });
    f.AddWith<bool>("useMotor", [](HingeJoint& h) -> bool& { return h.useMotor_; });
    f.AddWith<bool>("useSpring", [](HingeJoint& h) -> bool& { return h.useSpring_; });
    f.AddWith<bool>("useLimits", [](HingeJoint& h) -> bool& { return h.useLimits_; });
}

void HingeJoint::CheckSettings() const {
    auto num = [](float v) { return detail::FormatNumber(v); };
    if (axis.x == 0 && axis.y == 0 && axis.z == 0) Refuse("axis", ListText(axis), "a hinge turns about an axis with a direction");
    if (RigidBody* other = connectedBody.TryGet(); other && &other->object() == &object())
        Refuse("connectedBody", "'" + object().name() + "'",
               "the hinge's own object; a hinge joins its body to another one, or to the world when left out");
    if (motor_.force < 0) Refuse("motor.force", num(motor_.force), "a motor's force is 0 or more");
    if (spring_.spring < 0) Refuse("spring.spring", num(spring_.spring), "a spring's stiffness is 0 or more");
    if (spring_.damper < 0) Refuse("spring.damper", num(spring_.damper), "a damper is 0 or more");
    if (limits_.min > limits_.max)
        throw SettingError("fields 'limits.min' (" + num(limits_.min) + ") and 'limits.max' (" + num(limits_.max) +
                           ") are reversed: min must not be above max");
    if (!(limits_.bounciness >= 0 && limits_.bounciness <= 1))
        Refuse("limits.bounciness", num(limits_.bounciness), "a bounciness lies from 0 to 1");
    const double a = limits::kMaxHingeAngle;
    const std::string turn = "a hinge angle lies within ±" + num(float(a)) + " degrees";
    detail::CheckRange("spring.targetPosition", spring_.targetPosition, -a, a, turn);
    detail::CheckRange("limits.min", limits_.min, -a, a, turn);
    detail::CheckRange("limits.max", limits_.max, -a, a, turn);
}

void HingeJoint::HandleEnable() { WorldOf(*this).Add(*this); }
void HingeJoint::HandleDisable() { WorldOf(*this).Remove(*this); }
HingeJoint::~HingeJoint() {
    if (registered_) WorldOf(*this).Remove(*this);
}

void HingeJoint::Changed() {
    if (joint_) WorldOf(*this).Apply(*this);
}

void HingeJoint::SetMotor(const HingeMotor& m) {
    motor_ = m;
    Changed();
}
void HingeJoint::SetSpring(const HingeSpring& s) {
    spring_ = s;
    Changed();
}
void HingeJoint::SetLimits(const HingeLimits& l) {
    if (l.min > l.max)
        throw OperationFailed("hinge limits reversed: min " + detail::FormatNumber(l.min) + " is above max " +
                              detail::FormatNumber(l.max));
    limits_ = l;
    Changed();
}
void HingeJoint::SetUseMotor(bool on) {
    ++motorSwitchWrites_;
    if (on == useMotor_) return;
    useMotor_ = on;
    Changed();
}
void HingeJoint::SetUseSpring(bool on) {
    useSpring_ = on;
    Changed();
}
void HingeJoint::SetUseLimits(bool on) {
    useLimits_ = on;
    Changed();
}

float HingeJoint::angle() const {
    if (!joint_) return 0;
    joint_->c->calculateTransforms();
    return joint_->sign * float(joint_->c->getAngle(0)) * kRadToDeg;
}

float HingeJoint::velocity() const { return joint_ ? AxisVelocityDeg(*joint_) : 0; }

int PhysicsWorld::bodyCount() const { return impl_->world.getNumCollisionObjects(); }
int PhysicsWorld::jointCount() const { return impl_->world.getNumConstraints(); }
int PhysicsWorld::overlappingPairCount() const { return impl_->world.getPairCache()->getNumOverlappingPairs(); }

int PhysicsWorld::deepestTree() const {
    int deepest = 0;
    for (const btDbvt& tree : impl_->broadphase.m_sets) deepest = std::max(deepest, btDbvt::maxdepth(tree.m_root));
    auto compound = [&](const ShapeSet& set) {
        if (const btDbvt* tree = set.compound->getDynamicAabbTree()) deepest = std::max(deepest, btDbvt::maxdepth(tree->m_root));
    };
    for (auto& [r, b] : impl_->bodies) compound(b->shapes);
    for (auto& [o, s] : impl_->statics) compound(s->shapes);
    return deepest;
}

}  // namespace tp
