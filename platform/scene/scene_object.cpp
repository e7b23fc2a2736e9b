#include "platform/scene/scene_object.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/log/log.h"
#include "platform/scene/runtime.h"
#include "platform/scene/scene.h"

namespace tp {

SceneObject::SceneObject(Scene& scene, std::string name) : scene_(&scene), name_(std::move(name)) {}

SceneObject::~SceneObject() = default;

namespace {
std::string ListText(std::initializer_list<float> values) {
    std::string out = "[";
    for (float v : values) out += (out.size() > 1 ? ", " : "") + detail::FormatNumber(v);
    return out + "]";
}

// Bit for bit: -0 compares equal to 0 but is another value to store.
template <class T>
bool SameBits(const T& a, const T& b) {
    static_assert(sizeof(T) % sizeof(float) == 0, "floats only, no padding");
    return std::memcmp(&a, &b, sizeof(T)) == 0;
}
}  // namespace

void SceneObject::ReportNotFinite(const std::string& what) const {
    if (notFiniteReported_) return;
    notFiniteReported_ = true;
    scene_->runtime().log().Error("object '" + name_ + "': " + what +
                                  " is not finite; the object keeps its last finite pose (said once per object)");
}

bool SceneObject::Finite(const char* what, Vec3 v) const {
    if (std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z)) return true;
    ReportNotFinite(std::string(what) + " " + ListText({v.x, v.y, v.z}));
    return false;
}

bool SceneObject::Finite(const char* what, Quat q) const {
    if (std::isfinite(q.x) && std::isfinite(q.y) && std::isfinite(q.z) && std::isfinite(q.w)) return true;
    ReportNotFinite(std::string(what) + " " + ListText({q.x, q.y, q.z, q.w}));
    return false;
}

Quat SceneObject::UnitRotation(Quat q) const {
    // The stored rotation handed back is kept as it is: normalising a unit quaternion again
    // may move its last bit, and a set of the current value must change nothing.
    return SameBits(q, localRotation_) ? localRotation_ : Normalize(q);
}

bool SceneObject::Store(Vec3 position, Quat rotation, Vec3 scale) {
    if (SameBits(position, localPosition_) && SameBits(rotation, localRotation_) && SameBits(scale, localScale_))
        return false;
    localPosition_ = position;
    localRotation_ = rotation;
    localScale_ = scale;
    return true;
}

void SceneObject::Touch() {
    ++transformVersion_;
    InvalidateWorld();
    scene_->OnTransformChanged();
}

void SceneObject::InvalidateWorld() {
    if (worldStale_) return;  // and so is everything below it
    worldStale_ = true;
    ++worldVersion_;
    if (children_.empty()) return;
    std::vector<SceneObject*> pending(children_.begin(), children_.end());
    while (!pending.empty()) {
        SceneObject* o = pending.back();
        pending.pop_back();
        if (o->worldStale_) continue;
        o->worldStale_ = true;
        ++o->worldVersion_;
        pending.insert(pending.end(), o->children_.begin(), o->children_.end());
    }
}

void SceneObject::UpdateWorld() const {
    if (!worldStale_) return;
    // The same products as a walk up the tree would form, so cached and fresh values agree.
    auto refresh = [](const SceneObject* o) {
        if (const SceneObject* p = o->parent_) {
            o->worldPosition_ = p->worldPosition_ + Rotate(p->worldRotation_, Scale(p->worldScale_, o->localPosition_));
            o->worldRotation_ = p->worldRotation_ * o->localRotation_;
            o->worldScale_ = Scale(p->worldScale_, o->localScale_);
        } else {
            o->worldPosition_ = o->localPosition_;
            o->worldRotation_ = o->localRotation_;
            o->worldScale_ = o->localScale_;
        }
        o->worldStale_ = false;
        // Finite parts whose products overflow (a scale set by code under large parents).
        o->Finite("its world position", o->worldPosition_);
        o->Finite("its world scale", o->worldScale_);
    };
    if (!parent_ || !parent_->worldStale_) {
        refresh(this);
        return;
    }
    // Stale objects up to the first fresh parent, refreshed from the top down: no recursion,
    // however deep the tree.
    std::vector<const SceneObject*> chain;
    for (const SceneObject* o = this; o && o->worldStale_; o = o->parent_) chain.push_back(o);
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) refresh(*it);
}

uint64_t SceneObject::worldVersion() const {
    // A reading is only taken from fresh values: the next change then reaches this object
    // (a change stops only at objects already stale) and moves its version on.
    UpdateWorld();
    return worldVersion_;
}

bool SceneObject::Holds(const SceneObject* other) const {
    // Up from `other` and across this subtree by turns: the walk that ends first decides,
    // so the cost is that of the shorter one.
    struct Cursor {
        const SceneObject* object;
        size_t next;
    };
    std::vector<Cursor> below{{this, 0}};
    for (const SceneObject* up = other; up; up = up->parent_) {
        if (up == this) return true;
        while (!below.empty() && below.back().next == below.back().object->children_.size()) below.pop_back();
        if (below.empty()) return false;  // the whole subtree seen, `other` not in it
        const SceneObject* child = below.back().object->children_[below.back().next++];
        if (child == other) return true;
        below.push_back({child, 0});
    }
    return false;
}

void SceneObject::SetParent(SceneObject* parent, bool keepWorld) {
    if (parent == parent_) return;
    if (parent && Holds(parent)) return;  // would make a cycle
    Vec3 worldPos = position();
    Quat worldRot = rotation();
    if (parent_) {
        auto& siblings = parent_->children_;
        siblings.erase(std::remove(siblings.begin(), siblings.end(), this), siblings.end());
    }
    parent_ = parent;
    if (parent_) parent_->children_.push_back(this);
    if (keepWorld) {
        Vec3 local = parent_ ? parent_->InverseTransformPoint(worldPos) : worldPos;
        Quat localRotation = parent_ ? Conjugate(parent_->rotation()) * worldRot : worldRot;
        if (Finite("its position", local) && Finite("its rotation", localRotation))
            Store(local, UnitRotation(localRotation), localScale_);
    }
    // A new parent changes the world pose even where the local values come out the same.
    Touch();
}

void SceneObject::SetLocalPosition(Vec3 p) {
    if (!Finite("its position", p)) return;
    if (Store(p, localRotation_, localScale_)) Touch();
}

void SceneObject::SetLocalRotation(Quat q) {
    if (!Finite("its rotation", q)) return;
    if (Store(localPosition_, UnitRotation(q), localScale_)) Touch();
}

void SceneObject::SetLocalScale(Vec3 s) {
    if (!Finite("its scale", s)) return;
    if (Store(localPosition_, localRotation_, s)) Touch();
}

Vec3 SceneObject::position() const {
    UpdateWorld();
    return worldPosition_;
}

Quat SceneObject::rotation() const {
    UpdateWorld();
    return worldRotation_;
}

Vec3 SceneObject::worldScale() const {
    UpdateWorld();
    return worldScale_;
}

Vec3 SceneObject::TransformPoint(Vec3 local) const {
    return position() + Rotate(rotation(), Scale(worldScale(), local));
}

Vec3 SceneObject::InverseTransformPoint(Vec3 world) const {
    Vec3 v = Rotate(Conjugate(rotation()), world - position());
    Vec3 s = worldScale();
    return {s.x != 0 ? v.x / s.x : 0, s.y != 0 ? v.y / s.y : 0, s.z != 0 ? v.z / s.z : 0};
}

void SceneObject::SetPosition(Vec3 world) {
    Vec3 local = parent_ ? parent_->InverseTransformPoint(world) : world;
    if (!Finite("its position", local)) return;
    if (Store(local, localRotation_, localScale_)) Touch();
}

void SceneObject::SetRotation(Quat world) {
    Quat local = parent_ ? Conjugate(parent_->rotation()) * world : world;
    if (!Finite("its rotation", local)) return;
    if (Store(localPosition_, UnitRotation(local), localScale_)) Touch();
}

void SceneObject::SetPositionAndRotation(Vec3 world, Quat worldRotation) {
    Vec3 local = parent_ ? parent_->InverseTransformPoint(world) : world;
    Quat localRotation = parent_ ? Conjugate(parent_->rotation()) * worldRotation : worldRotation;
    if (!Finite("its position", local) || !Finite("its rotation", localRotation)) return;
    if (Store(local, UnitRotation(localRotation), localScale_)) Touch();
}

void SceneObject::RotateLocal(Vec3 eulerDegrees) {
    // A turn by nothing is no set: the product with the identity keeps the rotation but can
    // turn a -0 part into +0, a change of bits that would count as a move.
    if (eulerDegrees.x == 0 && eulerDegrees.y == 0 && eulerDegrees.z == 0) return;
    SetLocalRotation(localRotation_ * FromEuler(eulerDegrees));
}

Component& SceneObject::AddComponent(const ComponentType& type, const std::function<void(Component&)>& configure) {
    std::unique_ptr<Component> c = type.construct();
    c->object_ = this;
    c->type_ = &type;
    if (configure) configure(*c);
    Component& ref = *c;
    components_.push_back(std::move(c));
    scene_->OnComponentAdded(ref);
    return ref;
}

}  // namespace tp
