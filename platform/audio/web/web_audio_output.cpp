#include "platform/audio/web/web_audio_output.h"

#include <emscripten/em_js.h>
#include <emscripten/emscripten.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "platform/audio/mixer.h"
#include "platform/audio/wav_recorder.h"

// Makes the context (or takes the one the page made while the app loaded: Module.
// touchpianoPreparedAudio), the nodes and the unlock listeners. Returns the context's sample rate,
// 0 without Web Audio. `buffer` holds 2 * frames interleaved floats for each pull.
EM_JS(int, tp_web_audio_open, (float* buffer, int frames, int wantedRate), {
    var Context = window.AudioContext || window.webkitAudioContext;
    if (!Context) return 0;
    var ctx = Module.touchpianoPreparedAudio;  // made by the page while the app loaded
    Module.touchpianoPreparedAudio = null;
    if (!ctx || ctx.state === "closed" || ctx.sampleRate !== wantedRate) {
        if (ctx && ctx.state !== "closed") ctx.close();
        try {
            ctx = new Context({sampleRate: wantedRate, latencyHint: "interactive"});
        } catch (e) {
            ctx = new Context();  // a browser that will not run at the wanted rate
        }
    }
    // A prepared context may already run: the page resumed it on a tap before the app started.
    var hook = {state: ctx.state, sampleRate: ctx.sampleRate, unlockedBy: ctx.state === "running" ? "page" : "",
                nonSilentFrames: 0, peak: 0};
    Module.touchpianoAudio = hook;
    ctx.onstatechange = function() { hook.state = ctx.state; };

    var node = ctx.createScriptProcessor(frames, 0, 2);
    var analyser = ctx.createAnalyser();
    analyser.fftSize = 2048;
    node.onaudioprocess = function(ev) {
        var out = ev.outputBuffer;
        var n = Math.min(out.length, frames);
        var left = out.getChannelData(0), right = out.getChannelData(1);
        _tp_web_audio_pull(buffer, n);
        var heap = HEAPF32, base = buffer >> 2, loud = 0;
        for (var i = 0; i < n; ++i) {
            var l = heap[base + 2 * i], r = heap[base + 2 * i + 1];
            left[i] = l;
            right[i] = r;
            var a = Math.max(Math.abs(l), Math.abs(r));
            if (a > 1e-4) ++loud;
            if (a > hook.peak) hook.peak = a;
        }
        hook.nonSilentFrames += loud;
    };
    node.connect(analyser);
    analyser.connect(ctx.destination);
    hook.analyserPeak = function() {
        var samples = new Float32Array(analyser.fftSize);
        analyser.getFloatTimeDomainData(samples);
        var m = 0;
        for (var i = 0; i < samples.length; ++i) m = Math.max(m, Math.abs(samples[i]));
        return m;
    };

    var gestures = ["touchend", "mousedown", "click", "keydown"];
    var unlock = function(ev) {
        if (ctx.state === "running") return;
        // Older iOS also wants a sound started inside the gesture: one silent sample.
        var source = ctx.createBufferSource();
        source.buffer = ctx.createBuffer(1, 1, ctx.sampleRate);
        source.connect(ctx.destination);
        source.start(0);
        var by = ev && ev.type ? ev.type : "call";
        ctx.resume().then(function() {
            hook.state = ctx.state;
            if (ctx.state !== "running") return;
            if (!hook.unlockedBy) hook.unlockedBy = by;
            gestures.forEach(function(type) { document.removeEventListener(type, unlock, true); });
        });
    };
    gestures.forEach(function(type) { document.addEventListener(type, unlock, true); });
    hook.resume = unlock;  // for the tap-to-start handler of the page
    Module.touchpianoAudioContext = ctx;
    return ctx.sampleRate | 0;
});

EM_JS(int, tp_web_audio_running, (void), {
    var ctx = Module.touchpianoAudioContext;
    return ctx && ctx.state === "running" ? 1 : 0;
});

namespace tp {
namespace {

class WebAudioOutput;
WebAudioOutput* active = nullptr;  // the output the page's processor pulls

class WebAudioOutput final : public AudioOutput {
public:
    static constexpr int kChunkFrames = 256;  // mixer frames per Mix call

    WebAudioOutput(Mixer& mixer, int frames) : mixer_(mixer), frames_(frames), pull_(size_t(2 * frames)) {}
    ~WebAudioOutput() override {
        if (active == this) active = nullptr;  // the processor then plays silence
        if (WavRecorder* recorder = recorder_.load(std::memory_order_acquire)) recorder->Drain();
    }

    // Context rate, 0 without Web Audio.
    int Open() {
        contextRate_ = tp_web_audio_open(pull_.data(), frames_, mixer_.sampleRate());
        step_ = contextRate_ > 0 ? double(mixer_.sampleRate()) / double(contextRate_) : 1.0;
        return contextRate_;
    }

    const char* name() const override { return "web:audio"; }
    bool isRealTime() const override { return true; }
    bool Start() override {
        running_ = true;
        return true;
    }
    void Stop() override {
        running_ = false;
        if (WavRecorder* recorder = recorder_.load(std::memory_order_acquire)) recorder->Drain();
    }

    void Advance(double seconds) override {
        if (WavRecorder* recorder = recorder_.load(std::memory_order_acquire)) recorder->Drain();
        if (!running_ || tp_web_audio_running()) {
            carry_ = 0;
            return;
        }
        // Suspended: keep the mixer on time, and the sound nowhere.
        double owed = seconds * mixer_.sampleRate() + carry_;
        auto frames = int64_t(std::floor(owed));
        carry_ = owed - double(frames);
        float scratch[2 * kChunkFrames];
        for (; frames > 0; frames -= kChunkFrames) mixer_.Mix(scratch, int(std::min<int64_t>(frames, kChunkFrames)));
    }

    // `frames` stereo frames at the context's rate into `out`, from the processor.
    void Pull(float* out, int frames) {
        if (!running_) {
            std::fill(out, out + 2 * frames, 0.0f);
            return;
        }
        if (step_ == 1.0) {
            Mix(out, frames);
            return;
        }
        // Linear interpolation between the mixer's frames `prev_` and `next_`.
        for (int i = 0; i < frames; ++i) {
            while (frac_ >= 1.0) {
                if (read_ == chunk_.size()) {
                    chunk_.resize(2 * kChunkFrames);
                    Mix(chunk_.data(), kChunkFrames);
                    read_ = 0;
                }
                prev_[0] = next_[0];
                prev_[1] = next_[1];
                next_[0] = chunk_[read_];
                next_[1] = chunk_[read_ + 1];
                read_ += 2;
                frac_ -= 1.0;
            }
            auto t = float(frac_);
            out[2 * i] = prev_[0] + (next_[0] - prev_[0]) * t;
            out[2 * i + 1] = prev_[1] + (next_[1] - prev_[1]) * t;
            frac_ += step_;
        }
    }

private:
    void Mix(float* out, int frames) {
        mixer_.Mix(out, frames);
        // The page has one thread, so the take can grow here: it keeps recording while the
        // page is hidden and no frame drains the ring.
        if (WavRecorder* recorder = recorder_.load(std::memory_order_acquire)) {
            recorder->Capture(out, frames);
            recorder->Drain();
        }
    }

    Mixer& mixer_;
    int frames_;
    std::vector<float> pull_;  // shared with the page's processor
    int contextRate_ = 0;
    bool running_ = false;
    double carry_ = 0;  // mixer frames owed to the next suspended Advance
    // Resampling state: step_ mixer frames per context frame.
    double step_ = 1.0, frac_ = 1.0;
    float prev_[2] = {0, 0}, next_[2] = {0, 0};
    std::vector<float> chunk_;
    size_t read_ = 0;
};

}  // namespace

std::unique_ptr<AudioOutput> OpenWebAudioOutput(Mixer& mixer, const AudioLogFn& log, int bufferFrames) {
    if (active) {
        if (log) log("audio: a web output is already open; using the null output");
        return std::make_unique<NullOutput>(mixer);
    }
    int frames = 256;
    while (frames * 2 <= std::min(bufferFrames, 16384)) frames *= 2;
    auto output = std::make_unique<WebAudioOutput>(mixer, frames);
    int rate = output->Open();
    if (rate <= 0) {
        if (log) log("audio: this browser has no Web Audio; using the null output");
        return std::make_unique<NullOutput>(mixer);
    }
    active = output.get();
    if (log)
        log("audio: Web Audio at " + std::to_string(rate) + " Hz" +
            (rate == mixer.sampleRate() ? std::string() : " (mix resampled from " + std::to_string(mixer.sampleRate()) + " Hz)") +
            ", " + std::to_string(frames) + "-frame buffer; starts on the first tap, click or key");
    return output;
}

}  // namespace tp

// Called by the page's ScriptProcessorNode for every buffer it plays.
extern "C" EMSCRIPTEN_KEEPALIVE void tp_web_audio_pull(float* out, int frames) {
    if (tp::active) tp::active->Pull(out, frames);
    else std::fill(out, out + 2 * frames, 0.0f);
}
