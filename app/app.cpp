#include "app/app.h"

#include <SDL.h>

#include <algorithm>
#include <chrono>
#include <csignal>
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
#include "app/framing.h"
#include "app/midi_setup.h"
#include "app/midi_files.h"
#include "app/stop_signals.h"
#include "app/scene_drawing.h"
#include "app/ui_drawing.h"
#include "platform/ads/banner_client.h"
#include "app/walk_controls.h"
#include "capture/panorama_capture.h"
#include "app/scene_graphics.h"
#include "common/text.h"
#include "platform/assets/json_reader.h"
#include "platform/assets/scene_file.h"
#include "platform/audio/audio_output.h"
#include "platform/audio/clip_loader.h"
#include "platform/audio/mixer.h"
#include "platform/audio/wav_recorder.h"
#include "platform/input/scripted_input.h"
#include "platform/input/sdl/sdl_input.h"
#include "platform/input/touch_controls.h"
#include "platform/io/operation_failed.h"
#include "platform/io/output_file.h"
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
    try {
        return FirstSceneName(scenes.string());
    } catch (const SceneFileError& e) {
        throw InputError(e.what());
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

// Refuses, before anything is opened for writing, an output that lands on one of the inputs
// or on another output: the same file by device and inode, or the same place once every
// symbolic link is followed (a dangling link by its target path), whatever the path says.
// Streamed outputs (devices, FIFOs, descriptors held) replace nothing and may share a target.
// A name in the pattern of our temporary files is refused too: a later run would remove it.
struct Output {
    std::string what;  // "--log", "the panorama"
    std::string path;
};

void CheckOutputs(const std::vector<Output>& outputs, const std::vector<std::pair<std::string, std::string>>& inputs) {
    struct Known {
        std::optional<FileIdentity> id;
        std::string resolved;
        std::string what, path;
        bool output;
    };
    std::vector<Known> known;
    for (auto& [what, path] : inputs)
        if (!path.empty()) known.push_back({IdentityOf(path), ResolvedOutputPath(path), what, path, false});
    for (auto& [what, path] : outputs) {
        if (path.empty() || IsStreamedOutput(path)) continue;
        if (IsTemporaryFileName(fs::path(path).filename().string()))
            throw InputError(what + " '" + path + "' is named like a temporary file of this app, which a later run removes");
        const std::optional<FileIdentity> id = IdentityOf(path);
        const std::string resolved = ResolvedOutputPath(path);
        for (const Known& k : known) {
            if (!(id && k.id == id) && k.resolved != resolved) continue;
            if (k.output && k.path == path) throw InputError(what + " and " + k.what + " name the same file '" + path + "'");
            if (k.output)
                throw InputError(what + " '" + path + "' and " + k.what + " '" + k.path + "' name the same file");
            throw InputError(what + " '" + path + "' is the same file as " + k.what + " '" + k.path +
                             "'; an output never replaces an input");
        }
        known.push_back({id, resolved, what, path, true});
    }
}

// Object names of a scene file, read for nothing else (no scene is built).
std::vector<std::string> ObjectNamesInSceneFile(const std::string& path) {
    std::vector<std::string> names;
    try {
        auto j = ParseJson(ReadRegularFile(path, kMaxSceneFileBytes));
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

// How the view was framed and why: the display, the target, and what was chosen for it.
nlohmann::ordered_json FramingJson(const ViewFraming& framing) {
    const Display& d = framing.display();
    nlohmann::ordered_json j;
    j["screen"] = {d.pixels.x, d.pixels.y};
    j["pixels_per_dp"] = d.pixelsPerDp;
    j["reserved_top"] = d.reservedTop;
    j["key_width_target_mm"] = d.keyWidthMm;
    j["zoom_rate"] = framing.gains().zoomRate;
    j["x_speed"] = framing.gains().xSpeed;
    j["y_speed"] = framing.gains().ySpeed;
    if (const auto& f = framing.framing()) {
        j["distance"] = f->distance;
        j["pan_speed"] = f->panSpeed;
        j["white_key_mm"] = f->whiteKeyMm;
        j["whole_keyboard"] = f->wholeKeyboard;
    }
    return j;
}

void DumpScene(Scene& scene, const ViewFraming& framing, OutputFile& file) {
    nlohmann::ordered_json j;
    j["scene"] = scene.name();
    auto cam = scene.mainCamera();
    j["main_camera"] = cam ? cam->object().name() : "";
    j["framing"] = FramingJson(framing);
    j["objects"] = nlohmann::json::array();
    for (auto& o : scene.objects()) {
        nlohmann::ordered_json e;
        e["name"] = o->name();
        Vec3 p = o->position();
        Quat q = o->rotation();
        e["position"] = {p.x, p.y, p.z};
        e["rotation"] = {q.x, q.y, q.z, q.w};
        if (auto h = o->FindComponent<HingeJoint>()) e["hinge_angle"] = h->angle();
        if (auto b = o->FindComponent<Button>()) {
            ScreenRect r = b->rect();
            e["button"] = {{"label", b->label},
                           {"rect", {r.x, r.y, r.width, r.height}},
                           {"click", b->clickObject + "/" + b->clickComponent + "/" + b->clickOperation}};
        }
        j["objects"].push_back(std::move(e));
    }
    file.Write(j.dump(1) + "\n");
    file.Commit();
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

// A touch screen, not a touchpad: SDL lists both as touch devices.
bool HasTouchScreen() {
    for (int i = 0; i < SDL_GetNumTouchDevices(); ++i)
        if (SDL_GetTouchDeviceType(SDL_GetTouchDevice(i)) == SDL_TOUCH_DEVICE_DIRECT) return true;
    return false;
}

// The .ogg files in `folder`, as the scene loader names them (its clip cache's keys).
std::vector<std::string> RecordingFiles(const std::string& folder) {
    std::vector<std::string> files;
    std::error_code ec;
    for (auto& entry : fs::directory_iterator(folder, ec))
        if (entry.path().extension() == ".ogg" && entry.is_regular_file(ec)) files.push_back(entry.path().string());
    std::sort(files.begin(), files.end());
    return files;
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
    if (opt.midi == "list") return ListMidiPorts(stdout);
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
    // Made (or checked) at start so that a bad --data-dir stops the app before it runs.
    const std::string dataDir = DataFolder(opt.dataDir);
    const std::string panoramaPath = dataDir + capture::PanaromaCapture::kFileName;
    // Outputs are checked against every input before any is opened (the log opens now).
    std::vector<FileIdentity> inputFiles;  // never swept away, whatever their names
    {
        std::vector<std::pair<std::string, std::string>> inputs = {{"the scene file", scenePath},
                                                                   {"the script", opt.scriptPath},
                                                                   {"--midi-in", opt.midiInPath},
                                                                   {"--play", opt.playPath}};
        for (std::string& file : ResourceFiles(root)) inputs.emplace_back("the input file", std::move(file));
        for (auto& input : inputs)
            if (auto id = IdentityOf(input.second)) inputFiles.push_back(*id);
        CheckOutputs({{"the panorama", panoramaPath},
                      {"--log", opt.logPath},
                      {"--dump-scene", opt.dumpScenePath},
                      {"--screenshot", opt.screenshotPath},
                      {"--record-audio", opt.recordAudioPath},
                      {"--record-midi", opt.recordMidiPath}},
                     inputs);
    }
    std::unique_ptr<MidiFiles> midiFiles;
    try { midiFiles = MidiFiles::Open(opt, (root / "assets").string()); } catch (const MidiFilesError& e) { throw InputError(e.what()); }
    // A reader that goes away makes a write fail with EPIPE, reported like any failed write,
    // instead of ending the process.
    std::signal(SIGPIPE, SIG_IGN);
    FileLogSink* fileLog = nullptr;
    try {
        rt.log().AddSink(std::make_unique<TerminalLogSink>());
        if (!opt.logPath.empty()) {
            auto sink = std::make_unique<FileLogSink>(opt.logPath);
            fileLog = sink.get();
            rt.log().AddSink(std::move(sink));
        }
    } catch (const std::exception& e) {
        throw InputError(std::string("--log: ") + e.what());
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

    rt.log().Info("data folder: " + dataDir);
    rt.storage().SetDataFolder(dataDir);
    // Temporary files that a killed run left in the folders this run writes; a live run's
    // files are locked and stay. Streamed outputs have no folder of ours.
    {
        std::vector<std::string> folders = {dataDir};
        for (const std::string* path : {&opt.dumpScenePath, &opt.screenshotPath, &opt.recordAudioPath, &opt.recordMidiPath})
            if (!path->empty() && !IsStreamedOutput(*path)) folders.push_back(fs::path(*path).parent_path().string());
        if (!opt.logPath.empty() && !IsStreamedOutput(opt.logPath))
            folders.push_back(fs::path(opt.logPath).parent_path().string());
        std::set<std::string> swept;
        for (std::string& folder : folders) {
            if (folder.empty()) folder = ".";
            if (!swept.insert(ResolvedOutputPath(folder)).second) continue;
            for (const std::string& removed : RemoveStaleTemporaryFiles(folder, inputFiles))
                rt.log().Info("removed the temporary file '" + removed + "' that an earlier run left");
        }
    }
    // Outputs written at the end are opened now: an unwritable place, or a FIFO without a
    // reader, stops the run before it starts, and a FIFO's reader is held from now on.
    OutputFile dumpOut, shotOut;
    try {
        if (!opt.dumpScenePath.empty()) dumpOut = OutputFile(opt.dumpScenePath);
    } catch (const OperationFailed& e) {
        throw InputError(std::string("--dump-scene: ") + e.what());
    }
    try {
        if (!opt.screenshotPath.empty()) shotOut = OutputFile(opt.screenshotPath);
    } catch (const OperationFailed& e) {
        throw InputError(std::string("--screenshot: ") + e.what());
    }

    // Input first: a script with a malformed line stops the app before a window opens.
    std::optional<ScriptedInput> script;
    if (!opt.scriptPath.empty()) script = ScriptedInput::FromFile(opt.scriptPath);
    else if (opt.demo) script = ScriptedInput::FromText(DemoScript(), "demo");
    std::unique_ptr<MidiInput> midi;
    try { midi = OpenMidi(opt, rt.log()); } catch (const MidiSetupError& e) { throw InputError(e.what()); }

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
    if (!opt.frames && fixedStep && frames >= 0) frames = std::max(frames, midiFiles->FramesToPlay(fixedDt).value_or(0));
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
    // The recordings start decoding on worker threads now, while the GL context comes up and
    // the driver compiles what a frame draws; the scene load then finds them decoded.
    // One worker fewer than CPUs: the main thread compiles shaders meanwhile.
    ClipBatch recordings =
        LoadClips(RecordingFiles((root / "assets" / "recordings").string()), std::max(1, DefaultDecodeThreads() - 1));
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

    {
        SceneDrawing warmUp(*renderer);
        renderer->SetTarget(nullptr);
        warmUp.WarmUp(font.get());
    }
    const std::vector<ClipLoad>& decoded = recordings.Wait();
    for (const ClipLoad& load : decoded)
        if (load.ok()) loadOptions.clipCache->Add(load.path, load.clip);
    try {
        OpenSceneFile(rt, scenePath, loadOptions);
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
    midi->LayOver(rt);  // MIDI events join each frame after the input poll
    midiFiles->LayOver(rt);  // a played file's events join each frame after the input poll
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

    // The play view is framed for fingers on a touch screen, for the whole keyboard with a
    // mouse or offscreen, unless --key-width says otherwise.
    const bool touchScreen = ctx->Window() && HasTouchScreen();
    const float keyWidthMm = opt.keyWidthMm.value_or(touchScreen ? kFingerKeyWidthMm : 0);
    ViewFraming framing;
    auto display = [&] {
        Display d;
        d.pixels = rt.screenSize();
        d.pixelsPerDp = rt.pixelsPerDp();
        d.reservedTop = rt.ads().mode() == ads::FillMode::Off ? 0 : ads::kBannerHeightDp * rt.pixelsPerDp();
        d.keyWidthMm = keyWidthMm;
        return d;
    };
    framing.BeforeFrame(rt, display());
    if (const auto& f = framing.framing()) {
        char line[200];
        std::snprintf(line, sizeof line, "framing: white keys %.1f mm on the screen, distance %.2f, pan %.5f per pixel",
                      double(f->whiteKeyMm), double(f->distance), double(f->panSpeed));
        rt.log().Info(std::string(line) + (keyWidthMm > 0 ? "" : " (the whole keyboard)"));
    }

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
        framing.BeforeFrame(rt, display());
        rt.BeginFrame(dt);
        midiFiles->AfterFrame(rt);
        console.Update(rt.input());

        renderer->SetTarget(nullptr);
        drawing.Draw(*rt.scene());
        overlay.Clear();
        walkControls.Draw(overlay);
        DrawBanner(overlay, font.get(), rt.ads().frame());
        DrawButtons(*rt.scene(), overlay, font.get(), rt.pixelsPerDp());
        framing.DrawKeyStrip(*rt.scene(), overlay, rt.topInset());
        console.Draw(overlay, font.get(), rt.scene()->name(), float(fbw), float(fbh));
        renderer->DrawOverlay(overlay);
        // Decided once, here: the screenshot is taken of the frame that is the last.
        lastFrame = (frames >= 0 && frame + 1 >= frames) || sdlInput.quitRequested() || stopSignals.received();
        if (lastFrame && !opt.screenshotPath.empty()) {
            render::Image shot;
            renderer->ReadPixels(shot);
            if (render::WritePng(shot, shotOut, &error)) {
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
    // Before the advert client stops: buttons are laid out below the banner the last frame showed.
    if (!opt.dumpScenePath.empty()) {
        try {
            DumpScene(*rt.scene(), framing, dumpOut);
        } catch (const std::exception& e) {
            rt.log().Error(e.what());
            status = 1;
        }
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
    if (!midiFiles->Finish(rt.log())) status = 1;
    if (screenshotWritten) rt.log().Info("screenshot: " + opt.screenshotPath);
    else if (!opt.screenshotPath.empty()) {
        rt.log().Error("no screenshot written to '" + opt.screenshotPath + "'");
        status = 1;
    }
    // A capture whose file could not be written has its error line in the frame it failed;
    // the run as a whole failed too.
    if (const int failed = rt.storage().failedWrites()) {
        rt.log().Error(std::to_string(failed) + (failed == 1 ? " file write" : " file writes") +
                       " failed during the run; the last: " + rt.storage().lastFailure());
        status = 1;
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

