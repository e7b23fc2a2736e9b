#include "common/math.h"

#include <algorithm>

namespace tp {

Vec3 Normalize(Vec3 v) {
    float len = Length(v);
    return len > 0 ? v / len : Vec3{};
}

Quat Normalize(Quat q) {
    float len = std::sqrt(Dot(q, q));
    if (!(len > 0)) return Quat::Identity();
    return {q.x / len, q.y / len, q.z / len, q.w / len};
}

Quat AngleAxis(float degrees, Vec3 axis) {
    Vec3 n = Normalize(axis);
    float half = degrees * kDegToRad * 0.5f;
    float s = std::sin(half);
    return {n.x * s, n.y * s, n.z * s, std::cos(half)};
}

Vec3 Rotate(Quat q, Vec3 v) {
    // v' = v + 2w(u x v) + 2u x (u x v), with u the vector part.
    Vec3 u{q.x, q.y, q.z};
    Vec3 t = Cross(u, v) * 2.0f;
    return v + t * q.w + Cross(u, t);
}

Quat Nlerp(Quat a, Quat b, float t) {
    t = Clamp01(t);
    // The shorter arc: q and -q are the same rotation.
    if (Dot(a, b) < 0) b = {-b.x, -b.y, -b.z, -b.w};
    Quat r{a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t, a.z + (b.z - a.z) * t,
           a.w + (b.w - a.w) * t};
    return Normalize(r);
}

Quat FromEuler(Vec3 d) {
    Quat qx = AngleAxis(d.x, kRight);
    Quat qy = AngleAxis(d.y, kUp);
    Quat qz = AngleAxis(d.z, kForward);
    return qy * qx * qz;
}

Vec3 ToEuler(Quat q) {
    q = Normalize(q);
    // For R = Ry * Rx * Rz: R[1][2] = -sin(x).
    float sinx = -2.0f * (q.y * q.z - q.w * q.x);
    sinx = Clamp(sinx, -1.0f, 1.0f);
    float x, y, z;
    if (std::fabs(sinx) > 0.9999f) {
        // Gimbal lock: fold z into y.
        x = std::asin(sinx);
        y = std::atan2(-2.0f * (q.x * q.z - q.w * q.y), 1.0f - 2.0f * (q.y * q.y + q.z * q.z));
        z = 0;
    } else {
        x = std::asin(sinx);
        y = std::atan2(2.0f * (q.x * q.z + q.w * q.y), 1.0f - 2.0f * (q.x * q.x + q.y * q.y));
        z = std::atan2(2.0f * (q.x * q.y + q.w * q.z), 1.0f - 2.0f * (q.x * q.x + q.z * q.z));
    }
    auto wrap = [](float rad) {
        float deg = rad * kRadToDeg;
        return deg < 0 ? deg + 360.0f : deg;
    };
    return {wrap(x), wrap(y), wrap(z)};
}

float Angle(Vec3 a, Vec3 b) {
    float la = Length(a), lb = Length(b);
    if (!(la > 0) || !(lb > 0)) return 0;
    float c = Clamp(Dot(a, b) / (la * lb), -1.0f, 1.0f);
    return std::acos(c) * kRadToDeg;
}

}  // namespace tp
