// The scene files in scenes/: up to date with their generator, complete, and playable by touch.
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "platform/assets/scene_file.h"
#include "platform/scene/near_test_util.h"
#include "platform/scene/mesh_renderer.h"
#include "support/piano_fixture.h"
#include "tools/keyboard_layout/keyboard_layout.h"
#include "tools/keyboard_layout/scene_generator.h"

namespace tp::testing {
namespace {

const std::string kRoot = TP_SOURCE_DIR;
const std::string kScenes = kRoot + "/scenes";

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

SceneLoadOptions WithClips() {
    SceneLoadOptions o;
    o.assetsRoot = kRoot + "/assets";
    return o;
}
SceneLoadOptions WithoutClips() {
    SceneLoadOptions o;
    o.loadClips = false;
    return o;
}

TEST(CommittedScenes, MatchTheGeneratorByteForByte) {
    auto dir = std::filesystem::temp_directory_path() / ("tp_scenes_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    layout::WriteScenes(dir.string());
    for (const char* name : {"PlayScene.json", "OrbitView.json"}) {
        SCOPED_TRACE(name);
        std::string fresh = ReadFile((dir / name).string());
        ASSERT_FALSE(fresh.empty());
        EXPECT_TRUE(fresh == ReadFile(kScenes + "/" + name))
            << "scenes/" << name << " is out of date: run tools/keyboard_layout/generate_scenes.sh";
    }
    // A second run writes the same bytes.
    auto again = layout::GenerateScenes();
    ASSERT_EQ(again.size(), 2u);
    EXPECT_EQ(again[0].text, ReadFile((dir / again[0].name).string()));
    std::filesystem::remove_all(dir);
}

// Both scenes carry the whole keyboard as the layout describes it, wired like the scene
// built in code, with a main camera.
TEST(CommittedScenes, HoldEveryKeyWithItsComponents) {
    const auto layout = layout::ComputeKeyboard();
    for (const char* sceneName : {"PlayScene", "OrbitView"}) {
        SCOPED_TRACE(sceneName);
        PianoFixture f;
        f.scene = &OpenSceneFile(f.rt, FindSceneFile(kScenes, sceneName), WithClips());
        EXPECT_EQ(f.scene->name(), sceneName);
        EXPECT_TRUE(f.log.lines.empty() && f.rt.log().pending().empty()) << "loading logged something";
        for (const layout::KeyGeometry& k : layout) {
            const std::string name(k.name);
            SCOPED_TRACE(name);
            SceneObject& key = f.Find(name);
            EXPECT_LT(Distance(key.position(), k.center), 1e-5f);
            ASSERT_TRUE(key.FindComponent<RigidBody>());
            EXPECT_FLOAT_EQ(key.FindComponent<RigidBody>()->mass, k.mass);
            EXPECT_EQ(key.FindComponent<RigidBody>()->angularDrag, 0);
            int boxes = 0, renderers = 0;
            for (auto& c : key.components()) {
                if (auto* b = dynamic_cast<BoxCollider*>(c.get())) {
                    ASSERT_LT(boxes, k.boxCount);
                    EXPECT_LT(Distance(b->size, k.boxes[boxes].size), 1e-6f);
                    EXPECT_LT(Distance(b->center, k.boxes[boxes].center), 1e-6f);
                    ++boxes;
                }
                if (dynamic_cast<MeshRenderer*>(c.get())) ++renderers;
            }
            EXPECT_EQ(boxes, k.boxCount);
            EXPECT_EQ(renderers, k.boxCount);
            HingeJoint& hinge = *key.FindComponent<HingeJoint>();
            EXPECT_LT(Distance(hinge.anchor, layout::HingeAnchor(k)), 1e-6f);
            EXPECT_EQ(hinge.axis, layout::kHingeAxis);
            AudioSource& sound = f.Sound(name);
            ASSERT_TRUE(sound.clip) << "no recording attached";
            EXPECT_EQ(sound.clip->name, name);
            ASSERT_NE(f.rt.registry().Find(name + "_Movement_Script"), nullptr);
        }
        // Each key component plays the source on its own object.
#define TP_CHECK_KEY_SOUND(Name)                                                      \
    {                                                                                 \
        auto script = f.Find(#Name).FindComponent<Name##_Movement_Script>();           \
        ASSERT_TRUE(script) << #Name;                                                 \
        EXPECT_EQ(script->Name##_Sound.TryGet(), &f.Sound(#Name)) << #Name;           \
    }
        TP_PIANO_KEYS(TP_CHECK_KEY_SOUND)
#undef TP_CHECK_KEY_SOUND
        f.Run(1);
        ASSERT_TRUE(f.scene->mainCamera());
        EXPECT_EQ(f.scene->mainCamera()->object().name(), "Main Camera");
    }
}

// A finger on the middle of a key's top, front part plays that key and only that one, for
// every key: the camera frames the whole keyboard and no part of the case stands in front of
// a key.
TEST(CommittedScenes, EveryKeyAnswersAFingerOnIt) {
    const auto layout = layout::ComputeKeyboard();
    for (const char* sceneName : {"PlayScene", "OrbitView"}) {
        SCOPED_TRACE(sceneName);
        PianoFixture f;
        f.scene = &OpenSceneFile(f.rt, FindSceneFile(kScenes, sceneName), WithoutClips());
        f.Run(1);
        const Camera& camera = *f.scene->mainCamera();
        const Vec2 screen = f.rt.screenSize();
        std::ostringstream script;
        int frame = 0;
        for (const layout::KeyGeometry& k : layout) {
            const layout::KeyBox& front = k.boxes[0];
            Vec3 top = f.Find(std::string(k.name)).TransformPoint(front.center + Vec3{0, front.size.y * 0.5f, 0});
            Vec3 p = camera.ScreenPointOf(top);
            EXPECT_TRUE(p.z > 0 && p.x > 0 && p.x < screen.x && p.y > 0 && p.y < screen.y) << k.name << " off screen";
            script << frame << " touch 1 began " << p.x << " " << p.y << "\n"
                   << frame + 1 << " touch 1 ended " << p.x << " " << p.y << "\n";
            frame += 3;
        }
        f.UseScript(script.str());
        f.Run(frame);
        for (auto name : keyboard::kKeyNames) EXPECT_EQ(f.Sound(std::string(name)).playCount(), 1) << name;
        EXPECT_EQ(f.log.ErrorCount(), 0u);
    }
}

// Nothing in either scene keeps a resting key awake: half a second after loading, every key
// sleeps at its rest angle.
TEST(CommittedScenes, RestingKeysSleepWithinHalfASecond) {
    for (const char* sceneName : {"PlayScene", "OrbitView"}) {
        SCOPED_TRACE(sceneName);
        PianoFixture f;
        f.scene = &OpenSceneFile(f.rt, FindSceneFile(kScenes, sceneName), WithoutClips());
        f.Run(int(0.5f / PianoFixture::kDt) + 1);
        for (auto name : keyboard::kKeyNames) {
            EXPECT_FALSE(f.Find(std::string(name)).FindComponent<RigidBody>()->awake()) << name;
            EXPECT_NEAR(f.Hinge(std::string(name)).angle(), 0, 1e-3f) << name;
        }
    }
}

// A scripted tap aims at the middle of a key's collider bounds, inside the key: from an
// oblique camera that point can sit behind a neighbour's top. Every key must still answer.
TEST(CommittedScenes, ScriptedTapOnEveryKeyPlaysThatKey) {
    for (const char* sceneName : {"PlayScene", "OrbitView"}) {
        SCOPED_TRACE(sceneName);
        PianoFixture f;
        f.scene = &OpenSceneFile(f.rt, FindSceneFile(kScenes, sceneName), WithoutClips());
        f.Run(1);
        std::ostringstream script;
        int frame = 0;
        for (auto name : keyboard::kKeyNames) {
            script << frame << " tap " << name << "\n";
            frame += 4;
        }
        f.UseScript(script.str());
        f.Run(frame);
        for (auto name : keyboard::kKeyNames) EXPECT_EQ(f.Sound(std::string(name)).playCount(), 1) << name;
    }
}

TEST(CommittedScenes, TapOnA4InPlaySceneLogsItOncePerKeyAndMovesOnlyA4) {
    PianoFixture f;
    f.scene = &OpenSceneFile(f.rt, FindSceneFile(kScenes, "PlayScene"), WithClips());
    f.Run(1);
    f.log.Clear();
    f.UseScript("0 tap AOct4Note\n");
    f.Run(1);
    EXPECT_EQ(f.log.Count("AOct4Note"), 88u);
    // Besides the 88 key lines only the camera's line of its target's position.
    EXPECT_EQ(f.log.lines.size(), 89u);
    EXPECT_EQ(f.log.Count("(0.0, 0.2, 0.2)"), 1u);
    EXPECT_EQ(f.Sound("AOct4Note").playCount(), 1);
    f.Run(2);
    std::set<std::string> moved, sounding;
    for (auto name : keyboard::kKeyNames) {
        const std::string n(name);
        float a = f.Hinge(n).angle();
        if (n == "AOct4Note") EXPECT_GT(a, 0.2f);
        else EXPECT_NEAR(a, 0, 0.01f) << n;
        if (f.Sound(n).playCount() > 0) sounding.insert(n);
    }
    EXPECT_EQ(sounding, std::set<std::string>{"AOct4Note"});
    // Released, the key comes back to rest without touching the case.
    f.Run(40);
    EXPECT_NEAR(f.Hinge("AOct4Note").angle(), 0, 0.2f);
}

// OrbitView's visitor: a rotation-locked body on the floor with its eye camera as a child,
// drawn as an inset over the main view; it reaches walking speed quickly and the wall at the
// floor's edge stops it.
TEST(CommittedScenes, OrbitViewVisitorWalksOnTheFloorAndStopsAtItsEdge) {
    PianoFixture f;
    f.scene = &OpenSceneFile(f.rt, FindSceneFile(kScenes, "OrbitView"), WithoutClips());
    ManualInput input;
    f.rt.SetInputSource(&input);
    f.Run(1);
    SceneObject& visitor = f.Find("Visitor");
    auto movement = visitor.FindComponent<PlayerMovement>();
    ASSERT_TRUE(movement);
    ASSERT_TRUE(movement->cam);
    EXPECT_EQ(movement->cam->parent(), &visitor);
    EXPECT_GT(movement->rotationLimit, 0);
    auto eye = movement->cam->FindComponent<Camera>();
    ASSERT_TRUE(eye);
    EXPECT_FALSE(eye->isMain);
    EXPECT_GT(eye->depth, f.scene->mainCamera()->depth);
    EXPECT_LT(eye->viewport.width * eye->viewport.height, 0.1f) << "an inset, not a second screen";
    EXPECT_EQ(f.scene->mainCamera()->object().name(), "Main Camera");

    const float standing = visitor.position().y;
    RigidBody& body = *visitor.FindComponent<RigidBody>();
    input.next.SetAxis("Vertical", 1);
    int frames = 0;
    while (Length(body.linearVelocity()) < 1.9f && frames < 60) f.Run(1), ++frames;
    EXPECT_LE(frames, 18) << "walking speed in well under half a second";

    // Put it near the wall ahead and let it run at the wall for three seconds.
    visitor.SetPosition({35, standing, -4});
    input.next.keysHeld.set(size_t(Key::LeftShift));
    f.Run(180);
    EXPECT_LT(visitor.position().x, 39.5f - 0.25f + 0.02f) << "its front against the wall's inner face";
    EXPECT_GT(visitor.position().x, 38.5f);
    EXPECT_NEAR(visitor.position().y, standing, 0.02f) << "upright on the floor";
    EXPECT_TRUE(Near(visitor.up(), kUp, 1e-3f));
    EXPECT_EQ(f.log.ErrorCount(), 0u);
}

// The visitor turns by its mouse axis every frame, by zero when nothing is held: standing, it
// falls asleep like the keys and stays so; turning or walking keeps it awake. The keys sleep
// throughout.
TEST(CommittedScenes, OrbitViewVisitorSleepsOnlyWhileNothingIsHeld) {
    struct Case {
        const char* axis;  // held from the start, or none
        bool awake;
    };
    for (Case c : {Case{nullptr, false}, Case{"Mouse X", true}, Case{"Vertical", true}}) {
        SCOPED_TRACE(c.axis ? c.axis : "nothing held");
        PianoFixture f;
        f.scene = &OpenSceneFile(f.rt, FindSceneFile(kScenes, "OrbitView"), WithoutClips());
        ManualInput input;
        if (c.axis) input.next.SetAxis(c.axis, 0.5f);
        f.rt.SetInputSource(&input);
        RigidBody& body = *f.Find("Visitor").FindComponent<RigidBody>();
        int asleepAt = -1;
        for (int frame = 0; frame < int(1.5f / PianoFixture::kDt); ++frame) {
            f.Run(1);
            if (frame < int(1.0f / PianoFixture::kDt)) {
                if (asleepAt < 0 && body.inWorld() && !body.awake()) asleepAt = frame;
                continue;
            }
            // From the first second on: asleep for good, or awake throughout.
            ASSERT_EQ(body.awake(), c.awake) << "frame " << frame << ", first asleep at frame " << asleepAt;
        }
        for (auto name : keyboard::kKeyNames) EXPECT_FALSE(f.Find(std::string(name)).FindComponent<RigidBody>()->awake()) << name;
        EXPECT_EQ(f.log.ErrorCount(), 0u);
    }
}

}  // namespace
}  // namespace tp::testing
