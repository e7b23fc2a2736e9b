// One frame of the app, the same in both builds: the native main loop and the page's
// animation-frame callback each call RunFrame once per frame.
//
// In order: input poll (the build's events), walk controls placed, the view framed, the
// frame begun (input snapshot with the session's input feeders, physics, per-frame and late
// passes), the session's after-passes hooks, the console, the scene drawn, the overlay, the
// screenshot decision, the frame ended (destructions, a scene load, the log), the write
// report, present, audio advance, the log-file check, and the build's own after-frame step.
// The frame's end comes before the swap, whose wait for the display absorbs it: the next
// input poll follows the swap at once.
#pragma once

#include <functional>
#include <string_view>

#include "app/app_host.h"
#include "app/session.h"

namespace tp::app {

class FrameLoop {
public:
    // Where the audio output advances: after present (natively the null output then mixes
    // the whole finished frame), or right after the frame begins (the page hands the notes
    // the frame started to its audio thread before the slow draw).
    enum class AudioAdvance { AfterPresent, AfterBeginFrame };

    FrameLoop(Session& session, AppHost& host, AudioAdvance audio = AudioAdvance::AfterPresent);

    // Told each step's name as it starts ("input poll", "walk controls", ...).
    void SetStepObserver(std::function<void(std::string_view step)> observer) { observer_ = std::move(observer); }

    // Runs one frame of `dt` seconds.
    void RunFrame(float dt);
    // The frame just run was the last (the frame count reached, or the host asked to stop).
    bool finished() const { return finished_; }

private:
    void DrawOverlay();
    void DecideScreenshot();
    void AdvanceAudio(float dt);
    void Step(std::string_view name) {
        if (observer_) observer_(name);
    }

    Session& s_;
    AppHost& host_;
    AudioAdvance audioAdvance_;
    bool finished_;
    std::function<void(std::string_view)> observer_;
};

// The seconds of the next frame: the fixed step where the session has one, else the wall
// clock's time since the last call, at most 0.1 s.
class FrameClock {
public:
    explicit FrameClock(const Session& session);
    float Next();

private:
    std::optional<float> fixed_;
    double last_;
};

}  // namespace tp::app
