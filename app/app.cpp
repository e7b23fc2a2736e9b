#include "app/app.h"

#include <SDL.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include <nlohmann/json.hpp>

#include "app/components.h"
#include "app/debug_console.h"
#include "app/demo.h"
#include "app/stop_signals.h"
#include "app/scene_drawing.h"
#include "app/ui_drawing.h"
#include "platform/ads/banner_client.h"
#include "app/walk_controls.h"
#include "app/scene_graphics.h"
#include "common/text.h"
#include "platform/assets/scene_file.h"
#include "platform/audio/audio_output.h"
#include "platform/audio/clip_loader.h"
#include "platform/audio/mixer.h"
#include "platform/audio/wav_recorder.h"
#include "platform/input/scripted_input.h"
#include "platform/input/sdl/sdl_input.h"
#include "platform/input/touch_controls.h"
#include "platform/io/operation_failed.h"
#include "platform/io/regular_file.h"
#include "platform/io/storage.h"
#include "platform/log/log.h"
#include "platform/physics/collider_bounds.h"
#include "platform/physics/hinge_joint.h"
#include "platform/render/gl_context.h"
#include "platform/render/image.h"
#include "platform/render/overlay.h"
#include "platform/render/renderer.h"
#include "platform/scene/camera.h"
#include "platform/scene/registry.h"
#include "platform/scene/runtime.h"
#include "platform/scene/scene.h"
#include "platform/ui/button.h"

namespace fs = std::filesystem;

namespace tp::app {

namespace {

// Raised for bad input; Run turns it into exit code 2.
struct InputError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The folder holding scenes/ and assets/: next to the build folder when run from a checkout.
fs::path ResourceRoot() {
    std::error_code ec;
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (!ec) {
        for (fs::path p = exe.parent_path(); !p.empty() && p != p.root_path(); p = p.parent_path())
            if (fs::exists(p / "scenes") && fs::exists(p / "assets")) return p;
    }
    return fs::path(TP_SOURCE_DIR);
}

// --data-dir, else $XDG_DATA_HOME/touchpiano, else ~/.local/share/touchpiano; created if
// missing. A folder that cannot be made is an error naming it.
std::string DataFolder(const std::string& given) {
    fs::path dir;
    if (!given.empty()) dir = given;
    else if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg) dir = fs::path(xdg) / "touchpiano";
    else if (const char* home = std::getenv("HOME"); home && *home) dir = fs::path(home) / ".local/share/touchpiano";
    else dir = fs::temp_directory_path() / "touchpiano";
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec || !fs::is_directory(dir))
        throw InputError("data folder '" + dir.string() + "' cannot be created: " +
                         (ec ? ec.message() : std::string("not a folder")));
    return dir.string();
}

// The first scene the scene data names (scenes/startup.json), else "PlayScene".
std::string FirstScene(const fs::path& scenes) {
    const std::string path = (scenes / "startup.json").string();
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(path, ec))) return "PlayScene";
    try {
        auto j = nlohmann::json::parse(ReadRegularFile(path, kMaxSmallFileBytes));
        return j.value("firstScene", std::string("PlayScene"));
    } catch (const FileReadError& e) {
        throw InputError(e.what());
    } catch (const std::exception& e) {
        throw InputError(path + ": " + e.what());
    }
}

// Every file the run may read besides the scene and the script: scene data and assets.
std::vector<std::string> ResourceFiles(const fs::path& root) {
    std::vector<std::string> files;
    std::error_code ec;
    for (const char* folder : {"scenes", "assets"})
        for (auto it = fs::recursive_directory_iterator(root / folder, ec); !ec && it != fs::end(it); it.increment(ec))
            if (it->is_regular_file(ec)) files.push_back(it->path().string());
    return files;
}

// Refuses, before anything is opened for writing, an output that is one of the inputs (the
// same file by device and inode, whatever the path says) or another output, and one that
// cannot be written where it is asked for.
struct Output {
    const char* option;
    std::string path;
    bool viaTemporaryFile;  // written beside itself, then renamed: its folder must take a file
};

void CheckOutputs(const std::vector<Output>& outputs, const std::vector<std::pair<std::string, std::string>>& inputs) {
    struct Known {
        FileIdentity id;
        std::string what;
        bool output;
    };
    std::vector<Known> known;
    for (auto& [what, path] : inputs)
        if (auto id = IdentityOf(path)) known.push_back({*id, what + " '" + path + "'", false});
    std::vector<std::pair<fs::path, const char*>> seen;
    for (auto& [option, path, viaTemporaryFile] : outputs) {
        if (path.empty()) continue;
        if (auto id = IdentityOf(path))
            for (auto& [other, what, output] : known)
                if (other == *id)
                    throw InputError(std::string(option) + " '" + path + "' is the same file as " + what +
                                     (output ? "" : "; an output never replaces an input"));
        std::error_code ec;
        fs::path full = fs::weakly_canonical(fs::absolute(path, ec), ec);
        for (auto& [other, otherOption] : seen)
            if (other == full)
                throw InputError(std::string(option) + " and " + otherOption + " name the same file '" + path + "'");
        seen.emplace_back(full, option);
        if (auto id = IdentityOf(path)) known.push_back({*id, std::string(option) + " '" + path + "'", true});
        try {
            if (viaTemporaryFile) CheckCanReplace(path);
        } catch (const OperationFailed& e) {
            throw InputError(std::string(option) + ": " + e.what());
        }
    }
}

// Object names of a scene file, read for nothing else (no scene is built).
std::vector<std::string> ObjectNamesInSceneFile(const std::string& path) {
    std::vector<std::string> names;
    try {
        auto j = nlohmann::json::parse(ReadRegularFile(path, kMaxSceneFileBytes));
        if (j.is_object() && j.contains("objects") && j["objects"].is_array())
            for (auto& o : j["objects"])
                if (o.is_object() && o.contains("name") && o["name"].is_string()) names.push_back(o["name"]);
    } catch (const std::exception&) {
        // A scene file that does not load names nothing; switching to it reports why.
    }
    return names;
}

// Every tap names an object of the first scene or of some scene file the run can switch to;
// otherwise the script is refused before the first frame.
void CheckTapTargets(const ScriptedInput& script, const std::string& sourceName, Scene& scene,
                     const std::string& scenesDir) {
    std::optional<std::set<std::string>> elsewhere;
    for (const auto& e : script.events()) {
        if (e.kind != ScriptedInput::Kind::Tap || scene.Find(e.name)) continue;
        if (!elsewhere) {
            elsewhere.emplace();
            for (const std::string& name : SceneNames(scenesDir))
                for (std::string& object : ObjectNamesInSceneFile((fs::path(scenesDir) / (name + ".json")).string()))
                    elsewhere->insert(std::move(object));
        }
        if (!elsewhere->count(e.name))
            throw InputError(sourceName + ":" + std::to_string(e.line) + ": tap: no object named '" + QuoteInput(e.name) +
                             "' in scene '" + scene.name() + "' or in any scene of " + scenesDir);
    }
}

void DumpScene(Scene& scene, const std::string& path) {
    nlohmann::ordered_json j;
    j["scene"] = scene.name();
    auto cam = scene.mainCamera();
    j["main_camera"] = cam ? cam->object().name() : "";
    j["objects"] = nlohmann::json::array();
    for (auto& o : scene.objects()) {
        nlohmann::ordered_json e;
        e["name"] = o->name();
        Vec3 p = o->position();
        Quat q = o->rotation();
        e["position"] = {p.x, p.y, p.z};
        e["rotation"] = {q.x, q.y, q.z, q.w};
        if (auto h = o->GetComponent<HingeJoint>()) e["hinge_angle"] = h->angle();
        if (auto b = o->GetComponent<Button>()) {
            ScreenRect r = b->rect();
            e["button"] = {{"label", b->label},
                           {"rect", {r.x, r.y, r.width, r.height}},
                           {"click", b->clickObject + "/" + b->clickComponent + "/" + b->clickOperation}};
        }
        j["objects"].push_back(std::move(e));
    }
    const std::string text = j.dump(1) + "\n";
    WriteFileReplacing(path, {reinterpret_cast<const uint8_t*>(text.data()), text.size()});
}

// Screen pixels per density-independent point (1/160 inch). A window takes the display's
// dots per inch from SDL, scaled by drawable pixels per window point (HiDPI); offscreen, or
// where SDL knows no density, 160 dots per inch (1 pixel per point). --dpi overrides both.
float PixelsPerDp(SDL_Window* window, int drawableWidth, std::optional<float> dpi) {
    float dotsPerInch = 160;
    float drawablePerPoint = 1;
    if (window) {
        float ddpi = 0;
        if (SDL_GetDisplayDPI(SDL_GetWindowDisplayIndex(window), &ddpi, nullptr, nullptr) == 0 && ddpi >= 50 &&
            ddpi <= 1000)
            dotsPerInch = ddpi;
        int ww = 0, wh = 0;
        SDL_GetWindowSize(window, &ww, &wh);
        if (ww > 0 && drawableWidth > 0) drawablePerPoint = float(drawableWidth) / float(ww);
    }
    if (dpi) return *dpi / 160.0f * drawablePerPoint;
    return dotsPerInch / 160.0f * drawablePerPoint;
}

double Seconds() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

}  // namespace

int RunChecked(const Options& opt) {
    const double startTime = Seconds();
    Runtime rt;
    RegisterSystemComponents(rt.registry());
    if (opt.listComponents) {
        for (auto& name : rt.registry().Names()) std::printf("%s\n", name.c_str());
        return 0;
    }
    // Ctrl-C and SIGTERM end the run after the frame under way, outputs written. SDL's own
    // handlers would turn them into a quit event that a headless run never reads.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    StopSignals stopSignals;

    const fs::path root = ResourceRoot();
    const fs::path scenesDir = root / "scenes";
    std::string sceneArg = opt.scene.empty() ? FirstScene(scenesDir) : opt.scene;
    std::string scenePath;
    try {
        scenePath = FindSceneFile(scenesDir.string(), sceneArg);
    } catch (const std::exception& e) {
        throw InputError(e.what());
    }
    // Outputs are checked against every input before any is opened (the log opens now).
    {
        std::vector<std::pair<std::string, std::string>> inputs = {{"the scene file", scenePath},
                                                                   {"the script", opt.scriptPath}};
        for (std::string& file : ResourceFiles(root)) inputs.emplace_back("the input file", std::move(file));
        CheckOutputs({{"--log", opt.logPath, false},
                      {"--dump-scene", opt.dumpScenePath, true},
                      {"--screenshot", opt.screenshotPath, true},
                      {"--record-audio", opt.recordAudioPath, true}},
                     inputs);
    }
    FileLogSink* fileLog = nullptr;
    try {
        rt.log().AddSink(std::make_unique<TerminalLogSink>());
        if (!opt.logPath.empty()) {
            auto sink = std::make_unique<FileLogSink>(opt.logPath);
            fileLog = sink.get();
            rt.log().AddSink(std::move(sink));
        }
    } catch (const std::exception& e) {
        throw InputError(e.what());
    }
    DebugConsole console(rt.log());
    int status = 0;
    // A log file that stops taking lines (a full disk, /dev/full) fails the run.
    bool logFailureReported = false;
    auto checkLogFile = [&](bool atExit) {
        if (!fileLog || fileLog->failure().empty() || logFailureReported) return;
        logFailureReported = true;
        status = 1;
        const std::string message = "cannot write log file " + fileLog->failure() + "; its later lines are lost";
        if (atExit) std::fprintf(stderr, "touchpiano: %s\n", message.c_str());
        else rt.log().Error(message);
    };

    // Made (or checked) at start so that a bad --data-dir stops the app before it runs.
    const std::string dataDir = DataFolder(opt.dataDir);
    rt.log().Info("data folder: " + dataDir);
    rt.storage().SetDataFolder(dataDir);

    // Input first: a script with a malformed line stops the app before a window opens.
    std::optional<ScriptedInput> script;
    if (!opt.scriptPath.empty()) script = ScriptedInput::FromFile(opt.scriptPath);
    else if (opt.demo) script = ScriptedInput::FromText(DemoScript(), "demo");

    SceneLoadOptions loadOptions;
    loadOptions.assetsRoot = (root / "assets").string();
    // Recordings decode once; every later scene switch takes them from here.
    loadOptions.clipCache = std::make_shared<ClipCache>();

    const bool headless = opt.headless || !render::HasDisplay();
    const bool fixedStep = opt.dt.has_value() || headless;
    const float fixedDt = opt.dt.value_or(1.0f / 60.0f);
    int frames = -1;  // until quit
    if (opt.frames) frames = *opt.frames;
    else if (script) frames = script->lastFrame() + (opt.demo ? 90 : 30);
    else if (headless) frames = 120;
    // A recording whose length is known now must fit the WAV format; one of unknown length
    // stops at the limit with an error.
    WavRecorder recorder(rt.mixer().sampleRate(), 4.0);
    if (!opt.recordAudioPath.empty() && fixedStep && frames >= 0) {
        const double seconds = double(frames) * fixedDt;
        if (std::ceil(seconds * recorder.sampleRate()) * 4 > double(kWavMaxDataBytes))
            throw InputError("--record-audio: " + std::to_string(frames) + " frames make " +
                             std::to_string(int64_t(seconds)) + " s of sound, more than a WAV file holds (" +
                             std::to_string(int64_t(double(kWavMaxDataBytes) / 4 / recorder.sampleRate())) + " s)");
    }
    if (!opt.recordAudioPath.empty()) {
        std::string error;
        if (!recorder.StreamTo(opt.recordAudioPath, &error)) throw InputError("--record-audio: " + error);
    }
    render::ContextOptions ctxOptions;
    ctxOptions.headless = headless;
    ctxOptions.width = opt.width;
    ctxOptions.height = opt.height;
    std::string error;
    auto ctx = render::GlContext::Create(ctxOptions, &error);
    if (!ctx) {
        std::fprintf(stderr, "touchpiano: cannot open a GL context: %s\n", error.c_str());
        return 1;
    }
    auto renderer = render::Renderer::Create(*ctx, &error);
    if (!renderer) {
        std::fprintf(stderr, "touchpiano: cannot start the renderer: %s\n", error.c_str());
        return 1;
    }
    auto font = render::Font::Load((root / "assets/fonts/DejaVuSans.ttf").string(), &error);
    if (!font) rt.log().Error(error);
    rt.log().Info(std::string(headless ? "offscreen " : "window ") + ctx->Description());

    int fbw = 0, fbh = 0;
    ctx->MainSize(fbw, fbh);
    rt.SetScreenSize({float(fbw), float(fbh)});
    rt.SetPixelsPerDp(PixelsPerDp(ctx->Window(), fbw, opt.dpi));

    // Banner adverts: house banners from assets/banners, 50 dp high at the display's density.
    rt.ads().SetMode(ads::FillModeFromName(opt.ads).value_or(ads::FillMode::Fill));
    rt.ads().SetDensity(rt.pixelsPerDp());
    try {
        rt.ads().SetHouseBanners(ads::LoadHouseBanners((root / "assets/banners/house_banners.txt").string()));
    } catch (const std::exception& e) {
        rt.log().Error(std::string(e.what()) + " (a plain banner stands in)");
    }

    try {
        LoadSceneFile(rt, scenePath, loadOptions);
    } catch (const SceneFileError& e) {
        throw InputError(e.what());
    }
    if (script && !opt.scriptPath.empty()) CheckTapTargets(*script, opt.scriptPath, *rt.scene(), scenesDir.string());
    rt.SetSceneLoader(SceneFileLoader(scenesDir.string(), loadOptions));

    SdlInput sdlInput;
    if (SDL_Window* window = ctx->Window()) {
        int ww = 0, wh = 0;
        SDL_GetWindowSize(window, &ww, &wh);  // smaller than the drawable on HiDPI screens
        sdlInput.SetScreenSize(fbw, fbh, ww, wh);
    } else {
        sdlInput.SetScreenSize(fbw, fbh);
    }
    if (script) {
        script->SetTapLocator([&rt](const std::string& name) -> std::optional<Vec2> {
            if (!rt.scene()) return std::nullopt;
            if (auto p = ScreenPointOfButton(*rt.scene(), name)) return p;
            return ScreenPointOfObject(*rt.scene(), name);
        });
        script->SetReporter([&rt](const std::string& msg) { rt.log().Error(msg); });
        script->SetAdvertModeSetter([&rt](const std::string& mode) {
            rt.ads().SetMode(ads::FillModeFromName(mode).value_or(ads::FillMode::Fill));
        });
        rt.SetInputSource(&*script);
    } else {
        rt.SetInputSource(&sdlInput);
    }
    // The on-screen stick and look areas sit over whichever source runs.
    TouchControls touchControls(rt.inputSource());
    rt.SetInputSource(&touchControls);
    WalkControls walkControls(touchControls);

    // Audio: the device in a window, a null output headless; the recorder listens to either.
    std::unique_ptr<AudioOutput> audio;
    if (headless) audio = std::make_unique<NullOutput>(rt.mixer());
    else audio = OpenDeviceOutput(rt.mixer(), [&rt](const std::string& m) { rt.log().Info(m); }, opt.audioBufferFrames);
    if (!opt.recordAudioPath.empty()) audio->SetRecorder(&recorder);
    audio->Start();

    SceneDrawing drawing(*renderer);
    SceneGraphics graphics(*renderer, drawing);
    rt.SetGraphics(&graphics);
    // Files written in a run of frames back to back (a held capture key rewrites its
    // panorama every frame) are reported once, when the run ends.
    std::vector<std::pair<std::string, int>> writeRun;
    auto reportWrites = [&rt, &writeRun] {
        for (auto& [path, count] : writeRun)
            rt.log().Info("wrote " + path + " (" + std::to_string(count) + (count == 1 ? " frame)" : " frames in a row)"));
        writeRun.clear();
    };
    render::Overlay overlay;

    double last = Seconds();
    double firstFrameAt = 0;
    bool screenshotWritten = false;
    bool recordingStopped = false;
    int frame = 0;
    for (bool lastFrame = frames == 0; !lastFrame; ++frame) {
        SDL_Event ev;
        while (SDL_PollEvent(&ev)) {
            sdlInput.HandleEvent(ev);
            if (ev.type == SDL_WINDOWEVENT && ev.window.event == SDL_WINDOWEVENT_SIZE_CHANGED) {
                ctx->MainSize(fbw, fbh);
                rt.SetScreenSize({float(fbw), float(fbh)});
                rt.SetPixelsPerDp(PixelsPerDp(ctx->Window(), fbw, opt.dpi));
                rt.ads().SetDensity(rt.pixelsPerDp());
                sdlInput.SetScreenSize(fbw, fbh, ev.window.data1, ev.window.data2);
            }
        }
        double now = Seconds();
        float dt = fixedStep ? fixedDt : float(std::min(now - last, 0.1));
        last = now;
        sdlInput.SetFrameTime(dt);

        walkControls.Place(*rt.scene(), rt.screenSize());
        rt.BeginFrame(dt);
        console.Update(rt.input());

        renderer->SetTarget(nullptr);
        drawing.Draw(*rt.scene());
        overlay.Clear();
        walkControls.Draw(overlay);
        DrawBanner(overlay, font.get(), rt.ads().frame());
        DrawButtons(*rt.scene(), overlay, font.get(), rt.pixelsPerDp());
        console.Draw(overlay, font.get(), rt.scene()->name(), float(fbw), float(fbh));
        renderer->DrawOverlay(overlay);
        // Decided once, here: the screenshot is taken of the frame that is the last.
        lastFrame = (frames >= 0 && frame + 1 >= frames) || sdlInput.quitRequested() || stopSignals.received();
        if (lastFrame && !opt.screenshotPath.empty()) {
            render::Image shot;
            renderer->ReadPixels(shot);
            if (render::WritePng(shot, opt.screenshotPath, &error)) {
                screenshotWritten = true;
            } else {
                rt.log().Error("screenshot: " + error);
                status = 1;
            }
        }
        // The frame's own end (destructions, a scene load, the log) comes before the swap,
        // whose wait for the display absorbs it: the next input poll follows the swap at once.
        rt.EndFrame();
        auto written = rt.storage().TakeWritten();
        if (written.empty()) reportWrites();
        for (auto& entry : written) {  // no structured binding: clang 14 cannot capture one
            auto same = std::find_if(writeRun.begin(), writeRun.end(), [&](auto& w) { return w.first == entry.first; });
            if (same == writeRun.end()) writeRun.emplace_back(entry.first, entry.second);
            else same->second += entry.second;
        }
        ctx->Present();
        audio->Advance(dt);
        if (std::string problem = recorder.TakeProblem(); !problem.empty()) {
            rt.log().Error(problem);
            recordingStopped = true;
        }
        checkLogFile(false);
        if (frame == 0) firstFrameAt = Seconds();
    }
    audio->Stop();
    rt.ads().Stop();
    reportWrites();
    rt.SetGraphics(nullptr);
    rt.log().Flush();

    if (!opt.recordAudioPath.empty()) {
        audio->SetRecorder(nullptr);
        if (recorder.Finish(&error)) {
            rt.log().Info("recording: " + opt.recordAudioPath);
            if (recordingStopped) status = 1;  // whole, but shorter than the run
        } else {
            if (!recordingStopped) rt.log().Error(error);
            status = 1;
        }
    }
    if (screenshotWritten) rt.log().Info("screenshot: " + opt.screenshotPath);
    else if (!opt.screenshotPath.empty()) {
        rt.log().Error("no screenshot written to '" + opt.screenshotPath + "'");
        status = 1;
    }
    if (!opt.dumpScenePath.empty()) {
        try {
            DumpScene(*rt.scene(), opt.dumpScenePath);
        } catch (const std::exception& e) {
            rt.log().Error(e.what());
            status = 1;
        }
    }
    char summary[200];
    if (frame == 0)
        std::snprintf(summary, sizeof summary, "ran 0 frames of scene '%s' (%s)", rt.scene()->name().c_str(),
                      headless ? "offscreen" : "window");
    else
        std::snprintf(summary, sizeof summary, "ran %d frames of scene '%s' (%s); first frame after %.0f ms", frame,
                      rt.scene()->name().c_str(), headless ? "offscreen" : "window", (firstFrameAt - startTime) * 1000);
    rt.log().Info(summary);
    const int signal = stopSignals.received();
    if (signal) rt.log().Info(std::string("stopped by ") + SignalName(signal));
    rt.log().Flush();
    checkLogFile(true);
    if (signal) status = 128 + signal;
    // The device callback holds the mixer: close it first.
    audio.reset();
    return status;
}

int Run(const Options& opt) {
    try {
        return RunChecked(opt);
    } catch (const InputError& e) {
        std::fprintf(stderr, "touchpiano: %s\n", EscapeControl(e.what()).c_str());
        return 2;
    } catch (const ScriptError& e) {
        std::fprintf(stderr, "touchpiano: %s\n", EscapeControl(e.what()).c_str());
        return 2;
    }
}

}  // namespace tp::app

