/*
 * Turns positions into log text, limits pitch for the orbit rig, and lists both cameras' settings
 * through one template, so the two classes expose the same field names.
 */
#include "camera/camera_components.h"

#include <cmath>

#include "camera/orbit_scene.h"
#include "camera/play_camera.h"
#include "platform/scene/registry.h"

namespace tp::camera {

std::string FormatPosition(Vec3 p) {
    auto one = [](float v) {
        char buf[32];
        std::snprintf(buf, sizeof buf, "%.1f", double(v));
        std::string s = buf;
        // Compares the rounded text, because -0.04 is not zero yet prints as "-0.0".
        if (s == "-0.0") s = "0.0";
        return s;
    };
    return "(" + one(p.x) + ", " + one(p.y) + ", " + one(p.z) + ")";
}

float ClampAngle(float angle, float min, float max) {
    // Only one turn is removed: with limits -80 and 80, 400 becomes 40, but 800 becomes 440 and
    // clamps to 80.
    if (angle < -360) angle += 360;
    if (angle > 360) angle -= 360;
    return Clamp(angle, min, max);
}

// Compiles only if C declares every member named here, so a setting of just one camera cannot go
// in this list.
template <class C>
static void DescribeRig(Fields<C>& f) {
    f.Add("target", &C::target);
    f.Add("targetOffset", &C::targetOffset);
    f.Add("distance", &C::distance);
    f.Add("maxDistance", &C::maxDistance);
    f.Add("minDistance", &C::minDistance);
    f.Add("xSpeed", &C::xSpeed);
    f.Add("ySpeed", &C::ySpeed);
    f.Add("yMinLimit", &C::yMinLimit);
    f.Add("yMaxLimit", &C::yMaxLimit);
    f.Add("zoomRate", &C::zoomRate);
    f.Add("panSpeed", &C::panSpeed);
    f.Add("zoomDampening", &C::zoomDampening);
}

void RegisterCameraComponents(ComponentRegistry& registry) {
    registry.Add<OrbitScene>();
    registry.Add<PlayCamera>();
}

}  // namespace tp::camera

void OrbitScene::Describe(tp::Fields<OrbitScene>& f) { tp::camera::DescribeRig(f); }
void PlayCamera::Describe(tp::Fields<PlayCamera>& f) { tp::camera::DescribeRig(f); }
