// Scene files hold to what the 32-bit simulation can carry: values and transforms whose
// products would overflow, and settings no component can work with, are refused naming the
// file, object, component and field; a pose that turns non-finite at run time is one error
// line naming the object. The start-up file is read by the same JSON reader.
#include <cmath>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include "platform/assets/scene_file.h"
#include "support/piano_fixture.h"
#include "support/temp_dir.h"

namespace tp::testing {
namespace {

// Feeds small scene texts, run-time poses and start-up files to the platform and checks what is
// accepted, what is refused and what the error says. The scene tests build JSON with the string
// helpers and pass it to OpenSceneText on a PianoFixture runtime: one table of values beyond the
// limits, then one scene of values on them. Two further tests set state directly on scene objects,
// run the fixture and read back positions and its log. The last test writes startup.json into a
// temporary directory and reads it through FirstSceneName. In both tables a refusal is a
// SceneFileError whose text is searched for expected fragments.
SceneLoadOptions NoClips() {
    SceneLoadOptions o;
    o.loadClips = false;
    return o;
}

// One object "Part" with these components.
std::string With(const std::string& components) {
    // The argument is spliced in as raw JSON between the list brackets, so a caller can pass
    // several components separated by commas, as the hinge rows do to put a RigidBody first.
    return R"({"scene": "S", "objects": [{"name": "Part", "components": [)" + components + "]}]}";
}
// One object "Part" with these object keys.
std::string Object(const std::string& keys) { return R"({"scene": "S", "objects": [{"name": "Part", )" + keys + "}]}"; }
// "Keyboard" under a chain of `depth` parents of uniform scale `scale`.
std::string UnderScaledParents(int depth, const std::string& scale, const std::string& keyboardPosition = "[0, 0, 0]") {
    std::string objects;
    // Parents are written root first: P0 has no "parent" key and each later one names its
    // predecessor. Every entry ends in a comma because the Keyboard entry always follows.
    for (int i = 0; i < depth; ++i)
        objects += R"({"name": "P)" + std::to_string(i) + R"(", "scale": [)" + scale + ", " + scale + ", " + scale + "]" +
                   (i ? R"(, "parent": "P)" + std::to_string(i - 1) + "\"" : "") + "},";
    // The depth must be at least 1, since 0 would make Keyboard name a parent "P-1" that is not in
    // the text.
    return R"({"scene": "S", "objects": [)" + objects + R"({"name": "Keyboard", "parent": "P)" + std::to_string(depth - 1) +
           R"(", "position": )" + keyboardPosition + "}]}";
}

TEST(SceneLimits, ValuesBeyondWhatTheSimulationCarriesAreRefused) {
    struct Case {
        const char* what;
        std::string text;
        // Fragments that must all occur in the error. Object names, components and component
        // fields are expected in single quotes, an object's own keys such as "scale" in double
        // quotes.
        std::vector<std::string> mentions;
    };
    // Many rows hold numbers that fit a float on their own, so a plain range check on the type
    // would pass them: 3e38 is below the float maximum of about 3.4e38, but its square is not. The
    // chained rows pass every local check and fail on the product: with scale 10, P3 reaches a
    // world scale of 10000 and P4 reaches 100000, so P4 is the one named; an offset of 200 under
    // scale 1000 lands at 200000.
    const std::vector<Case> cases = {
        // Products of finite values.
        {"parents of scale 1e20 x 1e20", UnderScaledParents(2, "1e20"), {"'P0'", "\"scale\"", "1e+20"}},
        {"40 parents of scale 10", UnderScaledParents(40, "10"), {"'P4'", "world scale", "100000"}},
        {"an offset under a scaled parent", UnderScaledParents(1, "1000", "[200, 0, 0]"),
         {"'Keyboard'", "world position", "200000"}},
        {"main camera at 1e30", R"({"scene": "S", "objects": [{"name": "Main Camera", "position": [0, 1e30, 0],
             "components": [{"type": "Camera", "isMain": true}]}]})", {"'Main Camera'", "\"position\"", "1e+30"}},
        {"camera target at 3.4e38", Object(R"("position": [3.4e38, 0, 0])"), {"'Part'", "\"position\"", "3.4e+38"}},
        {"mass 1e-45", With(R"({"type": "RigidBody", "mass": 1e-45})"), {"'RigidBody'", "'mass'", "0.0001"}},
        {"mass 3e38", With(R"({"type": "RigidBody", "mass": 3e38})"), {"'RigidBody'", "'mass'", "3e+38", "32-bit"}},
        {"hinge spring target 3e38", With(R"({"type": "RigidBody"}, {"type": "HingeJoint", "spring.targetPosition": 3e38})"),
         {"'HingeJoint'", "'spring.targetPosition'"}},
        {"hinge spring target past half a turn", With(R"({"type": "RigidBody"}, {"type": "HingeJoint", "spring.targetPosition": 200})"),
         {"'HingeJoint'", "'spring.targetPosition'", "180"}},
        {"hinge limit past half a turn", With(R"({"type": "RigidBody"}, {"type": "HingeJoint", "limits.min": -190})"),
         {"'limits.min'", "180"}},
        {"hinge anchor 3e38", With(R"({"type": "RigidBody"}, {"type": "HingeJoint", "anchor": [0, 3e38, 0]})"),
         {"'HingeJoint'", "'anchor'", "3e+38"}},
        {"playerMovingSpeed 3e38", With(R"({"type": "RigidBody"}, {"type": "PlayerMovement", "playerMovingSpeed": 3e38})"),
         {"'PlayerMovement'", "'playerMovingSpeed'", "3e+38"}},
        {"camera distance 1e7", With(R"({"type": "PlayCamera", "distance": 1e7})"), {"'PlayCamera'", "'distance'", "1e+07"}},
        // Impossible settings.
        {"second hinge on one key", With(R"({"type": "RigidBody"}, {"type": "HingeJoint"}, {"type": "HingeJoint"},
             {"type": "AudioSource"}, {"type": "AOct0Note_Movement_Script", "AOct0Note_Sound": "Part"})"),
         {"'Part'", "'HingeJoint'", "second HingeJoint"}},
        {"second PlayCamera on one camera", With(R"({"type": "Camera"}, {"type": "PlayCamera"}, {"type": "PlayCamera"})"),
         {"'Part'", "'PlayCamera'", "moves this object already"}},
        {"an orbit camera and a play camera on one camera", With(R"({"type": "Camera"}, {"type": "OrbitScene"}, {"type": "PlayCamera"})"),
         {"'PlayCamera'", "'OrbitScene' moves this object already"}},
        {"two movement components", With(R"({"type": "RigidBody"}, {"type": "PlayerMovement"}, {"type": "PlayerMovement"})"),
         {"'PlayerMovement'", "moves this object already"}},
        {"negative drag", With(R"({"type": "RigidBody", "drag": -5})"), {"'RigidBody'", "'drag'", "-5"}},
        {"negative angular drag", With(R"({"type": "RigidBody", "angularDrag": -5})"), {"'angularDrag'", "-5"}},
        {"drag above 1", With(R"({"type": "RigidBody", "drag": 5})"), {"'drag'", "0 to 1"}},
        {"volume 1e30", With(R"({"type": "AudioSource", "volume": 1e30})"), {"'AudioSource'", "'volume'", "1e+30"}},
        {"volume 11", With(R"({"type": "AudioSource", "volume": 11})"), {"'AudioSource'", "'volume'", "at most 10"}},
        {"scale 0", Object(R"("scale": [1, 0, 1])"), {"'Part'", "\"scale\"", "0"}},
        {"scale 1e-30", Object(R"("scale": [1e-30, 1, 1])"), {"'Part'", "\"scale\"", "1e-30"}},
        {"parent named by an empty text", Object(R"("parent": "")"), {"'Part'", "\"parent\"", "empty"}},
        {"quaternion [1e20, 0, 0, 1e20]", Object(R"("rotationQuat": [1e20, 0, 0, 1e20])"), {"'Part'", "\"rotationQuat\"", "1e+20"}},
        {"Euler angle 1e30", Object(R"("rotation": [1e30, 0, 0])"), {"'Part'", "\"rotation\"", "1e+30"}},
        {"negative runMultiplier", With(R"({"type": "RigidBody"}, {"type": "PlayerMovement", "runMultiplier": -2})"),
         {"'PlayerMovement'", "'runMultiplier'", "-2"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new fixture for each row, so a load that wrongly succeeds cannot replace the scene
        // that the next row expects to find running.
        PianoFixture f;
        try {
            // The text comes from memory; "limits.json" is only the name the error has to repeat.
            OpenSceneText(f.rt, c.text, "limits.json", NoClips());
            ADD_FAILURE() << "loaded";
        } catch (const SceneFileError& e) {
            const std::string msg = e.what();
            EXPECT_NE(msg.find("limits.json"), std::string::npos) << msg;
            // The fragments are searched one by one and in no particular order, so the wording of
            // a message may change as long as the names and numbers stay in it.
            for (auto& m : c.mentions) EXPECT_NE(msg.find(m), std::string::npos) << "no " << m << " in: " << msg;
        }
        // The refused text calls its scene "S", so this name shows that a failed load left the
        // running scene in place. It also fails if the load went through.
        EXPECT_EQ(f.rt.scene()->name(), "PlayScene");  // the fixture's scene runs on
    }
}

// The edges of each range load, and a quaternion of any sensible length is normalised.
TEST(SceneLimits, ValuesAtTheEdgesLoad) {
    PianoFixture f;
    // These values sit on the limits that the refusal table crosses: drag 1 against 5, volume 10
    // against 11, hinge angles of 180 against 200 and -190, position 100000 against 200000. Moving
    // a limit means changing both tests. Negative scale is allowed, and "cam" names an object that
    // is listed later in the same text.
    Scene& s = OpenSceneText(f.rt, R"({"scene": "S", "objects": [
        {"name": "Far", "position": [100000, -100000, 0], "scale": [0.0001, -10000, 1], "rotationQuat": [0, 0, 0, 1000000]},
        {"name": "Scaled", "parent": "Far", "position": [0, 0, 5]},
        {"name": "Deep", "parent": "Scaled", "scale": [10000, 0.0001, 1]},
        {"name": "Body", "components": [{"type": "RigidBody", "mass": 0.0001, "drag": 1, "angularDrag": 0},
                                        {"type": "BoxCollider"}, {"type": "AudioSource", "volume": 10},
                                        {"type": "HingeJoint", "limits.min": -180, "limits.max": 180, "spring.targetPosition": 180},
                                        {"type": "PlayerMovement", "runMultiplier": 0, "playerMovingSpeed": 1000000, "cam": "Turned"}]},
        {"name": "Turned", "rotationQuat": [0, 0, 0, 2]}]})",
                             "edges.json", NoClips());
    // Length 1000000 here and length 2 below both have to come out as exactly the unit quaternion,
    // since the comparison has no tolerance.
    EXPECT_EQ(s.Find("Far")->localRotation(), Quat::Identity());
    EXPECT_EQ(s.Find("Turned")->localRotation(), Quat::Identity());
    // Far gives 0.0001, Scaled adds no factor and Deep gives 10000, so the product is 1. The
    // tolerance is needed because 0.0001 has no exact float value.
    EXPECT_NEAR(s.Find("Deep")->worldScale().x, 1, 1e-5f);
    // Loading alone is not enough: the edge values also have to go through running simulation
    // without an error line.
    f.Run(2);
    EXPECT_EQ(f.log.ErrorCount(), 0u);
}

// A walking body at rest with Left Shift held and a negative factor set by code: the cap is
// 0, never a division by its zero speed.
TEST(SceneLimits, TheSpeedCapNeverDividesByAZeroSpeed) {
    PianoFixture f;
    SceneObject& visitor = f.scene->CreateObject("Visitor");
    auto& body = visitor.AddComponent<RigidBody>();
    // Without gravity nothing sets the body moving, so its speed stays at the zero this test is
    // about.
    body.gravity = false;
    visitor.AddComponent<BoxCollider>();
    SceneObject& eye = f.scene->CreateObject("Eye", &visitor);
    auto& walk = visitor.AddComponent<PlayerMovement>();
    walk.cam = Ref<SceneObject>(&eye);
    // Set on the component directly, because the scene reader refuses a negative runMultiplier and
    // this value could not arrive through a file.
    walk.runMultiplier = -1;
    f.rt.SetKeyHeldExternally(Key::LeftShift, true);
    f.Run(5);
    // The eye is a child of the visitor, so a bad value in the parent's pose would show in its
    // position as well.
    for (float v : {visitor.position().x, visitor.position().y, visitor.position().z, eye.position().y})
        EXPECT_TRUE(std::isfinite(v));
    EXPECT_EQ(body.linearVelocity(), (Vec3{0, 0, 0}));
    EXPECT_EQ(f.log.ErrorCount(), 0u);
}

// Poses that turn non-finite at run time: refused, the object keeps its last pose, one
// error line per object however often it happens.
TEST(SceneLimits, APoseThatIsNotFiniteIsOneErrorLineNamingTheObject) {
    PianoFixture f;
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    SceneObject& marker = f.scene->CreateObject("Marker");
    // A pose different from the default, so that keeping the last pose can be told apart from
    // being reset to the origin.
    marker.SetLocalPosition({1, 2, 3});
    // Five rounds of three bad calls make fifteen refusals, which must still add up to one error
    // line for Marker.
    for (int i = 0; i < 5; ++i) {
        marker.SetLocalPosition({nan, 0, 0});
        // The rotation here is valid and only the position is infinite; the position check below
        // shows that the pair did not move the object.
        marker.SetPositionAndRotation({0, inf, 0}, Quat::Identity());
        marker.SetLocalRotation({nan, 0, 0, 1});
    }
    EXPECT_EQ(marker.position(), (Vec3{1, 2, 3}));
    EXPECT_EQ(marker.rotation(), Quat::Identity());

    // A body pushed by an infinite force: the simulation's NaN never reaches the object.
    SceneObject& ball = f.scene->CreateObject("Ball");
    ball.SetPosition({0, 5, 0});
    ball.AddComponent<SphereCollider>();
    auto& body = ball.AddComponent<RigidBody>();
    body.gravity = false;
    f.Run(1);
    // The force is applied after a first run, so the ball already has a finite pose to fall back
    // on when the simulation's result is refused.
    body.AddForce({inf, 0, 0});
    f.Run(10);
    EXPECT_TRUE(std::isfinite(ball.position().x));

    std::vector<std::string> errors;
    // The log also holds lines that are not errors, so these are filtered out before counting.
    for (auto& l : f.log.lines)
        if (l.error) errors.push_back(l.text);
    // ASSERT stops the test here on a wrong count, which keeps the indexing below within the
    // vector. Marker comes first because its bad poses were set before the ball existed.
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_NE(errors[0].find("object 'Marker'"), std::string::npos) << errors[0];
    EXPECT_NE(errors[0].find("not finite"), std::string::npos) << errors[0];
    EXPECT_NE(errors[1].find("object 'Ball'"), std::string::npos) << errors[1];
}

}  // namespace
}  // namespace tp::testing

namespace tp::testing {
namespace {

// scenes/startup.json goes through the scene files' reader: its depth limit, repeated keys
// and numbers beyond a double are refused the same way, naming the file.
TEST(StartupFile, IsReadByTheSceneFilesJsonReaderWithItsLimits) {
    struct Case {
        const char* what;
        std::string text;  // empty: no file
        std::string first;  // the scene named, or empty for an error
        std::vector<std::string> mentions;
    };
    // The brackets balance, so the text is well-formed JSON and only the nesting depth can be the
    // reason to refuse it. A recursive reader without a limit could exhaust the stack on it.
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    const std::vector<Case> cases = {
        {"no file", "", "PlayScene", {}},
        {"a first scene", R"({"firstScene": "OrbitView"})", "OrbitView", {}},
        {"nested a hundred thousand deep", R"({"firstScene": "OrbitView", "x": )" + deep + "}", "", {"nested too deep"}},
        {"nested lists only", deep, "", {"nested too deep"}},
        {"a key twice", R"({"firstScene": "OrbitView", "firstScene": "PlayScene"})", "", {"'firstScene'", "twice"}},
        {"broken JSON", "{\"firstScene\":\n \"OrbitView\",}", "", {"bad JSON", "line 2"}},
        {"a number beyond a double", R"({"firstScene": 1e999})", "", {"1e999", "out of range"}},
        {"not a name", R"({"firstScene": 3})", "", {"\"firstScene\""}},
        {"an empty name", R"({"firstScene": ""})", "", {"\"firstScene\""}},
        {"an unknown key", R"({"firstScene": "OrbitView", "lastScene": "PlayScene"})", "", {"'lastScene'"}},
        {"a list", R"(["OrbitView"])", "", {"one object"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        // The stream is a temporary, so it is flushed and closed at the end of this statement,
        // before FirstSceneName opens the file.
        if (!c.text.empty()) std::ofstream(dir / "startup.json") << c.text;
        try {
            std::string first = FirstSceneName(dir.str());
            // A row that expects an error has an empty name here, so getting a scene name such as
            // "PlayScene" back from it fails the comparison.
            EXPECT_EQ(first, c.first);
        } catch (const SceneFileError& e) {
            const std::string msg = e.what();
            // An exception is right only for rows without an expected name; for the others this
            // fails and prints the message.
            EXPECT_TRUE(c.first.empty()) << msg;
            EXPECT_NE(msg.find("startup.json"), std::string::npos) << msg;
            for (auto& m : c.mentions) EXPECT_NE(msg.find(m), std::string::npos) << "no " << m << " in: " << msg;
        }
    }
}

}  // namespace
}  // namespace tp::testing
