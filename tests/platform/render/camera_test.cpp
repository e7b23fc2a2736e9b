// The view/projection conventions that picking relies on.
#include <gtest/gtest.h>

#include <cmath>

#include "platform/render/camera.h"

namespace tp::render {
namespace {

TEST(Projection, CameraValuesMapWorldPointsToNdcAsDocumented) {
    View cam;
    cam.position = {1, 2, 3};
    cam.rotation = AngleAxis(90, kUp);  // looks along +x; its right is -z
    cam.fovYDegrees = 60;
    cam.nearPlane = 0.5f;
    cam.farPlane = 20;
    const int w = 200, h = 100;  // aspect 2
    Mat4 vp = ComputeViewProjection(cam, w, h).viewProjection;
    const float t = std::tan(30 * kDegToRad);
    struct Case {
        const char* what;
        Vec3 offset;  // from the camera, world
        Vec3 ndc;
    };
    const Case cases[] = {
        {"ahead on the axis", {5, 0, 0}, {0, 0, NAN}},
        {"top edge of the fov", {5, 5 * t, 0}, {0, 1, NAN}},
        {"right edge uses the aspect", {5, 0, -5 * t * 2}, {1, 0, NAN}},
        {"near plane", {0.5f, 0, 0}, {0, 0, -1}},
        {"far plane", {20, 0, 0}, {0, 0, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Vec3 ndc = TransformPoint(vp, cam.position + c.offset);
        EXPECT_NEAR(ndc.x, c.ndc.x, 1e-4f);
        EXPECT_NEAR(ndc.y, c.ndc.y, 1e-4f);
        if (!std::isnan(c.ndc.z)) {
            EXPECT_NEAR(ndc.z, c.ndc.z, 1e-4f);
        }
    }
    // Inverse undoes it (the background pass relies on this).
    Vec3 p{4, -1, 7};
    Vec3 back = TransformPoint(Inverse(vp), TransformPoint(vp, p));
    EXPECT_NEAR(back.x, p.x, 1e-3f);
    EXPECT_NEAR(back.y, p.y, 1e-3f);
    EXPECT_NEAR(back.z, p.z, 1e-3f);
}

TEST(Projection, ViewportPixelsTileWithoutGaps) {
    // Thirds of 100 px: rounding the edges, not the sizes, keeps neighbours touching.
    PixelRect a = ToPixels({0, 0, 1 / 3.0f, 1}, 100, 50);
    PixelRect b = ToPixels({1 / 3.0f, 0, 1 / 3.0f, 1}, 100, 50);
    PixelRect c = ToPixels({2 / 3.0f, 0, 1 / 3.0f, 1}, 100, 50);
    EXPECT_EQ(a.x, 0);
    EXPECT_EQ(a.x + a.width, b.x);
    EXPECT_EQ(b.x + b.width, c.x);
    EXPECT_EQ(c.x + c.width, 100);
    EXPECT_EQ(a.height, 50);
    PixelRect inset = ToPixels({0.75f, 0.75f, 0.25f, 0.25f}, 1280, 720);
    EXPECT_EQ(inset.x, 960);
    EXPECT_EQ(inset.y, 540);
    EXPECT_EQ(inset.width, 320);
    EXPECT_EQ(inset.height, 180);
}

}  // namespace
}  // namespace tp::render
