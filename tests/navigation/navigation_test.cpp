// Scene navigation: the two button handlers, the scene switch they ask for, and the
// on-screen buttons that call them.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>

#include <nlohmann/json.hpp>

#include "app/components.h"
#include "navigation/button_script.h"
#include "platform/assets/scene_file.h"
#include "platform/ads/banner_client.h"
#include "platform/audio/audio_source.h"
#include "platform/audio/clip_loader.h"
#include "platform/audio/mixer.h"
#include "platform/input/scripted_input.h"
#include "platform/log/log.h"
#include "platform/physics/collider_bounds.h"
#include "platform/physics/hinge_joint.h"
#include "platform/physics/physics_world.h"
#include "platform/scene/registry.h"
#include "platform/scene/runtime.h"
#include "platform/scene/scene.h"
#include "platform/ui/button.h"
#include "support/piano_fixture.h"

namespace tp::testing {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

const std::string kRoot = TP_SOURCE_DIR;

Json ReadJson(const std::string& path) {
    std::ifstream in(path);
    return Json::parse(in);
}

void WriteText(const fs::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

// A committed scene cut down to one key, the main camera (whose controller, without its
// target, makes a "Cam Target"), the floor and the navigation button.
Json MiniScene(const std::string& name) {
    Json full = ReadJson(kRoot + "/scenes/" + name + ".json");
    Json out = {{"scene", full["scene"]}, {"clips", full["clips"]}, {"objects", Json::array()}};
    for (auto& o : full["objects"]) {
        std::string n = o["name"];
        if (n == "Main Camera") {
            for (auto& c : o["components"]) c.erase("target");
        } else if (n != "Keyboard" && n != "AOct4Note" && n != "Floor" && n != "OrbitViewButton" && n != "BackButton") {
            continue;
        }
        out["objects"].push_back(o);
    }
    return out;
}

// The app's services with every component type, a scene folder to load from, and input
// scripted or set by hand.
class Navigation : public ::testing::Test {
protected:
    static constexpr float kDt = 1.0f / 60.0f;

    void SetUp() override {
        app::RegisterSystemComponents(rt.registry());
        rt.log().AddSink(&log);
        options.assetsRoot = kRoot + "/assets";
        options.clipCache = SharedClips();
        dir = fs::temp_directory_path() / ("tp_nav_" + std::to_string(::getpid()) + "_" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir);
    }
    void TearDown() override {
        rt.log().RemoveSink(&log);
        fs::remove_all(dir);
    }

    // Decoded once for the whole test program, as the app does once per run.
    static std::shared_ptr<ClipCache> SharedClips() {
        static auto cache = std::make_shared<ClipCache>();
        return cache;
    }

    void UseScenes(const std::string& scenesDir, const std::string& first) {
        rt.SetSceneLoader(SceneFileLoader(scenesDir, options));
        OpenSceneFile(rt, FindSceneFile(scenesDir, first), options);
    }
    void UseMiniScenes(const std::string& first) {
        for (const char* name : {"PlayScene", "OrbitView"}) WriteText(dir / (std::string(name) + ".json"), MiniScene(name).dump(1));
        UseScenes(dir.string(), first);
    }

    // Frame numbers in `text` count from the next frame run.
    void UseScript(const std::string& text) {
        script = ScriptedInput::FromText(ShiftScript(text, rt.frameIndex() + 1), "test-script");
        script->SetTapLocator([this](const std::string& name) -> std::optional<Vec2> {
            if (auto p = ScreenPointOfButton(*rt.scene(), name)) return p;
            return ScreenPointOfObject(*rt.scene(), name);
        });
        script->SetReporter([this](const std::string& m) { rt.log().Error(m); });
        rt.SetInputSource(&*script);
    }
    void Run(int frames) {
        for (int i = 0; i < frames; ++i) rt.RunFrame(kDt);
    }

    std::multiset<std::string> ObjectNames() const {
        std::multiset<std::string> names;
        for (auto& o : rt.scene()->objects()) names.insert(o->name());
        return names;
    }
    SceneObject& Find(const std::string& name) const {
        SceneObject* o = rt.scene()->Find(name);
        if (!o) throw std::runtime_error("no object " + name);
        return *o;
    }
    void CallOperation(const std::string& object, const std::string& operation) {
        auto script = Find(object).FindComponent<ButtonScript>();
        script->type().FindOperation(operation)->call(*script);
    }

    Runtime rt;
    CaptureLogSink log;
    SceneLoadOptions options;
    fs::path dir;
    std::optional<ScriptedInput> script;
};

// What a freshly loaded scene holds, for comparing a scene reached by switching.
struct SceneCensus {
    std::multiset<std::string> objects;
    int bodies = 0, joints = 0, voices = 0;
    bool operator==(const SceneCensus&) const = default;
};

TEST_F(Navigation, SwitchStartsTheNewSceneAfreshAndLeavesNothingOfTheOldBehind) {
    auto census = [&] { return SceneCensus{ObjectNames(), rt.physics().bodyCount(), rt.physics().jointCount(), rt.mixer().voicesInUse()}; };
    // What each scene is when it is the first one loaded.
    std::map<std::string, SceneCensus> fresh;
    for (const char* name : {"OrbitView", "PlayScene"}) {
        UseMiniScenes(name);
        Run(2);
        fresh[name] = census();
        ASSERT_EQ(fresh[name].objects.count("Cam Target"), 1u) << name;
        EXPECT_EQ(fresh[name].joints, 1) << name;
    }

    // Play a note, so the old scene holds a voice, then walk over and back.
    UseScript("0 tap AOct4Note\n10 tap OrbitViewButton\n30 tap BackButton\n");
    Run(3);
    EXPECT_EQ(rt.mixer().voicesInUse(), 1);
    Ref<SceneObject> oldTarget(&Find("Cam Target"));
    Run(10);
    ASSERT_EQ(rt.scene()->name(), "OrbitView");
    EXPECT_FALSE(oldTarget.Exists());
    EXPECT_EQ(census(), fresh["OrbitView"]);
    EXPECT_TRUE(Find("AOct4Note").FindComponent<HingeJoint>()->useSpring()) << "the key's set-up did not run";

    Run(20);
    ASSERT_EQ(rt.scene()->name(), "PlayScene");
    EXPECT_EQ(census(), fresh["PlayScene"]);
    EXPECT_EQ(log.ErrorCount(), 0u);
}

TEST_F(Navigation, EachHandlerOpensItsOwnSceneFromEitherSceneAndReloadsTheLoadedOne) {
    struct Case {
        const char* from;
        const char* operation;
        const char* opens;
    } cases[] = {
        {"PlayScene", "playGame", "OrbitView"},
        {"OrbitView", "playGame", "OrbitView"},
        {"PlayScene", "back", "PlayScene"},
        {"OrbitView", "back", "PlayScene"},
    };
    // Where each scene puts its camera.
    std::map<std::string, Vec3> startPose;
    for (const char* name : {"PlayScene", "OrbitView"}) {
        UseMiniScenes(name);
        startPose[name] = Find("Main Camera").position();
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.from) + " " + c.operation);
        UseMiniScenes(c.from);
        Run(1);
        // Something the new scene must not inherit: a camera moved away from its start.
        SceneObject& camera = Find("Main Camera");
        camera.SetPosition(camera.position() + Vec3{5, 0, 0});
        Ref<SceneObject> old(&camera);

        // Any ButtonScript will do: neither handler reads its own component.
        CallOperation(c.from == std::string("PlayScene") ? "OrbitViewButton" : "BackButton", c.operation);
        EXPECT_TRUE(old.Exists()) << "the switch must wait for the end of the frame";
        Run(1);
        EXPECT_FALSE(old.Exists());
        ASSERT_EQ(rt.scene()->name(), c.opens);
        EXPECT_LT(Distance(Find("Main Camera").position(), startPose[c.opens]), 1e-4f);
    }
}

// Two taps before the switch: both handlers run and neither request is suppressed, so the
// one made last in the frame decides the scene. Buttons run in the scene's object order, so
// the second button's request is the later one.
TEST_F(Navigation, TwoTapsBeforeTheSwitchBothReachTheirHandlers) {
    struct Case {
        const char* firstOperation;   // OrbitViewButton's binding
        const char* secondOperation;  // SecondButton's, made after it
        const char* opens;
    } cases[] = {
        {"playGame", "back", "PlayScene"},
        {"back", "playGame", "OrbitView"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.firstOperation) + " then " + c.secondOperation);
        Json play = MiniScene("PlayScene");
        for (auto& o : play["objects"])
            if (o["name"] == "OrbitViewButton") o["components"][1]["clickOperation"] = c.firstOperation;
        Json second = {{"name", "SecondButton"},
                       {"components",
                        {{{"type", "ButtonScript"}},
                         {{"type", "Button"}, {"label", "Play"}, {"anchor", "topLeft"}, {"clickObject", "SecondButton"},
                          {"clickComponent", "ButtonScript"}, {"clickOperation", c.secondOperation}}}}};
        play["objects"].push_back(second);
        WriteText(dir / "PlayScene.json", play.dump());
        WriteText(dir / "OrbitView.json", MiniScene("OrbitView").dump());
        UseScenes(dir.string(), "PlayScene");
        Run(1);
        Ref<SceneObject> old(&Find("OrbitViewButton"));
        Vec2 a = *ScreenPointOfButton(*rt.scene(), "OrbitViewButton"), b = *ScreenPointOfButton(*rt.scene(), "SecondButton");
        Button& first = *Find("OrbitViewButton").FindComponent<Button>();
        Button& other = *Find("SecondButton").FindComponent<Button>();
        // Both fingers lift in the same frame: both handlers run before the switch.
        std::string text = "0 touch 1 began " + std::to_string(a.x) + " " + std::to_string(a.y) + "\n" +
                           "0 touch 2 began " + std::to_string(b.x) + " " + std::to_string(b.y) + "\n" +
                           "1 touch 1 ended " + std::to_string(a.x) + " " + std::to_string(a.y) + "\n" +
                           "1 touch 2 ended " + std::to_string(b.x) + " " + std::to_string(b.y) + "\n";
        UseScript(text);
        rt.RunFrame(kDt);
        rt.BeginFrame(kDt);
        EXPECT_EQ(first.clickCount(), 1);
        EXPECT_EQ(other.clickCount(), 1);
        rt.EndFrame();
        EXPECT_FALSE(old.Exists());
        EXPECT_EQ(rt.scene()->name(), c.opens);
        EXPECT_EQ(log.ErrorCount(), 0u);
    }
}

// Quick taps on the corner that holds each scene's switch button: a finger that lands in the
// frame whose end switches scenes lifts on the new scene's button, and still counts there.
TEST_F(Navigation, EveryQuickTapOnTheSwitchButtonsSwitches) {
    UseMiniScenes("PlayScene");
    Run(1);
    const Vec2 at = *ScreenPointOfButton(*rt.scene(), "OrbitViewButton");
    const std::string xy = " " + std::to_string(at.x) + " " + std::to_string(at.y) + "\n";
    // Ten taps, each landing in the frame the one before lifts in.
    std::string text;
    for (int i = 0; i < 10; ++i) {
        text += std::to_string(i) + " touch " + std::to_string(i + 1) + " began" + xy;
        text += std::to_string(i + 1) + " touch " + std::to_string(i + 1) + " ended" + xy;
    }
    UseScript(text);
    std::vector<std::string> scenes;
    for (int frame = 0; frame < 12; ++frame) {
        rt.RunFrame(kDt);
        if (scenes.empty() || scenes.back() != rt.scene()->name()) scenes.push_back(rt.scene()->name());
    }
    EXPECT_EQ(scenes.size(), 11u) << "every tap switches: PlayScene, then ten switches";
    EXPECT_EQ(rt.scene()->name(), "PlayScene");
    EXPECT_EQ(log.ErrorCount(), 0u);
}

TEST_F(Navigation, ASceneThatCannotLoadLeavesTheCurrentOneRunning) {
    struct Case {
        const char* name;
        const char* orbitViewFile;  // nullptr: no file at all
        const char* reason;         // part of the error line
    } cases[] = {
        {"no scene file", nullptr, "no scene 'OrbitView'"},
        {"broken JSON", "{\"scene\": \"OrbitView\", \"objects\": [", "bad JSON"},
        {"unknown component", R"({"scene": "OrbitView", "objects": [{"name": "X", "components": [{"type": "Nope"}]}]})",
         "unknown component type"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteText(dir / "PlayScene.json", MiniScene("PlayScene").dump());
        fs::remove(dir / "OrbitView.json");
        if (c.orbitViewFile) WriteText(dir / "OrbitView.json", c.orbitViewFile);
        UseScenes(dir.string(), "PlayScene");
        log.Clear();
        UseScript("0 tap OrbitViewButton\n5 tap AOct4Note\n");
        Ref<SceneObject> key(&Find("AOct4Note"));
        Run(4);
        EXPECT_TRUE(key.Exists());
        ASSERT_EQ(log.ErrorCount(), 1u);
        std::string line;
        for (auto& l : log.lines)
            if (l.error) line = l.text;
        EXPECT_NE(line.find("cannot load scene 'OrbitView'"), std::string::npos) << line;
        EXPECT_NE(line.find(c.reason), std::string::npos) << line;
        // Still running: a key still plays.
        Run(4);
        EXPECT_EQ(Find("AOct4Note").FindComponent<AudioSource>()->playCount(), 1);
    }
}

TEST_F(Navigation, TenSwitchesOfTheCommittedScenesLeaveExactlyOneFreshScene) {
    UseScenes(kRoot + "/scenes", "PlayScene");
    Run(1);
    const auto freshPlay = ObjectNames();
    const int bodies = rt.physics().bodyCount(), joints = rt.physics().jointCount();
    const size_t clips = options.clipCache->size();
    auto a4 = Find("AOct4Note").FindComponent<AudioSource>()->clip;
    std::string text;
    for (int i = 0; i < 10; ++i) text += std::to_string(i * 4) + (i % 2 ? " tap BackButton\n" : " tap OrbitViewButton\n");
    UseScript(text);
    Run(45);
    ASSERT_EQ(rt.scene()->name(), "PlayScene");
    EXPECT_EQ(ObjectNames(), freshPlay);
    EXPECT_EQ(rt.physics().bodyCount(), bodies);
    EXPECT_EQ(rt.physics().jointCount(), joints);
    EXPECT_EQ(rt.mixer().voicesInUse(), 0);
    // The recordings were decoded once and are shared by every scene since.
    EXPECT_EQ(options.clipCache->size(), clips);
    EXPECT_EQ(Find("AOct4Note").FindComponent<AudioSource>()->clip, a4);
    EXPECT_EQ(log.ErrorCount(), 0u);
}

// --- The button itself ---

class Buttons : public Navigation {
protected:
    // A code-built scene: one button bottom-left, 200 x 100 dp at 16 dp from the corner, with
    // 2 pixels per dp (so it covers x 32..432, y 32..232).
    void SetUp() override {
        Navigation::SetUp();
        rt.SetPixelsPerDp(2);
        Scene& s = rt.NewScene("Test");
        button = &s.CreateObject("B").AddComponent<Button>();
        button->anchor = "bottomLeft";
        button->size = {200, 100};
        rt.SetInputSource(&input);
    }
    struct Manual final : InputSource {
        std::vector<Touch> next;
        void Poll(int, const InputFrame&, InputFrame& frame) override { frame.touches = next; }
    } input;
    Button* button = nullptr;
};

TEST_F(Buttons, FireOnceWhenTheFingerThatLandedLiftsInside) {
    const Vec2 in{100, 100}, in2{400, 200}, out{500, 100};
    struct Case {
        const char* name;
        std::vector<std::pair<TouchPhase, Vec2>> steps;
        int clicks;
    } cases[] = {
        {"tap", {{TouchPhase::Began, in}, {TouchPhase::Ended, in}}, 1},
        {"held, moved within, lifted", {{TouchPhase::Began, in}, {TouchPhase::Stationary, in}, {TouchPhase::Moved, in2}, {TouchPhase::Ended, in2}}, 1},
        {"slides off and lifts outside", {{TouchPhase::Began, in}, {TouchPhase::Moved, out}, {TouchPhase::Ended, out}}, 0},
        {"slides off and back", {{TouchPhase::Began, in}, {TouchPhase::Moved, out}, {TouchPhase::Moved, in}, {TouchPhase::Ended, in}}, 0},
        {"lands outside, lifts inside", {{TouchPhase::Began, out}, {TouchPhase::Moved, in}, {TouchPhase::Ended, in}}, 0},
        {"cancelled", {{TouchPhase::Began, in}, {TouchPhase::Cancelled, in}}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int before = button->clickCount();
        for (auto& [phase, at] : c.steps) {
            input.next = {{7, at, {}, phase}};
            rt.RunFrame(kDt);
            if (phase == TouchPhase::Began) {
                EXPECT_EQ(button->pressed(), button->rect().Contains(at));
            }
        }
        input.next.clear();
        rt.RunFrame(kDt);
        EXPECT_EQ(button->clickCount() - before, c.clicks);
        EXPECT_FALSE(button->pressed());
    }
}

// Quick taps overlap: the next finger lands in the frame the last one lifts in, or several
// land and lift within one slow frame. Each counts.
TEST_F(Buttons, AFingerLandingAsTheLastLiftsIsTheNextPress) {
    const Vec2 in{100, 100};
    const std::vector<std::vector<Touch>> frames = {
        {{1, in, {}, TouchPhase::Began}},
        {{1, in, {}, TouchPhase::Ended}, {2, in, {}, TouchPhase::Began}},
        {{2, in, {}, TouchPhase::Ended}, {3, in, {}, TouchPhase::Began}},
        {{3, in, {}, TouchPhase::Ended}},
        // Three whole taps inside one slow frame: each lands, then each lifts, a frame later.
        {{4, in, {}, TouchPhase::Began}, {5, in, {}, TouchPhase::Began}, {6, in, {}, TouchPhase::Began}},
        {{4, in, {}, TouchPhase::Ended}, {5, in, {}, TouchPhase::Ended}, {6, in, {}, TouchPhase::Ended}},
        {},
    };
    for (auto& touches : frames) {
        input.next = touches;
        rt.RunFrame(kDt);
    }
    EXPECT_EQ(button->clickCount(), 6);
}

TEST_F(Buttons, StayAnchoredAtAnyScreenSize) {
    struct Case {
        const char* anchor;
        Vec2 screen;
        ScreenRect expect;  // size 200 x 100 dp, margin 16 dp, 2 pixels per dp
    } cases[] = {
        {"bottomLeft", {1280, 720}, {32, 32, 400, 200}},
        {"topRight", {1280, 720}, {848, 488, 400, 200}},
        {"topRight", {800, 1600}, {368, 1368, 400, 200}},
        {"bottom", {1000, 500}, {332, 32, 400, 200}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.anchor) + " on " + std::to_string(int(c.screen.x)) + "x" + std::to_string(int(c.screen.y)));
        rt.SetScreenSize(c.screen);
        button->anchor = c.anchor;
        button->HandleEnable();
        ScreenRect r = button->rect();
        EXPECT_FLOAT_EQ(r.x, c.expect.x);
        EXPECT_FLOAT_EQ(r.y, c.expect.y);
        EXPECT_FLOAT_EQ(r.width, c.expect.width);
        EXPECT_FLOAT_EQ(r.height, c.expect.height);
    }
    // Never smaller than a fingertip, whatever the scene asks for.
    button->size = {10, 10};
    EXPECT_NEAR(button->rect().height, Button::kMinTouchDp * 2, 1e-3f);
}

TEST_F(Navigation, ATapOnAButtonAlsoReachesTheKeyUnderIt) {
    // The navigation button moved over A4, in the mini PlayScene.
    WriteText(dir / "OrbitView.json", MiniScene("OrbitView").dump());
    WriteText(dir / "PlayScene.json", MiniScene("PlayScene").dump());
    UseScenes(dir.string(), "PlayScene");
    Run(1);
    Vec2 key = *ScreenPointOfObject(*rt.scene(), "AOct4Note");
    Button& b = *Find("OrbitViewButton").FindComponent<Button>();
    b.anchor = "bottomLeft";
    b.size = {60, 60};
    b.margin = {key.x - 30, key.y - 30};
    b.HandleEnable();
    ASSERT_TRUE(b.rect().Contains(key));
    UseScript("0 tap OrbitViewButton\n");
    Run(1);
    rt.BeginFrame(kDt);  // the finger lifts: the button fires before the frame ends
    EXPECT_EQ(b.clickCount(), 1);
    rt.EndFrame();
    EXPECT_EQ(rt.scene()->name(), "OrbitView");
    // The key's component heard the same finger in the frame it landed.
    EXPECT_EQ(log.Count("AOct4Note"), 1u);
}

// A scene control may show the banner: the advert manager's Display_Banner is bindable.
TEST_F(Navigation, AButtonBoundToDisplayBannerShowsTheHeldBanner) {
    Json play = MiniScene("PlayScene");
    play["objects"].push_back({{"name", "AD Manager"}, {"components", {{{"type", "ADManager"}}}}});
    play["objects"].push_back({{"name", "ShowAdButton"},
                               {"components",
                                {{{"type", "Button"}, {"label", "Ad"}, {"anchor", "bottomLeft"}, {"clickObject", "AD Manager"},
                                  {"clickComponent", "ADManager"}, {"clickOperation", "Display_Banner"}}}}});
    WriteText(dir / "PlayScene.json", play.dump());
    WriteText(dir / "OrbitView.json", MiniScene("OrbitView").dump());
    rt.ads().SetMode(ads::FillMode::Fill);
    rt.ads().SetLoadDelay(3600);  // loads wait: the banner is shown only by the button
    UseScenes(dir.string(), "PlayScene");
    Run(1);
    auto views = rt.ads().views();
    ASSERT_EQ(views.size(), 1u);
    EXPECT_EQ(rt.ads().showCount(*views[0]), 0);
    UseScript("0 tap ShowAdButton\n");
    Run(3);
    EXPECT_EQ(rt.ads().showCount(*views[0]), 1);
    rt.ads().HurryPendingLoads();
    ASSERT_TRUE(rt.ads().WaitUntilIdle());
    EXPECT_EQ(rt.ads().shownView(), views[0]);
    EXPECT_EQ(rt.scene()->name(), "PlayScene");
    EXPECT_EQ(log.ErrorCount(), 0u);
}

TEST_F(Navigation, ABindingToSomethingThatIsNotThereIsALoadError) {
    struct Case {
        const char* field;
        const char* value;
        const char* message;
    } cases[] = {
        {"clickObject", "Nowhere", "field 'clickObject': no object 'Nowhere'"},
        {"clickComponent", "OrbitScene", "has no component 'OrbitScene'"},
        {"clickOperation", "quit", "has no operation 'quit' (it has playGame, back)"},
        {"anchor", "middle", "unknown anchor 'middle'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.field);
        Json play = MiniScene("PlayScene");
        for (auto& o : play["objects"])
            if (o["name"] == "OrbitViewButton") o["components"][1][c.field] = c.value;
        UseMiniScenes("OrbitView");
        Ref<SceneObject> old(&Find("BackButton"));
        try {
            OpenSceneText(rt, play.dump(), "play.json", options);
            ADD_FAILURE() << "loaded";
        } catch (const SceneFileError& e) {
            const std::string what = e.what();
            EXPECT_NE(what.find("object 'OrbitViewButton', component 'Button'"), std::string::npos) << what;
            EXPECT_NE(what.find(c.message), std::string::npos) << what;
        }
        EXPECT_TRUE(old.Exists());
    }
}

}  // namespace
}  // namespace tp::testing

namespace tp::testing {
namespace {

// A button that stands in for a key: the input reports the key held from the frame after
// the finger lands until the frame after it lifts or slides off, and a disabled button lets go.
TEST_F(Buttons, HoldAKeyForAsLongAsAFingerHoldsThem) {
    button->holdKey = "Space";
    button->HandleEnable();
    const Vec2 in{100, 100}, out{600, 100};
    struct Step {
        std::vector<Touch> touches;
        bool held;  // Space in this frame's snapshot: the press of the frame before
    } steps[] = {
        {{{3, in, {}, TouchPhase::Began}}, false},
        {{{3, in, {}, TouchPhase::Stationary}}, true},
        {{{3, in, {}, TouchPhase::Ended}}, true},
        {{}, false},
        {{{5, in, {}, TouchPhase::Began}}, false},
        {{{5, out, {}, TouchPhase::Moved}}, true},
        {{{5, in, {}, TouchPhase::Moved}}, false},  // slid off: no longer held, even back inside
        {{{5, in, {}, TouchPhase::Ended}}, false},
    };
    int i = 0;
    for (const Step& s : steps) {
        SCOPED_TRACE("frame " + std::to_string(i++));
        input.next = s.touches;
        rt.BeginFrame(kDt);
        EXPECT_EQ(rt.input().IsKeyHeld(Key::Space), s.held);
        rt.EndFrame();
    }
    input.next = {{4, in, {}, TouchPhase::Began}};
    rt.RunFrame(kDt);
    button->SetEnabled(false);
    rt.RunFrame(kDt);
    EXPECT_FALSE(rt.input().IsKeyHeld(Key::Space));
}

}  // namespace
}  // namespace tp::testing

namespace tp::testing {
namespace {

// The layout moving under a held finger (a banner appearing above a top-anchored button)
// does not cancel its press.
TEST_F(Buttons, ALayoutChangeUnderTheFingerKeepsThePress) {
    button->anchor = "topLeft";
    button->HandleEnable();
    const Vec2 at = button->rect().center();
    input.next = {{9, at, {}, TouchPhase::Began}};
    rt.RunFrame(kDt);
    rt.SetScreenSize(rt.screenSize() - Vec2{0, 100});  // the button moves 100 px down
    ASSERT_FALSE(button->rect().Contains(at));
    input.next = {{9, at, {}, TouchPhase::Ended}};
    rt.RunFrame(kDt);
    EXPECT_EQ(button->clickCount(), 1);
}

}  // namespace
}  // namespace tp::testing
