/*
 * Allocates the GL objects behind the flat and cube off-screen targets and frees them again. Both
 * Create functions take the same path: check that GL is loaded, check the size against the
 * driver's limit, allocate colour storage, add depth and a framebuffer, then test completeness.
 * Helpers pass work along through GL's current bindings, so the order of calls matters. A
 * successful Create leaves framebuffer 0 bound, but its texture and renderbuffer stay bound.
 */
#include "platform/render/render_target.h"

#include "platform/render/gl_api.h"

#include <cstdio>

namespace tp::render {
namespace {

// Tests whichever framebuffer is bound now, so the caller binds and attaches first. `error` may be
// null and is written only on failure.
bool CheckComplete(const char* what, std::string* error) {
    GLenum status = gl.CheckFramebufferStatus(GL_FRAMEBUFFER);
    if (status == GL_FRAMEBUFFER_COMPLETE) return true;
    if (error) {
        char hex[16];
        std::snprintf(hex, sizeof hex, "0x%04X", status);
        *error = std::string(what) + " framebuffer incomplete (status " + hex + ")";
    }
    return false;
}

GLint MaxSize(GLenum what) {
    // Stays 0 if the query writes nothing, and the callers then reject every size.
    GLint v = 0;
    gl.GetIntegerv(what, &v);
    return v;
}

// Linear filtering, clamped at the edges, for the texture bound to `target`.
void SetLinearClamped(GLenum target) {
    // GL's default minifying filter expects mipmaps. Only level 0 is allocated here, so without
    // this the texture would be incomplete for sampling.
    gl.TexParameteri(target, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    gl.TexParameteri(target, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    gl.TexParameteri(target, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    gl.TexParameteri(target, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
}

// A 24-bit depth buffer of `width` x `height` in `depth` and a framebuffer in `fbo` with it
// attached, left bound.
void CreateDepthFramebuffer(int width, int height, GLuint& depth, GLuint& fbo) {
    gl.GenRenderbuffers(1, &depth);
    gl.BindRenderbuffer(GL_RENDERBUFFER, depth);
    gl.RenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH_COMPONENT24, width, height);
    gl.GenFramebuffers(1, &fbo);
    gl.BindFramebuffer(GL_FRAMEBUFFER, fbo);
    gl.FramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, depth);
}

}  // namespace

std::unique_ptr<RenderTarget> RenderTarget::Create(int width, int height, std::string* error) {
    // A null entry point means that GL's functions are not loaded.
    if (!gl.GenFramebuffers) {
        if (error) *error = "render target needs a current GL context";
        return nullptr;
    }
    GLint max = MaxSize(GL_MAX_RENDERBUFFER_SIZE);
    if (width <= 0 || height <= 0 || width > max || height > max) {
        if (error)
            *error = "render target size " + std::to_string(width) + "x" + std::to_string(height) +
                     " is outside 1.." + std::to_string(max);
        return nullptr;
    }
    // The constructor is private, so make_unique cannot reach it. From here on, an early return
    // frees the GL names through the destructor.
    std::unique_ptr<RenderTarget> t(new RenderTarget);
    t->width_ = width;
    t->height_ = height;
    gl.GenTextures(1, &t->color_);
    gl.BindTexture(GL_TEXTURE_2D, t->color_);
    gl.TexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    SetLinearClamped(GL_TEXTURE_2D);
    CreateDepthFramebuffer(width, height, t->depth_, t->fbo_);
    // Relies on CreateDepthFramebuffer having left the new framebuffer bound.
    gl.FramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, t->color_, 0);
    bool ok = CheckComplete("render target", error);
    gl.BindFramebuffer(GL_FRAMEBUFFER, 0);
    if (!ok) return nullptr;
    return t;
}

RenderTarget::~RenderTarget() {
    // GL ignores the name 0 in these deletes, so a partly built target can be destroyed too.
    if (!gl.DeleteFramebuffers) return;
    gl.DeleteFramebuffers(1, &fbo_);
    gl.DeleteRenderbuffers(1, &depth_);
    gl.DeleteTextures(1, &color_);
}

std::unique_ptr<CubeRenderTarget> CubeRenderTarget::Create(int faceSize, std::string* error) {
    if (!gl.GenFramebuffers) {
        if (error) *error = "cube render target needs a current GL context";
        return nullptr;
    }
    GLint max = MaxSize(GL_MAX_CUBE_MAP_TEXTURE_SIZE);
    if (faceSize <= 0 || faceSize > max) {
        if (error) *error = "cube face size " + std::to_string(faceSize) + " is outside 1.." + std::to_string(max);
        return nullptr;
    }
    std::unique_ptr<CubeRenderTarget> t(new CubeRenderTarget);
    t->size_ = faceSize;
    gl.GenTextures(1, &t->cube_);
    gl.BindTexture(GL_TEXTURE_CUBE_MAP, t->cube_);
    for (int f = 0; f < 6; ++f)
        gl.TexImage2D(GL_TEXTURE_CUBE_MAP_POSITIVE_X + static_cast<GLenum>(f), 0, GL_RGBA8, faceSize, faceSize, 0,
                      GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    SetLinearClamped(GL_TEXTURE_CUBE_MAP);
    CreateDepthFramebuffer(faceSize, faceSize, t->depth_, t->fbo_);
    // One face is enough for the check, as all six share size and format.
    t->AttachFace(CubeFace::PosX);
    bool ok = CheckComplete("cube render target", error);
    gl.BindFramebuffer(GL_FRAMEBUFFER, 0);
    if (!ok) return nullptr;
    return t;
}

// Leaves the framebuffer bound for drawing. CubeFace follows GL's order of faces: NegY is 3, and
// POSITIVE_X + 3 is NEGATIVE_Y. Depth is shared, so it must be cleared between faces.
void CubeRenderTarget::AttachFace(CubeFace face) {
    gl.BindFramebuffer(GL_FRAMEBUFFER, fbo_);
    gl.FramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0,
                            GL_TEXTURE_CUBE_MAP_POSITIVE_X + static_cast<GLenum>(face), cube_, 0);
}

CubeRenderTarget::~CubeRenderTarget() {
    if (!gl.DeleteFramebuffers) return;
    gl.DeleteFramebuffers(1, &fbo_);
    gl.DeleteRenderbuffers(1, &depth_);
    gl.DeleteTextures(1, &cube_);
}

}  // namespace tp::render
