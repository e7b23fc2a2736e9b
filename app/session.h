// A running app: everything the start-up makes and the frame loop works on, for both builds.
//
// Members are declared in the order they come up, so they go away in the reverse: the audio
// output before the mixer it reads, the drawing before the renderer, the renderer before the
// context. The runtime goes last, as it always has.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "app/debug_console.h"
#include "app/framing.h"
#include "app/options.h"
#include "app/scene_drawing.h"
#include "app/scene_graphics.h"
#include "app/walk_controls.h"
#include "platform/assets/scene_file.h"
#include "platform/audio/audio_output.h"
#include "platform/audio/wav_recorder.h"
#include "platform/input/input.h"
#include "platform/input/scripted_input.h"
#include "platform/input/touch_controls.h"
#include "platform/io/output_file.h"
#include "platform/render/gl_context.h"
#include "platform/render/overlay.h"
#include "platform/render/renderer.h"
#include "platform/scene/runtime.h"

namespace tp {
class FileLogSink;
}

namespace tp::app {

class MidiFiles;

// Bad input (options, script, scene file, data folder, outputs): the run stops before its first
// frame with exit code 2 and this message.
struct InputError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Adds to a frame's input snapshot once the input source has filled it (MIDI events from a
// device or a stream, a file played along); called as InputSource::Poll is.
using InputFeeder = std::function<void(int frameIndex, const InputFrame& previous, InputFrame& frame)>;

// The input source the runtime reads: the build's source (under the on-screen controls), then
// every feeder.
class FedInput final : public InputSource {
public:
    FedInput(InputSource& source, const std::vector<InputFeeder>& feeders) : source_(source), feeders_(feeders) {}
    void Poll(int frameIndex, const InputFrame& previous, InputFrame& frame) override {
        source_.Poll(frameIndex, previous, frame);
        for (const InputFeeder& feed : feeders_) feed(frameIndex, previous, frame);
    }

private:
    InputSource& source_;
    const std::vector<InputFeeder>& feeders_;
};

struct Session {
    Options options;
    Runtime rt;

    // Resources and the outputs, found and checked before anything is opened.
    std::filesystem::path root;  // holds scenes/ and assets/
    std::string scenesDir, scenePath, dataDir;
    SceneLoadOptions loadOptions;
    FileLogSink* fileLog = nullptr;  // --log, owned by the log
    std::optional<DebugConsole> console;
    OutputFile dumpOut, shotOut;     // written at the end, opened at the start
    std::optional<ScriptedInput> script;
    std::optional<WavRecorder> recorder;  // with --record-audio
    std::shared_ptr<MidiFiles> midiFiles;  // --play, --record-midi, the page's MIDI files

    bool headless = false;
    std::optional<float> fixedStep;  // seconds a frame, where the clock is not the wall's
    int frames = -1;                 // to run; -1 until the build stops the loop

    std::unique_ptr<render::GlContext> ctx;
    std::unique_ptr<render::Renderer> renderer;
    std::unique_ptr<render::Font> font;
    std::optional<TouchControls> touchControls;
    std::optional<FedInput> input;
    std::optional<WalkControls> walkControls;
    std::unique_ptr<AudioOutput> audio;
    std::optional<SceneDrawing> drawing;
    std::optional<SceneGraphics> graphics;
    render::Overlay overlay;
    ViewFraming framing;
    float keyWidthMm = 0;  // the framing's target; 0: the whole keyboard

    // Where features in files of their own join the run (set up before the first frame):
    // every frame, after the input source's poll;
    std::vector<InputFeeder> inputFeeders;
    // every frame, after the frame's passes (what the components did), before the drawing;
    std::vector<std::function<void(Session&)>> afterPasses;
    // at the end, after the recording and before the summary, each writing an output of its
    // own; one that fails logs why and sets `status` to 1.
    std::vector<std::function<void(Session&)>> exitWriters;

    // The run so far.
    int status = 0;  // the exit code the run has earned
    int framesRun = 0;
    double startTime = 0, firstFrameAt = 0;  // seconds on the steady clock
    bool screenshotWritten = false;
    bool recordingStopped = false;  // the recorder met a problem and stopped
    bool logFailureReported = false;
    // Files written in a run of frames back to back (a held capture key rewrites its panorama
    // every frame), each reported once, when its run ends: path, frames written.
    std::vector<std::pair<std::string, int>> writeRuns;

    // The display the play view is framed for now.
    Display DisplayNow();
};

// Seconds on the steady clock.
double SteadySeconds();

}  // namespace tp::app
