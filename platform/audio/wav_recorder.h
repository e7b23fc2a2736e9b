// Captures the mix as 16-bit stereo and writes it as a WAV file at the end.
//
// Capture runs on the thread that mixes (the device callback or the main thread) and goes through
// a preallocated lock-free ring, so it never allocates or blocks; Drain, on the main thread,
// moves the ring's contents into the take. An output with a recorder attached calls Capture after
// every Mix and Drain from Advance and Stop, so the app only attaches it and saves at the end.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

namespace tp {

// Writes interleaved 16-bit stereo frames as a PCM WAV file. The data goes to a temporary file
// beside `path` that is renamed over `path` once complete, so a failed write never leaves a
// partial file. Returns false with a message naming the path on failure.
bool WriteWav(const std::string& path, const int16_t* stereo, int64_t frames, int sampleRate,
              std::string* error);

class WavRecorder {
public:
    // `ringSeconds`: how long the main thread may go without draining before frames drop.
    explicit WavRecorder(int sampleRate = 48000, double ringSeconds = 2.0);
    WavRecorder(const WavRecorder&) = delete;
    WavRecorder& operator=(const WavRecorder&) = delete;

    int sampleRate() const { return sampleRate_; }

    // Mixing thread: `frames` interleaved stereo float frames, clamped to [-1, 1].
    void Capture(const float* stereo, int frames);
    // Main thread.
    void Drain();
    void Clear();                                  // drops the take (call while nothing captures)
    int64_t frames() const { return int64_t(take_.size() / 2); }
    const std::vector<int16_t>& samples() const { return take_; }  // interleaved L, R
    int64_t droppedFrames() const { return dropped_.load(std::memory_order_relaxed); }
    // Drains, then writes the take with WriteWav.
    bool Save(const std::string& path, std::string* error);

private:
    int sampleRate_;
    std::vector<int16_t> ring_;   // power-of-two length, in samples
    uint32_t mask_;
    alignas(64) std::atomic<uint32_t> head_{0};  // samples written by Capture
    alignas(64) std::atomic<uint32_t> tail_{0};  // samples read by Drain
    std::atomic<int64_t> dropped_{0};
    std::vector<int16_t> take_;
};

}  // namespace tp
