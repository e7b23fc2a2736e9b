#include "platform/render/renderer.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <limits>
#include <string>

#include "common/cores.h"

#include "platform/render/gl_api.h"
#include "platform/render/equirect_remap.h"
#include "platform/render/gl_context.h"
#include "platform/render/overlay.h"
#include "platform/render/screen_bounds.h"
#include "platform/render/shaders.h"

namespace tp::render {
namespace {

// Per-item data, one vertex-attribute set per instance (locations 2..6).
struct Instance {
    float positionRoughness[4];
    float rotation[4];
    float scaleSpecular[4];
    float color[4];
    float emissive[4];
};
constexpr GLuint kFirstInstanceAttribute = 2;
constexpr GLuint kInstanceAttributes = 5;

struct GpuGeometry {
    GLuint vao = 0, vbo = 0, ibo = 0;
    GLsizei indexCount = 0;
};

struct GpuMesh {
    GpuGeometry draw;
    GpuGeometry shadow;  // vao 0: the shadow pass uses `draw`
    Vec3 boundCenter, boundHalf;  // box around the mesh (and its shadow proxy)
    bool live = false;
};

struct Group {
    MeshHandle mesh;
    bool castsShadow;
    uint32_t first, count;  // instances
};

GLuint CompileShader(GLenum type, const char* defines, const char* body, std::string* error) {
    GLuint s = gl.CreateShader(type);
    const char* parts[3] = {GlslVersionLine(), defines, body};
    gl.ShaderSource(s, 3, parts, nullptr);
    gl.CompileShader(s);
    GLint ok = 0;
    gl.GetShaderiv(s, GL_COMPILE_STATUS, &ok);
    if (!ok) {
        char log[2048] = {};
        gl.GetShaderInfoLog(s, sizeof log, nullptr, log);
        if (error) *error = std::string(type == GL_VERTEX_SHADER ? "vertex" : "fragment") + " shader: " + log;
        gl.DeleteShader(s);
        return 0;
    }
    return s;
}

// `fsDefines`: lines put before the fragment shader's body (after its #version line).
GLuint LinkProgram(const char* name, const char* vs, const char* fs, std::string* error, const char* fsDefines = "") {
    std::string why;
    GLuint v = CompileShader(GL_VERTEX_SHADER, "", vs, &why);
    GLuint f = v ? CompileShader(GL_FRAGMENT_SHADER, fsDefines, fs, &why) : 0;
    if (!v || !f) {
        if (v) gl.DeleteShader(v);
        if (error) *error = std::string(name) + " " + why;
        return 0;
    }
    GLuint p = gl.CreateProgram();
    gl.AttachShader(p, v);
    gl.AttachShader(p, f);
    gl.LinkProgram(p);
    gl.DeleteShader(v);
    gl.DeleteShader(f);
    GLint ok = 0;
    gl.GetProgramiv(p, GL_LINK_STATUS, &ok);
    if (!ok) {
        char log[2048] = {};
        gl.GetProgramInfoLog(p, sizeof log, nullptr, log);
        if (error) *error = std::string(name) + " program link: " + log;
        gl.DeleteProgram(p);
        return 0;
    }
    return p;
}

void SetMatrix(GLint location, const Mat4& m) { gl.UniformMatrix4fv(location, 1, GL_FALSE, m.m); }
void SetVec3(GLint location, Vec3 v) { gl.Uniform3f(location, v.x, v.y, v.z); }

// Capacity-doubling upload into a dynamic buffer bound to `target`.
void UploadDynamic(GLenum target, GLuint buffer, size_t& capacity, const void* data, size_t bytes) {
    gl.BindBuffer(target, buffer);
    if (bytes > capacity) {
        capacity = std::max(bytes, capacity * 2);
        gl.BufferData(target, static_cast<GLsizeiptr>(capacity), nullptr, GL_DYNAMIC_DRAW);
    }
    if (bytes) gl.BufferSubData(target, 0, static_cast<GLsizeiptr>(bytes), data);
}

// Views of the six cube faces: forward, right and up such that, drawn with the
// projection's y flipped, window x runs along GL's s axis and window y along t.
struct FaceView {
    CubeFace face;
    ViewBasis basis;
};
constexpr FaceView kFaceViews[6] = {
    {CubeFace::PosX, {{0, 0, -1}, {0, 1, 0}, {1, 0, 0}}},
    {CubeFace::NegX, {{0, 0, 1}, {0, 1, 0}, {-1, 0, 0}}},
    {CubeFace::PosY, {{1, 0, 0}, {0, 0, -1}, {0, 1, 0}}},
    {CubeFace::NegY, {{1, 0, 0}, {0, 0, 1}, {0, -1, 0}}},
    {CubeFace::PosZ, {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}},
    {CubeFace::NegZ, {{-1, 0, 0}, {0, 1, 0}, {0, 0, -1}}},
};

}  // namespace

struct Renderer::Impl {
    struct SceneProgram {
        GLuint id = 0;
        GLint viewProjection, lightViewProjection, normalOffset, cameraPosition, toLight, lightColor, skyAmbient,
            groundAmbient, exposure, shadowParams, shadowMap;
    };
    // The same shading with the soft four-lookup shadow and with one lookup, for views
    // whose pixels are coarser than the soft edge (see SoftShadowShows), and with none, for
    // the pixels where no caster's shadow can fall (see ShadowedRect).
    SceneProgram scene, sceneOneLookup, sceneUnshadowed;
    struct ShadowProgram {
        GLuint id = 0;
        GLint lightViewProjection;
    } shadow;
    struct SkyProgram {
        GLuint id = 0;
        GLint inverseViewProjection, cameraPosition, zenith, horizon, nadir, exposure;
    } sky;
    struct EquirectProgram {
        GLuint id = 0;
        GLint cube;
    } equirect;
    // The conversion on the CPU: the remap of the last sizes, its buffers, and a
    // framebuffer to read the faces through.
    std::unique_ptr<EquirectRemap> remap;
    std::vector<uint32_t> remapFaces;
    GLuint faceReadFbo = 0;
    struct OverlayProgram {
        GLuint id = 0;
        GLint targetSize, atlas;
    } overlay;

    std::vector<GpuMesh> meshes;  // handle = index + 1

    // Frame state, reused.
    std::vector<std::pair<uint32_t, uint32_t>> order;  // (group key, item index)
    std::vector<Instance> instances;
    std::vector<Group> groups;
    std::vector<std::pair<Vec3, Vec3>> groupBoxes;  // world box around each group's instances
    // Per instance its world box, and what the boxes were made from: an instance that has not
    // changed since the last frame keeps its box (a resting keyboard's are all kept).
    std::vector<std::pair<Vec3, Vec3>> boxes;
    std::vector<Instance> boxedInstances;
    std::vector<Group> boxedGroups;
    bool boxesValid = false;
    GLuint instanceBuffer = 0;
    size_t instanceCapacity = 0;
    Environment env;
    Vec3 toLight{0, 1, 0};
    bool shadowActive = false;
    // What the shadow map was last rendered from: light, map settings and every caster's
    // mesh and pose. The map is rendered again only when this changes (resting keys: never).
    std::vector<float> shadowKey, nextShadowKey;
    bool shadowKeyValid = false;
    Vec3 casterLo, casterHi;  // world box around the casters the map was last drawn from
    Vec3 fitCenter;          // the fit to the casters the map was last drawn with
    float fitRadius = 0;
    std::vector<PixelRect> dirtyRects;  // texels of the map drawn again this frame
    std::vector<PixelRect> casterTexels;  // per instance: the map's texels under it (casters only)
    Mat4 lightViewProjection;
    float normalOffset = 0;
    Vec3 shadowMidpoint;       // centre of the sphere the map covers, world
    float shadowReach = 0;     // its radius
    float shadowTexel = 0;     // one map texel, world units

    GLuint shadowFbo = 0, shadowTexture = 0;
    int shadowSize = 0;

    // On llvmpipe the calling thread runs the vertex work and bins the triangles, and its
    // threads rasterise only what has been flushed: a flush every few thousand triangles lets
    // them shade the first draws while the rest are still being submitted (0: never).
    long flushTriangles = 0;
    long unflushedTriangles = 0;

    GLuint emptyVao = 0;  // full-screen passes generate vertices from gl_VertexID
    GLuint overlayVao = 0, overlayBuffer = 0;
    size_t overlayCapacity = 0;
    GLuint whiteTexture = 0;

    bool Build(std::string* error);
    void EnsureShadowMap(int size);
    void RenderShadowMap(FrameStats& stats);
    void BindInstances(const GpuGeometry& geometry, uint32_t first);
    GpuGeometry Upload(const MeshData& data);
    void DrawCasters(const PixelRect& area, FrameStats& stats);  // the shadow pass's draws
    bool SoftShadowShows(const Mat4& projection, Vec3 eye, int heightPixels) const;
    bool ShadowedRect(const Mat4& viewProjection, const PixelRect& px, Vec3 lo, Vec3 hi, PixelRect& out) const;
    void UseSceneProgram(const SceneProgram& p, const Mat4& viewProjection, Vec3 eye);
    void DrawLitGroups(const Mat4& viewProjection, const PixelRect& px, const SceneProgram& shadowed, Vec3 eye,
                       FrameStats& stats);
    void DrawScene(GLuint fbo, const PixelRect& px, const Mat4& view, const Mat4& projection, Vec3 eye,
                   ClearMode clear, bool flipY, FrameStats& stats);
};

bool Renderer::Impl::Build(std::string* error) {
    scene.id = LinkProgram("scene", shaders::kSceneVertex, shaders::kSceneFragment, error);
    sceneOneLookup.id = scene.id ? LinkProgram("scene", shaders::kSceneVertex, shaders::kSceneFragment, error,
                                               "#define TP_ONE_SHADOW_LOOKUP 1\n")
                                 : 0;
    sceneUnshadowed.id = sceneOneLookup.id ? LinkProgram("scene", shaders::kSceneVertex, shaders::kSceneFragment, error,
                                                          "#define TP_NO_SHADOW 1\n")
                                           : 0;
    shadow.id = sceneUnshadowed.id ? LinkProgram("shadow", shaders::kShadowVertex, shaders::kShadowFragment, error) : 0;
    sky.id = shadow.id ? LinkProgram("sky", shaders::kFullScreenVertex, shaders::kSkyFragment, error) : 0;
    equirect.id = sky.id ? LinkProgram("equirect", shaders::kFullScreenVertex, shaders::kEquirectFragment, error) : 0;
    overlay.id = equirect.id ? LinkProgram("overlay", shaders::kOverlayVertex, shaders::kOverlayFragment, error) : 0;
    if (!overlay.id) return false;

    auto u = [](GLuint p, const char* n) { return gl.GetUniformLocation(p, n); };
    for (SceneProgram* p : {&scene, &sceneOneLookup, &sceneUnshadowed}) {
        p->viewProjection = u(p->id, "uViewProjection");
        p->lightViewProjection = u(p->id, "uLightViewProjection");
        p->normalOffset = u(p->id, "uNormalOffset");
        p->cameraPosition = u(p->id, "uCameraPosition");
        p->toLight = u(p->id, "uToLight");
        p->lightColor = u(p->id, "uLightColor");
        p->skyAmbient = u(p->id, "uSkyAmbient");
        p->groundAmbient = u(p->id, "uGroundAmbient");
        p->exposure = u(p->id, "uExposure");
        p->shadowParams = u(p->id, "uShadowParams");
        p->shadowMap = u(p->id, "uShadowMap");
    }
    shadow.lightViewProjection = u(shadow.id, "uLightViewProjection");
    sky.inverseViewProjection = u(sky.id, "uInverseViewProjection");
    sky.cameraPosition = u(sky.id, "uCameraPosition");
    sky.zenith = u(sky.id, "uZenith");
    sky.horizon = u(sky.id, "uHorizon");
    sky.nadir = u(sky.id, "uNadir");
    sky.exposure = u(sky.id, "uExposure");
    equirect.cube = u(equirect.id, "uCube");
    overlay.targetSize = u(overlay.id, "uTargetSize");
    overlay.atlas = u(overlay.id, "uAtlas");

    gl.GenBuffers(1, &instanceBuffer);
    gl.GenVertexArrays(1, &emptyVao);

    gl.GenVertexArrays(1, &overlayVao);
    gl.GenBuffers(1, &overlayBuffer);
    gl.BindVertexArray(overlayVao);
    gl.BindBuffer(GL_ARRAY_BUFFER, overlayBuffer);
    constexpr auto stride = static_cast<GLsizei>(sizeof(Overlay::Vertex));
    gl.EnableVertexAttribArray(0);
    gl.VertexAttribPointer(0, 4, GL_FLOAT, GL_FALSE, stride, reinterpret_cast<void*>(offsetof(Overlay::Vertex, x)));
    gl.EnableVertexAttribArray(1);
    gl.VertexAttribPointer(1, 4, GL_FLOAT, GL_FALSE, stride, reinterpret_cast<void*>(offsetof(Overlay::Vertex, r)));
    gl.BindVertexArray(0);

    const uint8_t white = 255;
    gl.GenTextures(1, &whiteTexture);
    gl.BindTexture(GL_TEXTURE_2D, whiteTexture);
    gl.PixelStorei(GL_UNPACK_ALIGNMENT, 1);
    gl.TexImage2D(GL_TEXTURE_2D, 0, GL_R8, 1, 1, 0, GL_RED, GL_UNSIGNED_BYTE, &white);
    gl.PixelStorei(GL_UNPACK_ALIGNMENT, 4);
    gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);

    gl.GenFramebuffers(1, &shadowFbo);
    // A depth texture is always bound to the shadow sampler, even with shadows off.
    EnsureShadowMap(64);
    return true;
}

void Renderer::Impl::EnsureShadowMap(int size) {
    if (size == shadowSize) return;
    if (!shadowTexture) gl.GenTextures(1, &shadowTexture);
    gl.BindTexture(GL_TEXTURE_2D, shadowTexture);
    // 16 bits: the light's box is a few tens of units deep, so a step is well under a
    // millimetre of the scene, and the map takes half the memory of a 24-bit one.
    gl.TexImage2D(GL_TEXTURE_2D, 0, GL_DEPTH_COMPONENT16, size, size, 0, GL_DEPTH_COMPONENT, GL_UNSIGNED_SHORT,
                  nullptr);
    // Linear + compare mode: each lookup is a bilinear 2x2 PCF.
    gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_COMPARE_MODE, GL_COMPARE_REF_TO_TEXTURE);
    gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_COMPARE_FUNC, GL_LEQUAL);
    gl.BindFramebuffer(GL_FRAMEBUFFER, shadowFbo);
    gl.FramebufferTexture2D(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_TEXTURE_2D, shadowTexture, 0);
    // Depth only; desktop 3.3 wants the draw/read buffers switched off for completeness.
    const GLenum none = GL_NONE;
    gl.DrawBuffers(1, &none);
    gl.ReadBuffer(GL_NONE);
    shadowSize = size;
}

void Renderer::Impl::BindInstances(const GpuGeometry& geometry, uint32_t first) {
    gl.BindVertexArray(geometry.vao);
    gl.BindBuffer(GL_ARRAY_BUFFER, instanceBuffer);
    constexpr auto stride = static_cast<GLsizei>(sizeof(Instance));
    for (GLuint a = 0; a < kInstanceAttributes; ++a) {
        size_t offset = first * sizeof(Instance) + a * 4 * sizeof(float);
        gl.VertexAttribPointer(kFirstInstanceAttribute + a, 4, GL_FLOAT, GL_FALSE, stride,
                               reinterpret_cast<void*>(offset));
    }
}

namespace {

// World box of `mesh`'s bounds placed at an instance's position, rotation and scale (10 floats).
void PlacedBox(const GpuMesh& mesh, const float* pose, Vec3& lo, Vec3& hi) {
    const Vec3 p{pose[0], pose[1], pose[2]};
    const Quat q{pose[3], pose[4], pose[5], pose[6]};
    const Vec3 s{pose[7], pose[8], pose[9]};
    const Vec3 c = p + Rotate(q, Scale(mesh.boundCenter, s));
    // Half extents of the rotated box: |R| times the scaled half extents.
    Vec3 h = Scale(mesh.boundHalf, s);
    h = {std::fabs(h.x), std::fabs(h.y), std::fabs(h.z)};
    const Vec3 ax = Rotate(q, {h.x, 0, 0}), ay = Rotate(q, {0, h.y, 0}), az = Rotate(q, {0, 0, h.z});
    const Vec3 e{std::fabs(ax.x) + std::fabs(ay.x) + std::fabs(az.x), std::fabs(ax.y) + std::fabs(ay.y) + std::fabs(az.y),
                 std::fabs(ax.z) + std::fabs(ay.z) + std::fabs(az.z)};
    lo = c - e;
    hi = c + e;
}

std::pair<Vec3, Vec3> InstanceBox(const GpuMesh& mesh, const Instance& in) {
    const float pose[10] = {in.positionRoughness[0], in.positionRoughness[1], in.positionRoughness[2],
                            in.rotation[0], in.rotation[1], in.rotation[2], in.rotation[3],
                            in.scaleSpecular[0], in.scaleSpecular[1], in.scaleSpecular[2]};
    std::pair<Vec3, Vec3> box;
    PlacedBox(mesh, pose, box.first, box.second);
    return box;
}

void GrowBy(const std::pair<Vec3, Vec3>& box, Vec3& lo, Vec3& hi) {
    lo = {std::min(lo.x, box.first.x), std::min(lo.y, box.first.y), std::min(lo.z, box.first.z)};
    hi = {std::max(hi.x, box.second.x), std::max(hi.y, box.second.y), std::max(hi.z, box.second.z)};
}

constexpr Vec3 kEmptyLo{std::numeric_limits<float>::infinity(), std::numeric_limits<float>::infinity(),
                        std::numeric_limits<float>::infinity()};
constexpr Vec3 kEmptyHi{-kEmptyLo.x, -kEmptyLo.y, -kEmptyLo.z};



}  // namespace

void Renderer::Impl::DrawCasters(const PixelRect& area, FrameStats& stats) {
    // Only the casters over `area` can write into it: runs of them, as a group's instances lie
    // in scene order (a keyboard's keys side by side).
    for (const Group& g : groups) {
        if (!g.castsShadow) continue;
        const GpuMesh& mesh = meshes[g.mesh - 1];
        const GpuGeometry& geometry = mesh.shadow.vao ? mesh.shadow : mesh.draw;
        uint32_t i = g.first;
        const uint32_t end = g.first + g.count;
        while (i < end) {
            while (i < end && !Overlap(casterTexels[i], area)) ++i;
            const uint32_t first = i;
            while (i < end && Overlap(casterTexels[i], area)) ++i;
            if (i == first) continue;
            BindInstances(geometry, first);
            gl.DrawElementsInstanced(GL_TRIANGLES, geometry.indexCount, GL_UNSIGNED_INT, nullptr,
                                     static_cast<GLsizei>(i - first));
            ++stats.drawCalls;
        }
    }
    gl.BindVertexArray(0);
}

void Renderer::Impl::RenderShadowMap(FrameStats& stats) {
    shadowActive = false;
    if (!env.shadows) return;

    // The key: light and map settings (8 floats), then per caster group its mesh and count and
    // per instance its position, rotation and scale (10 floats).
    constexpr size_t kHeader = 8, kPose = 10;
    nextShadowKey.clear();
    auto key = [&](std::initializer_list<float> values) { nextShadowKey.insert(nextShadowKey.end(), values); };
    key({env.lightDirection.x, env.lightDirection.y, env.lightDirection.z, float(env.shadowMapSize),
         env.shadowCenter.x, env.shadowCenter.y, env.shadowCenter.z, env.shadowRadius});
    for (const Group& g : groups) {
        if (!g.castsShadow) continue;
        key({float(g.mesh), float(g.count)});
        for (uint32_t i = g.first; i < g.first + g.count; ++i) {
            const Instance& in = instances[i];
            nextShadowKey.insert(nextShadowKey.end(), in.positionRoughness, in.positionRoughness + 3);
            nextShadowKey.insert(nextShadowKey.end(), in.rotation, in.rotation + 4);
            nextShadowKey.insert(nextShadowKey.end(), in.scaleSpecular, in.scaleSpecular + 3);
        }
    }
    if (shadowKeyValid && nextShadowKey == shadowKey) {
        shadowActive = true;  // nothing that casts a shadow has moved: the map still holds
        return;
    }
    // The same casters under the same light, some of them moved: the map may be drawn again
    // only where they were and are now, if its fit to the casters can stay.
    const bool sameCasters = shadowKeyValid && nextShadowKey.size() == shadowKey.size() &&
                             std::equal(shadowKey.begin(), shadowKey.begin() + kHeader, nextShadowKey.begin());
    shadowKeyValid = false;

    // The casters' boxes as placed: what the fit covers, and where their shadows can fall.
    Vec3 lo = kEmptyLo, hi = kEmptyHi;
    bool any = false;
    for (const Group& g : groups) {
        if (!g.castsShadow) continue;
        for (uint32_t i = g.first; i < g.first + g.count; ++i) {
            GrowBy(boxes[i], lo, hi);
            any = true;
        }
    }
    casterLo = lo;
    casterHi = hi;

    Vec3 center = env.shadowCenter;
    float radius = env.shadowRadius;
    const bool fitted = !(radius > 0);
    if (fitted) {
        // Fit the casters' boxes as placed (a long thin key's bounding sphere would make the
        // map several times wider than the keyboard, and its texels as much coarser).
        if (!any) return;
        center = (lo + hi) * 0.5f;
        const float reach = Length(hi - lo) * 0.5f;
        // Quantise so small motions of the casters do not rescale the map (shimmer).
        radius = std::exp2(std::ceil(std::log2(std::max(reach, 1e-3f)) * 8.0f) / 8.0f);
        // A key that moves keeps the fit of the frame before while the casters stay inside it
        // at the same scale, so that the map can be drawn again in part.
        if (sameCasters && radius == fitRadius && Length(center - fitCenter) + reach <= fitRadius) center = fitCenter;
        fitCenter = center;
        fitRadius = radius;
    }

    const int size = std::clamp(env.shadowMapSize, 64, 8192);
    const bool sameMap = size == shadowSize;
    EnsureShadowMap(size);

    ViewBasis b;
    b.forward = Normalize(env.lightDirection);
    if (Length(b.forward) == 0) b.forward = {0, -1, 0};
    Vec3 ref = std::fabs(b.forward.y) < 0.99f ? Vec3{0, 1, 0} : Vec3{1, 0, 0};
    b.right = Normalize(Cross(ref, b.forward));
    b.up = Cross(b.forward, b.right);
    // Snap the centre to whole texels across the light's view, against shimmering.
    float texel = 2 * radius / static_cast<float>(size);
    float cr = std::round(Dot(center, b.right) / texel) * texel;
    float cu = std::round(Dot(center, b.up) / texel) * texel;
    float cf = Dot(center, b.forward);
    center = b.right * cr + b.up * cu + b.forward * cf;
    Vec3 eye = center - b.forward * (radius * 1.05f);
    const Mat4 previous = lightViewProjection;
    lightViewProjection = OrthoMatrix(-radius, radius, -radius, radius, 0, radius * 2.1f) * ViewMatrix(eye, b);
    normalOffset = texel * 1.5f;
    shadowMidpoint = center;
    shadowReach = radius;
    shadowTexel = texel;

    // Where to draw: all of the map, or the texels under the moved casters' boxes as they were
    // and as they are (a few separate rectangles; overlapping ones merged).
    dirtyRects.clear();
    bool whole = !(sameCasters && sameMap && std::equal(previous.m, previous.m + 16, lightViewProjection.m));
    if (!whole) {
        size_t at = kHeader;
        for (const Group& g : groups) {
            if (!g.castsShadow) continue;
            if (shadowKey[at] != nextShadowKey[at] || shadowKey[at + 1] != nextShadowKey[at + 1]) {
                whole = true;  // other meshes or counts: the poses do not line up
                break;
            }
            at += 2;
            for (uint32_t i = 0; i < g.count; ++i, at += kPose) {
                if (std::equal(shadowKey.begin() + long(at), shadowKey.begin() + long(at + kPose), nextShadowKey.begin() + long(at)))
                    continue;
                // The texels under it as it was (from the last drawing) and as it is; the map
                // and its fit are the same, so the other casters' texels still hold.
                PixelRect& texels = casterTexels[g.first + i];
                const PixelRect was = texels;
                texels = TexelsUnder(lightViewProjection, size, boxes[g.first + i].first, boxes[g.first + i].second);
                AddMerged(dirtyRects, Union(was, texels));
            }
        }
        // Past a few rectangles one draw of everything is cheaper than many of everything.
        MergeIfMore(dirtyRects, 4);
    }

    if (whole) {
        dirtyRects = {PixelRect{0, 0, size, size}};
        casterTexels.assign(instances.size(), PixelRect{});
        for (const Group& g : groups) {
            if (!g.castsShadow) continue;
            for (uint32_t i = g.first; i < g.first + g.count; ++i)
                casterTexels[i] = TexelsUnder(lightViewProjection, size, boxes[i].first, boxes[i].second);
        }
    }

    gl.BindFramebuffer(GL_FRAMEBUFFER, shadowFbo);
    gl.Viewport(0, 0, size, size);
    gl.Enable(GL_SCISSOR_TEST);
    gl.Disable(GL_BLEND);
    gl.Disable(GL_CULL_FACE);  // thin parts (keys) need both faces to cast
    gl.Enable(GL_DEPTH_TEST);
    gl.DepthFunc(GL_LEQUAL);
    gl.DepthMask(GL_TRUE);
    gl.Enable(GL_POLYGON_OFFSET_FILL);
    gl.PolygonOffset(1.5f, 2.0f);
    gl.UseProgram(shadow.id);
    SetMatrix(shadow.lightViewProjection, lightViewProjection);
    const float one = 1;
    for (const PixelRect& r : dirtyRects) {
        // Every caster over each rectangle is drawn into it: whatever covers it, moved or not.
        // The map's outermost ring of texels stays cleared: lookups beyond the map clamp to it
        // and find nothing there that casts.
        gl.Scissor(r.x, r.y, r.width, r.height);
        gl.ClearBufferfv(GL_DEPTH, 0, &one);
        const int x0 = std::max(r.x, 1), y0 = std::max(r.y, 1);
        const int x1 = std::min(r.x + r.width, size - 1), y1 = std::min(r.y + r.height, size - 1);
        if (x1 > x0 && y1 > y0) {
            const PixelRect inner{x0, y0, x1 - x0, y1 - y0};
            gl.Scissor(inner.x, inner.y, inner.width, inner.height);
            DrawCasters(inner, stats);
        }
        stats.shadowTexels += r.width * r.height;
    }
    gl.Disable(GL_SCISSOR_TEST);
    gl.Disable(GL_POLYGON_OFFSET_FILL);
    shadowActive = true;
    std::swap(shadowKey, nextShadowKey);
    shadowKeyValid = true;
    ++stats.shadowRenders;
}

// One bilinear compare already smooths a shadow's edge over one map texel; the soft tent
// (four of them) is there to hide the texels' stairs where they are large on screen. Where a
// texel covers at most 1.5 of the view's pixels at the distance of the shadowed region, one
// lookup draws the edge as smooth (checked on PlayScene's screenshot) at a quarter of the
// lookups, which are most of a fragment's cost on a software renderer. A view inside the
// region may look at a shadow edge from up close, so it keeps the tent.
bool Renderer::Impl::SoftShadowShows(const Mat4& projection, Vec3 eye, int heightPixels) const {
    if (!shadowActive || heightPixels <= 0) return false;
    const float focal = std::fabs(projection.at(1, 1)) * static_cast<float>(heightPixels) * 0.5f;  // pixels per unit at distance 1
    if (!(focal > 0)) return true;
    const bool perspective = projection.at(3, 3) == 0;
    const float distance = Length(shadowMidpoint - eye);
    if (perspective && distance <= shadowReach) return true;
    const float pixel = (perspective ? distance : 1.0f) / focal;
    return shadowTexel > 1.5f * pixel;
}

void Renderer::Impl::UseSceneProgram(const SceneProgram& p, const Mat4& viewProjection, Vec3 eye) {
    gl.UseProgram(p.id);
    SetMatrix(p.viewProjection, viewProjection);
    SetMatrix(p.lightViewProjection, lightViewProjection);
    gl.Uniform1f(p.normalOffset, shadowActive ? normalOffset : 0.0f);
    SetVec3(p.cameraPosition, eye);
    SetVec3(p.toLight, toLight);
    SetVec3(p.lightColor, env.lightColor * env.lightIntensity);
    SetVec3(p.skyAmbient, env.skyAmbient);
    SetVec3(p.groundAmbient, env.groundAmbient);
    gl.Uniform1f(p.exposure, env.exposure);
    gl.Uniform3f(p.shadowParams, shadowActive ? 1.0f : 0.0f, shadowSize ? 1.0f / static_cast<float>(shadowSize) : 0.0f,
                 env.shadowSoftness);
    gl.ActiveTexture(GL_TEXTURE0);
    gl.BindTexture(GL_TEXTURE_2D, shadowTexture);
    gl.Uniform1i(p.shadowMap, 0);
}

// The shadow lookups are most of a lit pixel's cost on a software renderer, and most of a
// view is usually floor that no shadow reaches (the grown margin: the lookup's offset along
// the normal and its filter).
bool Renderer::Impl::ShadowedRect(const Mat4& viewProjection, const PixelRect& px, Vec3 lo, Vec3 hi,
                                  PixelRect& out) const {
    const float margin = normalOffset + (1 + std::max(env.shadowSoftness, 0.0f)) * shadowTexel;
    return PixelsShadowsReach(viewProjection, px, casterLo, casterHi, margin, toLight, lo, hi, out);
}

void Renderer::Impl::DrawLitGroups(const Mat4& viewProjection, const PixelRect& px, const SceneProgram& shadowed,
                                   Vec3 eye, FrameStats& stats) {
    const SceneProgram* current = nullptr;
    bool ready[2] = {false, false};  // uniforms set for this view: shadowed, unshadowed
    auto use = [&](const SceneProgram& p) {
        if (current == &p) return;
        const int which = &p == &sceneUnshadowed;
        if (ready[which]) gl.UseProgram(p.id);
        else UseSceneProgram(p, viewProjection, eye);
        ready[which] = true;
        current = &p;
    };
    auto draw = [&](const Group& g, const PixelRect& r) {
        gl.Scissor(r.x, r.y, r.width, r.height);
        const GpuGeometry& geometry = meshes[g.mesh - 1].draw;
        BindInstances(geometry, g.first);
        gl.DrawElementsInstanced(GL_TRIANGLES, geometry.indexCount, GL_UNSIGNED_INT, nullptr,
                                 static_cast<GLsizei>(g.count));
        ++stats.drawCalls;
        unflushedTriangles += long(geometry.indexCount / 3) * long(g.count);
        if (flushTriangles && unflushedTriangles >= flushTriangles) {
            gl.Flush();
            unflushedTriangles = 0;
        }
    };
    for (size_t k = 0; k < groups.size(); ++k) {
        const Group& g = groups[k];
        PixelRect area;
        if (!PixelsUnder(viewProjection, px, groupBoxes[k].first, groupBoxes[k].second, area)) area = px;
        if (Empty(area)) continue;  // out of the view
        PixelRect reach{px.x, px.y, 0, 0};  // where shadows can fall on it: nowhere with shadows off
        if (shadowActive && !ShadowedRect(viewProjection, px, groupBoxes[k].first, groupBoxes[k].second, reach))
            reach = px;
        const PixelRect inside = Intersect(area, reach);
        if (!Empty(inside)) {
            use(shadowed);
            draw(g, inside);
        }
        if (inside.width == area.width && inside.height == area.height) continue;
        // The rest of the group's pixels, in up to four bands around `inside`.
        use(sceneUnshadowed);
        if (Empty(inside)) {
            draw(g, area);
            continue;
        }
        for (const PixelRect& b : Around(area, inside))
            if (!Empty(b)) draw(g, b);
    }
    gl.BindVertexArray(0);
    gl.Scissor(px.x, px.y, px.width, px.height);
}

void Renderer::Impl::DrawScene(GLuint fbo, const PixelRect& px, const Mat4& view, const Mat4& projection, Vec3 eye,
                               ClearMode clear, bool flipY, FrameStats& stats) {
    gl.BindFramebuffer(GL_FRAMEBUFFER, fbo);
    gl.Viewport(px.x, px.y, px.width, px.height);
    gl.Scissor(px.x, px.y, px.width, px.height);
    gl.Enable(GL_SCISSOR_TEST);
    gl.Disable(GL_BLEND);
    Mat4 proj = projection;
    if (flipY)
        for (int c = 0; c < 4; ++c) proj.at(1, c) = -proj.at(1, c);
    Mat4 viewProjection = proj * view;

    if (clear != ClearMode::None) {
        gl.DepthMask(GL_TRUE);
        const float one = 1;
        gl.ClearBufferfv(GL_DEPTH, 0, &one);
    }

    if (!groups.empty()) {
        gl.Enable(GL_DEPTH_TEST);
        gl.DepthFunc(GL_LEQUAL);
        gl.DepthMask(GL_TRUE);
        gl.Enable(GL_CULL_FACE);
        gl.CullFace(GL_BACK);
        // Outward-facing triangles turn clockwise on screen: the view flips z. A flipped
        // y turns them back.
        gl.FrontFace(flipY ? GL_CCW : GL_CW);
        const bool soft = SoftShadowShows(proj, eye, px.height);
        if (soft) ++stats.softShadowViews;
        DrawLitGroups(viewProjection, px, soft ? scene : sceneOneLookup, eye, stats);
    }
    if (clear == ClearMode::Background) {
        // After the geometry, on the far plane: only pixels nothing covered pass the
        // depth test, so covered ones are not shaded twice.
        gl.Enable(GL_DEPTH_TEST);
        gl.DepthFunc(GL_LEQUAL);
        gl.DepthMask(GL_FALSE);
        gl.Disable(GL_CULL_FACE);
        gl.UseProgram(sky.id);
        SetMatrix(sky.inverseViewProjection, Inverse(viewProjection));
        SetVec3(sky.cameraPosition, eye);
        SetVec3(sky.zenith, env.background.zenith);
        SetVec3(sky.horizon, env.background.horizon);
        SetVec3(sky.nadir, env.background.nadir);
        gl.Uniform1f(sky.exposure, env.exposure);
        gl.BindVertexArray(emptyVao);
        gl.DrawArrays(GL_TRIANGLES, 0, 3);
        gl.BindVertexArray(0);
        gl.DepthMask(GL_TRUE);
        ++stats.drawCalls;
    }
    gl.Disable(GL_SCISSOR_TEST);
}

Renderer::Renderer() : impl_(std::make_unique<Impl>()) {}

std::unique_ptr<Renderer> Renderer::Create(GlContext& context, std::string* error) {
    if (!gl.CreateProgram) {
        if (error) *error = "renderer needs a current GL context";
        return nullptr;
    }
    std::unique_ptr<Renderer> r(new Renderer);
    r->context_ = &context;
    if (!r->impl_->Build(error)) return nullptr;
    const GLubyte* name = gl.GetString(GL_RENDERER);
    const std::string renderer = name ? reinterpret_cast<const char*>(name) : "";
    if (renderer.find("llvmpipe") != std::string::npos || renderer.find("softpipe") != std::string::npos) {
        // GL on the CPU: the conversion runs faster in our own code, and the lit pass is
        // flushed in parts (about an eighth of PlayScene's; 2,000 to 8,000 tried on 15 cores).
        r->conversion_ = Conversion::Cpu;
        r->impl_->flushTriangles = 2000;
    }
    return r;
}

Renderer::~Renderer() {
    if (!gl.DeleteProgram) return;  // context already gone
    Impl& s = *impl_;
    for (GLuint p : {s.scene.id, s.sceneOneLookup.id, s.sceneUnshadowed.id, s.shadow.id, s.sky.id, s.equirect.id, s.overlay.id})
        if (p) gl.DeleteProgram(p);
    for (MeshHandle h = 1; h <= s.meshes.size(); ++h) DestroyMesh(h);
    gl.DeleteBuffers(1, &s.instanceBuffer);
    gl.DeleteBuffers(1, &s.overlayBuffer);
    gl.DeleteVertexArrays(1, &s.emptyVao);
    gl.DeleteVertexArrays(1, &s.overlayVao);
    gl.DeleteTextures(1, &s.whiteTexture);
    if (s.shadowTexture) gl.DeleteTextures(1, &s.shadowTexture);
    gl.DeleteFramebuffers(1, &s.shadowFbo);
    if (s.faceReadFbo) gl.DeleteFramebuffers(1, &s.faceReadFbo);
}

GpuGeometry Renderer::Impl::Upload(const MeshData& data) {
    GpuGeometry g;
    g.indexCount = static_cast<GLsizei>(data.indices.size());
    // Interleaved position + normal.
    std::vector<float> vertices;
    vertices.reserve(data.positions.size() * 6);
    for (size_t i = 0; i < data.positions.size(); ++i) {
        Vec3 p = data.positions[i], n = data.normals[i];
        vertices.insert(vertices.end(), {p.x, p.y, p.z, n.x, n.y, n.z});
    }
    gl.GenVertexArrays(1, &g.vao);
    gl.GenBuffers(1, &g.vbo);
    gl.GenBuffers(1, &g.ibo);
    gl.BindVertexArray(g.vao);
    gl.BindBuffer(GL_ARRAY_BUFFER, g.vbo);
    gl.BufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(vertices.size() * sizeof(float)), vertices.data(),
                  GL_STATIC_DRAW);
    gl.EnableVertexAttribArray(0);
    gl.VertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, 6 * sizeof(float), nullptr);
    gl.EnableVertexAttribArray(1);
    gl.VertexAttribPointer(1, 3, GL_FLOAT, GL_FALSE, 6 * sizeof(float), reinterpret_cast<void*>(3 * sizeof(float)));
    gl.BindBuffer(GL_ELEMENT_ARRAY_BUFFER, g.ibo);
    gl.BufferData(GL_ELEMENT_ARRAY_BUFFER, static_cast<GLsizeiptr>(data.indices.size() * sizeof(uint32_t)),
                  data.indices.data(), GL_STATIC_DRAW);
    gl.BindBuffer(GL_ARRAY_BUFFER, instanceBuffer);
    for (GLuint a = 0; a < kInstanceAttributes; ++a) {
        gl.EnableVertexAttribArray(kFirstInstanceAttribute + a);
        gl.VertexAttribDivisor(kFirstInstanceAttribute + a, 1);
    }
    gl.BindVertexArray(0);
    return g;
}

namespace {

bool Usable(const MeshData& m) {
    if (m.positions.empty() || m.normals.size() != m.positions.size() || m.indices.empty() ||
        m.indices.size() % 3 != 0)
        return false;
    for (uint32_t i : m.indices)
        if (i >= m.positions.size()) return false;
    return true;
}

void Release(GpuGeometry& g) {
    if (!g.vao) return;
    gl.DeleteVertexArrays(1, &g.vao);
    gl.DeleteBuffers(1, &g.vbo);
    gl.DeleteBuffers(1, &g.ibo);
    g = GpuGeometry{};
}

}  // namespace

MeshHandle Renderer::CreateMesh(const MeshData& data, const MeshData* shadowProxy) {
    if (!Usable(data) || (shadowProxy && !Usable(*shadowProxy))) return kNoMesh;
    GpuMesh m;
    m.live = true;
    // Bounding box, covering the proxy too since that is what casts.
    Vec3 lo = data.positions[0], hi = lo;
    auto grow = [&](const MeshData& d) {
        for (Vec3 p : d.positions) {
            lo = {std::min(lo.x, p.x), std::min(lo.y, p.y), std::min(lo.z, p.z)};
            hi = {std::max(hi.x, p.x), std::max(hi.y, p.y), std::max(hi.z, p.z)};
        }
    };
    grow(data);
    if (shadowProxy) grow(*shadowProxy);
    m.boundCenter = (lo + hi) * 0.5f;
    m.boundHalf = (hi - lo) * 0.5f;
    m.draw = impl_->Upload(data);
    if (shadowProxy) m.shadow = impl_->Upload(*shadowProxy);

    for (size_t i = 0; i < impl_->meshes.size(); ++i)
        if (!impl_->meshes[i].live) {
            impl_->meshes[i] = m;
            return static_cast<MeshHandle>(i + 1);
        }
    impl_->meshes.push_back(m);
    return static_cast<MeshHandle>(impl_->meshes.size());
}

void Renderer::DestroyMesh(MeshHandle handle) {
    if (handle == kNoMesh || handle > impl_->meshes.size()) return;
    GpuMesh& m = impl_->meshes[handle - 1];
    if (!m.live) return;
    Release(m.draw);
    Release(m.shadow);
    m = GpuMesh{};
    impl_->shadowKeyValid = false;  // a new mesh may come back under this handle
    impl_->boxesValid = false;
    // Groups of this frame may still name it.
    auto& groups = impl_->groups;
    groups.erase(std::remove_if(groups.begin(), groups.end(), [&](const Group& g) { return g.mesh == handle; }),
                 groups.end());
}

void Renderer::SetTarget(RenderTarget* target) { target_ = target; }

void Renderer::TargetSize(int& width, int& height) const {
    if (target_) {
        width = target_->Width();
        height = target_->Height();
    } else {
        context_->MainSize(width, height);
    }
}

void Renderer::BeginFrame(std::span<const DrawItem> items, const Environment& environment) {
    Impl& s = *impl_;
    stats_ = {};
    s.env = environment;
    s.toLight = -Normalize(environment.lightDirection);
    if (Length(s.toLight) == 0) s.toLight = {0, 1, 0};

    // Group by (casts shadow, mesh) so each group is one instanced draw. Casters go first:
    // what casts no shadow is mostly floor and walls behind everything else, which the
    // depth test then rejects where the casters already cover it instead of shading twice.
    s.order.clear();
    const auto nonCasters = static_cast<uint32_t>(s.meshes.size()) + 1;
    for (size_t i = 0; i < items.size(); ++i) {
        MeshHandle h = items[i].mesh;
        if (h == kNoMesh || h > s.meshes.size() || !s.meshes[h - 1].live) continue;
        s.order.emplace_back((items[i].castsShadow ? 0 : nonCasters) + h, static_cast<uint32_t>(i));
    }
    std::sort(s.order.begin(), s.order.end());

    s.instances.clear();
    s.groups.clear();
    for (auto [key, index] : s.order) {
        const DrawItem& it = items[index];
        MeshHandle h = it.mesh;
        bool casts = it.castsShadow;
        if (s.groups.empty() || s.groups.back().mesh != h || s.groups.back().castsShadow != casts)
            s.groups.push_back({h, casts, static_cast<uint32_t>(s.instances.size()), 0});
        ++s.groups.back().count;
        Quat q = Normalize(it.rotation);
        const Material& m = it.material;
        s.instances.push_back({{it.position.x, it.position.y, it.position.z, m.roughness},
                               {q.x, q.y, q.z, q.w},
                               {it.scale.x, it.scale.y, it.scale.z, m.specular},
                               {m.baseColor.x, m.baseColor.y, m.baseColor.z, 1},
                               {m.emissive.x, m.emissive.y, m.emissive.z, 0}});
    }
    const bool sameGroups = s.boxesValid && std::equal(s.groups.begin(), s.groups.end(), s.boxedGroups.begin(), s.boxedGroups.end(),
                                                       [](const Group& a, const Group& b) {
                                                           return a.mesh == b.mesh && a.castsShadow == b.castsShadow &&
                                                                  a.first == b.first && a.count == b.count;
                                                       });
    s.boxes.resize(s.instances.size());
    s.groupBoxes.clear();
    for (const Group& g : s.groups) {
        std::pair<Vec3, Vec3> box{kEmptyLo, kEmptyHi};
        for (uint32_t i = g.first; i < g.first + g.count; ++i) {
            if (!sameGroups || std::memcmp(&s.instances[i], &s.boxedInstances[i], sizeof(Instance)) != 0)
                s.boxes[i] = InstanceBox(s.meshes[g.mesh - 1], s.instances[i]);
            GrowBy(s.boxes[i], box.first, box.second);
        }
        s.groupBoxes.push_back(box);
    }
    s.boxedGroups = s.groups;
    s.boxedInstances = s.instances;
    s.boxesValid = true;
    stats_.items = static_cast<int>(s.instances.size());
    UploadDynamic(GL_ARRAY_BUFFER, s.instanceBuffer, s.instanceCapacity, s.instances.data(),
           s.instances.size() * sizeof(Instance));
    s.RenderShadowMap(stats_);
}

void Renderer::DrawView(const View& view) {
    int w = 0, h = 0;
    TargetSize(w, h);
    PixelRect px = ToPixels(view.viewport, w, h);
    ViewProjection vp = ComputeViewProjection(view, px.width, px.height);
    Settle(target_);
    GLuint fbo = target_ ? target_->Framebuffer() : context_->MainFramebuffer();
    impl_->DrawScene(fbo, px, vp.view, vp.projection, view.position, view.clear, false, stats_);
}

void Renderer::CaptureCube(CubeRenderTarget& cube, Vec3 position, float nearPlane, float farPlane,
                           uint8_t faceMask) {
    Mat4 projection = PerspectiveMatrix(90, 1, nearPlane, farPlane);
    PixelRect px{0, 0, cube.FaceSize(), cube.FaceSize()};
    for (const FaceView& f : kFaceViews) {
        if (!(faceMask & FaceBit(f.face))) continue;
        cube.AttachFace(f.face);
        impl_->DrawScene(cube.Framebuffer(), px, ViewMatrix(position, f.basis), projection, position,
                         ClearMode::Background, true, stats_);
    }
}

void Renderer::ConvertOnCpu(const CubeRenderTarget& cube, RenderTarget& target) {
    Impl& s = *impl_;
    const int n = cube.FaceSize(), w = target.Width(), h = target.Height();
    if (n <= 0 || w <= 0 || h <= 0) return;
    if (!s.remap || s.remap->FaceSize() != n || s.remap->Width() != w || s.remap->Height() != h) {
        s.remap = std::make_unique<EquirectRemap>(n, w, h);
        s.remapFaces.assign(s.remap->FacesTexels(), 0);
    }
    if (!s.faceReadFbo) gl.GenFramebuffers(1, &s.faceReadFbo);
    gl.BindFramebuffer(GL_FRAMEBUFFER, s.faceReadFbo);
    gl.PixelStorei(GL_PACK_ALIGNMENT, 1);
    gl.PixelStorei(GL_PACK_ROW_LENGTH, s.remap->PaddedSize());
    for (int f = 0; f < 6; ++f) {
        gl.FramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_CUBE_MAP_POSITIVE_X + GLenum(f),
                                cube.Texture(), 0);
        gl.ReadPixels(0, 0, n, n, GL_RGBA, GL_UNSIGNED_BYTE, s.remapFaces.data() + s.remap->FaceTexel(f, 0, 0));
    }
    gl.PixelStorei(GL_PACK_ROW_LENGTH, 0);
    gl.FramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_CUBE_MAP_POSITIVE_X, 0, 0);
    s.remap->FillBorders(s.remapFaces.data());
    target.cpuPixels_.resize(size_t(w) * size_t(h));
    s.remap->ConvertAll(s.remapFaces.data(), target.cpuPixels_.data(), UsableCores());
    // Uploaded only if GL needs it: the capture reads it straight back.
    target.cpuNewer_ = true;
}

void Renderer::Settle(RenderTarget* target) {
    if (!target || !target->cpuNewer_) return;
    gl.ActiveTexture(GL_TEXTURE0);
    gl.BindTexture(GL_TEXTURE_2D, target->ColorTexture());
    gl.PixelStorei(GL_UNPACK_ALIGNMENT, 1);
    gl.TexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, target->Width(), target->Height(), GL_RGBA, GL_UNSIGNED_BYTE,
                     target->cpuPixels_.data());
    gl.PixelStorei(GL_UNPACK_ALIGNMENT, 4);
    target->cpuNewer_ = false;
}

void Renderer::CubeToEquirect(const CubeRenderTarget& cube, RenderTarget& target) {
    Impl& s = *impl_;
    if (conversion_ == Conversion::Cpu) {
        ConvertOnCpu(cube, target);
        return;
    }
    target.cpuNewer_ = false;  // drawn over whole
    gl.BindFramebuffer(GL_FRAMEBUFFER, target.Framebuffer());
    gl.Viewport(0, 0, target.Width(), target.Height());
    gl.Disable(GL_SCISSOR_TEST);
    gl.Disable(GL_DEPTH_TEST);
    gl.Disable(GL_CULL_FACE);
    gl.Disable(GL_BLEND);
    gl.UseProgram(s.equirect.id);
    gl.ActiveTexture(GL_TEXTURE0);
    gl.BindTexture(GL_TEXTURE_CUBE_MAP, cube.Texture());
    gl.Uniform1i(s.equirect.cube, 0);
    gl.BindVertexArray(s.emptyVao);
    gl.DrawArrays(GL_TRIANGLES, 0, 3);
    gl.BindVertexArray(0);
    ++stats_.drawCalls;
}

void Renderer::DrawOverlay(const Overlay& overlay) {
    Impl& s = *impl_;
    if (overlay.Vertices().empty()) return;
    int w = 0, h = 0;
    TargetSize(w, h);
    Settle(target_);
    gl.BindFramebuffer(GL_FRAMEBUFFER, target_ ? target_->Framebuffer() : context_->MainFramebuffer());
    gl.Viewport(0, 0, w, h);
    gl.Disable(GL_SCISSOR_TEST);
    gl.Disable(GL_DEPTH_TEST);
    gl.Disable(GL_CULL_FACE);
    gl.Enable(GL_BLEND);
    // Keep destination alpha at 1 so read-backs stay opaque.
    gl.BlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ZERO, GL_ONE);
    gl.UseProgram(s.overlay.id);
    gl.Uniform2f(s.overlay.targetSize, static_cast<float>(w), static_cast<float>(h));
    gl.Uniform1i(s.overlay.atlas, 0);
    gl.ActiveTexture(GL_TEXTURE0);
    gl.BindVertexArray(s.overlayVao);
    UploadDynamic(GL_ARRAY_BUFFER, s.overlayBuffer, s.overlayCapacity, overlay.Vertices().data(),
           overlay.Vertices().size() * sizeof(Overlay::Vertex));
    for (const Overlay::Batch& b : overlay.Batches()) {
        gl.BindTexture(GL_TEXTURE_2D, b.texture ? b.texture : s.whiteTexture);
        gl.DrawArrays(GL_TRIANGLES, static_cast<GLint>(b.first), static_cast<GLsizei>(b.count));
        ++stats_.drawCalls;
    }
    gl.BindVertexArray(0);
    gl.Disable(GL_BLEND);
}

void Renderer::ReadPixels(Image& out) {
    int w = 0, h = 0;
    TargetSize(w, h);
    Settle(target_);
    gl.BindFramebuffer(GL_FRAMEBUFFER, target_ ? target_->Framebuffer() : context_->MainFramebuffer());
    out.width = w;
    out.height = h;
    out.rgba.resize(static_cast<size_t>(w) * h * 4);
    gl.PixelStorei(GL_PACK_ALIGNMENT, 1);
    gl.ReadPixels(0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, out.rgba.data());
    // glReadPixels returns rows bottom-up.
    const size_t row = static_cast<size_t>(w) * 4;
    for (int y = 0; y < h / 2; ++y) {
        auto top = out.rgba.begin() + static_cast<std::ptrdiff_t>(y * row);
        auto bottom = out.rgba.begin() + static_cast<std::ptrdiff_t>((h - 1 - y) * row);
        std::swap_ranges(top, top + static_cast<std::ptrdiff_t>(row), bottom);
    }
}

PixelRect Renderer::ReadPixelsInto(PixelRect rect, uint8_t* dst, int dstRowPixels) {
    int w = 0, h = 0;
    TargetSize(w, h);
    int x0 = std::max(rect.x, 0), y0 = std::max(rect.y, 0);
    int x1 = std::min(rect.x + rect.width, w), y1 = std::min(rect.y + rect.height, h);
    if (x1 <= x0 || y1 <= y0) return {x0, y0, 0, 0};
    if (target_ && target_->cpuNewer_) {
        const size_t row = size_t(x1 - x0) * 4;
        for (int y = y0; y < y1; ++y)
            std::memcpy(dst + size_t(y - y0) * size_t(dstRowPixels) * 4,
                        target_->cpuPixels_.data() + size_t(y) * size_t(w) + size_t(x0), row);
        return {x0, y0, x1 - x0, y1 - y0};
    }
    gl.BindFramebuffer(GL_FRAMEBUFFER, target_ ? target_->Framebuffer() : context_->MainFramebuffer());
    gl.PixelStorei(GL_PACK_ALIGNMENT, 1);
    gl.PixelStorei(GL_PACK_ROW_LENGTH, dstRowPixels);
    gl.ReadPixels(x0, y0, x1 - x0, y1 - y0, GL_RGBA, GL_UNSIGNED_BYTE, dst);
    gl.PixelStorei(GL_PACK_ROW_LENGTH, 0);
    return {x0, y0, x1 - x0, y1 - y0};
}

}  // namespace tp::render
