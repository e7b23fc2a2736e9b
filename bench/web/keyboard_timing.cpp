// The keyboard's two hot paths timed by a plain loop, so that the same program runs natively
// and as wasm under node (Google Benchmark is not built for wasm): the key components'
// per-frame pass with one beginning touch (88 ray casts and the log flush), as in
// bench_keyboard's BM_KeyboardFramePass/1, and one physics step of 88 awake hinged keys, as
// in BM_PhysicsStep88Keys. Prints "<name> <median microseconds> <iterations>" per line.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <vector>

#include "keyboard/key_catalogue.h"
#include "keyboard/key_components.h"
#include "platform/log/log.h"
#include "platform/physics/collider_bounds.h"
#include "platform/physics/physics_world.h"
#include "platform/physics/rigid_body.h"
#include "platform/scene/registry.h"
#include "platform/scene/runtime.h"
#include "platform/scene/scene.h"
#include "tools/keyboard_layout/keyboard_scene.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kWarmUp = 1000;  // untimed calls before the timed ones

// Log lines are formatted and handed to a sink that drops them, as a file sink's cost
// without the file system (which differs between node's memory FS and a disk).
class DropLogSink final : public tp::LogSink {
public:
    void Write(const tp::LogLine*, size_t count) override { written += count; }
    size_t written = 0;
};

struct Keyboard {
    tp::Runtime rt;
    tp::ManualInput input;
    DropLogSink sink;
    tp::Scene* scene = nullptr;
    Keyboard() {
        tp::keyboard::RegisterKeyComponents(rt.registry());
        rt.log().AddSink(&sink);
        scene = &rt.NewScene("PlayScene");
        tp::layout::BuildKeyboard(*scene);
        rt.SetInputSource(&input);
        rt.RunFrame(1.0f / 60);
    }
    ~Keyboard() { rt.log().RemoveSink(&sink); }
};

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

double Micros(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

// A physics step runs between timed passes (not timed), so every pass casts its rays afresh.
void FramePassOneTouch(int iterations) {
    Keyboard k;
    tp::Vec2 at = tp::ScreenPointOfObject(*k.scene, tp::keyboard::kKeyNames[20]).value_or(tp::Vec2{});
    k.input.next.touches.push_back({0, at, {}, tp::TouchPhase::Began});
    k.rt.BeginFrame(0);  // installs the touch
    k.rt.EndFrame();
    std::vector<double> times;
    times.reserve(size_t(iterations));
    for (int i = -kWarmUp; i < iterations; ++i) {
        k.rt.physics().Step(1.0f / 120);
        const Clock::time_point start = Clock::now();
        k.scene->RunFrame();
        k.rt.log().Flush();
        if (i >= 0) times.push_back(Micros(Clock::now() - start));
    }
    std::printf("keyboard_frame_pass_1_touch %.2f %d\n", Median(times), iterations);
}

// Timed in batches of 10 steps, so the clock's resolution under node does not dominate.
void PhysicsStep88Awake(int batches) {
    Keyboard k;
    std::vector<tp::RigidBody*> bodies;
    for (auto name : tp::keyboard::kKeyNames) bodies.push_back(k.scene->Find(name)->FindComponent<tp::RigidBody>().TryGet());
    std::vector<double> times;
    times.reserve(size_t(batches));
    for (int b = -kWarmUp / 10; b < batches; ++b) {
        const Clock::time_point start = Clock::now();
        for (int i = 0; i < 10; ++i) {
            for (tp::RigidBody* body : bodies) body->WakeUp();
            k.rt.physics().Step(1.0f / 120);
        }
        if (b >= 0) times.push_back(Micros(Clock::now() - start) / 10);
    }
    std::printf("physics_step_88_awake_keys %.2f %d\n", Median(times), batches * 10);
}

}  // namespace

int main() {
    FramePassOneTouch(2000);
    PhysicsStep88Awake(300);
    return 0;
}
