#include "platform/audio/mixer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <random>
#include <thread>
#include <vector>

#include "tests/platform/audio/audio_test_util.h"

namespace tp {
namespace {

using testing::MakeClip;
using testing::Tone;

std::vector<float> MixFrames(Mixer& mixer, int frames) {
    std::vector<float> out(size_t(frames) * 2);
    mixer.Mix(out.data(), frames);
    return out;
}

float LargestStep(const std::vector<float>& stereo, float previousLeft) {
    float largest = 0;
    for (size_t i = 0; i < stereo.size(); i += 2) {
        largest = std::max(largest, std::fabs(stereo[i] - previousLeft));
        previousLeft = stereo[i];
    }
    return largest;
}

TEST(Mixer, RestartFadesTheOldPlaybackWhileTheNewOneStartsAtOnce) {
    Mixer mixer;
    const Mixer::VoiceId voice = mixer.CreateVoice();
    // 1 kHz: after 300 frames (6.25 cycles) the old playback sits on its peak, where cutting
    // it would jump by all it contributes. The amplitude keeps the two overlapping playbacks
    // below the limiter's threshold, so what is measured is the fade alone.
    const float amplitude = 0.6f;
    const auto tone = Tone(1000, amplitude, 1.0);
    mixer.Play(voice, tone);
    const std::vector<float> before = MixFrames(mixer, 300);
    const float peak = before[2 * 299];
    ASSERT_NEAR(peak, amplitude * Mixer::kHeadroom, 1e-2f);
    ASSERT_LT(2 * amplitude * Mixer::kHeadroom, Mixer::kLimiterThreshold);

    mixer.Play(voice, tone);
    const std::vector<float> after = MixFrames(mixer, 512);

    // The tone itself moves at most 2*pi*1000/48000 of its amplitude per frame; the two
    // overlapping playbacks may at most add their slopes.
    const float naturalStep = float(2 * std::numbers::pi * 1000 / 48000) * amplitude * Mixer::kHeadroom;
    EXPECT_LT(LargestStep(after, peak), 2.1f * naturalStep);
    EXPECT_GT(after[0], 0.9f * peak) << "the old playback was cut, not faded";

    // Once the fade is over only the new playback is left, running from its own sample 0.
    const int fadeFrames = int(std::ceil(Mixer::kRestartFadeSeconds * 48000));
    for (int i = fadeFrames + 1; i < 512; i++)
        ASSERT_NEAR(after[2 * i], tone->Sample(size_t(i)) * Mixer::kHeadroom, 1e-6f) << "frame " << i;
    EXPECT_EQ(mixer.activeVoices(), 1);
}

TEST(Mixer, PlayStartsAtTheClipsFirstSampleInTheNextMix) {
    struct Case {
        const char* name;
        int channels;
        bool voiceAlreadySounding;  // restart path vs. a fresh voice
        float volume;
    };
    const Case cases[] = {
        {"mono, fresh voice", 1, false, 1.0f},
        {"mono, restart", 1, true, 1.0f},
        {"stereo, restart", 2, true, 1.0f},
        {"mono, half volume", 1, false, 0.5f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Mixer mixer;
        const Mixer::VoiceId voice = mixer.CreateVoice();
        if (c.voiceAlreadySounding) {
            // A silent clip keeps the voice sounding without adding to the output.
            mixer.Play(voice, MakeClip(std::vector<float>(48000, 0.0f)));
            MixFrames(mixer, 1000);
            ASSERT_EQ(mixer.activeVoices(), 1);
        }
        constexpr int kFrames = 256;
        std::vector<float> ramp(size_t(kFrames * c.channels));
        for (size_t i = 0; i < ramp.size(); i++) ramp[i] = 0.2f + 0.5f * float(i) / float(ramp.size());
        auto clip = MakeClip(ramp, 48000, c.channels);
        mixer.Play(voice, clip, c.volume);

        const std::vector<float> out = MixFrames(mixer, kFrames);
        const float gain = c.volume * Mixer::kHeadroom;
        for (int i = 0; i < kFrames; i++) {
            const float left = clip->Sample(size_t(i * c.channels));
            const float right = clip->Sample(size_t(i * c.channels + c.channels - 1));
            ASSERT_FLOAT_EQ(out[2 * i], left * gain) << "frame " << i;
            ASSERT_FLOAT_EQ(out[2 * i + 1], right * gain) << "frame " << i;
        }
    }
}

TEST(Mixer, ResamplesOtherRatesLinearlyAndKeepsTheDuration) {
    for (const int rate : {24000, 44100, 96000}) {
        SCOPED_TRACE(rate);
        // A ramp is reproduced exactly by linear interpolation, so any output frame can be
        // predicted from its source position.
        const int n = rate / 10;  // 0.1 s
        std::vector<float> ramp(static_cast<size_t>(n));
        for (int i = 0; i < n; i++) ramp[size_t(i)] = 0.1f + 0.5f * float(i) / float(n);
        Mixer mixer;
        mixer.Play(mixer.CreateVoice(), MakeClip(ramp, rate));
        const std::vector<float> out = MixFrames(mixer, 6000);

        int sounding = 0;
        for (size_t i = 0; i < out.size(); i += 2) sounding += out[i] != 0.0f;
        EXPECT_NEAR(sounding, 4800, 1);
        for (const int k : {0, 1, 777, 2400, 4700}) {
            const double source = double(k) * rate / 48000;
            const float expected = (0.1f + 0.5f * float(source / n)) * Mixer::kHeadroom;
            EXPECT_NEAR(out[2 * size_t(k)], expected, AudioClip::kStep) << "frame " << k;  // 16-bit clip
        }
    }
}

// Frequency of the left channel from its rising zero crossings (interpolated), skipping the
// first `skip` frames.
double MeasuredHz(const std::vector<float>& stereo, int skip = 0) {
    double first = -1, last = -1;
    int cycles = -1;
    for (size_t i = size_t(skip) + 1; 2 * i < stereo.size(); i++) {
        const float a = stereo[2 * (i - 1)], b = stereo[2 * i];
        if (a < 0 && b >= 0) {
            const double at = double(i - 1) + double(-a / (b - a));
            if (first < 0) first = at;
            last = at;
            cycles++;
        }
    }
    return cycles > 0 ? cycles * 48000.0 / (last - first) : 0;
}

TEST(Mixer, PlaysAtTheRateAskedWithTheClipsOwnRateTakenIntoAccount) {
    struct Case {
        int clipRate;
        float rate;
        double expectedHz;
        int frames;  // the rate sets how long the clip lasts
    };
    // A 1 kHz sine of one second (recorded at `clipRate`); rates beyond the limits are clamped.
    const Case cases[] = {
        {48000, 0.8f, 800, 60000},   {48000, 1.1224620f, 1122.462, 42763}, {48000, 1.25f, 1250, 38400},
        {44100, 1.0f, 1000, 48000},  {44100, 0.9f, 900, 53333},            {48000, 9.0f, 4000, 12000},
        {48000, 0.01f, 250, 192000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.clipRate << " Hz clip at rate " << c.rate);
        std::vector<float> s(size_t(c.clipRate));
        for (size_t i = 0; i < s.size(); i++) s[i] = 0.5f * float(std::sin(2 * std::numbers::pi * 1000 * double(i) / c.clipRate));
        Mixer mixer;
        mixer.Play(mixer.CreateVoice(), MakeClip(s, c.clipRate), 1.0f, c.rate);
        const std::vector<float> out = MixFrames(mixer, c.frames + 200);
        EXPECT_NEAR(MeasuredHz(std::vector<float>(out.begin(), out.begin() + 2 * (c.frames - 100))), c.expectedHz,
                    c.expectedHz * 2e-4);
        int sounding = 0;  // up to the last frame that is not silent
        for (size_t i = 0; i < out.size(); i += 2)
            if (out[i] != 0.0f) sounding = int(i / 2) + 1;
        EXPECT_NEAR(sounding, c.frames, 2);
        // Linear interpolation of a well-sampled sine keeps its level.
        const float peak = *std::max_element(out.begin(), out.end());
        EXPECT_NEAR(peak, 0.5f * Mixer::kHeadroom, 0.01f);
    }
}

TEST(Mixer, RateOneCopiesTheClipSampleForSample) {
    const auto tone = Tone(440, 0.5f, 0.05);
    for (const float rate : {1.0f, std::nanf("")}) {  // NaN is taken as 1
        Mixer mixer;
        mixer.Play(mixer.CreateVoice(), tone, 1.0f, rate);
        const std::vector<float> out = MixFrames(mixer, tone->frameCount());
        for (int i = 0; i < tone->frameCount(); i++)
            ASSERT_EQ(out[2 * size_t(i)], float(tone->samples[size_t(i)]) * AudioClip::kStep * Mixer::kHeadroom) << i;
    }
}

// Level of the left channel in dB over `frames` from `from`, relative to `reference` (RMS).
double WindowDb(const std::vector<float>& stereo, int from, int frames, double reference) {
    double sum = 0;
    for (int i = from; i < from + frames; i++) sum += double(stereo[2 * size_t(i)]) * stereo[2 * size_t(i)];
    return 20 * std::log10(std::sqrt(sum / frames) / reference + 1e-30);
}

TEST(Mixer, DampFallsExponentiallyToMinusSixtyDecibelsThenTheVoiceEnds) {
    for (const float seconds : {0.05f, 0.3f, 1.0f}) {
        SCOPED_TRACE(seconds);
        Mixer mixer;
        const Mixer::VoiceId voice = mixer.CreateVoice();
        mixer.Play(voice, Tone(1000, 0.5f, 3.0));
        MixFrames(mixer, 4800);
        mixer.Damp(voice, seconds);
        const int damp = int(seconds * 48000);
        const std::vector<float> out = MixFrames(mixer, damp + 4800);
        const double reference = 0.5 * Mixer::kHeadroom / std::sqrt(2.0);
        // Whole 1 kHz cycles (48 frames) around each point of the fall.
        for (const double at : {0.25, 0.5, 0.75}) {
            const int centre = int(at * damp);
            EXPECT_NEAR(WindowDb(out, centre - 24, 48, reference), -60 * at, 0.7) << "at " << at << " of the fall";
        }
        // Silent from -60 dB on (within the rounding of the per-frame fall), and the voice no
        // longer sounds.
        for (int i = damp + damp / 1000 + 2; i < damp + 4800; i++) ASSERT_EQ(out[2 * size_t(i)], 0.0f) << "frame " << i;
        EXPECT_EQ(mixer.activeVoices(), 0);
    }
}

TEST(Mixer, PlayAfterDampStartsNormally) {
    const auto tone = Tone(1000, 0.5f, 1.0);
    struct Case {
        const char* name;
        int framesBetween;  // between the damp and the next play: 0 = same batch
    };
    for (const Case c : {Case{"same batch", 0}, Case{"mid-fall", 2400}, Case{"after the end", 9600}}) {
        SCOPED_TRACE(c.name);
        Mixer mixer;
        const Mixer::VoiceId voice = mixer.CreateVoice();
        mixer.Play(voice, tone);
        MixFrames(mixer, 480);
        mixer.Damp(voice, 0.1f);
        if (c.framesBetween) MixFrames(mixer, c.framesBetween);
        mixer.Play(voice, tone);
        const std::vector<float> out = MixFrames(mixer, 4800);
        // After the restart fade of whatever was left, the new note at its full level from sample 0.
        const int fadeFrames = int(std::ceil(Mixer::kRestartFadeSeconds * 48000));
        for (int i = fadeFrames + 1; i < 4800; i++)
            ASSERT_NEAR(out[2 * size_t(i)], tone->Sample(size_t(i)) * Mixer::kHeadroom, 1e-6f) << "frame " << i;
    }
    // A damp on a silent voice, a released one or no voice at all changes nothing.
    Mixer mixer;
    const Mixer::VoiceId idle = mixer.CreateVoice(), gone = mixer.CreateVoice();
    mixer.ReleaseVoice(gone);
    mixer.Damp(idle, 0.1f);
    mixer.Damp(gone, 0.1f);
    mixer.Damp(Mixer::kInvalidVoice, 0.1f);
    mixer.Play(idle, tone);
    const std::vector<float> out = MixFrames(mixer, 480);
    for (int i = 0; i < 480; i++) ASSERT_EQ(out[2 * size_t(i)], tone->Sample(size_t(i)) * Mixer::kHeadroom) << i;
}

TEST(Mixer, EightyEightLoudVoicesStayWithinFullScaleAndStayAudible) {
    Mixer mixer;
    std::vector<Mixer::VoiceId> voices;
    for (int key = 0; key < 88; key++) {
        voices.push_back(mixer.CreateVoice());
        // Full-scale tones at the piano's pitches; half start at their peak so the chord's first
        // frame is the worst case for the limiter's attack.
        const double hz = 27.5 * std::pow(2.0, key / 12.0);
        mixer.Play(voices.back(), Tone(hz, 1.0f, 1.0, key % 2 == 0), 1.0f);
    }
    double energy = 0;
    float peak = 0;
    int frames = 0;
    for (int block = 0; block < 150; block++) {  // 0.8 s
        const std::vector<float> out = MixFrames(mixer, 256);
        for (const float s : out) {
            ASSERT_TRUE(std::isfinite(s));
            ASSERT_LE(std::fabs(s), 1.0f);
            energy += double(s) * s;
            peak = std::max(peak, std::fabs(s));
        }
        frames += 256;
        if (block == 0) {
            EXPECT_EQ(mixer.activeVoices(), 88);
            EXPECT_LT(mixer.limiterGain(), 0.5f);
        }
    }
    EXPECT_GT(std::sqrt(energy / (2.0 * frames)), 0.2);
    EXPECT_GT(peak, 0.8f);
}

TEST(Mixer, VoicesStopWhenTheirClipEndsOrTheyAreReleased) {
    Mixer mixer;
    const Mixer::VoiceId a = mixer.CreateVoice();
    const Mixer::VoiceId b = mixer.CreateVoice();
    mixer.Play(a, Tone(440, 0.5f, 0.01));  // 480 frames
    mixer.Play(b, Tone(440, 0.5f, 1.0));
    MixFrames(mixer, 256);
    EXPECT_EQ(mixer.activeVoices(), 2);
    MixFrames(mixer, 256);
    EXPECT_EQ(mixer.activeVoices(), 1) << "a finished its clip";

    mixer.ReleaseVoice(b);
    mixer.Play(b, Tone(440, 0.5f, 1.0));  // stale id: ignored
    MixFrames(mixer, 256);                // the release fade (192 frames) ends here
    EXPECT_EQ(mixer.activeVoices(), 0);
    const std::vector<float> out = MixFrames(mixer, 256);
    EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](float s) { return s == 0.0f; }));

    // Every slot can be taken, and a reused slot gets a new id.
    std::vector<Mixer::VoiceId> ids;
    for (Mixer::VoiceId id; (id = mixer.CreateVoice()) != Mixer::kInvalidVoice;) ids.push_back(id);
    EXPECT_EQ(int(ids.size()), Mixer::kMaxVoices - 1);  // `a` is still held
    EXPECT_EQ(std::count(ids.begin(), ids.end(), b), 0);
}

TEST(Mixer, KeepsClipsAliveOnlyWhileTheMixReadsThem) {
    Mixer mixer;
    const Mixer::VoiceId voice = mixer.CreateVoice();
    auto first = Tone(440, 0.5f, 1.0);
    const std::weak_ptr<const AudioClip> watch = first;
    mixer.Play(voice, std::move(first));
    MixFrames(mixer, 256);
    EXPECT_FALSE(watch.expired());

    const auto second = Tone(220, 0.5f, 1.0);
    mixer.Play(voice, second);
    EXPECT_FALSE(watch.expired()) << "the restart is not mixed yet";
    MixFrames(mixer, 64);  // restart consumed, the old playback still fading
    mixer.Play(voice, second);
    EXPECT_FALSE(watch.expired()) << "freed while still fading out";
    MixFrames(mixer, 256);  // the fade completes within this buffer
    mixer.Play(voice, second);
    EXPECT_TRUE(watch.expired());
}

TEST(Mixer, RestartsFasterThanTheFadeStayBounded) {
    // Every voice restarting every 32 frames leaves ~6 tails each: more than the playback pool,
    // so the quietest tails are cut.
    Mixer mixer;
    std::vector<Mixer::VoiceId> voices;
    for (int i = 0; i < Mixer::kMaxVoices; i++) voices.push_back(mixer.CreateVoice());
    const auto tone = Tone(440, 1.0f, 0.5, true);
    for (int block = 0; block < 100; block++) {
        for (const Mixer::VoiceId v : voices) mixer.Play(v, tone);
        for (const float s : MixFrames(mixer, 32)) ASSERT_LE(std::fabs(s), 1.0f);
        ASSERT_LE(mixer.activeVoices(), Mixer::kMaxVoices);
    }
    EXPECT_EQ(mixer.activeVoices(), Mixer::kMaxVoices);
}

TEST(Mixer, PlayFromTheMainThreadWhileAnotherThreadMixes) {
    Mixer mixer;
    std::vector<Mixer::VoiceId> voices;
    for (int i = 0; i < 88; i++) voices.push_back(mixer.CreateVoice());
    std::vector<std::weak_ptr<const AudioClip>> watched;

    std::atomic<bool> done{false};
    std::atomic<bool> outOfRange{false};
    std::thread audio([&] {
        std::vector<float> out(512);
        while (!done.load()) {
            mixer.Mix(out.data(), 256);
            for (const float s : out)
                if (!(std::fabs(s) <= 1.0f)) outOfRange = true;
        }
    });
    std::mt19937 random(7);
    for (int i = 0; i < 20000; i++) {
        auto clip = Tone(100 + double(random() % 2000), 1.0f, 0.005 + double(random() % 20) / 1000);
        if (i % 1000 == 0) watched.push_back(clip);
        mixer.Play(voices[random() % voices.size()], std::move(clip), 0.5f + float(random() % 100) / 100);
    }
    for (const Mixer::VoiceId v : voices) mixer.Stop(v);
    const int64_t stopAt = mixer.mixedFrames();
    while (mixer.mixedFrames() < stopAt + 4096) std::this_thread::yield();
    done = true;
    audio.join();

    EXPECT_FALSE(outOfRange.load());
    EXPECT_EQ(mixer.activeVoices(), 0);
    mixer.Play(voices[0], nullptr);  // lets the mixer release what it no longer reads
    for (const auto& w : watched) EXPECT_TRUE(w.expired());
}

}  // namespace
}  // namespace tp
