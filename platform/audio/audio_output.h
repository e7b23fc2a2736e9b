// Where the mix goes: the sound device, nowhere (machines without sound), and optionally a
// WavRecorder on top of either.
//
// Usage, on the main thread:
//     auto output = tp::OpenDeviceOutput(mixer, log);   // SDL, else SDL's dummy, else null
//     output->SetRecorder(&recorder);                   // optional tee into a WAV take
//     output->Start();
//     every frame: output->Advance(frameSeconds);
//     at exit: output->Stop(); recorder.Save(path, &error);
// For deterministic headless runs use NullOutput directly: Advance then mixes exactly the time
// it is given, on the calling thread.
//
// An output holds a reference to its Mixer: destroy the output first.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace tp {

class Mixer;
class WavRecorder;

using AudioLogFn = std::function<void(const std::string& message)>;

class AudioOutput {
public:
    virtual ~AudioOutput() = default;

    virtual const char* name() const = 0;   // "null", "sdl:alsa", "sdl:dummy", ...
    virtual bool isRealTime() const = 0;    // true: a device thread pulls the mix
    virtual bool Start() = 0;
    virtual void Stop() = 0;
    // Main-thread tick, once per frame. A non-real-time output mixes exactly `seconds` of audio
    // (carrying the fraction of a frame to the next call); a real-time one only drains the
    // recorder.
    virtual void Advance(double seconds) = 0;

    // Every mixed buffer is also captured by `recorder` (null detaches).
    void SetRecorder(WavRecorder* recorder) { recorder_.store(recorder, std::memory_order_release); }

protected:
    std::atomic<WavRecorder*> recorder_{nullptr};
};

// Mixes on the main thread and discards the result (or hands it to the recorder).
class NullOutput final : public AudioOutput {
public:
    static constexpr int kChunkFrames = 256;  // Mix call size inside Advance

    explicit NullOutput(Mixer& mixer);

    const char* name() const override { return "null"; }
    bool isRealTime() const override { return false; }
    bool Start() override;
    void Stop() override;
    void Advance(double seconds) override;  // ignored while stopped

    int64_t advancedFrames() const { return advancedFrames_; }

private:
    Mixer& mixer_;
    bool running_ = false;
    double carry_ = 0;  // frames owed to the next Advance, in (-1e-6, 1)
    int64_t advancedFrames_ = 0;
    float buffer_[2 * kChunkFrames];
};

// Opens the SDL audio device at the mixer's rate, stereo float, `bufferFrames` per callback
// (rounded down to a power of two in [16, 4096]). Without a usable device it re-initialises SDL
// audio on the "dummy" driver, and failing that returns a NullOutput. Reports the driver in use
// (and any failure) through `log`. Honours SDL_AUDIODRIVER (e.g. "disk" for tests).
// Returned stopped; call Start.
std::unique_ptr<AudioOutput> OpenDeviceOutput(Mixer& mixer, const AudioLogFn& log = {},
                                              int bufferFrames = 256);

}  // namespace tp
