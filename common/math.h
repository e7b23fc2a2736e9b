// Shared vector, quaternion and ray types and the math helpers every layer uses.
//
// World frame: left-handed, x right, y up, z forward. A positive rotation about x tips
// forward (0, 0, 1) down toward -y; a positive rotation about y turns it toward +x.
// Angles at this API are in degrees unless a name says otherwise.
#pragma once

#include <cmath>

namespace tp {

struct Vec2 {
    float x = 0, y = 0;
};

struct Vec3 {
    float x = 0, y = 0, z = 0;
};

// Rotation quaternion. The all-zero value is the "unset" state of a field, not a rotation.
struct Quat {
    float x = 0, y = 0, z = 0, w = 0;
    static constexpr Quat Identity() { return {0, 0, 0, 1}; }
};

struct Ray {
    Vec3 origin;
    Vec3 direction;
};

// A rectangle on the screen in pixels, origin bottom-left.
struct ScreenRect {
    float x = 0, y = 0, width = 0, height = 0;
    bool Contains(Vec2 p) const { return p.x >= x && p.x < x + width && p.y >= y && p.y < y + height; }
    Vec2 center() const { return {x + width * 0.5f, y + height * 0.5f}; }
};

constexpr float kDegToRad = 3.14159265358979323846f / 180.0f;
constexpr float kRadToDeg = 180.0f / 3.14159265358979323846f;

// --- Vec2 ---
constexpr Vec2 operator+(Vec2 a, Vec2 b) { return {a.x + b.x, a.y + b.y}; }
constexpr Vec2 operator-(Vec2 a, Vec2 b) { return {a.x - b.x, a.y - b.y}; }
constexpr Vec2 operator*(Vec2 a, float s) { return {a.x * s, a.y * s}; }
constexpr bool operator==(Vec2 a, Vec2 b) { return a.x == b.x && a.y == b.y; }
inline float Length(Vec2 v) { return std::sqrt(v.x * v.x + v.y * v.y); }

// --- Vec3 ---
constexpr Vec3 operator+(Vec3 a, Vec3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
constexpr Vec3 operator-(Vec3 a, Vec3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
constexpr Vec3 operator-(Vec3 a) { return {-a.x, -a.y, -a.z}; }
constexpr Vec3 operator*(Vec3 a, float s) { return {a.x * s, a.y * s, a.z * s}; }
constexpr Vec3 operator*(float s, Vec3 a) { return a * s; }
constexpr Vec3 operator/(Vec3 a, float s) { return {a.x / s, a.y / s, a.z / s}; }
constexpr Vec3& operator+=(Vec3& a, Vec3 b) { return a = a + b; }
constexpr Vec3& operator-=(Vec3& a, Vec3 b) { return a = a - b; }
constexpr bool operator==(Vec3 a, Vec3 b) { return a.x == b.x && a.y == b.y && a.z == b.z; }
// Component-wise product (scales).
constexpr Vec3 Scale(Vec3 a, Vec3 b) { return {a.x * b.x, a.y * b.y, a.z * b.z}; }
constexpr float Dot(Vec3 a, Vec3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
constexpr Vec3 Cross(Vec3 a, Vec3 b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
inline float Length(Vec3 v) { return std::sqrt(Dot(v, v)); }
inline float Distance(Vec3 a, Vec3 b) { return Length(a - b); }
// Unit vector, or zero for a zero-length input.
Vec3 Normalize(Vec3 v);

constexpr Vec3 kRight{1, 0, 0};
constexpr Vec3 kUp{0, 1, 0};
constexpr Vec3 kForward{0, 0, 1};

// --- Quat ---
constexpr bool operator==(Quat a, Quat b) { return a.x == b.x && a.y == b.y && a.z == b.z && a.w == b.w; }
// Hamilton product: (a * b) applies b first, then a.
constexpr Quat operator*(Quat a, Quat b) {
    return {a.w * b.x + a.x * b.w + a.y * b.z - a.z * b.y,
            a.w * b.y - a.x * b.z + a.y * b.w + a.z * b.x,
            a.w * b.z + a.x * b.y - a.y * b.x + a.z * b.w,
            a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z};
}
constexpr Quat Conjugate(Quat q) { return {-q.x, -q.y, -q.z, q.w}; }
constexpr float Dot(Quat a, Quat b) { return a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w; }
// Unit quaternion, or identity for a zero-length input.
Quat Normalize(Quat q);
// Rotation of `degrees` about `axis` (need not be unit length).
Quat AngleAxis(float degrees, Vec3 axis);
// The rotation applied to a vector.
Vec3 Rotate(Quat q, Vec3 v);
inline Vec3 operator*(Quat q, Vec3 v) { return Rotate(q, v); }

// --- Helpers shared by every component ---

// v < lo gives lo; otherwise v > hi gives hi; otherwise v. The low bound is tested first,
// which decides the result when lo > hi.
constexpr float Clamp(float v, float lo, float hi) { return v < lo ? lo : (v > hi ? hi : v); }
constexpr float Clamp01(float t) { return Clamp(t, 0.0f, 1.0f); }
// a + (b - a) * t with t clamped to [0, 1].
constexpr float Lerp(float a, float b, float t) { return a + (b - a) * Clamp01(t); }
// Normalised linear interpolation on the shorter arc, t clamped to [0, 1].
Quat Nlerp(Quat a, Quat b, float t);
// Rotation from Euler angles in degrees: z about world z first, then x about world x,
// then y about world y.
Quat FromEuler(Vec3 degrees);
inline Quat FromEuler(float x, float y, float z) { return FromEuler(Vec3{x, y, z}); }
// Euler angles in degrees (each in [0, 360)) of a rotation, the inverse of FromEuler.
Vec3 ToEuler(Quat q);
// Unsigned angle between two vectors in degrees, 0 to 180; 0 when either has zero length.
float Angle(Vec3 a, Vec3 b);

}  // namespace tp
