// Off-screen render targets. All need a current GL context (see GlContext).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace tp::render {

// RGBA8 colour texture + 24-bit depth. Colour holds display-ready (sRGB-encoded) values.
class RenderTarget {
public:
    static std::unique_ptr<RenderTarget> Create(int width, int height, std::string* error);
    ~RenderTarget();
    RenderTarget(const RenderTarget&) = delete;
    RenderTarget& operator=(const RenderTarget&) = delete;

    int Width() const { return width_; }
    int Height() const { return height_; }
    // GL's names. The renderer's CPU conversion may leave the picture in main memory
    // only (see Renderer::CubeToEquirect): GL use of these outside the renderer sees it
    // only after the renderer has next drawn into or read the target.
    unsigned Framebuffer() const { return fbo_; }
    unsigned ColorTexture() const { return color_; }

private:
    friend class Renderer;
    RenderTarget() = default;
    int width_ = 0, height_ = 0;
    unsigned fbo_ = 0, color_ = 0, depth_ = 0;
    // A picture written on the CPU (rows bottom-up, as GL keeps them), newer than the
    // texture while `cpuNewer_`: read-backs copy it; drawing uploads it first.
    std::vector<uint32_t> cpuPixels_;  // RGBA8, one uint32_t a pixel
    bool cpuNewer_ = false;
};

enum class CubeFace : int { PosX, NegX, PosY, NegY, PosZ, NegZ };

constexpr uint8_t FaceBit(CubeFace f) { return static_cast<uint8_t>(1u << static_cast<int>(f)); }
constexpr uint8_t kAllCubeFaces = 0x3F;

// Six square RGBA8 faces sharing one depth buffer. Face images follow GL's cube-map
// layout, so sampling the texture with a world direction gives what a camera at the
// capture point sees in that direction.
class CubeRenderTarget {
public:
    static std::unique_ptr<CubeRenderTarget> Create(int faceSize, std::string* error);
    ~CubeRenderTarget();
    CubeRenderTarget(const CubeRenderTarget&) = delete;
    CubeRenderTarget& operator=(const CubeRenderTarget&) = delete;

    int FaceSize() const { return size_; }
    unsigned Texture() const { return cube_; }
    unsigned Framebuffer() const { return fbo_; }
    // Attaches one face as the colour buffer of Framebuffer().
    void AttachFace(CubeFace face);

private:
    CubeRenderTarget() = default;
    int size_ = 0;
    unsigned fbo_ = 0, cube_ = 0, depth_ = 0;
};

}  // namespace tp::render
