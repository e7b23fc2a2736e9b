// touchpiano in a browser: the app's frame loop on the page's animation frames.
//
// The same components and scenes as the native app (app/app.cpp), on the web back ends:
// a WebGL2 canvas, page input, Web Audio. The scene runs from the first frame, before the
// recordings are decoded: they decode across frames (middle octaves first, a few
// milliseconds a frame, reported to the page as progress), and a key played before its
// recording is decoded has it decoded at once, so no tap is silent.
//
// Files: scenes and assets are preloaded under /res; the data folder is /data in the
// browser's memory. Every file the app writes there (the panorama) is offered to the user
// as a download of the same name once a run of frames writing it ends.
//
// The command line comes from Module.arguments (the page fills it from its URL query), so
// --scene, --dpi, --ads and --audio-buffer work as natively. --record-audio NAME.wav records
// the mix; the page's "Save recording" offers the take so far as a download of NAME.wav.
#include <emscripten/em_js.h>
#include <emscripten/emscripten.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/components.h"
#include "app/debug_console.h"
#include "app/framing.h"
#include "app/midi_setup.h"
#include "app/options.h"
#include "app/scene_drawing.h"
#include "app/scene_graphics.h"
#include "app/ui_drawing.h"
#include "app/walk_controls.h"
#include "app/web/web_midi_page.h"
#include "platform/ads/banner_client.h"
#include "platform/assets/scene_file.h"
#include "platform/audio/clip_loader.h"
#include "platform/audio/mixer.h"
#include "platform/audio/wav_recorder.h"
#include "platform/audio/web/web_audio_output.h"
#include "platform/input/touch_controls.h"
#include "platform/input/web/web_input.h"
#include "platform/log/log.h"
#include "platform/render/gl_context.h"
#include "platform/render/overlay.h"
#include "platform/render/renderer.h"
#include "platform/render/web/web_gl_context.h"
#include "platform/scene/runtime.h"
#include "platform/physics/hinge_joint.h"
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
    if (Module.onTouchpianoScene) Module.onTouchpianoScene(Module.touchpianoScene);
});

// The white keys on screen, for a browser test to measure and tap them.
EM_JS(void, tp_web_keys, (const char* json), {
    Module.touchpianoKeys = JSON.parse(UTF8ToString(json));
});

// Tells the page a recording runs, so it offers "Save recording".
EM_JS(void, tp_web_recording, (const char* name), {
    Module.touchpianoRecording = {name: UTF8ToString(name)};
    if (Module.onTouchpianoRecording) Module.onTouchpianoRecording(Module.touchpianoRecording);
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
// The fallback ScriptProcessor's buffer: the smallest that played without underruns here.
constexpr int kScriptProcessorFrames = 512;
// Clip decoding per frame while the scene runs: a quarter of the frame's time, at least
// about one recording (6 ms) and at most 50 ms. Frames at 60 Hz stay short; where drawing
// is slow anyway (a software WebGL) the recordings still come in within seconds.
constexpr double kDecodeShare = 0.25, kMinDecodeMs = 6, kMaxDecodeMs = 50;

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
    std::unique_ptr<MidiInput> midi;
    MidiFiles* midiFiles = nullptr;  // the page's picked or dropped files, and "Save MIDI"
    std::unique_ptr<AudioOutput> audio;
    std::optional<WavRecorder> recorder;  // with --record-audio
    std::optional<DebugConsole> console;
    std::optional<SceneDrawing> drawing;
    std::optional<SceneGraphics> graphics;
    render::Overlay overlay;
    ViewFraming framing;

    std::vector<std::string> clipsToDecode;  // in the order they decode
    size_t decoded = 0;  // of clipsToDecode, decoded or failed
    double decodeMs = 0;  // spent in the decoder
    std::vector<std::string> failedClips;  // reported once each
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
    json += "],\"banner\":";
    // The banner shown, with its strip colour in 0-255 sRGB, or null.
    const ads::BannerClient::Frame& banner = app.rt.ads().frame();
    if (banner.shown) {
        const Vec3 c = banner.banner.background;
        json += "{\"x\":" + std::to_string(banner.x) + ",\"y\":" + std::to_string(banner.y) + ",\"width\":" +
                std::to_string(banner.width) + ",\"height\":" + std::to_string(banner.height) + ",\"color\":[" +
                std::to_string(int(std::lround(c.x * 255))) + "," + std::to_string(int(std::lround(c.y * 255))) + "," +
                std::to_string(int(std::lround(c.z * 255))) + "],\"taps\":" +
                std::to_string(app.rt.ads().tapCount()) + "}";
    } else {
        json += "null";
    }
    json += "}";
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
    // The middle octaves first: the keys a first tap most likely lands on.
    auto distance = [](const std::string& path) {
        size_t at = path.rfind("Oct");
        int octave = at != std::string::npos && at + 3 < path.size() ? path[at + 3] - '0' : 9;
        return std::abs(octave - 4);
    };
    std::sort(files.begin(), files.end(), [&](const std::string& a, const std::string& b) {
        int da = distance(a), db = distance(b);
        return da != db ? da < db : a < b;
    });
    return files;
}

// The recording at `path` from the cache, else decoded now into it; null (reported once)
// when it does not decode.
std::shared_ptr<const AudioClip> ClipNow(App& app, const std::string& path) {
    if (auto clip = app.loadOptions.clipCache->Find(path)) return clip;
    if (std::find(app.failedClips.begin(), app.failedClips.end(), path) != app.failedClips.end()) return nullptr;
    double began = Now();
    ClipLoad load = LoadClip(path);
    app.decodeMs += Now() - began;
    if (!load.ok()) {
        app.failedClips.push_back(path);
        app.rt.log().Error(load.error + "; its key stays silent");
        return nullptr;
    }
    app.loadOptions.clipCache->Add(path, load.clip);
    return load.clip;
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
        const std::string ext = fs::path(path).extension().string();
        const char* type = ext == ".jpg" ? "image/jpeg" : ext == ".wav" ? "audio/wav" : "application/octet-stream";
        tp_web_download(name.c_str(), bytes.data(), int(bytes.size()), type);
    }
    app.writeRun.clear();
}

App* thePage = nullptr;  // for the page's calls into the app

// Writes the take so far as a WAV file and offers it as a download; recording goes on.
bool SaveRecording(App& app) {
    if (!app.recorder) {
        app.rt.log().Error("no recording to save: the page was opened without ?record");
        return false;
    }
    const std::string name = fs::path(app.options.recordAudioPath).filename().string();
    const std::string path = std::string("/tmp/") + name;
    std::string error;
    bool ok = app.recorder->Save(path, &error);
    std::vector<unsigned char> bytes;
    if (ok) {
        std::ifstream in(path, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        ok = !in.bad() && !bytes.empty();
        if (!ok) error = "cannot read '" + path + "' back for the download";
    }
    std::error_code ec;
    fs::remove(path, ec);
    if (!ok) {
        app.rt.log().Error("recording: " + error);
        app.rt.log().Flush();
        return false;
    }
    tp_web_download(name.c_str(), bytes.data(), int(bytes.size()), "audio/wav");
    char line[160];
    std::snprintf(line, sizeof line, "recording: %s, %.1f s", name.c_str(),
                  double(app.recorder->frames()) / app.recorder->sampleRate());
    app.rt.log().Info(line);
    app.rt.log().Flush();
    return true;
}

// Decodes recordings within the budget of a frame that took `frameSeconds` (those a key
// already asked for are cached and skipped) and reports the progress.
void DecodeStep(App& app, float frameSeconds) {
    if (app.decoded == app.clipsToDecode.size()) return;
    const double until = Now() + std::clamp(kDecodeShare * 1000 * frameSeconds, kMinDecodeMs, kMaxDecodeMs);
    do ClipNow(app, app.clipsToDecode[app.decoded++]);
    while (app.decoded < app.clipsToDecode.size() && Now() < until);
    tp_web_progress(int(app.decoded), int(app.clipsToDecode.size()));
    if (app.decoded < app.clipsToDecode.size()) return;
    char line[120];
    std::snprintf(line, sizeof line, "decoded %zu recordings by %.0f ms after start (%.0f ms of it decoding)",
                  app.clipsToDecode.size(), Now() - app.startMs, app.decodeMs);
    app.rt.log().Info(line);
}

// A thin bar along the bottom edge while recordings still decode.
void DrawDecodeProgress(App& app) {
    if (app.clipsToDecode.empty() || app.decoded == app.clipsToDecode.size()) return;
    const float h = std::max(2.0f, 2 * app.rt.pixelsPerDp());
    const float done = float(app.decoded) / float(app.clipsToDecode.size());
    app.overlay.AddRect(0, 0, float(app.fbw), h, {0.25f, 0.25f, 0.3f, 0.8f});
    app.overlay.AddRect(0, 0, float(app.fbw) * done, h, {0.9f, 0.75f, 0.35f, 1});
}

// The display the play view is framed for: the page passes --key-width 10 for a coarse
// pointer (a finger), and nothing for a mouse (the whole keyboard).
Display DisplayOf(App& app) {
    Display d;
    d.pixels = app.rt.screenSize();
    d.pixelsPerDp = app.rt.pixelsPerDp();
    d.reservedTop = app.rt.ads().mode() == ads::FillMode::Off ? 0 : ads::kBannerHeightDp * app.rt.pixelsPerDp();
    d.keyWidthMm = app.options.keyWidthMm.value_or(0);
    return d;
}

void RunStep(App& app, float dt) {
    Runtime& rt = app.rt;
    app.input.SetFrameTime(dt);
    app.walkControls.Place(*rt.scene(), rt.screenSize());
    app.framing.BeforeFrame(rt, DisplayOf(app));
    rt.BeginFrame(dt);
    app.midiFiles->AfterFrame(rt);  // records what the frame played; the file player's clock moves on
    app.audio->Advance(dt);  // hands the frame's notes to the audio thread before drawing
    app.console->Update(rt.input());
    app.renderer->SetTarget(nullptr);
    app.drawing->Draw(*rt.scene());
    app.overlay.Clear();
    app.walkControls.Draw(app.overlay);
    DrawBanner(app.overlay, app.font.get(), rt.ads().frame());
    DrawButtons(*rt.scene(), app.overlay, app.font.get(), rt.pixelsPerDp());
    app.framing.DrawKeyStrip(*rt.scene(), app.overlay, rt.topInset());
    DrawDecodeProgress(app);
    app.console->Draw(app.overlay, app.font.get(), rt.scene()->name(), float(app.fbw), float(app.fbh));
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
    DecodeStep(app, dt);
}

void Frame(void* user) {
    App& app = *static_cast<App*>(user);
    double now = Now();
    float dt = float(std::min((now - app.lastMs) / 1000.0, 0.1));
    app.lastMs = now;
    FitScreen(app, false);
    static bool first = true;
    if (first) dt = 1.0f / 60.0f;  // the start-up's own time is not a frame's
    RunStep(app, dt);
    if (first) {
        first = false;
        app.rt.log().Info("first frame after " + std::to_string(int(Now() - app.startMs)) + " ms");
        tp_web_ready(Now() - app.startMs);
    }
}

int Start(int argc, char** argv) {
    const double mainMs = Now();
    auto* app = new App;  // lives as long as the page
    thePage = app;
    app->startMs = mainMs;
    const std::vector<std::string> args(argv + 1, argv + argc);
    try {
        app->options = ParseOptions(args);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "touchpiano: %s\n", e.what());
        return 2;
    }
    Runtime& rt = app->rt;
    RegisterSystemComponents(rt.registry());
    rt.log().AddSink(std::make_unique<BrowserConsoleSink>());
    app->console.emplace(rt.log());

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
    // Where start-up goes, in ms since main: a line in the log once the scene is loaded.
    std::string stages;
    auto stage = [&](const char* what) {
        stages += std::string(stages.empty() ? "" : ", ") + what + " " + std::to_string(int(Now() - app->startMs));
    };
    stage("options");
    app->ctx = render::GlContext::Create(ctxOptions, &error);
    stage("context");
    if (!app->ctx) {
        rt.log().Error("cannot open a GL context: " + error);
        return 1;
    }
    app->renderer = render::Renderer::Create(*app->ctx, &error);
    stage("renderer");
    if (!app->renderer) {
        rt.log().Error("cannot start the renderer: " + error);
        return 1;
    }
    app->font = render::Font::Load(root + "/assets/fonts/DejaVuSans.ttf", &error);
    stage("font");
    if (!app->font) rt.log().Error(error);
    rt.log().Info("canvas " + app->ctx->Description());
    FitScreen(*app, true);

    // Banner adverts as natively: house banners across the top, 50 dp high; the client
    // raises its events from the frame (this build has no threads).
    rt.ads().SetMode(ads::FillModeFromName(app->options.ads).value_or(ads::FillMode::Fill));
    rt.ads().SetDensity(rt.pixelsPerDp());
    try {
        rt.ads().SetHouseBanners(ads::LoadHouseBanners(root + "/assets/banners/house_banners.txt"));
    } catch (const std::exception& e) {
        rt.log().Error(std::string(e.what()) + " (a plain banner stands in)");
    }

    if (!app->input.Attach(web::Canvas().c_str())) rt.log().Error("no canvas '" + web::Canvas() + "' for input");
    rt.SetInputSource(&app->touchControls);
    try { app->midi = OpenMidi(app->options, rt.log()); } catch (const MidiSetupError& e) { rt.log().Error(e.what()); rt.log().Flush(); return 2; }
    app->midi->LayOver(rt);  // MIDI events join each frame after the input poll
    try { app->midiFiles = &OpenPageMidiFiles(app->options, app->loadOptions.assetsRoot, rt); } catch (const MidiFilesError& e) { rt.log().Error(e.what()); rt.log().Flush(); return 2; }

    const bool bufferGiven = std::find(args.begin(), args.end(), "--audio-buffer") != args.end();
    app->audio = OpenWebAudioOutput(rt.mixer(), [&rt](const std::string& m) { rt.log().Info(m); },
                                    bufferGiven ? app->options.audioBufferFrames : kScriptProcessorFrames);
    if (!app->options.recordAudioPath.empty()) {
        app->recorder.emplace(rt.mixer().sampleRate(), 4.0);
        app->audio->SetRecorder(&*app->recorder);
        tp_web_recording(fs::path(app->options.recordAudioPath).filename().string().c_str());
        rt.log().Info("recording the mix; \"Save recording\" downloads it");
    }
    app->audio->Start();
    stage("audio");

    app->drawing.emplace(*app->renderer);
    app->graphics.emplace(*app->renderer, *app->drawing);
    rt.SetGraphics(&*app->graphics);

    // The scene runs before its recordings are decoded: a source played without a clip gets
    // it from the cache, or decoded on the spot.
    rt.SetClipResolver([app](const std::string& clipName) {
        const std::string path = app->loadOptions.assetsRoot + "/recordings/" + clipName + ".ogg";
        const bool waiting = !app->loadOptions.clipCache->Find(path);
        auto clip = ClipNow(*app, path);
        if (clip && waiting) app->rt.log().Info("recording " + clipName + " decoded as its key was played");
        return clip;
    });
    SceneLoadOptions sceneOptions = app->loadOptions;
    sceneOptions.loadClips = false;
    std::string scene = app->options.scene.empty() ? "PlayScene" : app->options.scene;
    try {
        OpenSceneFile(rt, FindSceneFile(app->scenesDir, scene), sceneOptions);
    } catch (const std::exception& e) {
        rt.log().Error(e.what());
        rt.log().Flush();
        return 2;
    }
    rt.SetSceneLoader(SceneFileLoader(app->scenesDir, sceneOptions));
    stage("scene");
    rt.log().Info("start-up, ms after main: " + stages);
    rt.log().Flush();

    app->lastMs = Now();
    emscripten_set_main_loop_arg(Frame, app, 0, false);  // 0: the page's animation frames
    return 0;
}

}  // namespace
}  // namespace tp::app

int main(int argc, char** argv) { return tp::app::Start(argc, argv); }

namespace {
// A key's hinge angle now in degrees (down is positive), 0 without a hinge.
float KeyAngle(const std::string& name) {
    const tp::SceneObject* key = tp::app::thePage->rt.scene()->Find(name);
    if (!key) return 0.0f;
    auto hinge = key->FindComponent<tp::HingeJoint>();
    return hinge ? hinge->angle() : 0.0f;
}
}  // namespace

// Publishes the white keys as the main camera shows them now to Module.touchpianoKeys:
// {framing: {...}, keys: [{name, inView, decoded (its recording), angle (of its hinge, degrees),
// corners: [[x, y] x4]}]} in
// drawable pixels, origin
// bottom-left, corners front-left, front-right, back-right, back-left.
extern "C" EMSCRIPTEN_KEEPALIVE void tp_web_publish_keys() {
    using namespace tp::app;
    if (!thePage || !thePage->rt.scene()) return;
    std::string json = "{\"framing\":";
    if (const auto& f = thePage->framing.framing()) {
        char buffer[200];
        std::snprintf(buffer, sizeof buffer, "{\"distance\":%g,\"panSpeed\":%g,\"whiteKeyMm\":%g,\"keyWidthMm\":%g}",
                      double(f->distance), double(f->panSpeed), double(f->whiteKeyMm), double(f->keyWidthMm));
        json += buffer;
    } else {
        json += "null";
    }
    json += ",\"keys\":[";
    bool first = true;
    for (const KeyOnScreen& k : WhiteKeysOnScreen(*thePage->rt.scene())) {
        const bool decoded =
            thePage->loadOptions.clipCache->Find(thePage->loadOptions.assetsRoot + "/recordings/" + k.name + ".ogg") != nullptr;
        json += std::string(first ? "" : ",") + "{\"name\":\"" + k.name + "\",\"inView\":" + (k.inView ? "true" : "false") +
                ",\"decoded\":" + (decoded ? "true" : "false") + ",\"angle\":" + std::to_string(KeyAngle(k.name)) +
                ",\"corners\":[";
        for (int i = 0; i < 4; ++i)
            json += std::string(i ? "," : "") + "[" + std::to_string(k.corners[i].x) + "," + std::to_string(k.corners[i].y) + "]";
        json += "]}";
        first = false;
    }
    json += "]}";
    tp_web_keys(json.c_str());
}

// The page's "Save recording": 1 when the download was offered.
extern "C" EMSCRIPTEN_KEEPALIVE int tp_web_save_recording() {
    return tp::app::thePage && tp::app::SaveRecording(*tp::app::thePage) ? 1 : 0;
}
