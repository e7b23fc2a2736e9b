// Bodies that have come to rest sleep, and whatever should move one wakes it: keys on their
// hinges and plain bodies, through the real frame loop (1/60 frames, 1/120 fixed steps).
#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "platform/physics/physics_world.h"
#include "support/physics_bodies.h"
#include "support/piano_fixture.h"

namespace tp::testing {
namespace {

RigidBody& BodyOf(PianoFixture& f, const std::string& name) { return *f.Find(name).FindComponent<RigidBody>(); }

// Runs frames until `body` sleeps; false if it is still awake after `seconds`.
bool RunUntilAsleep(PianoFixture& f, RigidBody& body, float seconds) {
    for (int i = 0; i < int(seconds / PianoFixture::kDt); ++i) {
        f.Run(1);
        if (body.inWorld() && !body.awake()) return true;
    }
    return false;
}

TEST(KeySleep, AKeyboardAtRestSleepsWithinHalfASecond) {
    PianoFixture f;
    f.BuildFullKeyboard();
    f.Run(int(0.5f / PianoFixture::kDt));
    for (auto name : keyboard::kKeyNames) {
        SCOPED_TRACE(std::string(name));
        RigidBody& body = BodyOf(f, std::string(name));
        ASSERT_TRUE(body.inWorld());
        EXPECT_FALSE(body.awake());
        EXPECT_NEAR(f.Hinge(std::string(name)).angle(), 0, 1e-3f);
    }
}

// One key in two keyboards: in one it sleeps before the press, in the other it is kept awake
// (as every key was for its first 2 s). The press must swing both alike, step by step, and
// sound the same.
TEST(KeySleep, AKeyPressedRightAfterFallingAsleepMovesAsAnAwakeOne) {
    struct Case {
        const char* key;
        const char* how;
        float heldSeconds;  // 0: a tap by touch (the motor runs for one frame)
    };
    for (Case c : {Case{"COct4Note", "tap", 0}, Case{"CSharpOct4Note", "tap", 0}, Case{"GSharpOct5Note", "tap", 0},
                   Case{"COct4Note", "held", 0.3f}, Case{"GSharpOct5Note", "held", 0.3f},
                   // long enough to sleep at the stop while held
                   Case{"AOct0Note", "held", 1.0f}, Case{"GSharpOct5Note", "held", 1.0f}}) {
        SCOPED_TRACE(std::string(c.key) + " " + c.how + " " + std::to_string(c.heldSeconds));
        PianoFixture sleeper, waker;
        std::vector<float> tracks[2];
        PianoFixture* fixtures[2] = {&sleeper, &waker};
        for (int i = 0; i < 2; ++i) {
            PianoFixture& f = *fixtures[i];
            f.BuildFullKeyboard();
            HingeJoint& h = f.Hinge(c.key);
            RigidBody& body = BodyOf(f, c.key);
            auto& probe = f.scene->CreateObject("probe").AddComponent<StepProbe>();
            probe.onStep = [&, i] {
                if (i == 1) body.WakeUp();
                tracks[i].push_back(h.angle());
            };
            f.Run(1);
        }
        ASSERT_TRUE(RunUntilAsleep(sleeper, BodyOf(sleeper, c.key), 1.0f));
        waker.Run(int(tracks[0].size() / 2) - 1);
        ASSERT_TRUE(BodyOf(waker, c.key).awake());
        for (auto& t : tracks) t.clear();
        for (PianoFixture* f : fixtures) {
            if (c.heldSeconds == 0) {
                f->UseScript(std::string("0 tap ") + c.key + "\n");
                f->Run(1);
            } else {
                f->Hinge(c.key).SetUseMotor(true);
                f->Run(int(std::lround(c.heldSeconds / PianoFixture::kDt)));
                f->Hinge(c.key).SetUseMotor(false);
            }
            f->Run(90);
        }
        ASSERT_EQ(tracks[0].size(), tracks[1].size());
        EXPECT_GT(*std::max_element(tracks[0].begin(), tracks[0].end()), 1.0f) << "the key dipped";
        for (size_t s = 0; s < tracks[0].size(); ++s)
            ASSERT_NEAR(tracks[0][s], tracks[1][s], 0.01f) << "step " << s;
        EXPECT_EQ(sleeper.Sound(c.key).playCount(), waker.Sound(c.key).playCount());
        EXPECT_EQ(sleeper.Sound(c.key).playCount(), c.heldSeconds == 0 ? 1 : 0);
    }
}

// Wherever a released key falls asleep, it stays: it must be back at its rest angle by then.
TEST(KeySleep, AReleasedKeySleepsOnlyOnceBackAtRest) {
    struct Case {
        const char* key;
        int heldFrames;
        float restAngle;  // the spring's target
    };
    for (Case c : {Case{"COct4Note", 1, 0}, Case{"COct4Note", 18, 0}, Case{"CSharpOct4Note", 1, 0},
                   Case{"CSharpOct4Note", 18, 0}, Case{"GSharpOct5Note", 18, 0}, Case{"EOct4Note", 18, 3}}) {
        SCOPED_TRACE(std::string(c.key) + " held " + std::to_string(c.heldFrames) + " frames");
        PianoFixture f;
        f.BuildFullKeyboard();
        f.Run(1);
        HingeJoint& h = f.Hinge(c.key);
        RigidBody& body = BodyOf(f, c.key);
        if (c.restAngle != 0) {
            HingeSpring spring = h.spring();
            spring.targetPosition = c.restAngle;
            h.SetSpring(spring);
        }
        ASSERT_TRUE(RunUntilAsleep(f, body, 1.0f));
        EXPECT_NEAR(h.angle(), c.restAngle, 0.01f) << "asleep at rest before the press";
        h.SetUseMotor(true);
        f.Run(c.heldFrames);
        EXPECT_GT(h.angle(), c.restAngle + 0.5f);
        h.SetUseMotor(false);
        ASSERT_TRUE(RunUntilAsleep(f, body, 1.0f)) << "asleep within a second of the release";
        EXPECT_NEAR(h.angle(), c.restAngle, 0.01f);
        f.Run(30);
        EXPECT_NEAR(h.angle(), c.restAngle, 0.01f);
    }
}

// Slow is not still: a hinge driven slowly toward its stop and a body drifting slowly keep
// going until they get there, however long it takes.
TEST(Wake, ASlowMotionIsNotTakenForRest) {
    PianoFixture f;
    HingeJoint& lever = AddLever(*f.scene, "Lever", {});
    SetStops(lever, 20);
    lever.SetMotor({8, 50, false});  // 0.14 rad/s: 2.5 s to the stop
    lever.SetUseMotor(true);
    RigidBody& ball = AddBall(*f.scene, "Ball", {5, 0, 0}, false);
    f.Run(1);
    ball.SetLinearVelocity({0, 0, 0.1f});
    f.Run(int(1.5f / PianoFixture::kDt));
    EXPECT_NEAR(lever.angle(), 12.0f, 1.0f);
    EXPECT_NEAR(ball.object().position().z, 0.15f, 0.01f);
    f.Run(int(1.5f / PianoFixture::kDt));
    EXPECT_NEAR(lever.angle(), 20.0f, 1.0f);
    EXPECT_NEAR(ball.object().position().z, 0.3f, 0.01f);
}

// Plain bodies that have fallen asleep, woken by every kind of change that should move them.
TEST(Wake, EveryChangeThatShouldMoveASleepingBodyWakesIt) {
    struct Rig {
        PianoFixture f;
        HingeJoint* lever = nullptr;  // 2 m along +z, hinged about x, stops at 0 and 30 degrees
        RigidBody* ball = nullptr;    // gravity switched on, in a world without gravity
        SceneObject* handle = nullptr;  // a collider on a child of the ball
        Rig() {
            f.rt.physics().SetGravity({0, 0, 0});
            lever = &AddLever(*f.scene, "Lever", {0, 1, 0});
            SetStops(*lever, 30);
            lever->SetMotor({100, 50, false});
            lever->SetSpring({50, 3, 0});
            lever->SetUseSpring(true);
            ball = &AddBall(*f.scene, "Ball", {5, 10, 0}, true);
            handle = &f.scene->CreateObject("Handle", &ball->object());
            handle->SetLocalPosition({0, 0.5f, 0});
            handle->AddComponent<SphereCollider>().radius = 0.1f;
        }
    };
    struct Case {
        const char* change;
        std::function<void(Rig&)> make;
        std::function<bool(Rig&)> moved;  // after a quarter of a second
    };
    const Vec3 ballAt{5, 10, 0};
    auto ballMoved = [ballAt](Rig& s) { return Length(s.ball->object().position() - ballAt) > 0.1f; };
    const Case cases[] = {
        {"motor switched on", [](Rig& s) { s.lever->SetUseMotor(true); }, [](Rig& s) { return s.lever->angle() > 10; }},
        {"spring target moved", [](Rig& s) { s.lever->SetSpring({50, 3, 20}); },
         [](Rig& s) { return s.lever->angle() > 5; }},
        {"lower stop raised",
         [](Rig& s) {
             HingeLimits l = s.lever->limits();
             l.min = 10;
             s.lever->SetLimits(l);
         },
         [](Rig& s) { return s.lever->angle() > 5; }},
        {"force", [](Rig& s) { s.ball->AddForce({0, 0, 120}); }, ballMoved},
        {"velocity", [](Rig& s) { s.ball->SetLinearVelocity({0, 0, 1}); }, ballMoved},
        {"world gravity switched on", [](Rig& s) { s.f.rt.physics().SetGravity({0, -9.81f, 0}); }, ballMoved},
        {"teleported by code", [](Rig& s) { s.ball->object().SetPosition({5, 12, 0}); },
         [](Rig& s) {
             RayHit hit;
             return s.ball->awake() && s.f.rt.physics().Raycast({{5, 12, -5}, {0, 0, 1}}, hit) && hit.object == &s.ball->object();
         }},
        {"collider below it moved by code", [](Rig& s) { s.handle->SetLocalPosition({0, 0.8f, 0}); },
         [](Rig& s) { return s.ball->awake(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.change);
        Rig s;
        s.f.Run(1);
        ASSERT_TRUE(RunUntilAsleep(s.f, *s.ball, 1.0f));
        ASSERT_TRUE(RunUntilAsleep(s.f, s.lever->object().FindComponent<RigidBody>().Get(), 1.0f));
        c.make(s);
        s.f.Run(1);
        EXPECT_TRUE(s.ball->awake() || s.lever->object().FindComponent<RigidBody>()->awake());
        s.f.Run(14);
        EXPECT_TRUE(c.moved(s));
    }
}

// A stack at rest on a static floor: when code takes away what holds a sleeping body up, the
// body falls (the simulation never sees a static collider or a moved body push or let go).
TEST(Wake, ASleepingBodyFallsWhenWhatHoldsItUpGoes) {
    struct Case {
        const char* change;
        std::function<void(PianoFixture&)> make;
        const char* falls;
    };
    const Case cases[] = {
        {"floor moved away", [](PianoFixture& f) { f.Find("Floor").SetPosition({0, -5, 0}); }, "Lower"},
        {"floor removed", [](PianoFixture& f) { f.Find("Floor").FindComponent<BoxCollider>()->SetEnabled(false); },
         "Lower"},
        {"box beneath moved away", [](PianoFixture& f) { f.Find("Lower").SetPosition({10, 0.35f, 0}); }, "Upper"},
        {"box beneath removed", [](PianoFixture& f) { f.Find("Lower").FindComponent<BoxCollider>()->SetEnabled(false); },
         "Upper"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.change);
        PianoFixture f;
        f.AddObstacle("Floor", {0, 0, 0}, {4, 0.2f, 4});
        for (auto [name, y] : {std::pair{"Lower", 0.35f}, std::pair{"Upper", 0.85f}}) {
            SceneObject& o = f.AddObstacle(name, {0, y, 0}, {0.5f, 0.5f, 0.5f});
            auto& b = o.AddComponent<RigidBody>();
            b.lockRotationX = b.lockRotationY = b.lockRotationZ = true;
        }
        f.Run(1);
        ASSERT_TRUE(RunUntilAsleep(f, BodyOf(f, "Lower"), 2.0f));
        ASSERT_TRUE(RunUntilAsleep(f, BodyOf(f, "Upper"), 1.0f));
        const float y = f.Find(c.falls).position().y;
        c.make(f);
        f.Run(30);
        EXPECT_LT(f.Find(c.falls).position().y, y - 0.2f);
    }
}

}  // namespace
}  // namespace tp::testing
