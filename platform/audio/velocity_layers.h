// The piano's velocity layers: recordings of each sample point struck at several strengths,
// described by a manifest (assets/recordings/layers/manifest.json, written by
// tools/recordings/render.sh):
//   points        MIDI notes of the sample points, rising
//   velocityDb    127 levels in dB, velocity 1 first, rising: the loudness curve
//   layers        softest first, each {velocities: [low, high], files: [one per point], gains: [...]}:
//                 the ranges cover 1..127 in order; a clip played at its gain sounds, at the
//                 layer's top velocity, at that velocity's level on the curve
//   touchVelocity the velocity the keys' own clips were made at
// Files are named relative to the manifest's folder.
//
// Open reads and checks the manifest; the clips are decoded afterwards, all at once on a
// worker thread (LoadAll) or a piece at a time between frames (LoadStep). Pick is for a set
// whose clips are all loaded; the set is not changed after that, so any thread may read it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/audio/audio_clip.h"

namespace tp {

class ClipDecoder;

// What to play for one note: `clip` at `rate` (the pitch ratio to the sample point) and
// `gain` (linear, the mixer's volume). A null clip: no sample point near the note.
struct NoteSample {
    std::shared_ptr<const AudioClip> clip;
    float rate = 1;
    float gain = 1;
};

class VelocityLayers {
public:
    using NoteSample = tp::NoteSample;
    static constexpr int kMaxSemitones = 2;  // farthest a note is played from its sample point
    static constexpr int kMaxPoints = 128;
    static constexpr int kMaxLayers = 32;

    // Null, with `error` naming the file and the field, when the manifest is missing or wrong.
    static std::unique_ptr<VelocityLayers> Open(const std::string& manifestPath, std::string& error);
    ~VelocityLayers();

    // Decodes about `frames` more sample frames of one clip (at most one clip a call); true
    // once every clip is loaded or one failed (then error() says which and why, and the set
    // plays nothing).
    bool LoadStep(int64_t frames);
    // Decodes everything left; true when all loaded.
    bool LoadAll();
    bool loaded() const { return loaded_; }
    const std::string& error() const { return error_; }
    int clipsLoaded() const { return int(next_); }
    int clipCount() const { return int(paths_.size()); }

    // The sample for `note` struck at `velocity` (clamped to 1..127): the nearest sample point
    // within kMaxSemitones, the layer whose range holds the velocity.
    NoteSample Pick(int note, int velocity) const;

    int layerCount() const { return int(layers_.size()); }
    int pointCount() const { return int(points_.size()); }
    const std::vector<int>& points() const { return points_; }
    int touchVelocity() const { return touchVelocity_; }
    // Velocities [low, high] of layer `layer`.
    int layerLow(int layer) const { return layers_[size_t(layer)].low; }
    int layerHigh(int layer) const { return layers_[size_t(layer)].high; }
    // Bytes of decoded samples held.
    size_t sampleBytes() const;

private:
    struct Layer {
        int low = 1, high = 127;
        std::vector<float> gains;                               // per point
        std::vector<std::shared_ptr<const AudioClip>> clips;  // per point
    };
    VelocityLayers() = default;

    std::string manifest_;
    std::vector<int> points_;
    std::vector<float> velocityDb_;  // [velocity - 1]
    std::vector<Layer> layers_;
    int touchVelocity_ = 80;
    std::vector<std::string> paths_;  // layer-major, then point
    size_t next_ = 0;                 // clips loaded
    std::unique_ptr<ClipDecoder> decoding_;
    bool loaded_ = false;
    std::string error_;
};

}  // namespace tp
