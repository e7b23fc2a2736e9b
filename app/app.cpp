#include "app/app.h"

#include <SDL.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "app/components.h"
#include "app/demo.h"
#include "app/scene_drawing.h"
#include "app/ui_drawing.h"
#include "platform/ads/banner_client.h"
#include "app/walk_controls.h"
#include "app/scene_graphics.h"
#include "platform/assets/scene_file.h"
#include "platform/audio/audio_output.h"
#include "platform/audio/clip_loader.h"
#include "platform/audio/mixer.h"
#include "platform/audio/wav_recorder.h"
#include "platform/input/scripted_input.h"
#include "platform/input/sdl/sdl_input.h"
#include "platform/input/touch_controls.h"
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
    std::ifstream in(scenes / "startup.json");
    if (!in) return "PlayScene";
    try {
        auto j = nlohmann::json::parse(in);
        return j.value("firstScene", std::string("PlayScene"));
    } catch (const std::exception& e) {
        throw InputError((scenes / "startup.json").string() + ": " + e.what());
    }
}

// The last lines of the log for the on-screen console. A line repeated back to back (88
// key lines per touch, a camera line per frame) shows once with its count.
class ConsoleSink final : public LogSink {
public:
    struct Entry {
        std::string text;
        long repeats = 1;
    };
    void Write(const LogLine* lines, size_t count) override {
        for (size_t i = 0; i < count; ++i) {
            std::string text = (lines[i].error ? "error: " : "") + lines[i].text;
            if (!recent.empty() && recent.back().text == text) {
                ++recent.back().repeats;
                continue;
            }
            recent.push_back({std::move(text)});
            if (recent.size() > 14) recent.pop_front();
        }
    }
    std::deque<Entry> recent;
};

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
    std::string tmp = path + ".tmp";
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        if (!out) throw std::runtime_error("cannot write scene dump '" + path + "'");
        out << j.dump(1) << "\n";
        if (!out.flush()) throw std::runtime_error("cannot write scene dump '" + path + "'");
    }
    std::error_code ec;
    fs::rename(tmp, path, ec);
    if (ec) {
        fs::remove(tmp, ec);
        throw std::runtime_error("cannot write scene dump '" + path + "'");
    }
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

// The shown banner across the top: its strip, a small "Ad" badge and its line of text.
void DrawBanner(render::Overlay& overlay, const render::Font* font, const ads::BannerClient::Frame& b) {
    auto rgba = [](Vec3 c) { return render::Rgba{c.x, c.y, c.z, 1}; };
    overlay.AddRect(b.x, b.y, b.width, b.height, rgba(b.banner.background));
    if (!font) return;
    float size = b.height * 0.42f;
    float baseline = b.y + (b.height - size) * 0.5f + font->Descent(size);
    float badge = font->Measure("Ad", size * 0.7f) + size * 0.5f;
    overlay.AddRect(b.x + size * 0.4f, b.y + b.height * 0.25f, badge, b.height * 0.5f, rgba(b.banner.textColor));
    overlay.AddText(*font, b.x + size * 0.65f, baseline + size * 0.1f, "Ad", size * 0.7f, rgba(b.banner.background));
    float width = font->Measure(b.banner.text, size);
    overlay.AddText(*font, b.x + (b.width - width) * 0.5f, baseline, b.banner.text, size, rgba(b.banner.textColor));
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
    try {
        rt.log().AddSink(std::make_unique<TerminalLogSink>());
        if (!opt.logPath.empty()) rt.log().AddSink(std::make_unique<FileLogSink>(opt.logPath));
    } catch (const std::exception& e) {
        throw InputError(e.what());
    }
    auto console = std::make_unique<ConsoleSink>();
    ConsoleSink& consoleLines = *console;
    rt.log().AddSink(std::move(console));

    // Output files go to folders that exist: found out now, not after the run.
    for (const std::string* out : {&opt.screenshotPath, &opt.recordAudioPath, &opt.dumpScenePath}) {
        if (out->empty()) continue;
        fs::path folder = fs::path(*out).parent_path();
        if (!folder.empty() && !fs::is_directory(folder))
            throw InputError("cannot write '" + *out + "': folder '" + folder.string() + "' does not exist");
    }

    const fs::path root = ResourceRoot();
    const fs::path scenesDir = root / "scenes";
    // Made (or checked) at start so that a bad --data-dir stops the app before it runs.
    const std::string dataDir = DataFolder(opt.dataDir);
    rt.log().Info("data folder: " + dataDir);
    rt.storage().SetDataFolder(dataDir);

    // Input first: a script with a malformed line stops the app before a window opens.
    std::optional<ScriptedInput> script;
    if (!opt.scriptPath.empty()) script = ScriptedInput::FromFile(opt.scriptPath);
    else if (opt.demo) script = ScriptedInput::FromText(DemoScript(), "demo");

    // The scene, validated before any window or device opens.
    SceneLoadOptions loadOptions;
    loadOptions.assetsRoot = (root / "assets").string();
    // Recordings decode once; every later scene switch takes them from here.
    loadOptions.clipCache = std::make_shared<ClipCache>();
    std::string sceneArg = opt.scene.empty() ? FirstScene(scenesDir) : opt.scene;
    std::string scenePath;
    try {
        scenePath = FindSceneFile(scenesDir.string(), sceneArg);
    } catch (const std::exception& e) {
        throw InputError(e.what());
    }

    const bool headless = opt.headless || !render::HasDisplay();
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
    WavRecorder recorder(rt.mixer().sampleRate(), 4.0);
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
    bool showConsole = false;
    std::string consoleText;
    bool backquoteWasDown = false;

    const bool fixedStep = opt.dt.has_value() || headless;
    const float fixedDt = opt.dt.value_or(1.0f / 60.0f);
    int frames = -1;  // until quit
    if (opt.frames) frames = *opt.frames;
    else if (script) frames = script->lastFrame() + (opt.demo ? 90 : 30);
    else if (headless) frames = 120;

    int status = 0;
    double last = Seconds();
    double firstFrameAt = 0;
    int frame = 0;
    for (; frames < 0 || frame < frames; ++frame) {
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
        if (sdlInput.quitRequested()) break;
        double now = Seconds();
        float dt = fixedStep ? fixedDt : float(std::min(now - last, 0.1));
        last = now;
        sdlInput.SetFrameTime(dt);

        walkControls.Place(*rt.scene(), rt.screenSize());
        rt.BeginFrame(dt);
        bool backquote = rt.input().IsKeyHeld(Key::Backquote);
        if (backquote && !backquoteWasDown) showConsole = !showConsole;
        backquoteWasDown = backquote;

        renderer->SetTarget(nullptr);
        drawing.Draw(*rt.scene());
        overlay.Clear();
        walkControls.Draw(overlay);
        if (rt.ads().frame().shown) DrawBanner(overlay, font.get(), rt.ads().frame());
        DrawButtons(*rt.scene(), overlay, font.get(), rt.pixelsPerDp());
        if (showConsole && font) {
            float y = float(fbh) - 28;
            overlay.AddRect(0, y - 14 * 18 - 8, float(fbw), 14 * 18 + 36, {0, 0, 0, 0.6f});
            overlay.AddText(*font, 10, y, rt.scene()->name() + "  (` hides the console)", 16, {1, 0.85f, 0.4f, 1});
            for (auto& e : consoleLines.recent) {
                consoleText = e.text;
                if (e.repeats > 1) consoleText += "  (x" + std::to_string(e.repeats) + ")";
                overlay.AddText(*font, 10, y -= 18, consoleText, 15, {1, 1, 1, 1});
            }
        }
        renderer->DrawOverlay(overlay);
        bool isLastFrame = frames >= 0 && frame + 1 == frames;
        if (isLastFrame && !opt.screenshotPath.empty()) {
            render::Image shot;
            renderer->ReadPixels(shot);
            if (!render::WritePng(shot, opt.screenshotPath, &error)) {
                rt.log().Error("screenshot: " + error);
                status = 1;
            }
        }
        // The frame's own end (destructions, a scene load, the log) comes before the swap,
        // whose wait for the display absorbs it: the next input poll follows the swap at once.
        rt.EndFrame();
        auto written = rt.storage().TakeWritten();
        if (written.empty()) reportWrites();
        for (auto& [path, count] : written) {
            auto same = std::find_if(writeRun.begin(), writeRun.end(), [&](auto& w) { return w.first == path; });
            if (same == writeRun.end()) writeRun.emplace_back(path, count);
            else same->second += count;
        }
        ctx->Present();
        audio->Advance(dt);
        if (frame == 0) firstFrameAt = Seconds();
    }
    audio->Stop();
    rt.ads().Stop();
    reportWrites();
    rt.SetGraphics(nullptr);
    rt.log().Flush();

    if (!opt.recordAudioPath.empty()) {
        if (recorder.Save(opt.recordAudioPath, &error)) rt.log().Info("recording: " + opt.recordAudioPath);
        else {
            std::fprintf(stderr, "touchpiano: %s\n", error.c_str());
            status = 1;
        }
    }
    if (!opt.screenshotPath.empty() && fs::exists(opt.screenshotPath)) rt.log().Info("screenshot: " + opt.screenshotPath);
    if (!opt.dumpScenePath.empty()) {
        try {
            DumpScene(*rt.scene(), opt.dumpScenePath);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "touchpiano: %s\n", e.what());
            status = 1;
        }
    }
    char summary[160];
    std::snprintf(summary, sizeof summary, "ran %d frames of scene '%s' (%s); first frame after %.0f ms", frame,
                  rt.scene()->name().c_str(), headless ? "offscreen" : "window", (firstFrameAt - startTime) * 1000);
    rt.log().Info(summary);
    rt.log().Flush();
    // The device callback holds the mixer: close it first.
    audio.reset();
    return status;
}

int Run(const Options& opt) {
    try {
        return RunChecked(opt);
    } catch (const InputError& e) {
        std::fprintf(stderr, "touchpiano: %s\n", e.what());
        return 2;
    } catch (const ScriptError& e) {
        std::fprintf(stderr, "touchpiano: %s\n", e.what());
        return 2;
    }
}

}  // namespace tp::app

