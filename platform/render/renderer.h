// Forward renderer for the piano scene: instanced meshes, one directional light with a
// PCF shadow map, hemispheric ambient, gradient background, sRGB-encoded output, plus
// cube-map capture, equirectangular conversion, read-back and a 2D overlay.
//
// A frame:
//   renderer.SetTarget(nullptr);           // main framebuffer (window or headless)
//   renderer.BeginFrame(items, environment);   // uploads items, renders the shadow map
//   renderer.DrawView(view);               // any number of views / viewports
//   renderer.DrawOverlay(overlay);
//   context.Present();
// Steady state allocates nothing: buffers grow to the largest frame and are reused.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "common/math.h"
#include "platform/render/camera.h"
#include "platform/render/image.h"
#include "platform/render/mesh.h"
#include "platform/render/render_target.h"

namespace tp::render {

class GlContext;
class Overlay;

using MeshHandle = uint32_t;  // 0 is no mesh
constexpr MeshHandle kNoMesh = 0;

// Colours here are linear RGB.
struct Material {
    Vec3 baseColor{0.8f, 0.8f, 0.8f};
    float roughness = 0.5f;  // 0 mirror-like .. 1 matte
    float specular = 0.5f;   // reflectance at normal incidence, 0.5 = 4% (plastics, lacquer)
    Vec3 emissive{0, 0, 0};  // added light, not affected by lighting
};

struct DrawItem {
    MeshHandle mesh = kNoMesh;
    Material material;
    Vec3 position;
    Quat rotation = Quat::Identity();
    Vec3 scale{1, 1, 1};
    bool castsShadow = true;
};

// Vertical gradient by view direction: zenith above, horizon at y = 0, nadir below.
struct Background {
    Vec3 zenith{0.25f, 0.35f, 0.55f};
    Vec3 horizon{0.60f, 0.62f, 0.65f};
    Vec3 nadir{0.20f, 0.19f, 0.18f};
    static Background Solid(Vec3 c) { return {c, c, c}; }
};

struct Environment {
    Vec3 lightDirection{0.3f, -1.0f, 0.5f};  // direction the light travels, world
    Vec3 lightColor{1, 1, 1};
    float lightIntensity = 1;  // a white surface facing the light shows colour * intensity
    Vec3 skyAmbient{0.20f, 0.22f, 0.26f};    // ambient from above (normal +y)
    Vec3 groundAmbient{0.08f, 0.07f, 0.06f}; // ambient from below (normal -y)
    Background background;
    float exposure = 1;  // scales the linear result before encoding

    bool shadows = true;
    int shadowMapSize = 2048;
    // World sphere the shadow map covers; radius 0 fits it to the shadow casters.
    Vec3 shadowCenter;
    float shadowRadius = 0;
    float shadowSoftness = 1.5f;  // PCF kernel spacing in shadow-map texels
};

struct FrameStats {
    int items = 0;       // drawn this frame
    int drawCalls = 0;   // across all passes
    int shadowRenders = 0;  // shadow maps rendered (0 when no caster moved since the last)
    int shadowTexels = 0;   // texels of the map drawn: all of it, or where casters moved
    int softShadowViews = 0;  // views drawn with the soft four-lookup shadow filter
};

class Renderer {
public:
    // Needs `context` current. Compiles the shaders; on failure returns null and the GL
    // info log in `error`.
    static std::unique_ptr<Renderer> Create(GlContext& context, std::string* error);
    ~Renderer();
    Renderer(const Renderer&) = delete;
    Renderer& operator=(const Renderer&) = delete;

    // Uploads a mesh; kNoMesh for empty or inconsistent data. `shadowProxy`, when
    // given, is drawn in the shadow pass instead (a coarse stand-in of the same shape,
    // e.g. a sharp box for a bevelled key: far fewer triangles, same shadow).
    MeshHandle CreateMesh(const MeshData& mesh, const MeshData* shadowProxy = nullptr);
    void DestroyMesh(MeshHandle mesh);

    // The target DrawView, DrawOverlay and ReadPixels work on; null = the main framebuffer.
    void SetTarget(RenderTarget* target);
    RenderTarget* Target() const { return target_; }
    void TargetSize(int& width, int& height) const;

    // Takes this frame's items (copied; the span may go away after the call) and renders
    // the shadow map. Items whose mesh is unknown are skipped.
    void BeginFrame(std::span<const DrawItem> items, const Environment& environment);
    // Draws the frame's items into the camera's viewport of the active target.
    void DrawView(const View& view);
    void DrawOverlay(const Overlay& overlay);

    // Renders the frame's items from `position` into the faces in `faceMask` (90° views).
    // The active target stays as it was.
    void CaptureCube(CubeRenderTarget& cube, Vec3 position, float nearPlane, float farPlane,
                     uint8_t faceMask = kAllCubeFaces);
    // Fills all of `target` with the equirectangular projection of `cube` (done on the
    // CPU, the picture stays in main memory until the target is next drawn into):
    // column u in [0, 1) left to right is longitude (u - 0.5) * 360°, row v top to
    // bottom is latitude (0.5 - v) * 180°; direction = (cos lat sin lon, sin lat,
    // cos lat cos lon). The centre column looks along +z, +x is at u = 0.75, -x at
    // u = 0.25, -z at the left/right edges, +y along the top row.
    void CubeToEquirect(const CubeRenderTarget& cube, RenderTarget& target);
    // Where CubeToEquirect does its work: a fragment shader, or the CPU on the read-back
    // faces (the default when GL itself runs on the CPU, where that costs far less).
    enum class Conversion { Shader, Cpu };
    void SetConversion(Conversion c) { conversion_ = c; }
    Conversion GetConversion() const { return conversion_; }

    // RGBA8 of the whole active target, rows top-down.
    void ReadPixels(Image& out);
    // RGBA8 of `rect` of the active target, clipped to it, into `dst` as GL gives it: bottom
    // row first, `dstRowPixels` pixels from one row to the next. Returns the rectangle read
    // (width or height 0 when nothing overlaps).
    PixelRect ReadPixelsInto(PixelRect rect, uint8_t* dst, int dstRowPixels);

    const FrameStats& Stats() const { return stats_; }

    struct Impl;

private:
    Renderer();
    std::unique_ptr<Impl> impl_;
    GlContext* context_ = nullptr;
    RenderTarget* target_ = nullptr;
    FrameStats stats_;
    Conversion conversion_ = Conversion::Shader;
    void ConvertOnCpu(const CubeRenderTarget& cube, RenderTarget& target);
    // Uploads a picture the CPU conversion left in main memory, before GL draws into or
    // reads `target`.
    void Settle(RenderTarget* target);
};

}  // namespace tp::render
