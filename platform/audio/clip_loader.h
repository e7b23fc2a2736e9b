// Decoding Ogg Vorbis files into AudioClips, one at a time or many in parallel.
//
// Errors never throw: a failed load carries a message that names the file and what is wrong.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/audio/audio_clip.h"

namespace tp {

struct ClipLoad {
    std::string path;
    std::shared_ptr<const AudioClip> clip;  // null on failure
    std::string error;                      // empty on success

    bool ok() const { return clip != nullptr; }
};

// The longest recording LoadClip accepts, in sample frames: one minute at 48 kHz (65 s at
// 44.1 kHz, 30 s at 96 kHz), at most 11 MiB of 16-bit stereo. A piano note needs a few
// seconds; the cap holds whatever sample rate a file names, and is checked before anything
// is allocated.
inline constexpr int64_t kMaxClipFrames = 60 * 48000;

// Decodes one file on the calling thread. The clip's name is the file name without folder and
// extension. Files with more than two channels are rejected, as are those longer than
// kMaxClipFrames or whose last page claims a length the stream does not decode to. Running
// out of memory fails that file alone.
ClipLoad LoadClip(const std::string& path);

// The decoder's float output for `path` (interleaved, clamped to [-1, 1]), which LoadClip
// rounds to 16 bits; empty, with `error` set, when the file does not load. For checks and
// measurements: the app never keeps float clips.
std::vector<float> DecodeFloatSamples(const std::string& path, std::string& error);

// Decodes one file a piece at a time, for a caller that must not stall for a whole file (the
// browser build's one thread, between frames). The same checks and the same clip as LoadClip.
class ClipDecoder {
public:
    // Reads the file and checks its stream; a broken file is done at once, with its error.
    // With `floats`, the decoder's float output goes there too (see DecodeFloatSamples).
    explicit ClipDecoder(const std::string& path, std::vector<float>* floats = nullptr);
    ClipDecoder(ClipDecoder&&) noexcept;
    ClipDecoder& operator=(ClipDecoder&&) noexcept;
    ~ClipDecoder();

    // Decodes about `frames` more sample frames (at least one packet); true once finished.
    bool Step(int64_t frames);
    bool done() const;
    // Finishes decoding if need be and hands over the result.
    ClipLoad Take();

private:
    struct State;
    std::unique_ptr<State> state_;
};

// Workers LoadClips starts by default: the CPUs this process may run on (its affinity mask,
// which `taskset` narrows), not every CPU of the machine.
int DefaultDecodeThreads();

// A set of files decoding on worker threads. Start it early (e.g. at start-up) and Wait only
// when the clips are needed. The destructor waits for the workers. All methods are for the
// thread that created the batch.
class ClipBatch {
public:
    ClipBatch();
    ClipBatch(ClipBatch&&) noexcept;
    ClipBatch& operator=(ClipBatch&&) noexcept;
    ~ClipBatch();

    int size() const;
    int finished() const;                     // loads done so far, success or not (progress)
    bool ready() const { return finished() == size(); }
    // Blocks until every file is decoded; results are in the order of the paths given.
    const std::vector<ClipLoad>& Wait();

private:
    friend ClipBatch LoadClips(std::vector<std::string> paths, int threads);
    struct State;
    std::unique_ptr<State> state_;
};

// Decoded clips by file path, kept across scene loads so that a scene switch decodes nothing
// it has decoded before. Clips are immutable and shared. Main thread only.
class ClipCache {
public:
    std::shared_ptr<const AudioClip> Find(const std::string& path) const;
    void Add(const std::string& path, std::shared_ptr<const AudioClip> clip);
    size_t size() const { return clips_.size(); }

private:
    std::unordered_map<std::string, std::shared_ptr<const AudioClip>> clips_;
};

// Starts decoding `paths` on `threads` workers (0: DefaultDecodeThreads(), never more than
// there are files) and returns at once.
ClipBatch LoadClips(std::vector<std::string> paths, int threads = 0);

}  // namespace tp
