// What both sides of the frame comparison run: PlayScene offscreen at 1280x720 from frame 0,
// the simulation at a fixed 1/60 s, either resting ("idle") or with a key tapped every 6th
// frame ("play"; a tap begins in its frame and ends in the next), keys in turn across the
// middle of the keyboard.
#pragma once

#include <algorithm>
#include <memory>
#include <optional>
#include <string>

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

}  // namespace tp::bench
