// The piano's velocity layers for the running app: loaded after the first frame, off the
// frame's path, and handed to the runtime (Runtime::pianoLayers) once every clip is in.
// Until then, and for good when the set is missing or broken (one log line says so), the keys
// play their own recordings.
//
// Natively the set decodes on a worker thread of low priority. In the browser the page
// fetches it (build-web/piano_layers.data, cached by the service worker) once the first frame
// is up, and it decodes in short slices between frames, on timers of its own.
#pragma once

#include <memory>
#include <string>

namespace tp {
class Runtime;
}

namespace tp::app {

class PianoSound {
public:
    // `manifestPath`: the set's manifest.json (in the browser, where the fetched files go).
    PianoSound(Runtime& rt, std::string manifestPath);
    ~PianoSound();  // stops a load still running
    PianoSound(const PianoSound&) = delete;
    PianoSound& operator=(const PianoSound&) = delete;

    // After every frame, on the main thread. The first call starts the load; natively, the
    // call after it ends hands the set over. In the browser `budgetMs` 0 holds the decoding
    // back until a frame passes more (the page's own recordings decode first); the download
    // goes on either way.
    void AfterFrame(double budgetMs = 4);

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace tp::app
