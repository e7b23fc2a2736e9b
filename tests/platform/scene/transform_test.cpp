// World and local transforms through a parent chain, and the Euler convention every
// component's scene data is written in.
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
        parent.SetLocalEulerAngles({0, 90, 0});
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
    middle.SetLocalEulerAngles({30, 0, 15});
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
    o.SetLocalEulerAngles({0, 0, 45});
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
        o.SetLocalEulerAngles(c.euler);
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
        o.SetLocalEulerAngles(e);
        EXPECT_TRUE(Near(o.localEulerAngles(), e, 1e-2f));
    }
}

TEST(EulerConvention, RotateLocalTurnsAboutTheObjectsOwnAxes) {
    PianoFixture f;
    SceneObject& o = f.scene->CreateObject("Turned");
    o.SetLocalEulerAngles({0, 90, 0});
    o.RotateLocal({0, 90, 0});
    EXPECT_TRUE(Near(o.localEulerAngles(), {0, 180, 0}, 1e-2f));
    EXPECT_TRUE(Near(o.forward(), {0, 0, -1}, kTol));

    // After a yaw of 90 the own x axis is world -z: a pitch about it tips forward (+x) down,
    // where a pitch about world x would leave it alone.
    o.SetLocalEulerAngles({0, 90, 0});
    o.RotateLocal({90, 0, 0});
    EXPECT_TRUE(Near(o.forward(), {0, -1, 0}, kTol));
    EXPECT_TRUE(Near(o.right(), {0, 0, -1}, kTol));
}

}  // namespace
}  // namespace tp::testing
