// What both sides of the frame comparison run: PlayScene offscreen at 1280x720 from frame 0,
// the simulation at a fixed 1/60 s, either resting ("idle") or with a key tapped every 6th
// frame ("play"; a tap begins in its frame and ends in the next), keys in turn across the
// middle of the keyboard.
#pragma once

#include <algorithm>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/components.h"
#include "keyboard/key_catalogue.h"
#include "platform/assets/scene_file.h"
#include "platform/input/scripted_input.h"
#include "platform/log/log.h"
#include "platform/physics/collider_bounds.h"
#include "platform/scene/runtime.h"
#include "platform/scene/scene.h"

namespace tp::bench {

constexpr int kFrameWidth = 1280, kFrameHeight = 720;
constexpr int kTapEvery = 6;
constexpr float kFrameDt = 1.0f / 60;

inline std::string PlayScript(int frames) {
    std::string text;
    for (int f = 0, k = 0; f < frames; f += kTapEvery, ++k) {
        const auto& name = tp::keyboard::kKeyNames[size_t(30 + (k * 7) % 28)];  // A3..C6, a fifth apart
        text += std::to_string(f) + " tap " + std::string(name) + "\n";
    }
    return text;
}

// PlayScene loaded into `rt` with the workload's input; `clips` decodes the recordings as the
// app does. Returns the scripted input, which must outlive the runtime's use of it.
inline std::unique_ptr<tp::ScriptedInput> LoadWorkload(tp::Runtime& rt, bool play, int frames, bool clips) {
    tp::app::RegisterSystemComponents(rt.registry());
    rt.log().AddSink(std::make_unique<tp::FileLogSink>("/dev/null"));
    rt.SetScreenSize({float(kFrameWidth), float(kFrameHeight)});
    tp::SceneLoadOptions load;
    load.assetsRoot = std::string(TP_SOURCE_DIR) + "/assets";
    load.loadClips = clips;
    tp::OpenSceneFile(rt, std::string(TP_SOURCE_DIR) + "/scenes/PlayScene.json", load);
    auto input = std::make_unique<tp::ScriptedInput>(
        tp::ScriptedInput::FromText(play ? PlayScript(frames) : std::string(), "play"));
    input->SetTapLocator([&rt](const std::string& name) -> std::optional<tp::Vec2> {
        return rt.scene() ? tp::ScreenPointOfObject(*rt.scene(), name) : std::nullopt;
    });
    rt.SetInputSource(input.get());
    return input;
}

// A frame in two parts: from its start until its draws are handed to the driver (the
// program's own CPU work, and the software renderer's vertex work and binning, which run on
// the calling thread), and from there until its pixels are finished (rasterisation and
// shading on the driver's threads). One stderr line of their medians, read back by
// ReadFrameSplit.
inline void PrintFrameSplit(const char* who, std::vector<double> submit, std::vector<double> wait) {
    auto median = [](std::vector<double>& v) {
        if (v.empty()) return 0.0;
        std::nth_element(v.begin(), v.begin() + long(v.size() / 2), v.end());
        return v[v.size() / 2];
    };
    std::fprintf(stderr, "%s: frame parts: submit %.3f ms, wait %.3f ms (medians)\n", who, median(submit), median(wait));
}

inline bool ReadFrameSplit(const std::string& err, double& submit, double& wait) {
    const size_t at = err.find("frame parts: submit ");
    return at != std::string::npos && std::sscanf(err.c_str() + at, "frame parts: submit %lf ms, wait %lf ms", &submit, &wait) == 2;
}

}  // namespace tp::bench
