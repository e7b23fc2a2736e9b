// The mixer module the page's AudioWorklet runs (worklet_mixer.cpp): C entry points over one
// Mixer, fed by clip ids and voice slots as the main thread's Mixer::CommandSink sees them.
// Natively it builds too, so that its replay of the commands can be tested against the Mixer.
#pragma once

#include <cstdint>

extern "C" {
// The mixer at the context's rate. 0 on a second call.
int tp_worklet_init(int sampleRate);
// Room for clip `id`'s interleaved 16-bit samples; the caller writes them there. Null for a
// nonsense clip. A clip id is never sent twice.
int16_t* tp_worklet_clip(int id, int frames, int channels, int sampleRate);
// Starts clip `clipId` on `slot`'s voice at `rate` (a negative or unknown id only stops it).
void tp_worklet_play(int slot, int clipId, float volume, float rate);
// Damps what `slot`'s voice plays: -60 dB after `seconds`.
void tp_worklet_damp(int slot, float seconds);
// Mixes `frames` (at most 1024) interleaved stereo frames; returns where they are.
float* tp_worklet_mix(int frames);
int tp_worklet_active_voices();
}
