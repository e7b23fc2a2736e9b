#include "platform/audio/clip_loader.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>

#include <sched.h>

#include "tests/platform/audio/audio_test_util.h"

namespace tp {
namespace {

// Fixtures made with sox: 0.25 s of 440 Hz at half scale; the stereo one is silent on the right.
const std::string kMono = std::string(TP_AUDIO_TEST_DATA) + "/tone_48k_mono.ogg";
const std::string kStereo = std::string(TP_AUDIO_TEST_DATA) + "/tone_44k_stereo.ogg";

// Digital silence made with libvorbisenc (quality -0.1): exactly the longest recording the
// loader takes, and one sample frame more.
const std::string kAtCap = std::string(TP_AUDIO_TEST_DATA) + "/silence_48k_mono_60s.ogg";
const std::string kOverCap = std::string(TP_AUDIO_TEST_DATA) + "/silence_48k_mono_over60s.ogg";

// The Ogg page checksum: CRC-32, polynomial 0x04c11db7, not reflected, over the page with
// its checksum field zeroed.
uint32_t OggCrc(const unsigned char* data, size_t size) {
    uint32_t crc = 0;
    for (size_t i = 0; i < size; i++) {
        crc ^= uint32_t(data[i]) << 24;
        for (int bit = 0; bit < 8; bit++) crc = crc & 0x80000000u ? crc << 1 ^ 0x04c11db7u : crc << 1;
    }
    return crc;
}

// `ogg` with its last page's granule position (the stream's length in frames) set to
// `granule`, checksum fixed up, so only the claim is wrong.
std::vector<unsigned char> WithLastGranule(std::vector<unsigned char> ogg, int64_t granule) {
    size_t at = 0, last = 0;
    while (at < ogg.size()) {
        last = at;
        const size_t segments = ogg[at + 26];
        size_t length = 27 + segments;
        for (size_t i = 0; i < segments; i++) length += ogg[at + 27 + i];
        at += length;
    }
    const size_t length = at - last;
    for (int i = 0; i < 8; i++) ogg[last + 6 + size_t(i)] = (unsigned char)(uint64_t(granule) >> (8 * i));
    for (int i = 0; i < 4; i++) ogg[last + 22 + size_t(i)] = 0;
    const uint32_t crc = OggCrc(ogg.data() + last, length);
    for (int i = 0; i < 4; i++) ogg[last + 22 + size_t(i)] = (unsigned char)(crc >> (8 * i));
    return ogg;
}

struct ChannelStats {
    float peak = 0;
    double hz = 0;  // from upward zero crossings
};

ChannelStats Measure(const AudioClip& clip, int channel) {
    ChannelStats stats;
    int crossings = 0;
    float previous = 0;
    for (int i = 0; i < clip.frameCount(); i++) {
        const float s = clip.Sample(size_t(i * clip.channels + channel));
        stats.peak = std::max(stats.peak, std::fabs(s));
        crossings += previous < 0 && s >= 0;
        previous = s;
    }
    stats.hz = crossings / clip.durationSeconds();
    return stats;
}

TEST(ClipLoader, DecodesOggVorbis) {
    struct Case {
        const std::string& path;
        const char* name;
        int sampleRate, channels, frames;
    };
    const Case cases[] = {
        {kMono, "tone_48k_mono", 48000, 1, 12000},
        {kStereo, "tone_44k_stereo", 44100, 2, 11025},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const ClipLoad load = LoadClip(c.path);
        ASSERT_TRUE(load.ok()) << load.error;
        const AudioClip& clip = *load.clip;
        EXPECT_EQ(clip.name, c.name);
        EXPECT_EQ(clip.sampleRate, c.sampleRate);
        EXPECT_EQ(clip.channels, c.channels);
        EXPECT_EQ(clip.frameCount(), c.frames);

        const ChannelStats left = Measure(clip, 0);
        EXPECT_NEAR(left.peak, 0.5f, 0.05f);
        EXPECT_NEAR(left.hz, 440, 8);
        if (c.channels == 2) {
            EXPECT_LT(Measure(clip, 1).peak, 0.01f);
        }
    }
}

// Clips hold the decoder's float output rounded to the nearest 16-bit step: the fixtures,
// the lowest and the highest recording (the longest and the shortest).
TEST(ClipLoader, HoldsTheDecodedSamplesRoundedTo16Bits) {
    const std::string recordings = TP_RECORDINGS_DIR;
    for (const std::string& path : {kMono, kStereo, recordings + "/AOct0Note.ogg", recordings + "/COct8Note.ogg"}) {
        SCOPED_TRACE(path);
        std::string error;
        const std::vector<float> reference = DecodeFloatSamples(path, error);
        ASSERT_TRUE(error.empty()) << error;
        const ClipLoad load = LoadClip(path);
        ASSERT_TRUE(load.ok()) << load.error;
        ASSERT_EQ(load.clip->samples.size(), reference.size());
        float worst = 0;
        for (size_t i = 0; i < reference.size(); i++)
            worst = std::max(worst, std::fabs(load.clip->Sample(i) - reference[i]));
        EXPECT_LE(worst, 0.5f * AudioClip::kStep + 1e-7f);  // half a step, plus float rounding
    }
    std::string error;
    EXPECT_TRUE(DecodeFloatSamples("/nonexistent/key.ogg", error).empty());
    EXPECT_NE(error.find("/nonexistent/key.ogg"), std::string::npos);
}

// The default worker count follows the CPUs the process may use (as `taskset` sets them).
TEST(ClipLoader, DecodeWorkersCountTheCpusThisProcessMayUse) {
    cpu_set_t all;
    ASSERT_EQ(sched_getaffinity(0, sizeof(all), &all), 0);
    EXPECT_EQ(DefaultDecodeThreads(), CPU_COUNT(&all));
    cpu_set_t one;
    CPU_ZERO(&one);
    for (int cpu = 0; cpu < CPU_SETSIZE; cpu++)
        if (CPU_ISSET(cpu, &all)) {
            CPU_SET(cpu, &one);
            break;
        }
    ASSERT_EQ(sched_setaffinity(0, sizeof(one), &one), 0);
    const int narrowed = DefaultDecodeThreads();
    // Decoding still works on the narrowed set.
    const bool decoded = LoadClips({kMono, kStereo}).Wait()[1].ok();
    ASSERT_EQ(sched_setaffinity(0, sizeof(all), &all), 0);
    EXPECT_EQ(narrowed, 1);
    EXPECT_TRUE(decoded);
}

TEST(ClipLoader, FailuresNameTheFileAndTheProblem) {
    testing::TempDir dir;
    const std::vector<unsigned char> ogg = testing::ReadBytes(kMono);
    ASSERT_GT(ogg.size(), 1000u);
    testing::WriteBytes(dir / "text.ogg", {'h', 'e', 'l', 'l', 'o', '\n'});
    testing::WriteBytes(dir / "empty.ogg", {});
    testing::WriteBytes(dir / "cut.ogg", std::vector<unsigned char>(ogg.begin(), ogg.begin() + 100));
    testing::WriteBytes(dir / "cut-audio.ogg", std::vector<unsigned char>(ogg.begin(), ogg.begin() + 3 * ogg.size() / 4));
    std::vector<unsigned char> garbled = ogg;
    for (size_t i = 40; i < garbled.size(); i++) garbled[i] = (unsigned char)(i * 37);
    testing::WriteBytes(dir / "garbled.ogg", garbled);
    ASSERT_EQ(::mkfifo((dir / "fifo.ogg").c_str(), 0600), 0);

    struct Case {
        std::string path;
        const char* problem;
    };
    const Case cases[] = {
        {dir / "missing.ogg", "No such file"},
        {dir / "text.ogg", "not an Ogg Vorbis file"},
        {dir / "empty.ogg", "empty"},
        {dir / "cut.ogg", "truncated"},
        {dir / "cut-audio.ogg", "truncated"},
        {dir / "garbled.ogg", "Ogg"},
        {dir.path.string(), "not a regular file (a folder)"},
        {dir / "fifo.ogg", "not a regular file (a FIFO)"},  // no writer: reading would block
        {"/dev/zero", "not a regular file"},                  // reading would never end
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const ClipLoad load = LoadClip(c.path);
        EXPECT_FALSE(load.ok());
        EXPECT_EQ(load.path, c.path);
        EXPECT_NE(load.error.find("'" + c.path + "'"), std::string::npos) << load.error;
        EXPECT_NE(load.error.find(c.problem), std::string::npos) << load.error;
    }
}

// The last page's granule position is what the stream claims to hold; the decoder would
// size its buffer from it. Claims that the packets cannot hold, no claim at all, and a claim
// the stream does not decode to are each the file's error, before anything is allocated.
TEST(ClipLoader, TheClaimedLengthMustBeTheDecodedLength) {
    testing::TempDir dir;
    const std::vector<unsigned char> ogg = testing::ReadBytes(kMono);  // 12000 frames, 14 audio packets
    struct Case {
        int64_t granule;
        const char* problem;  // nullptr: loads, with `granule` frames
    };
    const Case cases[] = {
        {4000000000, "claims 4000000000 samples, more than its 14 audio packets can hold"},
        {2000000000, "claims 2000000000 samples, more than its 14 audio packets can hold"},
        {-1, "the last Ogg page gives no length"},
        {int64_t(1) << 40, "more than its 14 audio packets can hold"},
        {13000, "claims 13000 samples, but the stream decodes to 12864"},
        {12000, nullptr},
        {11000, "claims 11000 samples, but the stream holds more"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.granule);
        const std::string path = dir / ("claim" + std::to_string(c.granule) + ".ogg");
        testing::WriteBytes(path, WithLastGranule(ogg, c.granule));
        const ClipLoad load = LoadClip(path);
        if (!c.problem) {
            ASSERT_TRUE(load.ok()) << load.error;
            EXPECT_EQ(load.clip->frameCount(), c.granule);
            continue;
        }
        EXPECT_FALSE(load.ok());
        EXPECT_NE(load.error.find("'" + path + "'"), std::string::npos) << load.error;
        EXPECT_NE(load.error.find(c.problem), std::string::npos) << load.error;
        std::string error;
        EXPECT_TRUE(DecodeFloatSamples(path, error).empty());
        EXPECT_NE(error.find(c.problem), std::string::npos) << error;
    }
}

TEST(ClipLoader, RecordingsLongerThanOneMinuteAt48kHzAreRefused) {
    const ClipLoad atCap = LoadClip(kAtCap);
    ASSERT_TRUE(atCap.ok()) << atCap.error;
    EXPECT_EQ(atCap.clip->frameCount(), kMaxClipFrames);
    EXPECT_EQ(atCap.clip->samples.capacity(), size_t(kMaxClipFrames));  // sized once, from the claim

    const ClipLoad over = LoadClip(kOverCap);
    EXPECT_FALSE(over.ok());
    EXPECT_NE(over.error.find("'" + kOverCap + "'"), std::string::npos) << over.error;
    EXPECT_NE(over.error.find("2880001 samples long (60.0 s at 48000 Hz), more than the 2880000"), std::string::npos)
        << over.error;
}

// Out of memory on a decoding thread: that recording fails with its own error, the next one
// on the same worker decodes, and the process goes on. The address-space limit makes the
// 5.8 MB clip buffer fail while leaving room for the worker and the small clip.
// Sanitizers reserve address space far beyond any limit the test below sets (GCC says so
// with __SANITIZE_*__, clang with __has_feature).
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define TP_SANITIZED_BUILD 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define TP_SANITIZED_BUILD 1
#endif
#endif

TEST(ClipLoader, RunningOutOfMemoryFailsThatRecordingAlone) {
#if defined(TP_SANITIZED_BUILD)
    GTEST_SKIP() << "a sanitized build cannot run under an address-space limit";
#else
    GTEST_FLAG_SET(death_test_style, "threadsafe");  // a fresh process: no freed heap to reuse
    EXPECT_EXIT(
        {
            pthread_attr_t attr;
            pthread_attr_init(&attr);
            pthread_attr_setstacksize(&attr, 256 << 10);
            pthread_setattr_default_np(&attr);
            // Touch the small clip's path once so the limit is set after any lazy start-up.
            (void)LoadClip(kMono);
            long pages = 0;
            if (std::FILE* statm = std::fopen("/proc/self/statm", "r")) {
                if (std::fscanf(statm, "%ld", &pages) != 1) pages = 0;
                std::fclose(statm);
            }
            rlimit limit{};
            limit.rlim_cur = limit.rlim_max = rlim_t(pages) * rlim_t(::sysconf(_SC_PAGESIZE)) + (3u << 20);
            ::setrlimit(RLIMIT_AS, &limit);
            ClipBatch batch = LoadClips({kAtCap, kMono}, 1);
            const std::vector<ClipLoad>& loads = batch.Wait();
            std::fprintf(stderr, "[%s] [%s]\n", loads[0].error.c_str(), loads[1].ok() ? "ok" : loads[1].error.c_str());
            const bool failedAlone = !loads[0].ok() && loads[0].error.find("'" + kAtCap + "'") != std::string::npos &&
                                     loads[0].error.find("out of memory") != std::string::npos && loads[1].ok();
            std::_Exit(failedAlone ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "out of memory");
#endif
}

TEST(ClipLoader, LoadsManyFilesInParallelInTheOrderGiven) {
    std::vector<std::string> paths;
    for (int i = 0; i < 12; i++) paths.push_back(i % 2 ? kStereo : kMono);
    paths.insert(paths.begin() + 5, "/nonexistent/key.ogg");
    const ClipLoad mono = LoadClip(kMono);
    const ClipLoad stereo = LoadClip(kStereo);
    ASSERT_TRUE(mono.ok() && stereo.ok());

    ClipBatch batch = LoadClips(paths, 4);
    EXPECT_EQ(batch.size(), int(paths.size()));
    const std::vector<ClipLoad>& results = batch.Wait();
    EXPECT_TRUE(batch.ready());
    ASSERT_EQ(results.size(), paths.size());
    for (size_t i = 0; i < paths.size(); i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(results[i].path, paths[i]);
        if (i == 5) {
            EXPECT_FALSE(results[i].ok());
            EXPECT_NE(results[i].error.find("/nonexistent/key.ogg"), std::string::npos);
            continue;
        }
        ASSERT_TRUE(results[i].ok()) << results[i].error;
        const ClipLoad& alone = paths[i] == kMono ? mono : stereo;
        EXPECT_EQ(results[i].clip->samples, alone.clip->samples);
    }

    // A batch dropped without waiting still finishes its workers.
    { ClipBatch abandoned = LoadClips(paths); }
    EXPECT_TRUE(LoadClips({}).Wait().empty());
}

}  // namespace
}  // namespace tp
