// Keys answer only to their exact names, find their key through a child collider, and a
// key the scene left incomplete fails alone, with an error line, frame after frame.
#include <set>

#include "support/piano_fixture.h"

namespace tp::testing {
namespace {

TEST(KeyNames, OnlyTheExactNamePressesAKey) {
    for (const char* name : {"aoct0note", "AOCT0NOTE", "AOct0Note ", " AOct0Note", "AOct0NoteX", "XAOct0Note",
                             "AOct0Not"}) {
        SCOPED_TRACE(std::string("'") + name + "'");
        PianoFixture f;
        f.BuildFullKeyboard();
        f.AddObstacle(name, {0, 1.0f, -1.5f});
        f.Run(1);
        ManualInput input;
        f.rt.SetInputSource(&input);
        input.next.touches = {{1, ScreenPointOfObject(*f.scene, name).value_or(Vec2{}), {}, TouchPhase::Began}};
        f.Run(1);
        EXPECT_EQ(f.log.Count(name), 88u);
        EXPECT_EQ(f.Sound("AOct0Note").playCount(), 0);
        EXPECT_FALSE(f.Hinge("AOct0Note").useMotor());
    }
}

TEST(KeyNames, ColliderOnAChildObjectPressesItsKey) {
    PianoFixture f;
    f.BuildFullKeyboard();
    // Move C4's colliders onto a child that has no body of its own.
    SceneObject& key = f.Find("COct4Note");
    SceneObject& cap = f.scene->CreateObject("Key Cap", &key);
    for (auto& c : key.components())
        if (auto* box = dynamic_cast<BoxCollider*>(c.get())) {
            auto& moved = cap.AddComponent<BoxCollider>();
            moved.center = box->center;
            moved.size = box->size;
            box->SetEnabled(false);
        }
    f.Run(1);
    f.UseScript("0 tap COct4Note\n");
    f.Run(1);
    EXPECT_EQ(f.log.Count("COct4Note"), 88u);
    EXPECT_EQ(f.log.Count("Key Cap"), 0u);
    EXPECT_TRUE(f.Hinge("COct4Note").useMotor());
    EXPECT_EQ(f.Sound("COct4Note").playCount(), 1);
}

size_t ErrorsMentioning(const CaptureLogSink& log, const std::string& text) {
    size_t n = 0;
    for (auto& l : log.lines) n += l.error && l.text.find(text) != std::string::npos;
    return n;
}

TEST(KeyFailures, NoMainCameraEndsEveryKeyAtItsFirstBeginningTouch) {
    PianoFixture f;
    f.BuildFullKeyboard();
    f.Run(1);
    Vec2 c4 = ScreenPointOfObject(*f.scene, "COct4Note").value_or(Vec2{});
    f.Find("Main Camera").FindComponent<Camera>()->isMain = false;
    ManualInput input;
    f.rt.SetInputSource(&input);
    // The held finger after the beginning one is never reached.
    f.Hinge("EOct4Note").SetUseMotor(true);
    input.next.touches = {{1, c4, {}, TouchPhase::Began}, {2, c4, {}, TouchPhase::Stationary}};
    f.Run(1);
    EXPECT_EQ(f.log.ErrorCount(), 88u);
    EXPECT_EQ(f.log.Count("COct4Note"), 0u);
    EXPECT_TRUE(f.Hinge("EOct4Note").useMotor());
    EXPECT_EQ(f.Sound("COct4Note").playCount(), 0);
    // Every frame tries again.
    f.log.Clear();
    f.Run(1);
    EXPECT_EQ(f.log.ErrorCount(), 88u);
}

TEST(KeyFailures, KeyWithoutHingeFailsAloneAtItsFirstMotorSwitch) {
    PianoFixture f;
    f.BuildFullKeyboard();
    // A second D4 component on an object with a body and no hinge.
    SceneObject& bare = f.scene->CreateObject("Bare");
    bare.AddComponent<RigidBody>();
    bare.AddComponent<DOct4Note_Movement_Script>();
    f.Run(1);
    EXPECT_EQ(ErrorsMentioning(f.log, "DOct4Note_Movement_Script.HandleCreate on object 'Bare'"), 1u);
    f.log.Clear();
    ManualInput input;
    f.rt.SetInputSource(&input);
    f.Hinge("COct4Note").SetUseMotor(true);
    input.next.touches = {{1, {5, 715}, {}, TouchPhase::Stationary}};
    f.Run(1);
    // The bare key errs at the switch; every other key switches its motor off.
    EXPECT_EQ(ErrorsMentioning(f.log, "on object 'Bare'"), 1u);
    EXPECT_EQ(f.log.ErrorCount(), 1u);
    EXPECT_FALSE(f.Hinge("COct4Note").useMotor());
}

TEST(KeyFailures, KeyWithoutSoundSwitchesItsMotorOnThenStops) {
    PianoFixture f;
    f.BuildFullKeyboard();
    f.Find("COct4Note").FindComponent<COct4Note_Movement_Script>()->COct4Note_Sound = nullptr;
    f.Run(1);
    ManualInput input;
    f.rt.SetInputSource(&input);
    Vec2 c4 = ScreenPointOfObject(*f.scene, "COct4Note").value_or(Vec2{});
    Vec2 e4 = ScreenPointOfObject(*f.scene, "EOct4Note").value_or(Vec2{});
    input.next.touches = {{1, c4, {}, TouchPhase::Began}, {2, e4, {}, TouchPhase::Began}};
    f.Run(1);
    EXPECT_TRUE(f.Hinge("COct4Note").useMotor());
    EXPECT_EQ(ErrorsMentioning(f.log, "COct4Note_Movement_Script.HandleFrame on object 'COct4Note'"), 1u);
    // C4's handler ended before the second touch: it logged one line less than the others.
    EXPECT_EQ(f.log.Count("COct4Note"), 88u);
    EXPECT_EQ(f.log.Count("EOct4Note"), 87u);
    // The other keys went on: E4 sounds.
    EXPECT_TRUE(f.Hinge("EOct4Note").useMotor());
    EXPECT_EQ(f.Sound("EOct4Note").playCount(), 1);
}

TEST(KeyCatalogue, EightyEightNamesInPitchOrder) {
    std::set<std::string_view> unique(keyboard::kKeyNames.begin(), keyboard::kKeyNames.end());
    EXPECT_EQ(unique.size(), 88u);
    EXPECT_EQ(keyboard::kKeyNames.front(), "AOct0Note");
    EXPECT_EQ(keyboard::kKeyNames.back(), "COct8Note");
    int black = 0;
    for (auto n : keyboard::kKeyNames) {
        black += keyboard::IsBlackKey(n);
        EXPECT_EQ(n.size(), keyboard::IsBlackKey(n) ? 14u : 9u) << n;
    }
    EXPECT_EQ(black, 36);
    // Octaves go up at C.
    EXPECT_EQ(keyboard::KeyIndex("COct1Note"), keyboard::KeyIndex("BOct0Note") + 1);
    EXPECT_EQ(keyboard::KeyIndex("COct2Note"), keyboard::KeyIndex("BOct1Note") + 1);
    EXPECT_EQ(keyboard::KeyIndex("GSharpOct0Note"), -1);
    EXPECT_EQ(keyboard::KeyIndex("CSharpOct8Note"), -1);
    EXPECT_EQ(keyboard::MidiNote(keyboard::KeyIndex("AOct4Note")), 69);
}

}  // namespace
}  // namespace tp::testing
