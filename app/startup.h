// The start-up both builds share: from the options to a session whose first frame can run.
//
// In order: resources (the scene file, the data folder's place), outputs checked against every
// input, the log, the data folder, the script, the context, the renderer, the font, the adverts,
// the first scene, the input chain, the audio output, and the view framed. The build's back
// ends come from its AppHost. Bad input throws InputError (exit 2), a context or renderer that
// will not start StartFailure (exit 1); nothing is written before those checks pass.
#pragma once

#include <functional>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "app/app_host.h"
#include "app/session.h"
#include "platform/io/regular_file.h"

namespace tp::app {

struct StartFailure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

class Startup {
public:
    Startup(Session& session, AppHost& host) : s_(session), host_(host) {}

    // Told each step's name as it finishes ("resources", ..., "audio", "view").
    void SetStepObserver(std::function<void(std::string_view step)> observer) { observer_ = std::move(observer); }

    void Run();

private:
    void Resources();
    void CheckOutputs();
    void OpenLog();
    void UseDataFolder();
    void ReadScript();
    void OpenContext();
    void StartRenderer();
    void LoadFont();
    void SetUpAdverts();
    void OpenScene();
    void ChainInput();
    void StartAudio();
    void FrameView();
    void Done(std::string_view step) {
        if (observer_) observer_(step);
    }

    Session& s_;
    AppHost& host_;
    std::function<void(std::string_view)> observer_;
    std::vector<FileIdentity> inputFiles_;  // never swept away, whatever their names
};

}  // namespace tp::app
