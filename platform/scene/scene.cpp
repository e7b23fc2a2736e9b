/*
 * Owns a scene's objects and drives their components' handlers from start to unload. A component
 * added to an object is entered in one list for each pass its type has a handler for, and the
 * passes walk those lists, testing the component's flags just before each call. Destroy only sets
 * marks; DestroyPending later disables and ends the marked subtrees, purges the lists while the
 * ended components are still allocated, and frees them last. Handlers are called through Invoke,
 * so a failure it knows costs one call and not the pass.
 */
#include "platform/scene/scene.h"

#include <algorithm>
#include <atomic>

#include "platform/io/operation_failed.h"
#include "platform/log/log.h"
#include "platform/scene/camera.h"
#include "platform/scene/runtime.h"

namespace tp {

Scene::Scene(Runtime& runtime, std::string name) : runtime_(&runtime), name_(std::move(name)) { ComponentsChanged(); }

void Scene::ComponentsChanged() {
    // Drawn from one counter for every scene: a scene made where a freed one was never
    // takes up its epochs.
    static std::atomic<uint64_t> epochs{0};
    // Counting up before the value is taken means no scene ever holds epoch 0.
    componentsEpoch_ = ++epochs;
}

Scene::~Scene() { Unload(); }

SceneObject& Scene::CreateObject(std::string name, SceneObject* parent) {
    objects_.push_back(std::make_unique<SceneObject>(*this, std::move(name)));
    SceneObject& o = *objects_.back();
    byName_[o.name()].push_back(&o);
    // With keepWorld false the object's local pose is kept and now counts relative to the parent.
    if (parent) o.SetParent(parent, false);
    return o;
}

void Scene::Destroy(SceneObject& object) {
    std::vector<SceneObject*> pending{&object};
    while (!pending.empty()) {
        SceneObject* o = pending.back();
        pending.pop_back();
        // Already marked, perhaps by an earlier Destroy in this frame, so its children are not
        // walked again.
        if (o->destroyPending_) continue;
        o->destroyPending_ = true;
        destroyQueued_ = true;
        pending.insert(pending.end(), o->children_.begin(), o->children_.end());
    }
}

SceneObject* Scene::Find(std::string_view name) const {
    auto it = byName_.find(name);
    if (it == byName_.end()) return nullptr;
    // Marked objects are passed over, so a replacement created under the same name is found in the
    // same frame.
    for (SceneObject* o : it->second)
        if (!o->destroyPending_) return o;
    return nullptr;
}

Ref<Camera> Scene::mainCamera() const {
    for (Camera* c : cameras_)
        if (c->isMain) return Ref<Camera>(c);
    return {};
}

void Scene::RegisterCamera(Camera* camera) {
    if (std::find(cameras_.begin(), cameras_.end(), camera) == cameras_.end()) cameras_.push_back(camera);
}

void Scene::UnregisterCamera(Camera* camera) {
    cameras_.erase(std::remove(cameras_.begin(), cameras_.end(), camera), cameras_.end());
}

// Only these two exception types are logged and swallowed; any other leaves the pass and reaches
// the caller.
void Scene::Invoke(Component& c, Handler h, const char* handlerName) {
    try {
        h(c);
    } catch (const MissingReferenceError& e) {
        runtime_->log().Error("missing reference in " + c.typeName() + "." + handlerName + " on object '" +
                              c.object().name() + "': " + e.what());
    } catch (const OperationFailed& e) {
        runtime_->log().Error(c.typeName() + "." + handlerName + " on object '" + c.object().name() + "': " + e.what());
    }
}

void Scene::OnComponentAdded(Component& c) {
    ComponentsChanged();
    components_.push_back(&c);
    needsCreate_.push_back(&c);
    const ComponentType& t = c.type();
    if (t.physicsStep) physicsList_.push_back(&c);
    if (t.frame) frameList_.push_back(&c);
    if (t.lateFrame) lateList_.push_back(&c);
    // Before Start nothing is enabled here, as Start will do it. In a live scene the lists are
    // filled first, so components added by this enable handler come after c.
    if (started_) {
        c.started_ = true;
        if (c.enabled_ && t.enable) Invoke(c, t.enable, "HandleEnable");
    }
}

void Scene::OnEnabledChanged(Component& c, bool enabled) {
    ComponentsChanged();
    // Until Start reaches the component only its flag counts, so switching it on early does not
    // run the enable handler twice.
    if (!c.started_) return;
    const ComponentType& t = c.type();
    if (enabled && t.enable) Invoke(c, t.enable, "HandleEnable");
    if (!enabled && t.disable) Invoke(c, t.disable, "HandleDisable");
}

void Scene::Start() {
    if (started_) return;
    // Set before the loop so that OnComponentAdded enables whatever a handler adds. With 3
    // components, a fourth added by the first is enabled there, and the loop still ends at 3.
    started_ = true;
    // Index loop: an enable handler may add components, which enable themselves as added.
    size_t count = components_.size();
    for (size_t i = 0; i < count; ++i) {
        Component& c = *components_[i];
        c.started_ = true;
        if (c.enabled_ && c.type().enable) Invoke(c, c.type().enable, "HandleEnable");
    }
}

void Scene::RunCreates() {
    if (needsCreate_.empty()) return;
    std::vector<Component*> waiting;
    // The size is read anew each round, so components added by a create handler are created in
    // this same run.
    for (size_t i = 0; i < needsCreate_.size(); ++i) {
        Component* c = needsCreate_[i];
        if (!c) continue;
        if (!c->enabled_) {
            waiting.push_back(c);  // created when first enabled
            continue;
        }
        // Set before the call, so a create handler whose failure Invoke logs is not tried again.
        c->created_ = true;
        if (c->type().create) Invoke(*c, c->type().create, "HandleCreate");
    }
    // A component passed over as disabled stays queued even if a later create handler enables it;
    // it is created in the next run.
    needsCreate_ = std::move(waiting);
}

void Scene::RunPass(std::vector<Component*>& list, Handler ComponentType::*which, const char* handlerName) {
    // Index loop: handlers may add components (appended, and skipped until created).
    for (size_t i = 0; i < list.size(); ++i) {
        Component* c = list[i];
        // The flags are read at the call, so a component disabled by an earlier handler is skipped
        // at once. A destroy mark is not looked at: such objects finish the frame.
        if (c && c->enabled_ && c->created_) Invoke(*c, c->type().*which, handlerName);
    }
}

void Scene::RunPhysicsStep() { RunPass(physicsList_, &ComponentType::physicsStep, "HandlePhysicsStep"); }
void Scene::RunFrame() { RunPass(frameList_, &ComponentType::frame, "HandleFrame"); }
void Scene::RunLateFrame() { RunPass(lateList_, &ComponentType::lateFrame, "HandleLateFrame"); }

void Scene::DestroyTree(SceneObject& root, std::vector<SceneObject*>& ended) {
    // Every disable handler of the subtree runs while the whole subtree still exists,
    // parents before children; then lifetimes end, children first.
    std::vector<SceneObject*> order{&root};
    // The list grows while it is walked, level by level. For A with children B and C, and D under
    // B, it becomes A, B, C, D, and lifetimes end as D, C, B, A.
    for (size_t i = 0; i < order.size(); ++i)
        for (SceneObject* child : order[i]->children_) order.push_back(child);
    for (SceneObject* o : order)
        for (auto& c : o->components_)
            if (c->enabled_ && c->started_ && c->type().disable) Invoke(*c, c->type().disable, "HandleDisable");
    for (auto it = order.rbegin(); it != order.rend(); ++it) {
        EndObject(**it);
        ended.push_back(*it);
    }
}

void Scene::EndObject(SceneObject& o) {
    for (auto& c : o.components_) {
        // DestroyPending does not purge cameras_, so an ended camera must leave it here.
        if (auto* cam = dynamic_cast<Camera*>(c.get())) UnregisterCamera(cam);
        c->EndComponentLifetime();
    }
    // Children end first, so none is left; a parent that ends too drops its list itself.
    o.children_.clear();
    if (o.parent_) {
        // Only a surviving parent needs the entry removed; searching the list of one that is going
        // too would be wasted work.
        if (!o.parent_->destroyPending_) std::erase(o.parent_->children_, &o);
        o.parent_ = nullptr;
    }
    o.EndObjectLifetime();
}

void Scene::DestroyPending() {
    if (!destroyQueued_) return;
    // Cleared before any handler runs, so a disable handler that marks a further object sets it
    // again for the next call.
    destroyQueued_ = false;
    ComponentsChanged();
    std::vector<SceneObject*> roots;
    // Only the topmost marked objects become roots. Destroying A marks its child B too, but B is
    // reached through A.
    for (auto& o : objects_)
        if (o->destroyPending_ && !(o->parent_ && o->parent_->destroyPending_)) roots.push_back(o.get());
    std::vector<SceneObject*> ended;
    for (SceneObject* r : roots) DestroyTree(*r, ended);
    // One pass over each list and over the objects, however many went: the ended components
    // are still allocated here, so telling them apart reads no freed memory.
    auto compact = [](std::vector<Component*>& list) { std::erase_if(list, [](Component* c) { return !c || !c->alive(); }); };
    for (auto* list : {&components_, &needsCreate_, &physicsList_, &frameList_, &lateList_}) compact(*list);
    for (SceneObject* o : ended) {
        // Components go before the object: their destructors may still look at it.
        o->components_.clear();
        // This needs the object's name, so it comes before the objects are freed. Dropping empty
        // lists keeps used-up names from piling up.
        if (auto named = byName_.find(o->name()); named != byName_.end()) {
            std::erase(named->second, o);
            if (named->second.empty()) byName_.erase(named);
        }
    }
    std::erase_if(objects_, [](const std::unique_ptr<SceneObject>& o) { return !o->alive(); });
}

void Scene::Unload() {
    ComponentsChanged();
    // Runs in the order components were added, not parents first, and includes objects marked but
    // not yet destroyed.
    for (Component* c : components_)
        if (c && c->enabled_ && c->started_ && c->type().disable) Invoke(*c, c->type().disable, "HandleDisable");
    // Every lifetime in the scene ends before the first destructor runs.
    for (auto& o : objects_) {
        for (auto& c : o->components_) c->EndComponentLifetime();
        o->EndObjectLifetime();
    }
    components_.clear();
    needsCreate_.clear();
    physicsList_.clear();
    frameList_.clear();
    lateList_.clear();
    cameras_.clear();
    // Components go before objects: their destructors may still look at their object.
    for (auto& o : objects_) o->components_.clear();
    byName_.clear();
    objects_.clear();
    // The lists are empty by now, so the destructor's own Unload after an explicit one finds
    // nothing to disable or end.
    started_ = false;
}

}  // namespace tp
