// Scripted axes: a script that sets N distinct axis names, polled as the frame loop polls it
// (two snapshots taking turns) with the four walk and look axes read every frame, as the
// movement component reads them. Parsing is outside the timing. The baseline puts the same
// names, each with one change record, into a bare hash map: the growth with N that both show
// is the memory hierarchy's.
//   bench_input
#include <benchmark/benchmark.h>

#include <cstdint>

#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/input/scripted_input.h"

namespace {

// `names` axes, `perFrame` of them in each frame from frame 0; `frames` frames polled.
void PollAxes(benchmark::State& state, int names, int perFrame, int frames) {
    std::string text;
    for (int i = 0; i < names; ++i) text += std::to_string(i / perFrame) + " axis name" + std::to_string(i) + " 0.5\n";
    const tp::ScriptedInput parsed = tp::ScriptedInput::FromText(text);
    for (auto _ : state) {
        state.PauseTiming();
        tp::ScriptedInput input = parsed;
        tp::InputFrame current, next;
        state.ResumeTiming();
        float sum = 0;
        for (int f = 0; f < frames; ++f) {
            input.Poll(f, current, next);
            std::swap(current, next);
            for (const char* axis : {"Horizontal", "Vertical", "Mouse X", "Mouse Y"}) sum += current.Axis(axis);
        }
        benchmark::DoNotOptimize(sum);
    }
    state.counters["names"] = names;
}

void BM_AxesInOneFrame(benchmark::State& state) { PollAxes(state, int(state.range(0)), int(state.range(0)), 10); }
void BM_AxesOverAThousandFrames(benchmark::State& state) {
    PollAxes(state, int(state.range(0)), int(state.range(0)) / 1000, 1001);
}

void BM_BareHashMapOfTheSameNames(benchmark::State& state) {
    struct Change {
        uint64_t version;
        float value;
    };
    std::vector<std::string> names;
    for (int i = 0; i < int(state.range(0)); ++i) names.push_back("name" + std::to_string(i));
    for (auto _ : state) {
        std::unordered_map<std::string, std::vector<Change>> table;
        for (const std::string& n : names) table.emplace(n, std::vector<Change>{}).first->second.push_back({0, 0.5f});
        float sum = 0;
        for (int f = 0; f < 10; ++f)
            for (const char* axis : {"Horizontal", "Vertical", "Mouse X", "Mouse Y"}) {
                auto it = table.find(axis);
                sum += it == table.end() ? 0 : it->second.back().value;
            }
        benchmark::DoNotOptimize(sum);
    }
}

BENCHMARK(BM_BareHashMapOfTheSameNames)->Arg(50000)->Arg(100000)->Arg(200000)->Arg(400000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AxesInOneFrame)->Arg(50000)->Arg(100000)->Arg(200000)->Arg(400000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AxesOverAThousandFrames)->Arg(50000)->Arg(200000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
