// touchpiano in a browser: the app's frame loop on the page's animation frames.
//
// The same start-up and frames as the native app (app/startup.h, app/frame_loop.h), on the
// web back ends: a WebGL2 canvas, page input, Web Audio; this file is only the page's glue. The scene runs from the first frame, before the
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

#include "app/app_host.h"
#include "app/frame_loop.h"
#include "app/framing.h"
#include "app/options.h"
#include "app/piano_sound.h"
#include "app/session.h"
#include "app/startup.h"
#include "app/web/web_midi_page.h"
#include "common/text.h"
#include "platform/ads/banner_client.h"
#include "platform/audio/clip_loader.h"
#include "platform/audio/mixer.h"
#include "platform/audio/web/web_audio_output.h"
#include "platform/input/web/web_input.h"
#include "platform/log/log.h"
#include "platform/render/gl_context.h"
#include "platform/render/overlay.h"
#include "platform/render/web/web_gl_context.h"
#include "platform/physics/hinge_joint.h"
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

std::string JsonString(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        if (static_cast<unsigned char>(c) >= 0x20) out += c;
    }
    return out + "\"";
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

// The page's side of the app; the start-up and the frames are the shared ones (app/startup.h,
// app/frame_loop.h).
class WebHost final : public AppHost {
public:
    WebHost(double startMs, bool bufferGiven) : startMs_(startMs), bufferGiven_(bufferGiven) {}

    std::filesystem::path ResourceRoot() override { return kResources; }
    std::string DataFolder(const Session&) override {
        std::error_code ec;
        fs::create_directories(kDataFolder, ec);
        return kDataFolder;
    }
    std::string DataFolderNote() const override { return " (in memory; files are offered as downloads)"; }
    bool Headless(const Session&) override { return false; }
    bool OutputsAreFiles() const override { return false; }  // "Save recording" writes the take so far
    void OpenLog(Session& s) override { s.rt.log().AddSink(std::make_unique<BrowserConsoleSink>()); }
    void BeforeContext(Session& s) override { clipsToDecode_ = ClipFiles(s.loadOptions.assetsRoot); }
    std::unique_ptr<render::GlContext> OpenContext(Session&, std::string* error) override {
        return render::GlContext::Create(render::ContextOptions{}, error);
    }
    std::string ContextName(const Session&) override { return "canvas"; }
    void FitScreen(Session& s) override { Fit(s, true); }
    void BeforeScene(Session& s) override;
    InputSource& Input(Session& s) override {
        if (!input_.Attach(web::Canvas().c_str())) s.rt.log().Error("no canvas '" + web::Canvas() + "' for input");
        return input_;
    }
    std::unique_ptr<AudioOutput> OpenAudio(Session& s) override;

    void PollInput(Session& s, float dt) override {
        Fit(s, false);
        input_.SetFrameTime(dt);
    }
    void DrawOverlay(Session& s, render::Overlay& overlay) override;
    void Written(Session& s, const std::string& path) override;
    void AfterFrame(Session& s, float dt) override {
        PublishScene(s);
        DecodeStep(s, dt);
        if (!piano_) piano_.emplace(s.rt, std::string(kResources) + "/assets/recordings/layers/manifest.json");
        piano_->AfterFrame(decoded_ < clipsToDecode_.size() ? 0 : 4);  // the keys' own clips first
    }

    std::shared_ptr<const AudioClip> ClipNow(Session& s, const std::string& path);

private:
    void Fit(Session& s, bool force);
    void PublishScene(Session& s);
    void DecodeStep(Session& s, float frameSeconds);

    double startMs_;
    bool bufferGiven_;  // --audio-buffer on the command line
    WebInput input_;
    std::vector<std::string> clipsToDecode_;  // in the order they decode
    size_t decoded_ = 0;  // of clipsToDecode_, decoded or failed
    double decodeMs_ = 0;  // spent in the decoder
    std::vector<std::string> failedClips_;  // reported once each
    std::string sceneJson_;  // what tp_web_scene last published
    std::optional<PianoSound> piano_;  // the velocity layers, from the first frame's end
};

// The page's app, for the page's calls into it: lives as long as the page.
struct Page {
    Session session;
    std::optional<WebHost> host;
    std::optional<FrameLoop> loop;
    double startMs = 0, lastMs = 0;
    bool first = true;
};
Page* thePage = nullptr;

// Publishes the scene's name, screen size and button rectangles when any of them changes.
void WebHost::PublishScene(Session& s) {
    const Scene& scene = *s.rt.scene();
    const Vec2 screen = s.rt.screenSize();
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
    Runtime& rt = s.rt;
    const ads::BannerClient::Frame& banner = rt.ads().frame();
    if (banner.shown) {
        const Vec3 c = banner.banner.background;
        json += "{\"x\":" + std::to_string(banner.x) + ",\"y\":" + std::to_string(banner.y) + ",\"width\":" +
                std::to_string(banner.width) + ",\"height\":" + std::to_string(banner.height) + ",\"color\":[" +
                std::to_string(int(std::lround(c.x * 255))) + "," + std::to_string(int(std::lround(c.y * 255))) + "," +
                std::to_string(int(std::lround(c.z * 255))) + "],\"taps\":" + std::to_string(rt.ads().tapCount()) + "}";
    } else {
        json += "null";
    }
    json += "}";
    if (json == sceneJson_) return;
    sceneJson_ = json;
    tp_web_scene(json.c_str());
}

// The recording at `path` from the cache, else decoded now into it; null (reported once)
// when it does not decode.
std::shared_ptr<const AudioClip> WebHost::ClipNow(Session& s, const std::string& path) {
    if (auto clip = s.loadOptions.clipCache->Find(path)) return clip;
    if (std::find(failedClips_.begin(), failedClips_.end(), path) != failedClips_.end()) return nullptr;
    double began = Now();
    ClipLoad load = LoadClip(path);
    decodeMs_ += Now() - began;
    if (!load.ok()) {
        failedClips_.push_back(path);
        s.rt.log().Error(load.error + "; its key stays silent");
        return nullptr;
    }
    s.loadOptions.clipCache->Add(path, load.clip);
    return load.clip;
}

// The scene runs before its recordings are decoded: a source played without a clip gets it
// from the cache, or decoded on the spot.
void WebHost::BeforeScene(Session& s) {
    s.rt.SetClipResolver([this, &s](const std::string& clipName) {
        const std::string path = s.loadOptions.assetsRoot + "/recordings/" + clipName + ".ogg";
        const bool waiting = !s.loadOptions.clipCache->Find(path);
        auto clip = ClipNow(s, path);
        if (clip && waiting) s.rt.log().Info("recording " + clipName + " decoded as its key was played");
        return clip;
    });
    s.loadOptions.loadClips = false;
}

std::unique_ptr<AudioOutput> WebHost::OpenAudio(Session& s) {
    Runtime& rt = s.rt;
    auto audio = OpenWebAudioOutput(rt.mixer(), [&rt](const std::string& m) { rt.log().Info(m); },
                                    bufferGiven_ ? s.options.audioBufferFrames : kScriptProcessorFrames);
    if (s.recorder) {
        tp_web_recording(fs::path(s.options.recordAudioPath).filename().string().c_str());
        rt.log().Info("recording the mix; \"Save recording\" downloads it");
    }
    return audio;
}

// The canvas follows its CSS box; a CSS pixel is the phone's density-independent point, near
// enough.
void WebHost::Fit(Session& s, bool force) {
    if (!web::FitCanvasToCss() && !force) return;
    int fbw = 0, fbh = 0;
    s.ctx->MainSize(fbw, fbh);
    double cssW = 0, cssH = 0;
    web::CanvasCssSize(cssW, cssH);
    s.rt.SetScreenSize({float(fbw), float(fbh)});
    s.rt.SetPixelsPerDp(s.options.dpi ? *s.options.dpi / 160.0f * float(web::DevicePixelRatio())
                                      : float(web::DevicePixelRatio()));
    s.rt.ads().SetDensity(s.rt.pixelsPerDp());
    input_.SetScreenSize(fbw, fbh, cssW, cssH);
}

// Offers a file whose run of writes has ended as a download.
void WebHost::Written(Session& s, const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!in.good() && !in.eof()) {
        s.rt.log().Error("cannot read '" + path + "' back for the download");
        return;
    }
    std::string name = fs::path(path).filename().string();
    const std::string ext = fs::path(path).extension().string();
    const char* type = ext == ".jpg" ? "image/jpeg" : ext == ".wav" ? "audio/wav" : "application/octet-stream";
    tp_web_download(name.c_str(), bytes.data(), int(bytes.size()), type);
}

// Writes the take so far as a WAV file and offers it as a download; recording goes on.
bool SaveRecording(Session& s) {
    if (!s.recorder) {
        s.rt.log().Error("no recording to save: the page was opened without ?record");
        return false;
    }
    const std::string name = fs::path(s.options.recordAudioPath).filename().string();
    const std::string path = std::string("/tmp/") + name;
    std::string error;
    bool ok = s.recorder->Save(path, &error);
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
        s.rt.log().Error("recording: " + error);
        s.rt.log().Flush();
        return false;
    }
    tp_web_download(name.c_str(), bytes.data(), int(bytes.size()), "audio/wav");
    char line[160];
    std::snprintf(line, sizeof line, "recording: %s, %.1f s", name.c_str(),
                  double(s.recorder->frames()) / s.recorder->sampleRate());
    s.rt.log().Info(line);
    s.rt.log().Flush();
    return true;
}

// Decodes recordings within the budget of a frame that took `frameSeconds` (those a key
// already asked for are cached and skipped) and reports the progress.
void WebHost::DecodeStep(Session& s, float frameSeconds) {
    if (decoded_ == clipsToDecode_.size()) return;
    const double until = Now() + std::clamp(kDecodeShare * 1000 * frameSeconds, kMinDecodeMs, kMaxDecodeMs);
    do ClipNow(s, clipsToDecode_[decoded_++]);
    while (decoded_ < clipsToDecode_.size() && Now() < until);
    tp_web_progress(int(decoded_), int(clipsToDecode_.size()));
    if (decoded_ < clipsToDecode_.size()) return;
    char line[120];
    std::snprintf(line, sizeof line, "decoded %zu recordings by %.0f ms after start (%.0f ms of it decoding)",
                  clipsToDecode_.size(), Now() - startMs_, decodeMs_);
    s.rt.log().Info(line);
}

// A thin bar along the bottom edge while recordings still decode.
void WebHost::DrawOverlay(Session& s, render::Overlay& overlay) {
    if (clipsToDecode_.empty() || decoded_ == clipsToDecode_.size()) return;
    const float w = s.rt.screenSize().x;
    const float h = std::max(2.0f, 2 * s.rt.pixelsPerDp());
    const float done = float(decoded_) / float(clipsToDecode_.size());
    overlay.AddRect(0, 0, w, h, {0.25f, 0.25f, 0.3f, 0.8f});
    overlay.AddRect(0, 0, w * done, h, {0.9f, 0.75f, 0.35f, 1});
}

void Frame(void* user) {
    Page& page = *static_cast<Page*>(user);
    const double now = Now();
    // The start-up's own time is not a frame's.
    const float dt = page.first ? 1.0f / 60.0f : float(std::min((now - page.lastMs) / 1000.0, 0.1));
    page.lastMs = now;
    page.loop->RunFrame(dt);
    if (page.first) {
        page.first = false;
        page.session.rt.log().Info("first frame after " + std::to_string(int(Now() - page.startMs)) + " ms");
        tp_web_ready(Now() - page.startMs);
    }
    if (page.loop->finished()) emscripten_cancel_main_loop();  // --frames ran out
}

int Start(int argc, char** argv) {
    auto* page = new Page;  // lives as long as the page
    thePage = page;
    page->startMs = Now();
    Session& s = page->session;
    const std::vector<std::string> args(argv + 1, argv + argc);
    // Where start-up goes, in ms since main: a line in the log once the scene is loaded.
    std::string stages;
    try {
        s.options = ParseOptions(args);
        const bool bufferGiven = std::find(args.begin(), args.end(), "--audio-buffer") != args.end();
        WebHost& host = page->host.emplace(page->startMs, bufferGiven);
        Startup startup(s, host);
        startup.SetStepObserver([&](std::string_view step) {
            stages += std::string(stages.empty() ? "" : ", ") + std::string(step) + " " +
                      std::to_string(int(Now() - page->startMs));
        });
        startup.Run();
        UsePageMidiFiles(s);  // a file picked or dropped on the page, "Save MIDI"
        page->loop.emplace(s, host, FrameLoop::AudioAdvance::AfterBeginFrame);
    } catch (const StartFailure& e) {
        s.rt.log().Error(e.what());
        s.rt.log().Flush();
        return 1;
    } catch (const std::exception& e) {  // bad input: options, scene file, script
        std::fprintf(stderr, "touchpiano: %s\n", EscapeControl(e.what()).c_str());
        s.rt.log().Flush();
        return 2;
    }
    s.rt.log().Info("start-up, ms after main: " + stages);
    s.rt.log().Flush();
    page->lastMs = Now();
    emscripten_set_main_loop_arg(Frame, page, 0, false);  // 0: the page's animation frames
    return 0;
}

}  // namespace
}  // namespace tp::app

int main(int argc, char** argv) { return tp::app::Start(argc, argv); }

namespace {
// A key's hinge angle now in degrees (down is positive), 0 without a hinge.
float KeyAngle(const tp::app::Session& s, const std::string& name) {
    const tp::SceneObject* key = s.rt.scene()->Find(name);
    if (!key) return 0.0f;
    auto hinge = key->FindComponent<tp::HingeJoint>();
    return hinge ? hinge->angle() : 0.0f;
}
}  // namespace

// Publishes the white keys as the main camera shows them now to Module.touchpianoKeys:
// {framing: {...}, keys: [{name, inView, decoded (its recording), angle (of its hinge, degrees),
// corners: [[x, y] x4]}]} in
// drawable pixels, origin bottom-left, corners front-left, front-right, back-right, back-left.
extern "C" EMSCRIPTEN_KEEPALIVE void tp_web_publish_keys() {
    using namespace tp::app;
    if (!thePage || !thePage->session.rt.scene()) return;
    const Session& s = thePage->session;
    std::string json = "{\"framing\":";
    if (const auto& f = s.framing.framing()) {
        char buffer[200];
        std::snprintf(buffer, sizeof buffer, "{\"distance\":%g,\"panSpeed\":%g,\"whiteKeyMm\":%g,\"keyWidthMm\":%g}",
                      double(f->distance), double(f->panSpeed), double(f->whiteKeyMm), double(f->keyWidthMm));
        json += buffer;
    } else {
        json += "null";
    }
    json += ",\"keys\":[";
    bool first = true;
    for (const KeyOnScreen& k : WhiteKeysOnScreen(*s.rt.scene())) {
        const bool decoded = s.loadOptions.clipCache->Find(s.loadOptions.assetsRoot + "/recordings/" + k.name + ".ogg") != nullptr;
        json += std::string(first ? "" : ",") + "{\"name\":\"" + k.name + "\",\"inView\":" + (k.inView ? "true" : "false") +
                ",\"decoded\":" + (decoded ? "true" : "false") + ",\"angle\":" + std::to_string(KeyAngle(s, k.name)) +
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
    return tp::app::thePage && tp::app::SaveRecording(tp::app::thePage->session) ? 1 : 0;
}
