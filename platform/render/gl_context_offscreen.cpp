// The parts of GlContext that are the same for every back end (window/offscreen through SDL
// and EGL, the browser's canvas): the options' check and the offscreen target.
#include "platform/render/gl_context.h"

#include "platform/render/gl_api.h"
#include "platform/render/render_target.h"

namespace tp::render {

// Applies to windows and headless targets alike: 0x720 is refused with a message, 1x1 passes.
// `why` may be null.
bool GlContext::CheckOptions(const ContextOptions& options, std::string* why) {
    if (options.width > 0 && options.height > 0) return true;
    if (why)
        *why = "context size " + std::to_string(options.width) + "x" + std::to_string(options.height) + " is not positive";
    return false;
}

bool GlContext::FinishCreate(const ContextOptions& options, std::string* why) {
    auto str = [](GLenum e) {
        // GetString can return null, which must not reach the std::string constructor.
        const GLubyte* s = gl.GetString(e);
        return s ? std::string(reinterpret_cast<const char*>(s)) : std::string("?");
    };
    description_ = str(GL_VERSION) + " | " + str(GL_RENDERER);
    if (!options.headless) return true;
    std::string problem;
    // Shares the path of a later resize, so headless_ must be set before FinishCreate is called.
    if (ResizeHeadless(options.width, options.height, &problem)) return true;
    if (why) *why = "headless target: " + problem;
    return false;
}

unsigned GlContext::MainFramebuffer() const { return offscreen_ ? offscreen_->Framebuffer() : 0; }

bool GlContext::ResizeHeadless(int width, int height, std::string* error) {
    if (!headless_) {
        if (error) *error = "not a headless context";
        return false;
    }
    // An unchanged size keeps the present target, with its contents and framebuffer name.
    if (offscreen_ && offscreen_->Width() == width && offscreen_->Height() == height) return true;
    // The new target is made before the old one is let go, so a failure leaves the old one in use.
    auto target = RenderTarget::Create(width, height, error);
    if (!target) return false;
    // Ask MainFramebuffer again after this, since the target behind the earlier name is replaced.
    offscreen_ = std::move(target);
    return true;
}

}  // namespace tp::render
