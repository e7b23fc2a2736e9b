// Component types by name, for scene data: create a component from its type name and set
// its public settings by field name.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/scene/component.h"

namespace tp {

class Scene;
class SceneObject;

class ComponentRegistry {
public:
    // Registers the platform's own component types (camera, physics, audio).
    ComponentRegistry();

    void Add(const ComponentType& type);
    template <class T>
    void Add() {
        Add(ComponentTypeOf<T>());
    }
    const ComponentType* Find(std::string_view name) const;
    // Every registered name, in registration order.
    std::vector<std::string> Names() const;

    using Settings = std::vector<std::pair<std::string, SettingValue>>;

    // Adds a component of type `typeName` to `object` and applies `settings` in order.
    // Throws SettingError naming the scene, object, component and field when the type or a
    // field is unknown or a value does not fit. The component is added only when every
    // setting applies.
    Component& AddConfigured(SceneObject& object, std::string_view typeName, const Settings& settings,
                             SettingResolver& resolver) const;

private:
    std::vector<const ComponentType*> types_;
};

// Resolves object names in the object's own scene.
class SceneResolver final : public SettingResolver {
public:
    explicit SceneResolver(Scene& scene) : scene_(scene) {}
    SceneObject* FindObject(std::string_view name) override;

private:
    Scene& scene_;
};

}  // namespace tp
