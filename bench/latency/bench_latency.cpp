// Figures the app is held to, measured the way the app runs:
//
// - BM_PressToSoundPaced: the app's loop paced at 60 Hz like a window with vsync (input
//   poll, fixed steps and passes, drawing offscreen, present, wait for the next vblank, end
//   of frame), an audio thread mixing one device buffer every 256 / 48000 s as SDL's callback
//   does, and fingers landing at random phases as SDL finger events pushed into SDL's queue
//   and read by the real SdlInput. Every key plays a one-sample click instead of its
//   recording, so the first sample of each note is found exactly in the mixed output.
//   Reports the median, p90, p95 and max from the event to that sample, split into the wait
//   for the input poll, the steps and passes up to the note starting, and the wait for the
//   next mix; and the load at the time of the slowest tap.
// - BM_MidiNoteToSoundPaced: the same loop and device thread, the note coming from a MIDI
//   keyboard's bytes in a FIFO read by the app's --midi-in source in its input poll, and
//   played by MidiKeyboard; the same figures from the moment a note's bytes are due.
// - BM_FrameFreshProcess: the steady frame in a fresh process, timed from its first frame
//   (no warm-up hides page faults), beside bare_scene drawing the same triangles with one
//   shadow pass in plain GLES, in the same run.
// - BM_AppProcess: touchpiano itself: mean frame from the wall time of 301 frames less 1
//   frame, and the peak resident memory of the headless demo.
//
// Run with `taskset -c 0,1` for the 2-core figures.
#include <benchmark/benchmark.h>

#include <SDL.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/midi_setup.h"
#include "bench/support/child_process.h"
#include "bench/support/figures.h"
#include "bench/support/headless_app.h"
#include "keyboard/key_catalogue.h"
#include "midi/midi_keyboard.h"
#include "platform/midi/byte_stream_source.h"
#include "platform/audio/audio_clip.h"
#include "platform/audio/audio_source.h"
#include "platform/audio/mixer.h"
#include "platform/physics/collider_bounds.h"
#include "platform/scene/scene.h"
#include "platform/scene/scene_object.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr double kVblank = 1.0 / 60;
constexpr int kSampleRate = tp::Mixer::kDefaultSampleRate;

// TP_BENCH_SHORT set: a few taps and frames, so that a test can see that every benchmark
// still runs; the figures then mean nothing.
const bool kShort = std::getenv("TP_BENCH_SHORT") != nullptr;

using tp::bench::Ms;
using tp::bench::Percentile;

using tp::bench::FingerEvent;
using tp::bench::kAppHeight;
using tp::bench::kAppWidth;

// The app once it is up, its frame's overlay holding the scene's buttons as the app's does.
using App = tp::bench::HeadlessApp;
constexpr App::Ui kUi = App::Ui::Buttons;

// --- Child processes ---

using tp::bench::ChildRun;
using tp::bench::SelfPath;
using tp::bench::UsableCpus;

// A child whose stderr (log lines) is not wanted.
ChildRun Spawn(const std::vector<std::string>& args) {
    tp::bench::SpawnOptions options;
    options.collectStderr = false;
    return tp::bench::Spawn(args, options);
}

using tp::bench::Numbers;

// `bench_latency --frame-child N`: a fresh app runs N frames the way the app does headless
// (input poll, steps and passes, drawing, present, end of frame, the null output's mix),
// printing each frame's milliseconds from frame 0 on.
int FrameChild(int frames) {
    App app;
    if (!app.Start(true)) {
        std::fprintf(stderr, "%s\n", app.error.c_str());
        return 1;
    }
    const float dt = 1.0f / 60;
    std::vector<double> ms;
    ms.reserve(size_t(frames));
    for (int f = 0; f < frames; ++f) {
        const auto t0 = Clock::now();
        SDL_Event ev;
        while (SDL_PollEvent(&ev)) app.input.HandleEvent(ev);
        app.Frame(dt, kUi);
        app.audio->Advance(dt);
        ms.push_back(Ms(Clock::now() - t0));
    }
    for (double m : ms) std::printf("%.4f\n", m);
    return 0;
}

// --- Load ---

double LoadAverage() {
    std::ifstream in("/proc/loadavg");
    double one = 0;
    in >> one;
    return one;
}

struct CpuTimes {
    unsigned long long busy = 0, total = 0;
};
CpuTimes ReadCpuTimes() {
    std::ifstream in("/proc/stat");
    std::string cpu;
    unsigned long long v[8] = {};
    in >> cpu >> v[0] >> v[1] >> v[2] >> v[3] >> v[4] >> v[5] >> v[6] >> v[7];
    CpuTimes t;
    for (auto x : v) t.total += x;
    t.busy = t.total - v[3] - v[4];
    return t;
}

// --- Press to sound, paced ---

struct Tap {
    Clock::time_point touch, poll, passesEnd, sound;
    bool polled = false, heard = false;
    double frameWorkMs = 0, previousFrameWorkMs = 0;  // the frame that read it, and the one before
    double loadAverage = 0, cpuBusyPct = 0;            // machine load when it landed
    double deliveryMs = 0;                             // from landing to the event in SDL's queue
};

struct Click {
    Clock::time_point at;
    int slots = 0;  // bit b: a note of click slot b starts here
};

// The device: one buffer every bufferFrames / 48000 s on its own clock, from `start` on. Every
// sample that is not silence is the first of one or more notes: which ones, its amplitude in
// `unit`s says. Keeps the first `capacity` such samples.
class PacedDevice {
public:
    PacedDevice(tp::Mixer& mixer, int bufferFrames, float unit, size_t capacity, Clock::time_point start)
        : clicks_(capacity) {
        thread_ = std::thread([this, &mixer, bufferFrames, unit, start] {
            std::vector<float> out(size_t(2 * bufferFrames));
            const auto period = std::chrono::duration<double>(double(bufferFrames) / kSampleRate);
            for (long j = 0; running_.load(std::memory_order_relaxed); ++j) {
                std::this_thread::sleep_until(start + std::chrono::duration_cast<Clock::duration>(period * double(j)));
                const auto at = Clock::now();
                mixer.Mix(out.data(), bufferFrames);
                for (int i = 0; i < bufferFrames; ++i) {
                    if (out[size_t(2 * i)] == 0) continue;
                    const int c = count_.load(std::memory_order_relaxed);
                    if (c >= int(clicks_.size())) break;
                    clicks_[size_t(c)].at = at + std::chrono::duration_cast<Clock::duration>(
                                                     std::chrono::duration<double>(double(i) / kSampleRate));
                    clicks_[size_t(c)].slots = int(std::lround(out[size_t(2 * i)] / unit));
                    count_.store(c + 1, std::memory_order_release);
                }
            }
        });
    }
    ~PacedDevice() { Stop(); }
    void Stop() {
        running_ = false;
        if (thread_.joinable()) thread_.join();
    }
    // After Stop.
    int count() const { return count_.load(std::memory_order_acquire); }
    const std::vector<Click>& clicks() const { return clicks_; }

private:
    std::vector<Click> clicks_;
    std::atomic<int> count_{0};
    std::atomic<bool> running_{true};
    std::thread thread_;
};

// Milliseconds from a recording's start to its first sample at -20 dB of its peak: what
// the recording itself adds before the note is heard.
double AttackMs(const tp::AudioClip* clip) {
    if (!clip || clip->samples.empty() || clip->sampleRate <= 0) return 0;
    int peak = 0;
    for (int16_t v : clip->samples) peak = std::max(peak, std::abs(int(v)));
    for (size_t i = 0; peak > 0 && i < clip->samples.size(); ++i)
        if (10 * std::abs(int(clip->samples[i])) >= peak)
            return 1000.0 * double(i / size_t(clip->channels)) / clip->sampleRate;
    return 0;
}

// The app of a paced run, with SDL's event queue; false (the benchmark skipped) if it cannot start.
bool StartPaced(benchmark::State& state, App& app) {
    if (SDL_InitSubSystem(SDL_INIT_EVENTS) != 0) {
        state.SkipWithError(SDL_GetError());
        return false;
    }
    if (!app.Start(true)) {
        state.SkipWithError(app.error.c_str());
        return false;
    }
    return true;
}

// Clicks that stand in for the recordings: one sample, then silence. Notes take turns over
// kSlots clicks of amplitudes 1, 2, 4, 8 (times kUnit), so that notes which start in the same
// mixed sample still tell apart in the sum. Far below the limiter's threshold, the sum passes
// through unchanged.
constexpr int kSlots = 4;
constexpr int16_t kUnit = 256;
using ClickClips = std::array<std::shared_ptr<tp::AudioClip>, kSlots>;
ClickClips MakeClickClips() {
    ClickClips clips;
    for (int b = 0; b < kSlots; ++b) {
        clips[b] = std::make_shared<tp::AudioClip>();
        clips[b]->name = "click " + std::to_string(b);
        clips[b]->sampleRate = kSampleRate;
        clips[b]->samples.assign(64, 0);
        clips[b]->samples[0] = int16_t(kUnit << b);
    }
    return clips;
}

void BM_PressToSoundPaced(benchmark::State& state) {
    const int bufferFrames = int(state.range(0));
    const int tapCount = int(state.range(1));
    App app;
    if (!StartPaced(state, app)) return;
    // Every recording is replaced by a click (taps that land before one poll tell apart).
    const ClickClips clickClips = MakeClickClips();
    struct Target {
        tp::Vec2 at;
        tp::AudioSource* sound;
        double attackMs;  // its recording, from the start to the first sample at -20 dB of its peak
    };
    std::vector<Target> targets;
    for (int i = 0; i < 60; ++i) app.rt.RunFrame(1.0f / 60);  // the camera settles
    for (auto& o : app.rt.scene()->objects()) {
        auto src = o->FindComponent<tp::AudioSource>();
        if (!src) continue;
        auto at = tp::ScreenPointOfObject(*app.rt.scene(), o->name());
        if (at && at->x > 20 && at->y > 20 && at->x < kAppWidth - 20 && at->y < kAppHeight - 20)
            targets.push_back({*at, src.TryGet(), AttackMs(src->clip.get())});
    }
    for (const Target& t : targets) t.sound->clip = clickClips[0];
    // Keep only keys a tap at that point really plays.
    {
        std::vector<Target> playable;
        SDL_FingerID finger = 100000;
        for (const Target& t : targets) {
            const int before = t.sound->playCount();
            app.input.HandleEvent(FingerEvent(SDL_FINGERDOWN, finger, t.at));
            app.rt.RunFrame(1.0f / 60);
            app.input.HandleEvent(FingerEvent(SDL_FINGERUP, finger++, t.at));
            app.rt.RunFrame(1.0f / 60);
            if (t.sound->playCount() > before) playable.push_back(t);
        }
        targets.swap(playable);
    }
    if (targets.size() < size_t(kSlots)) {
        state.SkipWithError("fewer keys answer a tap than there are click slots");
        return;
    }
    // Key k sounds click k % kSlots; tap i plays a key of slot i % kSlots.
    for (size_t k = 0; k < targets.size(); ++k) targets[k].sound->clip = clickClips[k % kSlots];
    const size_t groups = targets.size() / kSlots;
    auto targetOf = [&](int i) -> const Target& {
        return targets[kSlots * ((size_t(i / kSlots) * 5) % groups) + size_t(i % kSlots)];
    };
    for (int i = 0; i < 120; ++i) app.rt.RunFrame(1.0f / 60);  // keys back at rest
    // The check's notes mixed away, and two seconds for the limiter to let go of them.
    std::vector<float> drain(2 * 4096);
    for (int i = 0; i < 2 * kSampleRate / 4096 + 1; ++i) app.rt.mixer().Mix(drain.data(), 4096);
    if (app.rt.mixer().limiterGain() < 0.9999f) {
        state.SkipWithError("the limiter is still holding the mix down");
        return;
    }
    const float unit = float(kUnit) * tp::AudioClip::kStep * tp::Mixer::kHeadroom;

    std::vector<Tap> taps(static_cast<size_t>(tapCount));
    const auto start = Clock::now();
    PacedDevice device(app.rt.mixer(), bufferFrames, unit, size_t(tapCount) * 2 + 16, start);

    // The finger: lands at random times (so at random phases of the frame and the mix),
    // lifts 50 ms later, on the next playable key each time.
    std::atomic<int> landed{0};
    std::thread fingers([&] {
        std::mt19937 rng(12345);
        std::uniform_real_distribution<double> gap(0.12, 0.22);
        auto t = start + std::chrono::milliseconds(500);
        CpuTimes before = ReadCpuTimes();
        for (int i = 0; i < tapCount; ++i) {
            t += std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(gap(rng)));
            std::this_thread::sleep_until(t);
            const Target& target = targetOf(i);
            SDL_Event down = FingerEvent(SDL_FINGERDOWN, SDL_FingerID(i + 1), target.at);
            // The finger lands at `t`. This thread may wake late when llvmpipe's workers hold
            // every core; that delay counts, as the delivery of a real touch event would, and
            // timing from the wake-up instead would favour the idle part of the frame.
            taps[size_t(i)].touch = t;
            taps[size_t(i)].deliveryMs = Ms(Clock::now() - t);
            SDL_PushEvent(&down);
            landed.store(i + 1, std::memory_order_release);
            const CpuTimes now = ReadCpuTimes();
            taps[size_t(i)].loadAverage = LoadAverage();
            taps[size_t(i)].cpuBusyPct =
                now.total > before.total ? 100.0 * double(now.busy - before.busy) / double(now.total - before.total) : 0;
            before = now;
            std::this_thread::sleep_until(t + std::chrono::milliseconds(50));
            SDL_Event up = FingerEvent(SDL_FINGERUP, SDL_FingerID(i + 1), target.at);
            SDL_PushEvent(&up);
        }
    });

    // The app's loop at 60 Hz: a frame that misses its vblank waits for the next one.
    double previousWork = 0;
    int framesRun = 0, missed = 0, sharedPolls = 0;
    std::vector<double> frameWork, pollMs, simMs, drawMs;
    auto last = Clock::now();
    std::vector<int> polledThisFrame;
    while (true) {
        const auto frameStart = Clock::now();
        polledThisFrame.clear();
        SDL_Event ev;
        while (SDL_PollEvent(&ev)) {
            if (ev.type == SDL_FINGERDOWN && ev.tfinger.fingerId >= 1 && ev.tfinger.fingerId <= tapCount) {
                Tap& tap = taps[size_t(ev.tfinger.fingerId - 1)];
                tap.poll = Clock::now();
                tap.polled = true;
                polledThisFrame.push_back(int(ev.tfinger.fingerId - 1));
            }
            app.input.HandleEvent(ev);
        }
        const auto now = Clock::now();
        if (polledThisFrame.size() > 1) sharedPolls += int(polledThisFrame.size());
        pollMs.push_back(Ms(now - frameStart));
        const float dt = float(std::min(std::chrono::duration<double>(now - last).count(), 0.1));
        last = now;
        app.input.SetFrameTime(dt);
        app.rt.BeginFrame(dt);
        const auto passesEnd = Clock::now();
        for (int i : polledThisFrame) taps[size_t(i)].passesEnd = passesEnd;
        simMs.push_back(Ms(passesEnd - now));
        app.Draw(kUi);
        const auto drawn = Clock::now();
        drawMs.push_back(Ms(drawn - passesEnd));
        const double work = Ms(drawn - frameStart);
        for (int i : polledThisFrame) {
            taps[size_t(i)].frameWorkMs = work;
            taps[size_t(i)].previousFrameWorkMs = previousWork;
        }
        previousWork = work;
        frameWork.push_back(work);
        // Present's wait for the vblank.
        const double sinceStart = std::chrono::duration<double>(drawn - start).count();
        const double vblank = std::ceil(sinceStart / kVblank + 1e-9) * kVblank;
        if (work > 1000 * kVblank) ++missed;
        const auto vblankAt = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(vblank));
        app.rt.EndFrame();  // before the swap, as the app does
        std::this_thread::sleep_until(vblankAt);
        ++framesRun;
        if (landed.load(std::memory_order_acquire) == tapCount &&
            Clock::now() - taps.back().touch > std::chrono::milliseconds(300))
            break;
    }
    fingers.join();
    device.Stop();

    // Each tap's note is the first click of its slot after it landed, and before the next
    // tap of that slot landed.
    const int heardClicks = device.count();
    const std::vector<Click>& clicks = device.clicks();
    const double bufferMs = 1000.0 * bufferFrames / kSampleRate;
    std::vector<double> total, ear, attack, pollWait, passes, mixWait, delivery;
    int slowest = -1, undecodable = 0;
    for (int c = 0; c < heardClicks; ++c)
        if (clicks[size_t(c)].slots <= 0 || clicks[size_t(c)].slots >= (1 << kSlots)) ++undecodable;
    for (int i = 0; i < tapCount; ++i) {
        Tap& tap = taps[size_t(i)];
        if (!tap.polled) continue;
        const int bit = 1 << (i % kSlots);
        const Tap* next = i + kSlots < tapCount ? &taps[size_t(i + kSlots)] : nullptr;
        for (int c = 0; c < heardClicks; ++c) {
            const Click& k = clicks[size_t(c)];
            if (k.at < tap.touch || !(k.slots & bit)) continue;
            if (next && k.at >= next->touch) break;
            tap.sound = k.at;
            tap.heard = true;
            break;
        }
        if (!tap.heard) continue;
        const double attackMs = targetOf(i).attackMs;
        total.push_back(Ms(tap.sound - tap.touch));
        ear.push_back(total.back() + bufferMs + attackMs);
        attack.push_back(attackMs);
        pollWait.push_back(Ms(tap.poll - tap.touch));
        passes.push_back(Ms(tap.passesEnd - tap.poll));
        mixWait.push_back(Ms(tap.sound - tap.passesEnd));
        delivery.push_back(tap.deliveryMs);
        if (slowest < 0 || total.back() > Ms(taps[size_t(slowest)].sound - taps[size_t(slowest)].touch)) slowest = i;
    }
    for (auto _ : state) state.SetIterationTime(Percentile(total, 0.5) / 1000);
    const Tap* worst = slowest >= 0 ? &taps[size_t(slowest)] : nullptr;
    state.counters["taps_heard"] = double(total.size());
    state.counters["taps_sharing_a_poll"] = sharedPolls;
    state.counters["ear_median_ms"] = Percentile(ear, 0.5);
    state.counters["ear_p95_ms"] = Percentile(ear, 0.95);
    state.counters["median_ms"] = Percentile(total, 0.5);
    state.counters["p90_ms"] = Percentile(total, 0.9);
    state.counters["p95_ms"] = Percentile(total, 0.95);
    state.counters["max_ms"] = total.empty() ? 0 : *std::max_element(total.begin(), total.end());
    state.counters["poll_wait_med"] = Percentile(pollWait, 0.5);
    state.counters["passes_med"] = Percentile(passes, 0.5);
    state.counters["mix_wait_med"] = Percentile(mixWait, 0.5);
    state.counters["frame_p50_ms"] = Percentile(frameWork, 0.5);
    state.counters["frames_missed"] = missed;

    std::printf("\npress to sound, %d cores, %d-frame buffer: %zu of %d taps heard over %d frames (%d missed their vblank)\n",
                UsableCpus(), bufferFrames, total.size(), tapCount, framesRun, missed);
    std::printf("  %d taps landed before the same poll as another one\n", sharedPolls);
    if (undecodable) std::printf("  %d sounds in the mix matched no set of clicks\n", undecodable);
    std::printf("  press to ear   median %6.2f  p90 %6.2f  p95 %6.2f  max %6.2f ms (to the mix, plus the output "
                "buffer %.2f ms, plus the recording's attack)\n",
                Percentile(ear, 0.5), Percentile(ear, 0.9), Percentile(ear, 0.95), Percentile(ear, 1), bufferMs);
    std::printf("  · attack of the tapped keys' recordings (start to -20 dB of the peak) median %.2f, min %.2f, "
                "max %.2f ms\n",
                Percentile(attack, 0.5), Percentile(attack, 0), Percentile(attack, 1));
    std::printf("  press to mix   median %6.2f  p90 %6.2f  p95 %6.2f  max %6.2f ms\n", Percentile(total, 0.5),
                Percentile(total, 0.9), Percentile(total, 0.95), state.counters["max_ms"].value);
    std::printf("  · input poll   median %6.2f  p95 %6.2f  max %6.2f ms (of which event delivery median %.2f, max %.2f)\n",
                Percentile(pollWait, 0.5), Percentile(pollWait, 0.95), Percentile(pollWait, 1), Percentile(delivery, 0.5),
                Percentile(delivery, 1));
    std::printf("  · steps+passes median %6.2f  p95 %6.2f  max %6.2f ms\n", Percentile(passes, 0.5),
                Percentile(passes, 0.95), Percentile(passes, 1));
    std::printf("  · next mix     median %6.2f  p95 %6.2f  max %6.2f ms\n", Percentile(mixWait, 0.5),
                Percentile(mixWait, 0.95), Percentile(mixWait, 1));
    std::printf("  frame work (poll to finished pixels) median %.2f  p99 %.2f ms (poll %.2f, steps and passes %.2f, "
                "drawing %.2f at the median)\n",
                Percentile(frameWork, 0.5), Percentile(frameWork, 0.99), Percentile(pollMs, 0.5), Percentile(simMs, 0.5),
                Percentile(drawMs, 0.5));
    if (worst)
        std::printf("  slowest tap: %.2f ms = poll %.2f + passes %.2f + mix %.2f; its frame's work %.2f ms, the one "
                    "before %.2f ms; load average %.2f, CPUs %.0f%% busy since the tap before\n",
                    Ms(worst->sound - worst->touch), Ms(worst->poll - worst->touch), Ms(worst->passesEnd - worst->poll),
                    Ms(worst->sound - worst->passesEnd), worst->frameWorkMs, worst->previousFrameWorkMs,
                    worst->loadAverage, worst->cpuBusyPct);
    std::fflush(stdout);
}
BENCHMARK(BM_PressToSoundPaced)
    ->ArgNames({"buffer", "taps"})
    ->Args({256, kShort ? 6 : 120})
    ->Args({128, kShort ? 6 : 120})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// --- MIDI note on to sound, paced ---

// The same paced loop and device thread as a touch, the note coming from a MIDI keyboard
// instead: a thread writes each note on (and its note off 50 ms later) into a FIFO at random
// times, as a raw MIDI port's bytes come, and the app reads them through its --midi-in source
// laid over its input, in the input poll at the start of a frame. MidiKeyboard plays every
// note at velocity 80, where its gain is 1, on a voice of its own; every key's recording is
// a click, as for a touch. Reports the figures of the touch harness, from the moment a note's
// bytes are due to be written.
void BM_MidiNoteToSoundPaced(benchmark::State& state) {
    const int bufferFrames = int(state.range(0));
    const int noteCount = int(state.range(1));
    App app;
    if (!StartPaced(state, app)) return;
    const ClickClips clickClips = MakeClickClips();
    // Key k sounds click k % kSlots; note i is played on a key of slot i % kSlots, the keys
    // taken in turn across the keyboard.
    for (int k = 0; k < tp::keyboard::kKeyCount; ++k) {
        tp::SceneObject* key = app.rt.scene()->Find(tp::keyboard::kKeyNames[size_t(k)]);
        auto sound = key ? key->FindComponent<tp::AudioSource>() : tp::Ref<tp::AudioSource>();
        if (!sound) {
            state.SkipWithError("a key has no audio source");
            return;
        }
        sound->clip = clickClips[k % kSlots];
    }
    constexpr int kGroups = tp::keyboard::kKeyCount / kSlots;
    auto noteOf = [](int i) { return tp::keyboard::MidiNote(kSlots * ((i / kSlots * 5) % kGroups) + i % kSlots); };
    const float unit = float(kUnit) * tp::AudioClip::kStep * tp::Mixer::kHeadroom;
    if (tp::midi::MidiKeyboard::VelocityGain(80) != 1.0f) {
        state.SkipWithError("velocity 80 no longer plays a key's recording at gain 1");
        return;
    }

    // The keyboard's port: a FIFO, read as --midi-in reads one.
    char dir[] = "/tmp/touchpiano-midi-XXXXXX";
    if (!mkdtemp(dir)) {
        state.SkipWithError("no temporary folder");
        return;
    }
    const std::string fifo = std::string(dir) + "/keyboard";
    struct Cleanup {
        std::string dir, fifo;
        ~Cleanup() {
            std::remove(fifo.c_str());
            std::remove(dir.c_str());
        }
    } cleanup{dir, fifo};
    if (mkfifo(fifo.c_str(), 0600) != 0) {
        state.SkipWithError("cannot make a FIFO");
        return;
    }
    tp::app::MidiInput midi;
    midi.AddSource(std::make_unique<tp::ByteStreamSource>(fifo, tp::app::kStreamMidiPort, [](const std::string&) {}));
    midi.LayOver(app.rt);
    const int port = open(fifo.c_str(), O_WRONLY);
    if (port < 0) {
        state.SkipWithError("cannot open the FIFO for writing");
        return;
    }
    for (int i = 0; i < 60; ++i) app.rt.RunFrame(1.0f / 60);
    std::vector<float> drain(2 * 4096);
    for (int i = 0; i < 2 * kSampleRate / 4096 + 1; ++i) app.rt.mixer().Mix(drain.data(), 4096);

    struct Note {
        Clock::time_point sent, poll, passesEnd, sound;
        bool polled = false, heard = false;
    };
    std::vector<Note> notes(static_cast<size_t>(noteCount));
    const auto start = Clock::now();
    PacedDevice device(app.rt.mixer(), bufferFrames, unit, size_t(noteCount) * 2 + 16, start);

    // The keyboard: a note at random times (random phases of the frame and the mix), let up
    // 50 ms later. A write that wakes late counts from when it was due, as for a touch.
    std::atomic<int> sent{0};
    std::thread keyboard([&] {
        std::mt19937 rng(12345);
        std::uniform_real_distribution<double> gap(0.12, 0.22);
        auto t = start + std::chrono::milliseconds(500);
        for (int i = 0; i < noteCount; ++i) {
            t += std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(gap(rng)));
            std::this_thread::sleep_until(t);
            const uint8_t on[3] = {0x90, uint8_t(noteOf(i)), 80};
            notes[size_t(i)].sent = t;
            if (write(port, on, 3) != 3) break;
            sent.store(i + 1, std::memory_order_release);
            std::this_thread::sleep_until(t + std::chrono::milliseconds(50));
            const uint8_t off[3] = {0x80, uint8_t(noteOf(i)), 64};
            if (write(port, off, 3) != 3) break;
        }
    });

    int framesRun = 0, missed = 0;
    std::vector<double> frameWork;
    auto last = Clock::now();
    int polled = 0;  // notes sent before the last frame's poll began
    while (true) {
        const auto frameStart = Clock::now();
        SDL_Event ev;
        while (SDL_PollEvent(&ev)) app.input.HandleEvent(ev);
        const auto now = Clock::now();
        // The bytes written before this poll are read in it.
        const int before = sent.load(std::memory_order_acquire);
        const float dt = float(std::min(std::chrono::duration<double>(now - last).count(), 0.1));
        last = now;
        app.input.SetFrameTime(dt);
        app.rt.BeginFrame(dt);
        const auto passesEnd = Clock::now();
        for (int i = polled; i < before; ++i) {
            notes[size_t(i)].poll = now;
            notes[size_t(i)].passesEnd = passesEnd;
            notes[size_t(i)].polled = true;
        }
        polled = before;
        app.Draw(kUi);
        const auto drawn = Clock::now();
        const double work = Ms(drawn - frameStart);
        frameWork.push_back(work);
        const double sinceStart = std::chrono::duration<double>(drawn - start).count();
        const double vblank = std::ceil(sinceStart / kVblank + 1e-9) * kVblank;
        if (work > 1000 * kVblank) ++missed;
        app.rt.EndFrame();
        std::this_thread::sleep_until(start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(vblank)));
        ++framesRun;
        if (sent.load(std::memory_order_acquire) == noteCount &&
            Clock::now() - notes.back().sent > std::chrono::milliseconds(300))
            break;
    }
    keyboard.join();
    device.Stop();
    close(port);

    const int heardClicks = device.count();
    const std::vector<Click>& clicks = device.clicks();
    const double bufferMs = 1000.0 * bufferFrames / kSampleRate;
    std::vector<double> total, pollWait, passes, mixWait;
    for (int i = 0; i < noteCount; ++i) {
        Note& n = notes[size_t(i)];
        if (!n.polled) continue;
        const int bit = 1 << (i % kSlots);
        const Note* next = i + kSlots < noteCount ? &notes[size_t(i + kSlots)] : nullptr;
        for (int c = 0; c < heardClicks; ++c) {
            const Click& k = clicks[size_t(c)];
            if (k.at < n.sent || !(k.slots & bit)) continue;
            if (next && k.at >= next->sent) break;
            n.sound = k.at;
            n.heard = true;
            break;
        }
        if (!n.heard) continue;
        total.push_back(Ms(n.sound - n.sent));
        pollWait.push_back(Ms(n.poll - n.sent));
        passes.push_back(Ms(n.passesEnd - n.poll));
        mixWait.push_back(Ms(n.sound - n.passesEnd));
    }
    for (auto _ : state) state.SetIterationTime(Percentile(total, 0.5) / 1000);
    const double goalMs = 1000 * kVblank + bufferMs;
    state.counters["notes_heard"] = double(total.size());
    state.counters["median_ms"] = Percentile(total, 0.5);
    state.counters["p95_ms"] = Percentile(total, 0.95);
    state.counters["max_ms"] = Percentile(total, 1);
    state.counters["goal_ms"] = goalMs;
    state.counters["frames_missed"] = missed;
    std::printf("\nMIDI note on to sound, %d cores, %d-frame buffer: %zu of %d notes heard over %d frames (%d missed "
                "their vblank)\n",
                UsableCpus(), bufferFrames, total.size(), noteCount, framesRun, missed);
    std::printf("  note to mix    median %6.2f  p90 %6.2f  p95 %6.2f  max %6.2f ms (goal for p95: a frame and a "
                "buffer, %.2f ms; to the ear add the output buffer, %.2f ms)\n",
                Percentile(total, 0.5), Percentile(total, 0.9), Percentile(total, 0.95), Percentile(total, 1), goalMs,
                bufferMs);
    std::printf("  · input poll   median %6.2f  p95 %6.2f  max %6.2f ms\n", Percentile(pollWait, 0.5),
                Percentile(pollWait, 0.95), Percentile(pollWait, 1));
    std::printf("  · steps+passes median %6.2f  p95 %6.2f  max %6.2f ms\n", Percentile(passes, 0.5),
                Percentile(passes, 0.95), Percentile(passes, 1));
    std::printf("  · next mix     median %6.2f  p95 %6.2f  max %6.2f ms\n", Percentile(mixWait, 0.5),
                Percentile(mixWait, 0.95), Percentile(mixWait, 1));
    std::printf("  frame work median %.2f  p99 %.2f ms\n", Percentile(frameWork, 0.5), Percentile(frameWork, 0.99));
    std::fflush(stdout);
}
BENCHMARK(BM_MidiNoteToSoundPaced)
    ->ArgNames({"buffer", "notes"})
    ->Args({256, kShort ? 6 : 120})
    ->Args({128, kShort ? 6 : 120})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// The steady frame in a fresh process, from its frame 1, beside the bare baseline, run
// twice in turn so that both see the same machine.
void BM_FrameFreshProcess(benchmark::State& state) {
    const int frames = int(state.range(0));
    std::vector<double> project, bare;
    double projectFirst = 0, projectRss = 0;
    for (auto _ : state) {
        for (int round = 0; round < 2; ++round) {
            ChildRun p = Spawn({SelfPath(), "--frame-child", std::to_string(frames)});
            ChildRun b = Spawn({TP_BARE_SCENE, std::to_string(frames)});
            std::vector<double> pv = Numbers(p.out), bv = Numbers(b.out);
            if (p.status != 0 || b.status != 0 || pv.size() != size_t(frames) || bv.size() != size_t(frames)) {
                state.SkipWithError("a child run failed");
                return;
            }
            projectFirst = std::max(projectFirst, pv[0]);
            projectRss = std::max(projectRss, p.maxRssMiB);
            project.insert(project.end(), pv.begin() + 1, pv.end());
            bare.insert(bare.end(), bv.begin() + 1, bv.end());
        }
        state.SetIterationTime(Percentile(project, 0.5) / 1000);
    }
    auto mean = [](const std::vector<double>& v) {
        double s = 0;
        for (double x : v) s += x;
        return v.empty() ? 0 : s / double(v.size());
    };
    state.counters["project_p50_ms"] = Percentile(project, 0.5);
    state.counters["project_p99_ms"] = Percentile(project, 0.99);
    state.counters["bare_p50_ms"] = Percentile(bare, 0.5);
    state.counters["bare_p99_ms"] = Percentile(bare, 0.99);
    state.counters["ratio_p50"] = Percentile(project, 0.5) / Percentile(bare, 0.5);
    state.counters["ratio_mean"] = mean(project) / mean(bare);
    std::printf("\nframe 1280x720 PlayScene, fresh processes, %d cores, frames 1..%d of 2 runs each:\n", UsableCpus(),
                frames - 1);
    std::printf("  project  median %6.2f  mean %6.2f  p99 %6.2f  max %6.2f ms (frame 0: %.1f ms; peak RSS %.0f MiB)\n",
                Percentile(project, 0.5), mean(project), Percentile(project, 0.99), Percentile(project, 1), projectFirst,
                projectRss);
    std::printf("  bare     median %6.2f  mean %6.2f  p99 %6.2f  max %6.2f ms\n", Percentile(bare, 0.5), mean(bare),
                Percentile(bare, 0.99), Percentile(bare, 1));
    std::printf("  project / bare: %.2fx at the median, %.2fx in the mean\n", Percentile(project, 0.5) / Percentile(bare, 0.5),
                mean(project) / mean(bare));
    std::fflush(stdout);
}
BENCHMARK(BM_FrameFreshProcess)->Arg(kShort ? 10 : 300)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// touchpiano as a user starts it: the mean frame from whole runs of 301 and of 1 frame, and
// the peak resident memory of the headless demo.
void BM_AppProcess(benchmark::State& state) {
    const int kManyFrames = kShort ? 11 : 301;
    char dir[] = "/tmp/touchpiano-bench-XXXXXX";
    if (!mkdtemp(dir)) {
        state.SkipWithError("no temporary folder");
        return;
    }
    const std::string app = TP_TOUCHPIANO;
    ChildRun one, many, demo;
    for (auto _ : state) {
        one = Spawn({app, "--headless", "--frames", "1", "--data-dir", dir});
        many = Spawn({app, "--headless", "--frames", std::to_string(kManyFrames), "--data-dir", dir});
        demo = kShort ? Spawn({app, "--headless", "--demo", "--frames", "10", "--data-dir", dir})
                      : Spawn({app, "--headless", "--demo", "--data-dir", dir});
        state.SetIterationTime((many.wallMs - one.wallMs) / (kManyFrames - 1) / 1000);
    }
    std::filesystem::remove_all(dir);
    if (one.status != 0 || many.status != 0 || demo.status != 0) {
        state.SkipWithError("touchpiano failed");
        return;
    }
    const double frame = (many.wallMs - one.wallMs) / (kManyFrames - 1);
    state.counters["mean_frame_ms"] = frame;
    state.counters["demo_peak_MiB"] = demo.maxRssMiB;
    state.counters["frames_peak_MiB"] = many.maxRssMiB;
    std::printf("\ntouchpiano --headless, %d cores: 1 frame %.0f ms, %d frames %.0f ms: %.2f ms a frame; peak RSS "
                "%.0f MiB (%d frames), %.0f MiB (--demo, %.0f ms)\n",
                UsableCpus(), one.wallMs, kManyFrames, many.wallMs, frame, many.maxRssMiB, kManyFrames, demo.maxRssMiB,
                demo.wallMs);
    std::fflush(stdout);
}
BENCHMARK(BM_AppProcess)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "--frame-child") == 0) return FrameChild(std::atoi(argv[2]));
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
