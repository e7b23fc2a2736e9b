/*
 * Creates an OpenGL context through SDL, in a window or on SDL's offscreen driver, and takes it
 * down again. Create checks the options, starts SDL video, tries the allowed GL flavours in turn
 * until window, context and function table all succeed, and then calls FinishCreate. The function
 * table `gl` is shared by the whole process, so Create refuses to run while SDL video is up and
 * the destructor empties the table. Present ends a frame and keeps a fence from one call to the
 * next to limit how far the driver may lag.
 */
#include "platform/render/gl_context.h"

#include <SDL2/SDL.h>

#include <cstdlib>
#include <cstring>

#include "platform/render/gl_api.h"
#include "platform/render/render_target.h"

namespace tp::render {
namespace {

void* LoadProc(const char* name) { return SDL_GL_GetProcAddress(name); }

void SetAttributes(GlFlavor flavor) {
    // SDL keeps attributes from one window to the next, so a second attempt would otherwise start
    // from the first one's settings.
    SDL_GL_ResetAttributes();
    bool es = flavor == GlFlavor::Es30;
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, es ? SDL_GL_CONTEXT_PROFILE_ES : SDL_GL_CONTEXT_PROFILE_CORE);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, es ? 0 : 3);
    SDL_GL_SetAttribute(SDL_GL_RED_SIZE, 8);
    SDL_GL_SetAttribute(SDL_GL_GREEN_SIZE, 8);
    SDL_GL_SetAttribute(SDL_GL_BLUE_SIZE, 8);
    SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 24);
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
}

const char* FlavorName(GlFlavor f) { return f == GlFlavor::Es30 ? "OpenGL ES 3.0" : "OpenGL 3.3 core"; }

}  // namespace

bool HasDisplay() {
    const char* vars[] = {"DISPLAY", "WAYLAND_DISPLAY"};
    for (const char* v : vars) {
        const char* value = std::getenv(v);
        // A variable that is set but empty counts as no display.
        if (value && *value) return true;
    }
#if defined(__linux__) && !defined(__ANDROID__)
    return false;
#else
    // Starts video just to learn which driver SDL picks. SDL counts these starts, so the matching
    // quit below leaves an already running subsystem up.
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) return false;
    const char* driver = SDL_GetCurrentVideoDriver();
    bool real = driver && std::strcmp(driver, "offscreen") != 0 && std::strcmp(driver, "dummy") != 0;
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    return real;
#endif
}

std::unique_ptr<GlContext> GlContext::Create(const ContextOptions& options, std::string* error) {
    auto fail = [&](const std::string& why) -> std::unique_ptr<GlContext> {
        if (error) *error = why;
        return nullptr;
    };
    if (!CheckOptions(options, error)) return nullptr;
    // Has to come before the SDL_InitSubSystem call below, after which it would be true every
    // time.
    if (SDL_WasInit(SDL_INIT_VIDEO))
        return fail("SDL video is already initialised; only one GL context at a time");

    const char* driver = options.headless ? "offscreen" : options.videoDriver.c_str();
    // Override priority makes this win over a driver named in the environment. An empty name sets
    // no hint and leaves the choice to SDL.
    if (*driver) SDL_SetHintWithPriority(SDL_HINT_VIDEODRIVER, driver, SDL_HINT_OVERRIDE);
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
        // Copied at once, because later SDL calls may replace the message.
        std::string why = SDL_GetError();
        // The hint outlives the subsystem; left in place, it would force the same driver on a
        // later Create.
        SDL_ResetHint(SDL_HINT_VIDEODRIVER);
        return fail(std::string("cannot start SDL video") + (*driver ? std::string(" driver '") + driver + "'" : "") +
                    ": " + (why.empty() ? "no video device available" : why));
    }

    // With no display SDL falls back to its invisible drivers; a window request must not
    // silently get one.
    const char* chosen = SDL_GetCurrentVideoDriver();
    if (!options.headless && options.videoDriver.empty() && chosen &&
        (std::strcmp(chosen, "offscreen") == 0 || std::strcmp(chosen, "dummy") == 0)) {
        // No hint to reset here: this branch needs a window request with an empty driver name, so
        // none was set.
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        return fail(std::string("no display for a window (SDL found only the '") + chosen +
                    "' video driver); use a headless context");
    }

    // From here on the destructor stops SDL video and resets the hint, so later failures only
    // return. The failures above had to clean up by hand.
    std::unique_ptr<GlContext> ctx(new GlContext);
    ctx->headless_ = options.headless;

    GlFlavor order[2];
    int count = 0;
    // At least one flavour is queued, since the preference cannot equal both DesktopOnly and
    // EsOnly. EsThenDesktop queues both, ES first.
    if (options.preference != GlPreference::DesktopOnly) order[count++] = GlFlavor::Es30;
    if (options.preference != GlPreference::EsOnly) order[count++] = GlFlavor::Desktop33;

    std::string attempts;
    for (int i = 0; i < count && !ctx->glContext_; ++i) {
        // Set before the window is made, because SDL picks the window's pixel format from these
        // attributes.
        SetAttributes(order[i]);
        Uint32 flags = SDL_WINDOW_OPENGL | (options.headless ? SDL_WINDOW_HIDDEN : SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI);
        // Headless frames go to the offscreen target; the hidden window only carries the
        // context, so its own colour and depth buffers are kept at one pixel (not 7 MB).
        SDL_Window* w = SDL_CreateWindow(options.title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                                         options.headless ? 1 : options.width, options.headless ? 1 : options.height,
                                         flags);
        if (!w) {
            attempts += std::string(" ") + FlavorName(order[i]) + ": window: " + SDL_GetError() + ";";
            continue;
        }
        SDL_GLContext c = SDL_GL_CreateContext(w);
        if (!c) {
            attempts += std::string(" ") + FlavorName(order[i]) + ": " + SDL_GetError() + ";";
            SDL_DestroyWindow(w);
            continue;
        }
        std::string loadError;
        // Runs after SDL_GL_CreateContext, which makes the new context current, as looking up GL
        // functions may depend on it.
        if (!LoadGlApi(LoadProc, order[i] == GlFlavor::Es30, &loadError)) {
            attempts += std::string(" ") + FlavorName(order[i]) + ": " + loadError + ";";
            SDL_GL_DeleteContext(c);
            SDL_DestroyWindow(w);
            continue;
        }
        // Only now does ctx own the pair. Until this point each failed step frees what its own
        // attempt made, so the next flavour starts with a new window.
        ctx->window_ = w;
        ctx->glContext_ = c;
        ctx->flavor_ = order[i];
    }
    if (!ctx->glContext_) {
        // The destructor shuts SDL video down again.
        return fail("no OpenGL context could be created:" + attempts);
    }

    if (!options.headless) SDL_GL_SetSwapInterval(options.vsync ? 1 : 0);
    // ES 3.0 filters across cube map faces by itself; desktop GL does so only when asked.
    if (ctx->flavor_ == GlFlavor::Desktop33) gl.Enable(kGlTextureCubeMapSeamless);
    std::string why;
    if (!ctx->FinishCreate(options, &why)) return fail(why);
    return ctx;
}

// Also runs on a half-built object when Create fails, hence the null checks. The fence and the
// offscreen target go first, while the context and the function table still exist.
GlContext::~GlContext() {
    if (inFlight_) gl.DeleteSync(static_cast<GLsync>(inFlight_));
    offscreen_.reset();
    gl = GlApi{};  // later GL calls (stray destructors) become no-ops
    if (glContext_) SDL_GL_DeleteContext(static_cast<SDL_GLContext>(glContext_));
    if (window_) SDL_DestroyWindow(window_);
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    SDL_ResetHint(SDL_HINT_VIDEODRIVER);
}

void GlContext::MainSize(int& width, int& height) const {
    if (offscreen_) {
        width = offscreen_->Width();
        height = offscreen_->Height();
    } else {
        SDL_GL_GetDrawableSize(window_, &width, &height);
    }
}

// The first call finds no fence and does not wait; the second waits for frame 1 before it submits
// frame 2. The timeout is in nanoseconds, so the wait gives up after two seconds.
void GlContext::Present() {
    if (inFlight_) {
        auto fence = static_cast<GLsync>(inFlight_);
        // A frame's worth of work; the bound only keeps a lost context from hanging the app.
        gl.ClientWaitSync(fence, GL_SYNC_FLUSH_COMMANDS_BIT, 2'000'000'000);
        gl.DeleteSync(fence);
        inFlight_ = nullptr;
    }
    // Placed before the flush or swap, so that it goes to the driver together with the frame's
    // commands.
    inFlight_ = gl.FenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
    if (offscreen_)
        gl.Flush();
    else
        SDL_GL_SwapWindow(window_);
}

}  // namespace tp::render
