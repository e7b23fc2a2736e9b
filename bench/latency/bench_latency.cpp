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
#include <sched.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/components.h"
#include "bench/support/finger_event.h"
#include "app/scene_drawing.h"
#include "app/ui_drawing.h"
#include "platform/assets/scene_file.h"
#include "platform/audio/audio_clip.h"
#include "platform/audio/audio_output.h"
#include "platform/audio/audio_source.h"
#include "platform/audio/mixer.h"
#include "platform/input/sdl/sdl_input.h"
#include "platform/log/log.h"
#include "platform/physics/collider_bounds.h"
#include "platform/render/gl_api.h"
#include "platform/render/gl_context.h"
#include "platform/render/overlay.h"
#include "platform/render/renderer.h"
#include "platform/scene/runtime.h"
#include "platform/scene/scene.h"
#include "platform/scene/scene_object.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kWidth = 1280;
constexpr int kHeight = 720;
constexpr double kVblank = 1.0 / 60;
constexpr int kSampleRate = tp::Mixer::kDefaultSampleRate;

const std::string kRoot = TP_SOURCE_DIR;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double Percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const double at = p * double(v.size() - 1);
    const size_t i = size_t(at);
    const double f = at - double(i);
    return i + 1 < v.size() ? v[i] * (1 - f) + v[i + 1] * f : v[i];
}

SDL_Event FingerEvent(Uint32 type, SDL_FingerID finger, tp::Vec2 pixels) {
    return tp::bench::FingerEvent(type, finger, pixels, kWidth, kHeight);
}

// The app once it is up: runtime with PlayScene, offscreen context, renderer, drawing, font
// and SDL input, as app.cpp sets them up headless.
struct App {
    tp::Runtime rt;
    std::unique_ptr<tp::render::GlContext> ctx;
    std::unique_ptr<tp::render::Renderer> renderer;
    std::unique_ptr<tp::render::Font> font;
    std::unique_ptr<tp::app::SceneDrawing> drawing;
    tp::render::Overlay overlay;
    tp::SdlInput input;
    std::string error;

    bool Start(bool clips) {
        tp::app::RegisterSystemComponents(rt.registry());
        rt.log().AddSink(std::make_unique<tp::FileLogSink>("/dev/null"));
        tp::render::ContextOptions options;
        options.headless = true;
        options.width = kWidth;
        options.height = kHeight;
        ctx = tp::render::GlContext::Create(options, &error);
        if (!ctx) return false;
        renderer = tp::render::Renderer::Create(*ctx, &error);
        if (!renderer) return false;
        font = tp::render::Font::Load(kRoot + "/assets/fonts/DejaVuSans.ttf", &error);
        rt.SetScreenSize({float(kWidth), float(kHeight)});
        tp::SceneLoadOptions load;
        load.assetsRoot = kRoot + "/assets";
        load.loadClips = clips;
        tp::LoadSceneFile(rt, kRoot + "/scenes/PlayScene.json", load);
        input.SetScreenSize(kWidth, kHeight);
        rt.SetInputSource(&input);
        drawing = std::make_unique<tp::app::SceneDrawing>(*renderer);
        return true;
    }

    // The app's drawing of a frame, up to its pixels being finished (a one-pixel read-back,
    // as a swap on llvmpipe waits for them).
    void Draw() {
        renderer->SetTarget(nullptr);
        drawing->Draw(*rt.scene());
        overlay.Clear();
        tp::app::DrawButtons(*rt.scene(), overlay, font.get(), rt.pixelsPerDp());
        renderer->DrawOverlay(overlay);
        ctx->Present();
        unsigned char px[4];
        tp::render::gl.ReadPixels(0, 0, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, px);
    }

    ~App() {
        drawing.reset();
        font.reset();
        renderer.reset();
        ctx.reset();
    }
};

// --- Child processes ---

struct ChildRun {
    std::string out;
    int status = -1;
    double wallMs = 0;
    double maxRssMiB = 0;  // peak resident set of the child (getrusage of the child)
};

ChildRun Spawn(const std::vector<std::string>& args) {
    ChildRun run;
    int pipeFds[2];
    if (pipe(pipeFds) != 0) return run;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
    posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const auto t0 = Clock::now();
    pid_t pid = 0;
    const int err = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(pipeFds[1]);
    if (err != 0) {
        close(pipeFds[0]);
        return run;
    }
    char buf[4096];
    ssize_t n = 0;
    while ((n = read(pipeFds[0], buf, sizeof buf)) > 0) run.out.append(buf, size_t(n));
    close(pipeFds[0]);
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    run.wallMs = Ms(Clock::now() - t0);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.maxRssMiB = double(usage.ru_maxrss) / 1024.0;
    return run;
}

std::vector<double> Numbers(const std::string& text) {
    std::vector<double> v;
    std::istringstream in(text);
    double x = 0;
    while (in >> x) v.push_back(x);
    return v;
}

// `bench_latency --frame-child N`: a fresh app runs N frames the way the app does headless
// (input poll, steps and passes, drawing, present, end of frame, the null output's mix),
// printing each frame's milliseconds from frame 0 on.
int FrameChild(int frames) {
    App app;
    if (!app.Start(true)) {
        std::fprintf(stderr, "%s\n", app.error.c_str());
        return 1;
    }
    tp::NullOutput audio(app.rt.mixer());
    audio.Start();
    const float dt = 1.0f / 60;
    std::vector<double> ms;
    ms.reserve(size_t(frames));
    for (int f = 0; f < frames; ++f) {
        const auto t0 = Clock::now();
        SDL_Event ev;
        while (SDL_PollEvent(&ev)) app.input.HandleEvent(ev);
        app.input.SetFrameTime(dt);
        app.rt.BeginFrame(dt);
        app.Draw();
        app.rt.EndFrame();
        audio.Advance(dt);
        ms.push_back(Ms(Clock::now() - t0));
    }
    audio.Stop();
    for (double m : ms) std::printf("%.4f\n", m);
    return 0;
}

std::string SelfPath() {
    char buf[4096];
    const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    return n > 0 ? std::string(buf, size_t(n)) : std::string();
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

int UsableCpus() {
    cpu_set_t set;
    CPU_ZERO(&set);
    return sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 0;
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
};

void BM_PressToSoundPaced(benchmark::State& state) {
    const int bufferFrames = int(state.range(0));
    const int tapCount = int(state.range(1));
    if (SDL_InitSubSystem(SDL_INIT_EVENTS) != 0) {
        state.SkipWithError(SDL_GetError());
        return;
    }
    App app;
    if (!app.Start(true)) {
        state.SkipWithError(app.error.c_str());
        return;
    }
    // A click in place of every recording: full scale on the first sample, silence after.
    auto click = std::make_shared<tp::AudioClip>();
    click->name = "click";
    click->samples.assign(64, 0);
    click->samples[0] = 32767;
    struct Target {
        tp::Vec2 at;
        tp::AudioSource* sound;
    };
    std::vector<Target> targets;
    for (int i = 0; i < 60; ++i) app.rt.RunFrame(1.0f / 60);  // the camera settles
    for (auto& o : app.rt.scene()->objects()) {
        auto src = o->GetComponent<tp::AudioSource>();
        if (!src) continue;
        src->clip = click;
        auto at = tp::ScreenPointOfObject(*app.rt.scene(), o->name());
        if (at && at->x > 20 && at->y > 20 && at->x < kWidth - 20 && at->y < kHeight - 20)
            targets.push_back({*at, src.TryGet()});
    }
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
    if (targets.empty()) {
        state.SkipWithError("no key answers a tap");
        return;
    }
    for (int i = 0; i < 120; ++i) app.rt.RunFrame(1.0f / 60);  // keys back at rest
    std::vector<float> drain(2 * 4096);
    app.rt.mixer().Mix(drain.data(), 4096);

    std::vector<Tap> taps(static_cast<size_t>(tapCount));
    std::vector<Click> clicks(static_cast<size_t>(tapCount) * 2 + 16);
    std::atomic<int> clickCount{0};
    std::atomic<bool> running{true};
    const auto start = Clock::now();

    // The device: one buffer every bufferFrames / 48000 s on its own clock.
    std::thread audio([&] {
        std::vector<float> out(size_t(2 * bufferFrames));
        const auto period = std::chrono::duration<double>(double(bufferFrames) / kSampleRate);
        int quiet = 1 << 20;
        for (long j = 0; running.load(std::memory_order_relaxed); ++j) {
            std::this_thread::sleep_until(start + std::chrono::duration_cast<Clock::duration>(period * double(j)));
            const auto at = Clock::now();
            app.rt.mixer().Mix(out.data(), bufferFrames);
            for (int i = 0; i < bufferFrames; ++i, ++quiet) {
                if (out[size_t(2 * i)] == 0 && out[size_t(2 * i + 1)] == 0) continue;
                if (quiet > 2048) {
                    const int c = clickCount.load(std::memory_order_relaxed);
                    if (c < int(clicks.size())) {
                        clicks[size_t(c)].at = at + std::chrono::duration_cast<Clock::duration>(
                                                        std::chrono::duration<double>(double(i) / kSampleRate));
                        clickCount.store(c + 1, std::memory_order_release);
                    }
                }
                quiet = 0;
            }
        }
    });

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
            const Target& target = targets[size_t(i * 7) % targets.size()];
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
    int framesRun = 0, missed = 0;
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
        pollMs.push_back(Ms(now - frameStart));
        const float dt = float(std::min(std::chrono::duration<double>(now - last).count(), 0.1));
        last = now;
        app.input.SetFrameTime(dt);
        app.rt.BeginFrame(dt);
        const auto passesEnd = Clock::now();
        for (int i : polledThisFrame) taps[size_t(i)].passesEnd = passesEnd;
        simMs.push_back(Ms(passesEnd - now));
        app.Draw();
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
    running = false;
    audio.join();

    // Each tap's note is the first click after it.
    const int heardClicks = clickCount.load(std::memory_order_acquire);
    std::vector<double> total, pollWait, passes, mixWait, delivery;
    int slowest = -1;
    size_t c = 0;
    for (int i = 0; i < tapCount; ++i) {
        Tap& tap = taps[size_t(i)];
        while (c < size_t(heardClicks) && clicks[c].at < tap.touch) ++c;
        if (c >= size_t(heardClicks) || !tap.polled) continue;
        if (i + 1 < tapCount && clicks[c].at >= taps[size_t(i + 1)].touch) continue;
        tap.sound = clicks[c].at;
        tap.heard = true;
        total.push_back(Ms(tap.sound - tap.touch));
        pollWait.push_back(Ms(tap.poll - tap.touch));
        passes.push_back(Ms(tap.passesEnd - tap.poll));
        mixWait.push_back(Ms(tap.sound - tap.passesEnd));
        delivery.push_back(tap.deliveryMs);
        if (slowest < 0 || total.back() > Ms(taps[size_t(slowest)].sound - taps[size_t(slowest)].touch)) slowest = i;
    }
    for (auto _ : state) state.SetIterationTime(Percentile(total, 0.5) / 1000);
    const Tap* worst = slowest >= 0 ? &taps[size_t(slowest)] : nullptr;
    state.counters["taps_heard"] = double(total.size());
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
    std::printf("  total          median %6.2f  p90 %6.2f  p95 %6.2f  max %6.2f ms\n", Percentile(total, 0.5),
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
    ->Args({256, 120})
    ->Args({128, 120})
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
BENCHMARK(BM_FrameFreshProcess)->Arg(300)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// touchpiano as a user starts it: the mean frame from whole runs of 301 and of 1 frame, and
// the peak resident memory of the headless demo.
void BM_AppProcess(benchmark::State& state) {
    char dir[] = "/tmp/touchpiano-bench-XXXXXX";
    if (!mkdtemp(dir)) {
        state.SkipWithError("no temporary folder");
        return;
    }
    const std::string app = TP_TOUCHPIANO;
    ChildRun one, many, demo;
    for (auto _ : state) {
        one = Spawn({app, "--headless", "--frames", "1", "--data-dir", dir});
        many = Spawn({app, "--headless", "--frames", "301", "--data-dir", dir});
        demo = Spawn({app, "--headless", "--demo", "--data-dir", dir});
        state.SetIterationTime((many.wallMs - one.wallMs) / 300 / 1000);
    }
    std::filesystem::remove_all(dir);
    if (one.status != 0 || many.status != 0 || demo.status != 0) {
        state.SkipWithError("touchpiano failed");
        return;
    }
    const double frame = (many.wallMs - one.wallMs) / 300;
    state.counters["mean_frame_ms"] = frame;
    state.counters["demo_peak_MiB"] = demo.maxRssMiB;
    state.counters["frames_peak_MiB"] = many.maxRssMiB;
    std::printf("\ntouchpiano --headless, %d cores: 1 frame %.0f ms, 301 frames %.0f ms: %.2f ms a frame; peak RSS "
                "%.0f MiB (301 frames), %.0f MiB (--demo, %.0f ms)\n",
                UsableCpus(), one.wallMs, many.wallMs, frame, many.maxRssMiB, demo.maxRssMiB, demo.wallMs);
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
