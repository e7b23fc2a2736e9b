/*
 * Takes the app from its options to an exit code. RunChecked answers the two listing options
 * before any start-up; otherwise it starts the session, runs frames until the loop reports the
 * last one, and returns what EndRun gives. Run wraps it and turns input and script errors into
 * code 2.
 */
#include "app/app.h"

#include <cstdio>

#include "app/components.h"
#include "app/frame_loop.h"
#include "app/midi_setup.h"
#include "app/native_host.h"
#include "app/outputs.h"
#include "app/piano_sound.h"
#include "app/session.h"
#include "app/startup.h"
#include "common/text.h"
#include "platform/scene/registry.h"

namespace tp::app {

namespace {

int RunChecked(const Options& options) {
    const double startTime = SteadySeconds();
    Session session;
    session.options = options;
    session.startTime = startTime;
    if (options.listComponents) {
        // This path returns before Startup runs, so it fills the registry itself.
        RegisterSystemComponents(session.rt.registry());
        for (auto& name : session.rt.registry().Names()) std::printf("%s\n", name.c_str());
        return 0;
    }
    if (options.midi == "list") return ListMidiPorts(stdout);
    NativeHost host;
    try {
        Startup(session, host).Run();
    } catch (const StartFailure& e) {
        std::fprintf(stderr, "touchpiano: %s\n", e.what());
        return 1;
    }
    PianoSound piano(session.rt, (session.root / "assets/recordings/layers/manifest.json").string());
    // The hook holds a reference to the local piano, so no frame may run after this function
    // returns.
    session.afterPasses.push_back([&piano](Session&) { piano.AfterFrame(); });
    FrameLoop loop(session, host);
    // Made last, so that the first frame's time does not include the start-up.
    FrameClock clock(session);
    while (!loop.finished()) loop.RunFrame(clock.Next());
    return EndRun(session, host);
}

}  // namespace

int Run(const Options& opt) {
    try {
        return RunChecked(opt);
    } catch (const InputError& e) {
        std::fprintf(stderr, "touchpiano: %s\n", EscapeControl(e.what()).c_str());
        return 2;
    } catch (const ScriptError& e) {
        std::fprintf(stderr, "touchpiano: %s\n", EscapeControl(e.what()).c_str());
        return 2;
    }
}

}  // namespace tp::app
