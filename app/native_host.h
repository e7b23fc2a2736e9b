// The native program's side of the app: SDL window or offscreen context, SDL input, the sound
// device or the null output, the terminal and --log, the data folder under $XDG_DATA_HOME,
// the recordings decoded on worker threads during start-up, and the SDL event pump with
// window resizes every frame.
#pragma once

#include <memory>
#include <optional>

#include "app/app_host.h"
#include "app/stop_signals.h"
#include "platform/audio/clip_loader.h"
#include "platform/input/sdl/sdl_input.h"

namespace tp::app {

class NativeHost final : public AppHost {
public:
    NativeHost();

    std::filesystem::path ResourceRoot() override;
    std::string DataFolder(const Session& session) override;
    bool Headless(const Session& session) override;
    void OpenLog(Session& session) override;
    void BeforeContext(Session& session) override;
    std::unique_ptr<render::GlContext> OpenContext(Session& session, std::string* error) override;
    std::string ContextName(const Session& session) override;
    void FitScreen(Session& session) override;
    bool TouchScreen(const Session& session) override;
    void BeforeScene(Session& session) override;
    InputSource& Input(Session& session) override;
    std::unique_ptr<AudioOutput> OpenAudio(Session& session) override;

    void PollInput(Session& session, float dt) override;
    bool StopRequested() override;
    int StopSignal() override { return stopSignals_.received(); }

private:
    StopSignals stopSignals_;
    SdlInput sdlInput_;
    std::optional<ClipBatch> recordings_;  // decoding from BeforeContext to BeforeScene
};

}  // namespace tp::app
