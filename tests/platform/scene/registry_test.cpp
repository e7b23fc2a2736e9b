// Components made by type name from scene data, and the errors bad scene data gives.
#include <algorithm>
#include <string>
#include <vector>

#include "platform/scene/near_test_util.h"
#include "support/piano_fixture.h"

namespace tp::testing {
namespace {

// One setting of each kind; its enable handler notes what the settings were by then.
class Tunable final : public Component {
public:
    static constexpr const char* kTypeName = "Tunable";
    float gain = 1;
    int count = 0;
    bool loud = false;
    std::string label;
    Vec3 offset;
    Vec2 size;
    Ref<SceneObject> target;
    Ref<RigidBody> body;

    // Links the names used in scene data to the members. The type of each member decides which
    // values its setting accepts.
    static void Describe(Fields<Tunable>& f) {
        f.Add("gain", &Tunable::gain);
        f.Add("count", &Tunable::count);
        f.Add("loud", &Tunable::loud);
        f.Add("label", &Tunable::label);
        f.Add("offset", &Tunable::offset);
        f.Add("size", &Tunable::size);
        f.Add("target", &Tunable::target);
        // The data gives the name of an object, and the reference is set to the component of this
        // kind on it.
        f.Add("body", &Tunable::body);
    }

    // A copy of the settings as the enable handler found them. Reading the component itself later
    // could not tell whether they were set before or after that handler.
    struct Seen {
        float gain = 0;
        int count = 0;
        bool loud = false;
        std::string label;
        Vec3 offset;
        Vec2 size;
        SceneObject* target = nullptr;
        RigidBody* body = nullptr;
    };
    Seen atEnable;
    int enables = 0;
    void HandleEnable() {
        ++enables;
        // The values are matched by position, so their order must follow the members of Seen.
        atEnable = {gain, count, loud, label, offset, size, target.TryGet(), body.TryGet()};
    }
};

class Registry : public ::testing::Test {
protected:
    void SetUp() override {
        // A type has to be registered before it can be made by name.
        f.rt.registry().Add<Tunable>();
        // Has no components, which makes it a valid target for an object reference and a bad one
        // for a RigidBody reference.
        f.scene->CreateObject("Plain");
        f.scene->CreateObject("Mover").AddComponent<RigidBody>();
        // Makes the scene live, so that components added by the tests are enabled straight away
        // without another frame.
        f.Run(1);
    }
    Component& AddTo(SceneObject& o, std::string_view type, const ComponentRegistry::Settings& settings) {
        // Looks up the objects named in settings within this scene, and is needed only while the
        // component is being made.
        SceneResolver resolver(*f.scene);
        return f.rt.registry().AddConfigured(o, type, settings, resolver);
    }
    PianoFixture f;
};

TEST_F(Registry, SettingsApplyBeforeTheEnableHandler) {
    SceneObject& o = f.scene->CreateObject("Knob");
    auto& t = static_cast<Tunable&>(AddTo(o, "Tunable",
                                          {{"gain", SettingValue::Number(0.25)},
                                           {"count", SettingValue::Number(7)},
                                           {"loud", SettingValue::Bool(true)},
                                           {"label", SettingValue::Text("Volume")},
                                           {"offset", SettingValue::Vector({1, -2, 3.5})},
                                           {"size", SettingValue::Vector({4, 5})},
                                           {"target", SettingValue::Text("Plain")},
                                           {"body", SettingValue::Text("Mover")},
                                           {"gain", SettingValue::Number(0.5)}}));  // later settings win
    EXPECT_EQ(&t.object(), &o);
    EXPECT_EQ(t.typeName(), "Tunable");
    // Enabled once and already, with no frame run since. If it had not been, atEnable would hold
    // only its defaults, so the test stops here.
    ASSERT_EQ(t.enables, 1);
    const Tunable::Seen& s = t.atEnable;
    EXPECT_FLOAT_EQ(s.gain, 0.5f);
    EXPECT_EQ(s.count, 7);
    EXPECT_TRUE(s.loud);
    EXPECT_EQ(s.label, "Volume");
    EXPECT_TRUE(Near(s.offset, {1, -2, 3.5f}, 1e-6f));
    EXPECT_TRUE(Near(s.size, {4, 5}, 1e-6f));
    EXPECT_EQ(s.target, f.scene->Find("Plain"));
    // The text "Mover" names the object, but the reference holds the RigidBody found on it.
    EXPECT_EQ(s.body, f.Find("Mover").FindComponent<RigidBody>().TryGet());

    // A platform type by name, with a setting reached through a settings group.
    auto& hinge = static_cast<HingeJoint&>(
        AddTo(f.Find("Mover"), "HingeJoint",
              {{"limits.max", SettingValue::Number(30)}, {"useLimits", SettingValue::Bool(true)}}));
    // The part before the dot picks the group and the part after it the setting inside.
    EXPECT_FLOAT_EQ(hinge.limits().max, 30.0f);
    EXPECT_TRUE(hinge.useLimits());
}

TEST_F(Registry, BadSceneDataNamesWhereItIsAndAddsNothing) {
    struct Case {
        const char* what;
        const char* type;
        ComponentRegistry::Settings settings;
        const char* field;  // nullptr: the error is about the type
    };
    // Values are not converted to fit: 1.5 is not cut to 1, 1 is not taken as true, and vectors
    // are neither padded nor shortened. 3e9 is a whole number but above 2147483647, the largest
    // 32-bit int. In the case with two settings the first is valid, yet the component must still
    // not stay on the object.
    const Case cases[] = {
        {"unknown type", "Tuneable", {{"gain", SettingValue::Number(1)}}, nullptr},
        {"unknown field", "Tunable", {{"gian", SettingValue::Number(1)}}, "gian"},
        {"text for a number", "Tunable", {{"gain", SettingValue::Text("loud")}}, "gain"},
        {"fraction for a whole number", "Tunable", {{"count", SettingValue::Number(1.5)}}, "count"},
        {"too large for a whole number", "Tunable", {{"count", SettingValue::Number(3e9)}}, "count"},
        {"number for a boolean", "Tunable", {{"loud", SettingValue::Number(1)}}, "loud"},
        {"number for a text", "Tunable", {{"label", SettingValue::Number(3)}}, "label"},
        {"two numbers for a vector of three", "Tunable", {{"offset", SettingValue::Vector({1, 2})}}, "offset"},
        {"four numbers for a vector of two", "Tunable", {{"size", SettingValue::Vector({1, 2, 3, 4})}}, "size"},
        {"missing object", "Tunable", {{"target", SettingValue::Text("Nowhere")}}, "target"},
        {"object without the component", "Tunable", {{"body", SettingValue::Text("Plain")}}, "body"},
        {"good settings then a bad one", "Tunable",
         {{"gain", SettingValue::Number(2)}, {"count", SettingValue::Text("x")}}, "count"},
        {"platform type, wrong value", "HingeJoint", {{"motor.force", SettingValue::Bool(true)}}, "motor.force"},
    };
    // Shared by all cases, so each one has to leave it without components for the next.
    SceneObject& o = f.scene->CreateObject("Dial");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        try {
            AddTo(o, c.type, c.settings);
            // Records the failure without leaving the test, so the remaining cases still run.
            ADD_FAILURE() << "no SettingError";
        } catch (const SettingError& e) {
            std::string m = e.what();
            // Whatever the mistake, the message must give the scene, the object and the type, each
            // in quotes.
            for (std::string part : {std::string("'PlayScene'"), std::string("'Dial'"), "'" + std::string(c.type) + "'"})
                EXPECT_NE(m.find(part), std::string::npos) << "no " << part << " in: " << m;
            // An unknown type has no field to name, and building a string from the null pointer
            // would be undefined.
            if (c.field) {
                EXPECT_NE(m.find("'" + std::string(c.field) + "'"), std::string::npos) << m;
            }
        }
        EXPECT_TRUE(o.components().empty());
    }
    // Nothing half-made reached the scene's passes either.
    f.Run(1);
    EXPECT_EQ(f.log.ErrorCount(), 0u);
}

TEST(RegistryNames, PlatformTypesThenTheKeysInPitchOrder) {
    // A runtime without the piano's registrations, so its names are the platform types alone and
    // serve as the start of the expected list.
    Runtime bare;
    const std::vector<std::string> platform = bare.registry().Names();
    for (const char* name : {"Camera", "RigidBody", "HingeJoint", "BoxCollider", "SphereCollider", "AudioSource",
                             "ImageTarget", "CubeTarget"})
        EXPECT_NE(std::find(platform.begin(), platform.end(), name), platform.end()) << name;

    PianoFixture f;  // registers every component type of the system
    keyboard::RegisterKeyComponents(f.rt.registry());  // a second registration adds nothing
    std::vector<std::string> expected = platform;
    // One type per key, in the order of kKeyNames; the comparison below depends on that order.
    for (auto key : keyboard::kKeyNames) expected.push_back(std::string(key) + "_Movement_Script");
    expected.push_back("OrbitScene");
    expected.push_back("PlayCamera");
    // The other subsystems' types follow the keys and the cameras.
    const std::vector<std::string> names = f.rt.registry().Names();
    // Stops the test if the list is too short, since the range taken from it next would run past
    // its end.
    ASSERT_GE(names.size(), expected.size());
    EXPECT_EQ(std::vector<std::string>(names.begin(), names.begin() + long(expected.size())), expected);
    // For these types only their presence is checked, not their place in the list.
    EXPECT_NE(f.rt.registry().Find("ButtonScript"), nullptr);
    EXPECT_NE(f.rt.registry().Find("ADManager"), nullptr);
    EXPECT_NE(f.rt.registry().Find("PlayerMovement"), nullptr);
    EXPECT_NE(f.rt.registry().Find("PanaromaCapture"), nullptr);
    for (auto& name : expected) {
        const ComponentType* t = f.rt.registry().Find(name);
        // Checked before the name is read through the pointer.
        ASSERT_NE(t, nullptr) << name;
        EXPECT_EQ(t->name, name);
    }
    // Find answers an unknown name with null, whereas making a component of an unknown type throws
    // a SettingError.
    EXPECT_EQ(f.rt.registry().Find("COct4Note"), nullptr);
}

}  // namespace
}  // namespace tp::testing
