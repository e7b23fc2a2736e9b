// Off-screen pictures as scene objects: a 2D target and a cube-map target (six square
// faces). Their size and format are scene settings; the graphics device (see graphics.h)
// makes their storage when they are first drawn into, and again after a size change.
//
// Formats: "rgba8", 8 bits a channel holding display-encoded (sRGB) colour, the only
// one so far.
#pragma once

#include <memory>
#include <string>

#include "platform/scene/component.h"

namespace tp {

// What the graphics device keeps for a target (GPU textures and framebuffers).
class TargetStorage {
public:
    virtual ~TargetStorage() = default;
};

// True for a format name this platform can render into.
bool IsTargetFormat(const std::string& format);

class ImageTarget final : public Component {
public:
    static constexpr const char* kTypeName = "ImageTarget";

    // Settings.
    int width = 256;   // pixels
    int height = 256;  // pixels
    std::string format = "rgba8";

    static void Describe(Fields<ImageTarget>& f);
    // Reports a format or size it cannot have once, when it goes live.
    void HandleEnable();

    // The width and height in whole pixels.
    int Width() const { return width; }
    int Height() const { return height; }

    // For the graphics device only.
    std::unique_ptr<TargetStorage> storage;

private:
    bool reported_ = false;
};

class CubeTarget final : public Component {
public:
    static constexpr const char* kTypeName = "CubeTarget";

    // Settings.
    int faceSize = 128;  // pixels along each side of a face
    std::string format = "rgba8";

    static void Describe(Fields<CubeTarget>& f);
    void HandleEnable();

    int FaceSize() const { return faceSize; }

    // For the graphics device only.
    std::unique_ptr<TargetStorage> storage;

private:
    bool reported_ = false;
};

}  // namespace tp
