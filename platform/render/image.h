// RGBA8 images on the CPU and PNG files.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tp::render {

// Rows top-down, 4 bytes per pixel (r, g, b, a), no padding.
struct Image {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rgba;

    const uint8_t* Pixel(int x, int y) const { return &rgba[(static_cast<size_t>(y) * width + x) * 4]; }
};

// Writes atomically: to "<path>.tmp-<pid>" first, then renames over `path`. On failure
// nothing is left behind and `error` names the path.
bool WritePng(const Image& image, const std::string& path, std::string* error);
bool ReadPng(const std::string& path, Image& out, std::string* error);

}  // namespace tp::render
