#include "app/native_host.h"

#include <SDL.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>

#include "app/session.h"
#include "platform/ads/banner_client.h"
#include "platform/audio/mixer.h"
#include "platform/log/log.h"

namespace fs = std::filesystem;

namespace tp::app {

namespace {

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

// The .ogg files in `folder`, as the scene loader names them (its clip cache's keys).
std::vector<std::string> RecordingFiles(const std::string& folder) {
    std::vector<std::string> files;
    std::error_code ec;
    for (auto& entry : fs::directory_iterator(folder, ec))
        if (entry.path().extension() == ".ogg" && entry.is_regular_file(ec)) files.push_back(entry.path().string());
    std::sort(files.begin(), files.end());
    return files;
}

}  // namespace

// Ctrl-C and SIGTERM end the run after the frame under way, outputs written. SDL's own
// handlers would turn them into a quit event that a headless run never reads.
NativeHost::NativeHost() { SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1"); }

// Next to the build folder when run from a checkout, else the source tree.
fs::path NativeHost::ResourceRoot() {
    std::error_code ec;
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (!ec) {
        for (fs::path p = exe.parent_path(); !p.empty() && p != p.root_path(); p = p.parent_path())
            if (fs::exists(p / "scenes") && fs::exists(p / "assets")) return p;
    }
    return fs::path(TP_SOURCE_DIR);
}

// --data-dir, else $XDG_DATA_HOME/touchpiano, else ~/.local/share/touchpiano.
std::string NativeHost::DataFolder(const Session& session) {
    const std::string& given = session.options.dataDir;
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

bool NativeHost::Headless(const Session& session) { return session.options.headless || !render::HasDisplay(); }

void NativeHost::OpenLog(Session& s) {
    // A reader that goes away makes a write fail with EPIPE, reported like any failed write,
    // instead of ending the process.
    std::signal(SIGPIPE, SIG_IGN);
    try {
        s.rt.log().AddSink(std::make_unique<TerminalLogSink>());
        if (!s.options.logPath.empty()) {
            auto sink = std::make_unique<FileLogSink>(s.options.logPath);
            s.fileLog = sink.get();
            s.rt.log().AddSink(std::move(sink));
        }
    } catch (const std::exception& e) {
        throw InputError(std::string("--log: ") + e.what());
    }
}

// The recordings start decoding on worker threads now, while the GL context comes up and the
// driver compiles what a frame draws; the scene load then finds them decoded. One worker fewer
// than CPUs: the main thread compiles shaders meanwhile.
void NativeHost::BeforeContext(Session& s) {
    recordings_ = LoadClips(RecordingFiles((s.root / "assets" / "recordings").string()),
                            std::max(1, DefaultDecodeThreads() - 1));
}

std::unique_ptr<render::GlContext> NativeHost::OpenContext(Session& s, std::string* error) {
    render::ContextOptions options;
    options.headless = s.headless;
    options.width = s.options.width;
    options.height = s.options.height;
    return render::GlContext::Create(options, error);
}

std::string NativeHost::ContextName(const Session& s) { return s.headless ? "offscreen" : "window"; }

void NativeHost::FitScreen(Session& s) {
    int fbw = 0, fbh = 0;
    s.ctx->MainSize(fbw, fbh);
    s.rt.SetScreenSize({float(fbw), float(fbh)});
    s.rt.SetPixelsPerDp(PixelsPerDp(s.ctx->Window(), fbw, s.options.dpi));
    s.rt.ads().SetDensity(s.rt.pixelsPerDp());
    if (SDL_Window* window = s.ctx->Window()) {
        int ww = 0, wh = 0;
        SDL_GetWindowSize(window, &ww, &wh);  // smaller than the drawable on HiDPI screens
        sdlInput_.SetScreenSize(fbw, fbh, ww, wh);
    } else {
        sdlInput_.SetScreenSize(fbw, fbh);
    }
}

// A touch screen, not a touchpad: SDL lists both as touch devices.
bool NativeHost::TouchScreen(const Session& s) {
    if (!s.ctx->Window()) return false;
    for (int i = 0; i < SDL_GetNumTouchDevices(); ++i)
        if (SDL_GetTouchDeviceType(SDL_GetTouchDevice(i)) == SDL_TOUCH_DEVICE_DIRECT) return true;
    return false;
}

// The driver compiles what a frame draws while the last recordings decode.
void NativeHost::BeforeScene(Session& s) {
    {
        SceneDrawing warmUp(*s.renderer);
        s.renderer->SetTarget(nullptr);
        warmUp.WarmUp(s.font.get());
    }
    if (!recordings_) return;
    for (const ClipLoad& load : recordings_->Wait())
        if (load.ok()) s.loadOptions.clipCache->Add(load.path, load.clip);
    recordings_.reset();
}

InputSource& NativeHost::Input(Session&) { return sdlInput_; }

// The device in a window, a null output headless.
std::unique_ptr<AudioOutput> NativeHost::OpenAudio(Session& s) {
    if (s.headless) return std::make_unique<NullOutput>(s.rt.mixer());
    Runtime& rt = s.rt;
    return OpenDeviceOutput(rt.mixer(), [&rt](const std::string& m) { rt.log().Info(m); }, s.options.audioBufferFrames);
}

void NativeHost::PollInput(Session& s, float dt) {
    SDL_Event ev;
    while (SDL_PollEvent(&ev)) {
        sdlInput_.HandleEvent(ev);
        if (ev.type == SDL_WINDOWEVENT && ev.window.event == SDL_WINDOWEVENT_SIZE_CHANGED) FitScreen(s);
    }
    sdlInput_.SetFrameTime(dt);
}

bool NativeHost::StopRequested() { return sdlInput_.quitRequested() || stopSignals_.received(); }

}  // namespace tp::app
