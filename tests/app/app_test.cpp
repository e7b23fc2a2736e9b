// The app end to end, headless: scene file, scripted taps, offscreen rendering, recording.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <set>
#include <stdexcept>
#include <sstream>

#include <nlohmann/json.hpp>

#include "support/temp_dir.h"

#include "app/app.h"
#include "app/options.h"
#include "app/components.h"
#include "app/framing.h"
#include "app/scene_drawing.h"
#include "platform/ads/banner_client.h"
#include "platform/render/render_test_support.h"
#include "platform/assets/scene_file.h"
#include "platform/physics/collider_bounds.h"
#include "platform/render/image.h"
#include "platform/scene/camera.h"
#include "platform/scene/registry.h"
#include "platform/scene/runtime.h"
#include "platform/scene/scene.h"

namespace fs = std::filesystem;

namespace tp::app {
namespace {

using tp::testing::TempDir;

std::string Write(const std::string& path, const std::string& text) {
    std::ofstream(path) << text;
    return path;
}

Options Headless(const TempDir& dir) {
    Options o;
    o.headless = true;
    o.dataDir = dir / "data";
    o.logPath = dir / "log.txt";
    return o;
}

std::vector<std::string> Lines(const std::string& path) {
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
}

float HingeAngle(const std::string& dumpPath, const std::string& object) {
    auto j = nlohmann::json::parse(std::ifstream(dumpPath));
    for (auto& o : j["objects"])
        if (o["name"] == object) return o["hinge_angle"].get<float>();
    ADD_FAILURE() << object << " not in " << dumpPath;
    return NAN;
}

// Mono samples of a 16-bit stereo WAV written by the recorder.
std::vector<float> ReadWav(const std::string& path, int& rate) {
    std::ifstream in(path, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), {});
    EXPECT_GT(bytes.size(), 44u);
    std::memcpy(&rate, bytes.data() + 24, 4);
    std::vector<float> mono;
    for (size_t i = 44; i + 3 < bytes.size(); i += 4) {
        int16_t l, r;
        std::memcpy(&l, &bytes[i], 2);
        std::memcpy(&r, &bytes[i + 2], 2);
        mono.push_back((l + r) / 65536.0f);
    }
    return mono;
}

float Power(const std::vector<float>& s, size_t from, size_t n, float hz, int rate) {
    double re = 0, im = 0;
    for (size_t i = 0; i < n && from + i < s.size(); ++i) {
        double a = 2 * M_PI * hz * double(i) / rate;
        re += s[from + i] * std::cos(a);
        im += s[from + i] * std::sin(a);
    }
    return float(re * re + im * im);
}

TEST(App, ScriptedTapPlaysTheKeyWithItsOwnNote) {
    TempDir dir;
    Options o = Headless(dir);
    o.scriptPath = Write(dir / "tap.txt", "0 tap AOct4Note\n");
    o.recordAudioPath = dir / "a4.wav";
    o.frames = 2;
    o.dumpScenePath = dir / "pressed.json";
    ASSERT_EQ(tp::app::Run(o), 0);
    auto log = Lines(o.logPath);
    EXPECT_EQ(std::count(log.begin(), log.end(), "AOct4Note"), 88);
    EXPECT_GT(HingeAngle(o.dumpScenePath, "AOct4Note"), 0.5f) << "the key dips";
    EXPECT_NEAR(HingeAngle(o.dumpScenePath, "GOct4Note"), 0, 0.01f) << "and only that key";

    o.frames = 60;
    o.dumpScenePath = dir / "rest.json";
    ASSERT_EQ(tp::app::Run(o), 0);
    EXPECT_NEAR(HingeAngle(o.dumpScenePath, "AOct4Note"), 0, 0.1f) << "back at rest";

    int rate = 0;
    auto samples = ReadWav(o.recordAudioPath, rate);
    ASSERT_EQ(rate, 48000);
    EXPECT_NEAR(samples.size(), 48000u, 2u) << "60 frames of 1/60 s";
    // A4 is 440 Hz: far stronger there than a semitone either side.
    float a4 = Power(samples, 2400, 16384, 440, rate);
    EXPECT_GT(a4, 20 * Power(samples, 2400, 16384, 415.3f, rate));
    EXPECT_GT(a4, 20 * Power(samples, 2400, 16384, 466.2f, rate));
}

// A finger that lands and lifts between two frames (a quick tap on a slow frame) presses
// the key it landed on: every key component sees it begin.
TEST(App, ATouchThatBeginsAndEndsInOneFramePlaysItsKey) {
    TempDir dir;
    Runtime rt;
    RegisterSystemComponents(rt.registry());
    SceneLoadOptions lo;
    lo.loadClips = false;
    OpenSceneFile(rt, std::string(TP_SOURCE_DIR) + "/scenes/PlayScene.json", lo);
    rt.RunFrame(1.0f / 60);
    auto b = ColliderBounds(*rt.scene()->Find("AOct4Note"));
    Vec3 s = rt.scene()->mainCamera()->ScreenPointOf({(b->min.x + b->max.x) / 2, b->max.y, b->min.z + (b->max.z - b->min.z) * 0.15f});
    const std::string at = std::to_string(s.x) + " " + std::to_string(s.y);

    Options o = Headless(dir);
    o.scriptPath = Write(dir / "quick.txt", "3 touch 1 began " + at + "\n3 touch 1 ended " + at + "\n");
    o.frames = 6;
    ASSERT_EQ(tp::app::Run(o), 0);
    auto log = Lines(o.logPath);
    EXPECT_EQ(std::count(log.begin(), log.end(), "AOct4Note"), 88);
}

// The dump says how the view was framed: on a phone for a finger, on the desktop default for
// the whole keyboard.
TEST(App, TheSceneDumpListsTheFraming) {
    TempDir dir;
    struct Case {
        std::vector<std::string> args;
        float keyWidthMm, pixelsPerDp;
        bool whole;
    };
    for (const Case& c : {Case{{"--size", "1830x824", "--dpi", "320", "--key-width", "10"}, 10, 2, false},
                          Case{{}, 0, 1, true}}) {
        std::vector<std::string> args = c.args;
        Options o = ParseOptions(args);
        o.headless = true;
        o.dataDir = dir / "data";
        o.frames = 2;
        o.dumpScenePath = dir / "framed.json";
        ASSERT_EQ(tp::app::Run(o), 0);
        auto f = nlohmann::json::parse(std::ifstream(o.dumpScenePath))["framing"];
        SCOPED_TRACE(f.dump());
        EXPECT_EQ(f["key_width_target_mm"].get<float>(), c.keyWidthMm);
        EXPECT_EQ(f["pixels_per_dp"].get<float>(), c.pixelsPerDp);
        EXPECT_EQ(f["whole_keyboard"].get<bool>(), c.whole);
        if (!c.whole) {
            EXPECT_NEAR(f["white_key_mm"].get<float>(), 10, 0.2f);
        }
        EXPECT_GT(f["distance"].get<float>(), 0.6f);
        EXPECT_GT(f["pan_speed"].get<float>(), 0);
        EXPECT_NEAR(f["zoom_rate"].get<float>(), 10 / c.pixelsPerDp, 1e-4f);
        EXPECT_NEAR(f["x_speed"].get<float>(), 5 / c.pixelsPerDp, 1e-4f);
        EXPECT_NEAR(f["y_speed"].get<float>(), 5 / c.pixelsPerDp, 1e-4f);
    }
}

TEST(App, DrawsWhiteAndBlackKeysWhereTheMainCameraSeesThem) {
    TempDir dir;
    Options o = Headless(dir);
    o.frames = 3;
    o.screenshotPath = dir / "shot.png";
    ASSERT_EQ(tp::app::Run(o), 0);
    render::Image shot;
    std::string error;
    ASSERT_TRUE(render::ReadPng(o.screenshotPath, shot, &error)) << error;
    ASSERT_EQ(shot.width, 1280);
    ASSERT_EQ(shot.height, 720);

    // Where the same scene, framed as the app frames it (offscreen: the whole keyboard), puts
    // the keys on screen.
    Runtime rt;
    RegisterSystemComponents(rt.registry());
    SceneLoadOptions lo;
    lo.loadClips = false;
    OpenSceneFile(rt, std::string(TP_SOURCE_DIR) + "/scenes/PlayScene.json", lo);
    ViewFraming framing;
    framing.BeforeFrame(rt, {{1280, 720}, 1, ads::kBannerHeightDp, 0});
    rt.RunFrame(1.0f / 60);
    Camera& cam = *rt.scene()->mainCamera();
    auto brightness = [&](const std::string& key, float alongZ) {
        // A point on the key's top face, `alongZ` of the way from its front (0) to back (1).
        auto b = ColliderBounds(*rt.scene()->Find(key));
        Vec3 p{(b->min.x + b->max.x) / 2, b->max.y, b->min.z + (b->max.z - b->min.z) * alongZ};
        Vec3 s = cam.ScreenPointOf(p);
        int x = int(s.x), y = shot.height - 1 - int(s.y);  // the image's rows run top-down
        const uint8_t* px = shot.Pixel(x, y);
        return (px[0] + px[1] + px[2]) / 3;
    };
    for (const char* white : {"COct4Note", "AOct4Note", "FOct3Note", "BOct5Note"}) EXPECT_GT(brightness(white, 0.15f), 170) << white;
    for (const char* black : {"CSharpOct4Note", "ASharpOct4Note", "FSharpOct3Note"}) EXPECT_LT(brightness(black, 0.5f), 70) << black;
}

// Fill mode draws the first house banner's strip across the top; fail and off draw none.
// A key tapped while the banner shows still plays (the tap is aimed, and the ray cast,
// through the camera's view below the banner).
TEST(App, FillModeShowsABannerStripAtTheTopAndTheKeysStayPlayable) {
    TempDir dir;
    for (const char* mode : {"fill", "fail", "off"}) {
        SCOPED_TRACE(mode);
        Options o = Headless(dir);
        o.ads = mode;
        o.frames = 90;  // the client answers 0.25 s after the first frame
        o.scriptPath = Write(dir / "tap.txt", "85 tap AOct4Note\n");
        o.screenshotPath = dir / "shot.png";
        o.dumpScenePath = dir / "dump.json";
        ASSERT_EQ(tp::app::Run(o), 0);
        auto log = Lines(o.logPath);
        EXPECT_EQ(std::count(log.begin(), log.end(), "AOct4Note"), 88);
        // The dump gives the top-anchored button where it was drawn and tapped: below the banner.
        bool found = false;
        const auto dump = nlohmann::json::parse(std::ifstream(o.dumpScenePath));
        for (auto& obj : dump["objects"])
            if (obj["name"] == "OrbitViewButton") {
                found = true;
                auto rect = obj["button"]["rect"];
                const float top = rect[1].get<float>() + rect[3].get<float>();
                EXPECT_NEAR(720 - top, std::string(mode) == "fill" ? 50 + 16 : 16, 0.5f) << "top edge " << top;
            }
        EXPECT_TRUE(found);

        render::Image shot;
        std::string error;
        ASSERT_TRUE(render::ReadPng(o.screenshotPath, shot, &error)) << error;
        const uint8_t* top = shot.Pixel(1200, 10);  // the strip's right end, clear of its text
        const uint8_t* below = shot.Pixel(1200, 60);
        bool strip = std::abs(top[0] - 0x1E) < 8 && std::abs(top[1] - 0x5A) < 8 && std::abs(top[2] - 0xA8) < 8;
        EXPECT_EQ(strip, std::string(mode) == "fill") << int(top[0]) << " " << int(top[1]) << " " << int(top[2]);
        EXPECT_FALSE(std::abs(below[2] - 0xA8) < 8 && std::abs(below[0] - 0x1E) < 8) << "50 pixels high at density 1";
    }
}

Vec3 ObjectPosition(const std::string& path, const std::string& object) {
    auto j = nlohmann::json::parse(std::ifstream(path));
    for (auto& o : j["objects"])
        if (o["name"] == object) return {o["position"][0].get<float>(), o["position"][1].get<float>(), o["position"][2].get<float>()};
    ADD_FAILURE() << object << " not in " << path;
    return {};
}

// In OrbitView, "Vertical" held at 1 for three seconds walks the visitor 3 to 6.2 units (the
// cap of 2 a second, less the start), 6 to 12.4 with Left Shift held; the main camera stays.
TEST(App, OrbitViewVisitorWalksAndRunsOnTheVerticalAxis) {
    TempDir dir;
    const std::string sceneFile = std::string(TP_SOURCE_DIR) + "/scenes/OrbitView.json";
    const Vec3 start = ObjectPosition(sceneFile, "Visitor");
    const Vec3 cameraStart = ObjectPosition(sceneFile, "Main Camera");
    struct Case {
        const char* script;
        float min, max;
    };
    for (Case c : {Case{"0 axis \"Vertical\" 1\n", 3, 6.2f},
                   Case{"0 axis \"Vertical\" 1\n0 key down LeftShift\n", 6, 12.4f}}) {
        SCOPED_TRACE(c.script);
        Options o = Headless(dir);
        o.scene = "OrbitView";
        o.scriptPath = Write(dir / "walk.txt", c.script);
        o.frames = 180;  // three seconds at 1/60
        o.dumpScenePath = dir / "walked.json";
        ASSERT_EQ(tp::app::Run(o), 0);
        Vec3 end = ObjectPosition(o.dumpScenePath, "Visitor");
        float moved = Distance(start, end);
        EXPECT_GE(moved, c.min);
        EXPECT_LE(moved, c.max);
        EXPECT_GT(end.x - start.x, 0.99f * moved) << "straight ahead, along +x";
        EXPECT_LT(Distance(ObjectPosition(o.dumpScenePath, "Main Camera"), cameraStart), 0.01f);
    }
}

// On a touch screen: a finger on the stick in the lower-left corner walks the visitor, a
// drag that starts in the inset view turns it, and neither finger orbits the main camera.
TEST(App, TouchStickWalksTheVisitorAndAnInsetDragTurnsIt) {
    TempDir dir;
    const std::string sceneFile = std::string(TP_SOURCE_DIR) + "/scenes/OrbitView.json";
    Options o = Headless(dir);
    o.scene = "OrbitView";
    // Stick centre at (127, 127) with radius 79 on 1280 x 720; the inset spans x 883 to 1254.
    o.scriptPath = Write(dir / "touch.txt",
                         "0 touch 1 began 127 127\n1 touch 1 moved 127 206\n90 touch 1 ended 127 206\n"
                         "100 touch 2 began 1000 100\n101 touch 2 moved 1100 100\n102 touch 2 ended 1100 100\n");
    o.frames = 110;
    o.dumpScenePath = dir / "after.json";
    ASSERT_EQ(tp::app::Run(o), 0);
    Vec3 start = ObjectPosition(sceneFile, "Visitor"), end = ObjectPosition(o.dumpScenePath, "Visitor");
    EXPECT_GT(end.x - start.x, 2) << "stick up: forward, along +x";
    EXPECT_LT(std::fabs(end.z - start.z), 0.05f);
    EXPECT_LT(Distance(ObjectPosition(o.dumpScenePath, "Main Camera"), ObjectPosition(sceneFile, "Main Camera")), 0.01f);
    auto j = nlohmann::json::parse(std::ifstream(o.dumpScenePath));
    for (auto& obj : j["objects"])
        if (obj["name"] == "Visitor") {
            float yaw = 2 * std::atan2(obj["rotation"][1].get<float>(), obj["rotation"][3].get<float>()) * 180 / float(M_PI);
            EXPECT_NEAR(yaw, 90 + 100 * 0.1f * 2, 0.05f) << "100 pixels of drag, 0.1 a pixel, 2 degrees a unit";
        }
    for (auto& line : Lines(o.logPath)) EXPECT_EQ(line.find("error"), std::string::npos) << line;
}

TEST(Options, AudioBufferIsAPowerOfTwoFrom64To4096) {
    EXPECT_EQ(ParseOptions({}).audioBufferFrames, 256);
    for (int frames : {64, 128, 4096}) EXPECT_EQ(ParseOptions({"--audio-buffer", std::to_string(frames)}).audioBufferFrames, frames);
    for (const char* bad : {"32", "100", "8192", "0", "-128", "128.0", "128x", "lots"}) {
        SCOPED_TRACE(bad);
        try {
            ParseOptions({"--audio-buffer", bad});
            ADD_FAILURE() << "accepted";
        } catch (const std::invalid_argument& e) {
            EXPECT_NE(std::string(e.what()).find("--audio-buffer"), std::string::npos) << e.what();
            EXPECT_NE(std::string(e.what()).find(bad), std::string::npos) << e.what();
        }
    }
    EXPECT_THROW(ParseOptions({"--audio-buffer"}), std::invalid_argument);
}

TEST(App, BadInputExitsWithTwoAndNamesIt) {
    TempDir dir;
    struct Case {
        const char* name;
        std::function<void(Options&)> set;
    };
    const std::vector<Case> cases = {
        {"unknown scene", [](Options& o) { o.scene = "NoSuchScene"; }},
        {"broken scene file", [&](Options& o) { o.scene = Write(dir / "broken.json", "{\"scene\": \"X\", \"objects\": [}"); }},
        {"malformed script", [&](Options& o) { o.scriptPath = Write(dir / "bad.txt", "0 tap\n"); }},
        {"unwritable data folder", [](Options& o) { o.dataDir = "/proc/touchpiano"; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Options o = Headless(dir);
        o.frames = 1;
        c.set(o);
        ::testing::internal::CaptureStderr();
        int code = tp::app::Run(o);
        std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(code, 2);
        EXPECT_NE(err.find("touchpiano: "), std::string::npos) << err;
    }
}

}  // namespace
}  // namespace tp::app

namespace tp::app {
namespace {

std::multiset<std::string> DumpedObjects(const std::string& dumpPath, std::string* scene) {
    auto j = nlohmann::json::parse(std::ifstream(dumpPath));
    *scene = j["scene"];
    std::multiset<std::string> names;
    for (auto& o : j["objects"]) names.insert(o["name"].get<std::string>());
    return names;
}

// Ten taps on the on-screen buttons, there and back five times: the dump lists exactly what
// one fresh PlayScene holds, its button included.
TEST(App, TenSceneSwitchesByButtonEndInOneFreshScene) {
    TempDir dir;
    Options fresh = Headless(dir);
    fresh.frames = 2;
    fresh.dumpScenePath = dir / "fresh.json";
    ASSERT_EQ(app::Run(fresh), 0);

    std::string script;
    for (int i = 0; i < 10; ++i) script += std::to_string(2 + i * 4) + (i % 2 ? " tap BackButton\n" : " tap OrbitViewButton\n");
    Options switching = Headless(dir);
    switching.scriptPath = Write(dir / "switch.txt", script);
    switching.dumpScenePath = dir / "switched.json";
    ASSERT_EQ(app::Run(switching), 0);

    std::string freshScene, switchedScene;
    auto expected = DumpedObjects(fresh.dumpScenePath, &freshScene);
    auto got = DumpedObjects(switching.dumpScenePath, &switchedScene);
    EXPECT_EQ(switchedScene, "PlayScene");
    EXPECT_EQ(got, expected);
    EXPECT_EQ(expected.count("OrbitViewButton"), 1u);
    for (auto& line : Lines(dir / "log.txt")) EXPECT_FALSE(line.starts_with("error: ")) << line;
}

}  // namespace
}  // namespace tp::app

namespace tp::app {
namespace {

// On a touch screen the 360° button holds Space: a tap on it writes one panorama.
TEST(App, ATapOnThe360ButtonWritesAPanorama) {
    TempDir dir;
    Options o = Headless(dir);
    o.scriptPath = Write(dir / "pano.txt", "3 tap PanoramaButton\n");
    ASSERT_EQ(app::Run(o), 0);
    EXPECT_TRUE(fs::is_regular_file(dir / "data/Panorama2.jpg"));
    auto log = Lines(o.logPath);
    EXPECT_NE(std::find(log.begin(), log.end(), "wrote " + (dir / "data") + "/Panorama2.jpg (1 frame)"), log.end());
}

// The stand-in frame drawn at start-up (for the driver to compile a frame's programs) leaves
// nothing of itself behind: the target shows what a frame of sky alone shows.
TEST(App, WarmUpLeavesOnlyTheSky) {
    testing::GlHarness gl;
    ASSERT_TRUE(gl.Start(96, 64));
    render::Image warm, sky;
    {
        SceneDrawing drawing(*gl.renderer);
        drawing.WarmUp(nullptr);
        EXPECT_EQ(gl.renderer->Stats().items, 0);
        gl.renderer->ReadPixels(warm);
        gl.renderer->BeginFrame({}, drawing.environment);
        gl.renderer->DrawView(render::View{});
        gl.renderer->ReadPixels(sky);
    }
    ASSERT_EQ(warm.rgba.size(), sky.rgba.size());
    EXPECT_TRUE(warm.rgba == sky.rgba);
}

// The drawing keeps its list of what draws until the scene's components change: each change
// between two frames shows in the next one, settings are read every frame, and a scene made
// in place of a freed one is walked anew (under ASan a stale list would read freed memory).
TEST(SceneDrawing, EveryChangeOfTheScenesComponentsShowsInTheNextFrame) {
    testing::GlHarness gl;
    ASSERT_TRUE(gl.Start(96, 64));
    Runtime rt;
    SceneDrawing drawing(*gl.renderer);
    Scene* scene = &rt.NewScene("First");
    auto add = [&](const char* name) -> MeshRenderer& { return scene->CreateObject(name).AddComponent<MeshRenderer>(); };
    auto items = [&] {
        drawing.Prepare(*scene);
        return gl.renderer->Stats().items;
    };
    MeshRenderer& a = add("A");
    EXPECT_EQ(items(), 1);
    MeshRenderer& b = add("B");
    EXPECT_EQ(items(), 2);
    b.SetEnabled(false);
    EXPECT_EQ(items(), 1);
    b.SetEnabled(true);
    b.mesh = "no such mesh";
    EXPECT_EQ(items(), 1);
    b.mesh = "sphere";
    EXPECT_EQ(items(), 2);
    scene->Destroy(a.object());
    scene->DestroyPending();
    EXPECT_EQ(items(), 1);
    scene = &rt.NewScene("Second");
    EXPECT_EQ(items(), 0);
    add("C");
    EXPECT_EQ(items(), 1);
}

}  // namespace
}  // namespace tp::app
