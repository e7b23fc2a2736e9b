#include <cstdio>
#include "tools/keyboard_layout/scene_generator.h"

#include <charconv>
#include <cmath>
#include <fstream>
#include <stdexcept>
#include <utility>
#include <variant>

#include "tools/keyboard_layout/keyboard_layout.h"

namespace tp::layout {

namespace {

// --- A small JSON writer with stable layout and number formatting ---

struct Value;
using Members = std::vector<std::pair<std::string, Value>>;
using Items = std::vector<Value>;

struct Number {
    std::string text;
};

struct Value {
    std::variant<Number, std::string, bool, Items, Members> v;

    Value(float f) : v(FormatNumber(f)) {}
    Value(int i) : v(Number{std::to_string(i)}) {}
    Value(bool b) : v(b) {}
    Value(const char* s) : v(std::string(s)) {}
    Value(std::string s) : v(std::move(s)) {}
    Value(std::string_view s) : v(std::string(s)) {}
    Value(Vec3 p) : v(Items{p.x, p.y, p.z}) {}
    Value(Items a) : v(std::move(a)) {}
    Value(Members m) : v(std::move(m)) {}

    // Shortest text that reads back as the same float; -0 is written as 0.
    static Number FormatNumber(float f) {
        if (f == 0) f = 0;
        char buf[32];
        auto r = std::to_chars(buf, buf + sizeof buf, f);
        return {std::string(buf, r.ptr)};
    }
};

std::string Escaped(const std::string& s) {
    std::string out = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\') out += {'\\', c};
        else if (static_cast<unsigned char>(c) < 0x20) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", c);
            out += buf;
        } else out += c;
    }
    return out + "\"";
}

constexpr size_t kLineWidth = 120;

// One-line form, or nothing when the value holds an object inside a list (a list of
// objects always gets a line per object).
bool Inline(const Value& value, std::string& out) {
    if (auto* n = std::get_if<Number>(&value.v)) out += n->text;
    else if (auto* s = std::get_if<std::string>(&value.v)) out += Escaped(*s);
    else if (auto* b = std::get_if<bool>(&value.v)) out += *b ? "true" : "false";
    else if (auto* items = std::get_if<Items>(&value.v)) {
        out += "[";
        for (size_t i = 0; i < items->size(); ++i) {
            if (std::holds_alternative<Members>((*items)[i].v)) return false;
            if (i) out += ", ";
            if (!Inline((*items)[i], out)) return false;
        }
        out += "]";
    } else {
        auto& members = std::get<Members>(value.v);
        out += "{";
        for (size_t i = 0; i < members.size(); ++i) {
            if (i) out += ", ";
            out += Escaped(members[i].first) + ": ";
            if (!Inline(members[i].second, out)) return false;
        }
        out += "}";
    }
    return true;
}

void Write(const Value& value, size_t indent, size_t prefix, std::string& out) {
    std::string one;
    if (Inline(value, one) && indent + prefix + one.size() <= kLineWidth) {
        out += one;
        return;
    }
    const std::string pad(indent + 2, ' ');
    if (auto* items = std::get_if<Items>(&value.v)) {
        out += "[\n";
        for (size_t i = 0; i < items->size(); ++i) {
            out += pad;
            Write((*items)[i], indent + 2, 0, out);
            out += i + 1 < items->size() ? ",\n" : "\n";
        }
        out += std::string(indent, ' ') + "]";
    } else {
        auto& members = std::get<Members>(value.v);
        out += "{\n";
        for (size_t i = 0; i < members.size(); ++i) {
            std::string key = Escaped(members[i].first) + ": ";
            out += pad + key;
            Write(members[i].second, indent + 2, key.size(), out);
            out += i + 1 < members.size() ? ",\n" : "\n";
        }
        out += std::string(indent, ' ') + "}";
    }
}

// --- The scenes ---

struct Material {
    const char* mesh;
    Vec3 color;  // linear RGB
    float roughness;
};
constexpr Material kIvory{"roundedBox", {0.86f, 0.84f, 0.79f}, 0.35f};
constexpr Material kEbony{"roundedBox", {0.02f, 0.02f, 0.022f}, 0.45f};
constexpr Material kLacquer{"box", {0.025f, 0.02f, 0.018f}, 0.25f};
constexpr Material kFloor{"plane", {0.11f, 0.075f, 0.05f}, 0.6f};  // dark oak

Value Renderer(const Material& m, Vec3 center, Vec3 size) {
    return Members{{"type", "MeshRenderer"}, {"mesh", m.mesh},           {"center", center},
                   {"size", size},           {"color", m.color},         {"roughness", m.roughness}};
}

Value Box(Vec3 center, Vec3 size) { return Members{{"type", "BoxCollider"}, {"center", center}, {"size", size}}; }

Value KeyObject(const KeyGeometry& k) {
    const std::string name(k.name);
    Items components;
    components.push_back(Members{{"type", "RigidBody"}, {"mass", k.mass}, {"angularDrag", 0.0f},
                                 {"collisionGroup", kKeyCollisionGroup}});
    for (int b = 0; b < k.boxCount; ++b) components.push_back(Box(k.boxes[b].center, k.boxes[b].size));
    components.push_back(Members{{"type", "HingeJoint"}, {"anchor", HingeAnchor(k)}, {"axis", kHingeAxis}});
    components.push_back(Members{{"type", "AudioSource"}, {"clip", name}});
    for (int b = 0; b < k.boxCount; ++b)
        components.push_back(Renderer(k.black ? kEbony : kIvory, k.boxes[b].center, MeshSize(k.boxes[b])));
    // The key component refers to the audio source above, on its own object.
    components.push_back(Members{{"type", name + "_Movement_Script"}, {name + "_Sound", name}});
    return Members{{"name", name}, {"parent", "Keyboard"}, {"position", k.center}, {"components", std::move(components)}};
}

// Round to hundredths so the case does not move with the last bit of a sine.
float Hundredths(float x) { return std::round(x * 100) / 100; }
// Case dimensions to a tenth of a millimetre of world units, free of float noise.
Vec3 Tidy(Vec3 v) {
    auto r = [](float x) { return float(std::round(double(x) * 1e4) / 1e4); };
    return {r(v.x), r(v.y), r(v.z)};
}

// Bed, back rail and end cheeks around the keys, static colliders and renderers on one
// object. Every part keeps clear of the keys, also of a key pressed fully down.
Value KeyboardCase(const std::array<KeyGeometry, keyboard::kKeyCount>& keys, float floorY) {
    const float length = keys[0].size.z;               // white keys, front at -length/2
    const float clear = 0.05f;                          // gap to any key, world units
    const float drop = length * std::sin(6 * kDegToRad);  // a key's front drops this far at its stop
    const float half = kKeyboardWidth * 0.5f;
    const float outer = half + 0.35f;                   // the cheeks' outer faces
    const float front = -length * 0.5f;
    const float back = length * 0.5f + 0.6f;            // the rail's back face
    const float bedTop = Hundredths(-drop - clear);
    const float railFront = length * 0.5f + clear;
    const float railTop = 0.6f;
    const float cheekTop = 0.5f;

    Items components;
    auto part = [&](Vec3 min, Vec3 max) {
        Vec3 center = Tidy((min + max) * 0.5f), size = Tidy(max - min);
        components.push_back(Box(center, size));
        components.push_back(Renderer(kLacquer, center, size));
    };
    part({-outer, floorY, front}, {outer, bedTop, back});                  // bed, under the keys
    part({-outer, bedTop, railFront}, {outer, railTop, back});             // rail, behind them
    part({-outer, bedTop, front}, {-half - clear, cheekTop, railFront});   // left cheek
    part({half + clear, bedTop, front}, {outer, cheekTop, railFront});     // right cheek
    return Members{{"name", "Keyboard Case"}, {"components", std::move(components)}};
}

// The banner advert: one object carrying ADManager, which needs nothing from the scene. Both
// scenes carry it, so the banner does not come and go with a scene switch.
Items AdvertObjects() { return Items{Members{{"name", "AD Manager"}, {"components", Items{Members{{"type", "ADManager"}}}}}}; }

// MIDI in: one object carrying MidiKeyboard, which finds the keys by their names. Both scenes
// play from MIDI.
Items MidiObjects() { return Items{Members{{"name", "MIDI Keyboard"}, {"components", Items{Members{{"type", "MidiKeyboard"}}}}}}; }

// The on-screen button that leads to the other scene, with the ButtonScript it calls on
// its own object.
struct NavigationButton {
    const char* object;
    const char* label;
    const char* operation;  // of ButtonScript
};

Value NavigationButtonObject(const NavigationButton& b) {
    return Members{{"name", b.object},
                   {"components",
                    Items{Members{{"type", "ButtonScript"}},
                          Members{{"type", "Button"},
                                  {"label", b.label},
                                  {"anchor", "topRight"},
                                  {"size", Items{176.0f, 64.0f}},
                                  {"margin", Items{16.0f, 16.0f}},
                                  {"clickObject", b.object},
                                  {"clickComponent", "ButtonScript"},
                                  {"clickOperation", b.operation}}}}};
}

// OrbitView's visitor: a body a user walks around the piano in first person, seen from its
// own eye in an inset at the lower right while the main camera stays where it is, and a wall
// along the floor's edge so that it cannot walk off.
//
// The walking speed is fixed at 2 units a second (4 running) by the movement cap, so a unit
// reads as about 0.7 m: the visitor stands 2.4 tall with its eye 2.2 above the floor, looking
// over a piano on the scale of a floor keyboard. Mass 0.8 with the default push of 10 (20
// running) accelerates it by 12.5 (25) less the floor's friction (0.25 x 9.81) and drag 0.5,
// so it reaches walking speed in about 0.2 s, and slides to a stop in about half a second.
// Every rotation is locked: the component turns it through its transform alone.
Items VisitorObjects(float floorY) {
    Items objects;
    // Walls 1.5 high, inside the floor's 80 x 80 edge.
    const float half = 40, thick = 0.5f, height = 1.5f;
    Items walls;
    auto wall = [&](Vec3 center, Vec3 size) {
        walls.push_back(Box(center, size));
        walls.push_back(Renderer(kLacquer, center, size));
    };
    const float y = floorY + height / 2, in = half - thick / 2;
    wall({0, y, in}, {2 * half, height, thick});
    wall({0, y, -in}, {2 * half, height, thick});
    wall({in, y, 0}, {thick, height, 2 * half - 2 * thick});
    wall({-in, y, 0}, {thick, height, 2 * half - 2 * thick});
    objects.push_back(Members{{"name", "Floor Edge"}, {"components", std::move(walls)}});

    // In front of the keys' left half, facing +x along the keyboard: open floor ahead for
    // more than ten seconds of walking.
    const Vec3 body{0.8f, 2.4f, 0.5f};
    const Vec3 suit{0.16f, 0.32f, 0.5f};  // linear RGB, a slate blue
    objects.push_back(Members{
        {"name", "Visitor"},
        {"position", Vec3{-9, floorY + body.y / 2, -4}},
        {"rotation", Vec3{0, 90, 0}},
        {"components",
         Items{Members{{"type", "RigidBody"}, {"mass", 0.8f}, {"drag", 0.5f}, {"lockRotationX", true},
                       {"lockRotationY", true}, {"lockRotationZ", true}},
               // Rays pass through it, so a tap on a key behind it still plays the key.
               Members{{"type", "BoxCollider"}, {"size", body}, {"ignoreRays", true}},
               Members{{"type", "MeshRenderer"}, {"mesh", "roundedBox"}, {"size", body}, {"color", suit},
                       {"roughness", 0.5f}},
               // A visor shows the main camera which way the visitor faces.
               Members{{"type", "MeshRenderer"}, {"mesh", "box"}, {"center", Vec3{0, 0.95f, 0.255f}},
                       {"size", Vec3{0.5f, 0.12f, 0.05f}}, {"color", Vec3{0.9f, 0.6f, 0.2f}},
                       {"emissive", Vec3{0.3f, 0.18f, 0.05f}}},
               Members{{"type", "PlayerMovement"}, {"cam", "Visitor Eye"}, {"rotationLimit", 60.0f}}}}});
    // Just in front of the visor, so the inset sees none of the visitor itself.
    objects.push_back(Members{
        {"name", "Visitor Eye"},
        {"parent", "Visitor"},
        {"position", Vec3{0, 1.0f, 0.3f}},
        {"components",
         Items{Members{{"type", "Camera"}, {"fieldOfView", 60.0f}, {"nearClip", 0.05f}, {"viewportX", 0.69f},
                       {"viewportY", 0.02f}, {"viewportWidth", 0.29f}, {"viewportHeight", 0.29f}, {"depth", 1}}}}});
    return objects;
}

// The panorama capture: a cube map and the equirectangular picture it is turned into,
// taken from the main camera while Space is held. 2048 x 1024 keeps one capture within a
// frame's budget on a software renderer; faces of 512 (the picture's width / 4) give the
// picture about one face texel per pixel at the equator.
std::vector<Value> PanoramaObjects() {
    return {
        Members{{"name", "Panorama Cube"}, {"components", Items{Members{{"type", "CubeTarget"}, {"faceSize", 512}}}}},
        Members{{"name", "Panorama Picture"},
                {"components", Items{Members{{"type", "ImageTarget"}, {"width", 2048}, {"height", 1024}}}}},
        Members{{"name", "Panorama Capture"},
                {"components", Items{Members{{"type", "PanaromaCapture"},
                                             {"targetCamera", "Main Camera"},
                                             {"cubemapleft", "Panorama Cube"},
                                             {"equirectRT", "Panorama Picture"}}}}},
    };
}

struct View {
    const char* scene;
    Vec3 focus;         // what the camera looks at and orbits
    float distance;     // from the focus
    float cameraPitch;  // degrees down from level
    float fieldOfView;  // vertical, degrees
    Members controller; // the camera component, without its target
    NavigationButton button;
};

std::string SceneText(const View& view) {
    const auto keys = ComputeKeyboard();
    const float floorY = -0.6f;
    Items objects;
    objects.push_back(Members{{"name", "Keyboard"}});
    for (const KeyGeometry& k : keys) objects.push_back(KeyObject(k));
    objects.push_back(KeyboardCase(keys, floorY));
    objects.push_back(Members{
        {"name", "Floor"},
        {"position", Vec3{0, floorY, 0}},
        {"components",
         Items{Box({0, -0.05f, 0}, {80, 0.1f, 80}),
               Members{{"type", "MeshRenderer"}, {"mesh", kFloor.mesh}, {"size", Vec3{80, 1, 80}},
                       {"color", kFloor.color}, {"roughness", kFloor.roughness}, {"castShadows", false}}}}});
    if (std::string_view(view.scene) == "OrbitView")
        for (Value& o : VisitorObjects(floorY)) objects.push_back(std::move(o));
    objects.push_back(Members{{"name", "Keyboard Focus"}, {"position", view.focus}});
    // The camera starts on its controller's sphere, looking straight at the focus, so the
    // controller's first frames hold the view still.
    Vec3 forward = Rotate(FromEuler(view.cameraPitch, 0, 0), kForward);
    Members controller = view.controller;
    controller.push_back({"target", "Keyboard Focus"});
    objects.push_back(Members{
        {"name", "Main Camera"},
        {"position", Tidy(view.focus - forward * view.distance)},
        {"rotation", Vec3{view.cameraPitch, 0, 0}},
        {"components", Items{Members{{"type", "Camera"}, {"isMain", true}, {"fieldOfView", view.fieldOfView}},
                             std::move(controller)}}});
    for (Value& v : PanoramaObjects()) objects.push_back(std::move(v));
    for (Value& o : AdvertObjects()) objects.push_back(std::move(o));
    for (Value& o : MidiObjects()) objects.push_back(std::move(o));

    objects.push_back(NavigationButtonObject(view.button));
    // A touch screen has no Space key: while a finger holds this button the input reports
    // Space held, and the capture runs as it does for the key.
    objects.push_back(Members{{"name", "PanoramaButton"},
                              {"components", Items{Members{{"type", "Button"},
                                                           {"label", "360\u00b0"},
                                                           {"anchor", "topLeft"},
                                                           {"size", Items{96.0f, 64.0f}},
                                                           {"margin", Items{16.0f, 16.0f}},
                                                           {"holdKey", "Space"}}}}});

    Value root = Members{{"scene", view.scene}, {"clips", "recordings"}, {"objects", std::move(objects)}};
    std::string out;
    Write(root, 0, 0, out);
    return out + "\n";
}

}  // namespace

std::vector<GeneratedFile> GenerateScenes() {
    // PlayScene: in front of and above the keys, the whole keyboard in view from far enough
    // (14 units) that a tap aimed at the middle of an end key does not graze its neighbour.
    // Its pan speed keeps a key under the finger that drags it: a 720-pixel-high view with a
    // 36 degree field of view at 14 units shows 2 * 14 * tan(18 degrees) / 720 = 0.0126
    // units per pixel.
    // OrbitView: the same line of sight from 34 units, within the orbit camera's 30 to 40.
    const View views[] = {
        {"PlayScene", {0, 0.25f, 0.2f}, 14, 32, 36, Members{{"type", "PlayCamera"}, {"panSpeed", 0.0126f}},
         {"OrbitViewButton", "Walk around", "playGame"}},
        {"OrbitView", {0, 0.25f, 0.2f}, 34, 30, 25, Members{{"type", "OrbitScene"}}, {"BackButton", "Play", "back"}},
    };
    std::vector<GeneratedFile> files;
    for (const View& v : views) files.push_back({std::string(v.scene) + ".json", SceneText(v)});
    return files;
}

void WriteScenes(const std::string& dir) {
    for (const GeneratedFile& f : GenerateScenes()) {
        // Whole files only: written beside the target, then renamed over it.
        std::string path = dir + "/" + f.name, tmp = path + ".tmp";
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        out << f.text;
        out.close();
        if (!out || std::rename(tmp.c_str(), path.c_str()) != 0) {
            std::remove(tmp.c_str());
            throw std::runtime_error("cannot write " + path);
        }
    }
}

}  // namespace tp::layout
