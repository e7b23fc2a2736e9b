// The mix through the browser's Web Audio: the web build's device output.
//
// One AudioContext (48 kHz when the browser grants it) with a ScriptProcessorNode that pulls
// the Mixer on the page's own thread (the build has no threads), through an AnalyserNode to
// the speakers. Where the context runs at another rate the mix is resampled linearly.
//
// Unlock: browsers start a context suspended and resume it only inside a user gesture, and
// touchstart is not one (touchend is). The first touchend, mousedown, click or keydown
// anywhere on the page resumes it. Until then Advance mixes and discards the frame's time on
// the main thread, as NullOutput does, so the notes played before the unlock do not all
// sound at once after it.
//
// For tests, without running page code as a gesture, JavaScript can read
//   Module.touchpianoAudio = {state, sampleRate, unlockedBy, nonSilentFrames, peak,
//                             analyserPeak()}
// state: the context's ("suspended", "running"); unlockedBy: the event type that resumed it;
// nonSilentFrames / peak: frames the graph was given louder than -80 dBFS, and the
// loudest; analyserPeak(): the loudest sample now leaving the graph.
#pragma once

#include <memory>

#include "platform/audio/audio_output.h"

namespace tp {

// Opens the page's audio at the mixer's rate, `bufferFrames` per pull (rounded to a power
// of two in [256, 16384], the sizes a ScriptProcessorNode takes; the page's frame work runs
// on the same thread, so fewer than 1024 crackle on phones). Without Web Audio it returns a
// NullOutput. Reports what it opened through `log`. Only one at a time. Returned stopped.
std::unique_ptr<AudioOutput> OpenWebAudioOutput(Mixer& mixer, const AudioLogFn& log = {},
                                                int bufferFrames = 1024);

}  // namespace tp
