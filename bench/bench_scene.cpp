// How the scene graph scales: loading a scene file of 1k to 100k objects, and PlayScene with
// its keyboard hung under a chain of 100 to 2,000 parents (loading it, a frame of it with a
// finger tapping a key, and the world pose of every object as a scene dump reads them).
//
// Baselines in the same run: parsing the same text with the JSON library alone, and the
// unchanged PlayScene (its keyboard at depth 1) for the frame and the poses.
#include <benchmark/benchmark.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "app/components.h"
#include "platform/assets/scene_file.h"
#include "platform/log/log.h"
#include "platform/physics/collider_bounds.h"
#include "platform/scene/runtime.h"
#include "platform/scene/scene.h"

namespace {

const std::string kRoot = TP_SOURCE_DIR;

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// `count` plain objects in a tree of eight children per parent (about seven levels at 100k),
// listed children first, so every parent named is one the file lists later.
std::string WideScene(int count) {
    std::string text = "{\"scene\": \"Wide\", \"objects\": [\n";
    for (int i = count - 1; i >= 0; --i) {
        text += "{\"name\": \"Object" + std::to_string(i) + "\", \"position\": [1, 0, 0]";
        if (i > 0) text += ", \"parent\": \"Object" + std::to_string((i - 1) / 8) + "\"";
        text += i > 0 ? "},\n" : "}\n";
    }
    return text + "]}\n";
}

// PlayScene with the keyboard, its case and the floor under a chain of `depth` parents that
// each stand at the origin, so everything is where it always is, `depth` levels down.
std::string DeepPlayScene(int depth) {
    static const std::string base = ReadFile(kRoot + "/scenes/PlayScene.json");
    if (depth == 0) return base;
    auto j = nlohmann::ordered_json::parse(base);
    auto& objects = j["objects"];
    for (auto& o : objects) {
        std::string name = o["name"];
        if (name == "Keyboard" || name == "Keyboard Case" || name == "Floor") o["parent"] = "Link" + std::to_string(depth - 1);
    }
    for (int i = 0; i < depth; ++i) {
        nlohmann::ordered_json link = {{"name", "Link" + std::to_string(i)}};
        if (i > 0) link["parent"] = "Link" + std::to_string(i - 1);
        objects.push_back(std::move(link));
    }
    return j.dump();
}

// `count` static unit boxes 1 mm apart along x, each overlapping about two thousand others:
// on objects of their own, or all on one object.
std::string PackedStatics(int count, bool oneObject) {
    std::string text = "{\"scene\": \"Packed\", \"objects\": [\n";
    auto box = [](int i) {
        return "{\"type\": \"BoxCollider\", \"center\": [" + std::to_string(i * 0.001) + ", 0, 0], \"size\": [1, 1, 1]}";
    };
    if (oneObject) {
        text += "{\"name\": \"Wall\", \"components\": [";
        for (int i = 0; i < count; ++i) text += (i ? ",\n" : "") + box(i);
        return text + "]}]}\n";
    }
    for (int i = 0; i < count; ++i)
        text += (i ? ",\n" : "") + std::string("{\"name\": \"Brick") + std::to_string(i) + "\", \"components\": [" + box(i) + "]}";
    return text + "]}\n";
}

struct Loaded {
    tp::Runtime rt;
    tp::ManualInput input;
    tp::Scene* scene = nullptr;
    Loaded() {
        tp::app::RegisterSystemComponents(rt.registry());
        rt.log().AddSink(std::make_unique<tp::FileLogSink>("/dev/null"));
        rt.SetInputSource(&input);
    }
    void Load(const std::string& text) { scene = &tp::OpenSceneText(rt, text, "bench.json", Options()); }
    static tp::SceneLoadOptions Options() {
        tp::SceneLoadOptions o;
        o.loadClips = false;
        return o;
    }
};

void BM_ParseJsonAlone(benchmark::State& state) {
    const std::string text = WideScene(int(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(nlohmann::ordered_json::parse(text));
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ParseJsonAlone)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

// Checking the file, the trial build and the real build.
void BM_LoadWideScene(benchmark::State& state) {
    const std::string text = WideScene(int(state.range(0)));
    Loaded l;
    for (auto _ : state) l.Load(text);
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_LoadWideScene)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

// Loading and the first frame (two physics steps: the broadphase meets the colliders there).
// Linear when 20,000 take about four times as long as 5,000.
void BM_LoadPackedStatics(benchmark::State& state) {
    const std::string text = PackedStatics(int(state.range(0)), state.range(1) != 0);
    Loaded l;
    for (auto _ : state) {
        l.Load(text);
        l.rt.RunFrame(1.0f / 60);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_LoadPackedStatics)
    ->ArgNames({"colliders", "oneObject"})
    ->ArgsProduct({{5000, 20000}, {0, 1}})
    ->Unit(benchmark::kMillisecond);

void BM_LoadDeepPlayScene(benchmark::State& state) {
    const std::string text = DeepPlayScene(int(state.range(0)));
    Loaded l;
    for (auto _ : state) l.Load(text);
}
BENCHMARK(BM_LoadDeepPlayScene)->Arg(0)->Arg(100)->Arg(1000)->Arg(2000)->Unit(benchmark::kMillisecond);

// A whole frame at 60 Hz (two physics steps, every pass) with a finger landing on a key in
// every other frame and lifting in the frames between.
void BM_FrameDeepPlayScene(benchmark::State& state) {
    Loaded l;
    l.Load(DeepPlayScene(int(state.range(0))));
    l.rt.RunFrame(1.0f / 60);
    tp::Vec2 key = tp::ScreenPointOfObject(*l.scene, "COct4Note").value_or(tp::Vec2{});
    bool down = false;
    for (auto _ : state) {
        down = !down;
        l.input.next.touches = {{0, key, {}, down ? tp::TouchPhase::Began : tp::TouchPhase::Ended}};
        l.rt.RunFrame(1.0f / 60);
    }
}
BENCHMARK(BM_FrameDeepPlayScene)->Arg(0)->Arg(100)->Arg(1000)->Arg(2000)->Unit(benchmark::kMicrosecond);

// The world position and rotation of every object after the keys have moved, as a scene dump
// reads them.
void BM_WorldPosesDeepPlayScene(benchmark::State& state) {
    Loaded l;
    l.Load(DeepPlayScene(int(state.range(0))));
    l.rt.RunFrame(1.0f / 60);
    for (auto _ : state) {
        state.PauseTiming();
        l.scene->Find("Keyboard")->SetLocalPosition({0, 0, 0});  // every key's pose is stale
        state.ResumeTiming();
        for (auto& o : l.scene->objects()) {
            benchmark::DoNotOptimize(o->position());
            benchmark::DoNotOptimize(o->rotation());
        }
    }
}
BENCHMARK(BM_WorldPosesDeepPlayScene)->Arg(0)->Arg(100)->Arg(1000)->Arg(2000)->Unit(benchmark::kMicrosecond);

// A frame of the wide scenes: the plain objects add nothing to the passes.
void BM_FrameWideScene(benchmark::State& state) {
    Loaded l;
    l.Load(WideScene(int(state.range(0))));
    l.rt.RunFrame(1.0f / 60);
    for (auto _ : state) l.rt.RunFrame(1.0f / 60);
}
BENCHMARK(BM_FrameWideScene)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
