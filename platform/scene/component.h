// The base of every scripted scene component, and the type description the platform keeps
// for each component class.
//
// Lifecycle, as the frame loop runs it:
//   construction (defaults) -> scene settings -> HandleEnable -> HandleCreate (once, before
//   the first frame) -> each frame: HandlePhysicsStep per fixed step, HandleFrame,
//   HandleLateFrame -> HandleDisable (also when the scene goes away).
// A component class defines only the handlers it needs, as plain public member functions
// `void HandleX()`. The platform finds them at compile time; a handler a class does not
// define is never called and costs nothing.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/math.h"
#include "platform/scene/ref.h"

namespace tp {

class SceneObject;
class Scene;
class Runtime;
class Input;
class Log;
class PhysicsWorld;
class Camera;
class Component;
class Graphics;
class Storage;

// A value from scene data for one setting. Numbers arrive as double and are checked against
// the field's type; vectors are lists of numbers; references are object names.
struct SettingValue {
    struct List {
        std::vector<double> values;
    };
    std::variant<bool, double, std::string, List> value;
    static SettingValue Bool(bool b) { return {b}; }
    static SettingValue Number(double d) { return {d}; }
    static SettingValue Text(std::string s) { return {std::move(s)}; }
    static SettingValue Vector(std::vector<double> v) { return {List{std::move(v)}}; }
};

// Thrown by a field setter; the caller adds the scene, object and component to the message.
class SettingError : public std::runtime_error {
public:
    explicit SettingError(const std::string& what) : std::runtime_error(what) {}
};

// How a setting finds objects and assets by name while a scene is loaded.
class SettingResolver {
public:
    virtual ~SettingResolver() = default;
    virtual SceneObject* FindObject(std::string_view name) = 0;
};

struct FieldInfo {
    std::string name;
    std::string kind;  // what the field expects, for error messages: "a number", "a list of 3 numbers"...
    // Throws SettingError for a value of the wrong type or a reference that cannot be resolved.
    std::function<void(Component&, const FieldInfo&, const SettingValue&, SettingResolver&)> set;
};

// A public operation of a component that scene data may bind to (a button's click): no
// arguments, no result. Looked up by name once, when a scene loads.
struct OperationInfo {
    std::string name;
    std::function<void(Component&)> call;
};

struct ComponentType {
    std::string name;
    std::unique_ptr<Component> (*construct)() = nullptr;
    void (*enable)(Component&) = nullptr;
    void (*disable)(Component&) = nullptr;
    void (*create)(Component&) = nullptr;
    void (*physicsStep)(Component&) = nullptr;
    void (*frame)(Component&) = nullptr;
    void (*lateFrame)(Component&) = nullptr;
    // Runs once every setting and reference of the scene is in place, before any enable
    // handler: a component checks and resolves what its settings name (e.g. a binding to
    // another component's operation). Throws SettingError for what does not resolve.
    void (*resolve)(Component&, SettingResolver&) = nullptr;
    // Runs when a scene file has set every setting and reference, before `resolve`: refuses
    // values the component cannot work with (a size of 0, a reversed pair) by throwing
    // SettingError that names the field. Components made by code are not checked.
    void (*check)(Component&) = nullptr;
    // A scene file may give an object one component of this type (a body, a hinge); the class
    // says so with `static constexpr bool kOnePerObject = true`.
    bool onePerObject = false;
    // The component sets its own object's pose or turns it every frame; a scene file may give
    // an object one such component of any type (`static constexpr bool kMovesItsObject`).
    bool movesItsObject = false;
    std::vector<FieldInfo> fields;  // public settings, in declaration order
    std::vector<OperationInfo> operations;

    const FieldInfo* FindField(std::string_view fieldName) const;
    const OperationInfo* FindOperation(std::string_view operationName) const;
};

class Component : public Lifetime {
public:
    virtual ~Component();

    SceneObject& object() const { return *object_; }
    Scene& scene() const;
    const ComponentType& type() const { return *type_; }
    const std::string& typeName() const;

    bool enabled() const { return enabled_; }
    // Runs the enable or disable handler at once when the state changes.
    void SetEnabled(bool enabled);

    // Services of the running app, for the component's handlers.
    const Input& input() const;
    Log& log() const;
    PhysicsWorld& physics() const;
    // The graphics device; OperationFailed when the app runs without one.
    Graphics& graphics() const;
    // The data folder and file writes.
    Storage& storage() const;
    // Seconds since the previous frame.
    float deltaTime() const;
    // The scene's main camera, or an empty Ref.
    Ref<Camera> mainCamera() const;

protected:
    Component() = default;

private:
    friend class Scene;
    friend class SceneObject;
    SceneObject* object_ = nullptr;
    const ComponentType* type_ = nullptr;
    bool enabled_ = true;
    bool created_ = false;   // HandleCreate has run
    bool started_ = false;   // the scene has seen it (enable handler may run)
    void EndComponentLifetime() { EndLifetime(); }
};

// --- Field description, used by a component's `static void Describe(Fields<T>&)` ---

namespace detail {
// Whether a number from scene data converts to a finite 32-bit float (the conversion of a
// larger one is undefined).
bool FitsFloat(double d);
// A number as messages show it: up to 7 significant digits ("0.25", "1e+39").
std::string FormatNumber(double d);
// Refuses `value` outside [lo, hi] (NaN too): "field 'mass' is 1e-45: <why>".
void CheckRange(const char* field, double value, double lo, double hi, const std::string& why);

SettingError WrongType(const FieldInfo& f, const SettingValue& v);
SceneObject* ObjectOf(const FieldInfo& f, const SettingValue& v, SettingResolver& r);
Component* ComponentOn(SceneObject& o, const FieldInfo& f, bool (*matches)(Component&), const char* kind);

void Assign(float& out, const FieldInfo& f, const SettingValue& v, SettingResolver&);
void Assign(int& out, const FieldInfo& f, const SettingValue& v, SettingResolver&);
void Assign(bool& out, const FieldInfo& f, const SettingValue& v, SettingResolver&);
void Assign(std::string& out, const FieldInfo& f, const SettingValue& v, SettingResolver&);
void Assign(Vec3& out, const FieldInfo& f, const SettingValue& v, SettingResolver&);
void Assign(Vec2& out, const FieldInfo& f, const SettingValue& v, SettingResolver&);
void Assign(Ref<SceneObject>& out, const FieldInfo& f, const SettingValue& v, SettingResolver& r);
// A reference to a component of kind C on the named object.
template <class C>
    requires std::is_base_of_v<Component, C>
void Assign(Ref<C>& out, const FieldInfo& f, const SettingValue& v, SettingResolver& r) {
    SceneObject* o = ObjectOf(f, v, r);
    Component* found =
        ComponentOn(*o, f, [](Component& x) { return dynamic_cast<C*>(&x) != nullptr; }, RefKindName<C>());
    out = Ref<C>(static_cast<C*>(found));
}

template <class V>
std::string KindOf() {
    if constexpr (std::is_same_v<V, float>) return "a number";
    else if constexpr (std::is_same_v<V, int>) return "a whole number";
    else if constexpr (std::is_same_v<V, bool>) return "a boolean";
    else if constexpr (std::is_same_v<V, std::string>) return "a text";
    else if constexpr (std::is_same_v<V, Vec3>) return "a list of 3 numbers";
    else if constexpr (std::is_same_v<V, Vec2>) return "a list of 2 numbers";
    else if constexpr (std::is_same_v<V, Ref<SceneObject>>) return "the name of a scene object";
    else return std::string("the name of an object with a ") + RefKindName<typename V::Target>();
}
}  // namespace detail

// What a component's `static void Describe(Fields<T>&)` uses to list its public settings
// and the operations scene data may bind to.
template <class T>
class Fields {
public:
    Fields(std::vector<FieldInfo>& out, std::vector<OperationInfo>& operations) : out_(out), operations_(operations) {}

    // An operation scene data may bind to by name.
    void AddOperation(std::string name, void (T::*operation)()) {
        operations_.push_back({std::move(name), [operation](Component& c) { (static_cast<T&>(c).*operation)(); }});
    }

    template <class V>
    void Add(std::string name, V T::*member) {
        AddWith<V>(std::move(name), [member](T& c) -> V& { return c.*member; });
    }
    // A setting reached through an accessor, e.g. one member of a settings group.
    template <class V, class Access>
    void AddWith(std::string name, Access access) {
        out_.push_back({std::move(name), detail::KindOf<V>(),
                        [access](Component& c, const FieldInfo& f, const SettingValue& v, SettingResolver& r) {
                            detail::Assign(access(static_cast<T&>(c)), f, v, r);
                        }});
    }

private:
    std::vector<FieldInfo>& out_;
    std::vector<OperationInfo>& operations_;
};

// The type description of component class T, built once. T declares
// `static constexpr const char* kTypeName` and may declare `static void Describe(Fields<T>&)`.
template <class T>
const ComponentType& ComponentTypeOf() {
    static const ComponentType type = [] {
        ComponentType t;
        t.name = T::kTypeName;
        t.construct = []() -> std::unique_ptr<Component> { return std::make_unique<T>(); };
        if constexpr (requires(T& c) { c.HandleEnable(); })
            t.enable = [](Component& c) { static_cast<T&>(c).HandleEnable(); };
        if constexpr (requires(T& c) { c.HandleDisable(); })
            t.disable = [](Component& c) { static_cast<T&>(c).HandleDisable(); };
        if constexpr (requires(T& c) { c.HandleCreate(); })
            t.create = [](Component& c) { static_cast<T&>(c).HandleCreate(); };
        if constexpr (requires(T& c) { c.HandlePhysicsStep(); })
            t.physicsStep = [](Component& c) { static_cast<T&>(c).HandlePhysicsStep(); };
        if constexpr (requires(T& c) { c.HandleFrame(); })
            t.frame = [](Component& c) { static_cast<T&>(c).HandleFrame(); };
        if constexpr (requires(T& c) { c.HandleLateFrame(); })
            t.lateFrame = [](Component& c) { static_cast<T&>(c).HandleLateFrame(); };
        if constexpr (requires(const T& c) { c.CheckSettings(); })
            t.check = [](Component& c) { static_cast<const T&>(c).CheckSettings(); };
        if constexpr (requires(T& c, SettingResolver& r) { c.ResolveSettings(r); })
            t.resolve = [](Component& c, SettingResolver& r) { static_cast<T&>(c).ResolveSettings(r); };
        if constexpr (requires { T::kOnePerObject; }) t.onePerObject = T::kOnePerObject;
        if constexpr (requires { T::kMovesItsObject; }) t.movesItsObject = T::kMovesItsObject;
        if constexpr (requires(Fields<T>& f) { T::Describe(f); }) {
            Fields<T> fields(t.fields, t.operations);
            T::Describe(fields);
        }
        return t;
    }();
    return type;
}

}  // namespace tp
