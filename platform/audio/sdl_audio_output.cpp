// SDL2 device output.
//
// The buffer is always requested as a power of two with no allowed changes: SDL 2.26's dummy
// driver rounds other sizes in a way that corrupts the heap when the device closes.
// With no sound card SDL picks ALSA, fails to open it and does not fall back by itself, so the
// fallback to the dummy driver is done here.
#include <SDL.h>

#include <algorithm>
#include <functional>
#include <string>

#include "platform/audio/audio_output.h"
#include "platform/audio/mixer.h"
#include "platform/audio/wav_recorder.h"

namespace tp {
namespace {

using Say = std::function<void(const std::string&)>;

class SdlAudioOutput final : public AudioOutput {
public:
    explicit SdlAudioOutput(Mixer& mixer) : mixer_(mixer) {}

    ~SdlAudioOutput() override {
        if (device_) SDL_CloseAudioDevice(device_);  // waits for a running callback to return
        if (subsystem_) SDL_QuitSubSystem(SDL_INIT_AUDIO);
        if (WavRecorder* recorder = recorder_.load(std::memory_order_acquire)) recorder->Drain();
    }

    // Opens the device, falling back to the dummy driver. On failure the object holds nothing.
    bool Open(int frames, const Say& say) {
        subsystem_ = SDL_InitSubSystem(SDL_INIT_AUDIO) == 0;
        if (subsystem_) {
            device_ = OpenDevice(frames);
            if (!device_)
                say("audio: cannot open a device on SDL driver '" + CurrentDriver() + "' (" + SDL_GetError() +
                    "); trying the dummy driver");
        } else {
            say(std::string("audio: SDL audio init failed (") + SDL_GetError() + "); trying the dummy driver");
        }
        if (device_) return Opened(frames, say);

        if (subsystem_) {
            // Replaces whichever driver is up, whatever the subsystem's reference count.
            if (SDL_AudioInit("dummy") != 0) {
                SDL_QuitSubSystem(SDL_INIT_AUDIO);
                subsystem_ = false;
            }
        } else {
            SDL_SetHintWithPriority(SDL_HINT_AUDIODRIVER, "dummy", SDL_HINT_OVERRIDE);
            subsystem_ = SDL_InitSubSystem(SDL_INIT_AUDIO) == 0;
            SDL_ResetHint(SDL_HINT_AUDIODRIVER);
        }
        if (subsystem_) device_ = OpenDevice(frames);
        if (device_) return Opened(frames, say);

        say(std::string("audio: the dummy driver failed too (") + SDL_GetError() + "); using the null output");
        if (subsystem_) SDL_QuitSubSystem(SDL_INIT_AUDIO);
        subsystem_ = false;
        return false;
    }

    const char* name() const override { return name_.c_str(); }
    bool isRealTime() const override { return true; }

    bool Start() override {
        SDL_PauseAudioDevice(device_, 0);
        return true;
    }

    void Stop() override {
        // Takes the device lock, so no callback runs once this returns.
        SDL_PauseAudioDevice(device_, 1);
        if (WavRecorder* recorder = recorder_.load(std::memory_order_acquire)) recorder->Drain();
    }

    void Advance(double) override {
        if (WavRecorder* recorder = recorder_.load(std::memory_order_acquire)) recorder->Drain();
    }

private:
    static std::string CurrentDriver() {
        const char* driver = SDL_GetCurrentAudioDriver();
        return driver ? driver : "none";
    }

    SDL_AudioDeviceID OpenDevice(int frames) {
        SDL_AudioSpec want{};
        want.freq = mixer_.sampleRate();
        want.format = AUDIO_F32SYS;
        want.channels = 2;
        want.samples = Uint16(frames);
        want.callback = Callback;
        want.userdata = this;
        SDL_AudioSpec have{};
        return SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);  // no allowed changes, see top
    }

    bool Opened(int frames, const Say& say) {
        name_ = "sdl:" + CurrentDriver();
        say("audio: SDL driver '" + CurrentDriver() + "', " + std::to_string(mixer_.sampleRate()) +
            " Hz stereo float, " + std::to_string(frames) + "-frame buffer");
        return true;
    }

    static void SDLCALL Callback(void* user, Uint8* stream, int bytes) {
        auto* self = static_cast<SdlAudioOutput*>(user);
        const int frames = bytes / int(2 * sizeof(float));
        auto* out = reinterpret_cast<float*>(stream);
        self->mixer_.Mix(out, frames);
        if (WavRecorder* recorder = self->recorder_.load(std::memory_order_acquire))
            recorder->Capture(out, frames);
    }

    Mixer& mixer_;
    SDL_AudioDeviceID device_ = 0;
    bool subsystem_ = false;  // holds a reference on SDL's audio subsystem
    std::string name_ = "sdl";
};

}  // namespace

std::unique_ptr<AudioOutput> OpenDeviceOutput(Mixer& mixer, const AudioLogFn& log, int bufferFrames) {
    const Say say = [&log](const std::string& message) {
        if (log) log(message);
    };
    int frames = 16;
    while (frames * 2 <= std::min(bufferFrames, 4096)) frames *= 2;
    auto output = std::make_unique<SdlAudioOutput>(mixer);
    if (output->Open(frames, say)) return output;
    return std::make_unique<NullOutput>(mixer);
}

}  // namespace tp
