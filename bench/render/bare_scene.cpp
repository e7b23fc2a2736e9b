// The bare baseline for the app's frame: the same triangles as PlayScene with one shadow
// pass, drawn with plain GLES 3.0 calls and the least shading that still lights and shadows
// them, offscreen at 1280x720. What it leaves out (instancing, PCF, sky, tone mapping,
// overlay, the simulation) is what the app's frame adds on top of it.
//
//   bare_scene FRAMES [SCENE_FILE [SHOT.png]]
//
// Prints one line per frame, the milliseconds from its start to its pixels being finished
// (a one-pixel read-back), frame 0 included; bench_latency reads them.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "app/components.h"
#include "app/scene_drawing.h"
#include "platform/assets/scene_file.h"
#include "platform/log/log.h"
#include "platform/render/camera.h"
#include "platform/render/gl_api.h"
#include "platform/render/gl_context.h"
#include "platform/render/image.h"
#include "platform/render/mesh.h"
#include "platform/scene/camera.h"
#include "platform/scene/mesh_renderer.h"
#include "platform/scene/runtime.h"
#include "platform/scene/scene.h"
#include "platform/scene/scene_object.h"

namespace {

using tp::render::gl;
using Clock = std::chrono::steady_clock;

constexpr int kWidth = 1280, kHeight = 720, kShadowSize = 2048;

const char* kShadowVertex = R"(#version 300 es
layout(location = 0) in vec3 aPosition;
uniform mat4 uLight;
void main() { gl_Position = uLight * vec4(aPosition, 1.0); }
)";
const char* kShadowFragment = R"(#version 300 es
void main() {}
)";
const char* kMainVertex = R"(#version 300 es
layout(location = 0) in vec3 aPosition;
layout(location = 1) in vec3 aNormal;
layout(location = 2) in vec3 aColor;
uniform mat4 uViewProjection; uniform mat4 uLight;
out vec3 vNormal; out vec3 vColor; out vec4 vShadow;
void main() {
    vNormal = aNormal;
    vColor = aColor;
    vShadow = uLight * vec4(aPosition, 1.0);
    gl_Position = uViewProjection * vec4(aPosition, 1.0);
}
)";
const char* kMainFragment = R"(#version 300 es
precision highp float;
precision highp sampler2DShadow;
uniform sampler2DShadow uShadowMap;
uniform vec3 uToLight;
in vec3 vNormal; in vec3 vColor; in vec4 vShadow;
out vec4 outColor;
void main() {
    vec3 n = normalize(vNormal);
    vec3 s = vShadow.xyz / vShadow.w * 0.5 + 0.5;
    float lit = texture(uShadowMap, s);
    vec3 ambient = mix(vec3(0.07, 0.06, 0.05), vec3(0.22, 0.23, 0.26), n.y * 0.5 + 0.5);
    vec3 c = vColor * (ambient + lit * max(dot(n, uToLight), 0.0));
    outColor = vec4(pow(c, vec3(1.0 / 2.2)), 1.0);
}
)";

GLuint Compile(GLenum type, const char* source) {
    GLuint s = gl.CreateShader(type);
    gl.ShaderSource(s, 1, &source, nullptr);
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

GLuint Link(const char* vs, const char* fs) {
    GLuint p = gl.CreateProgram();
    gl.AttachShader(p, Compile(GL_VERTEX_SHADER, vs));
    gl.AttachShader(p, Compile(GL_FRAGMENT_SHADER, fs));
    gl.LinkProgram(p);
    GLint ok = 0;
    gl.GetProgramiv(p, GL_LINK_STATUS, &ok);
    if (!ok) {
        std::fprintf(stderr, "bare_scene: cannot link a program\n");
        std::exit(1);
    }
    return p;
}

// All items' triangles in world space, in one buffer per pass: nothing moves in this
// program, so the least work for these triangles is two draw calls.
struct Geometry {
    std::vector<float> main;    // position, normal, colour
    std::vector<float> shadow;  // position
    std::vector<uint32_t> mainIndices, shadowIndices;
};

void Append(const tp::render::MeshData& d, tp::Vec3 position, tp::Quat rotation, tp::Vec3 scale, const tp::Vec3* color,
            std::vector<float>& vertices, std::vector<uint32_t>& indices) {
    const uint32_t base = uint32_t(vertices.size() / (color ? 9 : 3));
    for (size_t i = 0; i < d.positions.size(); ++i) {
        const tp::Vec3 p = position + tp::Rotate(rotation, tp::Scale(d.positions[i], scale));
        vertices.insert(vertices.end(), {p.x, p.y, p.z});
        if (!color) continue;
        const tp::Vec3 inverse{1 / scale.x, 1 / scale.y, 1 / scale.z};
        const tp::Vec3 n = tp::Normalize(tp::Rotate(rotation, tp::Scale(d.normals[i], inverse)));
        vertices.insert(vertices.end(), {n.x, n.y, n.z, color->x, color->y, color->z});
    }
    for (uint32_t i : d.indices) indices.push_back(base + i);
}

struct Buffer {
    GLuint vao = 0;
    GLsizei indices = 0;
};

Buffer Upload(const std::vector<float>& vertices, const std::vector<uint32_t>& indices, int attributes) {
    Buffer b;
    GLuint buffers[2];
    gl.GenVertexArrays(1, &b.vao);
    gl.GenBuffers(2, buffers);
    gl.BindVertexArray(b.vao);
    gl.BindBuffer(GL_ARRAY_BUFFER, buffers[0]);
    gl.BufferData(GL_ARRAY_BUFFER, GLsizeiptr(vertices.size() * sizeof(float)), vertices.data(), GL_STATIC_DRAW);
    gl.BindBuffer(GL_ELEMENT_ARRAY_BUFFER, buffers[1]);
    gl.BufferData(GL_ELEMENT_ARRAY_BUFFER, GLsizeiptr(indices.size() * sizeof(uint32_t)), indices.data(),
                  GL_STATIC_DRAW);
    const GLsizei stride = GLsizei(3 * attributes * sizeof(float));
    for (int a = 0; a < attributes; ++a) {
        gl.EnableVertexAttribArray(GLuint(a));
        gl.VertexAttribPointer(GLuint(a), 3, GL_FLOAT, GL_FALSE, stride, reinterpret_cast<void*>(size_t(a) * 3 * sizeof(float)));
    }
    gl.BindVertexArray(0);
    b.indices = GLsizei(indices.size());
    return b;
}

// The meshes the app's SceneDrawing makes for each MeshRenderer (rounded boxes at their
// real size with a sharp box standing in for them in the shadow pass, the other shapes as
// unit meshes scaled per item), from the same function.
Geometry GeometryOf(tp::Scene& scene, tp::Vec3& lo, tp::Vec3& hi) {
    Geometry g;
    lo = {1e9f, 1e9f, 1e9f};
    hi = {-1e9f, -1e9f, -1e9f};
    for (auto& o : scene.objects()) {
        for (auto& c : o->components()) {
            auto* mr = dynamic_cast<tp::MeshRenderer*>(c.get());
            if (!mr || !c->enabled() || !mr->shape()) continue;
            tp::render::MeshData data, proxy;
            const bool sized = *mr->shape() == tp::MeshShape::RoundedBox;
            tp::app::ShapeMeshes(*mr->shape(), mr->size, data, proxy);
            const tp::Vec3 position = o->TransformPoint(mr->center);
            const tp::Quat rotation = o->rotation();
            const tp::Vec3 scale = sized ? o->lossyScale() : tp::Scale(o->lossyScale(), mr->size);
            Append(data, position, rotation, scale, &mr->color, g.main, g.mainIndices);
            if (!mr->castShadows) continue;
            Append(sized ? proxy : data, position, rotation, scale, nullptr, g.shadow, g.shadowIndices);
            for (size_t i = g.shadow.size() - (sized ? proxy : data).positions.size() * 3; i < g.shadow.size(); i += 3) {
                lo = {std::min(lo.x, g.shadow[i]), std::min(lo.y, g.shadow[i + 1]), std::min(lo.z, g.shadow[i + 2])};
                hi = {std::max(hi.x, g.shadow[i]), std::max(hi.y, g.shadow[i + 1]), std::max(hi.z, g.shadow[i + 2])};
            }
        }
    }
    return g;
}

}  // namespace

int main(int argc, char** argv) {
    const int frames = argc > 1 ? std::atoi(argv[1]) : 0;
    const std::string scenePath = argc > 2 ? argv[2] : std::string(TP_SOURCE_DIR) + "/scenes/PlayScene.json";
    if (frames <= 0) {
        std::fprintf(stderr, "usage: bare_scene FRAMES [SCENE_FILE]\n");
        return 2;
    }

    // The scene as the app has it after its camera has settled; nothing moves after that.
    tp::Runtime rt;
    tp::app::RegisterSystemComponents(rt.registry());
    rt.log().AddSink(std::make_unique<tp::FileLogSink>("/dev/null"));
    rt.SetScreenSize({float(kWidth), float(kHeight)});
    tp::SceneLoadOptions load;
    load.assetsRoot = std::string(TP_SOURCE_DIR) + "/assets";
    load.loadClips = false;
    tp::LoadSceneFile(rt, scenePath, load);
    for (int i = 0; i < 60; ++i) rt.RunFrame(1.0f / 60);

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

    tp::Vec3 lo, hi;
    const Geometry geometry = GeometryOf(*rt.scene(), lo, hi);
    const tp::Camera* cam = rt.scene()->mainCamera().TryGet();
    if (!cam) {
        std::fprintf(stderr, "bare_scene: %s has no main camera\n", scenePath.c_str());
        return 1;
    }
    tp::render::View view;
    view.position = cam->object().position();
    view.rotation = cam->object().rotation();
    view.fovYDegrees = cam->fieldOfView;
    view.nearPlane = cam->nearClip;
    view.farPlane = cam->farClip;
    const tp::render::Mat4 viewProjection = tp::render::ComputeViewProjection(view, kWidth, kHeight).viewProjection;

    // The light's box around the shadow casters, as the renderer fits it.
    const tp::Vec3 center = (lo + hi) * 0.5f;
    const float radius = tp::Length(hi - lo) * 0.5f;
    const tp::Vec3 toLight = tp::Normalize(tp::Vec3{-0.35f, 1.0f, -0.55f});
    tp::render::ViewBasis basis;
    basis.forward = toLight * -1.0f;
    basis.right = tp::Normalize(tp::Cross(tp::Vec3{0, 1, 0}, basis.forward));
    basis.up = tp::Cross(basis.forward, basis.right);
    const tp::render::Mat4 light = tp::render::OrthoMatrix(-radius, radius, -radius, radius, 0, radius * 2.1f) *
                                   tp::render::ViewMatrix(center - basis.forward * (radius * 1.05f), basis);

    GLuint shadowMap = 0, shadowFbo = 0, colorRb = 0, depthRb = 0, mainFbo = 0;
    gl.GenTextures(1, &shadowMap);
    gl.BindTexture(GL_TEXTURE_2D, shadowMap);
    gl.TexImage2D(GL_TEXTURE_2D, 0, GL_DEPTH_COMPONENT24, kShadowSize, kShadowSize, 0, GL_DEPTH_COMPONENT,
                  GL_UNSIGNED_INT, nullptr);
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

    const GLuint shadowProgram = Link(kShadowVertex, kShadowFragment);
    const GLuint mainProgram = Link(kMainVertex, kMainFragment);
    const GLint shadowLight = gl.GetUniformLocation(shadowProgram, "uLight");
    const GLint mainLight = gl.GetUniformLocation(mainProgram, "uLight");
    const GLint mainViewProjection = gl.GetUniformLocation(mainProgram, "uViewProjection");
    const GLint mainToLight = gl.GetUniformLocation(mainProgram, "uToLight");
    const GLint mainShadowMap = gl.GetUniformLocation(mainProgram, "uShadowMap");

    const Buffer mainBuffer = Upload(geometry.main, geometry.mainIndices, 3);
    const Buffer shadowBuffer = Upload(geometry.shadow, geometry.shadowIndices, 1);
    std::fprintf(stderr, "bare_scene: %d triangles in the main pass, %d in the shadow pass\n",
                 mainBuffer.indices / 3, shadowBuffer.indices / 3);
    gl.Enable(GL_DEPTH_TEST);
    gl.CullFace(GL_BACK);
    gl.FrontFace(GL_CW);  // outward triangles turn clockwise on screen: our views flip z
    gl.PolygonOffset(1.5f, 2.0f);
    for (int f = 0; f < frames; ++f) {
        const auto t0 = Clock::now();
        gl.BindFramebuffer(GL_FRAMEBUFFER, shadowFbo);
        gl.Viewport(0, 0, kShadowSize, kShadowSize);
        gl.Clear(GL_DEPTH_BUFFER_BIT);
        gl.Disable(GL_CULL_FACE);
        gl.Enable(GL_POLYGON_OFFSET_FILL);
        gl.UseProgram(shadowProgram);
        gl.UniformMatrix4fv(shadowLight, 1, GL_FALSE, light.m);
        gl.BindVertexArray(shadowBuffer.vao);
        gl.DrawElementsInstanced(GL_TRIANGLES, shadowBuffer.indices, GL_UNSIGNED_INT, nullptr, 1);

        gl.Disable(GL_POLYGON_OFFSET_FILL);
        gl.Enable(GL_CULL_FACE);
        gl.BindFramebuffer(GL_FRAMEBUFFER, mainFbo);
        gl.Viewport(0, 0, kWidth, kHeight);
        gl.ClearColor(0.2f, 0.19f, 0.18f, 1);
        gl.Clear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        gl.UseProgram(mainProgram);
        gl.UniformMatrix4fv(mainViewProjection, 1, GL_FALSE, viewProjection.m);
        gl.UniformMatrix4fv(mainLight, 1, GL_FALSE, light.m);
        gl.Uniform3f(mainToLight, toLight.x, toLight.y, toLight.z);
        gl.ActiveTexture(GL_TEXTURE0);
        gl.BindTexture(GL_TEXTURE_2D, shadowMap);
        gl.Uniform1i(mainShadowMap, 0);
        gl.BindVertexArray(mainBuffer.vao);
        gl.DrawElementsInstanced(GL_TRIANGLES, mainBuffer.indices, GL_UNSIGNED_INT, nullptr, 1);
        gl.Flush();
        unsigned char px[4];
        gl.ReadPixels(0, 0, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, px);
        const auto t1 = Clock::now();
        std::printf("%.4f\n", std::chrono::duration<double, std::milli>(t1 - t0).count());
    }
    std::fflush(stdout);
    if (argc > 3) {  // the last frame, to see that it draws what the app draws
        tp::render::Image shot;
        shot.width = kWidth;
        shot.height = kHeight;
        shot.rgba.resize(size_t(kWidth) * kHeight * 4);
        gl.ReadPixels(0, 0, kWidth, kHeight, GL_RGBA, GL_UNSIGNED_BYTE, shot.rgba.data());
        for (int y = 0; y < kHeight / 2; ++y)  // GL rows run bottom-up
            std::swap_ranges(shot.rgba.begin() + long(y) * kWidth * 4, shot.rgba.begin() + long(y + 1) * kWidth * 4,
                             shot.rgba.begin() + long(kHeight - 1 - y) * kWidth * 4);
        if (!tp::render::WritePng(shot, argv[3], &error)) std::fprintf(stderr, "bare_scene: %s\n", error.c_str());
    }
    return 0;
}
