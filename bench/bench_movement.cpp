// First-person movement in OrbitView: the simulated frame (input, physics steps, passes; no
// drawing) with the visitor walking and standing, beside the same frame with the visitor's
// components switched off; and the app's per-frame placing of the touch stand-ins beside a
// bare walk over the same components.
#include <benchmark/benchmark.h>

#include <string>

#include "app/components.h"
#include "app/walk_controls.h"
#include "platform/assets/scene_file.h"
#include "platform/input/touch_controls.h"
#include "platform/physics/rigid_body.h"
#include "platform/scene/registry.h"
#include "platform/scene/runtime.h"
#include "platform/scene/scene.h"

namespace {

const std::string kScene = std::string(TP_SOURCE_DIR) + "/scenes/OrbitView.json";

enum class Visitor { kOff, kWalking, kStanding };

struct OrbitView {
    tp::Runtime rt;
    tp::ManualInput input;
    explicit OrbitView(Visitor visitor = Visitor::kWalking) {
        tp::app::RegisterSystemComponents(rt.registry());
        tp::SceneLoadOptions o;
        o.loadClips = false;
        tp::OpenSceneFile(rt, kScene, o);
        if (visitor == Visitor::kOff)
            for (auto& c : rt.scene()->Find("Visitor")->components()) c->SetEnabled(false);
        if (visitor != Visitor::kStanding) {
            input.next.SetAxis("Vertical", 1);
            input.next.SetAxis("Mouse X", 0.05f);  // a slow turn, so it never reaches a wall
        }
        rt.SetInputSource(&input);
        // Standing, long enough for the visitor to come to rest on the floor.
        const int frames = visitor == Visitor::kStanding ? 120 : 30;
        for (int i = 0; i < frames; ++i) rt.RunFrame(1.0f / 60);
    }
};

// 1: walking and turning; 2: standing with nothing held (its body free to sleep); 0: the
// same scene with the visitor's components switched off, what a standing visitor should cost.
void BM_OrbitViewFrame(benchmark::State& state) {
    static constexpr Visitor kCases[] = {Visitor::kOff, Visitor::kWalking, Visitor::kStanding};
    static constexpr const char* kLabels[] = {"visitor switched off", "visitor walking and turning",
                                              "visitor standing, nothing held"};
    OrbitView v(kCases[state.range(0)]);
    for (auto _ : state) v.rt.RunFrame(1.0f / 60);
    state.SetLabel(kLabels[state.range(0)]);
    if (auto body = v.rt.scene()->Find("Visitor")->FindComponent<tp::RigidBody>())
        state.counters["visitor_awake"] = body->awake();
}
BENCHMARK(BM_OrbitViewFrame)->Arg(1)->Arg(2)->Arg(0)->Unit(benchmark::kMicrosecond);

void BM_PlaceWalkControls(benchmark::State& state) {
    OrbitView v;
    tp::TouchControls controls;
    tp::app::WalkControls walk(controls);
    for (auto _ : state) walk.Place(*v.rt.scene(), {1280, 720});
    state.SetLabel("every component of OrbitView looked at");
}
BENCHMARK(BM_PlaceWalkControls)->Unit(benchmark::kMicrosecond);

void BM_WalkOverComponents(benchmark::State& state) {
    OrbitView v;
    for (auto _ : state) {
        size_t enabled = 0;
        for (auto& o : v.rt.scene()->objects())
            for (auto& c : o->components()) enabled += c->enabled();
        benchmark::DoNotOptimize(enabled);
    }
    state.SetLabel("baseline: the same loop, no casts");
}
BENCHMARK(BM_WalkOverComponents)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
