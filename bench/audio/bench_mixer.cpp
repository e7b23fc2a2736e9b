// Mixer cost per device buffer, and how soon a Play is heard.
//
// core_pct: time to mix one 256-frame buffer as a percentage of the buffer's duration at
// 48 kHz (5.33 ms), i.e. the share of one core the audio callback needs. Goal: < 5 % at 88 voices.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <numbers>
#include <vector>

#include "platform/audio/mixer.h"

namespace {

constexpr int kBufferFrames = 256;
constexpr double kBufferSeconds = double(kBufferFrames) / tp::Mixer::kDefaultSampleRate;

// One second of a decaying tone per key, like the recordings (mono), at `rate`.
std::vector<std::shared_ptr<const tp::AudioClip>> MakeKeyClips(int count, int rate) {
    std::vector<std::shared_ptr<const tp::AudioClip>> clips;
    for (int key = 0; key < count; key++) {
        auto clip = std::make_shared<tp::AudioClip>();
        clip->sampleRate = rate;
        clip->channels = 1;
        clip->samples.resize(size_t(rate));
        const double hz = 27.5 * std::pow(2.0, key / 12.0);
        for (int i = 0; i < rate; i++) {
            const double t = double(i) / rate;
            clip->samples[size_t(i)] = tp::AudioClip::Quantize(float(0.8 * std::exp(-3 * t) * std::sin(2 * std::numbers::pi * hz * t)));
        }
        clips.push_back(std::move(clip));
    }
    return clips;
}

// Wall time of the timed loop over the audio time it mixed.
void SetCorePercent(benchmark::State& state, std::chrono::steady_clock::duration elapsed) {
    const double seconds = std::chrono::duration<double>(elapsed).count();
    state.counters["core_pct"] = 100.0 * seconds / (double(state.iterations()) * kBufferSeconds);
}

void MixVoices(benchmark::State& state, int clipRate) {
    const int voiceCount = int(state.range(0));
    tp::Mixer mixer;
    const auto clips = MakeKeyClips(voiceCount, clipRate);
    std::vector<tp::Mixer::VoiceId> voices;
    for (int i = 0; i < voiceCount; i++) voices.push_back(mixer.CreateVoice());
    auto playAll = [&] {
        for (int i = 0; i < voiceCount; i++) mixer.Play(voices[size_t(i)], clips[size_t(i)]);
    };
    playAll();
    std::vector<float> out(2 * kBufferFrames);
    // Restart every key just before its one-second clip ends, so all of them keep sounding
    // (the restart fades are part of the measured cost).
    constexpr int kBuffersPerRestart = 180;
    int sinceRestart = 0;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        if (++sinceRestart == kBuffersPerRestart) {
            playAll();
            sinceRestart = 0;
        }
        mixer.Mix(out.data(), kBufferFrames);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    const auto elapsed = std::chrono::steady_clock::now() - start;
    if (mixer.activeVoices() != voiceCount) state.SkipWithError("voices stopped sounding");
    SetCorePercent(state, elapsed);
}

void BM_Mix(benchmark::State& state) { MixVoices(state, 48000); }
BENCHMARK(BM_Mix)->ArgName("voices")->Arg(0)->Arg(1)->Arg(16)->Arg(88);

// The same with 44.1 kHz clips, which go through the linear resampler.
void BM_MixResampled(benchmark::State& state) { MixVoices(state, 44100); }
BENCHMARK(BM_MixResampled)->ArgName("voices")->Arg(88);

// Play on the main thread, then the next Mix: latency_frames is how many output frames pass
// before the clip's first sample appears (0 = at the very start of the next Mix), the worst
// over all iterations. Time per iteration is Play + one Mix while 87 other keys sound.
void BM_PressToSound(benchmark::State& state) {
    tp::Mixer mixer;
    const auto background = MakeKeyClips(87, 48000);
    std::vector<tp::Mixer::VoiceId> keys;
    for (const auto& clip : background) {
        keys.push_back(mixer.CreateVoice());
        mixer.Play(keys.back(), clip, 0.2f);
    }
    // The background is mono, so left == right; the pressed clip is an opposite-sign stereo
    // impulse, so the first frame where the channels differ is the one it landed in.
    auto impulse = std::make_shared<tp::AudioClip>();
    impulse->channels = 2;
    impulse->samples.assign(2 * 4096, 0);
    impulse->samples[0] = 32767;
    impulse->samples[1] = -32767;
    const tp::Mixer::VoiceId voice = mixer.CreateVoice();

    std::vector<float> out(2 * kBufferFrames);
    int64_t worst = 0;
    int sinceRestart = 0;
    for (auto _ : state) {
        mixer.Play(voice, impulse);
        mixer.Mix(out.data(), kBufferFrames);
        int64_t latency = kBufferFrames;  // not in this buffer
        for (int i = 0; i < kBufferFrames; i++) {
            if (out[size_t(2 * i)] != out[size_t(2 * i + 1)]) {
                latency = i;
                break;
            }
        }
        worst = std::max(worst, latency);
        benchmark::DoNotOptimize(out.data());
        if (++sinceRestart == 180) {
            for (size_t i = 0; i < keys.size(); i++) mixer.Play(keys[i], background[i], 0.2f);
            sinceRestart = 0;
        }
    }
    state.counters["latency_frames"] = double(worst);
}
BENCHMARK(BM_PressToSound);

}  // namespace

BENCHMARK_MAIN();
