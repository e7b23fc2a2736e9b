#include "app/startup.h"

#include <cmath>
#include <cstdio>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/components.h"
#include "app/demo.h"
#include "app/midi_files.h"
#include "app/midi_setup.h"
#include "app/outputs.h"
#include "capture/panorama_capture.h"
#include "common/text.h"
#include "platform/ads/banner_client.h"
#include "platform/assets/json_reader.h"
#include "platform/audio/clip_loader.h"
#include "platform/audio/mixer.h"
#include "platform/io/operation_failed.h"
#include "platform/io/output_file.h"
#include "platform/physics/collider_bounds.h"
#include "platform/scene/scene.h"
#include "platform/ui/button.h"

namespace fs = std::filesystem;

namespace tp::app {

namespace {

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

// An output that is opened now and written at the end: an unwritable place, or a FIFO
// without a reader, stops the run before it starts, and a FIFO's reader is held from now on.
OutputFile OpenEndOutput(const char* option, const std::string& path) {
    if (path.empty()) return {};
    try {
        return OutputFile(path);
    } catch (const OperationFailed& e) {
        throw InputError(std::string(option) + ": " + e.what());
    }
}

}  // namespace

void Startup::Run() {
    Resources();
    Done("resources");
    CheckOutputs();
    OpenMidiFiles();
    Done("outputs");
    OpenLog();
    Done("log");
    UseDataFolder();
    Done("data folder");
    ReadScript();
    Done("script");
    OpenContext();
    Done("context");
    StartRenderer();
    Done("renderer");
    LoadFont();
    Done("font");
    SetUpAdverts();
    Done("ads");
    OpenScene();
    Done("scene");
    ChainInput();
    Done("input");
    StartAudio();
    Done("audio");
    FrameView();
    Done("view");
}

void Startup::Resources() {
    RegisterSystemComponents(s_.rt.registry());
    s_.root = host_.ResourceRoot();
    const fs::path scenes = s_.root / "scenes";
    s_.scenesDir = scenes.string();
    const std::string scene = s_.options.scene.empty() ? FirstScene(scenes) : s_.options.scene;
    try {
        s_.scenePath = FindSceneFile(s_.scenesDir, scene);
    } catch (const std::exception& e) {
        throw InputError(e.what());
    }
    // Made (or checked) at start so that a bad --data-dir stops the app before it runs.
    s_.dataDir = host_.DataFolder(s_);
    s_.loadOptions.assetsRoot = (s_.root / "assets").string();
    // Recordings decode once; every later scene switch takes them from here.
    s_.loadOptions.clipCache = std::make_shared<ClipCache>();
    s_.headless = host_.Headless(s_);
}

void Startup::CheckOutputs() {
    if (!host_.OutputsAreFiles()) return;
    const Options& opt = s_.options;
    std::vector<std::pair<std::string, std::string>> inputs = {{"the scene file", s_.scenePath},
                                                               {"the script", opt.scriptPath},
                                                               {"--midi-in", opt.midiInPath},
                                                               {"--play", opt.playPath}};
    for (std::string& file : ResourceFiles(s_.root)) inputs.emplace_back("the input file", std::move(file));
    inputFiles_.clear();
    for (auto& input : inputs)
        if (auto id = IdentityOf(input.second)) inputFiles_.push_back(*id);
    app::CheckOutputs({{"the panorama", s_.dataDir + capture::PanaromaCapture::kFileName},
                       {"--log", opt.logPath},
                       {"--dump-scene", opt.dumpScenePath},
                       {"--screenshot", opt.screenshotPath},
                       {"--record-audio", opt.recordAudioPath},
                       {"--record-midi", opt.recordMidiPath}},
                      inputs);
}

// The file to play is read, and the MIDI recording's place opened, before anything is written.
void Startup::OpenMidiFiles() {
    try {
        s_.midiFiles = MidiFiles::Open(s_.options, (s_.root / "assets").string());
    } catch (const MidiFilesError& e) {
        throw InputError(e.what());
    }
}

void Startup::OpenLog() {
    host_.OpenLog(s_);
    s_.console.emplace(s_.rt.log());
}

void Startup::UseDataFolder() {
    s_.rt.log().Info("data folder: " + s_.dataDir + host_.DataFolderNote());
    s_.rt.storage().SetDataFolder(s_.dataDir);
    if (host_.OutputsAreFiles()) SweepTemporaryFiles(s_, inputFiles_);
    s_.dumpOut = OpenEndOutput("--dump-scene", s_.options.dumpScenePath);
    s_.shotOut = OpenEndOutput("--screenshot", s_.options.screenshotPath);
}

void Startup::ReadScript() {
    const Options& opt = s_.options;
    // Input before the context: a script with a malformed line stops the app before a window opens.
    if (!opt.scriptPath.empty()) s_.script = ScriptedInput::FromFile(opt.scriptPath);
    else if (opt.demo) s_.script = ScriptedInput::FromText(DemoScript(), "demo");
    // MIDI events (a byte stream, the devices) join every frame after the input source's.
    std::shared_ptr<MidiInput> midi;
    try {
        midi = OpenMidi(opt, s_.rt.log());
    } catch (const MidiSetupError& e) {
        throw InputError(e.what());
    }
    s_.inputFeeders.push_back([midi](int frame, const InputFrame& previous, InputFrame& next) {
        midi->Poll(frame, previous, next);
    });
    if (opt.dt || s_.headless) s_.fixedStep = opt.dt.value_or(1.0f / 60.0f);
    if (opt.frames) s_.frames = *opt.frames;
    else if (s_.script) s_.frames = s_.script->lastFrame() + (opt.demo ? 90 : 30);
    else if (s_.headless) s_.frames = 120;
    s_.midiFiles->Join(s_);
    if (opt.recordAudioPath.empty()) return;
    WavRecorder& recorder = s_.recorder.emplace(s_.rt.mixer().sampleRate(), 4.0);
    if (!host_.OutputsAreFiles()) return;
    // A recording whose length is known now must fit the WAV format; one of unknown length
    // stops at the limit with an error.
    if (s_.fixedStep && s_.frames >= 0) {
        const double seconds = double(s_.frames) * *s_.fixedStep;
        if (std::ceil(seconds * recorder.sampleRate()) * 4 > double(kWavMaxDataBytes))
            throw InputError("--record-audio: " + std::to_string(s_.frames) + " frames make " +
                             std::to_string(int64_t(seconds)) + " s of sound, more than a WAV file holds (" +
                             std::to_string(int64_t(double(kWavMaxDataBytes) / 4 / recorder.sampleRate())) + " s)");
    }
    std::string error;
    if (!recorder.StreamTo(opt.recordAudioPath, &error)) throw InputError("--record-audio: " + error);
}

void Startup::OpenContext() {
    host_.BeforeContext(s_);
    std::string error;
    s_.ctx = host_.OpenContext(s_, &error);
    if (!s_.ctx) throw StartFailure("cannot open a GL context: " + error);
}

void Startup::StartRenderer() {
    std::string error;
    s_.renderer = render::Renderer::Create(*s_.ctx, &error);
    if (!s_.renderer) throw StartFailure("cannot start the renderer: " + error);
}

void Startup::LoadFont() {
    std::string error;
    s_.font = render::Font::Load((s_.root / "assets/fonts/DejaVuSans.ttf").string(), &error);
    if (!s_.font) s_.rt.log().Error(error);
    s_.rt.log().Info(host_.ContextName(s_) + " " + s_.ctx->Description());
    host_.FitScreen(s_);
}

// Banner adverts: house banners from assets/banners, 50 dp high at the display's density.
void Startup::SetUpAdverts() {
    ads::BannerClient& ads = s_.rt.ads();
    ads.SetMode(ads::FillModeFromName(s_.options.ads).value_or(ads::FillMode::Fill));
    ads.SetDensity(s_.rt.pixelsPerDp());
    try {
        ads.SetHouseBanners(ads::LoadHouseBanners((s_.root / "assets/banners/house_banners.txt").string()));
    } catch (const std::exception& e) {
        s_.rt.log().Error(std::string(e.what()) + " (a plain banner stands in)");
    }
}

void Startup::OpenScene() {
    host_.BeforeScene(s_);
    try {
        OpenSceneFile(s_.rt, s_.scenePath, s_.loadOptions);
    } catch (const SceneFileError& e) {
        throw InputError(e.what());
    }
    if (s_.script && !s_.options.scriptPath.empty())
        CheckTapTargets(*s_.script, s_.options.scriptPath, *s_.rt.scene(), s_.scenesDir);
    s_.rt.SetSceneLoader(SceneFileLoader(s_.scenesDir, s_.loadOptions));
}

void Startup::ChainInput() {
    Runtime& rt = s_.rt;
    InputSource* source = nullptr;
    if (ScriptedInput* script = s_.script ? &*s_.script : nullptr) {
        script->SetTapLocator([&rt](const std::string& name) -> std::optional<Vec2> {
            if (!rt.scene()) return std::nullopt;
            if (auto p = ScreenPointOfButton(*rt.scene(), name)) return p;
            return ScreenPointOfObject(*rt.scene(), name);
        });
        script->SetReporter([&rt](const std::string& msg) { rt.log().Error(msg); });
        script->SetAdvertModeSetter([&rt](const std::string& mode) {
            rt.ads().SetMode(ads::FillModeFromName(mode).value_or(ads::FillMode::Fill));
        });
        source = script;
    } else {
        source = &host_.Input(s_);
    }
    // The on-screen stick and look areas sit over whichever source runs.
    s_.touchControls.emplace(source);
    s_.input.emplace(*s_.touchControls, s_.inputFeeders);
    rt.SetInputSource(&*s_.input);
    s_.walkControls.emplace(*s_.touchControls);
}

void Startup::StartAudio() {
    s_.audio = host_.OpenAudio(s_);
    if (s_.recorder) s_.audio->SetRecorder(&*s_.recorder);
    s_.audio->Start();
}

// The play view is framed for fingers on a touch screen, for the whole keyboard with a mouse
// or offscreen, unless --key-width says otherwise.
void Startup::FrameView() {
    s_.drawing.emplace(*s_.renderer);
    s_.graphics.emplace(*s_.renderer, *s_.drawing);
    s_.rt.SetGraphics(&*s_.graphics);
    s_.keyWidthMm = s_.options.keyWidthMm.value_or(host_.TouchScreen(s_) ? kFingerKeyWidthMm : 0);
    s_.framing.BeforeFrame(s_.rt, s_.DisplayNow());
    if (const auto& f = s_.framing.framing()) {
        char line[200];
        std::snprintf(line, sizeof line, "framing: white keys %.1f mm on the screen, distance %.2f, pan %.5f per pixel",
                      double(f->whiteKeyMm), double(f->distance), double(f->panSpeed));
        s_.rt.log().Info(std::string(line) + (s_.keyWidthMm > 0 ? "" : " (the whole keyboard)"));
    }
}

}  // namespace tp::app
