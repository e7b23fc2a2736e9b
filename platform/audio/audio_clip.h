// Decoded audio kept in memory for the whole run.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tp {

struct AudioClip {
    // One 16-bit step: full scale 32767 is 1.0. Sixteen bits hold the recordings at half the
    // memory of float (88 clips: 18 MB instead of 37) and are finer than their noise floor.
    static constexpr float kStep = 1.0f / 32767.0f;

    std::string name;
    int sampleRate = 48000;
    int channels = 1;              // 1 or 2
    std::vector<int16_t> samples;  // interleaved, in steps of kStep

    int frameCount() const { return channels > 0 ? int(samples.size()) / channels : 0; }
    double durationSeconds() const { return sampleRate > 0 ? double(frameCount()) / sampleRate : 0; }
    // Sample `i` (interleaved index) in [-1, 1].
    float Sample(size_t i) const { return float(samples[i]) * kStep; }

    // The nearest 16-bit step to `v`, clamped to [-1, 1].
    static int16_t Quantize(float v) { return int16_t(std::lrint(std::clamp(v, -1.0f, 1.0f) * 32767.0f)); }
    void SetSamples(const std::vector<float>& values) {
        samples.resize(values.size());
        for (size_t i = 0; i < values.size(); i++) samples[i] = Quantize(values[i]);
    }
};

}  // namespace tp
