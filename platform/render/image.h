// RGBA8 images on the CPU and PNG files.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/io/output_file.h"

namespace tp::render {

// Rows top-down, 4 bytes per pixel (r, g, b, a), no padding.
struct Image {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rgba;

    const uint8_t* Pixel(int x, int y) const { return &rgba[(static_cast<size_t>(y) * width + x) * 4]; }
};

// The image as PNG bytes; empty when it has no pixels or its buffer does not match its size.
std::vector<uint8_t> EncodePng(const Image& image);
// Writes through OutputFile (a regular file appears whole or not at all) and commits it. On
// failure nothing is left behind and `error` names the path.
bool WritePng(const Image& image, OutputFile& file, std::string* error);
bool WritePng(const Image& image, const std::string& path, std::string* error);
bool ReadPng(const std::string& path, Image& out, std::string* error);

}  // namespace tp::render
