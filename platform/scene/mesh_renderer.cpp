/*
 * Ties the mesh names of scene data to primitive shapes through one table. The setting stays text
 * and shape() looks it up on each call, so a changed name counts from the next lookup. An unknown
 * name is logged, not thrown.
 */
#include "platform/scene/mesh_renderer.h"

#include "common/text.h"
#include "platform/log/log.h"
#include "platform/scene/scene_object.h"

namespace tp {

namespace {
struct ShapeName {
    std::string_view name;
    MeshShape shape;
};
constexpr ShapeName kShapes[] = {
    {"box", MeshShape::Box},           {"roundedBox", MeshShape::RoundedBox}, {"cylinder", MeshShape::Cylinder},
    {"sphere", MeshShape::Sphere},     {"plane", MeshShape::Plane},
};
}  // namespace

std::optional<MeshShape> MeshShapeNamed(std::string_view name) {
    for (auto& s : kShapes)
        if (s.name == name) return s.shape;
    return std::nullopt;
}

// Kept by hand beside kShapes: a shape added to the table must be added here too, or the error
// text leaves it out.
const char* MeshShapeNames() { return "box, roundedBox, cylinder, sphere, plane"; }

void MeshRenderer::Describe(Fields<MeshRenderer>& f) {
    f.Add("mesh", &MeshRenderer::mesh);
    f.Add("size", &MeshRenderer::size);
    f.Add("center", &MeshRenderer::center);
    f.Add("color", &MeshRenderer::color);
    f.Add("roughness", &MeshRenderer::roughness);
    f.Add("specular", &MeshRenderer::specular);
    f.Add("emissive", &MeshRenderer::emissive);
    f.Add("castShadows", &MeshRenderer::castShadows);
}

void MeshRenderer::HandleEnable() {
    // The flag is set only on a failure, so a name that was valid at first and is changed later
    // can still be reported at another enable.
    if (reported_ || shape()) return;
    reported_ = true;
    log().Error("MeshRenderer on object '" + QuoteInput(object().name()) + "': unknown mesh '" + QuoteInput(mesh) +
                "' (known: " +
                MeshShapeNames() + "); it draws nothing");
}

}  // namespace tp
