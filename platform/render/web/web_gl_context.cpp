#include "platform/render/web/web_gl_context.h"

#include <emscripten/html5.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <type_traits>

#include "platform/render/gl_api.h"
#include "platform/render/gl_context.h"
#include "platform/render/render_target.h"

// emscripten's WebGL bindings, declared from the table's own pointer types: gl_api.h keeps
// the GLES prototypes out so nothing calls them by accident.
#define TP_GL_DECLARE(type, member, name) extern "C" std::remove_pointer_t<type> name;
TP_GL_FUNCTIONS(TP_GL_DECLARE)
#undef TP_GL_DECLARE

namespace tp::render {
namespace web {
namespace {

std::string& CanvasSelector() {
    static std::string selector = "#canvas";
    return selector;
}

struct GlEntry {
    const char* name;
    void* address;
};

// Direct addresses, not emscripten_webgl_get_proc_address: that one links every WebGL
// function in and calls through a slower path.
#define TP_GL_ENTRY(type, member, name) {#name, reinterpret_cast<void*>(&name)},
const GlEntry kGlEntries[] = {TP_GL_FUNCTIONS(TP_GL_ENTRY)};
#undef TP_GL_ENTRY

}  // namespace

void SetCanvas(std::string selector) { CanvasSelector() = std::move(selector); }
const std::string& Canvas() { return CanvasSelector(); }

double DevicePixelRatio() {
    double ratio = emscripten_get_device_pixel_ratio();
    return ratio > 0 && ratio < 16 ? ratio : 1.0;
}

void CanvasCssSize(double& width, double& height) {
    width = height = 0;
    emscripten_get_element_css_size(Canvas().c_str(), &width, &height);
}

bool FitCanvasToCss() {
    double cssW = 0, cssH = 0;
    CanvasCssSize(cssW, cssH);
    double ratio = DevicePixelRatio();
    // At least 1x1: a zero-sized drawing buffer makes every framebuffer incomplete.
    int w = std::max(1, int(std::lround(cssW * ratio)));
    int h = std::max(1, int(std::lround(cssH * ratio)));
    int oldW = 0, oldH = 0;
    emscripten_get_canvas_element_size(Canvas().c_str(), &oldW, &oldH);
    if (oldW == w && oldH == h) return false;
    emscripten_set_canvas_element_size(Canvas().c_str(), w, h);
    return true;
}

void* GlProc(const char* name) {
    for (const GlEntry& e : kGlEntries)
        if (std::strcmp(e.name, name) == 0) return e.address;
    return nullptr;
}

}  // namespace web

bool HasDisplay() { return true; }  // a page always has its canvas

std::unique_ptr<GlContext> GlContext::Create(const ContextOptions& options, std::string* error) {
    auto fail = [&](const std::string& why) -> std::unique_ptr<GlContext> {
        if (error) *error = why;
        return nullptr;
    };
    if (!CheckOptions(options, error)) return nullptr;
    if (options.preference == GlPreference::DesktopOnly) return fail("a browser offers no desktop OpenGL");
    const char* canvas = web::Canvas().c_str();
    if (emscripten_webgl_get_current_context() != 0)
        return fail("a WebGL context is already current; only one GL context at a time");

    EmscriptenWebGLContextAttributes attrs;
    emscripten_webgl_init_context_attributes(&attrs);
    attrs.majorVersion = 2;
    attrs.minorVersion = 0;
    attrs.alpha = EM_FALSE;      // the page behind never shows through the scene
    attrs.depth = EM_TRUE;
    attrs.stencil = EM_FALSE;
    attrs.antialias = EM_FALSE;  // the renderer picks its own sampling in its targets
    attrs.premultipliedAlpha = EM_FALSE;
    attrs.preserveDrawingBuffer = EM_FALSE;
    attrs.powerPreference = EM_WEBGL_POWER_PREFERENCE_HIGH_PERFORMANCE;
    attrs.enableExtensionsByDefault = EM_TRUE;
    EMSCRIPTEN_WEBGL_CONTEXT_HANDLE handle = emscripten_webgl_create_context(canvas, &attrs);
    if (handle <= 0)
        return fail(std::string("no WebGL2 context on canvas '") + canvas + "' (error " + std::to_string(handle) +
                    "; the browser may lack WebGL2 or have it switched off)");
    if (emscripten_webgl_make_context_current(handle) != EMSCRIPTEN_RESULT_SUCCESS) {
        emscripten_webgl_destroy_context(handle);
        return fail(std::string("cannot make the WebGL2 context of '") + canvas + "' current");
    }
    std::string loadError;
    if (!LoadGlApi(web::GlProc, true, &loadError)) {
        emscripten_webgl_make_context_current(0);
        emscripten_webgl_destroy_context(handle);
        return fail("WebGL2: " + loadError);
    }

    std::unique_ptr<GlContext> ctx(new GlContext);
    ctx->headless_ = options.headless;
    ctx->flavor_ = GlFlavor::Es30;
    ctx->glContext_ = reinterpret_cast<void*>(intptr_t(handle));
    std::string why;
    if (!ctx->FinishCreate(options, &why)) return fail(why);
    if (!options.headless) web::FitCanvasToCss();
    return ctx;
}

GlContext::~GlContext() {
    (void)inFlight_;  // no fences on the web (see the header)
    offscreen_.reset();
    gl = GlApi{};  // later GL calls (stray destructors) become no-ops
    auto handle = EMSCRIPTEN_WEBGL_CONTEXT_HANDLE(reinterpret_cast<intptr_t>(glContext_));
    if (handle > 0) {
        if (emscripten_webgl_get_current_context() == handle) emscripten_webgl_make_context_current(0);
        emscripten_webgl_destroy_context(handle);
    }
}

void GlContext::MainSize(int& width, int& height) const {
    if (offscreen_) {
        width = offscreen_->Width();
        height = offscreen_->Height();
    } else {
        width = height = 0;
        emscripten_get_canvas_element_size(web::Canvas().c_str(), &width, &height);
    }
}

// The browser composites the canvas once the frame callback returns.
void GlContext::Present() { gl.Flush(); }

}  // namespace tp::render
