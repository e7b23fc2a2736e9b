// Captures the mix as 16-bit stereo and writes it as a WAV file.
//
// Capture runs on the thread that mixes (the device callback or the main thread) and goes through
// a preallocated lock-free ring, so it never allocates or blocks; Drain, on the main thread,
// moves the ring's contents into the take. An output with a recorder attached calls Capture after
// every Mix and Drain from Advance and Stop, so the app only attaches it and saves at the end.
// The take is kept in memory (Save writes it), or, after StreamTo, goes to disk as it is
// drained (Finish completes the file), so a long take needs no more memory than a short one.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/io/output_file.h"

namespace tp {

// The most sample bytes a WAV file can hold: its sizes are 32-bit and the RIFF size also
// counts 36 bytes of header. At 48 kHz, 16-bit stereo that is 6 h 12 min 49 s.
inline constexpr uint64_t kWavMaxDataBytes = 0xFFFFFFFFull - 36;

// Writes interleaved 16-bit stereo frames as a PCM WAV file through OutputFile: a regular file
// appears only once complete, so a failed write never leaves a partial file; a device or FIFO
// is streamed to. Returns false with a message naming the path on failure.
bool WriteWav(const std::string& path, const int16_t* stereo, int64_t frames, int sampleRate,
              std::string* error);

class WavRecorder {
public:
    // `ringSeconds`: how long the main thread may go without draining before frames drop.
    explicit WavRecorder(int sampleRate = 48000, double ringSeconds = 2.0);
    ~WavRecorder();  // an unfinished stream's temporary file is removed
    WavRecorder(const WavRecorder&) = delete;
    WavRecorder& operator=(const WavRecorder&) = delete;

    int sampleRate() const { return sampleRate_; }

    // Mixing thread: `frames` interleaved stereo float frames, clamped to [-1, 1].
    void Capture(const float* stereo, int frames);
    // Main thread.
    void Drain();
    void Clear();                                  // drops the take (call while nothing captures)
    int64_t frames() const { return path_.empty() ? int64_t(take_.size() / 2) : int64_t(streamed_ / 4); }
    const std::vector<int16_t>& samples() const { return take_; }  // interleaved L, R; empty while streaming
    int64_t droppedFrames() const { return dropped_.load(std::memory_order_relaxed); }
    // Drains, then writes the take with WriteWav.
    bool Save(const std::string& path, std::string* error);

    // From now on every drained sample goes to `path` through an OutputFile opened now (so an
    // unwritable place shows at once); Finish fixes the header and renames the temporary file
    // into place. A stream (a device, a FIFO) gets a header that says "to the end", as its
    // sizes cannot be fixed afterwards. The take stops at `maxDataBytes` of samples. Returns
    // false with a message naming the path.
    bool StreamTo(const std::string& path, std::string* error, uint64_t maxDataBytes = kWavMaxDataBytes);
    // Drains, fixes the header and renames. On failure (now or during the take) returns false
    // with the reason, and the temporary file is gone.
    bool Finish(std::string* error);
    // A problem met while streaming, once: a failed write (the take is lost, its temporary file
    // removed) or the size limit (the file keeps what came before it). "" when none is new.
    std::string TakeProblem();

private:
    int sampleRate_;
    std::vector<int16_t> ring_;   // power-of-two length, in samples
    uint32_t mask_;
    alignas(64) std::atomic<uint32_t> head_{0};  // samples written by Capture
    alignas(64) std::atomic<uint32_t> tail_{0};  // samples read by Drain
    std::atomic<int64_t> dropped_{0};
    std::vector<int16_t> take_;

    void Append(const int16_t* samples, size_t count);
    OutputFile stream_;
    std::string path_;
    uint64_t streamed_ = 0, maxData_ = 0;  // sample bytes
    bool full_ = false;
    std::string failure_;      // a failed write: Finish reports it
    std::string problem_;      // not yet taken by TakeProblem
    std::vector<unsigned char> bytes_;  // little-endian scratch for a write
};

}  // namespace tp
