#include "app/outputs.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <set>

#include <nlohmann/json.hpp>

#include "app/app_host.h"
#include "app/stop_signals.h"
#include "platform/ads/banner_client.h"
#include "platform/io/output_file.h"
#include "platform/log/log.h"
#include "platform/physics/hinge_joint.h"
#include "platform/scene/camera.h"
#include "platform/scene/scene.h"
#include "platform/ui/button.h"

namespace fs = std::filesystem;

namespace tp::app {

// An output may not land on an input or on another output: the same file by device and
// inode, or the same place once every symbolic link is followed (a dangling link by its
// target path), whatever the path says. Streamed outputs (devices, FIFOs, descriptors held)
// replace nothing and may share a target. A name in the pattern of our temporary files is
// refused too: a later run would remove it.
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

// A live run's files are locked and stay. Streamed outputs have no folder of ours.
void SweepTemporaryFiles(Session& s, const std::vector<FileIdentity>& keep) {
    const Options& opt = s.options;
    std::vector<std::string> folders = {s.dataDir};
    for (const std::string* path : {&opt.dumpScenePath, &opt.screenshotPath, &opt.recordAudioPath, &opt.logPath})
        if (!path->empty() && !IsStreamedOutput(*path)) folders.push_back(fs::path(*path).parent_path().string());
    std::set<std::string> swept;
    for (std::string& folder : folders) {
        if (folder.empty()) folder = ".";
        if (!swept.insert(ResolvedOutputPath(folder)).second) continue;
        for (const std::string& removed : RemoveStaleTemporaryFiles(folder, keep))
            s.rt.log().Info("removed the temporary file '" + removed + "' that an earlier run left");
    }
}

namespace {

void ReportEndedRuns(Session& s, AppHost& host) {
    for (auto& [path, count] : s.writeRuns) {
        s.rt.log().Info("wrote " + path + " (" + std::to_string(count) + (count == 1 ? " frame)" : " frames in a row)"));
        host.Written(s, path);
    }
    s.writeRuns.clear();
}

}  // namespace

void ReportWrites(Session& s, AppHost& host) {
    auto written = s.rt.storage().TakeWritten();
    if (written.empty()) ReportEndedRuns(s, host);
    auto& runs = s.writeRuns;
    for (auto& entry : written) {  // no structured binding: clang 14 cannot capture one
        auto same = std::find_if(runs.begin(), runs.end(), [&](auto& w) { return w.first == entry.first; });
        if (same == runs.end()) runs.emplace_back(entry.first, entry.second);
        else same->second += entry.second;
    }
}

void CheckLogFile(Session& s, bool atExit) {
    if (!s.fileLog || s.fileLog->failure().empty() || s.logFailureReported) return;
    s.logFailureReported = true;
    s.status = 1;
    const std::string message = "cannot write log file " + s.fileLog->failure() + "; its later lines are lost";
    if (atExit) std::fprintf(stderr, "touchpiano: %s\n", message.c_str());
    else s.rt.log().Error(message);
}

namespace {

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

void FinishRecording(Session& s) {
    if (!s.recorder) return;
    s.audio->SetRecorder(nullptr);
    std::string error;
    if (s.recorder->Finish(&error)) {
        s.rt.log().Info("recording: " + s.options.recordAudioPath);
        if (s.recordingStopped) s.status = 1;  // whole, but shorter than the run
    } else {
        if (!s.recordingStopped) s.rt.log().Error(error);
        s.status = 1;
    }
}

void Summary(Session& s) {
    Log& log = s.rt.log();
    if (s.screenshotWritten) log.Info("screenshot: " + s.options.screenshotPath);
    else if (!s.options.screenshotPath.empty()) {
        log.Error("no screenshot written to '" + s.options.screenshotPath + "'");
        s.status = 1;
    }
    // A capture whose file could not be written has its error line in the frame it failed;
    // the run as a whole failed too.
    if (const int failed = s.rt.storage().failedWrites()) {
        log.Error(std::to_string(failed) + (failed == 1 ? " file write" : " file writes") +
                  " failed during the run; the last: " + s.rt.storage().lastFailure());
        s.status = 1;
    }
    const char* where = s.headless ? "offscreen" : "window";
    char line[200];
    if (s.framesRun == 0)
        std::snprintf(line, sizeof line, "ran 0 frames of scene '%s' (%s)", s.rt.scene()->name().c_str(), where);
    else
        std::snprintf(line, sizeof line, "ran %d frames of scene '%s' (%s); first frame after %.0f ms", s.framesRun,
                      s.rt.scene()->name().c_str(), where, (s.firstFrameAt - s.startTime) * 1000);
    log.Info(line);
}

}  // namespace

int EndRun(Session& s, AppHost& host) {
    // Before the advert client stops: buttons are laid out below the banner the last frame showed.
    if (!s.options.dumpScenePath.empty()) {
        try {
            DumpScene(*s.rt.scene(), s.framing, s.dumpOut);
        } catch (const std::exception& e) {
            s.rt.log().Error(e.what());
            s.status = 1;
        }
    }
    s.audio->Stop();
    s.rt.ads().Stop();
    ReportEndedRuns(s, host);
    s.rt.SetGraphics(nullptr);
    s.rt.log().Flush();
    FinishRecording(s);
    for (auto& write : s.exitWriters) write(s);
    Summary(s);
    const int signal = host.StopSignal();
    if (signal) s.rt.log().Info(std::string("stopped by ") + SignalName(signal));
    s.rt.log().Flush();
    CheckLogFile(s, true);
    if (signal) s.status = 128 + signal;
    // The device callback holds the mixer: close it first.
    s.audio.reset();
    return s.status;
}

}  // namespace tp::app
