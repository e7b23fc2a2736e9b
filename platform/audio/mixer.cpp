#include "platform/audio/mixer.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstring>
#include <vector>

namespace tp {
namespace {

constexpr int kMaxPlaybacks = Mixer::kMaxVoices * 2;  // a current playback and a fading tail each
constexpr uint32_t kQueueSize = 4096;                  // commands; power of two
constexpr size_t kMaxPending = 16384;                  // main-side overflow while the queue is full
constexpr uint64_t kOne = uint64_t(1) << 32;           // 1.0 in 32.32 fixed point
constexpr int kSlotBits = 8;                           // kMaxVoices == 1 << kSlotBits
constexpr uint32_t kMaxGeneration = 1u << 22;
static_assert(Mixer::kMaxVoices == 1 << kSlotBits);
// Mix shares these with the main thread and must never take a lock.
static_assert(std::atomic<uint64_t>::is_always_lock_free && std::atomic<int64_t>::is_always_lock_free);
static_assert(std::atomic<float>::is_always_lock_free && std::atomic<const AudioClip*>::is_always_lock_free);

struct Command {
    const AudioClip* clip;  // null: stop (or a damp)
    float volume;
    float rate;
    float dampSeconds;      // > 0: a damp of what the slot plays; clip, volume and rate unused
    int32_t slot;
    uint64_t seq;           // increases by one per command, in queue order
};

// Single producer (main thread), single consumer (Mix).
class CommandQueue {
public:
    bool Push(const Command& command) {
        const uint32_t head = head_.load(std::memory_order_relaxed);
        if (head - tail_.load(std::memory_order_acquire) == kQueueSize) return false;
        items_[head & (kQueueSize - 1)] = command;
        head_.store(head + 1, std::memory_order_release);
        return true;
    }
    bool Pop(Command* command) {
        const uint32_t tail = tail_.load(std::memory_order_relaxed);
        if (tail == head_.load(std::memory_order_acquire)) return false;
        *command = items_[tail & (kQueueSize - 1)];
        tail_.store(tail + 1, std::memory_order_release);
        return true;
    }

private:
    alignas(64) std::atomic<uint32_t> head_{0};
    alignas(64) std::atomic<uint32_t> tail_{0};
    Command items_[kQueueSize];
};

// One clip sounding on one voice. Owned by the Mix thread.
struct Playback {
    const AudioClip* clip = nullptr;  // null: slot free
    uint64_t pos = 0;                 // source frame, 32.32 fixed point
    uint64_t step = kOne;             // source frames per output frame, 32.32
    float gain = 0;                   // volume * kHeadroom
    float fade = 1;                   // 1 while playing; ramps to 0 once fading
    float level = 1;                  // damp envelope: 1 until damped, then falls by `fall` a frame
    float fall = 1;
    bool fading = false;
    bool damped = false;
    int32_t slot = -1;
};

// The frames of one playback's span: `count` output frames from source position `pos`, gain `g`
// moving by `dg` a frame (the restart fade) and, when damped, times `level` falling by `fall`.
// Undamped the products are exactly those of gain alone.
template <bool kDamped>
void RenderSpan(const AudioClip& clip, uint64_t pos, uint64_t step, float* out, int64_t count, float g, float dg,
                float& level, float fall) {
    const int16_t* src = clip.samples.data();
    const int64_t n = clip.frameCount();
    const int channels = clip.channels;
    const auto value = [](int16_t v) { return float(v) * AudioClip::kStep; };
    float lv = level;
    const auto gain = [&] { return kDamped ? g * lv : g; };
    if (step == kOne) {
        const int16_t* s = src + (pos >> 32) * channels;
        if (channels == 1) {
            for (int64_t i = 0; i < count; i++, g += dg) {
                const float v = value(s[i]) * gain();
                out[2 * i] += v;
                out[2 * i + 1] += v;
                if constexpr (kDamped) lv *= fall;
            }
        } else {
            for (int64_t i = 0; i < count; i++, g += dg) {
                const float gi = gain();
                out[2 * i] += value(s[2 * i]) * gi;
                out[2 * i + 1] += value(s[2 * i + 1]) * gi;
                if constexpr (kDamped) lv *= fall;
            }
        }
    } else {
        for (int64_t i = 0; i < count; i++, g += dg, pos += step) {
            const int64_t k = int64_t(pos >> 32);
            const float t = float(pos & (kOne - 1)) * (1.0f / float(kOne));
            const int64_t k1 = k + 1 < n ? k + 1 : k;
            const float gi = gain();
            if (channels == 1) {
                const float a = value(src[k]), b = value(src[k1]);
                const float v = (a + (b - a) * t) * gi;
                out[2 * i] += v;
                out[2 * i + 1] += v;
            } else {
                const int16_t* a = src + 2 * k;
                const int16_t* b = src + 2 * k1;
                const float a0 = value(a[0]), a1 = value(a[1]);
                out[2 * i] += (a0 + (value(b[0]) - a0) * t) * gi;
                out[2 * i + 1] += (a1 + (value(b[1]) - a1) * t) * gi;
            }
            if constexpr (kDamped) lv *= fall;
        }
    }
    level = lv;
}

float SoftKnee(float x) {
    constexpr float t = Mixer::kLimiterThreshold;
    constexpr float room = 1.0f - t;
    const float a = std::fabs(x);
    if (a <= t) return x;
    const float y = t + room * std::tanh((a - t) / room);
    return std::copysign(std::min(y, 1.0f), x);
}

}  // namespace

struct Mixer::Impl {
    int sampleRate = kDefaultSampleRate;
    float fadeStep = 1;       // fade decrement per output frame
    float attackCoeff = 0;    // per-frame smoothing toward a lower limiter gain
    float releaseCoeff = 0;   // per-frame smoothing toward a higher limiter gain

    // --- Main thread ---
    struct VoiceSlot {
        bool used = false;
        uint32_t generation = 1;
        std::shared_ptr<const AudioClip> clip;  // last clip sent to the voice
    };
    struct Retired {
        std::shared_ptr<const AudioClip> clip;
        uint64_t seq;  // the clip may be read by Mix until this command is consumed
    };
    VoiceSlot voices[kMaxVoices];
    std::vector<Retired> retired;
    std::vector<Command> pending;  // commands that did not fit in the queue, oldest first
    uint64_t nextSeq = 1;
    uint64_t collectedSeq = 0;
    CommandSink* sink = nullptr;

    // --- Shared ---
    CommandQueue queue;
    std::atomic<uint64_t> consumedSeq{0};
    std::atomic<const AudioClip*> published[kMaxPlaybacks];  // clip each playback reads
    std::atomic<int> activeVoices{0};
    std::atomic<int64_t> mixedFrames{0};
    std::atomic<float> limiterGain{1};

    // --- Mix thread ---
    Playback playbacks[kMaxPlaybacks];
    int current[kMaxVoices];      // playback index per voice, -1 if none
    int16_t live[kMaxVoices];     // playbacks sounding per voice
    int active = 0;               // voices with live > 0
    int freeList[kMaxPlaybacks];  // unused playback indices, a stack
    int freeCount = 0;
    float env = 1;                // limiter gain
    uint64_t lastSeq = 0;

    int Resolve(VoiceId id) const {
        if (id < 0) return -1;
        const int slot = id & (kMaxVoices - 1);
        const uint32_t generation = uint32_t(id) >> kSlotBits;
        return voices[slot].used && voices[slot].generation == generation ? slot : -1;
    }

    void Send(int slot, std::shared_ptr<const AudioClip> clip, float volume, float rate) {
        if (sink && sink->Take(slot, clip, volume, rate)) return;
        Collect();
        const Command command{clip.get(), volume, rate, 0, slot, nextSeq++};
        VoiceSlot& v = voices[slot];
        if (v.clip) Retire(std::move(v.clip), command.seq);
        v.clip = std::move(clip);
        Queue(command);
    }

    void SendDamp(int slot, float seconds) {
        if (sink && sink->TakeDamp(slot, seconds)) return;
        Collect();
        Queue({nullptr, 0, 1, seconds, slot, nextSeq++});
    }

    void Queue(const Command& command) {
        FlushPending();
        if (!pending.empty() || !queue.Push(command)) {
            if (pending.size() < kMaxPending) pending.push_back(command);
        }
    }

    void FlushPending() {
        size_t sent = 0;
        while (sent < pending.size() && queue.Push(pending[sent])) sent++;
        pending.erase(pending.begin(), pending.begin() + sent);
    }

    void Retire(std::shared_ptr<const AudioClip> clip, uint64_t seq) {
        for (Retired& r : retired) {
            if (r.clip == clip) {
                r.seq = std::max(r.seq, seq);
                return;
            }
        }
        retired.push_back({std::move(clip), seq});
    }

    // Drops retired clips that Mix has stopped reading. Runs at most once per consumed batch.
    void Collect() {
        const uint64_t consumed = consumedSeq.load(std::memory_order_acquire);
        if (consumed == collectedSeq || retired.empty()) return;
        collectedSeq = consumed;
        std::array<const AudioClip*, kMaxPlaybacks> inUse;
        for (int i = 0; i < kMaxPlaybacks; i++) inUse[i] = published[i].load(std::memory_order_acquire);
        std::sort(inUse.begin(), inUse.end());
        for (size_t i = 0; i < retired.size();) {
            const Retired& r = retired[i];
            if (r.seq <= consumed && !std::binary_search(inUse.begin(), inUse.end(), r.clip.get())) {
                retired[i] = std::move(retired.back());
                retired.pop_back();
            } else {
                i++;
            }
        }
    }

    // --- Mix thread ---
    void AddLive(int slot) {
        if (live[slot]++ == 0) active++;
    }

    void End(int index) {
        Playback& p = playbacks[index];
        published[index].store(nullptr, std::memory_order_release);
        if (--live[p.slot] == 0) active--;
        if (current[p.slot] == index) current[p.slot] = -1;
        p.clip = nullptr;
        freeList[freeCount++] = index;
    }

    int AllocPlayback() {
        if (freeCount == 0) {
            // Only when voices restart faster than their tails fade: cut the quietest tail.
            int quietest = -1;
            for (int i = 0; i < kMaxPlaybacks; i++) {
                const Playback& p = playbacks[i];
                if (p.fading && (quietest < 0 || p.fade < playbacks[quietest].fade)) quietest = i;
            }
            End(quietest);
        }
        return freeList[--freeCount];
    }

    // Every playback of the slot, its fading tails too, falls to kDampFloor in `seconds`.
    void DampSlot(int slot, float seconds) {
        if (live[slot] == 0) return;
        const float fall = float(std::exp(std::log(double(kDampFloor)) / (double(seconds) * sampleRate)));
        for (Playback& p : playbacks) {
            if (!p.clip || p.slot != slot) continue;
            p.damped = true;
            p.fall = fall;
        }
    }

    void Start(const Command& command) {
        const int slot = command.slot;
        if (command.dampSeconds > 0) {
            DampSlot(slot, command.dampSeconds);
            return;
        }
        if (current[slot] >= 0) {
            playbacks[current[slot]].fading = true;
            current[slot] = -1;
        }
        const AudioClip* clip = command.clip;
        if (!clip || clip->frameCount() <= 0 || clip->sampleRate <= 0 ||
            (clip->channels != 1 && clip->channels != 2))
            return;
        const int index = AllocPlayback();
        Playback& p = playbacks[index];
        p.clip = clip;
        p.pos = 0;
        p.step = clip->sampleRate == sampleRate && command.rate == 1.0f
                     ? kOne
                     : uint64_t(std::llround(double(clip->sampleRate) / sampleRate * double(command.rate) * double(kOne)));
        p.gain = command.volume * kHeadroom;
        p.fade = 1;
        p.level = 1;
        p.fall = 1;
        p.fading = false;
        p.damped = false;
        p.slot = slot;
        published[index].store(clip, std::memory_order_relaxed);
        current[slot] = index;
        AddLive(slot);
    }

    void Render(int index, float* out, int frames) {
        Playback& p = playbacks[index];
        const AudioClip& clip = *p.clip;
        const int64_t n = clip.frameCount();

        // Frames this playback covers in this call.
        const uint64_t end = uint64_t(n) << 32;
        int64_t count = int64_t((end - p.pos + p.step - 1) / p.step);
        count = std::min<int64_t>(count, frames);
        float g = p.gain * p.fade;
        float dg = 0;
        if (p.fading) {
            dg = -p.gain * fadeStep;
            count = std::min<int64_t>(count, int64_t(std::ceil(p.fade / fadeStep)));
        }
        bool quiet = false;  // the damp reaches its floor within this call
        if (p.damped) {
            // Frames to the floor; the playback ends in this call only when that is within it (a
            // fall longer than one call goes on in the next).
            const double left = std::ceil(std::log(double(kDampFloor) / p.level) / std::log(double(p.fall)));
            if (left <= double(count)) {
                count = std::max<int64_t>(1, int64_t(left));
                quiet = true;
            }
            RenderSpan<true>(clip, p.pos, p.step, out, count, g, dg, p.level, p.fall);
        } else {
            RenderSpan<false>(clip, p.pos, p.step, out, count, g, dg, p.level, p.fall);
        }

        p.pos += uint64_t(count) * p.step;
        if (p.fading) p.fade -= float(count) * fadeStep;
        if (quiet || count < frames || p.pos >= end || (p.fading && p.fade <= 0)) End(index);
    }

    void Limit(float* out, int frames) {
        float e = env;
        for (int i = 0; i < frames; i++) {
            float& l = out[2 * i];
            float& r = out[2 * i + 1];
            const float peak = std::max(std::fabs(l), std::fabs(r));
            const float target = peak > kLimiterThreshold ? kLimiterThreshold / peak : 1.0f;
            e = target + (e - target) * (target < e ? attackCoeff : releaseCoeff);
            l = SoftKnee(l * e);
            r = SoftKnee(r * e);
        }
        env = e;
    }
};

Mixer::Mixer(int sampleRate) : impl_(std::make_unique<Impl>()) {
    Impl& m = *impl_;
    m.sampleRate = sampleRate > 0 ? sampleRate : kDefaultSampleRate;
    const float rate = float(m.sampleRate);
    m.fadeStep = 1.0f / std::max(1.0f, std::round(kRestartFadeSeconds * rate));
    m.attackCoeff = std::exp(-1.0f / (kLimiterAttackSeconds * rate));
    m.releaseCoeff = std::exp(-1.0f / (kLimiterReleaseSeconds * rate));
    for (auto& p : m.published) p.store(nullptr, std::memory_order_relaxed);
    std::fill(std::begin(m.current), std::end(m.current), -1);
    std::fill(std::begin(m.live), std::end(m.live), int16_t(0));
    for (int i = kMaxPlaybacks - 1; i >= 0; i--) m.freeList[m.freeCount++] = i;
    m.pending.reserve(256);
}

Mixer::~Mixer() = default;

int Mixer::sampleRate() const { return impl_->sampleRate; }

void Mixer::SetCommandSink(CommandSink* sink) { impl_->sink = sink; }

Mixer::VoiceId Mixer::CreateVoice() {
    Impl& m = *impl_;
    for (int slot = 0; slot < kMaxVoices; slot++) {
        Impl::VoiceSlot& v = m.voices[slot];
        if (v.used) continue;
        v.used = true;
        return VoiceId((v.generation << kSlotBits) | uint32_t(slot));
    }
    return kInvalidVoice;
}

int Mixer::voicesInUse() const {
    int n = 0;
    for (int slot = 0; slot < kMaxVoices; slot++) n += impl_->voices[slot].used ? 1 : 0;
    return n;
}

void Mixer::ReleaseVoice(VoiceId voice) {
    Impl& m = *impl_;
    const int slot = m.Resolve(voice);
    if (slot < 0) return;
    m.Send(slot, nullptr, 0, 1);
    Impl::VoiceSlot& v = m.voices[slot];
    v.used = false;
    v.generation = v.generation + 1 < kMaxGeneration ? v.generation + 1 : 1;
}

void Mixer::Play(VoiceId voice, std::shared_ptr<const AudioClip> clip, float volume, float rate) {
    Impl& m = *impl_;
    const int slot = m.Resolve(voice);
    if (slot < 0) return;
    if (!(volume > 0)) volume = 0;  // also catches NaN
    rate = std::isnan(rate) ? 1.0f : std::clamp(rate, kMinRate, kMaxRate);
    m.Send(slot, std::move(clip), volume, rate);
}

void Mixer::Damp(VoiceId voice, float seconds) {
    Impl& m = *impl_;
    const int slot = m.Resolve(voice);
    if (slot < 0) return;
    if (!(seconds > kRestartFadeSeconds)) seconds = kRestartFadeSeconds;  // also catches NaN
    if (seconds > 3600) seconds = 3600;
    m.SendDamp(slot, seconds);
}

void Mixer::Mix(float* stereoOut, int frames) {
    Impl& m = *impl_;
    if (frames <= 0) return;
    Command command;
    while (m.queue.Pop(&command)) {
        m.Start(command);
        m.lastSeq = command.seq;
    }
    std::memset(stereoOut, 0, sizeof(float) * 2 * size_t(frames));
    for (int i = 0; i < kMaxPlaybacks; i++)
        if (m.playbacks[i].clip) m.Render(i, stereoOut, frames);
    m.Limit(stereoOut, frames);

    m.activeVoices.store(m.active, std::memory_order_relaxed);
    m.limiterGain.store(m.env, std::memory_order_relaxed);
    m.mixedFrames.store(m.mixedFrames.load(std::memory_order_relaxed) + frames, std::memory_order_relaxed);
    m.consumedSeq.store(m.lastSeq, std::memory_order_release);
}

int Mixer::activeVoices() const { return impl_->activeVoices.load(std::memory_order_relaxed); }

int64_t Mixer::mixedFrames() const { return impl_->mixedFrames.load(std::memory_order_relaxed); }

float Mixer::limiterGain() const { return impl_->limiterGain.load(std::memory_order_relaxed); }

}  // namespace tp
