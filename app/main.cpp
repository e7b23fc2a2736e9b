// touchpiano: the app's entry point. Chooses the back ends and owns the frame loop's driver.
#include <cstdio>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/options.h"
#include "platform/audio/audio_output.h"
#include "platform/audio/mixer.h"
#include "keyboard/key_components.h"
#include "platform/input/scripted_input.h"
#include "platform/log/log.h"
#include "platform/physics/collider_bounds.h"
#include "platform/scene/camera.h"
#include "platform/scene/registry.h"
#include "platform/scene/runtime.h"
#include "platform/scene/scene.h"
#include "tools/keyboard_layout/keyboard_scene.h"

namespace {

int Run(const tp::app::Options& opt) {
    tp::Runtime rt;
    tp::keyboard::RegisterKeyComponents(rt.registry());
    if (opt.listComponents) {
        for (auto& name : rt.registry().Names()) std::printf("%s\n", name.c_str());
        return 0;
    }
    rt.log().AddSink(std::make_unique<tp::TerminalLogSink>());
    if (!opt.logPath.empty()) rt.log().AddSink(std::make_unique<tp::FileLogSink>(opt.logPath));

    std::optional<tp::ScriptedInput> script;
    if (!opt.scriptPath.empty()) {
        script = tp::ScriptedInput::FromFile(opt.scriptPath);
        script->SetTapLocator([&rt](const std::string& name) -> std::optional<tp::Vec2> {
            if (!rt.scene()) return std::nullopt;
            return tp::ScreenPointOfObject(*rt.scene(), name);
        });
        script->SetReporter([&rt](const std::string& msg) { rt.log().Error(msg); });
        rt.SetInputSource(&*script);
    }

    tp::Scene& scene = rt.NewScene("PlayScene");
    tp::layout::BuildKeyboard(scene);

    // Headless: the mix advances by exactly one frame time per frame.
    tp::NullOutput audio(rt.mixer());
    audio.Start();
    float dt = opt.dt.value_or(1.0f / 60.0f);
    int frames = opt.frames.value_or(script ? script->lastFrame() + 30 : 120);
    for (int f = 0; f < frames; ++f) {
        rt.RunFrame(dt);
        audio.Advance(dt);
    }
    audio.Stop();
    rt.log().Flush();
    std::fprintf(stderr, "ran %d frames of scene '%s'\n", frames, rt.scene()->name().c_str());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    tp::app::Options opt;
    try {
        opt = tp::app::ParseOptions(args);
    } catch (const std::invalid_argument& e) {
        std::fprintf(stderr, "touchpiano: %s\n", e.what());
        return 2;
    }
    if (opt.help) {
        std::fputs(tp::app::UsageText(), stdout);
        return 0;
    }
    try {
        return Run(opt);
    } catch (const tp::ScriptError& e) {
        std::fprintf(stderr, "touchpiano: %s\n", e.what());
        return 2;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "touchpiano: %s\n", e.what());
        return 1;
    }
}
