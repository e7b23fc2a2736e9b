// Software mixer: one voice per audio source, pulled by an output (device, null or file).
//
// Threads: CreateVoice, ReleaseVoice, Play and Damp are called on the main thread; Mix runs on the
// output's thread (the audio device callback, or the main thread for null and file outputs).
// The two sides meet only through a lock-free command queue, so Play never blocks on Mix.
//
// Mix neither allocates nor locks. A Play issued before a Mix starts sounding at frame 0 of
// that Mix. Clips handed to Play are kept alive by the mixer until the mix no longer reads them,
// so a caller may drop its own reference at any time.
//
// Gain staging: every voice is scaled by kHeadroom, then a peak limiter (fast attack, slower
// release) pulls the sum down toward kLimiterThreshold and a soft knee above the threshold maps
// the overshoot of the attack into (-1, 1). A single voice at volume 1 whose peaks stay under
// kLimiterThreshold / kHeadroom passes through untouched.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/audio/audio_clip.h"

namespace tp {

class Mixer {
public:
    using VoiceId = int32_t;
    static constexpr int kDefaultSampleRate = 48000;
    static constexpr VoiceId kInvalidVoice = -1;
    static constexpr int kMaxVoices = 256;                 // voices alive at once
    static constexpr float kRestartFadeSeconds = 0.004f;   // old playback fade on restart/stop
    static constexpr float kHeadroom = 0.7f;               // fixed gain applied to every voice
    static constexpr float kLimiterThreshold = 0.85f;      // limiter ceiling, linear
    static constexpr float kLimiterAttackSeconds = 0.0005f; // time constant of gain reduction
    static constexpr float kLimiterReleaseSeconds = 0.15f;  // time constant of gain recovery
    static constexpr float kMinRate = 0.25f;                // playback rates Play accepts
    static constexpr float kMaxRate = 4.0f;
    static constexpr float kDampFloor = 0.001f;             // -60 dB: a damped playback ends here

    explicit Mixer(int sampleRate = kDefaultSampleRate);
    ~Mixer();
    Mixer(const Mixer&) = delete;
    Mixer& operator=(const Mixer&) = delete;

    int sampleRate() const;

    // A voice plays one clip at a time; starting it again fades the old playback out over a
    // few milliseconds instead of cutting it (no click).
    // Returns kInvalidVoice when all kMaxVoices are in use.
    VoiceId CreateVoice();
    // Fades out whatever the voice plays; the id is invalid afterwards (later calls ignore it).
    void ReleaseVoice(VoiceId voice);
    // Starts `clip` from its beginning on `voice`. A null clip only stops the voice.
    // `volume` is linear, >= 0 (1 = the clip as recorded, before kHeadroom).
    // `rate` is the playback speed (and pitch) ratio, clamped to [kMinRate, kMaxRate]: the clip
    // is read at a fractional position, linearly interpolated. At rate 1 a clip at the mixer's
    // sample rate is copied sample for sample.
    void Play(VoiceId voice, std::shared_ptr<const AudioClip> clip, float volume = 1.0f, float rate = 1.0f);
    void Stop(VoiceId voice) { Play(voice, nullptr); }
    // Fades what `voice` plays now exponentially, reaching -60 dB after `seconds` (at least
    // kRestartFadeSeconds), where it ends. A later Play starts normally; a second Damp sets the
    // new fall from the level reached.
    void Damp(VoiceId voice, float seconds);

    // Sees every start, stop and damp on the main thread, in order, before this mixer queues
    // it; a command it takes is not queued here. The browser build uses it to hand the commands
    // to a mixer on the audio thread (and, on its fallback path, only to note which frames had
    // any). `slot` (below kMaxVoices) stays the same for a voice's life; a null clip stops it.
    // Volume, rate and seconds come already checked and clamped as the mixer would use them.
    class CommandSink {
    public:
        virtual ~CommandSink() = default;
        // True: taken, this mixer does not play it.
        virtual bool Take(int slot, const std::shared_ptr<const AudioClip>& clip, float volume, float rate) = 0;
        virtual bool TakeDamp(int slot, float seconds) = 0;
    };
    // Null detaches. Main thread.
    void SetCommandSink(CommandSink* sink);

    // Writes `frames` interleaved stereo float frames in [-1, 1] (after the limiter).
    void Mix(float* stereoOut, int frames);

    // Voices sounding as of the last Mix (for tests and the on-screen console). A voice whose
    // old playback is still fading out counts as sounding.
    int activeVoices() const;
    // Voices created and not yet released (main thread).
    int voicesInUse() const;
    // Frames written by Mix since construction (any thread may read it).
    int64_t mixedFrames() const;
    // Current limiter gain in (0, 1]; 1 = not limiting (for the console and tests).
    float limiterGain() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace tp
