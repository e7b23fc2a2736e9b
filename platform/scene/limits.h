// What the 32-bit simulation and renderer can carry: the ranges scene data is held to when
// a scene file loads. Decided once here; every check and message reads these.
#pragma once

namespace tp::limits {

// Any number setting or list setting, in whatever unit: the simulation and the cameras
// multiply settings together (force x run factor, stiffness x angle, distance x zoom rate x
// finger travel, squares in every length), and a product of six numbers within 1e6 stays
// within 1e36, below a 32-bit float's 3.4e38.
inline constexpr double kMaxSetting = 1e6;
// World coordinates of every object, the file's positions and the positions its parents'
// scales and offsets make: a 32-bit float resolves 8 mm at 1e5, and rays reach across.
inline constexpr double kMaxCoordinate = 1e5;
// Scale along each axis, of an object and of the product down its parents: 1e-4 to 1e4
// either sign (0 would divide by zero in every inverse transform).
inline constexpr double kMinScale = 1e-4;
inline constexpr double kMaxScale = 1e4;
// A moving body's mass: the simulation divides by it and by its inertia.
inline constexpr double kMinMass = 1e-4;
// Hinge angles (spring target, limits), degrees: the joint measures within half a turn.
inline constexpr double kMaxHingeAngle = 180;
// A sound's volume: 10 is 20 dB above the recording; beyond it the limiter only clips.
inline constexpr double kMaxVolume = 10;

}  // namespace tp::limits
