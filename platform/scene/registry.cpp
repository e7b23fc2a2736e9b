/*
 * Holds the known component types and builds a component from scene data: the type name leads to a
 * ComponentType, and each setting's name to a FieldInfo whose setter converts and stores the
 * value. The registry keeps pointers, so a description must outlive it, as the function-local
 * statics of ComponentTypeOf do.
 */
#include "platform/scene/registry.h"

#include "common/text.h"
#include "platform/audio/audio_source.h"
#include "platform/physics/colliders.h"
#include "platform/physics/hinge_joint.h"
#include "platform/physics/rigid_body.h"
#include "platform/scene/camera.h"
#include "platform/scene/mesh_renderer.h"
#include "platform/scene/render_targets.h"
#include "platform/scene/scene.h"
#include "platform/ui/button.h"

namespace tp {

ComponentRegistry::ComponentRegistry() {
    Add<Camera>();
    Add<RigidBody>();
    Add<HingeJoint>();
    Add<BoxCollider>();
    Add<SphereCollider>();
    Add<AudioSource>();
    Add<MeshRenderer>();
    Add<Button>();
    Add<ImageTarget>();
    Add<CubeTarget>();
}

void ComponentRegistry::Add(const ComponentType& type) {
    // A second type with a name already taken is ignored silently; the first stays.
    if (!Find(type.name)) types_.push_back(&type);
}

const ComponentType* ComponentRegistry::Find(std::string_view name) const {
    for (auto* t : types_)
        if (t->name == name) return t;
    return nullptr;
}

std::vector<std::string> ComponentRegistry::Names() const {
    std::vector<std::string> names;
    for (auto* t : types_) names.push_back(t->name);
    return names;
}

Component& ComponentRegistry::AddConfigured(SceneObject& object, std::string_view typeName, const Settings& settings,
                                            SettingResolver& resolver) const {
    std::string where = "scene '" + QuoteInput(object.scene().name()) + "', object '" + QuoteInput(object.name()) +
                        "', component '" + QuoteInput(typeName) + "'";
    const ComponentType* type = Find(typeName);
    if (!type) throw SettingError(where + ": unknown component type");
    return object.AddComponent(*type, [&](Component& c) {
        // A field listed twice is set twice, and the last value stays.
        for (auto& [field, value] : settings) {
            const FieldInfo* f = type->FindField(field);
            if (!f) throw SettingError(where + ", field '" + QuoteInput(field) + "': unknown field");
            try {
                f->set(c, *f, value, resolver);
            } catch (const SettingError& e) {
                // The setter knows only its field, so the place is put in front here: "...,
                // component 'MeshRenderer', field 'roughness' expects a number, got a text". The
                // unknown-field error is thrown outside the try because it already carries the
                // place.
                throw SettingError(where + ", " + e.what());
            }
        }
    });
}

SceneObject* SceneResolver::FindObject(std::string_view name) { return scene_.Find(name); }

}  // namespace tp
