// The app's frame beside the bare baseline doing the same drawing (bare_scene), in fresh
// processes, resting and with a key tapped every 6th frame; and the app's start-up to its
// first frame with a cold and with a warm shader cache.
//
//   bench_frame [--frames N] [--runs R] [--no-start]
//
// Each run starts, in turn, the app's frame (this program as `--app-child`) and bare_scene,
// idle then play, and times every frame from frame 1 on (no warm-up hides first-use costs).
// The app's frame is what the app's loop does headless: input, simulation, drawing with the
// overlay, present, end of frame, the null output's mix. Run under `taskset -c 12,13` for the
// 2-core figures. Start-up: `touchpiano --headless --frames 1` from spawn to exit, with a
// fresh MESA_SHADER_CACHE_DIR (cold) and with one it filled before (warm), and the app's own
// "first frame after" figure.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "app/scene_drawing.h"
#include "app/ui_drawing.h"
#include "bench/render/frame_workload.h"
#include "bench/render/image_compare.h"
#include "bench/support/child_process.h"
#include "bench/support/figures.h"
#include "platform/audio/audio_output.h"
#include "platform/render/gl_api.h"
#include "platform/render/gl_context.h"
#include "platform/render/image.h"
#include "platform/render/overlay.h"
#include "platform/render/renderer.h"

namespace {

using Clock = std::chrono::steady_clock;

using tp::bench::Ms;
using tp::bench::Percentile;

// `bench_frame --app-child N [--play] [--shot SHOT.png]`: the app's headless frame, N times,
// printing each frame's milliseconds (input to finished pixels); on stderr the median of its
// parts and how many frames drew the shadow map. The shot is the last frame, to set beside
// bare_scene's.
int AppChild(int frames, bool play, const char* shotPath) {
    namespace render = tp::render;
    tp::Runtime rt;
    auto input = tp::bench::LoadWorkload(rt, play, frames, true);
    render::ContextOptions options;
    options.headless = true;
    options.width = tp::bench::kFrameWidth;
    options.height = tp::bench::kFrameHeight;
    std::string error;
    auto ctx = render::GlContext::Create(options, &error);
    auto renderer = ctx ? render::Renderer::Create(*ctx, &error) : nullptr;
    if (!renderer) {
        std::fprintf(stderr, "bench_frame: %s\n", error.c_str());
        return 1;
    }
    auto font = render::Font::Load(std::string(TP_SOURCE_DIR) + "/assets/fonts/DejaVuSans.ttf", &error);
    auto drawing = std::make_unique<tp::app::SceneDrawing>(*renderer);
    render::Overlay overlay;
    tp::NullOutput audio(rt.mixer());
    audio.Start();
    std::vector<double> ms(static_cast<size_t>(frames));
    int shadowFrames = 0;
    double shadowTexels = 0;
    int softFrames = 0;
    std::vector<double> simMs, drawMs, submitMs, waitMs;
    for (int f = 0; f < frames; ++f) {
        const auto t0 = Clock::now();
        rt.BeginFrame(tp::bench::kFrameDt);
        const auto t1 = Clock::now();
        renderer->SetTarget(nullptr);
        drawing->Draw(*rt.scene());
        shadowFrames += renderer->Stats().shadowRenders;
        shadowTexels += renderer->Stats().shadowTexels;
        softFrames += renderer->Stats().softShadowViews;
        overlay.Clear();
        tp::app::DrawBanner(overlay, font.get(), rt.ads().frame());
        tp::app::DrawButtons(*rt.scene(), overlay, font.get(), rt.pixelsPerDp());
        renderer->DrawOverlay(overlay);
        rt.EndFrame();
        ctx->Present();
        audio.Advance(tp::bench::kFrameDt);
        const auto submitted = Clock::now();
        unsigned char px[4];
        render::gl.ReadPixels(0, 0, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, px);
        const auto t2 = Clock::now();
        ms[size_t(f)] = Ms(t2 - t0);
        simMs.push_back(Ms(t1 - t0));
        drawMs.push_back(Ms(t2 - t1));
        if (f > 0) {  // as the figures: from frame 1 on
            submitMs.push_back(Ms(submitted - t0));
            waitMs.push_back(Ms(t2 - submitted));
        }
    }
    audio.Stop();
    std::fprintf(stderr, "app: median %.2f ms for input and simulation, %.2f for the rest (drawing to finished pixels); %d of %d frames with the soft shadow filter\n",
                 Percentile(simMs, 0.5), Percentile(drawMs, 0.5), softFrames, frames);
    tp::bench::PrintFrameSplit("app", submitMs, waitMs);
    for (double m : ms) std::printf("%.4f\n", m);
    std::fflush(stdout);
    std::fprintf(stderr, "app: shadow map drawn in %d of %d frames, %.0f%% of its texels in the mean\n", shadowFrames,
                 frames, 100 * shadowTexels / std::max(shadowFrames, 1) / (double(tp::app::SceneDrawing::ShadowMapSize(options.width, options.height)) * tp::app::SceneDrawing::ShadowMapSize(options.width, options.height)));
    if (shotPath) {
        render::Image shot;
        renderer->ReadPixels(shot);
        if (!render::WritePng(shot, shotPath, &error)) {
            std::fprintf(stderr, "bench_frame: %s\n", error.c_str());
            return 1;
        }
    }
    drawing.reset();
    font.reset();
    renderer.reset();
    return 0;
}

using tp::bench::ChildRun;
using tp::bench::SelfPath;
using tp::bench::UsableCpus;

using tp::bench::Numbers;

// The number before " of " in a child's "shadow map drawn in K of N frames" line.
int ShadowFrames(const std::string& err) {
    const size_t at = err.find("drawn in ");
    return at == std::string::npos ? -1 : std::atoi(err.c_str() + at + 9);
}

struct Side {
    std::vector<double> frames;  // frames 1.. of every run
    std::vector<double> runMedians;
    std::vector<double> submit, wait;  // each run's medians of the frame's two parts
    int shadowFrames = -1;
};

// The bare program must draw what the app draws, or its figure compares unlike work: the
// app's last frame beside bare_scene's, resting and playing.
bool SamePicture(int frames) {
    const std::string dir = std::filesystem::temp_directory_path() / ("tp-frame-shots-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    bool same = true;
    std::printf("picture, app's frame against bare_scene's at frame %d:", frames - 1);
    for (int play = 0; play < 2 && same; ++play) {
        const std::string appShot = dir + "/app.png", bareShot = dir + "/bare.png";
        std::vector<std::string> app = {SelfPath(), "--app-child", std::to_string(frames), "--shot", appShot};
        std::vector<std::string> bare = {TP_BARE_SCENE, std::to_string(frames), "--shot", bareShot};
        if (play) app.emplace_back("--play"), bare.emplace_back("--play");
        tp::render::Image a, b;
        std::string error;
        for (const auto& args : {app, bare}) {
            ChildRun c = tp::bench::Spawn(args);
            if (c.status != 0) {
                std::fprintf(stderr, "bench_frame: %s failed (status %d): %s\n", args[0].c_str(), c.status, c.err.c_str());
                same = false;
            }
        }
        if (same && (!tp::render::ReadPng(appShot, a, &error) || !tp::render::ReadPng(bareShot, b, &error) ||
                     a.width != b.width || a.height != b.height)) {
            std::fprintf(stderr, "bench_frame: cannot compare the shots: %s\n", error.empty() ? "sizes differ" : error.c_str());
            same = false;
        }
        if (!same) break;
        const tp::bench::ImageDifference d = tp::bench::Compare(a, b);
        std::printf(" %s %ld of %ld pixels differ (mean %.3f/255, largest %d/255)%s", play ? "playing" : "resting",
                    d.differing, d.pixels, d.mean, d.largest, play ? "\n" : ";");
        // Allow a few edge pixels for the two ways of placing vertices (instances on the GPU,
        // transformed on the CPU); anything more is a baseline drawing something else.
        if (d.mean > 0.05 || d.differing > d.pixels / 500) {
            std::printf("\n");
            std::fprintf(stderr, "bench_frame: bare_scene no longer draws the app's picture\n");
            same = false;
        }
    }
    std::filesystem::remove_all(dir);
    std::fflush(stdout);
    return same;
}

bool RunFrames(int frames, int runs) {
    Side sides[2][2];  // [play][app = 0, bare = 1]
    for (int r = 0; r < runs; ++r) {
        for (int play = 0; play < 2; ++play) {
            for (int k = 0; k < 2; ++k) {
                const int side = (r % 2) ? 1 - k : k;  // alternate which goes first
                std::vector<std::string> args =
                    side == 0 ? std::vector<std::string>{SelfPath(), "--app-child", std::to_string(frames)}
                              : std::vector<std::string>{TP_BARE_SCENE, std::to_string(frames)};
                if (play) args.emplace_back("--play");
                ChildRun c = tp::bench::Spawn(args);
                std::vector<double> v = Numbers(c.out);
                if (c.status != 0 || v.size() != size_t(frames)) {
                    std::fprintf(stderr, "bench_frame: %s failed (status %d): %s\n", args[0].c_str(), c.status,
                                 c.err.c_str());
                    return false;
                }
                Side& s = sides[play][side];
                s.frames.insert(s.frames.end(), v.begin() + 1, v.end());
                s.runMedians.push_back(Percentile(std::vector<double>(v.begin() + 1, v.end()), 0.5));
                s.shadowFrames = ShadowFrames(c.err);
                double submit = 0, wait = 0;
                if (tp::bench::ReadFrameSplit(c.err, submit, wait)) {
                    s.submit.push_back(submit);
                    s.wait.push_back(wait);
                }
            }
        }
    }
    std::printf("frame, PlayScene 1280x720 offscreen, fresh processes, %d cores, frames 1..%d of %d runs each:\n",
                UsableCpus(), frames - 1, runs);
    for (int play = 0; play < 2; ++play) {
        const Side& app = sides[play][0];
        const Side& bare = sides[play][1];
        std::vector<double> ratios;
        for (size_t i = 0; i < app.runMedians.size(); ++i) ratios.push_back(app.runMedians[i] / bare.runMedians[i]);
        std::printf("  %s  app median %6.2f p99 %6.2f ms, bare median %6.2f p99 %6.2f ms: %.2fx (runs %.2f-%.2fx); "
                    "shadow map drawn in %d / %d of %d frames\n",
                    play ? "play (a key tapped every 6th frame)" : "idle (resting keyboard)          ",
                    Percentile(app.frames, 0.5), Percentile(app.frames, 0.99), Percentile(bare.frames, 0.5),
                    Percentile(bare.frames, 0.99), Percentile(app.frames, 0.5) / Percentile(bare.frames, 0.5),
                    *std::min_element(ratios.begin(), ratios.end()), *std::max_element(ratios.begin(), ratios.end()),
                    app.shadowFrames, bare.shadowFrames, frames);
        if (!app.submit.empty() && !bare.submit.empty())
            std::printf("      parts (medians): app %.2f ms to submit + %.2f ms waiting for its pixels; bare %.2f + %.2f ms\n",
                        Percentile(app.submit, 0.5), Percentile(app.wait, 0.5), Percentile(bare.submit, 0.5),
                        Percentile(bare.wait, 0.5));
    }
    std::fflush(stdout);
    return true;
}

// The "first frame after N ms" of the app's summary line.
double FirstFrameMs(const std::string& log) {
    const size_t at = log.find("first frame after ");
    return at == std::string::npos ? -1 : std::atof(log.c_str() + at + 18);
}

bool RunStart(int runs) {
    std::vector<double> coldWall, coldFirst, warmWall, warmFirst;
    char warmDir[] = "/tmp/tp-shader-cache-XXXXXX";
    if (!mkdtemp(warmDir)) return false;
    const std::vector<std::string> args = {TP_TOUCHPIANO, "--headless", "--frames", "1"};
    // One start fills the warm cache.
    tp::bench::Spawn(args, {.env = {std::string("MESA_SHADER_CACHE_DIR=") + warmDir}});
    bool ok = true;
    for (int r = 0; r < runs && ok; ++r) {
        for (int warm = 0; warm < 2; ++warm) {
            char coldDir[] = "/tmp/tp-shader-cache-XXXXXX";
            if (!warm && !mkdtemp(coldDir)) return false;
            ChildRun c = tp::bench::Spawn(args, {.env = {std::string("MESA_SHADER_CACHE_DIR=") + (warm ? warmDir : coldDir)}});
            if (!warm) std::filesystem::remove_all(coldDir);
            if (c.status != 0) {
                std::fprintf(stderr, "bench_frame: touchpiano failed (status %d): %s\n", c.status, c.err.c_str());
                ok = false;
                break;
            }
            (warm ? warmWall : coldWall).push_back(c.wallMs);
            (warm ? warmFirst : coldFirst).push_back(FirstFrameMs(c.err + c.out));
        }
    }
    std::filesystem::remove_all(warmDir);
    if (!ok) return false;
    std::printf("start-up, `touchpiano --headless --frames 1`, %d cores, %d runs each (median, range):\n", UsableCpus(),
                runs);
    auto line = [](const char* what, const std::vector<double>& wall, const std::vector<double>& first) {
        std::printf("  %s  spawn to exit %4.0f ms (%.0f-%.0f); the app's \"first frame after\" %4.0f ms (%.0f-%.0f)\n",
                    what, Percentile(wall, 0.5), Percentile(wall, 0), Percentile(wall, 1), Percentile(first, 0.5),
                    Percentile(first, 0), Percentile(first, 1));
    };
    line("cold shader cache", coldWall, coldFirst);
    line("warm shader cache", warmWall, warmFirst);
    std::fflush(stdout);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 3 && std::strcmp(argv[1], "--app-child") == 0) {
        bool play = false;
        const char* shot = nullptr;
        for (int i = 3; i < argc; ++i) {
            if (std::strcmp(argv[i], "--play") == 0) play = true;
            else if (std::strcmp(argv[i], "--shot") == 0 && i + 1 < argc) shot = argv[++i];
        }
        return AppChild(std::atoi(argv[2]), play, shot);
    }
    int frames = 300, runs = 3;
    bool start = true;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--frames") == 0 && i + 1 < argc) frames = std::atoi(argv[++i]);
        else if (std::strcmp(argv[i], "--runs") == 0 && i + 1 < argc) runs = std::atoi(argv[++i]);
        else if (std::strcmp(argv[i], "--no-start") == 0) start = false;
        else frames = 0;
    }
    if (frames < 2 || runs < 1) {
        std::fprintf(stderr, "usage: bench_frame [--frames N (2 or more)] [--runs R] [--no-start]\n");
        return 2;
    }
    if (!SamePicture(std::min(frames, 60)) || !RunFrames(frames, runs)) return 1;
    if (start && !RunStart(std::max(runs, 3))) return 1;
    return 0;
}
