/*
 * Builds the column-major matrices that carry world points to GL clip space, along with the
 * helpers to multiply, invert and apply them. ComputeViewProjection is the full path: the view's
 * rotation becomes a basis, the basis and position become the view matrix, and a perspective
 * matrix is multiplied onto its left. The functions share no state and return results by value.
 * The matrix builders start from Mat4's default identity and write only the entries that may
 * differ, so changing that default would break them.
 */
#include "platform/render/camera.h"

#include <algorithm>
#include <cmath>

namespace tp::render {

Mat4 operator*(const Mat4& a, const Mat4& b) {
    Mat4 r;
    for (int c = 0; c < 4; ++c)
        for (int row = 0; row < 4; ++row) {
            float s = 0;
            for (int k = 0; k < 4; ++k) s += a.at(row, k) * b.at(k, c);
            r.at(row, c) = s;
        }
    return r;
}

Vec3 TransformPoint(const Mat4& m, Vec3 p) {
    float v[4];
    for (int row = 0; row < 4; ++row)
        v[row] = m.at(row, 0) * p.x + m.at(row, 1) * p.y + m.at(row, 2) * p.z + m.at(row, 3);
    // A zero w, as for a point in the eye's own plane under a perspective matrix, is replaced by 1
    // to avoid dividing by zero. A negative w is still divided through, so a point behind the eye
    // comes out with x and y mirrored.
    float w = v[3] != 0 ? v[3] : 1.0f;
    return {v[0] / w, v[1] / w, v[2] / w};
}

Mat4 Inverse(const Mat4& mat) {
    // Cofactor expansion; column-major in and out.
    const float* m = mat.m;
    float inv[16];
    // inv collects the adjugate, the transposed cofactors, which becomes the inverse only after
    // the division by det.
    inv[0] = m[5] * m[10] * m[15] - m[5] * m[11] * m[14] - m[9] * m[6] * m[15] +
             m[9] * m[7] * m[14] + m[13] * m[6] * m[11] - m[13] * m[7] * m[10];
    inv[4] = -m[4] * m[10] * m[15] + m[4] * m[11] * m[14] + m[8] * m[6] * m[15] -
             m[8] * m[7] * m[14] - m[12] * m[6] * m[11] + m[12] * m[7] * m[10];
    inv[8] = m[4] * m[9] * m[15] - m[4] * m[11] * m[13] - m[8] * m[5] * m[15] +
             m[8] * m[7] * m[13] + m[12] * m[5] * m[11] - m[12] * m[7] * m[9];
    inv[12] = -m[4] * m[9] * m[14] + m[4] * m[10] * m[13] + m[8] * m[5] * m[14] -
              m[8] * m[6] * m[13] - m[12] * m[5] * m[10] + m[12] * m[6] * m[9];
    inv[1] = -m[1] * m[10] * m[15] + m[1] * m[11] * m[14] + m[9] * m[2] * m[15] -
             m[9] * m[3] * m[14] - m[13] * m[2] * m[11] + m[13] * m[3] * m[10];
    inv[5] = m[0] * m[10] * m[15] - m[0] * m[11] * m[14] - m[8] * m[2] * m[15] +
             m[8] * m[3] * m[14] + m[12] * m[2] * m[11] - m[12] * m[3] * m[10];
    inv[9] = -m[0] * m[9] * m[15] + m[0] * m[11] * m[13] + m[8] * m[1] * m[15] -
             m[8] * m[3] * m[13] - m[12] * m[1] * m[11] + m[12] * m[3] * m[9];
    inv[13] = m[0] * m[9] * m[14] - m[0] * m[10] * m[13] - m[8] * m[1] * m[14] +
              m[8] * m[2] * m[13] + m[12] * m[1] * m[10] - m[12] * m[2] * m[9];
    inv[2] = m[1] * m[6] * m[15] - m[1] * m[7] * m[14] - m[5] * m[2] * m[15] +
             m[5] * m[3] * m[14] + m[13] * m[2] * m[7] - m[13] * m[3] * m[6];
    inv[6] = -m[0] * m[6] * m[15] + m[0] * m[7] * m[14] + m[4] * m[2] * m[15] -
             m[4] * m[3] * m[14] - m[12] * m[2] * m[7] + m[12] * m[3] * m[6];
    inv[10] = m[0] * m[5] * m[15] - m[0] * m[7] * m[13] - m[4] * m[1] * m[15] +
              m[4] * m[3] * m[13] + m[12] * m[1] * m[7] - m[12] * m[3] * m[5];
    inv[14] = -m[0] * m[5] * m[14] + m[0] * m[6] * m[13] + m[4] * m[1] * m[14] -
              m[4] * m[2] * m[13] - m[12] * m[1] * m[6] + m[12] * m[2] * m[5];
    inv[3] = -m[1] * m[6] * m[11] + m[1] * m[7] * m[10] + m[5] * m[2] * m[11] -
             m[5] * m[3] * m[10] - m[9] * m[2] * m[7] + m[9] * m[3] * m[6];
    inv[7] = m[0] * m[6] * m[11] - m[0] * m[7] * m[10] - m[4] * m[2] * m[11] +
             m[4] * m[3] * m[10] + m[8] * m[2] * m[7] - m[8] * m[3] * m[6];
    inv[11] = -m[0] * m[5] * m[11] + m[0] * m[7] * m[9] + m[4] * m[1] * m[11] -
              m[4] * m[3] * m[9] - m[8] * m[1] * m[7] + m[8] * m[3] * m[5];
    inv[15] = m[0] * m[5] * m[10] - m[0] * m[6] * m[9] - m[4] * m[1] * m[10] +
              m[4] * m[2] * m[9] + m[8] * m[1] * m[6] - m[8] * m[2] * m[5];
    // The first column of the input times the first row of the adjugate gives the determinant,
    // reusing cofactors already computed.
    float det = m[0] * inv[0] + m[1] * inv[4] + m[2] * inv[8] + m[3] * inv[12];
    Mat4 r;
    // r is still the identity here. The zero test is exact, so a nearly singular matrix is
    // inverted and may give very large entries.
    if (det == 0 || !std::isfinite(det)) return r;
    for (int i = 0; i < 16; ++i) r.m[i] = inv[i] / det;
    return r;
}

PixelRect ToPixels(const ViewportRect& rect, int targetWidth, int targetHeight) {
    auto edge = [](float f, int size) { return static_cast<int>(std::lround(f * static_cast<float>(size))); };
    // Both edges are rounded and the size is their difference. On a 101 pixel target, two halves
    // share the edge 50.5, rounded to 51, and get widths 51 and 50; rounding each width alone
    // would give 102.
    int x0 = edge(rect.x, targetWidth), x1 = edge(rect.x + rect.width, targetWidth);
    int y0 = edge(rect.y, targetHeight), y1 = edge(rect.y + rect.height, targetHeight);
    return {x0, y0, std::max(1, x1 - x0), std::max(1, y1 - y0)};
}

ViewBasis BasisOf(Quat rotation) {
    // ViewMatrix uses the basis as an inverse rotation, which holds only for unit-length,
    // perpendicular axes.
    Quat q = Normalize(rotation);
    return {Rotate(q, kRight), Rotate(q, kUp), Rotate(q, kForward)};
}

Mat4 ViewMatrix(Vec3 p, const ViewBasis& b) {
    Mat4 v;
    const Vec3 rows[3] = {b.right, b.up, -b.forward};
    for (int r = 0; r < 3; ++r) {
        v.at(r, 0) = rows[r].x;
        v.at(r, 1) = rows[r].y;
        v.at(r, 2) = rows[r].z;
        // Moves p to the origin. With an unrotated camera at z = 5, the z row is -z + 5, so a
        // point at z = 7 lands at -2, two units ahead.
        v.at(r, 3) = -Dot(rows[r], p);
    }
    return v;
}

Mat4 ViewMatrix(const View& view) { return ViewMatrix(view.position, BasisOf(view.rotation)); }

Mat4 PerspectiveMatrix(float fovYDegrees, float aspect, float n, float f) {
    float t = 1.0f / std::tan(fovYDegrees * kDegToRad * 0.5f);
    Mat4 p;
    p.at(0, 0) = t / aspect;
    p.at(1, 1) = t;
    // Maps eye z = -n to -1 and -f to 1 after the divide. With n = 1 and f = 3 the terms are -2
    // and -3: z = -3 gives 6 - 3 = 3, over w = 3, which is 1.
    p.at(2, 2) = (f + n) / (n - f);
    p.at(2, 3) = 2 * f * n / (n - f);
    p.at(3, 2) = -1;
    // Clears the identity's 1, so that w is exactly the distance ahead of the eye.
    p.at(3, 3) = 0;
    return p;
}

// The bottom row stays that of the identity, so w remains 1 and size does not change with depth.
// Opposite bounds must differ, since each difference is a divisor.
Mat4 OrthoMatrix(float l, float r, float b, float t, float n, float f) {
    Mat4 p;
    p.at(0, 0) = 2 / (r - l);
    p.at(1, 1) = 2 / (t - b);
    p.at(2, 2) = -2 / (f - n);
    p.at(0, 3) = -(r + l) / (r - l);
    p.at(1, 3) = -(t + b) / (t - b);
    p.at(2, 3) = -(f + n) / (f - n);
    return p;
}

ViewProjection ComputeViewProjection(const View& view, int w, int h) {
    ViewProjection vp;
    vp.view = ViewMatrix(view);
    float aspect = h > 0 ? static_cast<float>(w) / static_cast<float>(h) : 1.0f;
    vp.projection = PerspectiveMatrix(view.fovYDegrees, aspect, view.nearPlane, view.farPlane);
    vp.viewProjection = vp.projection * vp.view;
    return vp;
}

}  // namespace tp::render
