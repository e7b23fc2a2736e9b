#include "platform/audio/web/web_audio_output.h"

#include <emscripten/em_js.h>
#include <emscripten/emscripten.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/audio/audio_clip.h"
#include "platform/audio/mixer.h"
#include "platform/audio/wav_recorder.h"

// Makes the context (or takes the one the page made while the app loaded: Module.
// touchpianoPreparedAudio, with its worklet files Module.touchpianoPreparedWorklet), the
// analyser, the node that plays the mix (the worklet's, else a ScriptProcessor of `frames`
// pulling `buffer`) and the listeners that resume the context. Returns the context's sample
// rate, 0 without Web Audio. `buffer` holds 2 * max(frames, 2048) floats.
EM_JS(int, tp_web_audio_open, (float* buffer, int frames, int wantedRate), {
    var Context = window.AudioContext || window.webkitAudioContext;
    if (!Context) return 0;
    var ctx = Module.touchpianoPreparedAudio;  // made by the page while the app loaded
    var prepared = Module.touchpianoPreparedWorklet;
    Module.touchpianoPreparedAudio = null;
    Module.touchpianoPreparedWorklet = null;
    if (!ctx || ctx.state === "closed" || ctx.sampleRate !== wantedRate) {
        if (ctx && ctx.state !== "closed") ctx.close();
        prepared = null;  // loaded into the other context
        try {
            ctx = new Context({sampleRate: wantedRate, latencyHint: "interactive"});
        } catch (e) {
            ctx = new Context();  // a browser that will not run at the wanted rate
        }
    }
    // A prepared context may already run: the page resumed it on a tap before the app started.
    var hook = {state: ctx.state, sampleRate: ctx.sampleRate, unlockedBy: ctx.state === "running" ? "page" : "",
                nonSilentFrames: 0, peak: 0, path: "pending", reason: "", underruns: 0, activeVoices: 0,
                resumes: 0, sends: [], node: null, analyser: null};
    Module.touchpianoAudio = hook;
    Module.touchpianoAudioContext = ctx;
    ctx.onstatechange = function() { hook.state = ctx.state; };

    var analyser = ctx.createAnalyser();
    analyser.fftSize = 2048;
    analyser.connect(ctx.destination);
    hook.analyser = analyser;
    hook.analyserPeak = function() {
        var samples = new Float32Array(analyser.fftSize);
        analyser.getFloatTimeDomainData(samples);
        var m = 0;
        for (var i = 0; i < samples.length; ++i) m = Math.max(m, Math.abs(samples[i]));
        return m;
    };

    // The fallback: the app's own mixer pulled on this thread.
    var scriptProcessor = function(reason) {
        if (hook.node) hook.node.disconnect();
        var node = ctx.createScriptProcessor(frames, 0, 2);
        node.onaudioprocess = function(ev) {
            // Still filling a buffer the context has begun to play: the main thread was late.
            if (ctx.currentTime > ev.playbackTime + 1e-6) hook.underruns++;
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
        hook.node = node;
        hook.reason = reason;
        hook.path = "scriptprocessor";
    };

    // The frames' commands to the worklet. Chromium hands port messages to the audio thread only
    // between its render callbacks (a few quanta each), so where the page is cross-origin
    // isolated they go through a ring in shared memory instead, which the worklet reads at the
    // start of every quantum. One writer (this thread), one reader (the worklet): each side
    // moves only its own index, with Atomics. A record is [command count, frames to skip, clips
    // posted before it, then (slot, clip id, volume, rate) per command, a damp as (slot, -2,
    // seconds, 0)]; the worklet holds a record
    // back until that many clips have come by message, so a note never outruns its clip.
    // Records that find the ring full (a suspended context renders nothing) wait here, in order,
    // for the next frame; a skip with no commands joins a waiting skip, so that a long
    // suspension costs one record.
    var kRingWords = 1 << 14;
    var kMaxSkip = 1 << 21;  // frames: longer than any note, so more changes nothing
    var ring = null;
    if (self.crossOriginIsolated && typeof SharedArrayBuffer === "function") {
        var shared = new SharedArrayBuffer(8 + 4 * kRingWords);
        ring = {shared: shared, index: new Int32Array(shared, 0, 2), words: new Float32Array(shared, 8, kRingWords),
                waiting: []};
    }
    hook.commands = ring ? "ring" : "message";
    hook.clipsPosted = 0;
    var ringWrite = function(record) {
        var write = ring.index[0], read = Atomics.load(ring.index, 1);
        if (kRingWords - ((write - read) | 0) < record.length) return false;
        for (var i = 0; i < record.length; ++i) ring.words[(write + i) & (kRingWords - 1)] = record[i];
        Atomics.store(ring.index, 0, (write + record.length) | 0);
        return true;
    };
    hook.sendFrame = function(list, skip) {
        if (hook.path === "scriptprocessor") return;
        if (!ring) {
            if (list) hook.post({type: "frame", commands: list, skip: skip}, [list.buffer]);
            return;
        }
        while (ring.waiting.length && ringWrite(ring.waiting[0])) ring.waiting.shift();
        if (!list) return;
        var tail = ring.waiting.length ? ring.waiting[ring.waiting.length - 1] : null;
        if (list.length === 0 && tail && tail[0] === 0) {
            tail[1] = Math.min(tail[1] + skip, kMaxSkip);
            tail[2] = hook.clipsPosted;
            return;
        }
        var record = new Float32Array(3 + list.length);
        record[0] = list.length / 4;
        record[1] = skip;
        record[2] = hook.clipsPosted;
        record.set(list, 3);
        if (ring.waiting.length || !ringWrite(record)) ring.waiting.push(record);
    };

    // The worklet: messages wait in `outbox` until its node exists.
    var outbox = [];
    hook.post = function(message, transfer) {
        if (hook.path === "scriptprocessor") return;
        if (hook.port) hook.port.postMessage(message, transfer || []);
        else outbox.push([message, transfer || []]);
    };
    var fail = function(what) {
        if (hook.path === "scriptprocessor") return;
        hook.port = null;
        outbox = [];
        scriptProcessor("the AudioWorklet failed: " + what);
    };
    if (!ctx.audioWorklet || typeof AudioWorkletNode === "undefined") {
        scriptProcessor("no AudioWorklet here: it needs https or localhost");
    } else {
        if (!prepared) prepared = Module.touchpianoLoadWorklet(ctx);
        prepared.then(function(wasm) {
            if (hook.path !== "pending") return;
            var node = new AudioWorkletNode(ctx, "touchpiano-mixer", {
                numberOfInputs: 0, numberOfOutputs: 1, outputChannelCount: [2],
                processorOptions: {wasm: wasm, callbackMs: 1000 * (ctx.baseLatency || 0),
                                   ring: ring ? ring.shared : null}});
            node.onprocessorerror = function() { fail("its processor stopped"); };
            node.port.onmessage = function(ev) {
                var m = ev.data;
                if (m.type === "ready") {
                    hook.path = "worklet";
                } else if (m.type === "error") {
                    fail(m.message);
                } else if (m.type === "status") {
                    hook.nonSilentFrames = m.nonSilentFrames;
                    hook.peak = Math.max(hook.peak, m.peak);
                    hook.underruns = m.underruns;
                    hook.activeVoices = m.activeVoices;
                } else if (m.type === "pcm") {
                    var n = Math.min(m.samples.length >> 1, 2048);
                    HEAPF32.set(m.samples.subarray(0, 2 * n), buffer >> 2);
                    _tp_web_audio_capture(buffer, n);
                }
            };
            node.connect(analyser);
            hook.node = node;
            hook.port = node.port;
            outbox.forEach(function(m) { node.port.postMessage(m[0], m[1]); });
            outbox = [];
        }).catch(function(e) { fail(String(e && e.message || e)); });
    }

    // Browsers start a context suspended, and suspend it again while the page is hidden (a
    // phone's screen lock, another app in front). Every way back (the page shown, focused, a
    // tap, click or key) resumes it; the events that are gestures also unlock it the first
    // time. Resuming outside a gesture is refused before the first one; that is harmless.
    var gestures = {touchend: 1, mousedown: 1, click: 1, keydown: 1};
    var resume = function(ev) {
        var by = ev && ev.type ? ev.type : "call";
        if (by === "visibilitychange" && document.visibilityState !== "visible") return;
        if (ctx.state === "running" || ctx.state === "closed") return;
        if (gestures[by]) {
            // Older iOS also wants a sound started inside the gesture: one silent sample.
            var source = ctx.createBufferSource();
            source.buffer = ctx.createBuffer(1, 1, ctx.sampleRate);
            source.connect(ctx.destination);
            source.start(0);
        }
        hook.resumeBy = by;
        ctx.resume().then(function() {
            hook.state = ctx.state;
            if (ctx.state !== "running") return;
            if (!hook.unlockedBy) hook.unlockedBy = hook.resumeBy;
            hook.resumes++;
        }, function() {});
    };
    Object.keys(gestures).forEach(function(type) { document.addEventListener(type, resume, true); });
    document.addEventListener("visibilitychange", resume);
    window.addEventListener("pageshow", resume);
    window.addEventListener("focus", resume);
    hook.resume = resume;  // for the tap-to-start handler of the page
    return ctx.sampleRate | 0;
});

EM_JS(int, tp_web_audio_running, (void), {
    var ctx = Module.touchpianoAudioContext;
    return ctx && ctx.state === "running" ? 1 : 0;
});

// 0 while the worklet loads, 1 worklet, 2 ScriptProcessor.
EM_JS(int, tp_web_audio_path, (void), {
    var path = Module.touchpianoAudio ? Module.touchpianoAudio.path : "";
    return path === "worklet" ? 1 : path === "scriptprocessor" ? 2 : 0;
});

// 1: the worklet's commands go through the shared ring; 0: by message.
EM_JS(int, tp_web_audio_commands_shared, (void), {
    return Module.touchpianoAudio && Module.touchpianoAudio.commands === "ring" ? 1 : 0;
});

EM_JS(void, tp_web_audio_reason, (char* out, int size), {
    stringToUTF8(Module.touchpianoAudio.reason || "", out, size);
});

// Clip `id` to the worklet, once: a copy of its samples, handed over.
EM_JS(void, tp_web_audio_send_clip, (int id, const int16_t* samples, int count, int channels, int rate), {
    var copy = new Int16Array(count);
    copy.set(HEAP16.subarray(samples >> 1, (samples >> 1) + count));
    var hook = Module.touchpianoAudio;
    hook.clipsPosted++;
    hook.post({type: "clip", id: id, channels: channels, sampleRate: rate, samples: copy}, [copy.buffer]);
});

// One frame's starts, stops and damps as (slot, clip id, volume, rate) quadruples (a damp: clip
// id kDampCommand, then its seconds), after `skipFrames` of mix
// that the worklet renders and drops first (the time a suspended context let pass). `played`: the
// frame started a note; the context's clock then is kept for the latency benchmark.
EM_JS(void, tp_web_audio_send_frame, (const float* commands, int count, int skipFrames, int played, int toWorklet), {
    var hook = Module.touchpianoAudio;
    if (played) {
        hook.sends.push({contextTime: Module.touchpianoAudioContext.currentTime, perf: performance.now(), state: hook.state});
        if (hook.sends.length > 512) hook.sends.splice(0, 256);
    }
    if (!toWorklet) return;
    var list = null;
    if (count > 0 || skipFrames > 0) {
        list = new Float32Array(4 * count);
        list.set(HEAPF32.subarray(commands >> 2, (commands >> 2) + 4 * count));
    }
    hook.sendFrame(list, skipFrames);  // with no list, only what waits for room in the ring
});

EM_JS(void, tp_web_audio_set_recording, (int on), {
    Module.touchpianoAudio.post({type: "record", on: !!on});
});

namespace tp {
namespace {

class WebAudioOutput;
WebAudioOutput* active = nullptr;  // the output the page's nodes talk to

class WebAudioOutput final : public AudioOutput, Mixer::CommandSink {
    enum Path { kPending, kWorklet, kScriptProcessor };

public:
    static constexpr int kChunkFrames = 256;    // mixer frames per Mix call
    static constexpr int kCaptureFrames = 2048;  // largest block the worklet sends to record
    // Time a suspended context keeps of what was played meanwhile: a tap's note that finds it
    // suspended still sounds once the tap has resumed it; older notes have run on unheard.
    static constexpr double kHoldSeconds = 0.25;
    static constexpr double kMaxSkipSeconds = 30;  // longer than any recording
    static constexpr int kDampCommand = -2;        // in a command's clip id word: a damp

    WebAudioOutput(Mixer& mixer, int frames)
        : mixer_(mixer), frames_(frames), pull_(size_t(2 * std::max(frames, kCaptureFrames))) {}
    ~WebAudioOutput() override {
        mixer_.SetCommandSink(nullptr);
        if (active == this) active = nullptr;  // the nodes then play silence
        if (WavRecorder* recorder = recorder_.load(std::memory_order_acquire)) recorder->Drain();
    }

    // Context rate, 0 without Web Audio.
    int Open() {
        contextRate_ = tp_web_audio_open(pull_.data(), frames_, mixer_.sampleRate());
        step_ = contextRate_ > 0 ? double(mixer_.sampleRate()) / double(contextRate_) : 1.0;
        if (contextRate_ > 0) mixer_.SetCommandSink(this);
        return contextRate_;
    }

    void SetLog(AudioLogFn log) { log_ = std::move(log); }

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

    void Advance(double) override {
        Settle();
        if (WavRecorder* recorder = recorder_.load(std::memory_order_acquire)) recorder->Drain();
        const bool toWorklet = path_ != kScriptProcessor;
        if (toWorklet) SyncRecording();
        if (!accounted_) Account();
        tp_web_audio_send_frame(commands_.data(), int(commands_.size() / 4), int(std::min<int64_t>(skip_, 1 << 30)),
                                played_ ? 1 : 0, toWorklet ? 1 : 0);
        commands_.clear();
        skip_ = 0;
        played_ = false;
        accounted_ = false;
    }

    // Mixer::CommandSink: while the worklet plays (or loads), every command goes to it.
    bool Take(int slot, const std::shared_ptr<const AudioClip>& clip, float volume, float rate) override {
        if (!accounted_) Account();  // the time before the command comes first
        if (clip) played_ = true;
        if (path_ == kScriptProcessor) return false;
        commands_.insert(commands_.end(), {float(slot), float(clip ? ClipId(clip) : -1), volume, rate});
        return true;
    }
    bool TakeDamp(int slot, float seconds) override {
        if (!accounted_) Account();
        if (path_ == kScriptProcessor) return false;
        commands_.insert(commands_.end(), {float(slot), float(kDampCommand), seconds, 0.0f});
        return true;
    }

    // `frames` stereo frames at the context's rate into `out`, from the ScriptProcessor.
    void Pull(float* out, int frames) {
        if (!running_ || path_ != kScriptProcessor) {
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

    // A block the worklet rendered, to the recorder.
    void Capture(const float* stereo, int frames) {
        if (WavRecorder* recorder = recorder_.load(std::memory_order_acquire)) {
            recorder->Capture(stereo, frames);
            recorder->Drain();
        }
    }

    // Notes which node the page settled on, once.
    void Settle() {
        if (path_ == kScriptProcessor) return;
        const int now = tp_web_audio_path();
        if (now == 1 && path_ == kPending) {
            path_ = kWorklet;
            if (log_)
                log_(std::string("audio: AudioWorklet, the mix in 128-frame quanta on the audio thread; ") +
                     (tp_web_audio_commands_shared()
                          ? "commands through a shared ring, read every quantum"
                          : "commands by message (the page is not cross-origin isolated)"));
        } else if (now == 2) {
            // What the worklet had is gone with it; the voices go on here.
            const bool hadWorklet = path_ == kWorklet;
            path_ = kScriptProcessor;
            commands_.clear();
            clipIds_.clear();
            clips_.clear();
            recordingSent_ = false;
            char reason[256];
            tp_web_audio_reason(reason, sizeof reason);
            if (log_)
                log_(std::string("audio: ScriptProcessor, the mix on the main thread in ") + std::to_string(frames_) +
                     "-frame buffers (" + reason + (hadWorklet ? "; the notes it had are lost" : "") + ")");
        }
    }

private:
    // Once per frame, before its first command: while the context is suspended, the last
    // kHoldSeconds of play wait for it and older time is mixed unheard (here, or by the worklet
    // before this frame's commands). The page's own clock measures the time, so that a frame's
    // notes come after the time that went before them.
    void Account() {
        accounted_ = true;
        const double now = emscripten_get_now() / 1000.0;
        const double elapsed = lastAccount_ > 0 ? std::max(now - lastAccount_, 0.0) : 0.0;
        lastAccount_ = now;
        if (!running_ || tp_web_audio_running()) {
            held_ = 0;
            carry_ = 0;
            return;
        }
        held_ += elapsed;
        if (held_ <= kHoldSeconds) return;
        // After a long wait every note has ended: mixing more than kMaxSkipSeconds changes nothing.
        const double owed = std::min(held_ - kHoldSeconds, kMaxSkipSeconds) * mixer_.sampleRate() + carry_;
        held_ = kHoldSeconds;
        const auto frames = int64_t(std::floor(owed));
        carry_ = owed - double(frames);
        if (path_ != kScriptProcessor) {
            skip_ += frames;
            return;
        }
        float scratch[2 * kChunkFrames];
        for (int64_t left = frames; left > 0; left -= kChunkFrames)
            mixer_.Mix(scratch, int(std::min<int64_t>(left, kChunkFrames)));
    }

    int ClipId(const std::shared_ptr<const AudioClip>& clip) {
        auto found = clipIds_.find(clip.get());
        if (found != clipIds_.end()) return found->second;
        const int id = int(clips_.size());
        clips_.push_back(clip);  // held, so that no other clip takes its address and id
        clipIds_.emplace(clip.get(), id);
        if (clip->frameCount() > 0)
            tp_web_audio_send_clip(id, clip->samples.data(), int(clip->samples.size()), clip->channels, clip->sampleRate);
        return id;
    }

    void SyncRecording() {
        const bool want = recorder_.load(std::memory_order_acquire) != nullptr && running_;
        if (want == recordingSent_) return;
        recordingSent_ = want;
        tp_web_audio_set_recording(want ? 1 : 0);
    }

    void Mix(float* out, int frames) {
        mixer_.Mix(out, frames);
        // The page has one thread, so the take can grow here: it keeps recording while the
        // page is hidden and no frame drains the ring.
        Capture(out, frames);
    }

    Mixer& mixer_;
    AudioLogFn log_;
    int frames_;
    std::vector<float> pull_;  // shared with the page's nodes
    int contextRate_ = 0;
    bool running_ = false;
    Path path_ = kPending;
    double held_ = 0;         // seconds a suspended context has kept waiting
    double carry_ = 0;        // fraction of a frame owed to the next skip
    double lastAccount_ = 0;  // page clock, seconds
    bool accounted_ = false;  // this frame's time is counted
    int64_t skip_ = 0;        // frames for the worklet to mix unheard before this frame's commands
    // Worklet path: this frame's commands, the clips sent so far (id = index).
    std::vector<float> commands_;
    bool played_ = false;
    std::vector<std::shared_ptr<const AudioClip>> clips_;
    std::unordered_map<const AudioClip*, int> clipIds_;
    bool recordingSent_ = false;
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
    output->SetLog(log);
    if (log)
        log("audio: Web Audio at " + std::to_string(rate) + " Hz" +
            (rate == mixer.sampleRate() ? std::string() : " (mix resampled from " + std::to_string(mixer.sampleRate()) + " Hz)") +
            "; starts on the first tap, click or key");
    output->Settle();
    return output;
}

}  // namespace tp

// Called by the page's ScriptProcessorNode for every buffer it plays.
extern "C" EMSCRIPTEN_KEEPALIVE void tp_web_audio_pull(float* out, int frames) {
    if (tp::active) tp::active->Pull(out, frames);
    else std::fill(out, out + 2 * frames, 0.0f);
}

// Called with each block the worklet rendered while recording.
extern "C" EMSCRIPTEN_KEEPALIVE void tp_web_audio_capture(const float* stereo, int frames) {
    if (tp::active) tp::active->Capture(stereo, frames);
}
