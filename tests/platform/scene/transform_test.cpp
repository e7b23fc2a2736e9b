// World and local transforms through a parent chain, and the Euler convention every
// component's scene data is written in.
#include <cmath>
#include <cstring>
#include <functional>
#include <random>

#include "platform/physics/physics_world.h"
#include "platform/scene/near_test_util.h"
#include "support/piano_fixture.h"

namespace tp::testing {
namespace {

constexpr float kTol = 1e-4f;

// Parent at (1, 2, 3), yawed 90 degrees (its forward is world +x) and scaled.
class Transform : public ::testing::Test {
protected:
    void SetUp() override {
        parent.SetPosition({1, 2, 3});
        parent.SetLocalRotationDegrees({0, 90, 0});
        parent.SetLocalScale({2, 3, 0.5f});
    }
    PianoFixture f;
    SceneObject& parent = f.scene->CreateObject("Parent");
};

TEST_F(Transform, ParentRotationAndScaleMapLocalPointsToWorld) {
    // Local x is world -z after the yaw, stretched by 2; local z is world +x, halved.
    EXPECT_TRUE(Near(parent.TransformPoint({1, 0, 0}), {1, 2, 1}, kTol));
    EXPECT_TRUE(Near(parent.TransformPoint({0, 1, 0}), {1, 5, 3}, kTol));
    EXPECT_TRUE(Near(parent.TransformPoint({0, 0, 4}), {3, 2, 3}, kTol));
    for (Vec3 p : {Vec3{0, 0, 0}, Vec3{-3, 7, 0.25f}, Vec3{10, -4, 2}}) {
        SCOPED_TRACE(Str(p));
        EXPECT_TRUE(Near(parent.InverseTransformPoint(parent.TransformPoint(p)), p, kTol));
        EXPECT_TRUE(Near(parent.TransformPoint(parent.InverseTransformPoint(p)), p, kTol));
    }
}

TEST_F(Transform, WorldSettersUnderATransformedParentLandWhereAsked) {
    SceneObject& middle = f.scene->CreateObject("Middle", &parent);
    middle.SetLocalPosition({0.5f, -1, 2});
    middle.SetLocalRotationDegrees({30, 0, 15});
    SceneObject& child = f.scene->CreateObject("Child", &middle);

    const Vec3 target{-4, 0.5f, 9};
    const Quat turn = FromEuler(10, 200, -35);
    child.SetPosition(target);
    child.SetRotation(turn);
    EXPECT_TRUE(Near(child.position(), target, kTol));
    EXPECT_NEAR(std::fabs(Dot(child.rotation(), turn)), 1.0f, 1e-5f);
    // The local values are relative to the parent, not copies of the world values.
    EXPECT_TRUE(Near(child.localPosition(), middle.InverseTransformPoint(target), kTol));
    EXPECT_FALSE(Near(child.localPosition(), target, 0.1f));

    child.SetPositionAndRotation({1, 1, 1}, Quat::Identity());
    EXPECT_TRUE(Near(child.position(), {1, 1, 1}, kTol));
    EXPECT_TRUE(Near(child.forward(), kForward, kTol));
    // Moving the parent carries the child.
    parent.SetPosition(parent.position() + Vec3{0, 5, 0});
    EXPECT_TRUE(Near(child.position(), {1, 6, 1}, kTol));
}

TEST_F(Transform, ReparentingKeepsTheWorldPoseOrTheLocalValues) {
    SceneObject& o = f.scene->CreateObject("Loose");
    o.SetPosition({4, 5, 6});
    o.SetLocalRotationDegrees({0, 0, 45});
    const Quat world = o.rotation();

    o.SetParent(&parent, true);
    EXPECT_TRUE(Near(o.position(), {4, 5, 6}, kTol));
    EXPECT_NEAR(std::fabs(Dot(o.rotation(), world)), 1.0f, 1e-5f);

    SceneObject& p = f.scene->CreateObject("Other");
    p.SetPosition({0, 10, 0});
    const Vec3 local = o.localPosition();
    o.SetParent(&p, false);
    EXPECT_TRUE(Near(o.localPosition(), local, kTol));
    EXPECT_TRUE(Near(o.position(), Vec3{0, 10, 0} + local, kTol));
    EXPECT_EQ(parent.children().size(), 0u);
    ASSERT_EQ(p.children().size(), 1u);
    EXPECT_EQ(p.children()[0], &o);
}

// World values are cached: after any mix of local changes, reparenting and reads, every
// object's world pose equals a fresh walk down from its root, and a world version that reads
// the same as before means the pose has not moved since.
TEST(WorldCache, AgreesWithAFreshWalkAfterAnyChange) {
    struct Pose {
        Vec3 position;
        Quat rotation;
        Vec3 scale;
    };
    auto walk = [](const SceneObject& o) {
        std::vector<const SceneObject*> chain;
        for (const SceneObject* p = &o; p; p = p->parent()) chain.push_back(p);
        Pose w{{}, Quat::Identity(), {1, 1, 1}};
        for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
            const SceneObject& p = **it;
            w.position = w.position + Rotate(w.rotation, Scale(w.scale, p.localPosition()));
            w.rotation = w.rotation * p.localRotation();
            w.scale = Scale(w.scale, p.localScale());
        }
        return w;
    };
    PianoFixture f;
    std::vector<SceneObject*> objects;
    for (int i = 0; i < 12; ++i) objects.push_back(&f.scene->CreateObject("O" + std::to_string(i)));
    std::vector<uint64_t> version(objects.size(), ~uint64_t(0));  // no reading yet
    std::vector<Pose> atVersion(objects.size());
    std::mt19937 random(7);
    auto pick = [&] { return objects[random() % objects.size()]; };
    auto number = [&] { return float(int(random() % 200) - 100) / 25; };
    for (int step = 0; step < 4000; ++step) {
        SceneObject& o = *pick();
        switch (random() % 7) {
            case 0: o.SetLocalPosition({number(), number(), number()}); break;
            case 1: o.SetLocalRotationDegrees({number() * 20, number() * 20, number() * 20}); break;
            case 2: o.SetLocalScale({1 + number() / 8, 1, 1 - number() / 8}); break;
            case 3: o.SetParent(random() % 4 ? pick() : nullptr, random() % 2); break;
            case 4: o.SetPosition({number(), number(), number()}); break;
            default: {
                // Reads only now and then, so changes pile up on objects already stale; some
                // read the version alone, as the physics does.
                SceneObject& r = *pick();
                size_t i = size_t(std::find(objects.begin(), objects.end(), &r) - objects.begin());
                Pose expected = walk(r);
                uint64_t v = r.worldVersion();
                if (random() % 2) {
                    ASSERT_TRUE(Near(r.position(), expected.position, 1e-3f)) << "step " << step;
                    ASSERT_NEAR(std::fabs(Dot(r.rotation(), expected.rotation)), 1.0f, 1e-4f) << "step " << step;
                    ASSERT_TRUE(Near(r.worldScale(), expected.scale, 1e-3f)) << "step " << step;
                }
                if (v == version[i]) {
                    ASSERT_TRUE(Near(expected.position, atVersion[i].position, 1e-5f)) << "step " << step;
                    ASSERT_NEAR(std::fabs(Dot(expected.rotation, atVersion[i].rotation)), 1.0f, 1e-6f) << "step " << step;
                }
                version[i] = v;
                atVersion[i] = expected;
            }
        }
    }
}

// What the simulation reads to tell a move by code: a set that stores the value already there
// (bit for bit) leaves the versions and the scene's count of changes alone, a set one unit in
// the last place away moves all three. The rotation has a -0 part, which the product of a turn
// by zero would make +0.
TEST(TransformChange, ASetOfTheCurrentValueIsNoChangeAndOneUlpIsOne) {
    // The last bit of a part flipped, or the value as it is.
    auto ulp = [](float v, bool nudge) { return nudge ? std::nextafter(v, 10.0f) : v; };
    struct Case {
        const char* setter;
        std::function<void(SceneObject&, bool nudge)> set;
    };
    const Case cases[] = {
        {"SetLocalPosition",
         [&](SceneObject& o, bool n) {
             Vec3 p = o.localPosition();
             o.SetLocalPosition({p.x, ulp(p.y, n), p.z});
         }},
        {"SetLocalRotation",
         [&](SceneObject& o, bool n) {
             Quat q = o.localRotation();
             o.SetLocalRotation({q.x, q.y, ulp(q.z, n), q.w});
         }},
        {"SetLocalScale",
         [&](SceneObject& o, bool n) {
             Vec3 s = o.localScale();
             o.SetLocalScale({ulp(s.x, n), s.y, s.z});
         }},
        {"SetPosition",
         [&](SceneObject& o, bool n) {
             Vec3 p = o.position();
             o.SetPosition({p.x, p.y, ulp(p.z, n)});
         }},
        {"SetRotation",
         [&](SceneObject& o, bool n) {
             Quat q = o.rotation();
             o.SetRotation({q.x, q.y, ulp(q.z, n), q.w});
         }},
        {"SetPositionAndRotation",
         [&](SceneObject& o, bool n) {
             Quat q = o.rotation();
             o.SetPositionAndRotation(o.position(), {q.x, q.y, ulp(q.z, n), q.w});
         }},
        // No ulp of an angle survives the product; a small turn stands for it.
        {"RotateLocal", [](SceneObject& o, bool n) { o.RotateLocal({0, n ? 0.01f : 0.0f, 0}); }},
    };
    for (const Case& c : cases) {
        for (bool nudge : {false, true}) {
            SCOPED_TRACE(std::string(c.setter) + (nudge ? ", one ulp off" : ", the current value"));
            PianoFixture f;
            SceneObject& o = f.scene->CreateObject("Root");  // world values are the local ones
            o.SetLocalPosition({0.1f, 2.3f, -4.7f});
            o.SetLocalRotation({-0.0f, 0.38f, 0.13f, 0.9f});
            o.SetLocalScale({2, 0.5f, 1});
            ASSERT_TRUE(std::signbit(o.localRotation().x));
            const Vec3 p = o.localPosition(), s = o.localScale();
            const Quat q = o.localRotation();
            const uint64_t version = o.transformVersion(), world = o.worldVersion(), epoch = f.scene->transformEpoch();
            c.set(o, nudge);
            auto sameBits = [](auto a, auto b) { return std::memcmp(&a, &b, sizeof a) == 0; };
            const bool same = sameBits(p, o.localPosition()) && sameBits(q, o.localRotation()) &&
                              sameBits(s, o.localScale());
            EXPECT_EQ(same, !nudge);
            EXPECT_EQ(o.transformVersion() != version, nudge);
            EXPECT_EQ(o.worldVersion() != world, nudge);
            EXPECT_EQ(f.scene->transformEpoch() != epoch, nudge);
        }
    }
    // A new parent that leaves the local values as they were still changes the world pose
    // as far as anyone reading the versions can tell.
    PianoFixture f;
    SceneObject& o = f.scene->CreateObject("Child");
    SceneObject& origin = f.scene->CreateObject("Origin");
    o.SetLocalPosition({1, 2, 3});
    const uint64_t world = o.worldVersion(), epoch = f.scene->transformEpoch();
    o.SetParent(&origin);
    EXPECT_TRUE(o.localPosition() == Vec3({1, 2, 3}));
    EXPECT_NE(o.worldVersion(), world);
    EXPECT_NE(f.scene->transformEpoch(), epoch);
}

// A chain far deeper than any scene needs: reads, moves, a refused cycle and the destruction
// of the whole chain work without recursion, each in time linear in the depth.
TEST(WorldCache, AChainOfAHundredThousandParents) {
    constexpr int kDepth = 100000;
    PianoFixture f;
    f.Run(1);
    std::vector<SceneObject*> chain{&f.scene->CreateObject("Link0")};
    for (int i = 1; i < kDepth; ++i) {
        chain.push_back(&f.scene->CreateObject("Link" + std::to_string(i), chain.back()));
        chain.back()->SetLocalPosition({0, 0.001f, 0});
    }
    SceneObject& leaf = *chain.back();
    EXPECT_NEAR(leaf.position().y, 0.001f * (kDepth - 1), 0.5f);
    chain[0]->SetLocalPosition({5, 0, 0});
    EXPECT_NEAR(leaf.position().x, 5, 1e-3f);
    chain[0]->SetParent(&leaf);  // would close a loop: refused
    EXPECT_EQ(chain[0]->parent(), nullptr);
    EXPECT_EQ(f.scene->Find("Link99999"), &leaf);
    // A body at the top takes the collider at the bottom as its shape.
    chain[0]->AddComponent<RigidBody>().kinematic = true;
    leaf.AddComponent<BoxCollider>();
    f.Run(1);
    auto bounds = ColliderBounds(*chain[0]);
    ASSERT_TRUE(bounds.has_value());
    EXPECT_TRUE(Near(bounds->centre(), leaf.position(), 1e-3f));
    RayHit hit;
    ASSERT_TRUE(f.rt.physics().Raycast({leaf.position() + Vec3{0, 0, -5}, kForward}, hit));
    EXPECT_EQ(hit.object, chain[0]);
    f.scene->Destroy(*chain[0]);
    f.Run(1);
    EXPECT_EQ(f.scene->objects().size(), 0u);
    EXPECT_EQ(f.scene->Find("Link99999"), nullptr);
}

TEST(EulerConvention, AxesAfterFromEuler) {
    struct Case {
        Vec3 euler;
        Vec3 right, up, forward;
    };
    const Case cases[] = {
        // Positive x tips forward down toward -y.
        {{90, 0, 0}, {1, 0, 0}, {0, 0, 1}, {0, -1, 0}},
        // Positive y turns forward toward +x.
        {{0, 90, 0}, {0, 0, -1}, {0, 1, 0}, {1, 0, 0}},
        {{0, 0, 90}, {0, 1, 0}, {-1, 0, 0}, {0, 0, 1}},
        // z, then x, then y, each about the world axes.
        {{90, 90, 0}, {0, 0, -1}, {1, 0, 0}, {0, -1, 0}},
        {{0, 90, 90}, {0, 1, 0}, {0, 0, 1}, {1, 0, 0}},
        {{90, 0, 90}, {0, 0, 1}, {-1, 0, 0}, {0, -1, 0}},
    };
    PianoFixture f;
    SceneObject& o = f.scene->CreateObject("Turned");
    for (const Case& c : cases) {
        SCOPED_TRACE("euler " + Str(c.euler));
        o.SetLocalRotationDegrees(c.euler);
        EXPECT_TRUE(Near(o.right(), c.right, kTol));
        EXPECT_TRUE(Near(o.up(), c.up, kTol));
        EXPECT_TRUE(Near(o.forward(), c.forward, kTol));
    }
}

TEST(EulerConvention, EulerAnglesReadBackAsSet) {
    PianoFixture f;
    SceneObject& o = f.scene->CreateObject("Turned");
    for (Vec3 e : {Vec3{30, 200, 10}, Vec3{0, 90, 0}, Vec3{350, 5, 120}, Vec3{45, 315, 270}}) {
        SCOPED_TRACE(Str(e));
        o.SetLocalRotationDegrees(e);
        EXPECT_TRUE(Near(o.localRotationDegrees(), e, 1e-2f));
    }
}

TEST(EulerConvention, RotateLocalTurnsAboutTheObjectsOwnAxes) {
    PianoFixture f;
    SceneObject& o = f.scene->CreateObject("Turned");
    o.SetLocalRotationDegrees({0, 90, 0});
    o.RotateLocal({0, 90, 0});
    EXPECT_TRUE(Near(o.localRotationDegrees(), {0, 180, 0}, 1e-2f));
    EXPECT_TRUE(Near(o.forward(), {0, 0, -1}, kTol));

    // After a yaw of 90 the own x axis is world -z: a pitch about it tips forward (+x) down,
    // where a pitch about world x would leave it alone.
    o.SetLocalRotationDegrees({0, 90, 0});
    o.RotateLocal({90, 0, 0});
    EXPECT_TRUE(Near(o.forward(), {0, -1, 0}, kTol));
    EXPECT_TRUE(Near(o.right(), {0, 0, -1}, kTol));
}

}  // namespace
}  // namespace tp::testing
