// View descriptions (where a picture is seen from) and the exact view/projection the renderer uses, so picking code can
// build the same matrices and agree with what is drawn.
//
// Conventions:
//  - World frame is left-handed (x right, y up, z forward); a camera looks along its own
//    +z, with its +x to the right of the picture and +y up.
//  - The view matrix maps world to GL eye space (x right, y up, looking down -z), i.e.
//    it flips z. The projection is GL's: clip space, NDC x/y/z in [-1, 1], NDC y up.
//  - Matrices are column-major (m[column * 4 + row]), for column vectors: p' = M * p.
#pragma once

#include "common/math.h"

namespace tp::render {

struct Mat4 {
    float m[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    float& at(int row, int col) { return m[col * 4 + row]; }
    float at(int row, int col) const { return m[col * 4 + row]; }
};

Mat4 operator*(const Mat4& a, const Mat4& b);
// (x, y, z, 1) transformed, then divided by w.
Vec3 TransformPoint(const Mat4& m, Vec3 p);
// General inverse; identity for a singular matrix.
Mat4 Inverse(const Mat4& m);

// Rectangle in normalised [0, 1] coordinates of a render target, origin bottom-left.
struct ViewportRect {
    float x = 0, y = 0, width = 1, height = 1;
};

// Integer pixel rectangle, origin bottom-left (GL window coordinates).
struct PixelRect {
    int x = 0, y = 0, width = 0, height = 0;
};

// Pixel rectangle of `rect` on a target of the given size: edges are rounded to the
// nearest pixel, so adjacent viewports tile without gaps. Width/height at least 1.
PixelRect ToPixels(const ViewportRect& rect, int targetWidth, int targetHeight);

enum class ClearMode {
    Background,  // fill the viewport with the environment background, clear depth
    DepthOnly,   // keep the colour, clear depth
    None,        // draw over what is there
};

struct View {
    Vec3 position;
    Quat rotation = Quat::Identity();
    float fovYDegrees = 60;  // vertical field of view
    float nearPlane = 0.05f;
    float farPlane = 100;
    ViewportRect viewport;
    ClearMode clear = ClearMode::Background;
};

// Orthonormal basis a view is built from: where the picture's right, up and forward
// (into the screen) point in the world.
struct ViewBasis {
    Vec3 right{1, 0, 0};
    Vec3 up{0, 1, 0};
    Vec3 forward{0, 0, 1};
};

ViewBasis BasisOf(Quat rotation);
// World to GL eye space: eye = (dot(d, right), dot(d, up), -dot(d, forward)), d = p - eye.
Mat4 ViewMatrix(Vec3 position, const ViewBasis& basis);
Mat4 ViewMatrix(const View& view);
// GL perspective: vertical fov in degrees, aspect = width / height.
Mat4 PerspectiveMatrix(float fovYDegrees, float aspect, float nearPlane, float farPlane);
// GL orthographic box in eye space.
Mat4 OrthoMatrix(float left, float right, float bottom, float top, float nearPlane, float farPlane);

struct ViewProjection {
    Mat4 view;
    Mat4 projection;
    Mat4 viewProjection;  // projection * view
};

// What DrawView uses for `camera` on a viewport of the given pixel size
// (aspect = viewportWidthPx / viewportHeightPx).
ViewProjection ComputeViewProjection(const View& view, int viewportWidthPx, int viewportHeightPx);

}  // namespace tp::render
