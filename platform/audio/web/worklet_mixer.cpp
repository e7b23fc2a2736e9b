// The Mixer inside the page's AudioWorklet: a small wasm module of its own (no JavaScript
// runtime, no imports that matter), instantiated by app/web/audio_worklet.js on the audio
// thread. The page's main thread sends each clip once and then, per frame, the starts, stops
// and damps the app's mixer took (slot, clip id, volume, rate); this module plays them on voices
// of its own mixer, one per slot, so that fades, re-strikes, damps and the limiter are the
// native ones.
//
// Everything here runs on the one audio thread: the mixer's queue is filled and drained by
// the same caller.
#include "platform/audio/web/worklet_mixer.h"

#ifdef __EMSCRIPTEN__
#include <emscripten/emscripten.h>
#else
#define EMSCRIPTEN_KEEPALIVE
#endif

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/audio/mixer.h"

namespace {

constexpr int kMaxFrames = 1024;  // frames per tp_worklet_mix call

tp::Mixer* mixer = nullptr;
std::vector<std::shared_ptr<tp::AudioClip>> clips;  // by id, as the main thread numbered them
tp::Mixer::VoiceId voices[tp::Mixer::kMaxVoices];
float out[2 * kMaxFrames];

}  // namespace

extern "C" {

EMSCRIPTEN_KEEPALIVE int tp_worklet_init(int sampleRate) {
    if (mixer) return 0;
    mixer = new tp::Mixer(sampleRate);
    for (auto& v : voices) v = tp::Mixer::kInvalidVoice;
    return 1;
}

EMSCRIPTEN_KEEPALIVE int16_t* tp_worklet_clip(int id, int frames, int channels, int sampleRate) {
    if (id < 0 || id > (1 << 20) || frames <= 0 || (channels != 1 && channels != 2) || sampleRate <= 0) return nullptr;
    if (size_t(id) >= clips.size()) clips.resize(size_t(id) + 1);
    auto clip = std::make_shared<tp::AudioClip>();
    clip->sampleRate = sampleRate;
    clip->channels = channels;
    clip->samples.resize(size_t(frames) * size_t(channels));
    clips[size_t(id)] = clip;
    return clip->samples.data();
}

EMSCRIPTEN_KEEPALIVE void tp_worklet_play(int slot, int clipId, float volume, float rate) {
    if (!mixer || slot < 0 || slot >= tp::Mixer::kMaxVoices) return;
    tp::Mixer::VoiceId& voice = voices[slot];
    if (voice == tp::Mixer::kInvalidVoice) voice = mixer->CreateVoice();
    std::shared_ptr<const tp::AudioClip> clip;
    if (clipId >= 0 && size_t(clipId) < clips.size()) clip = clips[size_t(clipId)];
    mixer->Play(voice, std::move(clip), volume, rate);
}

EMSCRIPTEN_KEEPALIVE void tp_worklet_damp(int slot, float seconds) {
    if (!mixer || slot < 0 || slot >= tp::Mixer::kMaxVoices || voices[slot] == tp::Mixer::kInvalidVoice) return;
    mixer->Damp(voices[slot], seconds);
}

EMSCRIPTEN_KEEPALIVE float* tp_worklet_mix(int frames) {
    if (!mixer || frames <= 0) return out;
    mixer->Mix(out, frames < kMaxFrames ? frames : kMaxFrames);
    return out;
}

EMSCRIPTEN_KEEPALIVE int tp_worklet_active_voices() { return mixer ? mixer->activeVoices() : 0; }

}  // extern "C"
