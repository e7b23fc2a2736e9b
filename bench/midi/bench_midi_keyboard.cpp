// What MIDI play sounds like on the committed PlayScene with its recordings: the real frame
// loop (input, fixed steps, passes, end of frame) at 60 Hz and the mixer pulled for each
// frame's 1/60 s, as the app runs headless with its null output; drawing is left out, it
// changes nothing that is heard. These are figures of sound, not of time.
//
// - BM_WhiteKeyGlissando: the 52 white keys from A0 up, one every 20 ms (so several share
//   a frame), each let up 40 ms after it is struck. A note counts as sounded when taking
//   it out of the glissando changes the mix by at least half the peak that note has on its
//   own: the run is repeated 52 times, once without each note, and compared sample for
//   sample with the whole. Also counted: keys seen to go down.
// - BM_PedalChord88: the pedal down, all 88 keys struck from A0 up 10 ms apart (a pedalled
//   sweep), or all in one frame (no hand can, the worst case), then let up together and 3 s
//   mixed: voices sounding at once, the peak of the mix, samples where the limiter's soft
//   knee bent it (the output stays within (-1, 1) by that knee, so a peak near 1 is the
//   knee at work, not headroom), and the lowest limiter gain.
//
//   bench_midi_keyboard [--benchmark_filter=...]
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "app/components.h"
#include "keyboard/key_catalogue.h"
#include "midi/midi_keyboard.h"
#include "platform/assets/scene_file.h"
#include "platform/audio/audio_source.h"
#include "platform/audio/clip_loader.h"
#include "platform/audio/mixer.h"
#include "platform/audio/velocity_layers.h"
#include "platform/input/input.h"
#include "platform/log/log.h"
#include "platform/physics/hinge_joint.h"
#include "platform/scene/runtime.h"
#include "platform/scene/scene.h"
#include "platform/scene/scene_object.h"

namespace {

const std::string kRoot = TP_SOURCE_DIR;
// TP_BENCH_SHORT set: only the first few notes are taken out in turn (the figures then mean
// nothing; a test sees that the benchmark still runs).
const bool kShort = std::getenv("TP_BENCH_SHORT") != nullptr;
constexpr float kDt = 1.0f / 60;
constexpr int kFrameSamples = tp::Mixer::kDefaultSampleRate / 60;

class FrameInput final : public tp::InputSource {
public:
    std::vector<tp::MidiEvent> midi;
    void Poll(int, const tp::InputFrame&, tp::InputFrame& frame) override {
        frame = tp::InputFrame{};
        frame.midi.swap(midi);
        midi.clear();
    }
};

// A timed MIDI event: `at` in seconds from the start of the run.
struct Timed {
    double at;
    tp::MidiEvent event;
};

struct Run {
    std::vector<float> left;  // the mix's left channel (mono recordings: both the same)
    float peak = 0;
    float minLimiterGain = 1;
    int kneeSamples = 0;
    int maxVoices = 0;
    std::vector<float> maxAngle;  // per key, degrees
};

std::shared_ptr<tp::ClipCache> SharedClips() {
    static auto cache = std::make_shared<tp::ClipCache>();
    return cache;
}

// The committed velocity layers, loaded once, as the app hands them to the runtime.
std::shared_ptr<const tp::VelocityLayers> Layers() {
    static const std::shared_ptr<const tp::VelocityLayers> layers = [] {
        std::string error;
        std::shared_ptr<tp::VelocityLayers> l =
            tp::VelocityLayers::Open(kRoot + "/assets/recordings/layers/manifest.json", error);
        if (!l || !l->LoadAll()) {
            std::fprintf(stderr, "velocity layers: %s\n", l ? l->error().c_str() : error.c_str());
            std::exit(1);
        }
        return l;
    }();
    return layers;
}

// Loads PlayScene afresh, plays `events` at their times for `seconds`, and mixes; with the
// velocity layers as the app plays once they are loaded, or without (the keys' own
// recordings, as before the load ends).
Run Play(const std::vector<Timed>& events, double seconds, bool layers) {
    tp::Runtime rt;
    tp::app::RegisterSystemComponents(rt.registry());
    rt.log().AddSink(std::make_unique<tp::FileLogSink>("/dev/null"));
    FrameInput input;
    rt.SetInputSource(&input);
    tp::SceneLoadOptions load;
    load.assetsRoot = kRoot + "/assets";
    load.clipCache = SharedClips();
    tp::Scene& scene = tp::OpenSceneFile(rt, kRoot + "/scenes/PlayScene.json", load);
    if (layers) rt.SetPianoLayers(Layers());
    std::vector<tp::HingeJoint*> hinges;
    for (auto name : tp::keyboard::kKeyNames) hinges.push_back(scene.Find(name)->FindComponent<tp::HingeJoint>().TryGet());
    Run run;
    run.maxAngle.assign(hinges.size(), 0);
    std::vector<float> buf(2 * kFrameSamples);
    size_t next = 0;
    const int frames = int(std::ceil(seconds * 60));
    for (int f = 0; f < frames; ++f) {
        // Events that arrived before this frame's input poll.
        const double pollAt = double(f) * kDt;
        while (next < events.size() && events[next].at <= pollAt) input.midi.push_back(events[next++].event);
        rt.RunFrame(kDt);
        rt.mixer().Mix(buf.data(), kFrameSamples);
        for (int i = 0; i < kFrameSamples; ++i) {
            const float l = buf[size_t(2 * i)], r = buf[size_t(2 * i + 1)];
            run.left.push_back(l);
            const float a = std::max(std::fabs(l), std::fabs(r));
            run.peak = std::max(run.peak, a);
            if (a > tp::Mixer::kLimiterThreshold) ++run.kneeSamples;
        }
        run.minLimiterGain = std::min(run.minLimiterGain, rt.mixer().limiterGain());
        run.maxVoices = std::max(run.maxVoices, rt.mixer().activeVoices());
        for (size_t k = 0; k < hinges.size(); ++k)
            if (hinges[k]) run.maxAngle[k] = std::max(run.maxAngle[k], hinges[k]->angle());
    }
    return run;
}

float Peak(const std::vector<float>& v) {
    float p = 0;
    for (float x : v) p = std::max(p, std::fabs(x));
    return p;
}

void BM_WhiteKeyGlissando(benchmark::State& state) {
    const int velocity = int(state.range(0));
    const bool layers = state.range(1) != 0;
    std::vector<int> notes;
    for (int i = 0; i < tp::keyboard::kKeyCount; ++i)
        if (!tp::keyboard::IsBlackKey(tp::keyboard::kKeyNames[size_t(i)])) notes.push_back(tp::keyboard::MidiNote(i));
    auto events = [&](int without) {
        std::vector<Timed> e;
        for (size_t i = 0; i < notes.size(); ++i) {
            if (int(i) == without) continue;
            const double at = 0.1 + 0.020 * double(i);
            e.push_back({at, tp::MidiEvent::NoteOnEvent(uint8_t(notes[i]), uint8_t(velocity))});
            e.push_back({at + 0.040, tp::MidiEvent::NoteOffEvent(uint8_t(notes[i]))});
        }
        std::stable_sort(e.begin(), e.end(), [](const Timed& a, const Timed& b) { return a.at < b.at; });
        return e;
    };
    const double seconds = 0.1 + 0.020 * double(notes.size()) + 1.0;
    int sounded = 0, moved = 0;
    float weakest = 1e9f;
    Run whole;
    for (auto _ : state) {
        whole = Play(events(-1), seconds, layers);
        sounded = 0;
        for (size_t i = 0; i < (kShort ? 3 : notes.size()); ++i) {
            // The note alone, struck at the same time, gives its own peak.
            std::vector<Timed> alone = {{0.1 + 0.020 * double(i), tp::MidiEvent::NoteOnEvent(uint8_t(notes[i]), uint8_t(velocity))},
                                        {0.1 + 0.020 * double(i) + 0.040, tp::MidiEvent::NoteOffEvent(uint8_t(notes[i]))}};
            const float own = Peak(Play(alone, seconds, layers).left);
            const Run without = Play(events(int(i)), seconds, layers);
            float diff = 0;
            for (size_t s = 0; s < whole.left.size(); ++s) diff = std::max(diff, std::fabs(whole.left[s] - without.left[s]));
            const float ratio = own > 0 ? diff / own : 0;
            weakest = std::min(weakest, ratio);
            if (own > 0 && ratio >= 0.5f) ++sounded;
        }
        moved = 0;
        for (int note : notes)
            if (whole.maxAngle[size_t(note - tp::keyboard::kLowestMidiNote)] > 3) ++moved;
    }
    state.counters["notes"] = double(notes.size());
    state.counters["sounded"] = sounded;
    state.counters["keys_down"] = moved;
    state.counters["weakest_ratio"] = weakest;
    state.counters["peak"] = whole.peak;
    std::printf("\nwhite-key glissando A0-C8 at velocity %d, %s, a note every 20 ms held 40 ms: %d of %zu notes sounded "
                "(the weakest changed the mix by %.2f of its own peak), %d keys went down past 3 degrees; mix peak %.3f, "
                "lowest limiter gain %.3f\n",
                velocity, layers ? "velocity layers" : "the keys' own recordings", sounded, notes.size(), double(weakest), moved, double(whole.peak), double(whole.minLimiterGain));
    std::fflush(stdout);
}
BENCHMARK(BM_WhiteKeyGlissando)
    ->ArgNames({"velocity", "layers"})
    ->Args({80, 1})
    ->Args({80, 0})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

void BM_PedalChord88(benchmark::State& state) {
    const int velocity = int(state.range(0));
    const double spread = double(state.range(1)) / 1000;  // seconds between strikes, bass first
    const bool layers = state.range(2) != 0;
    std::vector<Timed> events = {{0.05, tp::MidiEvent::Control(tp::MidiEvent::kSustainPedal, 127)}};
    const double last = 0.1 + spread * (tp::keyboard::kKeyCount - 1);
    for (int i = 0; i < tp::keyboard::kKeyCount; ++i)
        events.push_back({0.1 + spread * i, tp::MidiEvent::NoteOnEvent(uint8_t(tp::keyboard::MidiNote(i)), uint8_t(velocity))});
    for (int i = 0; i < tp::keyboard::kKeyCount; ++i)
        events.push_back({last + 0.05, tp::MidiEvent::NoteOffEvent(uint8_t(tp::keyboard::MidiNote(i)))});
    Run run;
    for (auto _ : state) run = Play(events, last + 3.0, layers);
    state.counters["voices_at_once"] = run.maxVoices;
    state.counters["peak"] = run.peak;
    state.counters["knee_samples"] = run.kneeSamples;
    state.counters["min_limiter_gain"] = run.minLimiterGain;
    std::printf("\n88 keys under the pedal at velocity %d, %s, %s: %d voices sounding at once; mix peak %.6f, %d samples "
                "in the limiter's soft knee (above %.2f, %.1f ms), lowest limiter gain %.3f (%.1f dB)\n",
                velocity, spread > 0 ? ("struck " + std::to_string(state.range(1)) + " ms apart from A0 up").c_str()
                                     : "all struck in the same frame",
                layers ? "velocity layers" : "the keys' own recordings", run.maxVoices, double(run.peak), run.kneeSamples, double(tp::Mixer::kLimiterThreshold),
                1000.0 * run.kneeSamples / tp::Mixer::kDefaultSampleRate, double(run.minLimiterGain),
                20 * std::log10(double(run.minLimiterGain)));
    std::fflush(stdout);
}
BENCHMARK(BM_PedalChord88)
    ->ArgNames({"velocity", "spread_ms", "layers"})
    ->Args({80, 10, 1})
    ->Args({127, 10, 1})
    ->Args({80, 0, 1})
    ->Args({127, 0, 1})
    ->Args({127, 10, 0})
    ->Args({127, 0, 0})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
