// Bodies under gravity and forces, and hinges driven by motor and spring within their
// limits, through the real frame loop (1/60 frames, 1/120 fixed steps).
#include <cmath>
#include <string>

#include "platform/io/operation_failed.h"
#include "platform/physics/physics_world.h"
#include "platform/scene/near_test_util.h"
#include "support/physics_bodies.h"
#include "support/piano_fixture.h"

namespace tp::testing {
namespace {

class Dynamics : public ::testing::Test {
protected:
    RigidBody& Ball(const std::string& name, Vec3 position, bool gravity, float mass = 1) {
        return AddBall(*f.scene, name, position, gravity, mass);
    }
    HingeJoint& Lever(const std::string& name, Vec3 position) { return AddLever(*f.scene, name, position); }
    // The lever at (0, 1, 0) with its stops at 0 and 30 degrees in force.
    HingeJoint& StoppedLever() {
        HingeJoint& h = Lever("Lever", {0, 1, 0});
        SetStops(h, 30);
        return h;
    }
    // Seconds of frames.
    void RunFor(float seconds) { f.Run(int(std::lround(seconds / PianoFixture::kDt))); }

    PianoFixture f;
};

TEST_F(Dynamics, GravityMovesOnlyTheBodiesThatUseIt) {
    EXPECT_TRUE(Near(f.rt.physics().gravity(), {0, -9.81f, 0}, 1e-6f));
    RigidBody& falling = Ball("Falling", {0, 10, 0}, true);
    RigidBody& floating = Ball("Floating", {5, 10, 0}, false);
    RunFor(0.5f);
    EXPECT_TRUE(Near(falling.linearVelocity(), {0, -4.905f, 0}, 0.02f));
    EXPECT_NEAR(falling.object().position().y, 10 - 0.5f * 9.81f * 0.25f, 0.05f);
    EXPECT_TRUE(Near(floating.object().position(), {5, 10, 0}, 1e-4f));
    EXPECT_TRUE(Near(floating.linearVelocity(), {}, 1e-5f));

    // Switched at run time: the falling one keeps its speed, the other starts to fall.
    const Vec3 v = falling.linearVelocity();
    falling.SetGravity(false);
    floating.SetGravity(true);
    RunFor(0.25f);
    EXPECT_TRUE(Near(falling.linearVelocity(), v, 1e-3f));
    EXPECT_TRUE(Near(floating.linearVelocity(), {0, -9.81f * 0.25f, 0}, 0.02f));
}

TEST_F(Dynamics, LocalForcePushesAlongTheBodysOwnAxes) {
    RigidBody& rocket = Ball("Rocket", {0, 0, 0}, false, 2);
    rocket.object().SetLocalRotationDegrees({0, 90, 0});  // its forward is world +x
    rocket.object().AddComponent<StepProbe>().onStep = [&] { rocket.AddLocalForce({0, 2, 4}); };
    RunFor(1);
    // a = F / m = (0, 1, 2) in its own frame, for one second.
    EXPECT_TRUE(Near(rocket.linearVelocity(), {2, 1, 0}, 0.02f));
    EXPECT_TRUE(Near(rocket.object().forward(), {1, 0, 0}, 1e-3f));  // a central force does not turn it
}

TEST_F(Dynamics, ForceActsForOneStepAndVelocityCanBeSet) {
    RigidBody& puck = Ball("Puck", {0, 0, 0}, false);
    f.Run(1);
    // 120 N on 1 kg for one 1/120 s step: 1 m/s, and it does not keep pushing.
    puck.AddForce({0, 0, 120});
    f.Run(1);
    EXPECT_TRUE(Near(puck.linearVelocity(), {0, 0, 1}, 1e-3f));
    f.Run(5);
    EXPECT_TRUE(Near(puck.linearVelocity(), {0, 0, 1}, 1e-3f));

    puck.SetLinearVelocity({1, -2, 3});
    EXPECT_TRUE(Near(puck.linearVelocity(), {1, -2, 3}, 1e-6f));
    const Vec3 start = puck.object().position();
    RunFor(0.5f);
    EXPECT_TRUE(Near(puck.linearVelocity(), {1, -2, 3}, 1e-3f));
    EXPECT_TRUE(Near(puck.object().position(), start + Vec3{0.5f, -1, 1.5f}, 1e-3f));
}

TEST_F(Dynamics, MotorDrivesAHingeToItsUpperLimit) {
    HingeJoint& h = StoppedLever();
    h.SetMotor({100, 50, false});
    h.SetUseMotor(true);
    RunFor(1);
    EXPECT_NEAR(h.angle(), 30, 1.5f);
    EXPECT_NEAR(h.velocity(), 0, 5);
    // A positive turn about +x tips +z down.
    const float a = 30 * kDegToRad;
    EXPECT_TRUE(Near(h.object().forward(), {0, -std::sin(a), std::cos(a)}, 0.03f));
    EXPECT_TRUE(Near(h.object().position(), {0, 1, 0}, 1e-2f));  // turns about its anchor

    // Reversed, it comes back to the lower stop.
    h.SetMotor({-100, 50, false});
    RunFor(1);
    EXPECT_NEAR(h.angle(), 0, 1.5f);
}

// A reversed pair is refused, not swapped: the limits the joint had stay in force.
TEST_F(Dynamics, ReversedHingeLimitsAreRefused) {
    HingeJoint& h = StoppedLever();
    const HingeLimits limits = h.limits();
    HingeLimits reversed = limits;
    reversed.min = 50;
    EXPECT_THROW(h.SetLimits(reversed), OperationFailed);
    EXPECT_EQ(h.limits(), limits);
    h.SetMotor({100, 50, false});
    h.SetUseMotor(true);
    RunFor(1);
    EXPECT_NEAR(h.angle(), 30, 1.5f);
}

TEST_F(Dynamics, SpringPullsAFreeHingeToItsTarget) {
    HingeJoint& h = Lever("Lever", {0, 1, 0});
    h.SetSpring({50, 3, -40});
    h.SetUseSpring(true);
    RunFor(3);
    // No limits: it goes below zero to the target and settles there.
    EXPECT_NEAR(h.angle(), -40, 2);
    EXPECT_NEAR(h.velocity(), 0, 5);
    EXPECT_GT(h.object().forward().y, 0.5f);

    h.SetSpring({50, 3, 15});
    RunFor(3);
    EXPECT_NEAR(h.angle(), 15, 2);
}

TEST_F(Dynamics, SleepingBodiesWakeWhenTheirDriveChanges) {
    HingeJoint& h = StoppedLever();
    h.SetMotor({100, 50, false});
    RigidBody& ball = Ball("Ball", {5, 10, 0}, false);
    RunFor(3);  // long enough idle for the simulation to put both to sleep
    ASSERT_NEAR(h.angle(), 0, 0.1f);

    h.SetUseMotor(true);
    ball.SetGravity(true);
    RunFor(0.25f);
    EXPECT_GT(h.angle(), 10);
    EXPECT_LT(ball.object().position().y, 9.8f);
}

// A box dropped on one edge tips over unless its rotation is locked; a locked body turned by
// code keeps the new heading and its world velocity (what a walking body relies on).
TEST_F(Dynamics, RotationLocksKeepABodyUprightAndCodeStillTurnsIt) {
    SceneObject& floor = f.scene->CreateObject("Floor");
    floor.AddComponent<BoxCollider>().size = {20, 0.2f, 20};
    auto box = [&](const std::string& name, float x, bool locked) -> RigidBody& {
        SceneObject& o = f.scene->CreateObject(name);
        o.SetPosition({x, 1.2f, 0});
        o.SetLocalRotationDegrees({0, 0, 30});
        o.AddComponent<BoxCollider>().size = {0.5f, 1.5f, 0.5f};
        auto& b = o.AddComponent<RigidBody>();
        b.lockRotationX = b.lockRotationY = b.lockRotationZ = locked;
        return b;
    };
    RigidBody& loose = box("Loose", -3, false);
    RigidBody& locked = box("Locked", 3, true);
    const Vec3 tilted = locked.object().up();
    RunFor(2);
    EXPECT_LT(Dot(loose.object().up(), tilted), 0.95f) << "it tipped";
    EXPECT_TRUE(Near(locked.object().up(), tilted, 1e-4f));

    RigidBody& walker = Ball("Walker", {0, 5, 0}, false);
    walker.lockRotationX = walker.lockRotationY = walker.lockRotationZ = true;
    f.Run(1);
    walker.SetLinearVelocity({0, 0, 1});
    walker.object().RotateLocal({0, 90, 0});
    RunFor(0.5f);
    EXPECT_TRUE(Near(walker.object().forward(), {1, 0, 0}, 1e-4f));
    EXPECT_TRUE(Near(walker.linearVelocity(), {0, 0, 1}, 1e-4f));
    EXPECT_NEAR(walker.object().position().z, 0.5f, 0.01f);
}

}  // namespace
}  // namespace tp::testing

namespace tp::testing {
namespace {

// Two overlapping balls push apart unless they share a nonzero collision group.
TEST(CollisionGroups, BodiesInOneGroupPassThroughEachOther) {
    struct Case {
        int groupA, groupB;
        bool pushApart;
    };
    for (Case c : {Case{0, 0, true}, Case{1, 2, true}, Case{1, 0, true}, Case{1, 1, false}}) {
        SCOPED_TRACE(std::to_string(c.groupA) + "/" + std::to_string(c.groupB));
        PianoFixture f;
        auto ball = [&](const char* name, float x, int group) -> SceneObject& {
            SceneObject& o = f.scene->CreateObject(name);
            o.SetPosition({x, 0, 0});
            o.AddComponent<SphereCollider>().radius = 0.5f;
            auto& b = o.AddComponent<RigidBody>();
            b.gravity = false;
            b.collisionGroup = group;
            return o;
        };
        SceneObject& a = ball("A", -0.2f, c.groupA);
        SceneObject& b = ball("B", 0.2f, c.groupB);
        f.Run(30);
        float apart = b.position().x - a.position().x;
        if (c.pushApart) EXPECT_GT(apart, 0.9f);
        else EXPECT_NEAR(apart, 0.4f, 1e-4f);
    }
}

}  // namespace
}  // namespace tp::testing
