/*
 * Runs the steps of one frame in a fixed order, and measures the time each frame covers. RunFrame
 * works on the session's shared state and calls the host for what differs between builds; each
 * step is announced to the observer first. The decision that a frame is the last falls in the
 * middle of it, after drawing, so the remaining steps still run before the caller sees finished().
 */
#include "app/frame_loop.h"

#include <algorithm>

#include "app/outputs.h"
#include "app/ui_drawing.h"
#include "platform/render/image.h"
#include "platform/scene/scene.h"

namespace tp::app {

// A frame count of 0 is finished at once, so a loop that tests finished() first runs no frame.
FrameLoop::FrameLoop(Session& session, AppHost& host, AudioAdvance audio)
    : s_(session), host_(host), audioAdvance_(audio), finished_(session.frames == 0) {}

void FrameLoop::RunFrame(float dt) {
    Runtime& rt = s_.rt;
    Step("input poll");
    host_.PollInput(s_, dt);
    Step("walk controls");
    s_.walkControls->Place(*rt.scene(), rt.screenSize());
    Step("framing");
    s_.framing.BeforeFrame(rt, s_.DisplayNow());
    Step("begin frame");
    rt.BeginFrame(dt);
    Step("after passes");
    for (auto& hook : s_.afterPasses) hook(s_);
    // The mode matches just one of the two tests in this method, so audio advances once per frame.
    if (audioAdvance_ == AudioAdvance::AfterBeginFrame) AdvanceAudio(dt);
    Step("console");
    s_.console->Update(rt.input());
    Step("draw");
    s_.renderer->SetTarget(nullptr);
    s_.drawing->Draw(*rt.scene());
    DrawOverlay();
    DecideScreenshot();
    Step("end frame");
    rt.EndFrame();
    Step("write report");
    ReportWrites(s_, host_);
    Step("present");
    s_.ctx->Present();
    if (audioAdvance_ == AudioAdvance::AfterPresent) AdvanceAudio(dt);
    Step("log-file check");
    CheckLogFile(s_, false);
    Step("after frame");
    host_.AfterFrame(s_, dt);
    // Counted only here, so every step of the first frame still sees 0.
    if (s_.framesRun++ == 0) s_.firstFrameAt = SteadySeconds();
}

void FrameLoop::DrawOverlay() {
    Step("overlay");
    Runtime& rt = s_.rt;
    render::Overlay& overlay = s_.overlay;
    const Vec2 screen = rt.screenSize();
    // The overlay is kept in the session between frames, so the last frame's shapes must go before
    // new ones are added.
    overlay.Clear();
    s_.walkControls->Draw(overlay);
    DrawBanner(overlay, s_.font.get(), rt.ads().frame());
    DrawButtons(*rt.scene(), overlay, s_.font.get(), rt.pixelsPerDp());
    s_.framing.DrawKeyStrip(*rt.scene(), overlay, rt.topInset());
    host_.DrawOverlay(s_, overlay);
    s_.console->Draw(overlay, s_.font.get(), rt.scene()->name(), screen.x, screen.y);
    s_.renderer->DrawOverlay(overlay);
}

// Decided once, here: the screenshot is taken of the frame that is the last.
void FrameLoop::DecideScreenshot() {
    Step("screenshot decision");
    // The current frame is not counted yet, hence the + 1: with frames = 3 and framesRun = 2 this
    // is the third and last. A negative count sets no limit, and only the host can stop the run.
    finished_ = (s_.frames >= 0 && s_.framesRun + 1 >= s_.frames) || host_.StopRequested();
    if (!finished_ || s_.options.screenshotPath.empty()) return;
    render::Image shot;
    // Read after the overlay is drawn and before Present, so the picture includes the overlay.
    s_.renderer->ReadPixels(shot);
    std::string error;
    if (render::WritePng(shot, s_.shotOut, &error)) {
        s_.screenshotWritten = true;
    } else {
        s_.rt.log().Error("screenshot: " + error);
        s_.status = 1;
    }
}

void FrameLoop::AdvanceAudio(float dt) {
    Step("audio advance");
    s_.audio->Advance(dt);
    if (!s_.recorder) return;
    // A recorder problem is logged and noted in the session, but the run goes on.
    if (std::string problem = s_.recorder->TakeProblem(); !problem.empty()) {
        s_.rt.log().Error(problem);
        s_.recordingStopped = true;
    }
}

FrameClock::FrameClock(const Session& session) : fixed_(session.fixedStep), last_(SteadySeconds()) {}

float FrameClock::Next() {
    const double now = SteadySeconds();
    // After a 2 s stall the frame still gets 0.1 s, and the rest is dropped, as last_ moves on to
    // now. A fixed step ignores the clock altogether.
    const float dt = fixed_ ? *fixed_ : float(std::min(now - last_, 0.1));
    last_ = now;
    return dt;
}

}  // namespace tp::app
