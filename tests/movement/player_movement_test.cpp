// PlayerMovement through the real frame loop with real Bullet bodies. Frames last one fixed
// step (1/120 s) unless a test says otherwise, so each frame's handler feeds exactly one
// physics step.
#include <cmath>
#include <string>

#include "movement/player_movement.h"
#include "platform/scene/near_test_util.h"
#include "support/piano_fixture.h"

namespace tp::testing {
namespace {

constexpr float kStep = Runtime::kDefaultFixedStep;

// A body far from anything with a camera child; axes, mouse and keys set per frame.
struct Walker {
    PianoFixture f;
    ManualInput input;
    SceneObject* body = nullptr;
    SceneObject* eye = nullptr;
    RigidBody* rb = nullptr;
    PlayerMovement* pm = nullptr;

    struct Setup {
        float mass = 1;
        bool gravity = false;
        bool withBody = true;
        bool withCam = true;
        float yaw = 0;
        float pitch = 0, roll = 0;  // a tilted body, whose own up is not the world's
        bool addLater = false;  // the test adds the component with AddMovement
    };
    explicit Walker(Setup s, const std::function<void(PlayerMovement&)>& configure = nullptr) {
        body = &f.scene->CreateObject("Visitor");
        body->SetPosition({0, 10, 0});
        body->SetLocalRotationDegrees({s.pitch, s.yaw, s.roll});
        body->AddComponent<SphereCollider>().radius = 0.3f;
        if (s.withBody) {
            rb = &body->AddComponent<RigidBody>();
            rb->mass = s.mass;
            rb->gravity = s.gravity;
            rb->lockRotationX = rb->lockRotationY = rb->lockRotationZ = true;
        }
        eye = &f.scene->CreateObject("Eye", body);
        eye->SetLocalPosition({0, 0.8f, 0});
        f.rt.SetInputSource(&input);
        if (!s.addLater) AddMovement(s.withCam, configure);
    }
    void AddMovement(bool withCam = true, const std::function<void(PlayerMovement&)>& configure = nullptr) {
        pm = &static_cast<PlayerMovement&>(body->AddComponent(ComponentTypeOf<PlayerMovement>(), [&](Component& c) {
            auto& m = static_cast<PlayerMovement&>(c);
            if (withCam) m.cam = Ref<SceneObject>(eye);
            if (configure) configure(m);
        }));
    }
    void Axes(float horizontal, float vertical, float mouseX = 0, float mouseY = 0) {
        input.next.axes.clear();
        input.next.SetAxis("Horizontal", horizontal);
        input.next.SetAxis("Vertical", vertical);
        input.next.SetAxis("Mouse X", mouseX);
        input.next.SetAxis("Mouse Y", mouseY);
    }
    void Hold(Key k, bool down) { input.next.keysHeld.set(size_t(k), down); }
    void Frames(int n, float dt = kStep) { f.Run(n, dt); }
    float Yaw() const { return std::atan2(body->forward().x, body->forward().z) * kRadToDeg; }
};

// The scene sets the seven settings by name, in their declared order; run-time state is not
// a setting. A new component has the documented values.
TEST(PlayerMovement, SettingsAndTheirValuesAtCreation) {
    std::vector<std::string> names;
    for (auto& field : ComponentTypeOf<PlayerMovement>().fields) names.push_back(field.name);
    EXPECT_EQ(names, (std::vector<std::string>{"playerMovingSpeed", "strafeSpeed", "cam", "horizontalSensitivity",
                                               "verticalSensitivity", "rotationLimit", "runMultiplier"}));
    PlayerMovement fresh;
    EXPECT_EQ(fresh.playerMovingSpeed, 10);
    EXPECT_EQ(fresh.strafeSpeed, 5);
    EXPECT_TRUE(fresh.cam.IsEmpty());
    EXPECT_EQ(fresh.horizontalSensitivity, 2);
    EXPECT_EQ(fresh.verticalSensitivity, 2);
    EXPECT_EQ(fresh.rotationLimit, 0);
    EXPECT_EQ(fresh.runMultiplier, 2);
    EXPECT_EQ(fresh.pitchAngle(), 0);
    EXPECT_EQ(fresh.turnAngle(), 0);
    EXPECT_EQ(fresh.movingValue(), 0);
    EXPECT_EQ(fresh.strafeValue(), 0);
    EXPECT_EQ(fresh.speedFactor(), 1);
    EXPECT_TRUE(fresh.body().IsEmpty());
}

// Axes at 1 push (5, 0, 10) walking and (10, 0, 20) running, in the body's own frame: the
// body faces world +x, where those forces point along (10, 0, -5) and (20, 0, -10).
TEST(PlayerMovement, ForceIsInTheBodysOwnFrameAndDividedByItsMass) {
    struct Case {
        bool shift;
        Vec3 ownForce;
    };
    for (Case c : {Case{false, {5, 0, 10}}, Case{true, {10, 0, 20}}}) {
        SCOPED_TRACE(c.shift ? "running" : "walking");
        Walker w({.mass = 2, .yaw = 90});
        w.Axes(1, 1);
        w.Hold(Key::LeftShift, c.shift);
        w.Frames(1);  // its one step ran before the first frame's handler: no force yet
        EXPECT_TRUE(Near(w.rb->linearVelocity(), {}, 1e-6f));
        w.Frames(12);  // 0.1 s of force, below the cap
        const Vec3 worldForce = Rotate(w.body->rotation(), c.ownForce);
        EXPECT_TRUE(Near(worldForce, {c.ownForce.z, 0, -c.ownForce.x}, 1e-4f));
        EXPECT_TRUE(Near(w.rb->linearVelocity(), worldForce / 2 * 0.1f, 1e-3f));
        EXPECT_FLOAT_EQ(w.pm->speedFactor(), c.shift ? 2 : 1);
    }
}

// Releasing Left Shift walks again in the next frame; Right Shift never runs.
TEST(PlayerMovement, OnlyLeftShiftRunsAndOnlyWhileHeld) {
    Walker w({});
    w.Axes(0, 1);
    w.Hold(Key::LeftShift, true);
    w.Frames(1);
    EXPECT_FLOAT_EQ(w.pm->speedFactor(), 2);
    EXPECT_FLOAT_EQ(w.pm->movingValue(), -10);
    w.Hold(Key::LeftShift, false);
    w.Hold(Key::RightShift, true);
    w.Frames(1);
    EXPECT_FLOAT_EQ(w.pm->speedFactor(), 1);
    w.Axes(-0.5f, 0.25f);
    w.Frames(1);
    EXPECT_FLOAT_EQ(w.pm->movingValue(), -2.5f);
    EXPECT_FLOAT_EQ(w.pm->strafeValue(), 2.5f);
}

// The cap holds the whole velocity, the vertical part too: a falling body with no input is
// cut back to 2 (4 running) in every step; gravity adds one step's worth after the cap.
TEST(PlayerMovement, CapsTheWholeVelocityEvenWhenFallingWithNoInput) {
    for (bool shift : {false, true}) {
        SCOPED_TRACE(shift ? "running" : "walking");
        Walker w({.gravity = true});
        w.Axes(0, 0);
        w.Hold(Key::LeftShift, shift);
        const float cap = shift ? 4 : 2;
        float fastest = 0;
        for (int i = 0; i < 120; ++i) {
            w.Frames(1);
            fastest = std::max(fastest, Length(w.rb->linearVelocity()));
        }
        EXPECT_TRUE(Near(w.rb->linearVelocity(), {0, -(cap + 9.81f * kStep), 0}, 1e-3f));
        EXPECT_LT(fastest, cap + 9.81f * kStep + 1e-3f);
        EXPECT_LT(w.body->position().y, 10 - cap * 0.8f) << "it did fall";
    }
}

// A sideways speed above the cap keeps its direction.
TEST(PlayerMovement, CapKeepsTheDirection) {
    Walker w({});
    w.Axes(0, 0);
    w.Frames(1);
    w.rb->SetLinearVelocity({6, 0, -8});
    w.Frames(1);
    EXPECT_TRUE(Near(w.rb->linearVelocity(), {1.2f, 0, -1.6f}, 1e-4f));
}

// playerMovingSpeed sets how hard the body is pushed, not how fast it may go.
TEST(PlayerMovement, MovingSpeedChangesTheTimeToTheCapNotTheCap) {
    struct Result {
        float after01s, held;
    };
    auto run = [](float movingSpeed) {
        Walker w({}, [&](PlayerMovement& m) { m.playerMovingSpeed = movingSpeed; });
        w.Axes(0, 1);
        w.Frames(13);  // 12 steps with force
        Result r{};
        r.after01s = Length(w.rb->linearVelocity());
        w.Frames(240);
        w.Axes(0, 0);
        w.Frames(2);  // a step without force: only the cap acts
        r.held = Length(w.rb->linearVelocity());
        return r;
    };
    Result slow = run(10), fast = run(40);
    EXPECT_NEAR(slow.after01s, 1.0f, 1e-3f);  // 10 / 1 * 0.1
    EXPECT_NEAR(fast.after01s, 2 + 40 * kStep, 1e-3f) << "capped at 2, then one step of push";
    EXPECT_NEAR(slow.held, 2, 1e-4f);
    EXPECT_NEAR(fast.held, 2, 1e-4f);
}

// A physics step before the component's first per-frame pass adds no force and caps at 2,
// even with both axes at 1 and Left Shift held.
TEST(PlayerMovement, StepsBeforeTheFirstFrameAddNoForceAndCapAtTwo) {
    Walker w({.addLater = true});
    w.Frames(1);
    w.rb->SetLinearVelocity({0, 0, 5});
    w.Axes(1, 1);
    w.Hold(Key::LeftShift, true);
    w.AddMovement();
    w.Frames(1, 2 * kStep);  // two steps, both before the frame's handler
    EXPECT_TRUE(Near(w.rb->linearVelocity(), {0, 0, 2}, 1e-5f));
    w.Frames(1);  // now pushed, running
    EXPECT_TRUE(Near(w.rb->linearVelocity(), {10 * kStep, 0, 2 + 20 * kStep}, 1e-4f));
}

// The camera's local pitch: the angle of its local forward above the parent's level, and
// its local right, which stays (1, 0, 0) while it has no yaw or roll of its own.
float LocalPitch(const SceneObject& o) {
    Vec3 fwd = Rotate(o.localRotation(), kForward);
    return std::atan2(fwd.y, std::sqrt(fwd.x * fwd.x + fwd.z * fwd.z)) * kRadToDeg;
}

TEST(PlayerMovement, RotationLimitZeroHoldsThePitchLevel) {
    Walker w({});
    for (float mouseY : {10.0f, -25.0f, 0.5f}) {
        w.Axes(0, 0, 0, mouseY);
        w.Frames(1);
        EXPECT_EQ(w.pm->pitchAngle(), 0);
        EXPECT_NEAR(LocalPitch(*w.eye), 0, 1e-4f);
    }
}

// Limit 60, sensitivity 2, "Mouse Y" 10: xRot 20, 40, 60, 60 and the camera set to
// (-xRot, 0, 0), which looks up by xRot; then back down, clamped at -60.
TEST(PlayerMovement, PitchAccumulatesWithinTheLimit) {
    Walker w({}, [](PlayerMovement& m) { m.rotationLimit = 60; });
    w.Axes(0, 0, 0, 10);
    for (float expected : {20.0f, 40.0f, 60.0f, 60.0f}) {
        w.Frames(1);
        EXPECT_FLOAT_EQ(w.pm->pitchAngle(), expected);
        EXPECT_TRUE(Near(Rotate(w.eye->localRotation(), kForward), Rotate(FromEuler(-expected, 0, 0), kForward), 1e-5f));
        EXPECT_NEAR(LocalPitch(*w.eye), expected, 1e-3f) << "a positive Mouse Y looks up";
    }
    w.Axes(0, 0, 0, -45);
    w.Frames(1);
    EXPECT_FLOAT_EQ(w.pm->pitchAngle(), -30);
    w.Frames(1);
    EXPECT_FLOAT_EQ(w.pm->pitchAngle(), -60);
}

// The turn is this frame's "Mouse X" times the sensitivity, about the body's own up axis,
// not summed and not scaled by the frame time. A tilted body shows the axis: turning about
// its own up keeps that up; a turn about the world's would tip it.
TEST(PlayerMovement, MouseXTurnsTheBodyOncePerFrameAboutItsOwnUp) {
    struct Case {
        float pitch, roll, dt;
    } cases[] = {{0, 0, kStep}, {0, 0, 1.0f / 30}, {20, 25, kStep}, {-35, 10, 1.0f / 30}};
    for (const Case& c : cases) {
        SCOPED_TRACE("pitch " + std::to_string(c.pitch) + " roll " + std::to_string(c.roll) + " dt " + std::to_string(c.dt));
        Walker w({.yaw = 30, .pitch = c.pitch, .roll = c.roll});
        w.Frames(1);
        const Vec3 up = w.body->up(), forward = w.body->forward();
        w.Axes(0, 0, 3, 0);
        w.Frames(1, c.dt);
        EXPECT_FLOAT_EQ(w.pm->turnAngle(), 6);
        // A positive Mouse X turns right: clockwise seen from above the body's own up.
        EXPECT_TRUE(Near(w.body->forward(), Rotate(AngleAxis(6, up), forward), 1e-4f));
        EXPECT_TRUE(Near(w.body->up(), up, 1e-4f));
        w.Axes(0, 0, 0, 0);
        const Vec3 turned = w.body->forward();
        w.Frames(1, c.dt);
        EXPECT_EQ(w.pm->turnAngle(), 0);
        EXPECT_TRUE(Near(w.body->forward(), turned, 1e-4f));
        if (c.pitch == 0 && c.roll == 0) {
            EXPECT_NEAR(w.Yaw(), 36, 1e-3f);
        }
    }
}

// Whatever yaw or roll the camera had relative to its parent is gone after one frame.
TEST(PlayerMovement, CameraYawAndRollAreForcedToZero) {
    Walker w({}, [](PlayerMovement& m) { m.rotationLimit = 45; });
    w.Axes(0, 0, 0, 5);
    w.Frames(1);
    w.eye->SetLocalRotationDegrees({3, 40, -25});
    w.Frames(1);
    EXPECT_TRUE(Near(Rotate(w.eye->localRotation(), kRight), kRight, 1e-5f));
    EXPECT_NEAR(LocalPitch(*w.eye), 20, 1e-3f);
}

size_t ErrorsNaming(const CaptureLogSink& log, const std::string& handler) {
    size_t n = 0;
    for (auto& l : log.lines)
        n += l.error && l.text.find("PlayerMovement." + handler) != std::string::npos &&
             l.text.find("'Visitor'") != std::string::npos;
    return n;
}

// No cam: every frame ends after the clamp. The pitch still moves, but the body neither
// turns nor is pushed; an error line every frame.
TEST(PlayerMovement, MissingCamEndsTheFrameAfterTheClamp) {
    Walker w({.withCam = false}, [](PlayerMovement& m) { m.rotationLimit = 60; });
    w.Axes(1, 1, 3, 5);
    w.Hold(Key::LeftShift, true);
    w.Frames(5);
    EXPECT_FLOAT_EQ(w.pm->pitchAngle(), 50);
    EXPECT_FLOAT_EQ(w.pm->turnAngle(), 6);
    EXPECT_NEAR(w.Yaw(), 0, 1e-4f);
    EXPECT_EQ(w.pm->movingValue(), 0);
    EXPECT_EQ(w.pm->strafeValue(), 0);
    EXPECT_EQ(w.pm->speedFactor(), 1);
    EXPECT_TRUE(Near(w.rb->linearVelocity(), {}, 1e-6f));
    EXPECT_EQ(ErrorsNaming(w.f.log, "HandleFrame"), 5u);
    EXPECT_EQ(w.f.log.ErrorCount(), 5u);
}

// No rigid body: every physics step ends before its force, with an error line; the frame
// handler works on.
TEST(PlayerMovement, MissingBodyEndsEveryStepAndTheFrameHandlerWorksOn) {
    Walker w({.withBody = false}, [](PlayerMovement& m) { m.rotationLimit = 60; });
    w.Axes(1, 1, 3, 10);
    w.Frames(1, 3 * kStep);
    EXPECT_FALSE(w.pm->body());
    EXPECT_EQ(ErrorsNaming(w.f.log, "HandlePhysicsStep"), 3u);
    EXPECT_FLOAT_EQ(w.pm->pitchAngle(), 20);
    EXPECT_NEAR(w.Yaw(), 6, 1e-3f);
    EXPECT_FLOAT_EQ(w.pm->movingValue(), -10);
    EXPECT_EQ(ErrorsNaming(w.f.log, "HandleFrame"), 0u);
    EXPECT_TRUE(Near(w.body->position(), {0, 10, 0}, 1e-6f));
}

}  // namespace
}  // namespace tp::testing
