// Small helpers shared by the audio tests.
#pragma once

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

#include "platform/audio/audio_clip.h"
#include "tests/support/temp_dir.h"

namespace tp::testing {

// A clip holding `samples` rounded to 16 bits, as a decoded recording holds them.
inline std::shared_ptr<AudioClip> MakeClip(const std::vector<float>& samples, int sampleRate = 48000, int channels = 1) {
    auto clip = std::make_shared<AudioClip>();
    clip->name = "test";
    clip->sampleRate = sampleRate;
    clip->channels = channels;
    clip->SetSamples(samples);
    return clip;
}

// Mono sine (or cosine with `cosine`), `amplitude` peak, at 48 kHz.
inline std::shared_ptr<AudioClip> Tone(double hz, float amplitude, double seconds, bool cosine = false) {
    std::vector<float> s(size_t(seconds * 48000));
    for (size_t i = 0; i < s.size(); i++) {
        const double phase = 2 * std::numbers::pi * hz * double(i) / 48000;
        s[i] = amplitude * float(cosine ? std::cos(phase) : std::sin(phase));
    }
    return MakeClip(std::move(s));
}

inline std::vector<unsigned char> ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void WriteBytes(const std::string& path, const std::vector<unsigned char>& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

}  // namespace tp::testing
