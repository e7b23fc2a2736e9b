// Large sets of colliders, which the world puts into the simulation in an order of its own
// and meets at the next step rather than as they come: every collider still answers rays for
// itself, and a body still meets every static collider it overlaps.
#include <string>

#include "platform/physics/physics_world.h"
#include "support/piano_fixture.h"

namespace tp::testing {
namespace {

Ray Down(float x, float z) { return {{x, 5, z}, {0, -1, 0}}; }

// Colliders listed along a line, as a generated file lists them: Bullet's trees insert
// without rebalancing, so in file order they grew as deep as the list and loading turned
// quadratic.
TEST(ManyColliders, CollidersInARowMakeShallowTrees) {
    constexpr int kCount = 4000;
    {
        SCOPED_TRACE("objects of their own");
        PianoFixture f;
        for (int i = 0; i < kCount; ++i) f.AddObstacle("Brick" + std::to_string(i), {i * 0.001f, 0, 0}, {1, 1, 1});
        f.Run(1);
        EXPECT_LT(f.rt.physics().deepestTree(), 40);
    }
    {
        SCOPED_TRACE("one object");
        PianoFixture f;
        SceneObject& wall = f.scene->CreateObject("Wall");
        for (int i = 0; i < kCount; ++i) {
            auto& box = wall.AddComponent<BoxCollider>();
            box.center = {i * 0.001f, 0, 0};
        }
        f.Run(1);
        EXPECT_LT(f.rt.physics().deepestTree(), 40);
    }
}

TEST(ManyColliders, ABodyMeetsEveryStaticColliderItOverlaps) {
    PianoFixture f;
    // A wall of boxes 1 mm apart: each overlaps every other one.
    for (int i = 0; i < 300; ++i) f.AddObstacle("Brick" + std::to_string(i), {i * 0.001f, 0, 0}, {1, 1, 1});
    f.Run(2);
    EXPECT_EQ(f.rt.physics().overlappingPairCount(), 0);
    EXPECT_EQ(f.rt.physics().bodyCount(), 300);

    // A moving body among them meets every one.
    SceneObject& ball = f.scene->CreateObject("Ball");
    ball.SetPosition({0.15f, 0, 0});
    ball.AddComponent<SphereCollider>();
    ball.AddComponent<RigidBody>().gravity = false;
    f.Run(2);
    EXPECT_EQ(f.rt.physics().overlappingPairCount(), 300);
}

// A body with 200 child colliders in a row, one set aside from rays: every ray finds the
// collider under it, and moving one child by code moves exactly its shape.
TEST(ManyColliders, EveryColliderOfALargeSetAnswersForItself) {
    PianoFixture f;
    SceneObject& body = f.scene->CreateObject("Rack");
    body.AddComponent<RigidBody>().kinematic = true;
    for (int i = 0; i < 200; ++i) {
        SceneObject& slat = f.scene->CreateObject("Slat" + std::to_string(i), &body);
        slat.SetLocalPosition({float(i), 0, 0});
        auto& box = slat.AddComponent<BoxCollider>();
        box.size = {0.5f, 0.5f, 0.5f};
        box.ignoreRays = i == 57;
    }
    f.Run(1);
    RayHit hit;
    for (int i = 0; i < 200; ++i) {
        SCOPED_TRACE(i);
        bool found = f.rt.physics().Raycast(Down(float(i), 0), hit);
        EXPECT_EQ(found, i != 57);
        if (found) {
            EXPECT_NEAR(hit.point.y, 0.25f, 1e-3f);
        }
    }
    f.Find("Slat131").SetLocalPosition({131, 0, 3});
    f.Run(1);
    EXPECT_FALSE(f.rt.physics().Raycast(Down(131, 0), hit));
    ASSERT_TRUE(f.rt.physics().Raycast(Down(131, 3), hit));
    EXPECT_EQ(hit.object, &body);
    EXPECT_TRUE(f.rt.physics().Raycast(Down(130, 0), hit));
    EXPECT_FALSE(f.rt.physics().Raycast(Down(130, 3), hit));
}

}  // namespace
}  // namespace tp::testing
