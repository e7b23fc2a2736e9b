// touchpiano in a browser: the app's frame loop on the page's animation frames.
//
// The same components and scenes as the native app (app/app.cpp), on the web back ends:
// a WebGL2 canvas, page input, Web Audio. Start-up runs in two stages so the page stays
// alive: first the recordings decode a few per frame, reported to the page as progress;
// then the scene loads (taking every clip from the cache) and the frames run.
//
// Files: scenes and assets are preloaded under /res; the data folder is /data in the
// browser's memory. Every file the app writes there (the panorama) is offered to the user
// as a download of the same name once a run of frames writing it ends.
//
// The command line comes from Module.arguments (the page fills it from its URL query), so
// --scene, --dpi, --ads and --audio-buffer work as natively.
#include <emscripten/em_js.h>
#include <emscripten/emscripten.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/components.h"
#include "app/options.h"
#include "app/scene_drawing.h"
#include "app/scene_graphics.h"
#include "app/ui_drawing.h"
#include "app/walk_controls.h"
#include "platform/ads/banner_client.h"
#include "platform/assets/scene_file.h"
#include "platform/audio/clip_loader.h"
#include "platform/audio/web/web_audio_output.h"
#include "platform/input/touch_controls.h"
#include "platform/input/web/web_input.h"
#include "platform/log/log.h"
#include "platform/render/gl_context.h"
#include "platform/render/overlay.h"
#include "platform/render/renderer.h"
#include "platform/render/web/web_gl_context.h"
#include "platform/scene/runtime.h"
#include "platform/scene/scene.h"
#include "platform/ui/button.h"

namespace fs = std::filesystem;

// Page hooks. Each one is optional on the page's side.
EM_JS(void, tp_web_progress, (int done, int total), {
    Module.touchpianoProgress = {done: done, total: total};
    if (Module.onTouchpianoProgress) Module.onTouchpianoProgress(done, total);
});

EM_JS(void, tp_web_ready, (double startMs), {
    Module.touchpianoReady = {startMs: startMs};
    if (Module.onTouchpianoReady) Module.onTouchpianoReady(startMs);
});

EM_JS(void, tp_web_log, (int error, const char* text), {
    var line = UTF8ToString(text);
    if (error) console.error(line);
    else console.log(line);
});

// The scene on screen and its buttons (drawable pixels, origin bottom-left), as JSON text in
// Module.touchpianoScene, for a page script or a browser test to find them by label.
EM_JS(void, tp_web_scene, (const char* json), {
    Module.touchpianoScene = JSON.parse(UTF8ToString(json));
});

// Offers bytes as a file download; the page's list Module.touchpianoDownloads records it.
EM_JS(void, tp_web_download, (const char* name, const unsigned char* bytes, int size, const char* type), {
    var fileName = UTF8ToString(name);
    var blob = new Blob([HEAPU8.slice(bytes, bytes + size)], {type: UTF8ToString(type)});
    var url = URL.createObjectURL(blob);
    var a = document.createElement("a");
    a.href = url;
    a.download = fileName;
    a.style.display = "none";
    document.body.appendChild(a);
    a.click();
    document.body.removeChild(a);
    setTimeout(function() { URL.revokeObjectURL(url); }, 10000);
    (Module.touchpianoDownloads = Module.touchpianoDownloads || []).push({name: fileName, size: size});
});

namespace tp::app {
namespace {

namespace web = render::web;

constexpr const char* kResources = "/res";
constexpr const char* kDataFolder = "/data";
constexpr double kDecodeBudgetMs = 50;  // clip decoding per frame while loading (about 8 clips)

double Now() { return emscripten_get_now(); }

// Log lines to the browser console, one console line per log line; a line repeated back
// to back (a camera line per frame) shows once, then its count when another line comes.
// Flushes end no run: a line repeated every frame would otherwise show every frame.
class BrowserConsoleSink final : public LogSink {
public:
    void Write(const LogLine* lines, size_t count) override {
        for (size_t i = 0; i < count; ++i) {
            if (lines[i].text == last_ && lines[i].error == lastError_) {
                ++repeats_;
                continue;
            }
            EndRepeats();
            last_ = lines[i].text;
            lastError_ = lines[i].error;
            tp_web_log(lastError_, last_.c_str());
        }
    }
private:
    void EndRepeats() {
        if (repeats_ > 0) tp_web_log(lastError_, ("(the line above " + std::to_string(repeats_) + " more times)").c_str());
        repeats_ = 0;
    }
    std::string last_;
    bool lastError_ = false;
    long repeats_ = 0;
};

struct App {
    Options options;
    Runtime rt;
    SceneLoadOptions loadOptions;
    std::string scenesDir;
    std::unique_ptr<render::GlContext> ctx;
    std::unique_ptr<render::Renderer> renderer;
    std::unique_ptr<render::Font> font;
    WebInput input;
    TouchControls touchControls{&input};
    WalkControls walkControls{touchControls};
    std::unique_ptr<AudioOutput> audio;
    std::optional<SceneDrawing> drawing;
    std::optional<SceneGraphics> graphics;
    render::Overlay overlay;

    std::vector<std::string> clipsToDecode;
    size_t decoded = 0;
    double decodeMs = 0;  // spent in the decoder
    bool running = false;  // the scene is loaded
    double startMs = 0, lastMs = 0;
    int fbw = 0, fbh = 0;
    std::vector<std::pair<std::string, int>> writeRun;  // written in the frames just before
    std::string sceneJson;  // what tp_web_scene last published
};

std::string JsonString(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        if (static_cast<unsigned char>(c) >= 0x20) out += c;
    }
    return out + "\"";
}

// Publishes the scene's name, screen size and button rectangles when any of them changes.
void PublishScene(App& app) {
    const Scene& scene = *app.rt.scene();
    const Vec2 screen = app.rt.screenSize();
    std::string json = "{\"name\":" + JsonString(scene.name()) + ",\"width\":" + std::to_string(screen.x) +
                       ",\"height\":" + std::to_string(screen.y) + ",\"buttons\":[";
    bool first = true;
    ForEachButton(scene, [&](const Button& b) {
        const ScreenRect r = b.rect();
        json += std::string(first ? "" : ",") + "{\"label\":" + JsonString(b.label) + ",\"x\":" +
                std::to_string(r.x) + ",\"y\":" + std::to_string(r.y) + ",\"width\":" +
                std::to_string(r.width) + ",\"height\":" + std::to_string(r.height) + "}";
        first = false;
    });
    json += "]}";
    if (json == app.sceneJson) return;
    app.sceneJson = json;
    tp_web_scene(json.c_str());
}

// Matches the scene loader's cache keys: <assets>/recordings/<name>.ogg.
std::vector<std::string> ClipFiles(const std::string& assets) {
    std::vector<std::string> files;
    std::error_code ec;
    for (auto& entry : fs::directory_iterator(fs::path(assets) / "recordings", ec))
        if (entry.path().extension() == ".ogg") files.push_back(entry.path().string());
    std::sort(files.begin(), files.end());
    return files;
}

void FitScreen(App& app, bool force) {
    if (!web::FitCanvasToCss() && !force) return;
    app.ctx->MainSize(app.fbw, app.fbh);
    double cssW = 0, cssH = 0;
    web::CanvasCssSize(cssW, cssH);
    app.rt.SetScreenSize({float(app.fbw), float(app.fbh)});
    // A CSS pixel is the phone's density-independent point, near enough.
    app.rt.SetPixelsPerDp(app.options.dpi ? *app.options.dpi / 160.0f * float(web::DevicePixelRatio())
                                          : float(web::DevicePixelRatio()));
    app.rt.ads().SetDensity(app.rt.pixelsPerDp());
    app.input.SetScreenSize(app.fbw, app.fbh, cssW, cssH);
}

// Offers every file whose run of writes has ended as a download.
void OfferWrites(App& app, bool anyThisFrame) {
    if (anyThisFrame) return;
    for (auto& [path, count] : app.writeRun) {
        app.rt.log().Info("wrote " + path + " (" + std::to_string(count) + (count == 1 ? " frame)" : " frames in a row)"));
        std::ifstream in(path, std::ios::binary);
        std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (!in.good() && !in.eof()) {
            app.rt.log().Error("cannot read '" + path + "' back for the download");
            continue;
        }
        std::string name = fs::path(path).filename().string();
        const char* type = fs::path(path).extension() == ".jpg" ? "image/jpeg" : "application/octet-stream";
        tp_web_download(name.c_str(), bytes.data(), int(bytes.size()), type);
    }
    app.writeRun.clear();
}

// One clip batch per frame within the budget; then the scene.
void LoadStep(App& app) {
    double until = Now() + kDecodeBudgetMs;
    while (app.decoded < app.clipsToDecode.size() && Now() < until) {
        const std::string& path = app.clipsToDecode[app.decoded++];
        double began = Now();
        ClipLoad load = LoadClip(path);
        app.decodeMs += Now() - began;
        if (load.ok()) app.loadOptions.clipCache->Add(path, load.clip);
        // A failed one is decoded again, and reported, by the scene load.
    }
    tp_web_progress(int(app.decoded), int(app.clipsToDecode.size()));
    render::Renderer& r = *app.renderer;
    r.SetTarget(nullptr);
    app.overlay.Clear();
    app.overlay.AddRect(0, 0, float(app.fbw), float(app.fbh), {0.06f, 0.06f, 0.08f, 1});
    float done = app.clipsToDecode.empty() ? 1.0f : float(app.decoded) / float(app.clipsToDecode.size());
    float w = float(app.fbw) * 0.6f, h = float(app.fbh) * 0.01f + 4;
    app.overlay.AddRect((float(app.fbw) - w) / 2, float(app.fbh) / 2, w, h, {0.25f, 0.25f, 0.3f, 1});
    app.overlay.AddRect((float(app.fbw) - w) / 2, float(app.fbh) / 2, w * done, h, {0.9f, 0.75f, 0.35f, 1});
    r.DrawOverlay(app.overlay);
    app.ctx->Present();
    if (app.decoded < app.clipsToDecode.size()) return;
    char line[120];
    std::snprintf(line, sizeof line, "decoded %zu recordings in %.0f ms (%.0f ms of it decoding)",
                  app.clipsToDecode.size(), Now() - app.startMs, app.decodeMs);
    app.rt.log().Info(line);

    std::string scene = app.options.scene.empty() ? "PlayScene" : app.options.scene;
    try {
        LoadSceneFile(app.rt, FindSceneFile(app.scenesDir, scene), app.loadOptions);
    } catch (const std::exception& e) {
        app.rt.log().Error(e.what());
        app.rt.log().Flush();
        emscripten_cancel_main_loop();
        return;
    }
    app.rt.SetSceneLoader(SceneFileLoader(app.scenesDir, app.loadOptions));
    app.running = true;
}

void RunStep(App& app, float dt) {
    Runtime& rt = app.rt;
    app.input.SetFrameTime(dt);
    app.walkControls.Place(*rt.scene(), rt.screenSize());
    rt.BeginFrame(dt);
    app.renderer->SetTarget(nullptr);
    app.drawing->Draw(*rt.scene());
    app.overlay.Clear();
    app.walkControls.Draw(app.overlay);
    DrawButtons(*rt.scene(), app.overlay, app.font.get(), rt.pixelsPerDp());
    app.renderer->DrawOverlay(app.overlay);
    rt.EndFrame();
    PublishScene(app);
    auto written = rt.storage().TakeWritten();
    OfferWrites(app, !written.empty());
    for (auto& w : written) {
        auto same = std::find_if(app.writeRun.begin(), app.writeRun.end(), [&](auto& r) { return r.first == w.first; });
        if (same == app.writeRun.end()) app.writeRun.push_back(w);
        else same->second += w.second;
    }
    app.ctx->Present();
    app.audio->Advance(dt);
}

void Frame(void* user) {
    App& app = *static_cast<App*>(user);
    double now = Now();
    float dt = float(std::min((now - app.lastMs) / 1000.0, 0.1));
    app.lastMs = now;
    FitScreen(app, false);
    if (!app.running) {
        LoadStep(app);
        if (!app.running) return;
        dt = 1.0f / 60.0f;  // the load's own time is not a frame's
    }
    static bool first = true;
    RunStep(app, dt);
    if (first) {
        first = false;
        app.rt.log().Info("first frame after " + std::to_string(int(Now() - app.startMs)) + " ms");
        tp_web_ready(Now() - app.startMs);
    }
}

int Start(int argc, char** argv) {
    auto* app = new App;  // lives as long as the page
    app->startMs = Now();
    const std::vector<std::string> args(argv + 1, argv + argc);
    const bool adsAsked = std::find(args.begin(), args.end(), "--ads") != args.end();
    try {
        app->options = ParseOptions(args);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "touchpiano: %s\n", e.what());
        return 2;
    }
    Runtime& rt = app->rt;
    RegisterSystemComponents(rt.registry());
    rt.log().AddSink(std::make_unique<BrowserConsoleSink>());

    std::error_code ec;
    fs::create_directories(kDataFolder, ec);
    rt.storage().SetDataFolder(kDataFolder);
    rt.log().Info(std::string("data folder: ") + kDataFolder + " (in memory; files are offered as downloads)");

    const std::string root = kResources;
    app->scenesDir = root + "/scenes";
    app->loadOptions.assetsRoot = root + "/assets";
    app->loadOptions.clipCache = std::make_shared<ClipCache>();
    app->clipsToDecode = ClipFiles(app->loadOptions.assetsRoot);

    std::string error;
    render::ContextOptions ctxOptions;
    app->ctx = render::GlContext::Create(ctxOptions, &error);
    if (!app->ctx) {
        rt.log().Error("cannot open a GL context: " + error);
        return 1;
    }
    app->renderer = render::Renderer::Create(*app->ctx, &error);
    if (!app->renderer) {
        rt.log().Error("cannot start the renderer: " + error);
        return 1;
    }
    app->font = render::Font::Load(root + "/assets/fonts/DejaVuSans.ttf", &error);
    if (!app->font) rt.log().Error(error);
    rt.log().Info("canvas " + app->ctx->Description());
    FitScreen(*app, true);

    // The banner client runs a worker thread, and this build has no threads: no banners
    // unless the page asks for them (--ads) in a build whose client needs none.
    rt.ads().SetMode(adsAsked ? ads::FillModeFromName(app->options.ads).value_or(ads::FillMode::Off)
                              : ads::FillMode::Off);
    rt.ads().SetDensity(rt.pixelsPerDp());

    if (!app->input.Attach(web::Canvas().c_str())) rt.log().Error("no canvas '" + web::Canvas() + "' for input");
    rt.SetInputSource(&app->touchControls);

    app->audio = OpenWebAudioOutput(rt.mixer(), [&rt](const std::string& m) { rt.log().Info(m); },
                                    std::max(app->options.audioBufferFrames, 1024));
    app->audio->Start();

    app->drawing.emplace(*app->renderer);
    app->graphics.emplace(*app->renderer, *app->drawing);
    rt.SetGraphics(&*app->graphics);
    rt.log().Flush();

    app->lastMs = Now();
    emscripten_set_main_loop_arg(Frame, app, 0, false);  // 0: the page's animation frames
    return 0;
}

}  // namespace
}  // namespace tp::app

int main(int argc, char** argv) { return tp::app::Start(argc, argv); }
