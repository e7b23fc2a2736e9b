// Ray casts, as touch picking uses them: nearest hit, which object answers, colliders set
// aside from rays, triggers, and the cache of repeated rays.
#include <functional>
#include <string>

#include "platform/physics/physics_world.h"
#include "platform/scene/near_test_util.h"
#include "support/piano_fixture.h"

namespace tp::testing {
namespace {

// Hits come back as a fraction of a very long ray.
constexpr float kHitTol = 1e-3f;

class Rays : public ::testing::Test {
protected:
    SceneObject& Box(const std::string& name, Vec3 position, Vec3 size = {1, 1, 1}, SceneObject* parent = nullptr) {
        SceneObject& o = f.scene->CreateObject(name, parent);
        if (parent) o.SetLocalPosition(position);
        else o.SetPosition(position);
        o.AddComponent<BoxCollider>().size = size;
        return o;
    }
    RigidBody& Body(SceneObject& o) {
        auto& b = o.AddComponent<RigidBody>();
        b.gravity = false;
        return b;
    }
    bool Cast(const Ray& r) {
        hit = {};
        return f.rt.physics().Raycast(r, hit);
    }
    std::string HitName() const { return hit.object ? hit.object->name() : "(nothing)"; }

    PianoFixture f;
    RayHit hit;
};

TEST_F(Rays, NearestHitAlongTheRay) {
    Box("Near", {0, 0, 5});
    Box("Far", {0, 0, 10});
    f.Run(1);

    ASSERT_TRUE(Cast({{0, 0, 0}, kForward}));
    EXPECT_EQ(HitName(), "Near");
    EXPECT_TRUE(Near(hit.point, {0, 0, 4.5f}, kHitTol));
    EXPECT_TRUE(Near(hit.normal, {0, 0, -1}, 1e-3f));
    EXPECT_NEAR(hit.distance, 4.5f, kHitTol);

    // From the other side, and with a direction that is not unit length.
    ASSERT_TRUE(Cast({{0.2f, -0.3f, 20}, {0, 0, -3}}));
    EXPECT_EQ(HitName(), "Far");
    EXPECT_TRUE(Near(hit.point, {0.2f, -0.3f, 10.5f}, kHitTol));
    EXPECT_TRUE(Near(hit.normal, {0, 0, 1}, 1e-3f));
    EXPECT_NEAR(hit.distance, 9.5f, kHitTol);

    EXPECT_FALSE(Cast({{0, 0, 0}, kRight}));
    EXPECT_EQ(hit.object, nullptr);
    EXPECT_FALSE(Cast({{0, 0, 0}, {0, 0, -1}}));  // everything is behind the origin
}

TEST_F(Rays, HitNamesTheObjectThatCarriesTheBody) {
    SceneObject& key = f.scene->CreateObject("Key");
    key.SetPosition({0, 0, 5});
    Body(key);
    Box("Key Cap", {2, 0, 0}, {1, 1, 1}, &key);  // no body of its own: part of Key
    SceneObject& loose = Box("Loose", {-2, 0, 0}, {1, 1, 1}, &key);
    Body(loose);  // a body of its own
    SceneObject& shelf = f.scene->CreateObject("Shelf");
    Box("Board", {0, 3, 5}, {1, 1, 1}, &shelf);  // static, no body anywhere above
    f.Run(1);

    struct Case {
        Vec3 from;
        const char* object;
    };
    for (const Case& c : {Case{{2, 0, 0}, "Key"}, Case{{-2, 0, 0}, "Loose"}, Case{{0, 3, 0}, "Board"}}) {
        SCOPED_TRACE(c.object);
        ASSERT_TRUE(Cast({c.from, kForward}));
        EXPECT_EQ(HitName(), c.object);
        EXPECT_NEAR(hit.point.z, 4.5f, kHitTol);
    }
    EXPECT_FALSE(Cast({{0, 0, 0}, kForward}));  // Key itself has no collider at its origin
}

// A flagged collider in front (z 4.5 to 5.5) and a plain one behind (9.5 to 10.5), on two
// static objects or on one body.
struct FlaggedCase {
    const char* what;
    bool sameBody;
    bool ignoreRays;  // the front collider's flag; else it is a trigger
    bool hitTriggers;
    float hitZ;
};

void ExpectRayThroughFlagged(const FlaggedCase& c) {
    SCOPED_TRACE(c.what);
    PianoFixture g;
    Collider* front;
    if (c.sameBody) {
        SceneObject& gate = g.scene->CreateObject("Gate");
        gate.AddComponent<RigidBody>().gravity = false;
        auto& a = gate.AddComponent<BoxCollider>();
        a.center = {0, 0, 5};
        gate.AddComponent<BoxCollider>().center = {0, 0, 10};
        front = &a;
    } else {
        SceneObject& a = g.scene->CreateObject("Front");
        a.SetPosition({0, 0, 5});
        front = &a.AddComponent<BoxCollider>();
        g.scene->CreateObject("Back").SetPosition({0, 0, 10});
        g.Find("Back").AddComponent<BoxCollider>();
    }
    front->ignoreRays = c.ignoreRays;
    front->trigger = !c.ignoreRays;
    g.rt.physics().SetQueriesHitTriggers(c.hitTriggers);
    g.Run(1);
    RayHit h;
    ASSERT_TRUE(g.rt.physics().Raycast({{0, 0, 0}, kForward}, h));
    EXPECT_NEAR(h.point.z, c.hitZ, kHitTol);
    if (!c.sameBody) {
        EXPECT_EQ(h.object->name(), c.hitZ < 5 ? "Front" : "Back");
    }
}

TEST(RayFilters, RaysPassThroughCollidersSetAsideAndThroughTriggersWhenAsked) {
    EXPECT_TRUE(PianoFixture().rt.physics().queriesHitTriggers());  // on unless turned off
    for (const FlaggedCase& c : {
             FlaggedCase{"set aside from rays", false, true, true, 9.5f},
             FlaggedCase{"trigger, rays hit triggers", false, false, true, 4.5f},
             FlaggedCase{"trigger, rays skip triggers", false, false, false, 9.5f},
             FlaggedCase{"one body: trigger, rays hit triggers", true, false, true, 4.5f},
         })
        ExpectRayThroughFlagged(c);
}

TEST(RayFilters, FlaggedColliderOnABodyWithAPlainColliderLetsRaysThrough) {
    for (const FlaggedCase& c : {
             FlaggedCase{"one body: set aside from rays", true, true, true, 9.5f},
             FlaggedCase{"one body: trigger, rays skip triggers", true, false, false, 9.5f},
         })
        ExpectRayThroughFlagged(c);
}

// Two static boxes on the axis (Near is a trigger), a body at x 3 whose collider is on a
// child, and a static collider under a plain parent at x -3.
struct CacheCase {
    const char* what;
    Vec3 from;
    std::function<void(PianoFixture&)> change;
    const char* before;
    const char* after;
    float afterZ;
};

void ExpectCachedUntilChanged(const CacheCase& c) {
    SCOPED_TRACE(c.what);
    PianoFixture f;
    SceneObject& near = f.scene->CreateObject("Near");
    near.SetPosition({0, 0, 5});
    near.AddComponent<BoxCollider>().trigger = true;
    SceneObject& far = f.scene->CreateObject("Far");
    far.SetPosition({0, 0, 10});
    far.AddComponent<BoxCollider>().size = {20, 20, 1};
    SceneObject& body = f.scene->CreateObject("Body");
    body.SetPosition({3, 0, 0});
    body.AddComponent<RigidBody>().gravity = false;
    SceneObject& cap = f.scene->CreateObject("Cap", &body);
    cap.SetLocalPosition({0, 0, 5});
    cap.AddComponent<BoxCollider>();
    SceneObject& stand = f.scene->CreateObject("Stand");
    SceneObject& shelf = f.scene->CreateObject("Shelf", &stand);
    shelf.SetLocalPosition({-3, 0, 5});
    shelf.AddComponent<BoxCollider>();
    f.Run(1);

    PhysicsWorld& w = f.rt.physics();
    const Ray ray{c.from, kForward};
    RayHit first, second, third;
    ASSERT_TRUE(w.Raycast(ray, first));
    EXPECT_EQ(first.object->name(), c.before);
    const uint64_t hits = w.stats().raycastCacheHits;
    ASSERT_TRUE(w.Raycast(ray, second));
    EXPECT_EQ(w.stats().raycastCacheHits, hits + 1);
    EXPECT_EQ(second.object, first.object);
    EXPECT_TRUE(Near(second.point, first.point, 1e-6f));

    c.change(f);
    ASSERT_TRUE(w.Raycast(ray, third));
    EXPECT_EQ(third.object->name(), c.after);
    EXPECT_NEAR(third.point.z, c.afterZ, kHitTol);
    // And still right once the simulation has stepped.
    f.Run(1);
    ASSERT_TRUE(w.Raycast(ray, third));
    EXPECT_EQ(third.object->name(), c.after);
    EXPECT_NEAR(third.point.z, c.afterZ, kHitTol);
}

TEST(RayCache, RepeatedRayIsCachedAndAnyChangeGivesTheNewAnswer) {
    const CacheCase cases[] = {
        {"static collider moved by code", {0, 0, 0}, [](PianoFixture& f) { f.Find("Near").SetPosition({0, 0, 7}); },
         "Near", "Near", 6.5f},
        {"static collider disabled", {0, 0, 0},
         [](PianoFixture& f) { f.Find("Near").FindComponent<BoxCollider>()->SetEnabled(false); }, "Near", "Far", 9.5f},
        {"trigger setting changed", {0, 0, 0}, [](PianoFixture& f) { f.rt.physics().SetQueriesHitTriggers(false); },
         "Near", "Far", 9.5f},
        {"body moved by code", {3, 0, 0}, [](PianoFixture& f) { f.Find("Body").SetPosition({3, 0, 2}); }, "Body",
         "Body", 6.5f},
        {"parent of a static collider moved", {-3, 0, 0},
         [](PianoFixture& f) { f.Find("Stand").SetPosition({0, 0, -3}); }, "Shelf", "Shelf", 1.5f},
    };
    for (const CacheCase& c : cases) ExpectCachedUntilChanged(c);
}

TEST(RayCache, ColliderOnABodysChildMovedByCodeGivesTheNewAnswer) {
    ExpectCachedUntilChanged({"collider on a body's child moved by code", {3, 0, 0},
                              [](PianoFixture& f) { f.Find("Cap").SetLocalPosition({0, 0, 2}); }, "Body", "Body",
                              1.5f});
}

}  // namespace
}  // namespace tp::testing
