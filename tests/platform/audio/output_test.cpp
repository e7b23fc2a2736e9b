/*
 * Drives a mixer through two kinds of output and checks what reaches a recorder, a file or a
 * device. With the null output the test supplies the time: Advance makes the mixer produce frames,
 * and an attached recorder receives them for saving whole or streaming to disk. With a device
 * output SDL's driver sets the pace, so the tests poll mixedFrames against a deadline. The
 * recorder is attached and any stream opened before Start, and Stop comes before Save or Finish,
 * so a take covers the whole run. Expected samples are clip values scaled by the mixer's headroom.
 */
#include "platform/audio/audio_output.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>

#include "platform/audio/mixer.h"
#include "platform/audio/wav_recorder.h"
#include "platform/io/output_file.h"
#include "tests/platform/audio/audio_test_util.h"
#include "tests/support/file_size_limit.h"

namespace tp {
namespace {

using tp::testing::FileSizeLimit;
using testing::MakeClip;

// Assembles the little-endian order WAV headers use: bytes 80 BB 00 00 give 0xBB80, which is
// 48000. Each byte is widened to unsigned before shifting, because a top byte of 0x80 or more
// shifted by 24 would not fit a signed int. There is no bounds check, so callers assert the
// buffer's size first.
uint32_t U32(const std::vector<unsigned char>& b, size_t at) {
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}
uint16_t U16(const std::vector<unsigned char>& b, size_t at) { return uint16_t(b[at] | b[at + 1] << 8); }

// Rounds to the nearest step instead of truncating, with ties going to even in the default
// rounding mode: 0.5 becomes 16383.5 and then 16384. Full scale maps to 32767 and -32767. Input
// must lie within -1 to 1, or the cast no longer holds the value. Tests compare with exact
// equality, so the recorder has to convert in the same way.
int16_t ToS16(float x) { return int16_t(std::lrint(x * 32767.0f)); }

// Distinct values on the left and right so a swapped or shifted frame shows.
std::shared_ptr<AudioClip> StereoRamp(int frames) {
    std::vector<float> s(size_t(frames) * 2);
    for (int i = 0; i < frames; i++) {
        // Counting from i + 1 keeps the very first sample nonzero; the disk driver test finds the
        // start of the clip by looking for it. For 1000 frames the left side runs from 0.0008 to
        // 0.8.
        s[size_t(2 * i)] = 0.8f * float(i + 1) / float(frames);
        s[size_t(2 * i + 1)] = -0.6f * float(i + 1) / float(frames);
    }
    return MakeClip(std::move(s), 48000, 2);
}

TEST(NullOutput, AdvanceMixesExactlyTheTimeGivenCarryingFractionalFrames) {
    struct Case {
        int steps;
        double seconds;
        int64_t frames;
    };
    // Most of these steps are not whole frames. At 48 kHz, 1/144 s is 333.33 frames, and 1/96000 s
    // is half a frame, so ten of those must add up to 5. Dropping the remainder on every call
    // would give 0 there, and rounding it up would give 10.
    const Case cases[] = {
        {60, 1.0 / 60, 48000},  {144, 1.0 / 144, 48000}, {1000, 0.001, 48000},
        {7, 1.0 / 7, 48000},    {3, 0.1 / 3, 4800},      {10, 1.0 / 96000, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.steps << " x " << c.seconds << " s");
        Mixer mixer;
        NullOutput output(mixer);
        output.Start();
        const double exact = c.seconds * mixer.sampleRate();
        for (int i = 0; i < c.steps; i++) {
            const int64_t before = output.advancedFrames();
            output.Advance(c.seconds);
            const int64_t step = output.advancedFrames() - before;
            // The total alone could hide one step that is far too long and another that makes up
            // for it, so each step must also be one of the two whole numbers around the exact
            // length: 333 or 334 frames for 1/144 s.
            ASSERT_GE(step, int64_t(std::floor(exact)));
            ASSERT_LE(step, int64_t(std::ceil(exact)));
        }
        EXPECT_EQ(output.advancedFrames(), c.frames);
        EXPECT_EQ(mixer.mixedFrames(), c.frames);
    }

    // Time passed to an output that was never started is ignored, even a whole second of it.
    Mixer mixer;
    NullOutput stopped(mixer);
    stopped.Advance(1.0);
    EXPECT_EQ(mixer.mixedFrames(), 0);
}

TEST(WavRecorder, HeadlessRecordingRoundTripsThroughTheFile) {
    testing::TempDir dir;
    Mixer mixer;
    NullOutput output(mixer);
    WavRecorder recorder;
    output.SetRecorder(&recorder);
    output.Start();
    const auto clip = StereoRamp(1000);
    mixer.Play(mixer.CreateVoice(), clip);
    for (int i = 0; i < 6; i++) output.Advance(1.0 / 60);  // 4800 frames
    output.Stop();

    const std::string path = dir / "take.wav";
    std::string error;
    ASSERT_TRUE(recorder.Save(path, &error)) << error;
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path), {}), 1) << "temporary file left";

    const std::vector<unsigned char> b = testing::ReadBytes(path);
    // A 44-byte header, then 4 bytes per frame (two 16-bit channels): 19244 bytes. The size must
    // be asserted before the fixed offsets below are read.
    ASSERT_EQ(b.size(), 44u + 4800 * 4);
    EXPECT_EQ(std::memcmp(b.data(), "RIFF", 4), 0);
    // The RIFF size leaves out the tag and the size field itself, hence 8 less than the file:
    // 19236.
    EXPECT_EQ(U32(b, 4), b.size() - 8);
    EXPECT_EQ(std::memcmp(b.data() + 8, "WAVEfmt ", 8), 0);
    EXPECT_EQ(U32(b, 16), 16u);
    EXPECT_EQ(U16(b, 20), 1);  // PCM
    EXPECT_EQ(U16(b, 22), 2);
    EXPECT_EQ(U32(b, 24), 48000u);
    EXPECT_EQ(U32(b, 28), 48000u * 4);
    EXPECT_EQ(U16(b, 32), 4);
    EXPECT_EQ(U16(b, 34), 16);
    EXPECT_EQ(std::memcmp(b.data() + 36, "data", 4), 0);
    EXPECT_EQ(U32(b, 40), 4800u * 4);
    // The clip covers the first 1000 frames and the other 3800 must be exact zeros. Frame 1 has
    // its left sample at byte 48 and its right at byte 50, so a swapped or shifted channel fails
    // at once.
    for (int i = 0; i < 4800; i++) {
        const float left = i < 1000 ? clip->Sample(size_t(2 * i)) * Mixer::kHeadroom : 0.0f;
        const float right = i < 1000 ? clip->Sample(size_t(2 * i + 1)) * Mixer::kHeadroom : 0.0f;
        ASSERT_EQ(int16_t(U16(b, 44 + 4 * size_t(i))), ToS16(left)) << "frame " << i;
        ASSERT_EQ(int16_t(U16(b, 46 + 4 * size_t(i))), ToS16(right)) << "frame " << i;
    }
}

TEST(WavRecorder, UnwritablePathsFailWithTheirNameAndLeaveNoFile) {
    testing::TempDir dir;
    testing::WriteBytes(dir / "plain-file", {'x'});
    // Two ways for the parent folder to be unusable: it does not exist, or it is an ordinary file.
    for (const std::string& path : {dir / "missing-folder/take.wav", dir / "plain-file/take.wav"}) {
        SCOPED_TRACE(path);
        const int16_t frames[4] = {1, 2, 3, 4};
        std::string error;
        EXPECT_FALSE(WriteWav(path, frames, 2, 48000, &error));
        EXPECT_NE(error.find("'" + path + "'"), std::string::npos) << error;
        EXPECT_FALSE(std::filesystem::exists(path));
    }
    // Counting entries also catches a leftover under some other name, which the check on the path
    // itself would miss. The one entry is plain-file.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path), {}), 1);
}

// Streaming writes the same file as a take kept in memory, with the sound on disk (not in
// memory) while the take goes on.
TEST(WavRecorder, AStreamedTakeIsOnDiskAsItGoesAndEqualsTheTakeKeptInMemory) {
    testing::TempDir dir;
    const auto clip = StereoRamp(30000);
    Mixer kept, streamed;
    NullOutput keptOut(kept), streamedOut(streamed);
    WavRecorder memory, disk;
    keptOut.SetRecorder(&memory);
    streamedOut.SetRecorder(&disk);
    const std::string path = dir / "streamed.wav";
    std::string error;
    // The stream is opened before any sound is mixed. Both mixers then get the same clip and the
    // same steps, so the two files can be compared byte for byte.
    ASSERT_TRUE(disk.StreamTo(path, &error)) << error;
    kept.Play(kept.CreateVoice(), clip);
    streamed.Play(streamed.CreateVoice(), clip);
    keptOut.Start();
    streamedOut.Start();
    for (int i = 0; i < 120; i++) {  // 2 s, 384,000 bytes of sound
        keptOut.Advance(1.0 / 60);
        streamedOut.Advance(1.0 / 60);
    }
    EXPECT_TRUE(disk.samples().empty()) << "nothing kept in memory";
    // Stays 0 if no temporary file is found, which makes the size check below fail too.
    std::uintmax_t onDisk = 0;
    for (auto& e : std::filesystem::directory_iterator(dir.path))
        if (IsTemporaryFileName(e.path().filename().string())) onDisk = e.file_size();
    // The bound is below the 384,000 bytes mixed so far, leaving room for sound that is still
    // buffered.
    EXPECT_GT(onDisk, 300000u) << "already on disk, in a temporary file";
    EXPECT_FALSE(std::filesystem::exists(path)) << "the name appears only when complete";
    keptOut.Stop();
    streamedOut.Stop();
    ASSERT_TRUE(memory.Save(dir / "kept.wav", &error)) << error;
    ASSERT_TRUE(disk.Finish(&error)) << error;
    EXPECT_EQ(disk.frames(), 96000);
    EXPECT_EQ(testing::ReadBytes(path), testing::ReadBytes(dir / "kept.wav"));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path), {}), 2) << "temporary file left";
}

// A FIFO cannot be rewound for the sizes: its header says "as long as a WAV file can be", the
// sound follows as it is mixed, and the FIFO stays a FIFO.
TEST(WavRecorder, AStreamToAFifoCarriesTheSoundWithAnOpenEndedHeader) {
    testing::TempDir dir;
    const std::string path = dir / "pipe.wav";
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    std::vector<unsigned char> got;
    // Opening a FIFO for reading blocks until a writer opens it, so this needs its own thread. The
    // loop ends when read returns 0, which happens once the writing end is closed.
    std::thread reader([&] {
        const int fd = ::open(path.c_str(), O_RDONLY);
        unsigned char buf[65536];
        for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) got.insert(got.end(), buf, buf + n);
        ::close(fd);
    });
    Mixer mixer;
    NullOutput output(mixer);
    WavRecorder recorder;
    output.SetRecorder(&recorder);
    std::string error;
    bool streaming = false;
    // A failed attempt is repeated after 2 ms, up to 1000 times, so a reader that never arrives
    // ends the test after about two seconds of waiting.
    for (int i = 0; i < 1000 && !streaming; ++i) {  // until the reader has opened its end
        streaming = recorder.StreamTo(path, &error);
        if (!streaming) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_TRUE(streaming) << error;
    mixer.Play(mixer.CreateVoice(), StereoRamp(30000));
    output.Start();
    for (int i = 0; i < 60; i++) output.Advance(1.0 / 60);
    output.Stop();
    ASSERT_TRUE(recorder.Finish(&error)) << error;
    // The reader thread fills `got`, so it must be joined before the bytes are looked at. Finish
    // comes first because the reader waits for the end of the stream.
    reader.join();
    ASSERT_EQ(got.size(), 44u + 48000 * 4);
    EXPECT_EQ(U32(got, 4), 0xFFFFFFFFu);
    EXPECT_EQ(U32(got, 40), uint32_t(kWavMaxDataBytes));
    EXPECT_TRUE(std::filesystem::is_fifo(path));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path), {}), 1) << "nothing beside it";
}

TEST(WavRecorder, AStreamStopsAtItsSizeLimitOrLosesItselfWholeOnAFailedWrite) {
    testing::TempDir dir;
    const auto clip = StereoRamp(1000);
    // Here `frames` counts steps of 1/60 s, each 800 audio frames or 3200 bytes. Problems are
    // polled after every step and collected, so the callers can check that a failure is reported
    // once and not again on later steps.
    auto record = [&](WavRecorder& recorder, int frames, std::vector<std::string>& problems) {
        Mixer mixer;
        NullOutput output(mixer);
        output.SetRecorder(&recorder);
        mixer.Play(mixer.CreateVoice(), clip);
        output.Start();
        for (int i = 0; i < frames; i++) {
            output.Advance(1.0 / 60);
            if (std::string p = recorder.TakeProblem(); !p.empty()) problems.push_back(p);
        }
        output.Stop();
    };
    std::string error;
    {
        const std::string path = dir / "limited.wav";
        WavRecorder recorder;
        // 4002 bytes is two more than 1000 frames of 4 bytes, so the limit has to be rounded down
        // to a whole frame. It is reached in the second step, and the remaining steps must add
        // neither sound nor another problem.
        ASSERT_TRUE(recorder.StreamTo(path, &error, 4002)) << error;  // 1000 whole frames
        std::vector<std::string> problems;
        record(recorder, 6, problems);
        ASSERT_EQ(problems.size(), 1u);
        EXPECT_NE(problems[0].find("size limit"), std::string::npos) << problems[0];
        EXPECT_NE(problems[0].find("'" + path + "'"), std::string::npos) << problems[0];
        // Reaching the limit is reported but does not spoil the take: Finish succeeds and the
        // header gives the shortened length.
        ASSERT_TRUE(recorder.Finish(&error)) << error;
        const std::vector<unsigned char> b = testing::ReadBytes(path);
        ASSERT_EQ(b.size(), 44u + 4000);
        EXPECT_EQ(U32(b, 4), 36u + 4000);
        EXPECT_EQ(U32(b, 40), 4000u);
    }
    {
        const std::string path = dir / "full.wav";
        WavRecorder recorder;
        std::vector<std::string> problems;
        {
            // The limit applies only inside this block, which ends before the results are checked.
            // The 192,000 bytes of sound cross it partway through the take.
            FileSizeLimit limit(100000);
            ASSERT_TRUE(recorder.StreamTo(path, &error)) << error;
            record(recorder, 60, problems);  // 192,000 bytes
        }
        ASSERT_EQ(problems.size(), 1u);
        EXPECT_NE(problems[0].find("'" + path + "'"), std::string::npos) << problems[0];
        EXPECT_NE(problems[0].find("File too large"), std::string::npos) << problems[0];
        // Unlike the size limit, a failed write loses the take, and Finish repeats the problem
        // already reported.
        EXPECT_FALSE(recorder.Finish(&error));
        EXPECT_EQ(error, problems[0]);
    }
    {
        // Dropped unfinished (the run ended some other way): nothing stays.
        WavRecorder recorder;
        ASSERT_TRUE(recorder.StreamTo(dir / "dropped.wav", &error)) << error;
    }
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path), {}), 1) << "only limited.wav";
}

// SDL's disk driver writes the raw device stream to a file and, with no delay, as fast as the
// callback fills it: the device path end to end, without a sound card.
TEST(DeviceOutput, DiskDriverReceivesTheMixAndTheRecorderTeesIt) {
    testing::TempDir dir;
    const std::string raw = dir / "device.raw";
    // SDL reads these when the audio device is opened, so they must be set before
    // OpenDeviceOutput. They are unset afterwards so that later tests in this process do not
    // inherit the disk driver.
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", raw.c_str(), 1);
    setenv("SDL_DISKAUDIODELAY", "0", 1);

    Mixer mixer;
    std::vector<std::string> log;
    WavRecorder recorder;
    const auto clip = StereoRamp(1000);
    {
        // A buffer other than the default, as --audio-buffer asks for it.
        auto output = OpenDeviceOutput(mixer, [&](const std::string& m) { log.push_back(m); }, 128);
        ASSERT_STREQ(output->name(), "sdl:disk");
        ASSERT_TRUE(output->isRealTime());
        ASSERT_FALSE(log.empty());
        EXPECT_NE(log.back().find("'disk'"), std::string::npos) << log.back();
        EXPECT_NE(log.back().find("128-frame"), std::string::npos) << log.back();

        output->SetRecorder(&recorder);
        mixer.Play(mixer.CreateVoice(), clip);
        output->Start();
        // Mixing happens at the driver's pace, so the wait has a deadline: a device that never
        // calls back fails the frame count check below instead of hanging.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (mixer.mixedFrames() < 4800 && std::chrono::steady_clock::now() < deadline) {
            output->Advance(0);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        output->Stop();
    }
    unsetenv("SDL_AUDIODRIVER");
    unsetenv("SDL_DISKAUDIOFILE");
    unsetenv("SDL_DISKAUDIODELAY");
    ASSERT_GE(mixer.mixedFrames(), 4800);

    // The output was destroyed at the end of the block above, so the device is closed before its
    // file is read.
    const std::vector<unsigned char> bytes = testing::ReadBytes(raw);
    std::vector<float> device(bytes.size() / sizeof(float));
    std::memcpy(device.data(), bytes.data(), device.size() * sizeof(float));
    // SDL writes silence while the device is paused, before Start and after Stop.
    const size_t start = size_t(std::find_if(device.begin(), device.end(), [](float s) { return s != 0.0f; }) -
                                device.begin());
    // Guards the indexing below: after the leading silence the file must still hold two samples
    // for every recorded frame.
    ASSERT_GE(device.size(), start + size_t(recorder.frames() * 2));
    for (size_t i = 0; i < 2000; i++)
        ASSERT_FLOAT_EQ(device[start + i], clip->Sample(i) * Mixer::kHeadroom) << "sample " << i;

    // The recorder saw every mixed frame, in device order.
    EXPECT_EQ(recorder.droppedFrames(), 0);
    ASSERT_EQ(recorder.frames(), mixer.mixedFrames());
    // Runs past the clip's 2000 samples, so the silence that was mixed after it is compared as
    // well.
    for (size_t i = 0; i < size_t(recorder.frames() * 2); i++)
        ASSERT_EQ(recorder.samples()[i], ToS16(device[start + i])) << "sample " << i;
}

TEST(DeviceOutput, OpensSomeDriverAndMixesInRealTime) {
    // Without a sound card this is the fallback from ALSA to SDL's dummy driver.
    unsetenv("SDL_AUDIODRIVER");
    Mixer mixer;
    std::vector<std::string> log;
    auto output = OpenDeviceOutput(mixer, [&](const std::string& m) { log.push_back(m); });
    for (const std::string& line : log) std::printf("  %s\n", line.c_str());
    // rfind with position 0 can match only at the start, making this a prefix test; which driver
    // follows depends on the machine.
    ASSERT_EQ(std::string(output->name()).rfind("sdl:", 0), 0u) << output->name();
    ASSERT_FALSE(log.empty());
    EXPECT_NE(log.back().find("SDL driver '"), std::string::npos);

    output->Start();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // No call to Advance here: the device alone must move the mixer forward.
    while (mixer.mixedFrames() < 2048 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    output->Stop();
    EXPECT_GE(mixer.mixedFrames(), 2048);
    output.reset();  // closing is where a mis-sized dummy buffer corrupted the heap
}

}  // namespace
}  // namespace tp
