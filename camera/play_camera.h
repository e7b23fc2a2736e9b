// The playing camera: two fingers pinch and orbit, one finger pans along the keyboard
// (x within [-7, 7], height offset 0, depth offset -0.605).
#pragma once

#include "camera/orbit_rig.h"
#include "platform/scene/component.h"
#include "platform/scene/ref.h"

class PlayCamera final : public tp::Component, public tp::camera::OrbitState {
public:
    static constexpr const char* kTypeName = "PlayCamera";
    static constexpr bool kMovesItsObject = true;  // sets its camera's pose every late pass

    // Settings.
    tp::Ref<tp::SceneObject> target;      // orbited and looked at; made by Init when unset
    tp::Vec3 targetOffset{0, 0, 0};       // world offset subtracted from the camera position
    float distance = 5;                   // where Init puts a target it makes; then the measured distance
    float maxDistance = 20;
    float minDistance = 0.6f;
    float xSpeed = 5;                     // degrees of yaw per pixel = xSpeed * 0.002
    float ySpeed = 5;                     // degrees of pitch per pixel = ySpeed * 0.002
    int yMinLimit = -80;                   // degrees
    int yMaxLimit = 80;                   // degrees
    float zoomRate = 10;                  // pinch gain
    float panSpeed = 0;                   // world units of pan per pixel of finger travel
    float zoomDampening = 5;              // smoothing rate per second, rotation and distance

    static void Describe(tp::Fields<PlayCamera>& f);
    void HandleEnable() { Init(); }
    void HandleCreate() { Init(); }
    void HandleLateFrame() { tp::camera::OrbitRig<PlayCamera>::LateFrame(*this, tp::camera::Gestures::TwoFingerOrbitAndPan); }

    // Measures the start pose: distance to the target (made when missing) and the goal yaw
    // and pitch as unsigned angles of the camera's axes.
    void Init() { tp::camera::OrbitRig<PlayCamera>::Init(*this); }

private:
    friend struct tp::camera::OrbitRig<PlayCamera>;
    static float ClampAngle(float angle, float min, float max) { return tp::camera::ClampAngle(angle, min, max); }
};
