#include "platform/audio/web/worklet_mixer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <vector>

#include "platform/audio/mixer.h"
#include "tests/platform/audio/audio_test_util.h"

namespace tp {
namespace {

using testing::Tone;

// What the web output does with the app's commands on the worklet path: each clip once under
// an id, then (slot, clip id, volume) into the worklet's module.
struct ToWorklet : Mixer::CommandSink {
    std::map<const AudioClip*, int> ids;
    std::vector<std::shared_ptr<const AudioClip>> held;
    bool Take(int slot, const std::shared_ptr<const AudioClip>& clip, float volume, float rate) override {
        int id = -1;
        if (clip) {
            auto found = ids.find(clip.get());
            if (found == ids.end()) {
                id = int(held.size());
                held.push_back(clip);
                ids[clip.get()] = id;
                int16_t* at = tp_worklet_clip(id, clip->frameCount(), clip->channels, clip->sampleRate);
                std::memcpy(at, clip->samples.data(), clip->samples.size() * sizeof(int16_t));
            } else {
                id = found->second;
            }
        }
        tp_worklet_play(slot, id, volume, rate);
        return true;
    }
    bool TakeDamp(int slot, float seconds) override {
        tp_worklet_damp(slot, seconds);
        return true;
    }
};

// The app's mixer hands everything to the worklet's module and plays nothing itself; the
// module then gives, quantum by quantum, exactly what the same calls give a mixer played
// directly: re-strikes with their fade, a released voice whose slot a new voice takes, a stop,
// a clip at another rate, notes played faster and slower, a damp and a start after it, and the
// limiter over many loud voices.
TEST(WorkletMixer, ReplaysTheAppsCommandsSampleForSampleAsTheMixer) {
    ASSERT_EQ(tp_worklet_init(48000), 1);
    Mixer app, direct;
    ToWorklet sink;
    app.SetCommandSink(&sink);

    const auto low = Tone(220, 0.9f, 0.5), high = Tone(1760, 0.9f, 0.2, true);
    auto other = Tone(660, 0.8f, 0.3);
    other->sampleRate = 44100;
    std::vector<Mixer::VoiceId> a, d;
    auto create = [&] { a.push_back(app.CreateVoice()); d.push_back(direct.CreateVoice()); };
    auto both = [&](auto&& call) { call(app, a); call(direct, d); };
    for (int i = 0; i < 3; i++) create();

    const std::vector<std::function<void()>> frames = {
        [&] { both([&](Mixer& m, auto& v) { m.Play(v[0], low); m.Play(v[1], high, 0.5f); }); },
        [&] { both([&](Mixer& m, auto& v) { m.Play(v[0], low); }); },  // re-strike
        [&] { both([&](Mixer& m, auto& v) { m.ReleaseVoice(v[1]); }); create(); },  // slot 1 again
        [&] { both([&](Mixer& m, auto& v) { m.Play(v[3], other); m.Play(v[2], high); }); },
        [&] { both([&](Mixer& m, auto& v) { m.Stop(v[2]); }); },
        [&] { both([&](Mixer& m, auto& v) { m.Play(v[2], low, 0.8f, 1.12f); m.Play(v[0], other, 1, 0.85f); }); },
        [&] { both([&](Mixer& m, auto& v) { m.Damp(v[2], 0.01f); m.Damp(v[0], 0.3f); }); },
        [&] { both([&](Mixer& m, auto& v) { m.Play(v[2], high, 1, 1.05f); }); },
        [&] {
            for (int i = 0; i < 40; i++) create();
            both([&](Mixer& m, auto& v) { for (size_t i = 4; i < v.size(); i++) m.Play(v[i], i % 2 ? low : high); });
        },
        [] {},
    };
    int64_t quanta = 0, loud = 0;
    for (const auto& frame : frames) {
        frame();
        for (int q = 0; q < 6; q++, quanta++) {
            const float* worklet = tp_worklet_mix(128);
            std::vector<float> expected(256);
            direct.Mix(expected.data(), 128);
            for (int i = 0; i < 256; i++) {
                ASSERT_EQ(worklet[i], expected[i]) << "quantum " << quanta << ", sample " << i;
                loud += expected[i] != 0;
            }
        }
    }
    EXPECT_GT(loud, 0);
    EXPECT_LT(direct.limiterGain(), 1.0f);  // the last frames reached the limiter
    EXPECT_EQ(tp_worklet_active_voices(), direct.activeVoices());
    // The app's own mixer took none of it.
    std::vector<float> own(256, 1.0f);
    app.Mix(own.data(), 128);
    EXPECT_TRUE(std::all_of(own.begin(), own.end(), [](float x) { return x == 0; }));
    EXPECT_EQ(app.activeVoices(), 0);
}

// A sink that declines leaves the mixer as it was: it sees the command and the mixer plays it.
TEST(WorkletMixer, ADecliningSinkOnlyWatches) {
    struct Watch : Mixer::CommandSink {
        std::vector<int> slots;
        bool Take(int slot, const std::shared_ptr<const AudioClip>&, float, float) override {
            slots.push_back(slot);
            return false;
        }
        bool TakeDamp(int slot, float) override {
            slots.push_back(slot);
            return false;
        }
    } watch;
    Mixer watched, plain;
    watched.SetCommandSink(&watch);
    const auto tone = Tone(440, 0.5f, 0.1);
    const Mixer::VoiceId v = watched.CreateVoice(), p = plain.CreateVoice();
    watched.Play(v, tone, 1, 1.1f);
    plain.Play(p, tone, 1, 1.1f);
    std::vector<float> x(512), y(512);
    watched.Mix(x.data(), 256);
    plain.Mix(y.data(), 256);
    EXPECT_EQ(x, y);
    watched.Damp(v, 0.05f);
    plain.Damp(p, 0.05f);
    watched.Mix(x.data(), 256);
    plain.Mix(y.data(), 256);
    EXPECT_EQ(x, y);
    EXPECT_EQ(watch.slots.size(), 2u);
}

}  // namespace
}  // namespace tp
