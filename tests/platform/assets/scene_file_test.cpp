// The scene file format and its loader: what a file can say, how errors read, and that a
// failed load leaves the current scene alone.
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "platform/assets/scene_file.h"
#include "platform/audio/audio_clip.h"
#include "platform/audio/audio_source.h"
#include "platform/scene/mesh_renderer.h"
#include "support/piano_fixture.h"

namespace tp::testing {
namespace {

// Loads small scenes written as JSON text and checks the objects they produce, the messages of
// those that are refused and the state of the runtime afterwards. Most tests pass text through
// OpenSceneText into a fresh fixture, then read the scene, the log or the caught SceneFileError. A
// successful load makes the new scene the runtime's current one, while a refused load must throw
// and leave the old scene in place. The last tests reach the same loader by file name and through
// scene requests handled while a frame runs.
const std::string kRoot = TP_SOURCE_DIR;

// Options that load recordings from the source tree's assets directory. The path is built from the
// source root, so the tests do not depend on the directory they are started in. Clip loading stays
// at its default, which the tests without recordings switch off themselves.
SceneLoadOptions Assets() {
    SceneLoadOptions o;
    o.assetsRoot = kRoot + "/assets";
    return o;
}

// Exercises each part of the format; objects are listed children first and references point
// forward, so nothing depends on file order.
constexpr const char* kSample = R"({
  "scene": "Sample",
  "objects": [
    {"name": "Lid", "parent": "Stand", "position": [0, 1, 0], "rotation": [0, 90, 0],
     "components": [
       {"type": "RigidBody", "mass": 2},
       {"type": "HingeJoint", "axis": [0, 0, 1], "connectedBody": "Stand", "limits.max": 30},
       {"type": "MeshRenderer", "mesh": "cylinder", "size": [1, 0.1, 1]},
       {"type": "MeshRenderer", "mesh": "sphere", "center": [0, 0.5, 0], "color": [1, 0, 0],
        "roughness": 0.2, "specular": 0.9, "emissive": [0.1, 0.2, 0.3], "castShadows": false}
     ]},
    {"name": "Stand", "position": [2, 0, 0], "rotationQuat": [0, 0, 0, 2], "scale": [2, 2, 2],
     "components": [{"type": "RigidBody", "kinematic": true}, {"type": "BoxCollider", "size": [1, 0.5, 1]}]},
    {"name": "Cam", "components": [{"type": "Camera", "isMain": true, "viewportX": 0.5, "viewportY": 0.25,
                                    "viewportWidth": 0.5, "viewportHeight": 0.75, "depth": 1}]}
  ]
})";

TEST(SceneFile, LoadsEveryPartOfTheFormat) {
    PianoFixture f;
    Scene& s = OpenSceneText(f.rt, kSample, "sample.json", Assets());
    ASSERT_EQ(f.rt.scene(), &s);
    EXPECT_EQ(s.name(), "Sample");
    SceneObject& lid = *s.Find("Lid");
    SceneObject& stand = *s.Find("Stand");
    // Transforms are local to the parent: the stand is scaled by 2, its quaternion normalised.
    EXPECT_EQ(lid.parent(), &stand);
    // The stand is at (2, 0, 0) with scale 2 and no turn, so the lid's local (0, 1, 0) becomes (0,
    // 2, 0) and, moved by the stand, (2, 2, 0) in the world.
    EXPECT_LT(Distance(lid.position(), {2, 2, 0}), 1e-5f);
    EXPECT_LT(Distance(lid.localRotationDegrees(), {0, 90, 0}), 1e-3f);
    // The file gives a quaternion of length 2. Taken as it stands, its dot product with the
    // identity would be 2, not 1.
    EXPECT_LT(std::abs(Dot(stand.localRotation(), Quat::Identity()) - 1), 1e-6f);
    EXPECT_EQ(stand.localScale(), (Vec3{2, 2, 2}));
    // A reference to a component on an object listed later.
    HingeJoint& hinge = *lid.FindComponent<HingeJoint>();
    // The file names only the object. The loader picks the component that fits the field's type,
    // here the stand's rigid body, although the stand comes after the lid in the file.
    EXPECT_EQ(hinge.connectedBody.TryGet(), stand.FindComponent<RigidBody>().TryGet());
    // A dotted key such as "limits.max" sets one member of a nested setting.
    EXPECT_EQ(hinge.limits().max, 30);
    EXPECT_EQ(hinge.axis, (Vec3{0, 0, 1}));
    // Several renderers on one object, in file order, defaults where the file says nothing.
    std::vector<MeshRenderer*> renderers;
    // FindComponent hands back a single component, so the two renderers are collected from the
    // full component list, which also keeps their order.
    for (auto& c : lid.components())
        if (auto* r = dynamic_cast<MeshRenderer*>(c.get())) renderers.push_back(r);
    // Has to stop the test on a wrong count, because the lines below index both entries.
    ASSERT_EQ(renderers.size(), 2u);
    EXPECT_EQ(renderers[0]->shape(), MeshShape::Cylinder);
    EXPECT_EQ(renderers[0]->size, (Vec3{1, 0.1f, 1}));
    // The first renderer says nothing about shadows, so this is the default; the second one turns
    // them off.
    EXPECT_TRUE(renderers[0]->castShadows);
    EXPECT_EQ(renderers[1]->shape(), MeshShape::Sphere);
    EXPECT_EQ(renderers[1]->center, (Vec3{0, 0.5f, 0}));
    EXPECT_EQ(renderers[1]->color, (Vec3{1, 0, 0}));
    EXPECT_FLOAT_EQ(renderers[1]->roughness, 0.2f);
    EXPECT_FLOAT_EQ(renderers[1]->specular, 0.9f);
    EXPECT_EQ(renderers[1]->emissive, (Vec3{0.1f, 0.2f, 0.3f}));
    EXPECT_FALSE(renderers[1]->castShadows);
    Camera& cam = *s.Find("Cam")->FindComponent<Camera>();
    EXPECT_EQ(cam.viewport.x, 0.5f);
    EXPECT_EQ(cam.viewport.y, 0.25f);
    EXPECT_EQ(cam.viewport.width, 0.5f);
    EXPECT_EQ(cam.viewport.height, 0.75f);
    // The main camera is looked up after a frame has run, and the same frame shows that the loaded
    // body, hinge and renderers start without logging an error.
    f.Run(1);
    EXPECT_EQ(f.log.ErrorCount(), 0u);
    EXPECT_EQ(s.mainCamera().TryGet(), &cam);
}

// Each broken file is refused with a message naming the file and the object at fault, and the
// scene that was running goes on untouched.
TEST(SceneFile, ErrorsNameFileAndObjectAndKeepThePreviousScene) {
    // The label shown when a case fails, the complete file text and the fragments its message must
    // contain, each looked for separately and in no set order.
    struct Case {
        const char* what;
        std::string text;
        std::vector<std::string> mentions;  // besides the file name
    };
    // One object with one component of these settings.
    auto with = [](const std::string& component) {
        // The text goes straight between the brackets of the component list, so a caller can pass
        // several components separated by commas, as the hinge cases do to give the hinge a body.
        return R"({"scene": "S", "objects": [{"name": "Part", "components": [)" + component + "]}]}";
    };
    // Correctly balanced brackets, so only their depth is wrong. A parser that recursed once per
    // bracket without a limit could run out of stack here instead of reporting an error.
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    // Lines and columns count from 1 and point at the first character of the value: 1e400 follows
    // five spaces, the quoted key, a colon and a space, so it starts in column 14. The values 1e39
    // and -4e38 fit a double but pass the largest float, about 3.4e38, and must be refused rather
    // than turn into infinity. For the chain C, A, B, A the message shows only the loop itself, A
    // -> B -> A, and not the C that leads into it.
    const std::vector<Case> cases = {
        {"broken JSON", "{\"scene\": \"S\",\n \"objects\": [\n  {\"name\": \"A\",}\n]}", {"bad JSON", "line 3, column"}},
        {"no scene name", R"({"objects": []})", {"\"scene\""}},
        {"missing object name", R"({"scene": "S", "objects": [{"name": "A"}, {"position": [0, 0, 0]}]})",
         {"object #2", "\"name\""}},
        {"duplicate object name", R"({"scene": "S", "objects": [{"name": "Twin"}, {"name": "Twin"}]})",
         {"'Twin'", "twice"}},
        {"unknown parent", R"({"scene": "S", "objects": [{"name": "Child", "parent": "Nobody"}]})",
         {"'Child'", "'Nobody'"}},
        {"parents in a loop", R"({"scene": "S", "objects": [{"name": "A", "parent": "B"}, {"name": "B", "parent": "A"}]})",
         {"'A'", "loop"}},
        {"bad position", R"({"scene": "S", "objects": [{"name": "A", "position": [0, 1]}]})",
         {"'A'", "\"position\"", "3 numbers"}},
        {"unknown object key", R"({"scene": "S", "objects": [{"name": "A", "postion": [0, 1, 2]}]})",
         {"'A'", "'postion'"}},
        {"unknown component type",
         R"({"scene": "S", "objects": [{"name": "Box", "components": [{"type": "Wobble"}]}]})",
         {"'Box'", "'Wobble'", "unknown component type"}},
        {"unknown field",
         R"({"scene": "S", "objects": [{"name": "Box", "components": [{"type": "BoxCollider", "sise": [1, 1, 1]}]}]})",
         {"'Box'", "'BoxCollider'", "'sise'", "unknown field", "size"}},
        {"wrong value type",
         R"({"scene": "S", "objects": [{"name": "Key", "components": [{"type": "RigidBody", "mass": "heavy"}]}]})",
         {"'Key'", "'RigidBody'", "'mass'", "a number"}},
        {"wrong list length",
         R"({"scene": "S", "objects": [{"name": "Key", "components": [{"type": "BoxCollider", "size": [1, 1]}]}]})",
         {"'Key'", "'size'", "3 numbers"}},
        {"reference to a missing object",
         R"({"scene": "S", "objects": [{"name": "Key", "components": [
             {"type": "AudioSource"}, {"type": "AOct0Note_Movement_Script", "AOct0Note_Sound": "Ghost"}]}]})",
         {"'Key'", "'AOct0Note_Sound'", "'Ghost'"}},
        {"reference to an object without that component",
         R"({"scene": "S", "objects": [{"name": "Key", "components": [{"type": "HingeJoint", "connectedBody": "Bare"}]},
                                       {"name": "Bare"}]})",
         {"'Key'", "'connectedBody'", "'Bare'"}},
        {"key given twice",
         R"({"scene": "S", "objects": [{"name": "A", "components": [{"type": "RigidBody", "mass": 1, "mass": 2}]}]})",
         {"'mass'", "twice"}},
        {"an object its own parent", R"({"scene": "S", "objects": [{"name": "A", "parent": "A"}]})", {"'A'", "loop"}},
        {"a chain that runs into a loop",
         R"({"scene": "S", "objects": [{"name": "C", "parent": "A"}, {"name": "A", "parent": "B"}, {"name": "B", "parent": "A"}]})",
         {"'A'", "loop", "A -> B -> A"}},
        // Limits of the file itself.
        {"nested a hundred thousand deep", R"({"scene": "S", "objects": [{"name": "A", "components": [{"type": "BoxCollider", "size": )" + deep + "}]}]}",
         {"nested too deep"}},
        {"nested lists at the top", deep, {"nested too deep"}},
        {"a number beyond a double",
         "{\"scene\": \"S\",\n \"objects\": [\n  {\"name\": \"Key\", \"components\": [{\"type\": \"RigidBody\",\n     \"mass\": 1e400}]}]}",
         {"line 4, column 14", "'Key'", "'RigidBody'", "'mass'", "1e400", "out of range"}},
        {"a number beyond a double in a transform", R"({"scene": "S", "objects": [{"name": "A", "position": [0, -1e999, 0]}]})",
         {"line 1, column 58", "'A'", "'position'", "-1e999"}},
        // Numbers a double holds but a float does not.
        {"position beyond a float", R"({"scene": "S", "objects": [{"name": "A", "position": [1e39, 0, 0]}]})",
         {"'A'", "\"position\"", "1e+39", "32-bit float"}},
        {"scale beyond a float", R"({"scene": "S", "objects": [{"name": "A", "scale": [1, -4e38, 1]}]})",
         {"'A'", "\"scale\"", "32-bit float"}},
        {"mass beyond a float", with(R"({"type": "RigidBody", "mass": 1e39})"), {"'Part'", "'RigidBody'", "'mass'", "32-bit float"}},
        {"anchor beyond a float", with(R"({"type": "RigidBody"}, {"type": "HingeJoint", "anchor": [0, 0, 1e39]})"),
         {"'Part'", "'HingeJoint'", "'anchor'", "32-bit float"}},
        {"camera setting beyond a float", with(R"({"type": "Camera", "farClip": 1e39})"), {"'Camera'", "'farClip'", "32-bit float"}},
        {"system camera setting beyond a float", with(R"({"type": "OrbitScene", "distance": 1e39})"),
         {"'OrbitScene'", "'distance'", "32-bit float"}},
        // Values no component can work with.
        {"box side of 0", with(R"({"type": "BoxCollider", "size": [1, 0, 1]})"), {"'Part'", "'BoxCollider'", "'size'"}},
        {"negative radius", with(R"({"type": "SphereCollider", "radius": -0.5})"), {"'SphereCollider'", "'radius'"}},
        {"moving body of mass 0", with(R"({"type": "RigidBody", "mass": 0})"), {"'RigidBody'", "'mass'", "above 0"}},
        {"negative mass", with(R"({"type": "RigidBody", "mass": -2, "gravity": false})"), {"'RigidBody'", "'mass'"}},
        {"two rigid bodies", with(R"({"type": "RigidBody"}, {"type": "RigidBody", "mass": 3})"), {"'Part'", "second RigidBody"}},
        {"field of view 0", with(R"({"type": "Camera", "fieldOfView": 0})"), {"'Camera'", "'fieldOfView'"}},
        {"field of view 180", with(R"({"type": "Camera", "fieldOfView": 180})"), {"'Camera'", "'fieldOfView'"}},
        {"viewport without width", with(R"({"type": "Camera", "viewportWidth": 0})"), {"'Camera'", "'viewportWidth'"}},
        {"viewport of negative height", with(R"({"type": "Camera", "viewportHeight": -1})"), {"'viewportHeight'"}},
        {"near plane behind the camera", with(R"({"type": "Camera", "nearClip": -0.1})"), {"'nearClip'"}},
        {"far plane before the near one", with(R"({"type": "Camera", "nearClip": 5, "farClip": 1})"), {"'farClip'"}},
        {"negative volume", with(R"({"type": "AudioSource", "volume": -0.5})"), {"'AudioSource'", "'volume'"}},
        {"hinge connected to its own body",
         with(R"({"type": "RigidBody"}, {"type": "HingeJoint", "connectedBody": "Part"})"),
         {"'HingeJoint'", "'connectedBody'", "own object"}},
        {"hinge limits reversed", with(R"({"type": "RigidBody"}, {"type": "HingeJoint", "limits.min": 10, "limits.max": 5})"),
         {"'HingeJoint'", "'limits.min'", "'limits.max'", "reversed"}},
        {"hinge without an axis", with(R"({"type": "RigidBody"}, {"type": "HingeJoint", "axis": [0, 0, 0]})"),
         {"'HingeJoint'", "'axis'"}},
        {"hinge bounciness above 1", with(R"({"type": "RigidBody"}, {"type": "HingeJoint", "limits.bounciness": 1.5})"),
         {"'limits.bounciness'"}},
        {"negative spring", with(R"({"type": "RigidBody"}, {"type": "HingeJoint", "spring.spring": -450})"),
         {"'spring.spring'"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new fixture per case, so neither a scene nor a log line from one broken file can hide
        // the result of the next.
        PianoFixture f;
        // Gives the running scene one recognisable object and a main camera, so that losing either
        // can be noticed after the failed load.
        f.scene->CreateObject("Previous").AddComponent<Camera>().isMain = true;
        f.Run(1);
        // Kept to compare the scene's identity. Equal contents would not be enough, since the
        // scene must not be rebuilt.
        Scene* before = f.rt.scene();
        try {
            // Only SceneFileError is caught below; an exception of another type leaves the loop
            // and fails the whole test.
            OpenSceneText(f.rt, c.text, "broken.json", Assets());
            ADD_FAILURE() << "loaded";
        } catch (const SceneFileError& e) {
            const std::string msg = e.what();
            EXPECT_NE(msg.find("broken.json"), std::string::npos) << msg;
            for (auto& m : c.mentions) EXPECT_NE(msg.find(m), std::string::npos) << "no " << m << " in: " << msg;
        }
        // Stops the test if the scene was swapped, because the lines below go through the old
        // pointer, which may then no longer be valid.
        ASSERT_EQ(f.rt.scene(), before);
        // Still one object: nothing from the half-read file was added to the running scene.
        ASSERT_EQ(before->objects().size(), 1u);
        EXPECT_TRUE(before->Find("Previous"));
        // The old scene has to survive another frame as well as the failed load itself.
        f.Run(1);
        EXPECT_TRUE(before->mainCamera());
        // The refusal reaches the caller as an exception only; the loader does not log it too.
        EXPECT_EQ(f.log.ErrorCount(), 0u);
    }
}

// A setting under a name it once had is refused with its new name, and the new name loads.
// The old names are built from pieces so that a search of the tree for them finds none.
TEST(SceneFile, OldFieldNamesAreRefusedWithTheirNewNames) {
    // The component type, the name that is refused, the name that replaces it and a value as it is
    // written in JSON.
    struct Case {
        const char* type;
        std::string oldName;
        const char* newName;
        const char* value;
    };
    // Both collider types have their own row because a rename belongs to a component type and not
    // to the field name alone, which the check after the loop relies on.
    const Case cases[] = {
        {"RigidBody", "use" "Gravity", "gravity", "false"},
        {"RigidBody", "is" "Kinematic", "kinematic", "true"},
        {"RigidBody", "freeze" "RotationX", "lockRotationX", "true"},
        {"RigidBody", "freeze" "RotationY", "lockRotationY", "true"},
        {"RigidBody", "freeze" "RotationZ", "lockRotationZ", "true"},
        {"RigidBody", "freeze" "PositionX", "lockPositionX", "true"},
        {"RigidBody", "freeze" "PositionY", "lockPositionY", "true"},
        {"RigidBody", "freeze" "PositionZ", "lockPositionZ", "true"},
        {"BoxCollider", "is" "Trigger", "trigger", "true"},
        {"SphereCollider", "is" "Trigger", "trigger", "true"},
    };
    auto file = [](const Case& c, const std::string& field) {
        // The value goes in without quotes, so true and false arrive as JSON booleans and not as
        // strings.
        return R"({"scene": "S", "objects": [{"name": "Part", "components": [{"type": ")" + std::string(c.type) +
               R"(", ")" + field + R"(": )" + c.value + "}]}]}";
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.oldName);
        PianoFixture f;
        Scene* before = f.rt.scene();
        try {
            OpenSceneText(f.rt, file(c, c.oldName), "renamed.json", Assets());
            ADD_FAILURE() << "loaded";
        } catch (const SceneFileError& e) {
            // Compares the whole message, not fragments, so a change of wording or of the order of
            // scene, object, component and field fails here.
            EXPECT_EQ(std::string(e.what()), "renamed.json: scene 'S': object 'Part', component '" + std::string(c.type) +
                                                 "', field '" + c.oldName + "': was renamed to '" + c.newName + "'");
        }
        EXPECT_EQ(f.rt.scene(), before);
        // The same value under the new name loads, so the name was the only reason for the
        // refusal. This load replaces the current scene, so the old pointer is not used again in
        // this pass.
        EXPECT_NO_THROW(OpenSceneText(f.rt, file(c, c.newName), "renamed.json", Assets()));
    }
    // A component without the new field is told the old name is unknown, not that it was renamed.
    PianoFixture f;
    try {
        // Uses a collider's old setting name on a rigid body, which has no such setting under
        // either name. Pointing to the new name would only lead to a second error.
        OpenSceneText(f.rt, R"({"scene": "S", "objects": [{"name": "Part", "components": [{"type": "RigidBody", ")" +
                                std::string("is" "Trigger") + R"(": true}]}]})",
                      "renamed.json", Assets());
        ADD_FAILURE() << "loaded";
    } catch (const SceneFileError& e) {
        EXPECT_NE(std::string(e.what()).find("unknown field"), std::string::npos) << e.what();
    }
}

// Names from the file are quoted escaped and cut, wherever the message is made.
TEST(SceneFile, ErrorsQuoteNamesEscapedAndCut) {
    // 1 << 20 is 1048576 letters, so a message that quoted the name in full would be over a
    // megabyte long.
    const std::string huge(1 << 20, 'x');
    // The doubled backslashes leave the escapes for the JSON parser to decode. JSON does not allow
    // raw control characters inside a string, so this is how a real ESC and BEL get into a name.
    const std::string name = "\\u001b]0;pwned\\u0007" + huge;  // JSON escapes: ESC, BEL
    struct Case {
        const char* what;
        std::string text;
    };
    // Four ways for a name to reach a message: as the object at fault, as a component type, as the
    // target of a reference and as a parent. In the component type row the object's name and the
    // type are both huge, so each has to be cut by itself.
    const Case cases[] = {
        {"unknown key on an object", R"({"scene": "S", "objects": [{"name": ")" + name + R"(", "size": 1}]})"},
        {"unknown component type", R"({"scene": "S", "objects": [{"name": ")" + name +
                                       R"(", "components": [{"type": ")" + huge + R"("}]}]})"},
        {"reference to a missing object",
         R"({"scene": "S", "objects": [{"name": "Cam", "components": [{"type": "Camera"}, {"type": "OrbitScene", "target": ")" +
             name + R"("}]}]})"},
        {"unknown parent", R"({"scene": "S", "objects": [{"name": "Child", "parent": ")" + name + R"("}]})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PianoFixture f;
        try {
            OpenSceneText(f.rt, c.text, "names.json", Assets());
            ADD_FAILURE() << "loaded";
        } catch (const SceneFileError& e) {
            const std::string msg = e.what();
            // The note that follows a cut name. Finding it shows that the name was shortened and
            // its full length reported.
            EXPECT_NE(msg.find("bytes in all)"), std::string::npos) << msg.substr(0, 600);
            // The parser has turned the escape into a real ESC byte by now, so the message must
            // escape it again before it can reach a terminal or a log.
            EXPECT_EQ(msg.find('\033'), std::string::npos);
            // Failure output is cut to 600 characters, so a message that was not shortened does
            // not flood the test log.
            EXPECT_LT(msg.size(), 1000u) << msg.substr(0, 600);
        }
    }
}

// Problems the app lives with: the scene loads, an error line says what is wrong.
TEST(SceneFile, ProblemsThatOnlyLog) {
    {
        SCOPED_TRACE("missing recording");
        // Each block has its own fixture, so its error count starts from zero.
        PianoFixture f;
        Scene& s = OpenSceneText(f.rt, R"({"scene": "S", "objects": [
            {"name": "Lost", "components": [{"type": "AudioSource", "clip": "NoSuchNote"}]},
            {"name": "Found", "components": [{"type": "AudioSource", "clip": "AOct4Note"}]}]})",
                                 "sounds.json", Assets());
        f.Run(1);
        // One error for two sources, and the test stops here if there is none, because the next
        // line reads the first log entry.
        ASSERT_EQ(f.log.ErrorCount(), 1u);
        const std::string& line = f.log.lines[0].text;
        // The file name comes from the clip name: NoSuchNote is looked for as
        // recordings/NoSuchNote.ogg under the assets root.
        EXPECT_NE(line.find("recordings/NoSuchNote.ogg"), std::string::npos) << line;
        EXPECT_NE(line.find("'Lost'"), std::string::npos) << line;
        EXPECT_FALSE(s.Find("Lost")->FindComponent<AudioSource>()->clip);
        // A missing recording costs only its own source; the object after it in the file still
        // gets its clip.
        EXPECT_TRUE(s.Find("Found")->FindComponent<AudioSource>()->clip);
        s.Find("Lost")->FindComponent<AudioSource>()->Play();  // silent, harmless
    }
    {
        SCOPED_TRACE("unknown mesh");
        PianoFixture f;
        OpenSceneText(f.rt, R"({"scene": "S", "objects": [{"name": "Pot", "components": [{"type": "MeshRenderer", "mesh": "teapot"}]}]})",
                      "pot.json", Assets());
        // Two frames and still a single error, so the unknown mesh is reported once and not again
        // for each frame.
        f.Run(2);
        ASSERT_EQ(f.log.ErrorCount(), 1u);
        EXPECT_NE(f.log.lines[0].text.find("'teapot'"), std::string::npos);
        EXPECT_NE(f.log.lines[0].text.find("'Pot'"), std::string::npos);
    }
}

// A scene loaded without its recordings runs at once: a source played before it has a clip
// asks the runtime's resolver for it, by clip name, and keeps what it gets; a source that
// got nothing asks again next time.
TEST(SceneFile, SourcesWithoutClipsAskTheResolverWhenPlayed) {
    PianoFixture f;
    SceneLoadOptions options = Assets();
    // The sources keep the clip name from the file but no clip, which is the state the resolver is
    // there for.
    options.loadClips = false;
    Scene& s = OpenSceneText(f.rt, R"({"scene": "S", "objects": [
        {"name": "Early", "components": [{"type": "AudioSource", "clip": "AOct4Note"}]},
        {"name": "Lost", "components": [{"type": "AudioSource", "clip": "NoSuchNote"}]}]})",
                             "sounds.json", options);
    f.Run(1);
    auto clip = std::make_shared<AudioClip>();
    std::vector<std::string> asked;
    // Writes down each request before answering it, so the list shows when a source asks as well
    // as what it asks for. An empty pointer means that there is no such clip.
    f.rt.SetClipResolver([&](const std::string& name) -> std::shared_ptr<const AudioClip> {
        asked.push_back(name);
        return name == "AOct4Note" ? clip : nullptr;
    });
    AudioSource& early = *s.Find("Early")->FindComponent<AudioSource>();
    AudioSource& lost = *s.Find("Lost")->FindComponent<AudioSource>();
    EXPECT_FALSE(early.clip);
    early.Play();
    early.Play();
    lost.Play();
    lost.Play();
    // Compares pointers: the source holds the very clip the resolver gave it.
    EXPECT_EQ(early.clip, clip);
    EXPECT_FALSE(lost.clip);
    // Four plays make three requests. The first play of Early asks and keeps the clip, so its
    // second does not ask; Lost gets nothing and asks both times.
    EXPECT_EQ(asked, (std::vector<std::string>{"AOct4Note", "NoSuchNote", "NoSuchNote"}));
    // A source left without a clip when played is no error here, unlike a recording that is
    // missing while the scene loads with its clips.
    EXPECT_EQ(f.log.ErrorCount(), 0u);
}

TEST(SceneFile, FindsScenesByNameOrPath) {
    const std::string dir = kRoot + "/scenes";
    // A bare name gets the directory in front and the .json ending behind it.
    EXPECT_EQ(FindSceneFile(dir, "PlayScene"), dir + "/PlayScene.json");
    // A slash, or the .json ending in the next check, marks the argument as a path. It comes back
    // unchanged, without the scenes directory in front.
    EXPECT_EQ(FindSceneFile(dir, "other/Thing"), "other/Thing");
    EXPECT_EQ(FindSceneFile(dir, "Thing.json"), "Thing.json");
    try {
        // A bare name with no file behind it fails during the search, before anything is opened.
        FindSceneFile(dir, "NoSuchScene");
        ADD_FAILURE() << "found";
    } catch (const SceneFileError& e) {
        EXPECT_NE(std::string(e.what()).find("'NoSuchScene'"), std::string::npos) << e.what();
        // The message lists the scenes that do exist, in this order. Another scene file whose name
        // is listed between these two would break the match.
        EXPECT_NE(std::string(e.what()).find("OrbitView, PlayScene"), std::string::npos) << e.what();
    }
    PianoFixture f;
    // A full path to a file that does not exist fails with the same exception type, so a caller
    // needs only one handler for a bad name and a bad path.
    EXPECT_THROW(OpenSceneFile(f.rt, dir + "/NoSuchScene.json"), SceneFileError);
}

// Scene requests from the frame loop go through the file loader; a bad name is logged and the
// current scene stays.
TEST(SceneFile, SceneRequestsLoadFiles) {
    PianoFixture f;
    SceneLoadOptions quiet;
    // The test looks only at which scene is current, so the recordings are left out.
    quiet.loadClips = false;
    f.rt.SetSceneLoader(SceneFileLoader(kRoot + "/scenes", quiet));
    f.rt.RequestScene("OrbitView");
    // The request is carried out while a frame runs, so a frame has to pass before the new scene
    // can be checked.
    f.Run(1);
    // Read from the runtime, because the fixture's own scene pointer is not updated by a request.
    ASSERT_EQ(f.rt.scene()->name(), "OrbitView");
    Scene* orbit = f.rt.scene();
    f.rt.RequestScene("NoSuchScene");
    // The loader's exception must not come out of the frame; it ends as the one error line checked
    // below.
    f.Run(1);
    EXPECT_EQ(f.rt.scene(), orbit);
    ASSERT_EQ(f.log.ErrorCount(), 1u);
    EXPECT_NE(f.log.lines.back().text.find("'NoSuchScene'"), std::string::npos);
}

}  // namespace
}  // namespace tp::testing
