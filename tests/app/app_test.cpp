// The app end to end, headless: scene file, scripted taps, offscreen rendering, recording.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <set>
#include <stdexcept>
#include <sstream>

#include <nlohmann/json.hpp>

#include "app/app.h"
#include "app/options.h"
#include "app/components.h"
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

struct TempDir {
    fs::path path;
    TempDir() {
        path = fs::temp_directory_path() / ("touchpiano-test-" + std::to_string(::getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(path);
        fs::create_directories(path);
    }
    ~TempDir() { fs::remove_all(path); }
    std::string operator/(const std::string& name) const { return (path / name).string(); }
};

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

    // Where the same scene puts the keys on screen.
    Runtime rt;
    RegisterSystemComponents(rt.registry());
    SceneLoadOptions lo;
    lo.loadClips = false;
    LoadSceneFile(rt, std::string(TP_SOURCE_DIR) + "/scenes/PlayScene.json", lo);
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
