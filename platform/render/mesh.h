// CPU-side triangle meshes and the shape generators.
//
// Winding: for every triangle (a, b, c), Cross(b - a, c - a) points out of the solid.
// Unit shapes are centred on the origin and span [-0.5, 0.5] on each axis they extend
// along, so an object's scale is its size in world units.
#pragma once

#include <cstdint>
#include <vector>

#include "common/math.h"

namespace tp::render {

struct MeshData {
    std::vector<Vec3> positions;
    std::vector<Vec3> normals;  // one per position, unit length
    std::vector<uint32_t> indices;  // triangle list
};

// Unit cube with flat faces.
MeshData MakeBox();
// Unit square in the x-z plane at y = 0, facing +y.
MeshData MakePlane();
// Axis along y, diameter 1, height 1, with flat caps.
MeshData MakeCylinder(int segments = 32);
// Diameter 1.
MeshData MakeSphere(int rings = 16, int segments = 32);
// Box of `size` (world units, used with scale 1) whose edges and corners are rounded
// with `radius` (clamped to half the smallest side) in `segments` steps per quarter turn.
MeshData MakeRoundedBox(Vec3 size, float radius, int segments = 2);

}  // namespace tp::render
