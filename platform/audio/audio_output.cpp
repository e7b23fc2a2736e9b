/*
 * Pulls audio from the mixer without a sound device and turns the float stereo it yields into
 * 16-bit WAV recordings. `Advance` converts elapsed seconds to whole frames, mixes them in chunks
 * and passes each chunk to the recorder, if one is set. `Capture` puts samples into a ring and
 * `Drain` takes them out, so the two may run on different threads, one on each side. Drained
 * samples go to the in-memory take until `StreamTo` names a file, and to that file afterwards.
 * `Finish` completes the streamed file, while `Save` writes the take.
 */
#include "platform/audio/audio_output.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "platform/audio/mixer.h"
#include "platform/audio/wav_recorder.h"
#include "platform/io/operation_failed.h"

namespace tp {

// --- NullOutput ---

NullOutput::NullOutput(Mixer& mixer) : mixer_(mixer) {}

bool NullOutput::Start() {
    running_ = true;
    return true;
}

void NullOutput::Stop() {
    running_ = false;
    // Samples captured but not yet drained would otherwise stay in the ring after the last
    // `Advance`.
    if (WavRecorder* recorder = recorder_.load(std::memory_order_acquire)) recorder->Drain();
}

void NullOutput::Advance(double seconds) {
    // Written as a negation so that NaN is refused along with zero and negative times.
    if (!running_ || !(seconds > 0)) return;
    // The small bias absorbs rounding in `seconds * rate`, so that N steps of 1/N s make
    // exactly one second; the remainder (possibly a hair below zero) carries over.
    const double owed = carry_ + seconds * mixer_.sampleRate();
    const int64_t frames = int64_t(std::floor(owed + 1e-6));
    // At 48000 Hz, steps of 0.00001 s owe 0.48 frames each: two steps mix nothing, the third
    // reaches 1.44, mixes one frame and carries 0.44.
    carry_ = owed - double(frames);
    WavRecorder* recorder = recorder_.load(std::memory_order_acquire);
    for (int64_t done = 0; done < frames;) {
        const int n = int(std::min<int64_t>(kChunkFrames, frames - done));
        mixer_.Mix(buffer_, n);
        if (recorder) {
            recorder->Capture(buffer_, n);
            // Draining after each chunk keeps a long advance from filling the ring and dropping
            // frames.
            recorder->Drain();
        }
        done += n;
    }
    advancedFrames_ += frames;
}

// --- WavRecorder ---

namespace {

// Scaling by 32767 keeps the range symmetric: -1 becomes -32767, and -32768 is never produced.
int16_t ToS16(float x) {
    x = std::clamp(x, -1.0f, 1.0f);
    return int16_t(std::lrint(x * 32767.0f));
}

// Writes the low `bytes` bytes of `v`, lowest first, whatever the host's byte order: 0x1234 in two
// bytes is 34 12.
void PutLE(unsigned char* p, uint32_t v, int bytes) {
    for (int i = 0; i < bytes; i++) p[i] = (unsigned char)(v >> (8 * i));
}

bool Fail(std::string* error, const std::string& message) {
    if (error) *error = message;
    return false;
}

constexpr int kChannels = 2, kBytesPerSample = 2;

void WavHeader(unsigned char (&header)[44], uint64_t dataBytes, int sampleRate) {
    std::memcpy(header, "RIFF", 4);
    // The RIFF size counts everything after its own field, so 44 - 8 = 36 header bytes plus the
    // sound; one stereo frame gives 40. Both sizes are 32-bit, so callers must bound `dataBytes`
    // first.
    PutLE(header + 4, uint32_t(36 + dataBytes), 4);
    std::memcpy(header + 8, "WAVEfmt ", 8);
    PutLE(header + 16, 16, 4);  // fmt chunk size
    PutLE(header + 20, 1, 2);   // PCM
    PutLE(header + 22, kChannels, 2);
    PutLE(header + 24, uint32_t(sampleRate), 4);
    PutLE(header + 28, uint32_t(sampleRate * kChannels * kBytesPerSample), 4);
    PutLE(header + 32, kChannels * kBytesPerSample, 2);
    PutLE(header + 34, 16, 2);
    std::memcpy(header + 36, "data", 4);
    PutLE(header + 40, uint32_t(dataBytes), 4);
}

}  // namespace

bool WriteWav(const std::string& path, const int16_t* stereo, int64_t frames, int sampleRate,
              std::string* error) {
    // A negative frame count is taken as zero and yields a header-only file, with `stereo` never
    // read.
    const uint64_t dataBytes = uint64_t(std::max<int64_t>(frames, 0)) * kChannels * kBytesPerSample;
    if (dataBytes > kWavMaxDataBytes)
        return Fail(error, "cannot write WAV file '" + path + "': the recording is over 4 GiB");
    try {
        OutputFile file(path);
        unsigned char header[44];
        WavHeader(header, dataBytes, sampleRate);
        file.Write(header);
        unsigned char chunk[8192];
        const size_t total = size_t(dataBytes / kBytesPerSample);
        for (size_t i = 0; i < total;) {
            const size_t n = std::min(total - i, sizeof(chunk) / 2);
            for (size_t k = 0; k < n; k++) PutLE(chunk + 2 * k, uint16_t(stereo[i + k]), 2);
            file.Write({chunk, 2 * n});
            i += n;
        }
        file.Commit();
    } catch (const OperationFailed& e) {
        return Fail(error, e.what());
    }
    return true;
}

// The ring size is a power of two so that `mask_` can replace a modulo. One second at 48000 Hz
// wants 96000 samples and gets 131072.
WavRecorder::WavRecorder(int sampleRate, double ringSeconds) : sampleRate_(sampleRate > 0 ? sampleRate : 48000) {
    const double wanted = std::max(ringSeconds, 0.01) * sampleRate_ * 2;
    uint32_t size = 1024;
    while (size < wanted && size < (1u << 30)) size <<= 1;
    ring_.assign(size, 0);
    mask_ = size - 1;
}

void WavRecorder::Capture(const float* stereo, int frames) {
    const uint32_t head = head_.load(std::memory_order_relaxed);
    // Head and tail count samples and are never reduced to the ring size; unsigned subtraction
    // stays right when they wrap past 2^32.
    const uint32_t used = head - tail_.load(std::memory_order_acquire);
    const uint32_t room = uint32_t(ring_.size()) - used;
    uint32_t samples = uint32_t(std::max(frames, 0)) * 2;
    // Never waits for space: with room for 100 samples, a block of 80 frames keeps its first 50
    // and counts 30 as dropped.
    if (samples > room) {
        dropped_.fetch_add((samples - room) / 2, std::memory_order_relaxed);
        samples = room & ~1u;
    }
    for (uint32_t i = 0; i < samples; i++) ring_[(head + i) & mask_] = ToS16(stereo[i]);
    // The release store comes after the samples are written, so a `Drain` that sees the new head
    // also sees them.
    head_.store(head + samples, std::memory_order_release);
}

void WavRecorder::Drain() {
    const uint32_t tail = tail_.load(std::memory_order_relaxed);
    const uint32_t head = head_.load(std::memory_order_acquire);
    const uint32_t count = head - tail;
    if (count == 0) return;
    const uint32_t start = tail & mask_;
    // Splits a span that wraps: in a ring of 1024, tail 1000 and head 1048 give 24 samples at the
    // end and 24 from the start.
    const uint32_t first = std::min<uint32_t>(count, uint32_t(ring_.size()) - start);
    Append(ring_.data() + start, first);
    Append(ring_.data(), count - first);
    // Hands the slots back only once `Append` has consumed them; earlier, `Capture` could
    // overwrite them.
    tail_.store(head, std::memory_order_release);
}

void WavRecorder::Append(const int16_t* samples, size_t count) {
    if (count == 0) return;
    if (!path_.empty()) {
        if (!stream_.isOpen() || full_) return;  // failed or at the limit: the rest is dropped
        const uint64_t room = (maxData_ - streamed_) / 4 * 2;  // whole frames, in samples
        if (count > room) {
            count = size_t(room);
            full_ = true;
            char seconds[32];
            std::snprintf(seconds, sizeof seconds, "%.1f", double(streamed_ + count * 2) / 4 / sampleRate_);
            problem_ = "recording '" + path_ + "' stopped at the WAV size limit (" + std::to_string(maxData_) +
                       " bytes of sound) after " + seconds + " s; the file keeps that much";
        }
        bytes_.resize(count * 2);
        for (size_t i = 0; i < count; i++) PutLE(bytes_.data() + 2 * i, uint16_t(samples[i]), 2);
        try {
            stream_.Write(bytes_);
        } catch (const OperationFailed& e) {
            failure_ = e.what();
            // `TakeProblem` empties `problem_`, so `failure_` keeps its own copy for `Finish`.
            problem_ = failure_;
            stream_.Discard();
            return;
        }
        streamed_ += count * 2;
        return;
    }
    take_.insert(take_.end(), samples, samples + count);
}

WavRecorder::~WavRecorder() = default;  // an unfinished stream's temporary file goes with stream_

bool WavRecorder::StreamTo(const std::string& path, std::string* error, uint64_t maxDataBytes) {
    // Samples still in the ring belong to the previous destination and must leave before `path_`
    // changes.
    Drain();
    stream_.Discard();
    path_ = path;
    maxData_ = std::min(maxDataBytes, kWavMaxDataBytes);
    streamed_ = 0;
    full_ = false;
    failure_.clear();
    problem_.clear();
    try {
        stream_ = OutputFile(path);
        // A stream cannot be rewound to fix the sizes at the end: it says "as long as the
        // largest WAV file", which readers take as "read to the end".
        unsigned char header[44];
        WavHeader(header, stream_.streamed() ? kWavMaxDataBytes : 0, sampleRate_);
        stream_.Write(header);
    } catch (const OperationFailed& e) {
        stream_.Discard();
        return Fail(error, e.what());
    }
    return true;
}

bool WavRecorder::Finish(std::string* error) {
    Drain();
    // Checked first because a failed write has already discarded the stream, and the next test
    // would hide the real cause. Reaching the size limit is no failure here: the shortened file is
    // still committed.
    if (!failure_.empty()) return Fail(error, failure_);
    if (!stream_.isOpen()) return Fail(error, "cannot write '" + path_ + "': no recording under way");
    try {
        if (!stream_.streamed()) {
            unsigned char header[44];
            WavHeader(header, streamed_, sampleRate_);
            stream_.WriteAt(0, header);
        }
        stream_.Commit();
    } catch (const OperationFailed& e) {
        stream_.Discard();
        return Fail(error, e.what());
    }
    return true;
}

std::string WavRecorder::TakeProblem() {
    std::string p;
    p.swap(problem_);
    return p;
}

void WavRecorder::Clear() {
    // Moves leftover ring samples into the take so that they are erased with it instead of opening
    // the next one.
    Drain();
    take_.clear();
    dropped_.store(0, std::memory_order_relaxed);
}

bool WavRecorder::Save(const std::string& path, std::string* error) {
    Drain();
    return WriteWav(path, take_.data(), frames(), sampleRate_, error);
}

}  // namespace tp
