// Frame costs on the headless context (llvmpipe where there is no GPU).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "platform/render/gl_api.h"
#include "platform/render/gl_context.h"
#include "platform/render/renderer.h"

namespace tp::render {
namespace {

struct Scene {
    // Members are destroyed in reverse order of declaration, so the renderer goes before the
    // context it was created from. Keep the context first.
    std::unique_ptr<GlContext> context;
    std::unique_ptr<Renderer> renderer;
    std::vector<DrawItem> items;
    Environment env;
};

// A keyboard-like field: a floor and `count` bevelled boxes in rows.
std::unique_ptr<Scene> MakeScene(int width, int height, int count, benchmark::State& state) {
    auto s = std::make_unique<Scene>();
    ContextOptions options;
    options.headless = true;
    options.width = width;
    options.height = height;
    std::string error;
    s->context = GlContext::Create(options, &error);
    if (s->context) s->renderer = Renderer::Create(*s->context, &error);
    // This one test covers both failures, since the renderer stays null when the context could not
    // be made. The benchmark is then already marked as skipped, and the caller only has to return
    // on null.
    if (!s->renderer) {
        state.SkipWithError(error.c_str());
        return nullptr;
    }
    const Vec3 keySize{0.9f, 0.5f, 4};
    MeshData keyShadow = MakeRoundedBox(keySize, 0);
    MeshHandle key = s->renderer->CreateMesh(MakeRoundedBox(keySize, 0.06f), &keyShadow);
    MeshHandle plane = s->renderer->CreateMesh(MakePlane());
    DrawItem floor;
    floor.mesh = plane;
    floor.scale = {200, 1, 200};
    floor.castsShadow = false;
    s->items.push_back(floor);
    for (int i = 0; i < count; ++i) {
        DrawItem it;
        it.mesh = key;
        // Rows of 25 centred on x = 0 and 5 apart in z, odd boxes raised by 0.3. Box 27 has column
        // 2 and row 1, so it sits at (-10, 0.55, 5).
        it.position = {static_cast<float>(i % 25) - 12, 0.25f + (i % 2) * 0.3f, static_cast<float>(i / 25) * 5};
        it.material.baseColor = i % 2 ? Vec3{0.02f, 0.02f, 0.02f} : Vec3{0.85f, 0.85f, 0.82f};
        s->items.push_back(it);
    }
    return s;
}

// Called inside the timed loops: GL may queue its commands, so without this wait an iteration
// could end before its drawing has.
void Sync() {
    // Reading one pixel waits for the frame without the cost of a full read-back.
    unsigned char px[4];
    gl.ReadPixels(0, 0, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, px);
}

void BM_FrameBoxes(benchmark::State& state) {
    auto s = MakeScene(1280, 720, static_cast<int>(state.range(0)), state);
    if (!s) return;
    s->env.shadows = state.range(1) != 0;
    View cam;
    cam.position = {0, 12, -14};
    cam.rotation = AngleAxis(40, kRight);
    cam.farPlane = 200;
    for (auto _ : state) {
        s->renderer->BeginFrame(s->items, s->env);
        s->renderer->DrawView(cam);
        Sync();
    }
    // A plain counter, set once after the loop, so it is not divided by the number of iterations.
    state.counters["draw_calls"] = s->renderer->Stats().drawCalls;
}
// Wall time is what counts here, as a software renderer shades on threads that the calling
// thread's CPU time leaves out.
BENCHMARK(BM_FrameBoxes)->ArgNames({"boxes", "shadows"})->Args({100, 1})->Args({100, 0})->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CubeCaptureToEquirect(benchmark::State& state) {
    const int width = static_cast<int>(state.range(0));
    auto s = MakeScene(64, 64, 100, state);
    if (!s) return;
    std::string error;
    // Four faces span the horizon, so a quarter of the width each roughly matches the panorama's
    // resolution: 1024 gives 256-texel faces and a 1024x512 target.
    auto cube = CubeRenderTarget::Create(width / 4, &error);
    auto equirect = RenderTarget::Create(width, width / 2, &error);
    if (!cube || !equirect) {
        state.SkipWithError(error.c_str());
        return;
    }
    s->renderer->SetTarget(equirect.get());
    for (auto _ : state) {
        s->renderer->BeginFrame(s->items, s->env);
        s->renderer->CaptureCube(*cube, {0, 3, -5}, 0.05f, 200);
        s->renderer->CubeToEquirect(*cube, *equirect);
        Sync();
    }
}
BENCHMARK(BM_CubeCaptureToEquirect)->Arg(1024)->Arg(2048)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace tp::render

BENCHMARK_MAIN();
