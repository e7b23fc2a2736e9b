/*
 * Generates triangle meshes for planes, boxes, cylinders, spheres and rounded boxes. Curved sides
 * and box faces are laid out as grids of points, with u running fastest, and AddGridIndices turns
 * each grid into triangles. The winding is outward only if the u direction crossed with the v
 * direction points out of the solid, so a generator has to choose its loop order and angles to
 * suit. Patches such as a cylinder's side and caps do not share vertices, which lets each keep its
 * own normals.
 */
#include "platform/render/mesh.h"

#include <algorithm>
#include <cmath>

namespace tp::render {
namespace {

constexpr float kPi = 3.14159265358979323846f;

// One side of a box: n points outward, u and v are the grid directions. Swapping u and v would
// turn the side's triangles inward.
struct Face {
    Vec3 n, u, v;  // Cross(u, v) == n
};
constexpr Face kFaces[6] = {
    {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}},  {{-1, 0, 0}, {0, 0, 1}, {0, 1, 0}},
    {{0, 1, 0}, {0, 0, 1}, {1, 0, 0}},  {{0, -1, 0}, {1, 0, 0}, {0, 0, 1}},
    {{0, 0, 1}, {1, 0, 0}, {0, 1, 0}},  {{0, 0, -1}, {0, 1, 0}, {1, 0, 0}},
};

// Expects nv rows of nu points each, stored from `base` on. With base 0, nu 3 and nv 2 the first
// cell has corners 0, 1, 4, 3 and gives triangles 0 1 4 and 0 4 3.
void AddGridIndices(MeshData& m, uint32_t base, int nu, int nv) {
    for (int j = 0; j + 1 < nv; ++j)
        for (int i = 0; i + 1 < nu; ++i) {
            uint32_t a = base + static_cast<uint32_t>(j * nu + i);
            uint32_t b = a + 1, c = a + 1 + static_cast<uint32_t>(nu), d = a + static_cast<uint32_t>(nu);
            m.indices.insert(m.indices.end(), {a, b, c, a, c, d});
        }
}

float Component(Vec3 v, int axis) { return axis == 0 ? v.x : (axis == 1 ? v.y : v.z); }

}  // namespace

// Radius 0 takes the flat path: four vertices for each of six faces, 24 in all, with 36 indices.
MeshData MakeBox() { return MakeRoundedBox({1, 1, 1}, 0, 0); }

MeshData MakePlane() {
    MeshData m;
    m.positions = {{-0.5f, 0, -0.5f}, {-0.5f, 0, 0.5f}, {0.5f, 0, 0.5f}, {0.5f, 0, -0.5f}};
    m.normals.assign(4, Vec3{0, 1, 0});
    // Grid order: u = +z, v = +x, Cross(z, x) = +y.
    m.indices = {0, 1, 2, 0, 2, 3};
    return m;
}

MeshData MakeCylinder(int segments) {
    // Fewer than three sides would enclose no volume.
    segments = std::max(segments, 3);
    MeshData m;
    auto dir = [&](int i) {
        // Angle 0 faces +z and grows towards +x, so around the side the ring direction crossed
        // with +y points outward.
        float a = 2 * kPi * static_cast<float>(i) / static_cast<float>(segments);
        return Vec3{std::sin(a), 0, std::cos(a)};
    };
    // Side: rings at y = -0.5 and +0.5, the seam duplicated for a closed grid.
    for (int k = 0; k < 2; ++k)
        for (int i = 0; i <= segments; ++i) {
            Vec3 d = dir(i);
            m.positions.push_back(d * 0.5f + Vec3{0, k ? 0.5f : -0.5f, 0});
            m.normals.push_back(d);
        }
    // Each ring has one point more than there are segments: 32 segments give 33 points and 64
    // triangles.
    AddGridIndices(m, 0, segments + 1, 2);
    // Caps as fans.
    for (int k = 0; k < 2; ++k) {
        float y = k ? 0.5f : -0.5f;
        Vec3 n{0, k ? 1.0f : -1.0f, 0};
        // Taken before the centre is pushed, so it is the centre's own index and the rim starts
        // one after it.
        auto centre = static_cast<uint32_t>(m.positions.size());
        m.positions.push_back({0, y, 0});
        m.normals.push_back(n);
        for (int i = 0; i < segments; ++i) {
            m.positions.push_back(dir(i) * 0.5f + Vec3{0, y, 0});
            m.normals.push_back(n);
        }
        for (int i = 0; i < segments; ++i) {
            uint32_t a = centre + 1 + static_cast<uint32_t>(i);
            // The last triangle wraps round to the first rim point. With 32 segments, i = 31 joins
            // rim points 31 and 0.
            uint32_t b = centre + 1 + static_cast<uint32_t>((i + 1) % segments);
            // Seen from below, the rim runs the other way round, so the bottom cap swaps a and b
            // to face -y.
            if (k)
                m.indices.insert(m.indices.end(), {centre, a, b});
            else
                m.indices.insert(m.indices.end(), {centre, b, a});
        }
    }
    return m;
}

MeshData MakeSphere(int rings, int segments) {
    rings = std::max(rings, 2);
    segments = std::max(segments, 3);
    MeshData m;
    for (int j = 0; j <= rings; ++j) {
        // Runs from pole to pole: with 16 rings, j = 0 is -90 degrees, 8 the equator and 16 is
        // +90.
        float lat = kPi * (static_cast<float>(j) / static_cast<float>(rings) - 0.5f);
        for (int i = 0; i <= segments; ++i) {
            float lon = 2 * kPi * static_cast<float>(i) / static_cast<float>(segments);
            Vec3 d{std::cos(lat) * std::sin(lon), std::sin(lat), std::cos(lat) * std::cos(lon)};
            // In the two pole rows all points fall on practically the same spot, so one triangle
            // of each cell there has next to no area. Keeping them lets the plain grid indexing
            // work.
            m.positions.push_back(d * 0.5f);
            m.normals.push_back(d);
        }
    }
    AddGridIndices(m, 0, segments + 1, rings + 1);
    return m;
}

MeshData MakeRoundedBox(Vec3 size, float radius, int segments) {
    Vec3 half = size * 0.5f;
    // A box of 2 x 2 x 0.2 with radius 0.5 gets 0.1, half its thinnest side. A negative radius
    // becomes 0 and gives flat faces.
    float r = std::clamp(radius, 0.0f, std::min({half.x, half.y, half.z}));
    if (r <= 0) segments = 0;
    // A rounded box needs at least one step per quarter turn; a flat one uses 0.
    segments = std::max(segments, r > 0 ? 1 : 0);
    Vec3 inner = half - Vec3{r, r, r};

    // Samples along one axis of half extent h: a quarter circle at each end.
    auto samples = [&](float h, std::vector<float>& out) {
        out.clear();
        float in = h - r;
        // Samples rise from -h to h, with no points between the two arcs. For h = 1, r = 0.2 and 2
        // segments they are -1, -0.94, -0.8, 0.8, 0.94 and 1.
        for (int k = 0; k <= segments; ++k) {
            float t = segments ? 0.5f * kPi * static_cast<float>(k) / static_cast<float>(segments) : 0;
            out.push_back(-in - r * std::cos(t));
        }
        for (int k = 0; k <= segments; ++k) {
            float t = segments ? 0.5f * kPi * static_cast<float>(k) / static_cast<float>(segments) : 0.5f * kPi;
            out.push_back(in + r * std::sin(t));
        }
        if (segments == 0) out = {-h, h};
    };

    MeshData m;
    std::vector<float> su, sv;
    for (const Face& f : kFaces) {
        int nAxis = std::fabs(f.n.x) > 0 ? 0 : (std::fabs(f.n.y) > 0 ? 1 : 2);
        int uAxis = std::fabs(f.u.x) > 0 ? 0 : (std::fabs(f.u.y) > 0 ? 1 : 2);
        int vAxis = std::fabs(f.v.x) > 0 ? 0 : (std::fabs(f.v.y) > 0 ? 1 : 2);
        samples(Component(half, uAxis), su);
        samples(Component(half, vAxis), sv);
        auto base = static_cast<uint32_t>(m.positions.size());
        float hn = Component(half, nAxis);
        for (float v : sv)
            for (float u : su) {
                Vec3 p = f.n * hn + f.u * u + f.v * v;
                // Push the point onto the rounded surface around the inner box.
                Vec3 c{std::clamp(p.x, -inner.x, inner.x), std::clamp(p.y, -inner.y, inner.y),
                       std::clamp(p.z, -inner.z, inner.z)};
                // p lies at least r from the inner box along the face normal, so p - c is never
                // zero when r > 0. With half extents 1 and r = 0.2, p = (1, 1, 0) has c = (0.8,
                // 0.8, 0) and lands near (0.94, 0.94, 0). The +x and +y faces both reach that
                // point, so no gap opens between them.
                Vec3 n = r > 0 ? Normalize(p - c) : f.n;
                m.positions.push_back(r > 0 ? c + n * r : p);
                m.normals.push_back(n);
            }
        AddGridIndices(m, base, static_cast<int>(su.size()), static_cast<int>(sv.size()));
    }
    return m;
}

}  // namespace tp::render
