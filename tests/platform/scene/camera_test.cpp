// Screen points and rays of the scene camera (what touch picking runs on), and which camera
// is the main one.
#include <cmath>

#include "platform/scene/near_test_util.h"
#include "support/piano_fixture.h"

namespace tp::testing {
namespace {

// Distance from a point to the line of a ray.
float DistanceToLine(const Ray& r, Vec3 p) {
    // The direction is scaled to length 1 first, so that Dot(v, d) is the distance along the ray
    // and v minus that part is the perpendicular offset. The line runs both ways: a point behind
    // the origin can also give 0.
    Vec3 d = Normalize(r.direction);
    Vec3 v = p - r.origin;
    return Length(v - d * Dot(v, d));
}

// The eye is off the world origin and turned about two axes, so world axes mistaken for camera
// axes would give wrong results here. Half the field of view is 30 degrees.
class CameraRays : public ::testing::Test {
protected:
    void SetUp() override {
        f.rt.SetScreenSize({800, 600});
        eye.SetPosition({1, 2, -10});
        eye.SetLocalRotationDegrees({10, 20, 0});
        cam.fieldOfView = 60;
        cam.nearClip = 0.3f;
    }
    PianoFixture f;
    // Initialised in declaration order: the scene must exist before the object, and the object
    // before its camera.
    SceneObject& eye = f.scene->CreateObject("Eye");
    Camera& cam = eye.AddComponent<Camera>();
};

TEST_F(CameraRays, RayThroughTheScreenCentreRunsAlongTheCameraForward) {
    Ray r = cam.RayThroughScreenPoint({400, 300, 0});
    EXPECT_TRUE(Near(r.direction, eye.forward(), 1e-5f));
    EXPECT_NEAR(Length(r.direction), 1.0f, 1e-5f);
    // The ray starts on the near plane, 0.3 ahead of the eye, not at the eye itself.
    EXPECT_TRUE(Near(r.origin, eye.position() + eye.forward() * 0.3f, 1e-4f));
    // Screen y grows upward, x to the right.
    EXPECT_GT(Dot(cam.RayThroughScreenPoint({400, 500, 0}).direction, eye.up()), 0.0f);
    EXPECT_GT(Dot(cam.RayThroughScreenPoint({700, 300, 0}).direction, eye.right()), 0.0f);
}

TEST_F(CameraRays, FieldOfViewIsVerticalAndTheWidthFollowsTheAspect) {
    // Half the view height at depth 5 is 5 * tan(30°), about 2.887. Half the width is that times
    // 800 / 600, about 3.849.
    const float t = std::tan(30 * kDegToRad);
    const Vec3 ahead = eye.position() + eye.forward() * 5;
    struct Case {
        const char* what;
        Vec3 world;
        Vec3 screen;
    };
    const Case cases[] = {
        {"ahead", ahead, {400, 300, 5}},
        {"top edge", ahead + eye.up() * (5 * t), {400, 600, 5}},
        {"bottom edge", ahead - eye.up() * (5 * t), {400, 0, 5}},
        {"right edge", ahead + eye.right() * (5 * t * 800 / 600), {800, 300, 5}},
        {"left edge", ahead - eye.right() * (5 * t * 800 / 600), {0, 300, 5}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // One distance covers all three components, so the tolerance applies to pixels and to
        // depth in world units together.
        EXPECT_TRUE(Near(cam.ScreenPointOf(c.world), c.screen, 1e-2f));
    }
}

TEST_F(CameraRays, RayThroughAProjectedPointPassesThroughThePoint) {
    for (Vec3 p : {Vec3{0, 0, 0}, Vec3{3, -1, 4}, Vec3{-2, 5, 1}, Vec3{1.5f, 2, -8}, Vec3{20, 10, 60}}) {
        SCOPED_TRACE(Str(p));
        Vec3 s = cam.ScreenPointOf(p);
        // The checks below only make sense for a point in front of the camera, so a failure here
        // ends the test.
        ASSERT_GT(s.z, 0.0f);
        // Depth is measured along the camera's forward axis, not as the straight distance to the
        // eye.
        EXPECT_NEAR(s.z, Dot(p - eye.position(), eye.forward()), 1e-3f);
        Ray r = cam.RayThroughScreenPoint(s);
        EXPECT_LT(DistanceToLine(r, p), 1e-3f);
        EXPECT_GT(Dot(p - r.origin, r.direction), 0.0f);  // ahead of the ray, not behind
    }
    // Behind the camera the depth is negative.
    EXPECT_LT(cam.ScreenPointOf(eye.position() - eye.forward() * 2).z, 0.0f);
}

TEST_F(CameraRays, ViewportRectangleMovesTheCentreAndTheAspect) {
    cam.viewport = {0.5f, 0.25f, 0.5f, 0.5f};  // 400 x 300 pixels from (400, 150)
    // The centre of the rectangle is (400 + 400 / 2, 150 + 300 / 2) = (600, 300), which replaces
    // (400, 300) as the point that looks straight ahead.
    EXPECT_TRUE(Near(cam.RayThroughScreenPoint({600, 300, 0}).direction, eye.forward(), 1e-5f));
    const float t = std::tan(30 * kDegToRad);
    const Vec3 ahead = eye.position() + eye.forward() * 5;
    EXPECT_TRUE(Near(cam.ScreenPointOf(ahead), {600, 300, 5}, 1e-2f));
    // The top edge is at 150 + 300 = 450 and the right edge at 400 + 400 = 800. The width now
    // follows 400 / 300, the shape of the rectangle, not of the screen.
    EXPECT_TRUE(Near(cam.ScreenPointOf(ahead + eye.up() * (5 * t)), {600, 450, 5}, 1e-2f));
    EXPECT_TRUE(Near(cam.ScreenPointOf(ahead + eye.right() * (5 * t * 400 / 300)), {800, 300, 5}, 1e-2f));
    for (Vec3 p : {Vec3{3, -1, 4}, Vec3{-2, 5, 1}}) {
        Vec3 s = cam.ScreenPointOf(p);
        EXPECT_LT(DistanceToLine(cam.RayThroughScreenPoint(s), p), 1e-3f) << Str(p);
    }
}

TEST(MainCamera, TheEnabledCameraMarkedMain) {
    PianoFixture f;
    SceneObject& side = f.scene->CreateObject("Side");
    side.AddComponent<Camera>();
    f.Run(1);
    EXPECT_TRUE(f.scene->mainCamera().IsEmpty());  // no camera marked main

    SceneObject& o = f.scene->CreateObject("Main Camera");
    Camera& cam = o.AddComponent<Camera>();
    cam.isMain = true;
    f.Run(1);
    EXPECT_EQ(f.scene->mainCamera().TryGet(), &cam);
    // Asking through a component of another object gives the same camera.
    EXPECT_EQ(side.FindComponent<Camera>()->mainCamera().TryGet(), &cam);

    cam.SetEnabled(false);
    // No frame runs between the switch and the lookup: the enabled state counts at once, in both
    // directions.
    EXPECT_FALSE(f.scene->mainCamera().Exists());
    cam.SetEnabled(true);
    EXPECT_EQ(f.scene->mainCamera().TryGet(), &cam);

    Ref<Camera> held = f.scene->mainCamera();
    f.scene->Destroy(o);
    // Destroy takes effect at the end of a frame, so the held reference is tested only after one
    // has run.
    f.Run(1);
    EXPECT_FALSE(held.Exists());
    EXPECT_TRUE(f.scene->mainCamera().IsEmpty());
}

}  // namespace
}  // namespace tp::testing
