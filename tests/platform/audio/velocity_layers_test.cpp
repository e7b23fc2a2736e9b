/*
 * Checks that a note and a velocity are turned into a clip, a playback rate and a gain as a layer
 * manifest prescribes. Three tests build a small manifest in a temporary folder, with one tone
 * copied under four names, and the last reads the committed recordings. Open parses and validates
 * the manifest only; clips are decoded by LoadAll or by repeated LoadStep calls, and until then
 * Pick returns no clip. Errors therefore arrive in two ways: through Open's string for a bad
 * manifest, and through the object's own error() for a clip that will not load.
 */
#include "platform/audio/velocity_layers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <string>

#include "keyboard/key_catalogue.h"
#include "platform/audio/clip_loader.h"
#include "tests/platform/audio/audio_test_util.h"

namespace tp {
namespace {

using Json = nlohmann::ordered_json;
const std::string kTone = std::string(TP_AUDIO_TEST_DATA) + "/tone_48k_mono.ogg";
const std::string kCommitted = std::string(TP_RECORDINGS_DIR) + "/layers/manifest.json";

// Converts an amplitude ratio to decibels, so a factor of 10 gives 20 dB and a half gives about -6
// dB. A silent clip's 0 would give minus infinity.
double DbOf(double x) { return 20 * std::log10(x); }

// Takes the largest absolute value over all stored samples, so in a clip with several channels the
// loudest channel decides. An empty clip gives 0.
float Peak(const AudioClip& clip) {
    float peak = 0;
    for (size_t i = 0; i < clip.samples.size(); i++) peak = std::max(peak, std::fabs(clip.Sample(i)));
    return peak;
}

// Two points (C4, E4), two layers; the curve rises 40 dB linearly from velocity 1 to 127.
Json SmallManifest() {
    // Entry v - 1 holds the level for velocity v: -40 dB for 1, -20 dB for 64 and 0 dB for 127.
    // The bad-manifest cases depend on this offset when they edit an entry by index.
    Json curve = Json::array();
    for (int v = 1; v <= 127; v++) curve.push_back(-40.0 + 40.0 * (v - 1) / 126);
    // Files and gains are parallel to points, one entry per point in each layer. The two velocity
    // ranges meet at 64 and 65 and together cover 1 to 127.
    return Json{{"points", {60, 64}},
                {"velocityDb", curve},
                {"touchVelocity", 70},
                {"layers",
                 {Json{{"velocities", {1, 64}}, {"files", {"soft_c.ogg", "soft_e.ogg"}}, {"gains", {0.5, 0.25}}},
                  Json{{"velocities", {65, 127}}, {"files", {"loud_c.ogg", "loud_e.ogg"}}, {"gains", {1.0, 0.8}}}}}};
}

// Owns the folder the manifest and clips live in. It has to outlive any loading, because the clips
// are read after Open has returned.
struct Fixture {
    testing::TempDir dir;
    std::string Write(const Json& manifest, bool withClips = true) {
        if (withClips)
            for (const char* name : {"soft_c.ogg", "soft_e.ogg", "loud_c.ogg", "loud_e.ogg"})
                std::filesystem::copy_file(kTone, dir / name, std::filesystem::copy_options::overwrite_existing);
        const std::string path = dir / "manifest.json";
        // The stream is a temporary, so it is flushed and closed at the end of this statement,
        // before a caller opens the path.
        std::ofstream(path) << manifest.dump();
        return path;
    }
};

TEST(VelocityLayers, PicksTheNearestPointAndTheLayerByVelocity) {
    Fixture f;
    std::string error;
    auto layers = VelocityLayers::Open(f.Write(SmallManifest()), error);
    ASSERT_TRUE(layers) << error;
    EXPECT_TRUE(layers->Pick(60, 64).clip == nullptr);  // not loaded yet
    ASSERT_TRUE(layers->LoadAll()) << layers->error();
    EXPECT_EQ(layers->touchVelocity(), 70);
    // Returns a bare pointer for identity checks only; the clip stays alive because layers holds
    // it.
    const auto clip = [&](int note, int velocity) { return layers->Pick(note, velocity).clip.get(); };
    // All four files have the same sound, so only the pointer or the name can show which one was
    // picked.
    const AudioClip* softC = clip(60, 1);
    const AudioClip* softE = clip(64, 1);
    const AudioClip* loudC = clip(60, 127);
    const AudioClip* loudE = clip(64, 127);
    ASSERT_TRUE(softC && softE && loudC && loudE);
    EXPECT_EQ(softC->name, "soft_c");
    EXPECT_EQ(loudE->name, "loud_e");

    struct Case {
        int note, velocity;
        const AudioClip* clip;
        int semitones;  // from the point
        double gain;
    };
    // The curve falls 63 steps of 40/126 dB from velocity 64 to 1, which is 20 dB, so this factor
    // is 0.1 and velocity 1 plays at 0.5 * 0.1 = 0.05.
    const double softBelow = std::pow(10.0, -40.0 * 63 / 126 / 20);  // velocity 1 against the soft layer's top (64)
    const Case cases[] = {
        {60, 64, softC, 0, 0.5},           // a layer's top velocity plays at its gain
        {61, 64, softC, 1, 0.5},           // one above the point
        {62, 64, softC, 2, 0.5},           // halfway: the lower point
        {63, 127, loudE, -1, 0.8},         // below the upper point, loudest
        {66, 65, loudE, 2, 0.8 * std::pow(10.0, -40.0 * 62 / 126 / 20)},  // bottom of the loud layer
        {60, 1, softC, 0, 0.5 * softBelow},
        {60, 0, softC, 0, 0.5 * softBelow},      // velocities clamp to 1..127
        {60, 300, loudC, 0, 1.0},
        {57, 100, nullptr, 0, 0},          // three semitones from any point
        {67, 100, nullptr, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "note " << c.note << " velocity " << c.velocity);
        const NoteSample s = layers->Pick(c.note, c.velocity);
        EXPECT_EQ(s.clip.get(), c.clip);
        if (!c.clip) continue;
        // A semitone is a factor of 2^(1/12): two above the point play at about 1.122 times the
        // speed, one below at about 0.944.
        EXPECT_NEAR(s.rate, std::exp2(c.semitones / 12.0), 1e-6);
        EXPECT_NEAR(s.gain, c.gain, 1e-5);
    }
}

// A broken manifest or a missing clip: an error naming the file and what in it, never a crash.
TEST(VelocityLayers, BadManifestsAndClipsAreNamed) {
    struct Case {
        const char* name;
        // A null edit selects the truncated JSON text written in the loop instead of a changed
        // manifest.
        std::function<void(Json&)> edit;
        const char* expected;  // in the message, beside the manifest's path
        // Set where the manifest itself is valid, so Open must succeed and the error must come
        // from LoadAll.
        bool failsAtLoad = false;
    };
    // An error names the entry where a rule first breaks. Raising velocityDb[5] to 0 dB leaves
    // entry 6, at about -38 dB, below its predecessor, so 6 is named. A layer starting at 70 after
    // one ending at 64 is told that 65 was expected.
    const Case cases[] = {
        {"not JSON", nullptr, "bad JSON"},
        {"points missing", [](Json& m) { m.erase("points"); }, "field 'points': missing"},
        {"points falling", [](Json& m) { m["points"] = {64, 60}; }, "field 'points[1]': not above"},
        {"note out of range", [](Json& m) { m["points"][0] = 200; }, "field 'points[0]': 200 is outside 0..127"},
        {"curve too short", [](Json& m) { m["velocityDb"].erase(0); }, "field 'velocityDb': has 126 entries"},
        {"curve not rising", [](Json& m) { m["velocityDb"][5] = 0; }, "field 'velocityDb[6]'"},
        {"gains of another length", [](Json& m) { m["layers"][1]["gains"] = {1.0}; },
         "field 'layers[1].gains': has 1 entries, expected 2"},
        {"gain of zero", [](Json& m) { m["layers"][0]["gains"][1] = 0; }, "field 'layers[0].gains[1]'"},
        {"a gap in the ranges", [](Json& m) { m["layers"][1]["velocities"] = {70, 127}; },
         "field 'layers[1].velocities': starts at 70, expected 65"},
        {"ranges short of 127", [](Json& m) { m["layers"][1]["velocities"] = {65, 120}; }, "end at 120"},
        {"a path for a file", [](Json& m) { m["layers"][0]["files"][0] = "../x.ogg"; },
         "field 'layers[0].files[0]': '../x.ogg' is not a plain file name"},
        {"a layer that is a number", [](Json& m) { m["layers"][0] = 3; }, "field 'layers[0]': not an object"},
        {"a missing clip", [](Json& m) { m["layers"][1]["files"][1] = "gone.ogg"; }, "gone.ogg", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        Json manifest = SmallManifest();
        std::string path;
        if (c.edit) {
            c.edit(manifest);
            path = f.Write(manifest);
        } else {
            path = f.Write(manifest);
            // Reopening the file truncates it, so the valid manifest just written is replaced by
            // JSON that stops in the middle of an array.
            std::ofstream(path) << "{\"points\": [60,";
        }
        std::string error;
        auto layers = VelocityLayers::Open(path, error);
        if (c.failsAtLoad) {
            ASSERT_TRUE(layers) << error;
            EXPECT_FALSE(layers->LoadAll());
            error = layers->error();
            // Note 60 at velocity 100 needs loud_c.ogg, which does exist; one missing clip still
            // leaves nothing to pick.
            EXPECT_TRUE(layers->Pick(60, 100).clip == nullptr);
        } else {
            EXPECT_FALSE(layers);
        }
        EXPECT_NE(error.find(path), std::string::npos) << error;
        EXPECT_NE(error.find(c.expected), std::string::npos) << error;
    }
    std::string error;
    EXPECT_FALSE(VelocityLayers::Open("/nonexistent/manifest.json", error));
    EXPECT_NE(error.find("/nonexistent/manifest.json"), std::string::npos) << error;
}

// Decoding a piece at a time gives the same clips as at once, one clip a call at most.
TEST(VelocityLayers, LoadsInSteps) {
    Fixture f;
    std::string error;
    auto stepped = VelocityLayers::Open(f.Write(SmallManifest()), error);
    auto whole = VelocityLayers::Open(f.dir / "manifest.json", error);
    ASSERT_TRUE(stepped && whole) << error;
    int calls = 0;
    while (!stepped->LoadStep(2048)) calls++;
    // Counts only the calls that returned false. With at most one clip finished per call, four
    // clips cannot be done in fewer.
    EXPECT_GE(calls, 4);
    EXPECT_TRUE(stepped->loaded());
    ASSERT_TRUE(whole->LoadAll());
    // Compares the sample values, since the two objects decoded their own copies.
    EXPECT_EQ(stepped->Pick(64, 127).clip->samples, whole->Pick(64, 127).clip->samples);
    EXPECT_EQ(stepped->sampleBytes(), whole->sampleBytes());
}

// The committed set: every key has a sample within two semitones at every velocity, louder
// (in peak) at every higher velocity; C4's five velocities span 20 dB; each key's own clip
// (the touch path's) sounds as the layers do at the touch velocity.
TEST(VelocityLayers, TheCommittedSetIsLouderAtEveryHigherVelocityForEveryKey) {
    std::string error;
    auto layers = VelocityLayers::Open(kCommitted, error);
    ASSERT_TRUE(layers) << error;
    ASSERT_TRUE(layers->LoadAll()) << layers->error();
    EXPECT_GE(layers->layerCount(), 8);
    // Keeps one peak per clip, as the loop below asks for the same few clips at 127 velocities for
    // every key and scanning the samples each time would be slow.
    std::map<const AudioClip*, float> peaks;
    auto loudness = [&](const NoteSample& s) {
        auto [it, fresh] = peaks.try_emplace(s.clip.get(), 0.0f);
        if (fresh) it->second = Peak(*s.clip);
        return s.gain * it->second;
    };
    for (int key = 0; key < keyboard::kKeyCount; key++) {
        const int note = keyboard::MidiNote(key);
        SCOPED_TRACE(keyboard::kKeyNames[size_t(key)]);
        // Starting from 0 with a strict comparison also requires velocity 1 to be audible.
        double previous = 0;
        for (int v = 1; v <= 127; v++) {
            const NoteSample s = layers->Pick(note, v);
            ASSERT_TRUE(s.clip) << "velocity " << v;
            ASSERT_GE(s.rate, std::exp2(-2 / 12.0) - 1e-6);
            ASSERT_LE(s.rate, std::exp2(2 / 12.0) + 1e-6);
            const double level = loudness(s);
            ASSERT_GT(level, previous) << "velocity " << v;
            previous = level;
        }
        // The key's own clip is the touch velocity's sample, resampled offline.
        const ClipLoad own = LoadClip(std::string(TP_RECORDINGS_DIR) + "/" + std::string(keyboard::kKeyNames[size_t(key)]) + ".ogg");
        ASSERT_TRUE(own.ok()) << own.error;
        // Resampling can shift a peak slightly, so the two may differ by 1 dB, about 12 percent in
        // amplitude.
        EXPECT_NEAR(DbOf(Peak(*own.clip)), DbOf(loudness(layers->Pick(note, layers->touchVelocity()))), 1.0);
    }
    std::vector<double> c4;
    for (const int v : {20, 50, 80, 100, 127}) c4.push_back(DbOf(loudness(layers->Pick(60, v))));
    for (size_t i = 1; i < c4.size(); i++) EXPECT_GT(c4[i], c4[i - 1]);
    EXPECT_GE(c4.back() - c4.front(), 20.0);
}

}  // namespace
}  // namespace tp
