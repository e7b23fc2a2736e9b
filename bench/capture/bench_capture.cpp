// One panorama capture of PlayScene stage by stage, at 2048 x 1024 (faces of 512) and
// 4096 x 2048 (faces of 1024), beside a bare libjpeg-turbo encode and stb_image_write's
// JPEG encoder of the same pixels. Goal: the whole capture within 1.3 x the six face
// renders + one bare tjCompress2 call. The conversion runs as the renderer chooses (on the
// CPU under llvmpipe) and, for comparison, in the shader.
#include <benchmark/benchmark.h>
#include <stb_image_write.h>
#include <turbojpeg.h>

#include <time.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/scene_drawing.h"
#include "app/scene_graphics.h"
#include "app/components.h"
#include "capture/panorama_capture.h"
#include "platform/assets/scene_file.h"
#include "platform/io/jpeg.h"
#include "platform/log/log.h"
#include "platform/render/gl_api.h"
#include "platform/render/gl_context.h"
#include "platform/render/renderer.h"
#include "platform/scene/runtime.h"
#include "platform/scene/scene.h"

namespace tp {
namespace {

const std::string kRoot = TP_SOURCE_DIR;
// The app's default window size, offscreen.
constexpr int kAppWidth = 1280;
constexpr int kAppHeight = 720;

// PlayScene set up as the app sets it up headless (every component type, a 1280x720
// offscreen main target, one frame drawn, so the shadow map has the size the app's frame
// gives it), the capture's targets then resized.
struct Rig {
    std::unique_ptr<render::GlContext> context;
    std::unique_ptr<render::Renderer> renderer;
    Runtime rt;
    std::unique_ptr<app::SceneDrawing> drawing;
    std::unique_ptr<app::SceneGraphics> graphics;
    capture::PanaromaCapture* capture = nullptr;
    std::string dataDir;

    // `conversion` 1 forces the shader conversion; 0 leaves the renderer's own choice.
    bool Start(int width, benchmark::State& state, int conversion = 0) {
        try {
            return StartOrThrow(width, state, conversion);
        } catch (const std::exception& e) {
            state.SkipWithError(e.what());
            return false;
        }
    }
    bool StartOrThrow(int width, benchmark::State& state, int conversion) {
        render::ContextOptions options;
        options.headless = true;
        options.width = kAppWidth;
        options.height = kAppHeight;
        std::string error;
        context = render::GlContext::Create(options, &error);
        if (context) renderer = render::Renderer::Create(*context, &error);
        if (!renderer) {
            state.SkipWithError(error.c_str());
            return false;
        }
        if (conversion == 1) renderer->SetConversion(render::Renderer::Conversion::Shader);
        app::RegisterSystemComponents(rt.registry());
        rt.log().AddSink(std::make_unique<FileLogSink>("/dev/null"));
        rt.SetScreenSize({float(kAppWidth), float(kAppHeight)});
        drawing = std::make_unique<app::SceneDrawing>(*renderer);
        graphics = std::make_unique<app::SceneGraphics>(*renderer, *drawing);
        rt.SetGraphics(graphics.get());
        SceneLoadOptions lo;
        lo.assetsRoot = kRoot + "/assets";
        lo.loadClips = false;
        OpenSceneFile(rt, kRoot + "/scenes/PlayScene.json", lo);
        dataDir = (std::filesystem::temp_directory_path() / "touchpiano-bench-capture").string();
        std::filesystem::create_directories(dataDir);
        rt.storage().SetDataFolder(dataDir);
        // A frame as the app runs it: passes, then the main view drawn.
        rt.BeginFrame(1.0f / 60);
        renderer->SetTarget(nullptr);
        drawing->Draw(*rt.scene());
        rt.EndFrame();
        capture = &*rt.scene()->Find("Panorama Capture")->FindComponent<capture::PanaromaCapture>();
        capture->equirectRT->width = width;
        capture->equirectRT->height = width / 2;
        capture->cubemapleft->faceSize = width / 4;
        capture->Capture();  // makes the targets and warms everything up
        rt.storage().TakeWritten();
        return true;
    }
    ~Rig() {
        graphics.reset();
        drawing.reset();
        rt.NewScene("empty");  // targets go while the context is there
        renderer.reset();
        context.reset();
    }
    CubeTarget& Cube() { return *capture->cubemapleft; }
    ImageTarget& Picture() { return *capture->equirectRT; }
    // The captured picture, read back as the capture reads it.
    CpuTexture ReadBack() {
        CpuTexture t(Picture().width, Picture().height, PixelFormat::Rgba8, true, true);
        graphics->SetActiveTarget(&Picture());
        graphics->ReadPixels({0, 0, float(t.width()), float(t.height())}, t, 0, 0, true);
        graphics->SetActiveTarget(nullptr);
        return t;
    }
};

// Waits for the GL work queued so far: reading one pixel of `framebuffer` (a finish costs
// more than the wait on llvmpipe).
void Sync(unsigned framebuffer) {
    unsigned char px[4];
    render::gl.BindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    render::gl.ReadPixels(0, 0, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, px);
}

using Clock = std::chrono::steady_clock;
double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }
double Median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// CPU time of the whole process (llvmpipe's threads included), in milliseconds: steadier
// than wall time on a shared machine.
double ProcessCpuMs() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

// The process's CPU time per iteration as a counter, set where the benchmark labels itself.
struct ProcessCpu {
    double start = ProcessCpuMs();
};

void SetLabel(benchmark::State& state, const render::Renderer* renderer = nullptr) {
    int w = int(state.range(0));
    std::string label = std::to_string(w) + "x" + std::to_string(w / 2) + ", faces " + std::to_string(w / 4);
    if (renderer)
        label += renderer->GetConversion() == render::Renderer::Conversion::Cpu ? ", CPU conversion" : ", shader conversion";
    state.SetLabel(label);
}

void SetLabel(benchmark::State& state, const ProcessCpu& cpu, const render::Renderer* renderer = nullptr) {
    if (state.iterations() > 0) state.counters["process_cpu_ms"] = (ProcessCpuMs() - cpu.start) / double(state.iterations());
    SetLabel(state, renderer);
}

void BM_FaceRenders(benchmark::State& state) {
    Rig rig;
    if (!rig.Start(int(state.range(0)), state)) return;
    Camera& camera = *rig.capture->targetCamera;
    const ProcessCpu cpu;
    for (auto _ : state) {
        rig.graphics->RenderToCube(camera, rig.Cube(), kAllFaces);
        Sync(app::SceneGraphics::GpuCube(rig.Cube()).Framebuffer());
    }
    SetLabel(state, cpu);
}

// Arg 2: 0 the renderer's own choice (on the CPU under llvmpipe), 1 the shader.
void BM_Conversion(benchmark::State& state) {
    Rig rig;
    if (!rig.Start(int(state.range(0)), state, int(state.range(1)))) return;
    const ProcessCpu cpu;
    for (auto _ : state) {
        rig.graphics->CubeToEquirect(rig.Cube(), rig.Picture(), EquirectLayout::Mono);
        Sync(app::SceneGraphics::GpuTarget(rig.Picture()).Framebuffer());
    }
    SetLabel(state, cpu, rig.renderer.get());
}

// How far the CPU conversion's picture is from the shader's, on PlayScene: the mean and the
// largest difference of a channel, in levels of 255 (the time is the CPU conversion's).
void BM_ConversionDifference(benchmark::State& state) {
    Rig rig;
    if (!rig.Start(int(state.range(0)), state)) return;
    auto picture = [&](render::Renderer::Conversion way) {
        rig.renderer->SetConversion(way);
        rig.graphics->CubeToEquirect(rig.Cube(), rig.Picture(), EquirectLayout::Mono);
        return rig.ReadBack();
    };
    const CpuTexture shader = picture(render::Renderer::Conversion::Shader);
    const CpuTexture cpu = picture(render::Renderer::Conversion::Cpu);
    double sum = 0;
    int largest = 0;
    const auto a = shader.Level(0), b = cpu.Level(0);
    for (size_t k = 0; k < a.size(); ++k) {
        if (k % 4 == 3) continue;  // alpha: 1 in both
        const int d = std::abs(int(a[k]) - int(b[k]));
        sum += d;
        largest = std::max(largest, d);
    }
    for (auto _ : state) {
        rig.graphics->CubeToEquirect(rig.Cube(), rig.Picture(), EquirectLayout::Mono);
        Sync(app::SceneGraphics::GpuTarget(rig.Picture()).Framebuffer());
    }
    state.counters["mean_levels"] = sum / double(a.size() / 4 * 3);
    state.counters["largest_levels"] = largest;
    SetLabel(state, rig.renderer.get());
}

void BM_ReadBack(benchmark::State& state) {
    Rig rig;
    if (!rig.Start(int(state.range(0)), state)) return;
    CpuTexture t(rig.Picture().width, rig.Picture().height, PixelFormat::Rgba8, true, true);
    const ProcessCpu cpu;
    for (auto _ : state) {
        rig.graphics->SetActiveTarget(&rig.Picture());
        rig.graphics->ReadPixels({0, 0, float(t.width()), float(t.height())}, t, 0, 0, false);
        rig.graphics->SetActiveTarget(nullptr);
    }
    SetLabel(state, cpu);
}

void BM_MipChain(benchmark::State& state) {
    Rig rig;
    if (!rig.Start(int(state.range(0)), state)) return;
    CpuTexture t = rig.ReadBack();
    const ProcessCpu cpu;
    // Built when first read: what a reader of the lower levels pays (the capture has none).
    for (auto _ : state) {
        t.RecomputeMips();
        benchmark::DoNotOptimize(std::as_const(t).Level(1).data());
    }
    SetLabel(state, cpu);
}

void BM_Encode(benchmark::State& state) {
    Rig rig;
    if (!rig.Start(int(state.range(0)), state)) return;
    const CpuTexture t = rig.ReadBack();
    JpegOptions options;
    options.panorama = true;
    size_t bytes = 0;
    const ProcessCpu cpu;
    for (auto _ : state) {
        auto jpeg = EncodeJpeg(t, 75, options);
        bytes = jpeg.size();
        benchmark::DoNotOptimize(jpeg.data());
    }
    SetLabel(state, cpu);
    state.counters["KB"] = double(bytes) / 1024;
}

// The same pixels straight through tjCompress2, the same flags, no metadata.
void BM_BareLibjpegTurbo(benchmark::State& state) {
    Rig rig;
    if (!rig.Start(int(state.range(0)), state)) return;
    const CpuTexture t = rig.ReadBack();
    tjhandle handle = tjInitCompress();
    size_t bytes = 0;
    const ProcessCpu cpu;
    for (auto _ : state) {
        unsigned char* jpeg = nullptr;
        unsigned long size = 0;
        tjCompress2(handle, t.Level(0).data(), t.width(), t.width() * 4, t.height(), TJPF_RGBA, &jpeg, &size,
                    TJSAMP_420, 75, TJFLAG_BOTTOMUP);
        bytes = size;
        tjFree(jpeg);
    }
    tjDestroy(handle);
    SetLabel(state, cpu);
    state.counters["KB"] = double(bytes) / 1024;
}

void BM_StbJpeg(benchmark::State& state) {
    Rig rig;
    if (!rig.Start(int(state.range(0)), state)) return;
    const CpuTexture t = rig.ReadBack();
    size_t bytes = 0;
    const ProcessCpu cpu;
    for (auto _ : state) {
        bytes = 0;
        stbi_write_jpg_to_func([](void* ctx, void*, int n) { *static_cast<size_t*>(ctx) += size_t(n); }, &bytes,
                               t.width(), t.height(), 4, t.Level(0).data(), 75);
    }
    SetLabel(state, cpu);
    state.counters["KB"] = double(bytes) / 1024;
}

void BM_Write(benchmark::State& state) {
    Rig rig;
    if (!rig.Start(int(state.range(0)), state)) return;
    JpegOptions options;
    options.panorama = true;
    const auto jpeg = EncodeJpeg(rig.ReadBack(), 75, options);
    const std::string path = rig.dataDir + "/Panorama2.jpg";
    const ProcessCpu cpu;
    for (auto _ : state) rig.rt.storage().WriteAllBytes(path, jpeg);
    rig.rt.storage().TakeWritten();
    SetLabel(state, cpu);
}

// The CPU half: Save on the picture as it stands (texture, read-back, mips, encode, write).
void BM_Save(benchmark::State& state) {
    Rig rig;
    if (!rig.Start(int(state.range(0)), state)) return;
    const ProcessCpu cpu;
    for (auto _ : state) rig.capture->Save(rig.capture->equirectRT);
    rig.rt.storage().TakeWritten();
    SetLabel(state, cpu);
}

// Capture as the component runs it: all of the above in one call.
void BM_WholeCapture(benchmark::State& state) {
    Rig rig;
    if (!rig.Start(int(state.range(0)), state)) return;
    const ProcessCpu cpu;
    for (auto _ : state) rig.capture->Capture();
    rig.rt.storage().TakeWritten();
    SetLabel(state, cpu);
}

// The GPU half of a capture: renders, conversion and the read-back, without a finish between.
void BM_RenderConvertRead(benchmark::State& state) {
    Rig rig;
    if (!rig.Start(int(state.range(0)), state)) return;
    Camera& camera = *rig.capture->targetCamera;
    CpuTexture t(rig.Picture().width, rig.Picture().height, PixelFormat::Rgba8, true, true);
    const ProcessCpu cpu;
    for (auto _ : state) {
        rig.graphics->RenderToCube(camera, rig.Cube(), kAllFaces);
        rig.graphics->CubeToEquirect(rig.Cube(), rig.Picture(), EquirectLayout::Mono);
        rig.graphics->SetActiveTarget(&rig.Picture());
        rig.graphics->ReadPixels({0, 0, float(t.width()), float(t.height())}, t, 0, 0, false);
        rig.graphics->SetActiveTarget(nullptr);
    }
    SetLabel(state, cpu);
}

// The whole capture against its baseline in the same rig, in turn, iteration by iteration:
// the six face renders (finished) plus a bare libjpeg-turbo encode of the picture's pixels
// at the same size, quality and flags, one tjCompress2 call. The capture does on top the
// conversion, the read-back, the texture's set-up, the photo-sphere metadata and the file
// write; its encoder works in strips on several threads. Arg 2 as for BM_Conversion.
void BM_CaptureAgainstBaseline(benchmark::State& state) {
    Rig rig;
    if (!rig.Start(int(state.range(0)), state, int(state.range(1)))) return;
    Camera& camera = *rig.capture->targetCamera;
    const CpuTexture picture = rig.ReadBack();
    const std::vector<uint8_t> pixels(picture.Level(0).begin(), picture.Level(0).end());
    tjhandle handle = tjInitCompress();
    auto bareRun = [&] {
        rig.graphics->RenderToCube(camera, rig.Cube(), kAllFaces);
        Sync(app::SceneGraphics::GpuCube(rig.Cube()).Framebuffer());
        unsigned char* jpeg = nullptr;
        unsigned long size = 0;
        tjCompress2(handle, pixels.data(), picture.width(), picture.width() * 4, picture.height(), TJPF_RGBA, &jpeg,
                    &size, TJSAMP_420, capture::PanaromaCapture::kQuality, TJFLAG_BOTTOMUP);
        tjFree(jpeg);
    };
    std::vector<double> whole, bare, wholeCpu, bareCpu;
    bool captureFirst = true;
    for (auto _ : state) {
        for (int half = 0; half < 2; ++half) {
            const bool capture = (half == 0) == captureFirst;
            const auto t0 = Clock::now();
            const double c0 = ProcessCpuMs();
            if (capture) rig.capture->Capture();
            else bareRun();
            (capture ? wholeCpu : bareCpu).push_back(ProcessCpuMs() - c0);
            (capture ? whole : bare).push_back(Ms(Clock::now() - t0));
        }
        captureFirst = !captureFirst;
        state.SetIterationTime(whole.back() / 1000);
    }
    tjDestroy(handle);
    rig.rt.storage().TakeWritten();
    SetLabel(state, rig.renderer.get());
    const double wm = Median(whole), bm = Median(bare);
    state.counters["capture_ms"] = wm;
    state.counters["baseline_ms"] = bm;
    state.counters["ratio"] = bm > 0 ? wm / bm : 0;
    const double wc = Median(wholeCpu), bc = Median(bareCpu);
    state.counters["capture_cpu_ms"] = wc;
    state.counters["baseline_cpu_ms"] = bc;
    state.counters["cpu_ratio"] = bc > 0 ? wc / bc : 0;
}

#define SIZES ->Arg(2048)->Arg(4096)->Unit(benchmark::kMillisecond)->UseRealTime()
BENCHMARK(BM_FaceRenders) SIZES;
#define BOTH_WAYS ->Args({2048, 0})->Args({2048, 1})->Args({4096, 0})->Args({4096, 1})->Unit(benchmark::kMillisecond)
BENCHMARK(BM_Conversion) BOTH_WAYS->UseRealTime();
BENCHMARK(BM_ConversionDifference) SIZES;
BENCHMARK(BM_ReadBack) SIZES;
BENCHMARK(BM_MipChain) SIZES;
BENCHMARK(BM_Encode) SIZES;
BENCHMARK(BM_BareLibjpegTurbo) SIZES;
BENCHMARK(BM_StbJpeg) SIZES;
BENCHMARK(BM_Write) SIZES;
BENCHMARK(BM_RenderConvertRead) SIZES;
BENCHMARK(BM_Save) SIZES;
BENCHMARK(BM_WholeCapture) SIZES;
BENCHMARK(BM_CaptureAgainstBaseline) BOTH_WAYS->UseManualTime();

}  // namespace
}  // namespace tp

BENCHMARK_MAIN();
