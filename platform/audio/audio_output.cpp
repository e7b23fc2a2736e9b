#include "platform/audio/audio_output.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "platform/audio/mixer.h"
#include "platform/audio/wav_recorder.h"

namespace tp {

// --- NullOutput ---

NullOutput::NullOutput(Mixer& mixer) : mixer_(mixer) {}

bool NullOutput::Start() {
    running_ = true;
    return true;
}

void NullOutput::Stop() {
    running_ = false;
    if (WavRecorder* recorder = recorder_.load(std::memory_order_acquire)) recorder->Drain();
}

void NullOutput::Advance(double seconds) {
    if (!running_ || !(seconds > 0)) return;
    // The small bias absorbs rounding in `seconds * rate`, so that N steps of 1/N s make
    // exactly one second; the remainder (possibly a hair below zero) carries over.
    const double owed = carry_ + seconds * mixer_.sampleRate();
    const int64_t frames = int64_t(std::floor(owed + 1e-6));
    carry_ = owed - double(frames);
    WavRecorder* recorder = recorder_.load(std::memory_order_acquire);
    for (int64_t done = 0; done < frames;) {
        const int n = int(std::min<int64_t>(kChunkFrames, frames - done));
        mixer_.Mix(buffer_, n);
        if (recorder) {
            recorder->Capture(buffer_, n);
            recorder->Drain();
        }
        done += n;
    }
    advancedFrames_ += frames;
}

// --- WavRecorder ---

namespace {

int16_t ToS16(float x) {
    x = std::clamp(x, -1.0f, 1.0f);
    return int16_t(std::lrint(x * 32767.0f));
}

void PutLE(unsigned char* p, uint32_t v, int bytes) {
    for (int i = 0; i < bytes; i++) p[i] = (unsigned char)(v >> (8 * i));
}

bool Fail(std::string* error, const std::string& message) {
    if (error) *error = message;
    return false;
}

}  // namespace

bool WriteWav(const std::string& path, const int16_t* stereo, int64_t frames, int sampleRate,
              std::string* error) {
    const std::string what = "cannot write WAV file '" + path + "': ";
    constexpr int kChannels = 2, kBytesPerSample = 2;
    const uint64_t dataBytes = uint64_t(std::max<int64_t>(frames, 0)) * kChannels * kBytesPerSample;
    if (dataBytes > 0xFFFFFFFFull - 36) return Fail(error, what + "the recording is over 4 GiB");

    const std::string temp = path + ".part";
    FILE* file = std::fopen(temp.c_str(), "wb");
    if (!file) return Fail(error, what + "cannot create '" + temp + "': " + std::strerror(errno));

    unsigned char header[44];
    std::memcpy(header, "RIFF", 4);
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
    int failure = 0;  // errno of the first failed step
    if (std::fwrite(header, sizeof(header), 1, file) != 1) failure = errno;

    unsigned char chunk[8192];
    const size_t total = size_t(dataBytes / kBytesPerSample);
    for (size_t i = 0; !failure && i < total;) {
        const size_t n = std::min(total - i, sizeof(chunk) / 2);
        for (size_t k = 0; k < n; k++) PutLE(chunk + 2 * k, uint16_t(stereo[i + k]), 2);
        if (std::fwrite(chunk, 2, n, file) != n) failure = errno;
        i += n;
    }
    if (std::fflush(file) != 0 && !failure) failure = errno;
    if (std::fclose(file) != 0 && !failure) failure = errno;
    if (failure) {
        std::remove(temp.c_str());
        return Fail(error, what + "write to '" + temp + "' failed: " + std::strerror(failure));
    }
    if (std::rename(temp.c_str(), path.c_str()) != 0) {
        const int e = errno;
        std::remove(temp.c_str());
        return Fail(error, what + "cannot rename '" + temp + "': " + std::strerror(e));
    }
    return true;
}

WavRecorder::WavRecorder(int sampleRate, double ringSeconds) : sampleRate_(sampleRate > 0 ? sampleRate : 48000) {
    const double wanted = std::max(ringSeconds, 0.01) * sampleRate_ * 2;
    uint32_t size = 1024;
    while (size < wanted && size < (1u << 30)) size <<= 1;
    ring_.assign(size, 0);
    mask_ = size - 1;
}

void WavRecorder::Capture(const float* stereo, int frames) {
    const uint32_t head = head_.load(std::memory_order_relaxed);
    const uint32_t used = head - tail_.load(std::memory_order_acquire);
    const uint32_t room = uint32_t(ring_.size()) - used;
    uint32_t samples = uint32_t(std::max(frames, 0)) * 2;
    if (samples > room) {
        dropped_.fetch_add((samples - room) / 2, std::memory_order_relaxed);
        samples = room & ~1u;
    }
    for (uint32_t i = 0; i < samples; i++) ring_[(head + i) & mask_] = ToS16(stereo[i]);
    head_.store(head + samples, std::memory_order_release);
}

void WavRecorder::Drain() {
    const uint32_t tail = tail_.load(std::memory_order_relaxed);
    const uint32_t head = head_.load(std::memory_order_acquire);
    const uint32_t count = head - tail;
    if (count == 0) return;
    const uint32_t start = tail & mask_;
    const uint32_t first = std::min<uint32_t>(count, uint32_t(ring_.size()) - start);
    take_.insert(take_.end(), ring_.begin() + start, ring_.begin() + start + first);
    take_.insert(take_.end(), ring_.begin(), ring_.begin() + (count - first));
    tail_.store(head, std::memory_order_release);
}

void WavRecorder::Clear() {
    Drain();
    take_.clear();
    dropped_.store(0, std::memory_order_relaxed);
}

bool WavRecorder::Save(const std::string& path, std::string* error) {
    Drain();
    return WriteWav(path, take_.data(), frames(), sampleRate_, error);
}

}  // namespace tp
