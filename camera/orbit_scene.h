// A camera on a sphere around a target: one finger orbits, two fingers pinch to zoom.
#pragma once

#include "camera/orbit_rig.h"
#include "platform/scene/component.h"
#include "platform/scene/ref.h"

class OrbitScene final : public tp::Component, public tp::camera::OrbitState {
public:
    static constexpr const char* kTypeName = "OrbitScene";
    static constexpr bool kMovesItsObject = true;  // sets its camera's pose every late pass

    // Settings.
    tp::Ref<tp::SceneObject> target;      // orbited and looked at; made by Init when unset
    tp::Vec3 targetOffset{0, 0, 0};       // world offset subtracted from the camera position
    float distance = 5;                   // where Init puts a target it makes; then the measured distance
    float maxDistance = 40;
    float minDistance = 30;
    float xSpeed = 5;                     // degrees of yaw per pixel = xSpeed * 0.002
    float ySpeed = 5;                     // degrees of pitch per pixel = ySpeed * 0.002
    int yMinLimit = 0;                   // degrees
    int yMaxLimit = 60;                   // degrees
    float zoomRate = 50;                  // pinch gain
    float panSpeed = 0;                   // not used by this component
    float zoomDampening = 5;              // smoothing rate per second, rotation and distance

    static void Describe(tp::Fields<OrbitScene>& f);
    void HandleEnable() { Init(); }
    void HandleCreate() { Init(); }
    void HandleLateFrame() { tp::camera::OrbitRig<OrbitScene>::LateFrame(*this, tp::camera::Gestures::OneFingerOrbit); }

    // Measures the start pose: distance to the target (made when missing) and the goal yaw
    // and pitch as unsigned angles of the camera's axes.
    void Init() { tp::camera::OrbitRig<OrbitScene>::Init(*this); }

private:
    friend struct tp::camera::OrbitRig<OrbitScene>;
    static float ClampAngle(float angle, float min, float max) { return tp::camera::ClampAngle(angle, min, max); }
};
