// The build's side of the app: its back ends and the few steps that differ between the native
// program and the page. The start-up (app/startup.h) and the frame loop (app/frame_loop.h) call
// these at fixed points; everything between them is shared.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

namespace tp {
class AudioOutput;
class InputSource;
namespace render {
class GlContext;
class Overlay;
}  // namespace render
}  // namespace tp

namespace tp::app {

struct Session;

class AppHost {
public:
    virtual ~AppHost() = default;

    // Start-up, in the order it asks.
    // The folder holding scenes/ and assets/.
    virtual std::filesystem::path ResourceRoot() = 0;
    // The data folder, made if missing; an InputError naming it when it cannot be.
    virtual std::string DataFolder(const Session& session) = 0;
    // Added to the "data folder: " line.
    virtual std::string DataFolderNote() const { return ""; }
    // True where the run has no window (its clock and frame count follow from that).
    virtual bool Headless(const Session& session) = 0;
    // Outputs are files of the user's: checked against the inputs at start, the temporary
    // files a killed run left swept away, --record-audio streamed into its file as the run goes.
    // The page's are in memory and offered as downloads: none of that applies.
    virtual bool OutputsAreFiles() const { return true; }
    // The log's sinks (the session's fileLog with --log).
    virtual void OpenLog(Session& session) = 0;
    // Before the context: work that can go on meanwhile (decoding the recordings).
    virtual void BeforeContext(Session&) {}
    virtual std::unique_ptr<render::GlContext> OpenContext(Session& session, std::string* error) = 0;
    // What the context draws into, for its log line: "window", "offscreen", "canvas".
    virtual std::string ContextName(const Session& session) = 0;
    // Sets the runtime's screen size and density from the context (also at every resize).
    virtual void FitScreen(Session& session) = 0;
    // A touch screen, so the play view is framed for fingers unless --key-width says otherwise.
    virtual bool TouchScreen(const Session&) { return false; }
    // Just before the first scene loads: the recordings it will find.
    virtual void BeforeScene(Session&) {}
    // The build's input source; a script, where there is one, plays in its place.
    virtual InputSource& Input(Session& session) = 0;
    // The audio output, stopped; the start-up attaches the recorder and starts it.
    virtual std::unique_ptr<AudioOutput> OpenAudio(Session& session) = 0;

    // Every frame.
    // Events since the last frame (a resize among them), and the frame's time for the pointer.
    virtual void PollInput(Session& session, float dt) = 0;
    // The run is asked to stop (closed window, a signal): this frame is the last.
    virtual bool StopRequested() { return false; }
    // Drawn over the scene after the key strip, before the console.
    virtual void DrawOverlay(Session&, render::Overlay&) {}
    // A file whose run of writes ended this frame (after its log line).
    virtual void Written(Session&, const std::string& /*path*/) {}
    // Last in the frame.
    virtual void AfterFrame(Session&, float /*dt*/) {}

    // At the end: the signal that stopped the run, 0 for none.
    virtual int StopSignal() { return 0; }
};

}  // namespace tp::app
