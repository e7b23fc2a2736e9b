// Figures of the committed velocity layers, played as the app plays them: each note through
// the app's Mixer (clip, gain as the volume, rate), its peak taken from the mixed output.
//
//   piano_layers [--wav DIR]
//
// Prints: the time to decode the set on this thread and the samples it holds; C4 at velocities
// 20, 50, 80, 100 and 127 (peak dBFS, and the span); over all 88 keys and velocities 1..127,
// the smallest rise in peak from one velocity to the next (positive: louder at every step) and
// any key where it falls; each key's own clip against the layers at the touch velocity.
// With --wav, also writes DIR/layer<N>.wav for listening: A0, C4 and C8 at each layer's top
// velocity, one after another, and DIR/c4_velocities.wav (C4 at the five velocities).
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "keyboard/key_catalogue.h"
#include "platform/audio/clip_loader.h"
#include "platform/audio/mixer.h"
#include "platform/audio/velocity_layers.h"
#include "platform/audio/wav_recorder.h"

namespace {

const std::string kRecordings = std::string(TP_SOURCE_DIR) + "/assets/recordings";

double Db(double x) { return 20 * std::log10(std::max(x, 1e-9)); }

// Mixes `sample` alone on a fresh mixer until it ends; the peak of the output, and the output
// appended to `take` when given.
double PlayedPeak(const tp::NoteSample& sample, std::vector<float>* take = nullptr) {
    tp::Mixer mixer;
    const tp::Mixer::VoiceId voice = mixer.CreateVoice();
    mixer.Play(voice, sample.clip, sample.gain, sample.rate);
    std::vector<float> block(2 * 1024);
    double peak = 0;
    do {
        mixer.Mix(block.data(), 1024);
        for (float x : block) peak = std::max(peak, double(std::fabs(x)));
        if (take) take->insert(take->end(), block.begin(), block.end());
    } while (mixer.activeVoices() > 0);
    return peak;
}

float ClipPeak(const tp::AudioClip& clip) {
    float peak = 0;
    for (size_t i = 0; i < clip.samples.size(); i++) peak = std::max(peak, std::fabs(clip.Sample(i)));
    return peak;
}

bool WriteWav(const std::string& path, const std::vector<float>& stereo) {
    tp::WavRecorder recorder(tp::Mixer::kDefaultSampleRate, double(stereo.size()) / 2 / 48000 + 1);
    recorder.Capture(stereo.data(), int(stereo.size() / 2));
    recorder.Drain();
    std::string error;
    if (!recorder.Save(path, &error)) {
        std::fprintf(stderr, "piano_layers: %s\n", error.c_str());
        return false;
    }
    std::printf("wrote %s (%.1f s)\n", path.c_str(), double(stereo.size()) / 2 / 48000);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    std::string wavDir;
    if (argc == 3 && std::strcmp(argv[1], "--wav") == 0) {
        wavDir = argv[2];
    } else if (argc != 1) {
        std::fprintf(stderr, "usage: piano_layers [--wav DIR]\n");
        return 2;
    }
    const std::string manifest = kRecordings + "/layers/manifest.json";
    std::string error;
    const auto t0 = std::chrono::steady_clock::now();
    auto layers = tp::VelocityLayers::Open(manifest, error);
    if (!layers || !layers->LoadAll()) {
        std::fprintf(stderr, "piano_layers: %s\n", layers ? layers->error().c_str() : error.c_str());
        return 1;
    }
    const double loadSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    std::printf("%d layers x %d points: %d clips, %.1f MB of 16-bit samples, decoded in %.2f s on one thread\n",
                layers->layerCount(), layers->pointCount(), layers->clipCount(), double(layers->sampleBytes()) / 1e6,
                loadSeconds);

    // C4 at five velocities, through the mixer.
    std::printf("C4 through the mixer, peak dBFS:");
    std::vector<double> c4;
    for (const int v : {20, 50, 80, 100, 127}) {
        c4.push_back(Db(PlayedPeak(layers->Pick(60, v))));
        std::printf("  v%d %.1f", v, c4.back());
    }
    bool rising = true;
    for (size_t i = 1; i < c4.size(); i++) rising = rising && c4[i] > c4[i - 1];
    std::printf("  (span %.1f dB, %s)\n", c4.back() - c4.front(), rising ? "rising" : "NOT rising");

    // Every key, every velocity: clip peak x gain (what the mixer scales; its headroom is the
    // same for every note).
    std::map<const tp::AudioClip*, float> peaks;
    auto level = [&](const tp::NoteSample& s) {
        auto [it, fresh] = peaks.try_emplace(s.clip.get(), 0.0f);
        if (fresh) it->second = ClipPeak(*s.clip);
        return double(s.gain * it->second);
    };
    double smallestRise = 1e9, widestSpan = 0, narrowestSpan = 1e9, worstTouch = 0;
    int falling = 0;
    for (int key = 0; key < tp::keyboard::kKeyCount; key++) {
        const int note = tp::keyboard::MidiNote(key);
        double previous = 0;
        bool fell = false;
        for (int v = 1; v <= 127; v++) {
            const tp::NoteSample s = layers->Pick(note, v);
            if (!s.clip) {
                std::printf("%s: no sample at velocity %d\n", std::string(tp::keyboard::kKeyNames[size_t(key)]).c_str(), v);
                return 1;
            }
            const double l = level(s);
            if (v > 1) {
                smallestRise = std::min(smallestRise, Db(l) - Db(previous));
                fell = fell || l <= previous;
            }
            previous = l;
        }
        falling += fell;
        const double span = Db(level(layers->Pick(note, 127))) - Db(level(layers->Pick(note, 20)));
        widestSpan = std::max(widestSpan, span);
        narrowestSpan = std::min(narrowestSpan, span);
        const tp::ClipLoad own =
            tp::LoadClip(kRecordings + "/" + std::string(tp::keyboard::kKeyNames[size_t(key)]) + ".ogg");
        if (own.ok())
            worstTouch = std::max(worstTouch, std::fabs(Db(ClipPeak(*own.clip)) -
                                                        Db(level(layers->Pick(note, layers->touchVelocity())))));
    }
    std::printf("all 88 keys, velocities 1..127: smallest rise %.3f dB from one velocity to the next, %d keys falling "
                "anywhere; velocity 20 to 127 spans %.1f-%.1f dB\n",
                smallestRise, falling, narrowestSpan, widestSpan);
    std::printf("the keys' own clips against the layers at velocity %d: within %.2f dB in peak\n",
                layers->touchVelocity(), worstTouch);

    if (!wavDir.empty()) {
        for (int layer = 0; layer < layers->layerCount(); layer++) {
            std::vector<float> take;
            for (const int note : {21, 60, 108}) PlayedPeak(layers->Pick(note, layers->layerHigh(layer)), &take);
            if (!WriteWav(wavDir + "/layer" + std::to_string(layer + 1) + ".wav", take)) return 1;
        }
        std::vector<float> take;
        for (const int v : {20, 50, 80, 100, 127}) PlayedPeak(layers->Pick(60, v), &take);
        if (!WriteWav(wavDir + "/c4_velocities.wav", take)) return 1;
    }
    return rising && falling == 0 ? 0 : 1;
}
