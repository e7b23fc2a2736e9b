// The keyboard's hot paths: the per-frame pass of the 88 key components with 0, 1 and 10
// beginning touches (ray casts and log lines included), one physics step of 88 hinged keys,
// a resting keyboard's frame with and without a finger held on a key, the keyboard's first 5 s
// resting and played, and 88 plain ray casts that the cache cannot answer.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "keyboard/key_components.h"
#include "platform/audio/audio_source.h"
#include "platform/log/log.h"
#include "platform/physics/collider_bounds.h"
#include "platform/physics/physics_world.h"
#include "platform/physics/rigid_body.h"
#include "platform/scene/camera.h"
#include "platform/scene/registry.h"
#include "platform/scene/runtime.h"
#include "platform/scene/scene.h"
#include "tools/keyboard_layout/keyboard_scene.h"

namespace {

struct Keyboard {
    tp::Runtime rt;
    tp::ManualInput input;
    tp::Scene* scene = nullptr;
    Keyboard() {
        tp::keyboard::RegisterKeyComponents(rt.registry());
        // The log goes to a real file sink, as with --log; the terminal is not measured.
        rt.log().AddSink(std::make_unique<tp::FileLogSink>("/dev/null"));
        scene = &rt.NewScene("PlayScene");
        tp::layout::BuildKeyboard(*scene);
        rt.SetInputSource(&input);
        rt.RunFrame(1.0f / 60);
    }
    tp::Vec2 At(std::string_view key) { return tp::ScreenPointOfObject(*scene, key).value_or(tp::Vec2{}); }
};

// The key components' per-frame pass plus the frame's log flush. A physics step runs
// between iterations (not timed), so every frame casts its rays afresh as in the app.
void BM_KeyboardFramePass(benchmark::State& state) {
    Keyboard k;
    const int touches = int(state.range(0));
    for (int i = 0; i < touches; ++i)
        k.input.next.touches.push_back({i, k.At(tp::keyboard::kKeyNames[size_t(20 + i * 5)]), {}, tp::TouchPhase::Began});
    k.rt.BeginFrame(0);  // installs the touches
    k.rt.EndFrame();
    for (auto _ : state) {
        state.PauseTiming();
        k.rt.physics().Step(1.0f / 120);
        state.ResumeTiming();
        k.scene->RunFrame();
        k.rt.log().Flush();
    }
    state.counters["rays_per_frame"] = double(touches * 88);
}
BENCHMARK(BM_KeyboardFramePass)->Arg(0)->Arg(1)->Arg(10)->Unit(benchmark::kMicrosecond);

// One fixed step of 88 hinged keys, all awake (a key pressed within the last 2 s).
void BM_PhysicsStep88Keys(benchmark::State& state) {
    Keyboard k;
    std::vector<tp::RigidBody*> bodies;
    for (auto name : tp::keyboard::kKeyNames) bodies.push_back(k.scene->Find(name)->FindComponent<tp::RigidBody>().TryGet());
    for (auto _ : state) {
        for (auto* b : bodies) b->WakeUp();
        k.rt.physics().Step(1.0f / 120);
    }
}
BENCHMARK(BM_PhysicsStep88Keys)->Unit(benchmark::kMicrosecond);

// One frame's physics and key pass (RunFrame at 60 Hz: two fixed steps) once the keyboard
// has come to rest, with no finger (0) or with one finger held still on a key (1): it
// pressed "COct4Note" when it landed, the spring has brought the key back since, and every
// frame it is held writes "motor off" to every key.
void BM_PhysicsFrameRestingKeys(benchmark::State& state) {
    Keyboard k;
    if (state.range(0) == 1) {
        const tp::Vec2 at = k.At("COct4Note");
        k.input.next.touches.push_back({0, at, {}, tp::TouchPhase::Began});
        k.rt.RunFrame(1.0f / 60);
        k.input.next.touches.back().phase = tp::TouchPhase::Stationary;
    }
    for (int i = 0; i < 150; ++i) k.rt.RunFrame(1.0f / 60);  // every key falls asleep
    for (auto _ : state) k.rt.RunFrame(1.0f / 60);
    int awake = 0;
    for (auto name : tp::keyboard::kKeyNames) awake += k.scene->Find(name)->FindComponent<tp::RigidBody>()->awake();
    state.counters["keys_awake"] = awake;
    if (state.range(0) == 1 && k.scene->Find("COct4Note")->FindComponent<tp::AudioSource>() &&
        k.scene->Find("COct4Note")->FindComponent<tp::AudioSource>()->playCount() != 1)
        state.SkipWithError("the held finger did not press its key once");
}
BENCHMARK(BM_PhysicsFrameRestingKeys)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// The keyboard's first 5 s (300 frames at 60 Hz, as the frame benchmark runs them) from a
// fresh load: every key resting from the start (0), or a key tapped every 6th frame (1), a
// fifth apart across the middle. Physics steps and the key pass; the figure is per frame.
void BM_KeyboardFirstSeconds(benchmark::State& state) {
    constexpr int kFrames = 300, kTapEvery = 6;
    const bool play = state.range(0) == 1;
    for (auto _ : state) {
        state.PauseTiming();
        auto k = std::make_unique<Keyboard>();
        std::vector<tp::Vec2> taps;
        for (int j = 0; j < 28; ++j) taps.push_back(k->At(tp::keyboard::kKeyNames[size_t(30 + (j * 7) % 28)]));
        state.ResumeTiming();
        for (int f = 1; f < kFrames; ++f) {
            auto& touches = k->input.next.touches;
            touches.clear();
            const tp::Vec2 at = taps[size_t(f / kTapEvery) % taps.size()];
            if (play && f % kTapEvery == 0) touches.push_back({0, at, {}, tp::TouchPhase::Began});
            if (play && f % kTapEvery == 1) touches.push_back({0, at, {}, tp::TouchPhase::Ended});
            k->rt.RunFrame(1.0f / 60);
        }
        state.PauseTiming();
        int played = 0;
        for (auto name : tp::keyboard::kKeyNames)
            if (auto* sound = k->scene->Find(name)->FindComponent<tp::AudioSource>().TryGet()) played += sound->playCount();
        if (play && played != (kFrames - 1) / kTapEvery) state.SkipWithError("the taps did not all press a key");
        k.reset();
        state.ResumeTiming();
    }
    state.counters["per_frame"] = benchmark::Counter(double(state.iterations()) * (kFrames - 1),
                                                     benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_KeyboardFirstSeconds)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// 88 different rays through Bullet: what the per-frame pass would cost without the cache.
void BM_Plain88Raycasts(benchmark::State& state) {
    Keyboard k;
    tp::Camera& cam = *k.scene->mainCamera();
    std::vector<tp::Ray> rays;
    for (auto name : tp::keyboard::kKeyNames) {
        tp::Vec2 p = k.At(name);
        rays.push_back(cam.RayThroughScreenPoint({p.x, p.y, 0}));
    }
    tp::RayHit hit;
    for (auto _ : state) {
        for (auto& r : rays) benchmark::DoNotOptimize(k.rt.physics().Raycast(r, hit));
    }
}
BENCHMARK(BM_Plain88Raycasts)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
