// What an object looks like: one primitive mesh with a plain material. Data only; the app
// hands it to the renderer. An object may carry several (a white key is two boxes).
//
// Primitives are unit-sized and centred on the object's origin before `size`, `center` and the
// object's transform apply: box and roundedBox 1 x 1 x 1, cylinder 1 across and 1 tall along
// y, sphere 1 across, plane 1 x 1 in x and z facing +y.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/math.h"
#include "platform/scene/component.h"

namespace tp {

enum class MeshShape { Box, RoundedBox, Cylinder, Sphere, Plane };

// The shape called `name` in scene data ("box", "roundedBox", "cylinder", "sphere", "plane").
std::optional<MeshShape> MeshShapeNamed(std::string_view name);
// Every shape name, comma-separated, for messages.
const char* MeshShapeNames();

class MeshRenderer final : public Component {
public:
    static constexpr const char* kTypeName = "MeshRenderer";

    // Settings.
    std::string mesh = "box";
    Vec3 size{1, 1, 1};    // multiplies the object's scale
    Vec3 center;           // offset in the object's own frame, before scale
    Vec3 color{0.8f, 0.8f, 0.8f};  // linear RGB
    float roughness = 0.5f;  // 0 (mirror) to 1 (matte)
    float specular = 0.5f;   // strength of the highlight, 0 to 1
    Vec3 emissive;           // linear RGB added regardless of light
    bool castShadows = true;

    static void Describe(Fields<MeshRenderer>& f);
    // Reports an unknown mesh name once, when the component goes live; such a renderer draws
    // nothing.
    void HandleEnable();

    // The shape `mesh` names, or nothing for an unknown name.
    std::optional<MeshShape> shape() const { return MeshShapeNamed(mesh); }

private:
    bool reported_ = false;
};

}  // namespace tp
