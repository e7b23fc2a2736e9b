// The app as a whole: start-up to the first frame, the steady headless frame, the mix of 88
// sounding recordings, and the path from a finger landing to the note's first sample.
//
// Everything runs on the real PlayScene file and the real recordings under TP_SOURCE_DIR,
// offscreen at 1280x720 (llvmpipe where there is no GPU). The frame benchmarks wait for the
// GL work of each frame with a one-pixel read-back, so a frame counts as finished only
// once it is drawn, not when it is queued.
#include <benchmark/benchmark.h>

#include <SDL.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "app/components.h"
#include "app/framing.h"
#include "app/ui_drawing.h"
#include "bench/support/headless_app.h"
#include "keyboard/key_catalogue.h"
#include "platform/assets/scene_file.h"
#include "platform/audio/audio_output.h"
#include "platform/audio/audio_source.h"
#include "platform/audio/clip_loader.h"
#include "platform/audio/mixer.h"
#include "platform/input/sdl/sdl_input.h"
#include "platform/physics/collider_bounds.h"
#include "platform/render/overlay.h"
#include "platform/render/renderer.h"
#include "platform/scene/runtime.h"
#include "platform/scene/scene.h"
#include "platform/scene/scene_object.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr float kFrameSeconds = 1.0f / 60;
constexpr int kBufferFrames = 256;
constexpr double kBufferSeconds = double(kBufferFrames) / tp::Mixer::kDefaultSampleRate;

using tp::bench::FingerEvent;
using tp::bench::kAppHeight;
using tp::bench::kAppWidth;
using tp::bench::kPlayScenePath;
using tp::bench::kSourceRoot;
using tp::bench::SceneLoad;
using tp::bench::SetUpRuntime;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }
double Millis(Clock::duration d) { return 1000 * Seconds(d); }

std::vector<std::string> RecordingPaths() {
    std::vector<std::string> paths;
    for (auto name : tp::keyboard::kKeyNames) paths.push_back(kSourceRoot + "/assets/recordings/" + std::string(name) + ".ogg");
    return paths;
}

tp::AudioSource* SoundOf(tp::Scene& scene, std::string_view key) {
    tp::SceneObject* o = scene.Find(key);
    return o ? o->FindComponent<tp::AudioSource>().TryGet() : nullptr;
}

// The app once it is up, with its start-up split into phases and its steady frame (the
// overlay drawn empty).
struct App : tp::bench::HeadlessApp {
    // Fills in `phases` (ms) for GL start, scene load and the first frame. False with `error`.
    bool Start(double phases[3]) {
        auto t0 = Clock::now(), t1 = t0;
        if (!HeadlessApp::Start(true, &t1)) return false;
        auto t2 = Clock::now();
        Frame();
        audio->Advance(kFrameSeconds);
        auto t3 = Clock::now();
        phases[0] = Millis(t1 - t0);
        phases[1] = Millis(t2 - t1);
        phases[2] = Millis(t3 - t2);
        return true;
    }

    // One frame of the app's loop, up to the end of its GL work.
    void Frame() { HeadlessApp::Frame(kFrameSeconds, Ui::Empty); }
};

// From nothing to the first finished frame: runtime, GL context and renderer, PlayScene with
// its 88 recordings decoding in parallel, the first frame drawn. The counters split it into
// start (runtime, GL context, renderer, font), scene load (including the wait for the decoding) and
// the first frame itself. Tear-down is not timed.
void BM_StartupToFirstFrame(benchmark::State& state) {
    double sum[3] = {0, 0, 0};
    for (auto _ : state) {
        auto app = std::make_unique<App>();
        double phases[3];
        auto t0 = Clock::now();
        bool ok = app->Start(phases);
        auto t1 = Clock::now();
        if (!ok) {
            state.SkipWithError(app->error.c_str());
            return;
        }
        state.SetIterationTime(Seconds(t1 - t0));
        for (int i = 0; i < 3; ++i) sum[i] += phases[i];
        app.reset();
    }
    const double n = double(state.iterations());
    state.counters["gl_ms"] = sum[0] / n;
    state.counters["scene_ms"] = sum[1] / n;
    state.counters["first_frame_ms"] = sum[2] / n;
}
BENCHMARK(BM_StartupToFirstFrame)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

// Decoding the 88 recordings alone: LoadClips, then Wait. threads 0 is one worker per CPU
// this process may use, as the scene loader does; 1 is the same work done serially.
void BM_DecodeRecordings(benchmark::State& state) {
    const auto paths = RecordingPaths();
    double seconds = 0;
    for (auto _ : state) {
        auto batch = tp::LoadClips(paths, int(state.range(0)));
        const auto& loads = batch.Wait();
        for (const auto& l : loads) {
            if (!l.ok()) {
                state.SkipWithError(l.error.c_str());
                return;
            }
            seconds += l.clip->durationSeconds();
        }
    }
    state.counters["audio_s"] = seconds / double(state.iterations());
}
BENCHMARK(BM_DecodeRecordings)->ArgName("threads")->Arg(0)->Arg(1)->Iterations(5)->UseRealTime()->Unit(benchmark::kMillisecond);

// Reading PlayScene into a fresh runtime without any GL: clips 1 decodes the recordings
// as the app does, clips 0 builds the scene alone (objects, components, bodies and hinges).
void BM_LoadPlayScene(benchmark::State& state) {
    const bool clips = state.range(0) != 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto rt = std::make_unique<tp::Runtime>();
        SetUpRuntime(*rt);
        state.ResumeTiming();
        tp::OpenSceneFile(*rt, kPlayScenePath, SceneLoad(clips));
        state.PauseTiming();
        rt.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_LoadPlayScene)->ArgName("clips")->Arg(1)->Arg(0)->Iterations(5)->UseRealTime()->Unit(benchmark::kMillisecond);

// Resident set size of this process in MiB.
double ResidentMiB() {
    long pages = 0, resident = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
        std::fclose(f);
    }
    return double(resident) * double(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

// A scene switch as a button makes it, from the request to the end of the first finished
// frame of the new scene: the old scene's objects disabled and destroyed, the new scene file
// read and built with its 88 recordings, its first frame simulated and drawn. Switches go
// PlayScene -> OrbitView -> PlayScene ... cache 1 shares decoded recordings across scenes, as
// the app does; cache 0 decodes all 88 again on every switch (the baseline it avoids).
// rss_after_1_MiB and rss_after_10_MiB show whether repeated switching holds on to memory.
void BM_SceneSwitch(benchmark::State& state) {
    App app;
    double phases[3];
    if (!app.Start(phases)) {
        state.SkipWithError(app.error.c_str());
        return;
    }
    tp::SceneLoadOptions options = SceneLoad();
    if (state.range(0)) {
        options.clipCache = std::make_shared<tp::ClipCache>();
        tp::OpenSceneFile(app.rt, kPlayScenePath, options);  // what the app's first load leaves
    }
    app.rt.SetSceneLoader(tp::SceneFileLoader(kSourceRoot + "/scenes", options));
    for (int i = 0; i < 10; ++i) app.Frame();
    int switches = 0;
    double rssAfter1 = 0, rssAfter10 = 0, loadMs = 0, frameMs = 0;
    for (auto _ : state) {
        const bool toOrbit = app.rt.scene()->name() == "PlayScene";
        auto t0 = Clock::now();
        app.rt.RequestScene(toOrbit ? "OrbitView" : "PlayScene");
        app.rt.EndFrame();  // the end of the frame in which the button fired: the switch
        auto tLoaded = Clock::now();
        app.Frame();        // the new scene's first frame
        auto t1 = Clock::now();
        state.SetIterationTime(Seconds(t1 - t0));
        loadMs += Millis(tLoaded - t0);
        frameMs += Millis(t1 - tLoaded);
        if (app.rt.scene()->name() != (toOrbit ? "OrbitView" : "PlayScene")) {
            state.SkipWithError("the scene did not switch");
            return;
        }
        app.audio->Advance(kFrameSeconds);
        ++switches;
        if (switches == 1) rssAfter1 = ResidentMiB();
        if (switches == 10) rssAfter10 = ResidentMiB();
    }
    state.counters["switch_ms"] = loadMs / double(state.iterations());
    state.counters["first_frame_ms"] = frameMs / double(state.iterations());
    state.counters["rss_after_1_MiB"] = rssAfter1;
    state.counters["rss_after_10_MiB"] = rssAfter10;
}
BENCHMARK(BM_SceneSwitch)->ArgName("cache")->Arg(1)->Arg(0)->Iterations(20)->UseManualTime()->Unit(benchmark::kMillisecond);

// The keys a tap at their on-screen centre really plays in PlayScene's first view (a few
// are off screen, or their centre lies under a neighbour), with their sources.
struct KeyTarget {
    tp::Vec2 at;
    tp::AudioSource* sound;
};
std::vector<KeyTarget> PlayableKeys(tp::Runtime& rt, tp::SdlInput& input) {
    std::vector<KeyTarget> keys;
    SDL_FingerID finger = 1000;
    for (auto name : tp::keyboard::kKeyNames) {
        auto at = tp::ScreenPointOfObject(*rt.scene(), name);
        tp::AudioSource* sound = SoundOf(*rt.scene(), name);
        if (!at || !sound || !sound->clip || at->x < 0 || at->y < 0 || at->x >= kAppWidth || at->y >= kAppHeight) continue;
        const int before = sound->playCount();
        input.HandleEvent(FingerEvent(SDL_FINGERDOWN, finger, *at));
        rt.RunFrame(kFrameSeconds);
        input.HandleEvent(FingerEvent(SDL_FINGERUP, finger, *at));
        rt.RunFrame(kFrameSeconds);
        ++finger;
        if (sound->playCount() > before) keys.push_back({*at, sound});
    }
    return keys;
}

// One steady frame of PlayScene: physics for 1/60 s, the per-frame and late passes, drawing,
// Present, EndFrame. taps 0 is the idle keyboard; taps 1 lands a finger on another key every
// sixth frame (lifting it the next), so keys swing, rays are cast and notes start. The mix
// runs between frames, untimed: in a window the audio thread does it.
void BM_HeadlessFrame(benchmark::State& state) {
    App app;
    double phases[3];
    if (!app.Start(phases)) {
        state.SkipWithError(app.error.c_str());
        return;
    }
    const bool taps = state.range(0) != 0;
    std::vector<KeyTarget> keys;
    if (taps) keys = PlayableKeys(app.rt, app.input);
    for (int i = 0; i < 120; ++i) app.Frame();  // settle: keys at rest, buffers grown
    int frame = 0;
    size_t nextKey = 0;
    SDL_FingerID finger = 1;
    tp::Vec2 down;
    double total = 0;
    for (auto _ : state) {
        if (taps && !keys.empty()) {
            if (frame % 6 == 0) {
                down = keys[nextKey++ % keys.size()].at;
                app.input.HandleEvent(FingerEvent(SDL_FINGERDOWN, finger, down));
            } else if (frame % 6 == 1) {
                app.input.HandleEvent(FingerEvent(SDL_FINGERUP, finger++, down));
            }
        }
        auto t0 = Clock::now();
        app.Frame();
        auto t1 = Clock::now();
        app.audio->Advance(kFrameSeconds);
        state.SetIterationTime(Seconds(t1 - t0));
        total += Seconds(t1 - t0);
        ++frame;
    }
    state.counters["fps"] = total > 0 ? double(state.iterations()) / total : 0;
    state.counters["draw_calls"] = app.renderer->Stats().drawCalls;
    if (taps) state.counters["keys"] = double(keys.size());
}
BENCHMARK(BM_HeadlessFrame)->ArgName("taps")->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// What the drawing does before its first draw, on a resting PlayScene: the walk for what
// draws and the renderer's frame set-up (the shadow map is kept: nothing moved). CPU time of
// the calling thread; the GL work it hands on is the instance upload.
void BM_PrepareRestingFrame(benchmark::State& state) {
    App app;
    double phases[3];
    if (!app.Start(phases)) {
        state.SkipWithError(app.error.c_str());
        return;
    }
    for (int i = 0; i < 120; ++i) app.Frame();  // settle: keys asleep, buffers grown
    for (auto _ : state) app.drawing->Prepare(*app.rt.scene());
    state.counters["items"] = app.renderer->Stats().items;
    state.counters["shadow_renders"] = app.renderer->Stats().shadowRenders;
}
BENCHMARK(BM_PrepareRestingFrame)->Unit(benchmark::kMicrosecond);

// One 256-frame device buffer with all 88 recordings sounding, each on its own voice.
// core_pct is that time over the buffer's 5.33 ms: the share of one core the audio callback
// takes. Every key restarts shortly before the shortest recording ends, so all 88 keep
// sounding (the restart fades are part of the cost).
void BM_Mix88Recordings(benchmark::State& state) {
    auto batch = tp::LoadClips(RecordingPaths());
    const auto& loads = batch.Wait();
    tp::Mixer mixer;
    std::vector<tp::Mixer::VoiceId> voices;
    int shortest = 1 << 30;
    for (const auto& l : loads) {
        if (!l.ok()) {
            state.SkipWithError(l.error.c_str());
            return;
        }
        voices.push_back(mixer.CreateVoice());
        // In output frames, whatever rate the recording has.
        shortest = std::min(shortest, int(l.clip->durationSeconds() * tp::Mixer::kDefaultSampleRate));
    }
    auto playAll = [&] {
        for (size_t i = 0; i < voices.size(); ++i) mixer.Play(voices[i], loads[i].clip);
    };
    const int buffersPerRestart = std::max(1, shortest / kBufferFrames - 2);
    std::vector<float> out(2 * kBufferFrames);
    playAll();
    int sinceRestart = 0;
    int fewest = int(voices.size());
    auto t0 = Clock::now();
    for (auto _ : state) {
        if (++sinceRestart == buffersPerRestart) {
            playAll();
            sinceRestart = 0;
        }
        mixer.Mix(out.data(), kBufferFrames);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
        fewest = std::min(fewest, mixer.activeVoices());
    }
    const double seconds = Seconds(Clock::now() - t0);
    if (fewest < int(voices.size())) state.SkipWithError("a recording stopped sounding");
    state.counters["core_pct"] = 100.0 * seconds / (double(state.iterations()) * kBufferSeconds);
    state.counters["voices"] = fewest;
    state.counters["shortest_s"] = double(shortest) / tp::Mixer::kDefaultSampleRate;
}
BENCHMARK(BM_Mix88Recordings)->Unit(benchmark::kMicrosecond);

// What the view's framing adds to a frame of PlayScene framed for a finger on a 1830x824
// phone: the return-gesture check, the pan gain for the camera's distance, and the 88-key
// strip with middle C's mark (52 white keys projected, the overlay filled). Beside it, the
// same overlay filled with the scene's buttons, the per-frame UI work the app already does.
void BM_FramingPerFrame(benchmark::State& state) {
    tp::Runtime rt;
    tp::app::RegisterSystemComponents(rt.registry());
    tp::SceneLoadOptions load;
    load.loadClips = false;
    tp::OpenSceneFile(rt, kPlayScenePath, load);
    rt.SetScreenSize({1830, 824});
    rt.SetPixelsPerDp(2);
    tp::app::ViewFraming framing;
    const tp::app::Display display{{1830, 824}, 2, 100, 10};
    framing.BeforeFrame(rt, display);
    rt.RunFrame(1.0f / 60);
    tp::render::Overlay overlay;
    const bool strip = state.range(0) == 1;
    for (auto _ : state) {
        overlay.Clear();
        if (strip) {
            framing.BeforeFrame(rt, display);
            framing.DrawKeyStrip(*rt.scene(), overlay, 100);
        } else {
            tp::app::DrawButtons(*rt.scene(), overlay, nullptr, 2);
        }
        benchmark::DoNotOptimize(overlay);
    }
}
BENCHMARK(BM_FramingPerFrame)->ArgName("framing")->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond);

// Press to sound, the app's real path on one thread: an SDL finger-down on a key goes to
// SdlInput::HandleEvent; the next Runtime::BeginFrame polls it, steps physics, and in the
// per-frame pass the 88 key components cast the ray and the hit key calls Play; the next
// Mix of 256 frames then starts the note at frame 0 of its buffer. The time is that whole
// path in CPU time (no GL: drawing comes after the per-frame pass and does not delay Play).
// Each iteration taps another key; the release frame and the log flush are not timed.
//
// Wall latency follows from the structure: a finger that lands just after a frame polled
// its input waits one whole frame (16.7 ms at 60 Hz) for the next poll, then the path above
// up to Play, then at most one device buffer (256 / 48000 s = 5.3 ms) until the audio
// callback's next Mix, whose first frame is the note. worst_case_ms is that sum with the
// slowest path measured; the goal is one frame plus one buffer (22.0 ms).
void BM_PressToSound(benchmark::State& state) {
    tp::Runtime rt;
    SetUpRuntime(rt);
    tp::OpenSceneFile(rt, kPlayScenePath, SceneLoad());
    tp::SdlInput input;
    input.SetScreenSize(kAppWidth, kAppHeight);
    rt.SetInputSource(&input);
    rt.RunFrame(kFrameSeconds);

    const std::vector<KeyTarget> targets = PlayableKeys(rt, input);
    std::vector<float> out(2 * kBufferFrames);
    // Let the notes of that trial run out.
    for (int i = 0; i < 60 * 48000 / kBufferFrames; ++i) {
        rt.mixer().Mix(out.data(), kBufferFrames);
        if (rt.mixer().activeVoices() == 0) break;
    }
    SDL_FingerID finger = 1;
    auto release = [&](const KeyTarget& t) {
        rt.EndFrame();
        input.HandleEvent(FingerEvent(SDL_FINGERUP, finger++, t.at));
        rt.RunFrame(kFrameSeconds);
    };

    // From silence, once: the note starts at frame 0 of the first buffer mixed after the
    // press. The recording may open with a few frames of exact zeros; the buffer must open
    // with the same number (first_frame is that index, in the buffer and in the clip alike).
    {
        const KeyTarget& t = targets.at(targets.size() / 2);
        const int before = t.sound->playCount();
        input.HandleEvent(FingerEvent(SDL_FINGERDOWN, finger, t.at));
        rt.BeginFrame(kFrameSeconds);
        rt.mixer().Mix(out.data(), kBufferFrames);
        const tp::AudioClip& clip = *t.sound->clip;
        int clipFirst = 0;
        while (clipFirst < clip.frameCount() && clip.samples[size_t(clipFirst * clip.channels)] == 0 &&
               clip.samples[size_t(clipFirst * clip.channels + clip.channels - 1)] == 0)
            ++clipFirst;
        int outFirst = 0;
        while (outFirst < kBufferFrames && out[size_t(2 * outFirst)] == 0 && out[size_t(2 * outFirst + 1)] == 0) ++outFirst;
        if (t.sound->playCount() != before + 1 || rt.mixer().activeVoices() != 1 ||
            (clip.sampleRate == tp::Mixer::kDefaultSampleRate && outFirst != clipFirst) || outFirst == kBufferFrames) {
            state.SkipWithError("the tap did not sound at the start of the next buffer");
            return;
        }
        state.counters["first_frame"] = outFirst;
        release(t);
    }

    // Notes started by any key: the path is the same whichever key the ray finds, and a key
    // left down by an earlier tap may stand in front of the one aimed at.
    std::vector<tp::AudioSource*> sources;
    for (auto name : tp::keyboard::kKeyNames)
        if (tp::AudioSource* s = SoundOf(*rt.scene(), name)) sources.push_back(s);
    auto playCount = [&] {
        int n = 0;
        for (auto* s : sources) n += s->playCount();
        return n;
    };
    size_t next = 0;
    int missed = 0;
    double pathSum = 0, pathMax = 0;
    for (auto _ : state) {
        const KeyTarget& t = targets[next++ % targets.size()];
        const int before = playCount();
        auto t0 = Clock::now();
        input.HandleEvent(FingerEvent(SDL_FINGERDOWN, finger, t.at));
        rt.BeginFrame(kFrameSeconds);
        rt.mixer().Mix(out.data(), kBufferFrames);
        benchmark::DoNotOptimize(out.data());
        const double path = Millis(Clock::now() - t0);
        state.PauseTiming();
        pathSum += path;
        pathMax = std::max(pathMax, path);
        if (playCount() != before + 1 || rt.mixer().activeVoices() == 0) ++missed;
        release(t);
        state.ResumeTiming();
    }
    if (missed) state.SkipWithError("a tap did not sound");
    state.counters["keys"] = double(targets.size());
    state.counters["path_ms"] = pathSum / double(state.iterations());
    state.counters["path_max_ms"] = pathMax;
    state.counters["worst_case_ms"] = 1000.0 * kFrameSeconds + pathMax + 1000.0 * kBufferSeconds;
}
BENCHMARK(BM_PressToSound)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
