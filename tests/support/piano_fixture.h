// A running app without a window: the real frame loop, Bullet, the 88 key components and
// scripted touches, with the debug log captured.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <sstream>
#include <string>

#include "app/components.h"
#include "keyboard/key_catalogue.h"
#include "keyboard/key_components.h"
#include "movement/player_movement.h"
#include "platform/audio/audio_source.h"
#include "platform/input/scripted_input.h"
#include "platform/log/log.h"
#include "platform/physics/collider_bounds.h"
#include "platform/physics/colliders.h"
#include "platform/physics/hinge_joint.h"
#include "platform/physics/rigid_body.h"
#include "platform/scene/camera.h"
#include "platform/scene/registry.h"
#include "platform/scene/runtime.h"
#include "platform/scene/scene.h"
#include "tools/keyboard_layout/keyboard_scene.h"

namespace tp::testing {

// Scripted-input text with every frame number moved on by `by`.
inline std::string ShiftScript(const std::string& text, int by) {
    std::istringstream in(text);
    std::ostringstream out;
    std::string line;
    while (std::getline(in, line)) {
        size_t i = line.find_first_not_of(" \t");
        if (i == std::string::npos || line[i] == '#') {
            out << line << "\n";
            continue;
        }
        size_t end = line.find_first_of(" \t", i);
        int frame = std::stoi(line.substr(i, end - i));
        out << (frame + by) << line.substr(end) << "\n";
    }
    return out.str();
}

class PianoFixture {
public:
    static constexpr float kDt = 1.0f / 60.0f;

    PianoFixture() {
        app::RegisterSystemComponents(rt.registry());
        rt.log().AddSink(&log);
        scene = &rt.NewScene("PlayScene");
    }
    ~PianoFixture() { rt.log().RemoveSink(&log); }

    void BuildFullKeyboard() { layout::BuildKeyboard(*scene); }

    // A plain object with a static box collider, in front of the keyboard.
    SceneObject& AddObstacle(const std::string& name, Vec3 position, Vec3 size = {0.3f, 0.3f, 0.3f}) {
        SceneObject& o = scene->CreateObject(name);
        o.SetPosition(position);
        o.AddComponent<BoxCollider>().size = size;
        return o;
    }

    // Uses `script` (scripted-input text) as the input for the frames that follow; frame
    // numbers in it count from the next frame run.
    void UseScript(const std::string& script) {
        std::string shifted = ShiftScript(script, rt.frameIndex() + 1);
        input_ = ScriptedInput::FromText(shifted, "test-script");
        input_->SetTapLocator([this](const std::string& name) { return ScreenPointOfObject(*scene, name); });
        input_->SetReporter([this](const std::string& msg) { rt.log().Error(msg); });
        rt.SetInputSource(&*input_);
    }

    void Run(int frames, float dt = kDt) {
        for (int i = 0; i < frames; ++i) rt.RunFrame(dt);
    }

    // Screen point of an object's collider centre ("x y" for a script line).
    std::string At(const std::string& name) {
        auto p = ScreenPointOfObject(*scene, name);
        EXPECT_TRUE(p.has_value()) << name << " is not on screen";
        std::ostringstream s;
        if (p) s << p->x << " " << p->y;
        return s.str();
    }

    HingeJoint& Hinge(const std::string& key) { return *Find(key).FindComponent<HingeJoint>(); }
    AudioSource& Sound(const std::string& key) { return *Find(key).FindComponent<AudioSource>(); }
    SceneObject& Find(const std::string& name) {
        SceneObject* o = scene->Find(name);
        if (!o) throw std::runtime_error("no object " + name);
        return *o;
    }

    Runtime rt;
    CaptureLogSink log;
    Scene* scene = nullptr;

private:
    std::optional<ScriptedInput> input_;
};

// Calls a function in every physics step (before that step's simulation).
class StepProbe final : public Component {
public:
    static constexpr const char* kTypeName = "StepProbe";
    std::function<void()> onStep;
    void HandlePhysicsStep() {
        if (onStep) onStep();
    }
};

}  // namespace tp::testing
