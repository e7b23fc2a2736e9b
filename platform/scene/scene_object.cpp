#include "platform/scene/scene_object.h"

#include <algorithm>

#include "platform/scene/scene.h"

namespace tp {

SceneObject::SceneObject(Scene& scene, std::string name) : scene_(&scene), name_(std::move(name)) {}

SceneObject::~SceneObject() = default;

void SceneObject::Touch() {
    ++transformVersion_;
    scene_->OnTransformChanged();
}

void SceneObject::SetParent(SceneObject* parent, bool keepWorld) {
    if (parent == parent_) return;
    for (SceneObject* p = parent; p; p = p->parent_)
        if (p == this) return;  // would make a cycle
    Vec3 worldPos = position();
    Quat worldRot = rotation();
    if (parent_) {
        auto& siblings = parent_->children_;
        siblings.erase(std::remove(siblings.begin(), siblings.end(), this), siblings.end());
    }
    parent_ = parent;
    if (parent_) parent_->children_.push_back(this);
    if (keepWorld) SetPositionAndRotation(worldPos, worldRot);
    else Touch();
}

void SceneObject::SetLocalPosition(Vec3 p) {
    localPosition_ = p;
    Touch();
}

void SceneObject::SetLocalRotation(Quat q) {
    localRotation_ = Normalize(q);
    Touch();
}

void SceneObject::SetLocalScale(Vec3 s) {
    localScale_ = s;
    Touch();
}

Vec3 SceneObject::position() const { return parent_ ? parent_->TransformPoint(localPosition_) : localPosition_; }

Quat SceneObject::rotation() const { return parent_ ? parent_->rotation() * localRotation_ : localRotation_; }

Vec3 SceneObject::lossyScale() const { return parent_ ? Scale(parent_->lossyScale(), localScale_) : localScale_; }

Vec3 SceneObject::TransformPoint(Vec3 local) const {
    return position() + Rotate(rotation(), Scale(lossyScale(), local));
}

Vec3 SceneObject::InverseTransformPoint(Vec3 world) const {
    Vec3 v = Rotate(Conjugate(rotation()), world - position());
    Vec3 s = lossyScale();
    return {s.x != 0 ? v.x / s.x : 0, s.y != 0 ? v.y / s.y : 0, s.z != 0 ? v.z / s.z : 0};
}

void SceneObject::SetPosition(Vec3 world) {
    localPosition_ = parent_ ? parent_->InverseTransformPoint(world) : world;
    Touch();
}

void SceneObject::SetRotation(Quat world) {
    localRotation_ = Normalize(parent_ ? Conjugate(parent_->rotation()) * world : world);
    Touch();
}

void SceneObject::SetPositionAndRotation(Vec3 world, Quat worldRotation) {
    localPosition_ = parent_ ? parent_->InverseTransformPoint(world) : world;
    localRotation_ = Normalize(parent_ ? Conjugate(parent_->rotation()) * worldRotation : worldRotation);
    Touch();
}

void SceneObject::RotateLocal(Vec3 eulerDegrees) { SetLocalRotation(localRotation_ * FromEuler(eulerDegrees)); }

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
