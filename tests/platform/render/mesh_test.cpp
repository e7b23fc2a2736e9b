// Shape generators: closed, outward-wound, unit normals, documented extents.
#include <gtest/gtest.h>

#include <functional>

#include "platform/render/mesh.h"

namespace tp::render {
namespace {

// Runs every mesh generator through the same checks, driven by a table of shapes with their
// expected half sizes. For each shape the vertices are checked first, for normal length and reach
// along each axis, then the triangles, for winding against the vertex normals and, on solid
// shapes, against the direction from the origin. Triangles without area have no usable direction,
// so they are counted and limited instead.
struct Shape {
    const char* name;
    std::function<MeshData()> make;
    Vec3 extent;  // expected half size per axis
    bool solid;   // convex around the origin: outward is away from the centre
};

TEST(MeshGenerators, TrianglesFaceOutwardWithUnitNormalsAndDocumentedExtents) {
    // Rounded boxes are given full sizes, so 0.2 x 0.1 x 1.0 is expected to reach 0.1, 0.05 and
    // 0.5. A radius of 5 on a unit box must still give 0.5 per axis.
    const Shape shapes[] = {
        {"box", [] { return MakeBox(); }, {0.5f, 0.5f, 0.5f}, true},
        {"plane", [] { return MakePlane(); }, {0.5f, 0, 0.5f}, false},
        {"cylinder", [] { return MakeCylinder(24); }, {0.5f, 0.5f, 0.5f}, true},
        {"sphere", [] { return MakeSphere(12, 24); }, {0.5f, 0.5f, 0.5f}, true},
        {"rounded box", [] { return MakeRoundedBox({0.2f, 0.1f, 1.0f}, 0.02f, 3); }, {0.1f, 0.05f, 0.5f}, true},
        {"rounded box, radius clamped", [] { return MakeRoundedBox({1, 1, 1}, 5, 4); }, {0.5f, 0.5f, 0.5f}, true},
    };
    for (const Shape& s : shapes) {
        SCOPED_TRACE(s.name);
        MeshData m = s.make();
        ASSERT_EQ(m.positions.size(), m.normals.size());
        ASSERT_FALSE(m.indices.empty());
        // Whole triples let the triangle loop step by three without running past the end.
        ASSERT_EQ(m.indices.size() % 3, 0u);
        Vec3 hi{-1e9f, -1e9f, -1e9f};
        for (size_t i = 0; i < m.positions.size(); ++i) {
            EXPECT_NEAR(Length(m.normals[i]), 1.0f, 1e-4f);
            // Absolute values fold both sides of an axis together, so a shape shifted off the
            // origin reaches too far on one side and fails.
            hi = {std::max(hi.x, std::fabs(m.positions[i].x)), std::max(hi.y, std::fabs(m.positions[i].y)),
                  std::max(hi.z, std::fabs(m.positions[i].z))};
        }
        EXPECT_NEAR(hi.x, s.extent.x, 1e-4f);
        EXPECT_NEAR(hi.y, s.extent.y, 1e-4f);
        EXPECT_NEAR(hi.z, s.extent.z, 1e-4f);
        int degenerate = 0;
        for (size_t t = 0; t < m.indices.size(); t += 3) {
            ASSERT_LT(m.indices[t + 2], m.positions.size());
            Vec3 a = m.positions[m.indices[t]], b = m.positions[m.indices[t + 1]], c = m.positions[m.indices[t + 2]];
            // The length of this cross product is twice the triangle's area, and its direction
            // follows from the index order.
            Vec3 face = Cross(b - a, c - a);
            if (Length(face) < 1e-7f) {  // pole and zero-width seam triangles
                ++degenerate;
                continue;
            }
            Vec3 centroid = (a + b + c) / 3.0f;
            // Left unnormalised, since only the sign of the dot product matters.
            Vec3 vertexNormals = m.normals[m.indices[t]] + m.normals[m.indices[t + 1]] + m.normals[m.indices[t + 2]];
            // Convex shapes centred on the origin: outward means away from the centre.
            EXPECT_GT(Dot(face, vertexNormals), 0) << "triangle " << t / 3;
            // A flat plane through the origin has centroids at right angles to its normal, so this
            // dot product would be 0 and fail.
            if (s.solid) {
                EXPECT_GT(Dot(face, centroid), 0) << "triangle " << t / 3;
            }
        }
        // Both divisions round down: 100 triangles may include 25 without area, a mesh of two
        // none.
        EXPECT_LE(degenerate, static_cast<int>(m.indices.size() / 3) / 4);
    }
}

}  // namespace
}  // namespace tp::render
