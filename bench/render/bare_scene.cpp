// The bare baseline for the app's frame: the same drawing as the app's, done with plain GLES
// 3.0 calls, offscreen at 1280x720, and the same picture to the bit (bench_frame checks it
// against the app's frame):
// - the same triangles: every MeshRenderer's mesh from the same function as the app, rounded
//   keys with their sharp-box stand-in in the shadow pass, transformed into one buffer per
//   pass on the CPU with its material at every vertex (a moved object's vertices are
//   transformed again and uploaded);
// - a shadow map of the app's size (1024 texels across here), format and fit to the casters,
//   drawn again exactly when the app draws it again (in a frame where a shadow caster moved)
//   and where the app does: in the rectangles under the moved casters, with the casters over
//   them;
// - the app's draw groups (one per mesh), each scissored to the pixels its box covers: with
//   the shadow lookup where a shadow can fall on it, and with a variant without the lookup in
//   the rest, as the app decides it; on llvmpipe a flush every 2,000 triangles;
// - the app's own lit shader (its light, ambient and sky in reflection) in the variants the
//   app picks for this view, and the app's sky shader after the geometry, on the far plane;
// - the buttons (and a banner, were one shown), laid out by the app's code and drawn blended
//   with the app's overlay shaders.
// It leaves out what the app adds on top: instancing (poses turned into vertices by the
// vertex shader) and the simulation (run here outside the timed part, only to get the same
// poses frame by frame).
//
//   bare_scene FRAMES [--play] [--shot SHOT.png]
//
// --play: a key tapped every 6th frame (see frame_workload.h); without it the keyboard rests.
// Prints one line per frame, the milliseconds from its start to its pixels being finished
// (a one-pixel read-back), frame 0 included; bench_latency and bench_frame read them. On
// stderr: the triangle counts and how many frames drew the shadow map, and how much of it.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "app/scene_drawing.h"
#include "app/ui_drawing.h"
#include "bench/render/frame_workload.h"
#include "platform/render/camera.h"
#include "platform/render/gl_api.h"
#include "platform/render/gl_context.h"
#include "platform/render/image.h"
#include "platform/render/mesh.h"
#include "platform/render/overlay.h"
#include "platform/render/screen_bounds.h"
#include "platform/render/shaders.h"
#include "platform/scene/camera.h"
#include "platform/scene/mesh_renderer.h"
#include "platform/scene/scene_object.h"

namespace {

using tp::render::gl;
using Clock = std::chrono::steady_clock;

constexpr int kWidth = tp::bench::kFrameWidth, kHeight = tp::bench::kFrameHeight;

const char* kShadowVertex = R"(#version 300 es
layout(location = 0) in vec3 aPosition;
uniform mat4 uLight;
void main() { gl_Position = uLight * vec4(aPosition, 1.0); }
)";
const char* kShadowFragment = R"(#version 300 es
void main() {}
)";
// The main pass's vertex shader feeds the app's own lit fragment shader the same inputs from
// vertices transformed on the CPU: position, normal, and the material at every vertex.
const char* kMainVertex = R"(
layout(location = 0) in vec3 aPosition;
layout(location = 1) in vec3 aNormal;
layout(location = 2) in vec3 aColor;
layout(location = 3) in vec3 aEmissive;
layout(location = 4) in vec3 aRoughnessSpecular;
uniform mat4 uViewProjection;
uniform mat4 uLightViewProjection;
uniform float uNormalOffset;
uniform vec3 uCameraPosition;
out vec3 vView;
out vec3 vNormal;
out vec3 vShadow;
flat out vec3 vColor;
flat out vec3 vEmissive;
flat out vec4 vSurface;
void main() {
    vView = uCameraPosition - aPosition;
    vNormal = aNormal;
    vShadow = (uLightViewProjection * vec4(aPosition + aNormal * uNormalOffset, 1.0)).xyz * 0.5 + 0.5;
    vColor = aColor;
    vEmissive = aEmissive;
    float roughness = clamp(aRoughnessSpecular.x, 0.03, 1.0);
    float f0 = 0.08 * clamp(aRoughnessSpecular.y, 0.0, 1.0);
    float a = roughness * roughness;
    vSurface = vec4(a * a, (roughness + 1.0) * (roughness + 1.0) / 8.0, f0, max(1.0 - roughness, f0) - f0);
    gl_Position = uViewProjection * vec4(aPosition, 1.0);
}
)";
constexpr int kMainAttributes = 5;  // of 3 floats each
constexpr size_t kMainFloats = 3 * kMainAttributes;

GLuint Compile(GLenum type, const char* version, const char* source) {
    GLuint s = gl.CreateShader(type);
    const char* parts[2] = {version, source};
    gl.ShaderSource(s, 2, parts, nullptr);
    gl.CompileShader(s);
    GLint ok = 0;
    gl.GetShaderiv(s, GL_COMPILE_STATUS, &ok);
    if (!ok) {
        char log[1024];
        gl.GetShaderInfoLog(s, sizeof log, nullptr, log);
        std::fprintf(stderr, "bare_scene: shader: %s\n", log);
        std::exit(1);
    }
    return s;
}

GLuint Link(const char* vs, const char* fs, const char* version = "") {
    GLuint p = gl.CreateProgram();
    gl.AttachShader(p, Compile(GL_VERTEX_SHADER, version, vs));
    gl.AttachShader(p, Compile(GL_FRAGMENT_SHADER, version, fs));
    gl.LinkProgram(p);
    GLint ok = 0;
    gl.GetProgramiv(p, GL_LINK_STATUS, &ok);
    if (!ok) {
        std::fprintf(stderr, "bare_scene: cannot link a program\n");
        std::exit(1);
    }
    return p;
}

struct LitUniforms {
    GLuint program = 0;
    GLint viewProjection, lightViewProjection, normalOffset, cameraPosition, toLight, lightColor, skyAmbient,
        groundAmbient, exposure, shadowParams, shadowMap;
    static LitUniforms Of(GLuint p) {
        auto at = [p](const char* name) { return gl.GetUniformLocation(p, name); };
        return {p,
                at("uViewProjection"),
                at("uLightViewProjection"),
                at("uNormalOffset"),
                at("uCameraPosition"),
                at("uToLight"),
                at("uLightColor"),
                at("uSkyAmbient"),
                at("uGroundAmbient"),
                at("uExposure"),
                at("uShadowParams"),
                at("uShadowMap")};
    }
};

struct Pose {
    tp::Vec3 position;
    tp::Quat rotation;
    tp::Vec3 scale;
    bool operator==(const Pose& o) const {
        return position.x == o.position.x && position.y == o.position.y && position.z == o.position.z &&
               rotation.x == o.rotation.x && rotation.y == o.rotation.y && rotation.z == o.rotation.z &&
               rotation.w == o.rotation.w && scale.x == o.scale.x && scale.y == o.scale.y && scale.z == o.scale.z;
    }
};

// One MeshRenderer: its meshes as the app makes them and where its vertices sit in the
// buffers.
struct Item {
    const tp::MeshRenderer* renderer;
    tp::render::MeshData draw, proxy;
    bool hasProxy = false, casts = false;
    size_t mainFirst = 0, shadowFirst = 0;  // first float in each pass's vertex array
    size_t shadowIndexFirst = 0, shadowIndices = 0;  // its run of the shadow pass's indices
    tp::render::PixelRect texels;  // the shadow map's texels under it (casters)
    Pose pose;
    tp::Vec3 lo, hi;  // world box around its vertices in both passes
    const tp::render::MeshData& shadowMesh() const { return hasProxy ? proxy : draw; }
};

Pose PoseOf(const tp::MeshRenderer& mr) {
    const tp::SceneObject& o = mr.object();
    const bool sized = *mr.shape() == tp::MeshShape::RoundedBox;
    return {o.TransformPoint(mr.center), o.rotation(), sized ? o.worldScale() : tp::Scale(o.worldScale(), mr.size)};
}

// Writes `d` at `pose` into `out`: positions, and with `material` the main pass's vertices
// (position, normal, colour, emissive, roughness and specular).
void Transform(const tp::render::MeshData& d, const Pose& pose, const tp::MeshRenderer* material, float* out) {
    const tp::Vec3 inverse{1 / pose.scale.x, 1 / pose.scale.y, 1 / pose.scale.z};
    for (size_t i = 0; i < d.positions.size(); ++i) {
        const tp::Vec3 p = pose.position + tp::Rotate(pose.rotation, tp::Scale(d.positions[i], pose.scale));
        *out++ = p.x, *out++ = p.y, *out++ = p.z;
        if (!material) continue;
        const tp::Vec3 n = tp::Normalize(tp::Rotate(pose.rotation, tp::Scale(d.normals[i], inverse)));
        *out++ = n.x, *out++ = n.y, *out++ = n.z;
        const tp::Vec3 c = material->color, e = material->emissive;
        *out++ = c.x, *out++ = c.y, *out++ = c.z;
        *out++ = e.x, *out++ = e.y, *out++ = e.z;
        *out++ = material->roughness, *out++ = material->specular, *out++ = 0;
    }
}

void Grow(const float* v, size_t floats, size_t stride, tp::Vec3& lo, tp::Vec3& hi) {
    for (size_t i = 0; i < floats; i += stride) {
        lo = {std::min(lo.x, v[i]), std::min(lo.y, v[i + 1]), std::min(lo.z, v[i + 2])};
        hi = {std::max(hi.x, v[i]), std::max(hi.y, v[i + 1]), std::max(hi.z, v[i + 2])};
    }
}

void Grow(tp::Vec3 boxLo, tp::Vec3 boxHi, tp::Vec3& lo, tp::Vec3& hi) {
    lo = {std::min(lo.x, boxLo.x), std::min(lo.y, boxLo.y), std::min(lo.z, boxLo.z)};
    hi = {std::max(hi.x, boxHi.x), std::max(hi.y, boxHi.y), std::max(hi.z, boxHi.z)};
}

constexpr tp::Vec3 kEmptyLo{1e30f, 1e30f, 1e30f}, kEmptyHi{-1e30f, -1e30f, -1e30f};

struct Pass {
    GLuint vao = 0, vbo = 0;
    GLsizei indices = 0;
    std::vector<float> vertices;
    std::vector<uint32_t> indexData;
    size_t dirtyLo = SIZE_MAX, dirtyHi = 0;  // floats to upload again
    void Dirty(size_t first, size_t count) {
        dirtyLo = std::min(dirtyLo, first);
        dirtyHi = std::max(dirtyHi, first + count);
    }
    void UploadDirty() {
        if (dirtyLo >= dirtyHi) return;
        gl.BindBuffer(GL_ARRAY_BUFFER, vbo);
        gl.BufferSubData(GL_ARRAY_BUFFER, GLintptr(dirtyLo * sizeof(float)), GLsizeiptr((dirtyHi - dirtyLo) * sizeof(float)),
                         vertices.data() + dirtyLo);
        dirtyLo = SIZE_MAX;
        dirtyHi = 0;
    }
};

void Append(const tp::render::MeshData& d, size_t floatsPerVertex, Pass& pass, size_t& first) {
    first = pass.vertices.size();
    const auto base = uint32_t(first / floatsPerVertex);
    pass.vertices.resize(first + d.positions.size() * floatsPerVertex);
    for (uint32_t i : d.indices) pass.indexData.push_back(base + i);
}

void Upload(Pass& pass, int attributes) {
    GLuint ibo = 0;
    gl.GenVertexArrays(1, &pass.vao);
    gl.GenBuffers(1, &pass.vbo);
    gl.GenBuffers(1, &ibo);
    gl.BindVertexArray(pass.vao);
    gl.BindBuffer(GL_ARRAY_BUFFER, pass.vbo);
    gl.BufferData(GL_ARRAY_BUFFER, GLsizeiptr(pass.vertices.size() * sizeof(float)), pass.vertices.data(),
                  GL_DYNAMIC_DRAW);
    gl.BindBuffer(GL_ELEMENT_ARRAY_BUFFER, ibo);
    gl.BufferData(GL_ELEMENT_ARRAY_BUFFER, GLsizeiptr(pass.indexData.size() * sizeof(uint32_t)), pass.indexData.data(),
                  GL_STATIC_DRAW);
    const GLsizei stride = GLsizei(3 * attributes * sizeof(float));
    for (int a = 0; a < attributes; ++a) {
        gl.EnableVertexAttribArray(GLuint(a));
        gl.VertexAttribPointer(GLuint(a), 3, GL_FLOAT, GL_FALSE, stride,
                               reinterpret_cast<void*>(size_t(a) * 3 * sizeof(float)));
    }
    gl.BindVertexArray(0);
    pass.indices = GLsizei(pass.indexData.size());
    pass.dirtyLo = SIZE_MAX;
    pass.dirtyHi = 0;
}

// Moves every item to its pose in the scene; adds to `dirty` the shadow map's texels under
// each moved caster as it was and as it is.
void Update(std::vector<Item>& items, Pass& main, Pass& shadow, const tp::render::Mat4& light, int mapSize,
            std::vector<tp::render::PixelRect>& dirty) {
    for (Item& it : items) {
        const Pose pose = PoseOf(*it.renderer);
        if (pose == it.pose) continue;
        it.pose = pose;
        const tp::render::PixelRect was = it.texels;
        Transform(it.draw, pose, it.renderer, main.vertices.data() + it.mainFirst);
        main.Dirty(it.mainFirst, it.draw.positions.size() * kMainFloats);
        it.lo = kEmptyLo, it.hi = kEmptyHi;
        Grow(main.vertices.data() + it.mainFirst, it.draw.positions.size() * kMainFloats, kMainFloats, it.lo, it.hi);
        if (!it.casts) continue;
        Transform(it.shadowMesh(), pose, nullptr, shadow.vertices.data() + it.shadowFirst);
        shadow.Dirty(it.shadowFirst, it.shadowMesh().positions.size() * 3);
        Grow(shadow.vertices.data() + it.shadowFirst, it.shadowMesh().positions.size() * 3, 3, it.lo, it.hi);
        it.texels = tp::render::TexelsUnder(light, mapSize, it.lo, it.hi);
        tp::render::AddMerged(dirty, tp::render::Union(was, it.texels));
    }
}

}  // namespace

int main(int argc, char** argv) {
    const int frames = argc > 1 ? std::atoi(argv[1]) : 0;
    bool play = false;
    std::string shotPath;
    bool usage = frames <= 0;
    for (int i = 2; i < argc && !usage; ++i) {
        if (std::strcmp(argv[i], "--play") == 0) play = true;
        else if (std::strcmp(argv[i], "--shot") == 0 && i + 1 < argc) shotPath = argv[++i];
        else usage = true;
    }
    if (usage) {
        std::fprintf(stderr, "usage: bare_scene FRAMES [--play] [--shot SHOT.png]\n");
        return 2;
    }

    tp::Runtime rt;
    auto input = tp::bench::LoadWorkload(rt, play, frames, false);

    tp::render::ContextOptions options;
    options.headless = true;
    options.width = kWidth;
    options.height = kHeight;
    std::string error;
    auto ctx = tp::render::GlContext::Create(options, &error);
    if (!ctx) {
        std::fprintf(stderr, "bare_scene: %s\n", error.c_str());
        return 1;
    }

    // The app's draw groups: one per mesh (a shape, and its size when the mesh is sized),
    // casters first, meshes in the order the app makes them. Each group's triangles are one
    // run of the main pass's indices.
    std::vector<Item> items;
    std::vector<std::pair<int, int>> keys;  // per item: casts (0) or not, its mesh
    // (The app makes a plane's and a unit rounded box's meshes first, to warm up.)
    std::vector<std::pair<tp::MeshShape, tp::Vec3>> meshes = {{tp::MeshShape::Plane, {1, 1, 1}},
                                                              {tp::MeshShape::RoundedBox, {1, 1, 1}}};
    for (auto& o : rt.scene()->objects()) {
        for (auto& c : o->components()) {
            auto* mr = dynamic_cast<tp::MeshRenderer*>(c.get());
            if (!mr || !c->enabled() || !mr->shape()) continue;
            Item it;
            it.renderer = mr;
            it.hasProxy = tp::app::ShapeMeshes(*mr->shape(), mr->size, it.draw, it.proxy);
            it.casts = mr->castShadows;
            const tp::Vec3 size = *mr->shape() == tp::MeshShape::RoundedBox ? mr->size : tp::Vec3{1, 1, 1};
            auto same = [&](const std::pair<tp::MeshShape, tp::Vec3>& m) {
                return m.first == *mr->shape() && m.second.x == size.x && m.second.y == size.y && m.second.z == size.z;
            };
            auto m = std::find_if(meshes.begin(), meshes.end(), same);
            if (m == meshes.end()) m = meshes.insert(meshes.end(), {*mr->shape(), size});
            keys.emplace_back(it.casts ? 0 : 1, int(m - meshes.begin()));
            items.push_back(std::move(it));
        }
    }
    std::vector<size_t> order(items.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return keys[a] < keys[b]; });
    struct Group {
        size_t firstIndex = 0, indexCount = 0, firstItem = 0, items = 0;
    };
    std::vector<Group> groups;
    std::vector<Item> sorted;
    Pass main, shadow;
    for (size_t k = 0; k < order.size(); ++k) {
        Item it = std::move(items[order[k]]);
        if (k == 0 || keys[order[k]] != keys[order[k - 1]]) groups.push_back({main.indexData.size(), 0, k, 0});
        ++groups.back().items;
        it.pose = PoseOf(*it.renderer);
        Append(it.draw, kMainFloats, main, it.mainFirst);
        Transform(it.draw, it.pose, it.renderer, main.vertices.data() + it.mainFirst);
        it.lo = kEmptyLo, it.hi = kEmptyHi;
        Grow(main.vertices.data() + it.mainFirst, it.draw.positions.size() * kMainFloats, kMainFloats, it.lo, it.hi);
        if (it.casts) {
            it.shadowIndexFirst = shadow.indexData.size();
            Append(it.shadowMesh(), 3, shadow, it.shadowFirst);
            it.shadowIndices = shadow.indexData.size() - it.shadowIndexFirst;
            Transform(it.shadowMesh(), it.pose, nullptr, shadow.vertices.data() + it.shadowFirst);
            Grow(shadow.vertices.data() + it.shadowFirst, it.shadowMesh().positions.size() * 3, 3, it.lo, it.hi);
        }
        groups.back().indexCount = main.indexData.size() - groups.back().firstIndex;
        sorted.push_back(std::move(it));
    }
    items = std::move(sorted);
    tp::Vec3 lo = kEmptyLo, hi = kEmptyHi;
    Grow(shadow.vertices.data(), shadow.vertices.size(), 3, lo, hi);

    // The light's box around the shadow casters, as the renderer fits it: its radius in steps of
    // an eighth of an octave, its centre on whole texels across the light's view.
    const tp::render::Environment env = tp::app::SceneDrawing::Studio();
    const int shadowSize = tp::app::SceneDrawing::ShadowMapSize(kWidth, kHeight);
    const float reach = tp::Length(hi - lo) * 0.5f;
    const float radius = std::exp2(std::ceil(std::log2(std::max(reach, 1e-3f)) * 8.0f) / 8.0f);
    const float texel = 2 * radius / float(shadowSize);
    const tp::Vec3 toLight = tp::Normalize(env.lightDirection) * -1.0f;
    tp::render::ViewBasis basis;
    basis.forward = toLight * -1.0f;
    basis.right = tp::Normalize(tp::Cross(tp::Vec3{0, 1, 0}, basis.forward));
    basis.up = tp::Cross(basis.forward, basis.right);
    tp::Vec3 center = (lo + hi) * 0.5f;
    center = basis.right * (std::round(tp::Dot(center, basis.right) / texel) * texel) +
             basis.up * (std::round(tp::Dot(center, basis.up) / texel) * texel) +
             basis.forward * tp::Dot(center, basis.forward);
    const tp::render::Mat4 light = tp::render::OrthoMatrix(-radius, radius, -radius, radius, 0, radius * 2.1f) *
                                   tp::render::ViewMatrix(center - basis.forward * (radius * 1.05f), basis);
    const float normalOffset = 1.5f * texel;
    for (Item& it : items)
        if (it.casts) it.texels = tp::render::TexelsUnder(light, shadowSize, it.lo, it.hi);

    GLuint shadowMap = 0, shadowFbo = 0, colorRb = 0, depthRb = 0, mainFbo = 0, emptyVao = 0;
    gl.GenTextures(1, &shadowMap);
    gl.BindTexture(GL_TEXTURE_2D, shadowMap);
    gl.TexImage2D(GL_TEXTURE_2D, 0, GL_DEPTH_COMPONENT16, shadowSize, shadowSize, 0, GL_DEPTH_COMPONENT,
                  GL_UNSIGNED_SHORT, nullptr);
    gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_COMPARE_MODE, GL_COMPARE_REF_TO_TEXTURE);
    gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    gl.GenFramebuffers(1, &shadowFbo);
    gl.BindFramebuffer(GL_FRAMEBUFFER, shadowFbo);
    gl.FramebufferTexture2D(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_TEXTURE_2D, shadowMap, 0);
    const GLenum none = GL_NONE;
    gl.DrawBuffers(1, &none);
    gl.GenRenderbuffers(1, &colorRb);
    gl.BindRenderbuffer(GL_RENDERBUFFER, colorRb);
    gl.RenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, kWidth, kHeight);
    gl.GenRenderbuffers(1, &depthRb);
    gl.BindRenderbuffer(GL_RENDERBUFFER, depthRb);
    gl.RenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH_COMPONENT24, kWidth, kHeight);
    gl.GenFramebuffers(1, &mainFbo);
    gl.BindFramebuffer(GL_FRAMEBUFFER, mainFbo);
    gl.FramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, colorRb);
    gl.FramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, depthRb);
    if (gl.CheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) {
        std::fprintf(stderr, "bare_scene: incomplete framebuffer\n");
        return 1;
    }
    gl.GenVertexArrays(1, &emptyVao);

    const GLuint shadowProgram = Link(kShadowVertex, kShadowFragment);
    // The app's lit shader, in the variants the app draws this view with: one shadow lookup
    // (a map texel is no larger than a pixel where the shadows fall), and none.
    using tp::render::shaders::kSceneFragment;
    const GLuint mainProgram = Link(kMainVertex, kSceneFragment, "#version 300 es\n#define TP_ONE_SHADOW_LOOKUP 1\n");
    const GLuint unshadowedProgram = Link(kMainVertex, kSceneFragment, "#version 300 es\n#define TP_NO_SHADOW 1\n");
    const GLuint skyProgram =
        Link(tp::render::shaders::kFullScreenVertex, tp::render::shaders::kSkyFragment, "#version 300 es\n");
    const GLint shadowLight = gl.GetUniformLocation(shadowProgram, "uLight");
    const LitUniforms lit[2] = {LitUniforms::Of(mainProgram), LitUniforms::Of(unshadowedProgram)};
    // Where a shadow can fall: the casters' box grown as the app grows it, by its lookup's
    // offset along the normal and its filter, so that both make their lookups at the same pixels.
    const float shadowMargin = normalOffset + (1 + env.shadowSoftness) * texel;
    // GL on the CPU: flush the main pass every 2,000 triangles, as the app does, so that the
    // driver's threads shade the first draws while the rest are submitted.
    const char* rendererName = reinterpret_cast<const char*>(gl.GetString(GL_RENDERER));
    const bool software = rendererName && (std::strstr(rendererName, "llvmpipe") || std::strstr(rendererName, "softpipe"));
    constexpr size_t kFlushTriangles = 2000;
    const GLint skyInverse = gl.GetUniformLocation(skyProgram, "uInverseViewProjection");
    const GLint skyCamera = gl.GetUniformLocation(skyProgram, "uCameraPosition");
    const GLint skyZenith = gl.GetUniformLocation(skyProgram, "uZenith");
    const GLint skyHorizon = gl.GetUniformLocation(skyProgram, "uHorizon");
    const GLint skyNadir = gl.GetUniformLocation(skyProgram, "uNadir");
    const GLint skyExposure = gl.GetUniformLocation(skyProgram, "uExposure");

    // The buttons, laid out by the app's own code into quads, drawn blended with the app's
    // overlay shaders (a solid fill samples a white texel).
    auto font = tp::render::Font::Load(std::string(TP_SOURCE_DIR) + "/assets/fonts/DejaVuSans.ttf", &error);
    if (!font) {
        std::fprintf(stderr, "bare_scene: %s\n", error.c_str());
        return 1;
    }
    const GLuint overlayProgram =
        Link(tp::render::shaders::kOverlayVertex, tp::render::shaders::kOverlayFragment, "#version 300 es\n");
    const GLint overlayTargetSize = gl.GetUniformLocation(overlayProgram, "uTargetSize");
    const GLint overlayAtlas = gl.GetUniformLocation(overlayProgram, "uAtlas");
    GLuint overlayVao = 0, overlayVbo = 0, white = 0;
    gl.GenVertexArrays(1, &overlayVao);
    gl.GenBuffers(1, &overlayVbo);
    gl.BindVertexArray(overlayVao);
    gl.BindBuffer(GL_ARRAY_BUFFER, overlayVbo);
    for (GLuint a = 0; a < 2; ++a) {
        gl.EnableVertexAttribArray(a);
        gl.VertexAttribPointer(a, 4, GL_FLOAT, GL_FALSE, GLsizei(sizeof(tp::render::Overlay::Vertex)),
                               reinterpret_cast<void*>(size_t(a) * 4 * sizeof(float)));
    }
    gl.BindVertexArray(0);
    const uint8_t whiteTexel = 255;
    gl.GenTextures(1, &white);
    gl.BindTexture(GL_TEXTURE_2D, white);
    gl.PixelStorei(GL_UNPACK_ALIGNMENT, 1);
    gl.TexImage2D(GL_TEXTURE_2D, 0, GL_R8, 1, 1, 0, GL_RED, GL_UNSIGNED_BYTE, &whiteTexel);
    gl.PixelStorei(GL_UNPACK_ALIGNMENT, 4);
    gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    tp::render::Overlay overlay;

    Upload(main, kMainAttributes);
    Upload(shadow, 1);
    std::fprintf(stderr, "bare_scene: %d triangles in the main pass, %d in the shadow pass, shadow map %d\n",
                 main.indices / 3, shadow.indices / 3, shadowSize);
    const tp::Vec3 zenith = env.background.zenith, horizon = env.background.horizon, nadir = env.background.nadir;
    gl.CullFace(GL_BACK);
    gl.FrontFace(GL_CW);  // outward triangles turn clockwise on screen: our views flip z
    gl.PolygonOffset(1.5f, 2.0f);
    gl.DepthFunc(GL_LEQUAL);
    bool shadowDrawn = false;
    std::vector<tp::render::PixelRect> dirty;  // the map's texels to draw again this frame
    int shadowFrames = 0;
    double shadowTexels = 0;
    std::vector<double> ms(static_cast<size_t>(frames)), submitMs, waitMs;
    for (int f = 0; f < frames; ++f) {
        // The simulation, untimed: it only gives the frame's poses.
        rt.BeginFrame(tp::bench::kFrameDt);
        rt.EndFrame();
        const tp::Camera* camera = rt.scene()->mainCamera().TryGet();
        if (!camera) {
            std::fprintf(stderr, "bare_scene: PlayScene has no main camera\n");
            return 1;
        }
        const tp::Camera& cam = *camera;
        tp::render::View view;
        view.position = cam.object().position();
        view.rotation = cam.object().rotation();
        view.fovYDegrees = cam.fieldOfView;
        view.nearPlane = cam.nearClip;
        view.farPlane = cam.farClip;
        const tp::render::Mat4 viewProjection = tp::render::ComputeViewProjection(view, kWidth, kHeight).viewProjection;

        const auto t0 = Clock::now();
        dirty.clear();
        Update(items, main, shadow, light, shadowSize, dirty);
        main.UploadDirty();
        shadow.UploadDirty();
        // The map as the app keeps it: all of it once, then the few rectangles of texels under
        // the moved casters (past four, the one around them), each with the casters over it.
        if (!shadowDrawn) dirty = {{0, 0, shadowSize, shadowSize}};
        tp::render::MergeIfMore(dirty, 4);
        if (!dirty.empty()) {
            gl.BindFramebuffer(GL_FRAMEBUFFER, shadowFbo);
            gl.Viewport(0, 0, shadowSize, shadowSize);
            gl.Enable(GL_DEPTH_TEST);
            gl.DepthMask(GL_TRUE);
            gl.Disable(GL_CULL_FACE);
            gl.Enable(GL_POLYGON_OFFSET_FILL);
            gl.Enable(GL_SCISSOR_TEST);
            gl.UseProgram(shadowProgram);
            gl.UniformMatrix4fv(shadowLight, 1, GL_FALSE, light.m);
            gl.BindVertexArray(shadow.vao);
            for (const tp::render::PixelRect& r : dirty) {
                gl.Scissor(r.x, r.y, r.width, r.height);
                gl.Clear(GL_DEPTH_BUFFER_BIT);
                shadowTexels += double(r.width) * r.height;
                // Runs of the casters over it: their indices lie one after another.
                for (size_t i = 0; i < items.size();) {
                    while (i < items.size() && !(items[i].casts && tp::render::Overlap(items[i].texels, r))) ++i;
                    const size_t first = i;
                    while (i < items.size() && items[i].casts && tp::render::Overlap(items[i].texels, r)) ++i;
                    if (i == first) continue;
                    const size_t begin = items[first].shadowIndexFirst;
                    const size_t end = items[i - 1].shadowIndexFirst + items[i - 1].shadowIndices;
                    gl.DrawElementsInstanced(GL_TRIANGLES, GLsizei(end - begin), GL_UNSIGNED_INT,
                                             reinterpret_cast<void*>(begin * sizeof(uint32_t)), 1);
                }
            }
            gl.Disable(GL_SCISSOR_TEST);
            gl.Disable(GL_POLYGON_OFFSET_FILL);
            shadowDrawn = true;
            ++shadowFrames;
        }

        gl.BindFramebuffer(GL_FRAMEBUFFER, mainFbo);
        gl.Viewport(0, 0, kWidth, kHeight);
        gl.Enable(GL_DEPTH_TEST);
        gl.DepthMask(GL_TRUE);
        gl.Clear(GL_DEPTH_BUFFER_BIT);
        gl.Enable(GL_CULL_FACE);
        for (const LitUniforms& u : lit) {
            gl.UseProgram(u.program);
            gl.UniformMatrix4fv(u.viewProjection, 1, GL_FALSE, viewProjection.m);
            gl.UniformMatrix4fv(u.lightViewProjection, 1, GL_FALSE, light.m);
            gl.Uniform1f(u.normalOffset, normalOffset);
            gl.Uniform3f(u.cameraPosition, view.position.x, view.position.y, view.position.z);
            gl.Uniform3f(u.toLight, toLight.x, toLight.y, toLight.z);
            const tp::Vec3 lightColor = env.lightColor * env.lightIntensity;
            gl.Uniform3f(u.lightColor, lightColor.x, lightColor.y, lightColor.z);
            gl.Uniform3f(u.skyAmbient, env.skyAmbient.x, env.skyAmbient.y, env.skyAmbient.z);
            gl.Uniform3f(u.groundAmbient, env.groundAmbient.x, env.groundAmbient.y, env.groundAmbient.z);
            gl.Uniform1f(u.exposure, env.exposure);
            gl.Uniform3f(u.shadowParams, 1.0f, 1.0f / float(shadowSize), env.shadowSoftness);
            gl.ActiveTexture(GL_TEXTURE0);
            gl.BindTexture(GL_TEXTURE_2D, shadowMap);
            gl.Uniform1i(u.shadowMap, 0);
        }
        gl.BindVertexArray(main.vao);
        // Each group within the pixels its box covers: with the lookup where a shadow can
        // fall on it, without it in the rest.
        tp::Vec3 casterLo = kEmptyLo, casterHi = kEmptyHi;
        for (const Item& it : items)
            if (it.casts) Grow(it.lo, it.hi, casterLo, casterHi);
        const tp::render::PixelRect window{0, 0, kWidth, kHeight};
        gl.Enable(GL_SCISSOR_TEST);
        GLuint current = unshadowedProgram;
        size_t unflushed = 0;
        for (const Group& g : groups) {
            tp::Vec3 gLo = kEmptyLo, gHi = kEmptyHi;
            for (size_t i = g.firstItem; i < g.firstItem + g.items; ++i)
                Grow(items[i].lo, items[i].hi, gLo, gHi);
            tp::render::PixelRect area, reach;
            if (!tp::render::PixelsUnder(viewProjection, window, gLo, gHi, area)) area = window;
            if (tp::render::Empty(area)) continue;  // out of the view
            if (!tp::render::PixelsShadowsReach(viewProjection, window, casterLo, casterHi, shadowMargin, toLight, gLo,
                                                gHi, reach))
                reach = window;
            const tp::render::PixelRect inside = tp::render::Intersect(area, reach);
            auto draw = [&](GLuint program, const tp::render::PixelRect& r) {
                if (tp::render::Empty(r)) return;
                if (program != current) gl.UseProgram(current = program);
                gl.Scissor(r.x, r.y, r.width, r.height);
                gl.DrawElementsInstanced(GL_TRIANGLES, GLsizei(g.indexCount), GL_UNSIGNED_INT,
                                         reinterpret_cast<void*>(g.firstIndex * sizeof(uint32_t)), 1);
                unflushed += g.indexCount / 3;
                if (software && unflushed >= kFlushTriangles) {
                    gl.Flush();
                    unflushed = 0;
                }
            };
            draw(mainProgram, inside);
            if (tp::render::Empty(inside)) draw(unshadowedProgram, area);
            else
                for (const tp::render::PixelRect& b : tp::render::Around(area, inside)) draw(unshadowedProgram, b);
        }
        gl.Disable(GL_SCISSOR_TEST);
        // The sky where nothing was drawn, as the app draws it.
        gl.DepthMask(GL_FALSE);
        gl.Disable(GL_CULL_FACE);
        gl.UseProgram(skyProgram);
        const tp::render::Mat4 inverse = tp::render::Inverse(viewProjection);
        gl.UniformMatrix4fv(skyInverse, 1, GL_FALSE, inverse.m);
        gl.Uniform3f(skyCamera, view.position.x, view.position.y, view.position.z);
        gl.Uniform3f(skyZenith, zenith.x, zenith.y, zenith.z);
        gl.Uniform3f(skyHorizon, horizon.x, horizon.y, horizon.z);
        gl.Uniform3f(skyNadir, nadir.x, nadir.y, nadir.z);
        gl.Uniform1f(skyExposure, env.exposure);
        gl.BindVertexArray(emptyVao);
        gl.DrawArrays(GL_TRIANGLES, 0, 3);
        gl.DepthMask(GL_TRUE);
        // The buttons over it.
        overlay.Clear();
        tp::app::DrawBanner(overlay, font.get(), rt.ads().frame());
        tp::app::DrawButtons(*rt.scene(), overlay, font.get(), rt.pixelsPerDp());
        if (!overlay.Vertices().empty()) {
            gl.Disable(GL_DEPTH_TEST);
            gl.Enable(GL_BLEND);
            gl.BlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ZERO, GL_ONE);
            gl.UseProgram(overlayProgram);
            gl.Uniform2f(overlayTargetSize, float(kWidth), float(kHeight));
            gl.Uniform1i(overlayAtlas, 0);
            gl.BindVertexArray(overlayVao);
            gl.BindBuffer(GL_ARRAY_BUFFER, overlayVbo);
            gl.BufferData(GL_ARRAY_BUFFER, GLsizeiptr(overlay.Vertices().size() * sizeof(tp::render::Overlay::Vertex)),
                          overlay.Vertices().data(), GL_DYNAMIC_DRAW);
            for (const tp::render::Overlay::Batch& b : overlay.Batches()) {
                gl.BindTexture(GL_TEXTURE_2D, b.texture ? b.texture : white);
                gl.DrawArrays(GL_TRIANGLES, GLint(b.first), GLsizei(b.count));
            }
            gl.Disable(GL_BLEND);
        }
        gl.Flush();
        const auto submitted = Clock::now();
        unsigned char px[4];
        gl.ReadPixels(0, 0, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, px);
        const auto t1 = Clock::now();
        ms[size_t(f)] = std::chrono::duration<double, std::milli>(t1 - t0).count();
        if (f > 0) {
            submitMs.push_back(std::chrono::duration<double, std::milli>(submitted - t0).count());
            waitMs.push_back(std::chrono::duration<double, std::milli>(t1 - submitted).count());
        }
    }
    tp::bench::PrintFrameSplit("bare_scene", submitMs, waitMs);
    for (double m : ms) std::printf("%.4f\n", m);
    std::fflush(stdout);
    std::fprintf(stderr, "bare_scene: shadow map drawn in %d of %d frames, %.0f%% of its texels in the mean\n",
                 shadowFrames, frames, 100 * shadowTexels / std::max(shadowFrames, 1) / (double(shadowSize) * shadowSize));
    if (!shotPath.empty()) {  // the last frame, to see that it draws what the app draws
        tp::render::Image shot;
        shot.width = kWidth;
        shot.height = kHeight;
        shot.rgba.resize(size_t(kWidth) * kHeight * 4);
        gl.ReadPixels(0, 0, kWidth, kHeight, GL_RGBA, GL_UNSIGNED_BYTE, shot.rgba.data());
        for (int y = 0; y < kHeight / 2; ++y)  // GL rows run bottom-up
            std::swap_ranges(shot.rgba.begin() + long(y) * kWidth * 4, shot.rgba.begin() + long(y + 1) * kWidth * 4,
                             shot.rgba.begin() + long(kHeight - 1 - y) * kWidth * 4);
        if (!tp::render::WritePng(shot, shotPath, &error)) {
            std::fprintf(stderr, "bare_scene: %s\n", error.c_str());
            return 1;
        }
    }
    return 0;
}
