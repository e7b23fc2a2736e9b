/*
 * Connects a scene component to the mixer: Play finds the clip, takes a voice the first time and
 * keeps it for later calls, and the destructor hands it back. Mixer and clip resolver come from
 * the scene's runtime, which must still exist when a source that has played is destroyed.
 */
#include "platform/audio/audio_source.h"

#include "platform/audio/mixer.h"
#include "platform/scene/limits.h"
#include "platform/scene/runtime.h"
#include "platform/scene/scene.h"

namespace tp {

void AudioSource::Describe(Fields<AudioSource>& f) {
    f.Add("clip", &AudioSource::clipName);
    f.Add("volume", &AudioSource::volume);
}

void AudioSource::CheckSettings() const {
    if (volume < 0) throw SettingError("field 'volume' is " + detail::FormatNumber(volume) + ": a volume is 0 or more");
    detail::CheckRange("volume", volume, 0, limits::kMaxVolume,
                       "a volume is at most " + detail::FormatNumber(limits::kMaxVolume) +
                           " (20 dB above the recording; the limiter clips the rest)");
}

AudioSource::~AudioSource() {
    if (voice_ >= 0) scene().runtime().mixer().ReleaseVoice(voice_);
}

void AudioSource::Play() {
    ++playCount_;
    Runtime& rt = scene().runtime();
    if (!clip && !clipName.empty() && rt.clipResolver()) clip = rt.clipResolver()(clipName);
    Mixer& mixer = rt.mixer();
    // Replaying on the same voice lets the mixer fade out the old playback while the new one
    // starts.
    if (voice_ < 0) voice_ = mixer.CreateVoice();
    mixer.Play(voice_, clip, volume);
}

}  // namespace tp
