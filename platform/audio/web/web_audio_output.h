// The mix through the browser's Web Audio: the web build's device output.
//
// One AudioContext (48 kHz when the browser grants it) and one node that plays the mix,
// through an AnalyserNode to the speakers. Two paths, and the log says which runs:
// - AudioWorklet (secure contexts: https, localhost): the voices are rendered on the audio
//   thread in 128-frame quanta by the same Mixer code, built as a module of its own
//   (worklet_mixer.cpp, app/web/audio_worklet.js). This output takes every start and stop
//   from the app's Mixer (Mixer::CommandSink), sends each clip once and, per frame, what
//   the frame started or stopped; the main thread mixes nothing. The clips go by message;
//   the frames too, unless the page is cross-origin isolated: then through a ring in shared
//   memory that the worklet reads every quantum (messages reach it only between the
//   browser's render callbacks). Until the worklet is loaded the messages wait; if it fails,
//   the output falls back to:
// - ScriptProcessor (plain http, older browsers): the app's Mixer pulled on the page's own
//   thread (the build has no threads), `bufferFrames` per pull. Where the context runs at
//   another rate the mix is resampled linearly (the worklet's mixer runs at the context's).
//
// Unlock and resume: browsers start a context suspended and resume it only inside a user
// gesture (touchstart is not one, touchend is), and suspend it again while the page is
// hidden. Every touchend, mousedown, click or keydown while it is not running resumes it,
// and so do the page shown again, pageshow and focus. While it is suspended the last 0.25 s
// of play waits for it (a tap that resumes it still sounds, from its start); older time is
// mixed unheard, so the notes of a long wait do not all sound at once after it.
//
// Recording: on the worklet path the rendered blocks come back to the main thread for the
// recorder; on the ScriptProcessor path it records what it pulls.
//
// For tests, without running page code as a gesture, JavaScript can read
//   Module.touchpianoAudio = {state, sampleRate, unlockedBy, path, reason, commands, nonSilentFrames,
//                             peak, underruns, activeVoices, resumes, sends, node, analyserPeak()}
// state: the context's ("suspended", "running"); unlockedBy: the event type that first
// resumed it; path: "pending", "worklet" or "scriptprocessor" (reason: why the fallback);
// commands: how the frames reach the worklet, "ring" (isolated) or "message";
// nonSilentFrames / peak: frames our node gave louder than -80 dBFS, and the loudest;
// underruns: gaps counted by the path in use; activeVoices: the worklet's sounding voices;
// sends: the context's currentTime (and performance.now()) at each frame that started a note;
// node: our node; analyserPeak(): the loudest sample now leaving the graph.
#pragma once

#include <memory>

#include "platform/audio/audio_output.h"

namespace tp {

// Opens the page's audio at the mixer's rate. `bufferFrames` is the ScriptProcessor's buffer
// on the fallback path (rounded to a power of two in [256, 16384], the sizes it takes).
// Without Web Audio it returns a NullOutput. Reports what it opened through `log`. Only one
// at a time. Returned stopped.
std::unique_ptr<AudioOutput> OpenWebAudioOutput(Mixer& mixer, const AudioLogFn& log = {},
                                                int bufferFrames = 512);

}  // namespace tp
