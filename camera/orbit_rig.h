// The behaviour OrbitScene and PlayCamera share: measuring the start pose, pinch zoom,
// rotation and distance smoothing, the per-frame target log line and the placement, and the
// state they keep for it. The two classes declare the same settings; they differ in defaults
// and in which gesture orbits and whether one finger pans.
#pragma once

#include <cstdio>
#include <string>

#include "common/math.h"
#include "platform/input/input.h"
#include "platform/log/log.h"
#include "platform/scene/component.h"
#include "platform/scene/scene.h"
#include "platform/scene/scene_object.h"

namespace tp::camera {

// "(x, y, z)" with one digit after the decimal point. A value that rounds to zero prints
// as "0.0", never "-0.0".
std::string FormatPosition(Vec3 p);

// Clamp(angle, min, max) after one correction of 360 degrees: below -360 adds 360, then
// above 360 subtracts 360 (strict comparisons).
float ClampAngle(float angle, float min, float max);

enum class Gestures {
    OneFingerOrbit,        // one finger orbits, two pinch
    TwoFingerOrbitAndPan,  // two fingers pinch and orbit, one finger pans
};

template <class C>
struct OrbitRig;

// What both cameras keep between frames (no scene file sets it), with read access for tests
// and the on-screen console; OrbitRig writes it.
class OrbitState {
public:
    float goalYaw() const { return xDeg; }
    float goalPitch() const { return yDeg; }
    float goalDistance() const { return desiredDistance; }
    float smoothedDistance() const { return currentDistance; }
    Vec3 dragStart() const { return FirstPosition; }
    Vec3 dragBaseOffset() const { return lastOffset; }

protected:
    template <class>
    friend struct OrbitRig;

    float xDeg = 0;  // goal yaw, degrees, never wrapped
    float yDeg = 0;  // goal pitch, degrees
    float currentDistance = 0;
    float desiredDistance = 0;
    Quat currentRotation;
    Quat desiredRotation;
    Quat rotation;
    Vec3 position;
    Vec3 FirstPosition;   // pointer at the last one-finger touch-down
    Vec3 SecondPosition;  // pointer at the last one-finger move
    Vec2 delta;           // SecondPosition - FirstPosition, pixels
    Vec3 lastOffset;      // targetOffset at the last one-finger touch-down
    Vec3 lastOffsettemp;
    Vec3 smoothedOffset;
};

template <class C>
struct OrbitRig {
    static void Init(C& c) {
        SceneObject& cam = c.object();
        if (!c.target.Exists()) {
            SceneObject& t = c.scene().CreateObject("Cam Target");
            t.SetPosition(cam.position() + cam.forward() * c.distance);
            c.target = Ref<SceneObject>(&t);
        }
        float d = Distance(cam.position(), c.target->position());
        c.currentDistance = d;
        c.desiredDistance = d;
        c.distance = d;
        c.position = cam.position();
        c.rotation = cam.rotation();
        c.currentRotation = cam.rotation();
        c.desiredRotation = cam.rotation();
        c.xDeg = Angle(kRight, cam.right());
        c.yDeg = Angle(kUp, cam.up());
    }

    static void LateFrame(C& c, Gestures gestures) {
        const Input& in = c.input();
        const float dt = c.deltaTime();
        SceneObject& cam = c.object();

        // 1. Pinch zoom: the step is proportional to the goal distance itself.
        if (in.touchCount() == 2 && in.touch(0).phase == TouchPhase::Moved) {
            const Touch& t0 = in.touch(0);
            const Touch& t1 = in.touch(1);
            Vec2 p0 = t0.position, m0 = t0.deltaPosition, p1 = t1.position, m1 = t1.deltaPosition;
            float previousSpan = Length((p0 - m0) - (p1 - m1));
            float currentSpan = Length(p0 - p1);
            c.desiredDistance += (previousSpan - currentSpan) * dt * c.zoomRate * 0.0025f * std::fabs(c.desiredDistance);
        }
        // 2. Orbit, by pixels per frame (not scaled by dt).
        int orbitFingers = gestures == Gestures::OneFingerOrbit ? 1 : 2;
        if (in.touchCount() == orbitFingers && in.touch(0).phase == TouchPhase::Moved) {
            Vec2 m = in.touch(0).deltaPosition;
            c.xDeg += m.x * c.xSpeed * 0.002f;
            c.yDeg -= m.y * c.ySpeed * 0.002f;
            c.yDeg = C::ClampAngle(c.yDeg, float(c.yMinLimit), float(c.yMaxLimit));
        }
        // 3. Rotation, smoothed from the camera's real rotation.
        c.desiredRotation = FromEuler(c.yDeg, c.xDeg, 0);
        c.currentRotation = cam.rotation();
        c.rotation = Nlerp(c.currentRotation, c.desiredRotation, dt * c.zoomDampening);
        cam.SetRotation(c.rotation);
        // 4. Drag start.
        if (in.touchCount() == 1 && in.touch(0).phase == TouchPhase::Began) {
            c.FirstPosition = in.pointerPosition();
            c.lastOffset = c.targetOffset;
        }
        // 5. Drag move (and, for the play camera, the pan).
        if (in.touchCount() == 1 && in.touch(0).phase == TouchPhase::Moved) {
            c.SecondPosition = in.pointerPosition();
            c.delta = {c.SecondPosition.x - c.FirstPosition.x, c.SecondPosition.y - c.FirstPosition.y};
            if (gestures == Gestures::TwoFingerOrbitAndPan) {
                Vec3 r = cam.right(), u = cam.up();
                Vec3 offset = c.lastOffset + (r * c.delta.x) * c.panSpeed + (u * c.delta.y) * c.panSpeed;
                c.targetOffset = {Clamp(offset.x, -7.0f, 7.0f), 0.0f, Clamp(offset.z, -0.605f, -0.605f)};
            }
        }
        // 6. Distance.
        c.desiredDistance = Clamp(c.desiredDistance, c.minDistance, c.maxDistance);
        c.currentDistance = Lerp(c.currentDistance, c.desiredDistance, dt * c.zoomDampening);
        // 7. Log the target's position (the first use of the target).
        Vec3 targetPosition = c.target->position();
        c.log().Info(FormatPosition(targetPosition));
        // 8. Placement.
        c.position = targetPosition - Rotate(c.rotation, kForward) * c.currentDistance;
        c.position = c.position - c.targetOffset;
        cam.SetPosition(c.position);
    }
};

}  // namespace tp::camera
