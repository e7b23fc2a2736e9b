// The shared start-up and frame loop, offscreen with the null audio output: the order in which
// they call their steps and the build's back ends.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "support/temp_dir.h"

#include "app/app_host.h"
#include "app/frame_loop.h"
#include "app/outputs.h"
#include "app/session.h"
#include "app/startup.h"
#include "platform/audio/audio_output.h"
#include "platform/audio/mixer.h"
#include "platform/log/log.h"

namespace tp::app {
namespace {

using tp::testing::TempDir;

// One list for the loop's own step names and the calls its back ends see, so that a step
// moved in the loop and a back end called out of its step both show.
using Trace = std::vector<std::string>;

// Ignores the lines it is handed and adds one entry per Write call, so the trace shows when the
// log hands lines over, not how many or what they say.
class TracedSink final : public LogSink {
public:
    explicit TracedSink(Trace& trace) : trace_(trace) {}
    void Write(const LogLine*, size_t) override { trace_.push_back("log written"); }

private:
    Trace& trace_;
};

// Leaves the output frame untouched, so the session gets no input from it; only the moment of the
// poll is recorded.
class TracedSource final : public InputSource {
public:
    explicit TracedSource(Trace& trace) : trace_(trace) {}
    void Poll(int, const InputFrame&, InputFrame&) override { trace_.push_back("source poll"); }

private:
    Trace& trace_;
};

// Wraps a real NullOutput, so mixing still takes place while the trace sees each Advance. The
// entry is added before the call is passed on; Start and Stop are passed on without one.
class TracedOutput final : public AudioOutput {
public:
    TracedOutput(Mixer& mixer, Trace& trace) : null_(mixer), trace_(trace) {}
    const char* name() const override { return "traced null"; }
    bool isRealTime() const override { return false; }
    bool Start() override { return null_.Start(); }
    void Stop() override { null_.Stop(); }
    void Advance(double seconds) override {
        trace_.push_back("output advance");
        null_.Advance(seconds);
    }
    // Public because the test reads its advancedFrames() through TestHost::output_. At a mixer
    // rate of 48000, two frames of 1/60 s must come to 2 * 48000 / 60 = 1600.
    NullOutput null_;

private:
    Trace& trace_;
};

// The host, its sink, its source and its audio output all append to the one Trace passed in, which
// must therefore outlive them.
class TestHost final : public AppHost {
public:
    TestHost(Trace& trace, std::string dataDir) : trace_(trace), dataDir_(std::move(dataDir)), sink_(trace), source_(trace) {}

    std::filesystem::path ResourceRoot() override { return TP_SOURCE_DIR; }
    std::string DataFolder(const Session&) override { return dataDir_; }
    bool Headless(const Session&) override { return true; }
    void OpenLog(Session& s) override {
        trace_.push_back("host log");
        s.rt.log().AddSink(&sink_);
    }
    std::unique_ptr<render::GlContext> OpenContext(Session&, std::string* error) override {
        trace_.push_back("host context");
        render::ContextOptions options;
        options.headless = true;
        options.width = 320;
        options.height = 180;
        return render::GlContext::Create(options, error);
    }
    std::string ContextName(const Session&) override { return "offscreen"; }
    // Reads the size from s.ctx, so the context must already be in the session when this is
    // called. It leaves no entry in the trace.
    void FitScreen(Session& s) override {
        int w = 0, h = 0;
        s.ctx->MainSize(w, h);
        s.rt.SetScreenSize({float(w), float(h)});
    }
    InputSource& Input(Session&) override {
        trace_.push_back("host input");
        return source_;
    }
    std::unique_ptr<AudioOutput> OpenAudio(Session& s) override {
        trace_.push_back("host audio");
        auto output = std::make_unique<TracedOutput>(s.rt.mixer(), trace_);
        // Ownership goes to the caller with the return, so this raw pointer is good only while the
        // caller keeps the output alive.
        output_ = output.get();
        return output;
    }

    void PollInput(Session&, float) override { trace_.push_back("host poll"); }
    // Writes a file in the first frame, whose run of writes then ends in the second.
    void DrawOverlay(Session& s, render::Overlay&) override {
        trace_.push_back("host overlay");
        s.rt.log().Info("overlay drawn");
        const uint8_t byte = 1;
        if (s.rt.frameIndex() == 0) s.rt.storage().WriteAllBytes(dataDir_ + "/probe.bin", {&byte, 1});
    }
    void Written(Session&, const std::string& path) override {
        // Only the file name goes into the trace: the folder is a temporary one, so a full path
        // could not be matched against a fixed list.
        trace_.push_back("host written " + std::filesystem::path(path).filename().string());
    }
    void AfterFrame(Session&, float) override { trace_.push_back("host after frame"); }

    TracedOutput* output_ = nullptr;

private:
    Trace& trace_;
    std::string dataDir_;
    TracedSink sink_;
    TracedSource source_;
};

TEST(FrameLoop, StartsAndRunsItsStepsInOrderOnTheBackEnds) {
    // Entries starting with "host" come from TestHost, the plain ones from the step observer.
    // During start-up a step's name follows the host call belonging to it ("host log", "log"); in
    // the frame lists below the name comes first ("overlay", "host overlay").
    const Trace startup = {"resources", "outputs", "host log", "log", "data folder", "script", "host context",
                           "context", "renderer", "font", "ads", "scene", "host input", "input", "host audio",
                           "audio", "view"};
    const Trace begin = {"input poll",  "host poll",   "walk controls", "framing",
                         "begin frame", "source poll", "feeder",        "after passes", "hook after passes"};
    // Kept apart from the other pieces because it is the one whose place depends on the
    // AudioAdvance setting.
    const Trace advance = {"audio advance", "output advance"};
    const Trace draw = {"console", "draw", "overlay", "host overlay", "screenshot decision", "end frame", "log written",
                        "write report", "host written probe.bin", "present"};
    const Trace end = {"log-file check", "after frame", "host after frame"};
    auto join = [](std::initializer_list<Trace> parts) {
        Trace all;
        for (const Trace& p : parts) all.insert(all.end(), p.begin(), p.end());
        return all;
    };
    struct Case {
        FrameLoop::AudioAdvance audio;
        Trace secondFrame;
    };
    // With AfterPresent the audio entries fall between "present" and "log-file check"; with
    // AfterBeginFrame they fall between "hook after passes" and "console".
    const Case cases[] = {
        {FrameLoop::AudioAdvance::AfterPresent, join({begin, draw, advance, end})},
        {FrameLoop::AudioAdvance::AfterBeginFrame, join({begin, advance, draw, end})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.audio == FrameLoop::AudioAdvance::AfterPresent ? "after present" : "after begin frame");
        // Locals are destroyed in reverse order, so the folder and the trace declared here outlast
        // the host, the session and the loop that use them.
        TempDir dir;
        Trace trace;
        TestHost host(trace, dir.str());  // outlives the session's log, which holds its sink
        Session s;
        s.options.headless = true;
        // Two frames let finished() be checked both ways: false after the first, true after the
        // second.
        s.options.frames = 2;
        Startup start(s, host);
        // Set before Run, or the start-up steps would go by unrecorded.
        start.SetStepObserver([&](std::string_view step) { trace.emplace_back(step); });
        start.Run();
        EXPECT_EQ(trace, startup);

        // The hooks go in once start-up has been compared. Each adds its own entry, so the frame
        // lists also fix where feeders and after-pass hooks run, and an exit writer called during
        // the second frame would break the match.
        s.inputFeeders.push_back([&](int, const InputFrame&, InputFrame&) { trace.push_back("feeder"); });
        s.afterPasses.push_back([&](Session&) { trace.push_back("hook after passes"); });
        s.exitWriters.push_back([&](Session&) { trace.push_back("exit writer"); });
        FrameLoop loop(s, host, c.audio);
        loop.SetStepObserver([&](std::string_view step) { trace.emplace_back(step); });
        loop.RunFrame(1.0f / 60);
        EXPECT_FALSE(loop.finished());
        // The first frame's entries are dropped because the expected list describes the second,
        // where the probe file written in the first is reported.
        trace.clear();
        loop.RunFrame(1.0f / 60);
        EXPECT_EQ(trace, c.secondFrame);
        EXPECT_TRUE(loop.finished());
        // The loop's steps did their work: two frames mixed, two frames run.
        EXPECT_EQ(host.output_->null_.advancedFrames(), 2 * s.rt.mixer().sampleRate() / 60);
        EXPECT_EQ(s.framesRun, 2);
        trace.clear();
        EXPECT_EQ(EndRun(s, host), 0);
        // Counts this one entry instead of comparing the whole trace, so other entries made while
        // the run ends do not matter.
        EXPECT_EQ(std::count(trace.begin(), trace.end(), "exit writer"), 1);
    }
}

}  // namespace
}  // namespace tp::app
