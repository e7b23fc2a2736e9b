/*
 * Converts values of scene data into members of a component, and gives a component its way to the
 * app's services through object, scene and runtime. The setter that Fields::AddWith stores in a
 * FieldInfo calls the Assign overload for the member's C++ type. That overload checks the kind and
 * range of the value first and writes the member last, so a SettingError leaves the member as it
 * was.
 */
#include "platform/scene/component.h"

#include <climits>
#include <cmath>
#include <cstdio>
#include <limits>

#include "common/text.h"
#include "platform/io/operation_failed.h"
#include "platform/scene/limits.h"
#include "platform/scene/runtime.h"
#include "platform/scene/scene.h"
#include "platform/scene/scene_object.h"

namespace tp {

// The first exact, case-sensitive match wins. The result points into `fields`, so it is valid only
// while that vector stays unchanged.
const FieldInfo* ComponentType::FindField(std::string_view fieldName) const {
    for (auto& f : fields)
        if (f.name == fieldName) return &f;
    return nullptr;
}

const OperationInfo* ComponentType::FindOperation(std::string_view operationName) const {
    for (auto& o : operations)
        if (o.name == operationName) return &o;
    return nullptr;
}

Component::~Component() = default;

// object_ and type_ are still null while a component's constructor runs, so neither these two nor
// the services below may be used there.
Scene& Component::scene() const { return object_->scene(); }
const std::string& Component::typeName() const { return type_->name; }

void Component::SetEnabled(bool enabled) {
    // Setting the current state again ends here, so the scene hears of real changes only.
    if (enabled == enabled_) return;
    // The flag changes before the scene is told: a handler that reads enabled() sees the new
    // state, and one that sets the same state again returns at once instead of recursing.
    enabled_ = enabled;
    scene().OnEnabledChanged(*this, enabled);
}

const Input& Component::input() const { return scene().runtime().input(); }
Log& Component::log() const { return scene().runtime().log(); }
PhysicsWorld& Component::physics() const { return scene().runtime().physics(); }
Graphics& Component::graphics() const {
    // The runtime gives this service as a pointer that can be null, so it is tested before a
    // reference is formed.
    Graphics* g = scene().runtime().graphics();
    if (!g) throw OperationFailed("there is no graphics device");
    return *g;
}
Storage& Component::storage() const { return scene().runtime().storage(); }
float Component::deltaTime() const { return scene().runtime().deltaTime(); }
Ref<Camera> Component::mainCamera() const { return scene().mainCamera(); }

namespace detail {

static const char* ValueKind(const SettingValue& v) {
    // The cases follow the order of the alternatives in SettingValue's variant. Reordering those
    // without changing this switch would make messages name the wrong kind.
    switch (v.value.index()) {
        case 0: return "a boolean";
        case 1: return "a number";
        case 2: return "a text";
        default: return "a list";
    }
}

SettingError WrongType(const FieldInfo& f, const SettingValue& v) {
    std::string got = ValueKind(v);
    // Only a number shows its value, with six decimals: 2.5 for an int field reads "expects a
    // whole number, got a number (2.500000)".
    if (auto* d = std::get_if<double>(&v.value)) got += " (" + std::to_string(*d) + ")";
    return SettingError("field '" + f.name + "' expects " + f.kind + ", got " + got);
}

// NaN compares false and infinity exceeds the maximum, so both are refused.
bool FitsFloat(double d) { return std::fabs(d) <= double(std::numeric_limits<float>::max()); }

std::string FormatNumber(double d) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.7g", d);
    return buf;
}

void CheckRange(const char* field, double value, double lo, double hi, const std::string& why) {
    // The bounds as the field holds them: a file's 1e-4 is the float nearest it.
    if (!(value >= double(float(lo)) && value <= double(float(hi))))
        throw SettingError(std::string("field '") + field + "' is " + FormatNumber(value) + ": " + why);
}

static double NumberOf(const FieldInfo& f, const SettingValue& v) {
    if (auto* d = std::get_if<double>(&v.value)) return *d;
    throw WrongType(f, v);
}

static SettingError BeyondFloat(const FieldInfo& f, double d) {
    return SettingError("field '" + f.name + "' holds " + FormatNumber(d) + ", beyond the range of a 32-bit float (±" +
                        FormatNumber(std::numeric_limits<float>::max()) + ")");
}

static SettingError BeyondSimulation(const std::string& field, double d) {
    return SettingError("field '" + field + "' holds " + FormatNumber(d) + ", beyond ±" + FormatNumber(limits::kMaxSetting) +
                        " (what the 32-bit simulation can carry: products of settings must stay finite)");
}

static void CheckCarried(const FieldInfo& f, double d) {
    // This check must come first, because NaN would pass the comparison below it. 1e39 gets the
    // float message, 2e6 the simulation message, and exactly 1e6 is accepted.
    if (!FitsFloat(d)) throw BeyondFloat(f, d);
    if (std::fabs(d) > limits::kMaxSetting) throw BeyondSimulation(f.name, d);
}

static float FloatOf(const FieldInfo& f, double d) {
    CheckCarried(f, d);
    return float(d);
}

static std::vector<double> ListOf(const FieldInfo& f, const SettingValue& v, size_t n) {
    auto* l = std::get_if<SettingValue::List>(&v.value);
    // A list of the wrong length is reported as a wrong type; the field's kind in the message
    // tells the length expected.
    if (!l || l->values.size() != n) throw WrongType(f, v);
    // Each element is checked here, which is what lets the vector overloads cast to float without
    // a test of their own.
    for (double d : l->values) CheckCarried(f, d);
    return l->values;
}

void Assign(float& out, const FieldInfo& f, const SettingValue& v, SettingResolver&) { out = FloatOf(f, NumberOf(f, v)); }

void Assign(int& out, const FieldInfo& f, const SettingValue& v, SettingResolver&) {
    double d = NumberOf(f, v);
    // Range first: converting an out-of-range double to int is undefined.
    if (!(d >= double(INT_MIN) && d <= double(INT_MAX)) || d != std::trunc(d)) throw WrongType(f, v);
    // The value is whole and within int by now, so the cast is exact: 3.0 becomes 3, while 3.5 and
    // 3e9 have been refused.
    out = int(d);
}

void Assign(bool& out, const FieldInfo& f, const SettingValue& v, SettingResolver&) {
    // Nothing is converted: the number 1 or the text "true" is refused for a boolean field.
    if (!std::holds_alternative<bool>(v.value)) throw WrongType(f, v);
    out = std::get<bool>(v.value);
}

void Assign(std::string& out, const FieldInfo& f, const SettingValue& v, SettingResolver&) {
    if (!std::holds_alternative<std::string>(v.value)) throw WrongType(f, v);
    out = std::get<std::string>(v.value);
}

void Assign(Vec3& out, const FieldInfo& f, const SettingValue& v, SettingResolver&) {
    auto l = ListOf(f, v, 3);
    out = {float(l[0]), float(l[1]), float(l[2])};
}

void Assign(Vec2& out, const FieldInfo& f, const SettingValue& v, SettingResolver&) {
    auto l = ListOf(f, v, 2);
    out = {float(l[0]), float(l[1])};
}

void Assign(Ref<SceneObject>& out, const FieldInfo& f, const SettingValue& v, SettingResolver& r) {
    out = Ref<SceneObject>(ObjectOf(f, v, r));
}

SceneObject* ObjectOf(const FieldInfo& f, const SettingValue& v, SettingResolver& r) {
    auto* name = std::get_if<std::string>(&v.value);
    if (!name) throw WrongType(f, v);
    SceneObject* o = r.FindObject(*name);
    // An unknown name is an error and does not become an empty reference, so the target must be
    // findable when the setting is applied.
    if (!o) throw SettingError("field '" + f.name + "' refers to object '" + QuoteInput(*name) + "', which the scene does not have");
    return o;
}

// `matches` carries the type test of the Assign template, whose static_cast relies on it. With
// several matching components the first in the object's order is taken, and the object keeps
// ownership.
Component* ComponentOn(SceneObject& o, const FieldInfo& f, bool (*matches)(Component&), const char* kind) {
    for (auto& c : o.components())
        if (matches(*c)) return c.get();
    throw SettingError("field '" + f.name + "' refers to object '" + QuoteInput(o.name()) + "', which has no " + kind);
}

}  // namespace detail
}  // namespace tp
