// Decoded audio kept in memory for the whole run.
#pragma once

#include <string>
#include <vector>

namespace tp {

struct AudioClip {
    std::string name;
    int sampleRate = 48000;
    int channels = 1;            // 1 or 2
    std::vector<float> samples;  // interleaved, [-1, 1]

    int frameCount() const { return channels > 0 ? int(samples.size()) / channels : 0; }
    double durationSeconds() const { return sampleRate > 0 ? double(frameCount()) / sampleRate : 0; }
};

}  // namespace tp
