// A scene: the objects it owns and the lifecycle passes over their components.
//
// Destruction is deferred: Destroy marks an object (and its subtree) and the frame loop
// destroys it at the end of the frame, after every pass, so no pass ever walks a list that
// loses entries under it. Destroying an object disables its components first (their
// disable handlers run), then ends the lifetime of components and objects, children first.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/scene/component.h"
#include "platform/scene/scene_object.h"

namespace tp {

class Runtime;
class Camera;

class Scene {
public:
    Scene(Runtime& runtime, std::string name);
    ~Scene();
    Scene(const Scene&) = delete;
    Scene& operator=(const Scene&) = delete;

    const std::string& name() const { return name_; }
    Runtime& runtime() const { return *runtime_; }

    SceneObject& CreateObject(std::string name, SceneObject* parent = nullptr);
    // Deferred to the end of the frame; the object and its subtree go together.
    void Destroy(SceneObject& object);
    // The first live object with exactly this name, or nullptr.
    SceneObject* Find(std::string_view name) const;
    const std::vector<std::unique_ptr<SceneObject>>& objects() const { return objects_; }

    // The enabled camera marked as main, or an empty Ref.
    Ref<Camera> mainCamera() const;

    // --- Frame loop (called by Runtime) ---
    // Makes the scene live: runs the enable handlers of the components it holds, in the
    // order they were added. Components added later are enabled as they are added.
    void Start();
    bool started() const { return started_; }
    void RunCreates();
    void RunPhysicsStep();
    void RunFrame();
    void RunLateFrame();
    void DestroyPending();
    // Disables every component and destroys every object (the scene is being replaced).
    void Unload();

    // Bumped by every transform change of any object in the scene.
    uint64_t transformEpoch() const { return transformEpoch_; }
    // Changes whenever a component is added, enabled, disabled or destroyed, to a value no
    // scene in this process has had before: what is cached of a scene's components under
    // (scene, epoch) names only live ones while the epoch holds.
    uint64_t componentsEpoch() const { return componentsEpoch_; }

    // Scene-internal bookkeeping used by SceneObject and Component.
    void OnComponentAdded(Component& c);
    void OnEnabledChanged(Component& c, bool enabled);
    void OnTransformChanged() { ++transformEpoch_; }
    void RegisterCamera(Camera* camera);
    void UnregisterCamera(Camera* camera);

private:
    using Handler = void (*)(Component&);
    void Invoke(Component& c, Handler h, const char* handlerName);
    void RunPass(std::vector<Component*>& list, Handler ComponentType::*which, const char* handlerName);
    // Disables and ends the subtree; appends its objects, children first, to `ended` (freed
    // by the caller).
    void DestroyTree(SceneObject& root, std::vector<SceneObject*>& ended);
    void EndObject(SceneObject& o);
    void ComponentsChanged();

    struct NameHash {
        using is_transparent = void;
        size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
    };

    Runtime* runtime_;
    std::string name_;
    std::vector<std::unique_ptr<SceneObject>> objects_;
    // Objects by name, each list in creation order (the order of `objects_`).
    std::unordered_map<std::string, std::vector<SceneObject*>, NameHash, std::equal_to<>> byName_;
    std::vector<Component*> components_;  // every live component, in the order added
    std::vector<Component*> needsCreate_;
    std::vector<Component*> physicsList_, frameList_, lateList_;
    std::vector<Camera*> cameras_;
    bool started_ = false;
    bool destroyQueued_ = false;
    uint64_t transformEpoch_ = 0;
    uint64_t componentsEpoch_ = 0;
};

}  // namespace tp
