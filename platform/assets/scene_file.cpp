/*
 * Reads scene files and builds their objects and components into the runtime, refusing a bad file
 * before the runtime is asked for a new scene. The text first becomes plain descriptions whose
 * keys, names, parents and world poses are checked; a fixed order of passes then turns these into
 * a scene. Those passes run twice, on a trial scene and then on the real one, while missing audio
 * clips decode alongside. Clips reach their sources last, and a clip that fails to load is logged
 * rather than thrown. The remaining functions choose the first scene, list and find scene files,
 * and wrap loading so that errors are logged.
 */
#include "platform/assets/scene_file.h"
#include "platform/assets/json_reader.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <unordered_map>

#include "common/text.h"
#include "platform/audio/audio_source.h"
#include "platform/audio/clip_loader.h"
#include "platform/io/regular_file.h"
#include "platform/log/log.h"
#include "platform/scene/limits.h"
#include "platform/scene/registry.h"
#include "platform/scene/runtime.h"
#include "platform/scene/scene.h"

namespace tp {

// The whole message is escaped here, because paths and some keys are joined to it without going
// through Quoted.
SceneFileError::SceneFileError(const std::string& what) : std::runtime_error(EscapeControl(what)) {}

namespace {

using Json = nlohmann::ordered_json;

// A component as the file gives it. The parser has checked that the type is registered and that
// each setting names one of its fields; whether a value suits its field is found out only in
// Build.
struct ComponentDesc {
    std::string type;
    // In file order, without the "type" key. Build splits them into plain settings and references.
    ComponentRegistry::Settings settings;
};

// One object with its pose relative to its parent. A key the file leaves out keeps the value set
// here.
struct ObjectDesc {
    std::string name;
    // Kept as a name, since the parent may stand later in the file; CheckParents proves that it
    // exists.
    std::string parent;  // empty: a root object
    Vec3 position;
    Quat rotation = Quat::Identity();
    Vec3 scale{1, 1, 1};
    std::vector<ComponentDesc> components;
};

struct SceneDesc {
    std::string name;
    // Joined to the assets root when clips are loaded; this value stands when the file has no
    // "clips" key.
    std::string clipsFolder = "recordings";
    // In file order. The parser's index map, the walk states, the poses and Build's object list
    // all use positions in this vector, so it must not be reordered between them.
    std::vector<ObjectDesc> objects;
};

std::string Quoted(const std::string& s) { return "'" + QuoteInput(s) + "'"; }

// Settings that scene files once spelt otherwise. A file that still uses an old name is
// refused with the new one rather than told the field is unknown. The old names are built
// from pieces so that a search of the tree for them (and the rename script) finds only the
// new names everywhere else.
struct RenamedField {
    const char* oldName;
    const char* newName;
};
// Adjacent literals join at compile time, so each first entry is a single name when compared. A
// new pair needs its old name split in the same way.
constexpr RenamedField kRenamedFields[] = {
    {"use" "Gravity", "gravity"},
    {"is" "Kinematic", "kinematic"},
    {"freeze" "RotationX", "lockRotationX"},
    {"freeze" "RotationY", "lockRotationY"},
    {"freeze" "RotationZ", "lockRotationZ"},
    {"freeze" "PositionX", "lockPositionX"},
    {"freeze" "PositionY", "lockPositionY"},
    {"freeze" "PositionZ", "lockPositionZ"},
    {"is" "Trigger", "trigger"},
};

// The new name of `key` when it is an old name of one of `type`'s fields, else null.
const char* RenamedTo(const ComponentType& type, const std::string& key) {
    // An old name counts only if this type has the new field. Otherwise the advice would name a
    // field the component lacks, so the caller goes on to report an unknown field.
    for (const RenamedField& r : kRenamedFields)
        if (key == r.oldName && type.FindField(r.newName)) return r.newName;
    return nullptr;
}

// The words carry their article because callers put them straight after "not" or "found".
const char* JsonKind(const Json& j) {
    switch (j.type()) {
        case Json::value_t::null: return "null";
        case Json::value_t::object: return "an object";
        case Json::value_t::array: return "a list";
        case Json::value_t::string: return "a text";
        case Json::value_t::boolean: return "a boolean";
        case Json::value_t::discarded: return "nothing";
        // Signed, unsigned and floating numbers are three separate kinds in the library; a file's
        // author sees just numbers.
        default: return "a number";
    }
}

// Checks one file's content and turns it into plain descriptions; every message names the
// file, and from the first object on the scene and the object.
class Parser {
public:
    // The registry is held by reference and must outlive the parser. A parser serves one file,
    // since where_ keeps the scene's name once it is set.
    Parser(std::string source, const ComponentRegistry& registry) : source_(std::move(source)), registry_(registry) {}

    // Checks from the outside in: JSON, top-level keys, the scene's name, each object, and last
    // what needs all objects together. The first fault throws, so a returned description has
    // passed every check here.
    SceneDesc Parse(const std::string& text) {
        Json root = ParseJson(text);
        if (!root.is_object()) Fail("the file must hold one JSON object, not " + std::string(JsonKind(root)));
        // Unknown keys are refused rather than skipped, so a misspelt optional key such as "clips"
        // cannot quietly leave its default in force.
        for (auto& [key, value] : root.items())
            if (key != "scene" && key != "clips" && key != "objects")
                Fail("unknown key " + Quoted(key) + " (the file has \"scene\", \"clips\" and \"objects\")");

        SceneDesc desc;
        // The contains test must come first: indexing a missing key on this non-const value would
        // insert a null member.
        if (!root.contains("scene") || !root["scene"].is_string() || root["scene"].get<std::string>().empty())
            Fail("\"scene\" must name the scene (a non-empty text)");
        desc.name = root["scene"].get<std::string>();
        // From here on messages name the scene too. Any earlier failure has the source alone, as
        // the name was not yet known to be good.
        where_ = source_ + ": scene " + Quoted(desc.name);
        if (root.contains("clips")) {
            if (!root["clips"].is_string()) Fail("\"clips\" must be a folder name (a text)");
            desc.clipsFolder = root["clips"].get<std::string>();
        }
        if (!root.contains("objects") || !root["objects"].is_array()) Fail("\"objects\" must be a list of objects");

        // Object name to position in desc.objects. Names must be unique because parents are looked
        // up by name.
        std::map<std::string, size_t> index;
        const Json& objects = root["objects"];
        for (size_t i = 0; i < objects.size(); ++i) {
            ObjectDesc o = ParseObject(objects[i], i);
            // When the name is taken, emplace leaves the first entry alone and returns it, so the
            // message can give both places. With "Ball" as first and third object, i is 2 and
            // it->second is 0, which reads "#1 and #3".
            auto [it, fresh] = index.emplace(o.name, i);
            if (!fresh)
                Fail("object " + Quoted(o.name) + " appears twice (objects #" + std::to_string(it->second + 1) +
                     " and #" + std::to_string(i + 1) + ")");
            desc.objects.push_back(std::move(o));
        }
        // The order matters: CheckWorldPoses climbs the parents without looking for missing names
        // or loops, and would never end on a loop.
        CheckParents(desc, index);
        CheckWorldPoses(desc, index);
        return desc;
    }

private:
    // Being noreturn lets callers use what they tested straight afterwards, and lets SettingOf end
    // in a Fail with no return value.
    [[noreturn]] void Fail(const std::string& what) const {
        throw SceneFileError(where_.empty() ? source_ + ": " + what : where_ + ": " + what);
    }
    [[noreturn]] void FailObject(const std::string& object, const std::string& what) const {
        Fail("object " + Quoted(object) + ": " + what);
    }

    // Adds the file to the reader's message, which gives only the reason and the place in the
    // text. The tp:: prefix is needed, as the plain name would call this member again.
    Json ParseJson(const std::string& text) const {
        try {
            return tp::ParseJson(text);
        } catch (const JsonError& e) {
            throw SceneFileError(source_ + ": " + e.what());
        }
    }

    // i counts from 0 and messages count from 1. The name is read before the other keys, wherever
    // it stands in the object, because their messages quote it.
    ObjectDesc ParseObject(const Json& j, size_t i) const {
        const std::string ordinal = "object #" + std::to_string(i + 1);
        if (!j.is_object()) Fail(ordinal + " must be a JSON object, not " + std::string(JsonKind(j)));
        // The object is const here, and indexing a const value by a missing key is undefined in
        // the JSON library, so contains has to guard each lookup.
        if (!j.contains("name") || !j["name"].is_string() || j["name"].get<std::string>().empty())
            Fail(ordinal + " has no \"name\" (a non-empty text)");
        ObjectDesc o;
        o.name = j["name"].get<std::string>();
        for (auto& [key, value] : j.items()) {
            if (key == "name") continue;
            if (key == "parent") {
                if (!value.is_string()) FailObject(o.name, "\"parent\" must be an object name (a text)");
                o.parent = value.get<std::string>();
                if (o.parent.empty())
                    FailObject(o.name, "\"parent\" is empty: name an object of this file, or leave the key out for a root object");
            } else if (key == "position") {
                o.position = Vec3Of(o.name, key, value, limits::kMaxCoordinate);
            } else if (key == "rotation") {
                // Testing in one branch is enough: when both keys are present the loop reaches
                // "rotation" whichever comes first. Without the test, the later key would silently
                // win.
                if (j.contains("rotationQuat")) FailObject(o.name, "give \"rotation\" or \"rotationQuat\", not both");
                o.rotation = FromEuler(Vec3Of(o.name, key, value, limits::kMaxSetting));
            } else if (key == "rotationQuat") {
                // Any length is normalised; parts beyond the settings' range are refused as
                // every other number is (they are no rotation anyone meant).
                auto q = NumbersOf(o.name, key, value, 4);
                for (double x : q)
                    if (std::fabs(x) > limits::kMaxSetting) FailBeyond(o.name, key, x, limits::kMaxSetting);
                // Normalised in double after dividing by the largest part, so no square overflows.
                double largest = 0;
                // Example: [0, 0, 3, 4] has largest part 4 and becomes [0, 0, 0.75, 1]; its length
                // is 1.25, so the result is [0, 0, 0.6, 0.8].
                for (double x : q) largest = std::max(largest, std::fabs(x));
                // Anything with no part above 0.000001 counts as zero, as its direction is not
                // worth keeping and the division below needs a divisor.
                if (!(largest > 1e-6)) FailObject(o.name, "\"rotationQuat\" must not be zero");
                for (double& x : q) x /= largest;
                double len = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
                // The last Normalize works on the floats, evening out what rounding from double
                // has changed.
                o.rotation = Normalize(Quat{float(q[0] / len), float(q[1] / len), float(q[2] / len), float(q[3] / len)});
            } else if (key == "scale") {
                o.scale = Vec3Of(o.name, key, value, limits::kMaxScale);
                // The size is tested without its sign, so a negative scale is allowed as long as
                // it is not too close to zero.
                for (float x : {o.scale.x, o.scale.y, o.scale.z})
                    if (std::fabs(x) < float(limits::kMinScale))
                        FailObject(o.name, "\"scale\" holds " + detail::FormatNumber(x) + ": a scale is at least " +
                                               detail::FormatNumber(limits::kMinScale) +
                                               " either way (0 flattens the object and divides by zero)");
            } else if (key == "components") {
                if (!value.is_array()) FailObject(o.name, "\"components\" must be a list");
                // The file's order is kept, and Build adds the components in that order.
                for (const Json& c : value) o.components.push_back(ParseComponent(o.name, c));
            } else {
                FailObject(o.name, "unknown key " + Quoted(key) +
                                       " (an object has name, parent, position, rotation, rotationQuat, scale, "
                                       "components)");
            }
        }
        return o;
    }

    // Returns the numbers as doubles, so that callers can compare them with their limits before
    // anything is narrowed to float.
    std::vector<double> NumbersOf(const std::string& object, const std::string& key, const Json& v, size_t n) const {
        std::string want = "\"" + key + "\" must be a list of " + std::to_string(n) + " numbers";
        if (!v.is_array() || v.size() != n) FailObject(object, want + ", not " + JsonKind(v));
        std::vector<double> out;
        for (const Json& x : v) {
            // is_number goes first: asking a text for a double would throw the library's own
            // exception, which callers of this parser do not catch.
            if (!x.is_number() || !std::isfinite(x.get<double>())) FailObject(object, want);
            out.push_back(x.get<double>());
        }
        return out;
    }
    // `largest` is the greatest size allowed for each part, either sign; position, rotation and
    // scale each pass their own limit.
    Vec3 Vec3Of(const std::string& object, const std::string& key, const Json& v, double largest) const {
        auto n = NumbersOf(object, key, v, 3);
        for (double x : n) {
            // This has to precede the casts at the end, as converting a double outside float's
            // range is undefined. A value such as 1e39 stops here, the largest float being about
            // 3.4e38.
            if (!detail::FitsFloat(x))
                FailObject(object, "\"" + key + "\" holds " + detail::FormatNumber(x) + ", beyond the range of a 32-bit float (±" +
                                       detail::FormatNumber(std::numeric_limits<float>::max()) + ")");
            if (std::fabs(x) > largest) FailBeyond(object, key, x, largest);
        }
        return {float(n[0]), float(n[1]), float(n[2])};
    }
    [[noreturn]] void FailBeyond(const std::string& object, const std::string& key, double x, double largest) const {
        FailObject(object, "\"" + key + "\" holds " + detail::FormatNumber(x) + ", beyond ±" + detail::FormatNumber(largest) +
                               " (what the 32-bit simulation can carry)");
    }

    // Checks the type and the field names against the registry and converts the values by their
    // JSON kind alone. The field's own rules are applied when Build sets the value.
    ComponentDesc ParseComponent(const std::string& object, const Json& j) const {
        if (!j.is_object()) FailObject(object, "a component must be a JSON object, not " + std::string(JsonKind(j)));
        if (!j.contains("type") || !j["type"].is_string())
            FailObject(object, "a component has no \"type\" (its component type name)");
        ComponentDesc c;
        c.type = j["type"].get<std::string>();
        const std::string where = "object " + Quoted(object) + ", component " + Quoted(c.type);
        const ComponentType* type = registry_.Find(c.type);
        if (!type) Fail(where + ": unknown component type");
        for (auto& [key, value] : j.items()) {
            if (key == "type") continue;
            if (!type->FindField(key)) {
                // The rename hint is tried before the general message, so that someone with an
                // older file learns the new name instead of reading the whole field list.
                if (const char* renamed = RenamedTo(*type, key))
                    Fail(where + ", field " + Quoted(key) + ": was renamed to " + Quoted(renamed));
                std::string known;
                for (auto& f : type->fields) known += (known.empty() ? "" : ", ") + f.name;
                Fail(where + ", field " + Quoted(key) + ": unknown field (" +
                     (known.empty() ? std::string("it has no settings") : "known: " + known) + ")");
            }
            c.settings.emplace_back(key, SettingOf(where + ", field " + Quoted(key), value));
        }
        return c;
    }

    // Whole and fractional numbers both become doubles. An empty list passes as an empty vector,
    // while null, an object or a list holding anything but numbers is refused.
    SettingValue SettingOf(const std::string& where, const Json& v) const {
        if (v.is_boolean()) return SettingValue::Bool(v.get<bool>());
        if (v.is_number()) return SettingValue::Number(v.get<double>());
        if (v.is_string()) return SettingValue::Text(v.get<std::string>());
        if (v.is_array()) {
            std::vector<double> values;
            for (const Json& x : v) {
                if (!x.is_number()) Fail(where + ": a list setting holds numbers only, found " + JsonKind(x));
                values.push_back(x.get<double>());
            }
            return SettingValue::Vector(std::move(values));
        }
        Fail(where + ": " + JsonKind(v) + " is not a setting value (true/false, a number, a text or a list of numbers)");
    }

    // Fails on a parent that is not in the file and on a chain of parents that returns to itself.
    // `index` must hold every object of `desc`. An object joins at most one walk, so the work
    // grows with the number of objects, not with the depth of the chains.
    void CheckParents(const SceneDesc& desc, const std::map<std::string, size_t>& index) const {
        // Every object is walked up once: a walk ends at a root, at an object an earlier walk
        // has shown to reach one, or back on itself (a loop).
        enum : char { kUnseen, kOnWalk, kReachesRoot };
        std::vector<char> state(desc.objects.size(), kUnseen);
        std::vector<size_t> walk;
        for (size_t start = 0; start < desc.objects.size(); ++start) {
            walk.clear();
            size_t i = start;
            while (state[i] == kUnseen) {
                state[i] = kOnWalk;
                walk.push_back(i);
                const ObjectDesc& o = desc.objects[i];
                // A root ends the walk while still marked kOnWalk, which is why the loop test
                // below also looks at its parent.
                if (o.parent.empty()) break;
                auto it = index.find(o.parent);
                if (it == index.end()) FailObject(o.name, "parent " + Quoted(o.parent) + " is not an object of this file");
                i = it->second;
            }
            // The walk stopped on an object already on it. With C under A, A under B and B under
            // A, the walk from C is C, A, B and stops at A. An object that names itself as parent
            // stops at once and reads "A -> A".
            if (state[i] == kOnWalk && !desc.objects[i].parent.empty()) {
                // The loop runs from where the walk first met object i.
                auto first = std::find(walk.begin(), walk.end(), i);
                // The chain starts at object i, so objects that merely lead into the loop are left
                // out; in the example above it reads "A -> B -> A".
                std::string chain = desc.objects[i].name;
                size_t shown = 0;
                for (auto it = first + 1; it != walk.end() && shown < 8; ++it, ++shown) chain += " -> " + desc.objects[*it].name;
                // The first name and up to eight more are written, so a loop of nine is shown
                // whole. With ten or more, "..." stands for the rest, which keeps the message
                // short in a large file.
                chain += size_t(walk.end() - first) > 9 ? " -> ... -> " + desc.objects[i].name : " -> " + desc.objects[i].name;
                FailObject(desc.objects[i].name, "its parents loop back (" + chain + ")");
            }
            // The walk reached a root or an object known to reach one, so all its objects do, and
            // later walks may stop at them.
            for (size_t w : walk) state[w] = kReachesRoot;
        }
    }

    // Every object's world position and scale, as the products of its parents' scales,
    // rotations and offsets make them (in double, parents first), within what the
    // simulation carries: finite values in the file can multiply beyond a float.
    void CheckWorldPoses(const SceneDesc& desc, const std::map<std::string, size_t>& index) const {
        // A world pose, valid once done is set. Finished poses are kept so that children of one
        // parent do not compute it again.
        struct Pose {
            double p[3], s[3], q[4];  // position, scale, rotation (x, y, z, w)
            bool done = false;
        };
        std::vector<Pose> poses(desc.objects.size());
        std::vector<size_t> chain;
        for (size_t start = 0; start < desc.objects.size(); ++start) {
            chain.clear();
            // Climbs to a finished pose or to a root. It ends, and index.at finds each name, only
            // because CheckParents has passed.
            for (size_t i = start; !poses[i].done;) {
                chain.push_back(i);
                const std::string& parent = desc.objects[i].parent;
                if (parent.empty()) break;
                i = index.at(parent);
            }
            // The chain runs from child to ancestor, so it is taken backwards: a parent's pose is
            // finished, and within its limits, before a child multiplies with it.
            for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
                const ObjectDesc& o = desc.objects[*it];
                Pose& w = poses[*it];
                const double lp[3] = {o.position.x, o.position.y, o.position.z};
                const double ls[3] = {o.scale.x, o.scale.y, o.scale.z};
                const double lq[4] = {o.rotation.x, o.rotation.y, o.rotation.z, o.rotation.w};
                if (o.parent.empty()) {
                    // A root has no parent to combine with, so its local pose is its world pose.
                    std::copy(lp, lp + 3, w.p), std::copy(ls, ls + 3, w.s), std::copy(lq, lq + 4, w.q);
                } else {
                    const Pose& p = poses[index.at(o.parent)];
                    // The offset is scaled by the parent, then turned, then added to the parent's
                    // position. With an unrotated parent at x = 10 and scale 2, a child at x = 1
                    // with scale 3 gets x = 10 + 2 = 12 and scale 6.
                    const double v[3] = {p.s[0] * lp[0], p.s[1] * lp[1], p.s[2] * lp[2]};
                    double r[3];
                    RotateD(p.q, v, r);
                    for (int k = 0; k < 3; ++k) w.p[k] = p.p[k] + r[k], w.s[k] = p.s[k] * ls[k];
                    // The parent's rotation is the left factor, so the child's own turn is applied
                    // first. Swapping the two would give a different pose whenever their axes
                    // differ.
                    MultiplyD(p.q, lq, w.q);
                }
                w.done = true;
                auto list = [](const double* x) {
                    return "[" + detail::FormatNumber(x[0]) + ", " + detail::FormatNumber(x[1]) + ", " + detail::FormatNumber(x[2]) + "]";
                };
                // Products of floats: a relative slack for their rounding at the edges.
                constexpr double kSlack = 1e-6;
                for (int k = 0; k < 3; ++k) {
                    // Written as "not within" so that a NaN, for which every comparison is false,
                    // is refused as well. The position test below has the same form.
                    if (!(std::fabs(w.s[k]) >= limits::kMinScale * (1 - kSlack) &&
                          std::fabs(w.s[k]) <= limits::kMaxScale * (1 + kSlack)))
                        FailObject(o.name, "\"scale\" with its parents' makes a world scale of " + list(w.s) +
                                               ", beyond " + detail::FormatNumber(limits::kMinScale) + " to " +
                                               detail::FormatNumber(limits::kMaxScale) + " either way (what the 32-bit simulation can carry)");
                    if (!(std::fabs(w.p[k]) <= limits::kMaxCoordinate * (1 + kSlack)))
                        FailObject(o.name, "\"position\" with its parents' scales and offsets makes a world position of " +
                                               list(w.p) + ", beyond ±" + detail::FormatNumber(limits::kMaxCoordinate) +
                                               " (what the 32-bit simulation can carry)");
                }
            }
        }
    }
    // Quaternion product a times b with parts in the order x, y, z, w. `out` must not be a or b,
    // because its first parts are written while theirs are still to be read.
    static void MultiplyD(const double* a, const double* b, double* out) {
        out[0] = a[3] * b[0] + a[0] * b[3] + a[1] * b[2] - a[2] * b[1];
        out[1] = a[3] * b[1] - a[0] * b[2] + a[1] * b[3] + a[2] * b[0];
        out[2] = a[3] * b[2] + a[0] * b[1] - a[1] * b[0] + a[2] * b[3];
        out[3] = a[3] * b[3] - a[0] * b[0] - a[1] * b[1] - a[2] * b[2];
    }
    // q must have length 1, which the parser ensures by normalising. A quarter turn about z, q =
    // (0, 0, 0.7071, 0.7071), takes v = (1, 0, 0): t is (0, 1.4142, 0) and the result is (0, 1,
    // 0).
    static void RotateD(const double* q, const double* v, double* out) {
        // v + 2w (u x v) + 2 u x (u x v), u the vector part.
        const double u[3] = {q[0], q[1], q[2]}, w = q[3];
        const double t[3] = {2 * (u[1] * v[2] - u[2] * v[1]), 2 * (u[2] * v[0] - u[0] * v[2]), 2 * (u[0] * v[1] - u[1] * v[0])};
        out[0] = v[0] + w * t[0] + (u[1] * t[2] - u[2] * t[1]);
        out[1] = v[1] + w * t[1] + (u[2] * t[0] - u[0] * t[2]);
        out[2] = v[2] + w * t[2] + (u[0] * t[1] - u[1] * t[0]);
    }

    std::string source_;
    const ComponentRegistry& registry_;
    // Empty until Parse has read the scene's name; Fail then falls back to source_.
    std::string where_;  // source, then scene: the start of every message
};

// An audio source that names a clip, noted by Build so that OpenSceneText can hand it the decoded
// clip later. The pointer does not own the component and is of use only while its scene exists.
struct BuiltSource {
    AudioSource* source;
    std::string clip;
};

// A setting that names another object (or a component on it).
bool IsReference(const FieldInfo& f) { return f.kind.starts_with("the name of"); }

// Objects first, then parents, then components in file order with their plain settings, then
// the reference settings: a reference may name any object of the file, and a component on
// it, wherever the file lists them. Then every component checks its values, and last,
// components that resolve what their settings name (bindings to operations) do so with the
// whole scene in place. Nothing here starts the scene, so every setting is in
// place before any enable handler runs. Throws SettingError naming scene, object, component
// and field.
std::vector<BuiltSource> Build(Scene& scene, const SceneDesc& desc, const ComponentRegistry& registry) {
    // objects[i] is the scene object made from desc.objects[i]; the passes below rely on the two
    // lists keeping step.
    std::vector<SceneObject*> objects;
    for (const ObjectDesc& o : desc.objects) {
        SceneObject& obj = scene.CreateObject(o.name);
        obj.SetLocalPosition(o.position);
        obj.SetLocalRotation(o.rotation);
        obj.SetLocalScale(o.scale);
        objects.push_back(&obj);
    }
    // A pass of its own, as a child may be listed before its parent. The lookup by name is
    // unambiguous because the parser has refused repeated names.
    for (size_t i = 0; i < desc.objects.size(); ++i)
        if (!desc.objects[i].parent.empty()) objects[i]->SetParent(scene.Find(desc.objects[i].parent), false);

    // A reference setting put off until all components exist. It points into desc and the
    // component type, so neither may change before the pass over the references is done.
    struct Deferred {
        Component* component;
        const FieldInfo* field;
        const SettingValue* value;
    };
    std::vector<Deferred> references;
    std::vector<Component*> built;      // in file order
    std::vector<Component*> resolving;  // components that resolve their settings once all are set
    std::vector<BuiltSource> sources;
    SceneResolver resolver(scene);
    for (size_t i = 0; i < desc.objects.size(); ++i) {
        for (const ComponentDesc& c : desc.objects[i].components) {
            const ComponentType* type = registry.Find(c.type);
            ComponentRegistry::Settings plain;
            std::vector<std::pair<const FieldInfo*, const SettingValue*>> refs;
            for (auto& [field, value] : c.settings) {
                const FieldInfo* f = type ? type->FindField(field) : nullptr;
                if (f && IsReference(*f)) refs.emplace_back(f, &value);
                else plain.emplace_back(field, value);
            }
            // The plain settings are applied here, so the clip name read just below is already the
            // file's.
            Component& added = registry.AddConfigured(*objects[i], c.type, plain, resolver);
            built.push_back(&added);
            if (added.type().resolve) resolving.push_back(&added);
            for (auto& [f, v] : refs) references.push_back({&added, f, v});
            if (auto* s = dynamic_cast<AudioSource*>(&added); s && !s->clipName.empty())
                sources.push_back({s, s->clipName});
        }
    }
    for (const Deferred& d : references) {
        try {
            // Errors are caught per setting, since only here are the scene, object and component
            // known that the message must name.
            d.field->set(*d.component, *d.field, *d.value, resolver);
        } catch (const SettingError& e) {
            throw SettingError("scene " + Quoted(scene.name()) + ", object " + Quoted(d.component->object().name()) +
                               ", component '" + d.component->typeName() + "', " + e.what());
        }
    }
    // Object and type together, so two different types that each allow one per object may share an
    // object.
    std::set<std::pair<const SceneObject*, const ComponentType*>> onePerObject;
    // The first component found to move each object. This is kept across types, as two movers of
    // different types would disturb each other just as much.
    std::unordered_map<const SceneObject*, const Component*> mover;
    for (Component* c : built) {
        try {
            const ComponentType& type = c->type();
            if (type.onePerObject && !onePerObject.emplace(&c->object(), &type).second)
                throw SettingError("a second " + type.name + " on one object (an object carries one)");
            if (type.movesItsObject) {
                auto [first, fresh] = mover.emplace(&c->object(), c);
                if (!fresh)
                    throw SettingError("'" + first->second->typeName() + "' moves this object already; two components " +
                                       "that move one object every frame would fight (give each its own object)");
            }
            // Runs after the references are set, so a check sees the component with all its
            // settings.
            if (type.check) type.check(*c);
        } catch (const SettingError& e) {
            throw SettingError("scene " + Quoted(scene.name()) + ", object " + Quoted(c->object().name()) + ", component '" +
                               c->typeName() + "', " + e.what());
        }
    }
    // Waits for the loop above to finish, so what a component resolves to has passed its own
    // check.
    for (Component* c : resolving) {
        try {
            c->type().resolve(*c, resolver);
        } catch (const SettingError& e) {
            throw SettingError("scene " + Quoted(scene.name()) + ", object " + Quoted(c->object().name()) + ", component '" +
                               c->typeName() + "', " + e.what());
        }
    }
    return sources;
}

// Clip names of the file's audio sources, each once, in file order.
std::vector<std::string> ClipNames(const SceneDesc& desc) {
    // Taken from the description, not from built components, so that decoding can begin before the
    // real scene exists.
    std::vector<std::string> names;
    std::set<std::string> seen;
    for (const ObjectDesc& o : desc.objects)
        for (const ComponentDesc& c : o.components) {
            if (c.type != AudioSource::kTypeName) continue;
            for (auto& [field, value] : c.settings) {
                auto* text = std::get_if<std::string>(&value.value);
                if (field == "clip" && text && !text->empty() && seen.insert(*text).second) names.push_back(*text);
            }
        }
    return names;
}

}  // namespace

// Opens a scene from text already in memory; sourceName only labels messages. Faults in the text
// or its settings throw SceneFileError, whereas a clip that cannot be loaded is logged and leaves
// its source silent.
Scene& OpenSceneText(Runtime& rt, const std::string& text, const std::string& sourceName,
                     const SceneLoadOptions& options) {
    const ComponentRegistry& registry = rt.registry();
    SceneDesc desc = Parser(sourceName, registry).Parse(text);

    // A trial build into a scene the runtime does not know: it checks every value and
    // reference exactly as the real build will, and is never started.
    try {
        // The trial lives only inside this block, so it has gone before the real scene is made,
        // and the source list Build returns for it is dropped with it.
        Scene trial(rt, desc.name);
        Build(trial, desc, registry);
    } catch (const SettingError& e) {
        throw SceneFileError(sourceName + ": " + e.what());
    }

    // Recordings the cache already holds are taken from it; the rest decode in parallel while
    // the scene is built.
    std::vector<std::string> clips;
    // paths, cached and errors run parallel to clips: entry i of each belongs to clip i.
    std::vector<std::string> paths;
    std::vector<std::shared_ptr<const AudioClip>> cached;
    std::vector<std::string> toDecode;
    std::vector<size_t> decodedIndex;  // clip index of each decoded path
    ClipBatch batch;
    if (options.loadClips) {
        clips = ClipNames(desc);
        std::filesystem::path folder = std::filesystem::path(options.assetsRoot) / desc.clipsFolder;
        for (auto& c : clips) paths.push_back((folder / (c + ".ogg")).string());
        cached.resize(paths.size());
        for (size_t i = 0; i < paths.size(); ++i) {
            if (options.clipCache) cached[i] = options.clipCache->Find(paths[i]);
            if (!cached[i]) {
                toDecode.push_back(paths[i]);
                // With three clips of which the second is cached, toDecode holds the first and
                // third and decodedIndex is {0, 2}, so load 1 belongs to clip 2.
                decodedIndex.push_back(i);
            }
        }
        if (!toDecode.empty()) batch = LoadClips(toDecode, options.clipThreads);
    }

    // Called only after the parse and the trial have passed, so a file they refuse leaves the
    // runtime's scene as it was.
    Scene& scene = rt.NewScene(desc.name);
    std::vector<BuiltSource> sources;
    try {
        sources = Build(scene, desc, registry);
    } catch (const SettingError& e) {
        throw SceneFileError(sourceName + ": " + e.what() + " (the scene is left half built)");
    }
    if (!options.loadClips) return scene;

    std::vector<std::string> errors(clips.size());
    if (!toDecode.empty()) {
        // Waiting comes after the build, so the two overlap. Results are matched by position, load
        // d belonging to toDecode[d].
        const std::vector<ClipLoad>& loads = batch.Wait();
        for (size_t d = 0; d < loads.size(); ++d) {
            size_t i = decodedIndex[d];
            cached[i] = loads[d].clip;
            errors[i] = loads[d].error;
            if (options.clipCache) options.clipCache->Add(paths[i], loads[d].clip);
        }
    }
    // One message per clip: when several sources name a clip that failed, only the first is
    // logged.
    std::vector<bool> reported(clips.size(), false);
    std::map<std::string, size_t> clipIndex;
    for (size_t i = 0; i < clips.size(); ++i) clipIndex.emplace(clips[i], i);
    for (const BuiltSource& s : sources) {
        auto found = clipIndex.find(s.clip);
        // Sources carry the name held by the component, while the index comes from the file's
        // settings. A name found only on the component has no entry and is passed over.
        if (found == clipIndex.end()) continue;
        size_t i = found->second;
        if (cached[i]) {
            s.source->clip = cached[i];
        } else if (!reported[i]) {
            reported[i] = true;
            rt.log().Error(sourceName + ": object " + Quoted(s.source->object().name()) + ", AudioSource clip " +
                           Quoted(s.clip) + ": " + errors[i] + "; the source stays silent");
        }
    }
    return scene;
}

// The size cap bounds how much is read. The path doubles as the source name, so later messages
// begin with it.
Scene& OpenSceneFile(Runtime& rt, const std::string& path, const SceneLoadOptions& options) {
    std::string text;
    try {
        text = ReadRegularFile(path, kMaxSceneFileBytes);
    } catch (const FileReadError& e) {
        throw SceneFileError(path + ": cannot read the scene file: " + e.reason());
    }
    return OpenSceneText(rt, text, path, options);
}

// A missing start-up file or a missing "firstScene" key means the default scene. A file that
// exists but cannot be read or holds anything else throws, so a mistake in it is not hidden by the
// default.
std::string FirstSceneName(const std::string& scenesDir) {
    const std::string path = (std::filesystem::path(scenesDir) / "startup.json").string();
    std::error_code ec;
    // symlink_status does not follow links, so a link to nowhere counts as present and goes on to
    // the read instead of passing for a missing file.
    if (!std::filesystem::exists(std::filesystem::symlink_status(path, ec))) return "PlayScene";
    std::string text;
    try {
        text = ReadRegularFile(path, kMaxSmallFileBytes);
    } catch (const FileReadError& e) {
        throw SceneFileError(path + ": cannot read the start-up file: " + e.reason());
    }
    Json j;
    try {
        j = ParseJson(text);
    } catch (const JsonError& e) {
        throw SceneFileError(path + ": " + e.what());
    }
    const std::string want = "the start-up file holds one object {\"firstScene\": <a scene name>}";
    if (!j.is_object()) throw SceneFileError(path + ": " + want + ", not " + JsonKind(j));
    for (auto& [key, value] : j.items())
        if (key != "firstScene") throw SceneFileError(path + ": unknown key '" + key + "' (" + want + ")");
    auto it = j.find("firstScene");
    if (it == j.end()) return "PlayScene";
    if (!it->is_string() || it->get<std::string>().empty())
        throw SceneFileError(path + ": \"firstScene\" must name a scene (a non-empty text), not " + JsonKind(*it));
    return it->get<std::string>();
}

// Names are file names without ".json". A folder that cannot be opened gives an empty list,
// because the error goes to ec instead of being thrown.
std::vector<std::string> SceneNames(const std::string& scenesDir) {
    std::vector<std::string> names;
    std::error_code ec;
    for (auto& entry : std::filesystem::directory_iterator(scenesDir, ec))
        if (entry.is_regular_file() && entry.path().extension() == ".json") names.push_back(entry.path().stem().string());
    // Directory order is unspecified, so sorting keeps the list the same from one system to
    // another.
    std::sort(names.begin(), names.end());
    return names;
}

std::string FindSceneFile(const std::string& scenesDir, const std::string& nameOrPath) {
    // Anything ending in ".json" or holding a slash is taken as a path and returned unchecked; if
    // there is no such file, opening it fails later.
    if (nameOrPath.ends_with(".json") || nameOrPath.find('/') != std::string::npos) return nameOrPath;
    std::filesystem::path file = std::filesystem::path(scenesDir) / (nameOrPath + ".json");
    if (std::filesystem::is_regular_file(file)) return file.string();
    std::string available;
    for (auto& n : SceneNames(scenesDir)) available += (available.empty() ? "" : ", ") + n;
    throw SceneFileError("no scene " + Quoted(nameOrPath) + " in " + scenesDir + " (available: " +
                         (available.empty() ? std::string("none") : available) + ")");
}

// Makes a loader that keeps its own copies of folder and options, so it may outlive the caller's.
// It logs a SceneFileError and returns, which lets a failed scene change leave the program
// running.
std::function<void(Runtime&, const std::string&)> SceneFileLoader(std::string scenesDir, SceneLoadOptions options) {
    return [dir = std::move(scenesDir), options = std::move(options)](Runtime& rt, const std::string& name) {
        try {
            OpenSceneFile(rt, FindSceneFile(dir, name), options);
        } catch (const SceneFileError& e) {
            // There may be no scene yet, as when the first load fails; the name is then left
            // empty.
            rt.log().Error("cannot load scene '" + name + "': " + e.what() + "; '" +
                           (rt.scene() ? rt.scene()->name() : std::string()) + "' runs on");
        }
    };
}

}  // namespace tp
