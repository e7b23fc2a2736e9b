// OrbitScene and PlayCamera through the real frame loop, with touches given frame by frame.
#include <cmath>

#include "camera/camera_components.h"
#include "camera/orbit_scene.h"
#include "camera/play_camera.h"
#include "support/piano_fixture.h"

namespace tp::testing {
namespace {

// Checks the angle and position-text helpers, then runs two camera components through whole
// frames. Each camera test builds its own CameraRig, whose Frame hands over the touches and runs
// the runtime once. A first frame without touches usually comes before the baseline is read. Tests
// then look at goal values, which answer input in the same frame, and at the smoothed distance or
// camera position, which may need several frames to catch up. Pinch checks are templates shared by
// both cameras, differing only in the zoom rate expected.
TEST(CameraMath, ClampAngleMakesOneCorrectionOf360) {
    struct Case {
        float angle, min, max, expected;
    };
    // -400 + 360 = -40 lands in range, but -800 + 360 = -440 stays far outside ±180, which shows
    // that the correction is not repeated. Exactly -360 and 360 are left alone, so the comparisons
    // must be strict.
    for (Case c : {Case{-400, -80, 80, -40}, Case{370, 0, 60, 10}, Case{-360, -400, 400, -360},
                   Case{360, -400, 400, 360}, Case{-800, -1000, 1000, -440}, Case{30, 0, 60, 30}}) {
        EXPECT_EQ(camera::ClampAngle(c.angle, c.min, c.max), c.expected) << c.angle;
    }
}

TEST(CameraMath, PositionLineHasOneDecimalAndNoNegativeZero) {
    EXPECT_EQ(camera::FormatPosition({0, 1.5f, -3.2f}), "(0.0, 1.5, -3.2)");
    // -0.04 rounds to zero at one decimal, and its minus sign must go as well.
    EXPECT_EQ(camera::FormatPosition({-0.04f, -0.0f, 12.349f}), "(0.0, 0.0, 12.3)");
    EXPECT_EQ(camera::FormatPosition({-7, 0.05f, -0.605f}), "(-7.0, 0.1, -0.6)");
}

// A scene with one camera carrying component C, driven by touches set per frame.
template <class C>
struct CameraRig {
    PianoFixture f;
    ManualInput input;
    // Both point at things made through the scene of `f`, so they are valid only while the fixture
    // keeps them.
    SceneObject* cam = nullptr;
    C* rig = nullptr;

    explicit CameraRig(Vec3 position = {0, 0, -10}, Quat rotation = Quat::Identity(),
                       const std::function<void(C&)>& configure = nullptr) {
        camera::RegisterCameraComponents(f.rt.registry());
        cam = &f.scene->CreateObject("Main Camera");
        // The pose is set before the component exists, so the component can take its start angles
        // and target from it.
        cam->SetPositionAndRotation(position, rotation);
        cam->AddComponent<Camera>().isMain = true;
        rig = &static_cast<C&>(cam->AddComponent(ComponentTypeOf<C>(), [&](Component& c) {
            if (configure) configure(static_cast<C&>(c));
        }));
        f.rt.SetInputSource(&input);
    }
    void Frame(std::vector<Touch> touches = {}, float dt = 1.0f / 60) {
        input.next.touches = std::move(touches);
        // With exactly one touch the pointer follows it; with none or several, this code leaves
        // the pointer as it was.
        if (input.next.touches.size() == 1) {
            Vec2 p = input.next.touches[0].position;
            input.next.pointer = {p.x, p.y, 0};
        }
        f.rt.RunFrame(dt);
    }
    // Counts by name over all objects, because Find returns a single object and could not reveal a
    // duplicate.
    size_t TargetCount() {
        size_t n = 0;
        for (auto& o : f.scene->objects()) n += o->name() == "Cam Target";
        return n;
    }
};

// `moved` is this frame's change in position. Nothing derives it from earlier frames, so each
// caller must keep it in step with `at`.
Touch Finger(int id, Vec2 at, TouchPhase phase, Vec2 moved = {}) { return {id, at, moved, phase}; }

TEST(OrbitScene, MakesOneTargetAndMeasuresIt) {
    CameraRig<OrbitScene> r;
    r.Frame();
    EXPECT_EQ(r.TargetCount(), 1u);
    SceneObject* t = r.f.scene->Find("Cam Target");
    ASSERT_TRUE(t);
    EXPECT_NEAR(t->position().z, -5, 1e-4f);  // start + forward * 5
    EXPECT_NEAR(r.rig->distance, 5, 1e-4f);
    // Switching the component off and on must reuse the target that is still in the scene.
    r.rig->SetEnabled(false);
    r.rig->SetEnabled(true);
    r.Frame();
    EXPECT_EQ(r.TargetCount(), 1u);
}

TEST(OrbitScene, GoalDistanceIsClampedAndTheCameraGlidesBack) {
    CameraRig<OrbitScene> r;
    r.Frame();
    // The measured distance of 5 is below the lower limit, so the goal is raised to 30 while the
    // smoothed distance starts lower.
    EXPECT_EQ(r.rig->goalDistance(), 30);
    float last = r.rig->smoothedDistance();
    for (int i = 0; i < 60; ++i) {
        r.Frame();
        EXPECT_GT(r.rig->smoothedDistance(), last);
        last = r.rig->smoothedDistance();
    }
    EXPECT_NEAR(Distance(r.cam->position(), r.f.scene->Find("Cam Target")->position()), 30, 0.5f);
}

TEST(OrbitScene, UnsignedStartAnglesTurnTheCameraToTheMirroredYaw) {
    CameraRig<OrbitScene> r({0, 0, -10}, FromEuler(0, -30, 0));
    r.Frame();
    EXPECT_NEAR(r.rig->goalYaw(), 30, 1e-3f);
    r.Frame({}, 0.5f);  // dt * zoomDampening >= 1: the goal in one frame
    Vec3 fwd = r.cam->forward();
    // atan2 keeps the sign of the yaw, so this tells 30 from the -30 the camera started with.
    EXPECT_NEAR(std::atan2(fwd.x, fwd.z) * kRadToDeg, 30, 0.01f);
}

TEST(OrbitScene, StartPitchIsLimitedOnlyByTheFirstDrag) {
    // Looking up 20 degrees: the unsigned start pitch turns it to look down 20 degrees.
    CameraRig<OrbitScene> up({0, 0, -10}, FromEuler(-20, 0, 0));
    up.Frame({}, 0.2f);
    EXPECT_NEAR(up.rig->goalPitch(), 20, 1e-3f);
    // A negative forward y means looking down: -sin(20°) is about -0.34.
    EXPECT_NEAR(up.cam->forward().y, -std::sin(20 * kDegToRad), 1e-4f);
    // Looking down 80: the goal stays 80 (above the 60 limit) until a drag clamps it.
    CameraRig<OrbitScene> steep({0, 10, -10}, FromEuler(80, 0, 0));
    steep.Frame();
    steep.Frame();
    EXPECT_NEAR(steep.rig->goalPitch(), 80, 1e-3f);
    steep.Frame({Finger(1, {100, 100}, TouchPhase::Began)});
    // The finger moves only sideways, so the drag itself adds no pitch and the drop from 80 to 60
    // comes from the clamp alone.
    steep.Frame({Finger(1, {101, 100}, TouchPhase::Moved, {1, 0})});
    EXPECT_EQ(steep.rig->goalPitch(), 60);
}

TEST(OrbitScene, OneFingerOrbitsOnlyWhileMoving) {
    CameraRig<OrbitScene> r({0, 5, -10}, FromEuler(20, 0, 0));
    r.Frame();
    float yaw = r.rig->goalYaw(), pitch = r.rig->goalPitch();
    r.Frame({Finger(1, {100, 100}, TouchPhase::Began)});
    EXPECT_EQ(r.rig->goalYaw(), yaw) << "touch-down records, does not orbit";
    EXPECT_EQ(r.rig->dragStart(), (Vec3{100, 100, 0}));
    r.Frame({Finger(1, {100, 100}, TouchPhase::Stationary)});
    EXPECT_EQ(r.rig->goalYaw(), yaw);
    r.Frame({Finger(1, {200, 110}, TouchPhase::Moved, {100, 10})});
    // 100 pixels * 5 * 0.002 = 1 degree of yaw. The 10 pixels upwards in y below take 0.1 degree
    // off the pitch.
    EXPECT_NEAR(r.rig->goalYaw(), yaw + 100 * 5 * 0.002f, 1e-4f);
    EXPECT_NEAR(r.rig->goalPitch(), pitch - 10 * 5 * 0.002f, 1e-4f);
}

// A rig of camera C starting `startDistance` from its target, with distance limits wide
// enough that the clamp never hides a zoom step.
template <class C>
CameraRig<C> WideRig(float startDistance) {
    // The temporary is returned directly, so it is built in the caller's variable and the address
    // of `input` given to the runtime stays right. A named local that got moved would leave the
    // runtime with the old address.
    return CameraRig<C>({0, 0, -10}, Quat::Identity(), [&](C& c) {
        c.distance = startDistance;
        c.minDistance = 1;
        c.maxDistance = 100;
    });
}

// The goal distance's change when finger 0 moves left by `spread` while finger 1 holds
// (the span grows by `spread`).
template <class C>
float PinchStep(float startDistance, float spread) {
    auto r = WideRig<C>(startDistance);
    r.Frame();
    float before = r.rig->goalDistance();
    // No touch-down frame is needed, since position minus `moved` gives the earlier place. With a
    // spread of 20, finger 1 goes from 400 to 380 and the span from 200 to 220.
    r.Frame({Finger(1, {400 - spread, 300}, TouchPhase::Moved, {-spread, 0}), Finger(2, {600, 300}, TouchPhase::Stationary)});
    return r.rig->goalDistance() - before;
}

template <class C>
void ExpectPinchProportionalToTheGoal(float zoomRate) {
    // For a zoom rate of 50 the step is -20 / 60 * 50 * 0.0025 * 5, about -0.208; a rate of 10
    // gives a fifth of that. Starting at 10 instead of 5 must double it, because the goal distance
    // is a factor.
    float step = PinchStep<C>(5, 20);
    EXPECT_NEAR(step, -20 * (1.0f / 60) * zoomRate * 0.0025f * 5, 1e-5f) << "spreading zooms in";
    EXPECT_NEAR(PinchStep<C>(10, 20), 2 * step, 1e-5f);
    EXPECT_GT(PinchStep<C>(5, -20), 0) << "closing zooms out";
}

template <class C>
void ExpectNothingWhenOnlyTheSecondFingerMoves() {
    auto r = WideRig<C>(10);
    r.Frame();
    float before = r.rig->goalDistance(), yaw = r.rig->goalYaw(), pitch = r.rig->goalPitch();
    // The span grows from 200 to 300 here, yet nothing may change: movement of the first finger is
    // what sets off zoom and orbit.
    r.Frame({Finger(1, {400, 300}, TouchPhase::Stationary), Finger(2, {700, 300}, TouchPhase::Moved, {100, 0})});
    EXPECT_EQ(r.rig->goalDistance(), before);
    EXPECT_EQ(r.rig->goalYaw(), yaw);
    EXPECT_EQ(r.rig->goalPitch(), pitch);
}

TEST(OrbitScene, PinchZoomsByTheSpanChangeProportionallyToTheGoal) {
    ExpectPinchProportionalToTheGoal<OrbitScene>(50);
    // Two fingers never orbit this camera, even while they zoom.
    auto r = WideRig<OrbitScene>(5);
    r.Frame();
    float yaw = r.rig->goalYaw();
    r.Frame({Finger(1, {380, 300}, TouchPhase::Moved, {-20, 0}), Finger(2, {600, 300}, TouchPhase::Stationary)});
    EXPECT_EQ(r.rig->goalYaw(), yaw);
}

TEST(OrbitScene, NoZoomOrOrbitWhenOnlyTheSecondFingerMoves) { ExpectNothingWhenOnlyTheSecondFingerMoves<OrbitScene>(); }

TEST(PlayCamera, PinchZoomsByTheSpanChangeProportionallyToTheGoal) { ExpectPinchProportionalToTheGoal<PlayCamera>(10); }

TEST(PlayCamera, NoZoomOrOrbitWhenOnlyTheSecondFingerMoves) { ExpectNothingWhenOnlyTheSecondFingerMoves<PlayCamera>(); }

TEST(OrbitScene, LongFrameReachesTheGoalDistanceAtOnce) {
    CameraRig<OrbitScene> r;
    r.Frame({}, 0.2f);  // dt * zoomDampening = 1
    // Compared exactly, not nearly: a full step must land on the goal itself.
    EXPECT_EQ(r.rig->smoothedDistance(), 30.0f);
    EXPECT_NEAR(Distance(r.cam->position(), r.f.scene->Find("Cam Target")->position()), 30, 1e-3f);
}

TEST(OrbitScene, LogsTheTargetEveryFrameAndStopsThereWhenTheTargetIsGone) {
    CameraRig<OrbitScene> r;
    r.Frame();
    // Drops the first frame's lines, so the count of 2 is one for each of the next two frames.
    r.f.log.Clear();
    r.Frame();
    r.Frame();
    EXPECT_EQ(r.f.log.Count("(0.0, 0.0, -5.0)"), 2u);
    r.f.scene->Destroy(*r.f.scene->Find("Cam Target"));
    r.Frame();  // destroyed at the end of this frame
    r.f.log.Clear();
    // Read after the frame that removed the target, so the comparison covers only a frame that ran
    // without one.
    Vec3 before = r.cam->position();
    r.Frame();
    EXPECT_EQ(r.f.log.ErrorCount(), 1u);
    EXPECT_EQ(r.cam->position(), before) << "placement does not run";
    r.rig->SetEnabled(false);
    r.rig->SetEnabled(true);
    EXPECT_EQ(r.TargetCount(), 1u) << "re-enabling makes a new target";
}

TEST(PlayCamera, OneFingerPansWithinTheBandAndNeverOrbits) {
    CameraRig<PlayCamera> r({0, 2, -5}, Quat::Identity(), [](PlayCamera& c) { c.panSpeed = 0.01f; });
    r.Frame();
    float yaw = r.rig->goalYaw();
    r.Frame({Finger(1, {100, 100}, TouchPhase::Began)});
    r.Frame({Finger(1, {300, 150}, TouchPhase::Moved, {200, 50})});
    EXPECT_EQ(r.rig->goalYaw(), yaw);
    // (300 - 100) * 0.01 = 2. The 50 pixels of vertical movement must not show up in y.
    EXPECT_NEAR(r.rig->targetOffset.x, 2.0f, 1e-3f);
    EXPECT_EQ(r.rig->targetOffset.y, 0.0f);
    EXPECT_EQ(r.rig->targetOffset.z, -0.605f);
    r.Frame({Finger(1, {100000, 150}, TouchPhase::Moved, {99700, 0})});
    // Unlimited, the pan would be (100000 - 100) * 0.01 = 999; the band stops it at 7, and at -7
    // on the other side.
    EXPECT_EQ(r.rig->targetOffset.x, 7.0f);
    r.Frame({Finger(1, {-100000, 150}, TouchPhase::Moved, {-200000, 0})});
    EXPECT_EQ(r.rig->targetOffset.x, -7.0f);
}

TEST(PlayCamera, DefaultPanSpeedStillFixesDepthAndHeight) {
    CameraRig<PlayCamera> r;
    r.Frame();
    Vec3 before = r.cam->position();
    r.Frame({Finger(1, {100, 100}, TouchPhase::Began)});
    r.Frame({Finger(1, {300, 100}, TouchPhase::Moved, {200, 0})});
    // 200 pixels of drag leave x at exactly 0, so sideways panning needs a panSpeed set on the
    // component.
    EXPECT_EQ(r.rig->targetOffset, (Vec3{0, 0, -0.605f}));
    // The camera moves against the offset: -0.605 in the offset's z is +0.605 in the camera's.
    EXPECT_NEAR(r.cam->position().z - before.z, 0.605f, 1e-3f);
}

TEST(PlayCamera, TwoFingersOrbitByTheFirstAndDroppingToOneJumpsFromTheOldDragStart) {
    CameraRig<PlayCamera> r({0, 2, -5}, Quat::Identity(), [](PlayCamera& c) { c.panSpeed = 0.01f; });
    r.Frame();
    // This lone touch-down stores the drag start at (100, 100). The two fingers that land together
    // later do not replace it.
    r.Frame({Finger(1, {100, 100}, TouchPhase::Began)});
    r.Frame({Finger(1, {100, 100}, TouchPhase::Ended)});
    float yaw = r.rig->goalYaw();
    r.Frame({Finger(2, {500, 300}, TouchPhase::Began), Finger(3, {700, 300}, TouchPhase::Began)});
    r.Frame({Finger(2, {550, 300}, TouchPhase::Moved, {50, 0}), Finger(3, {700, 300}, TouchPhase::Stationary)});
    // Only the first finger's 50 pixels count: 50 * 5 * 0.002 = 0.5 degree.
    EXPECT_NEAR(r.rig->goalYaw(), yaw + 50 * 5 * 0.002f, 1e-4f);
    // Finger 2 lifts: finger 3 alone moves, panning from the touch-down at (100, 100).
    r.Frame({Finger(3, {710, 300}, TouchPhase::Moved, {10, 0})});
    // Gives 6.1, where the 10 pixels moved in this frame would give only 0.1. It is still below
    // the limit of 7, so the clamp does not hide the jump.
    EXPECT_NEAR(r.rig->targetOffset.x, (710 - 100) * 0.01f, 1e-3f);
}

}  // namespace
}  // namespace tp::testing
