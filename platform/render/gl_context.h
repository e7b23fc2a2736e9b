// An OpenGL ES 3.0 (or desktop GL 3.3 core) context, either in a window or headless.
//
// Window: a resizable SDL2 window, ES 3.0 first, desktop 3.3 core where ES is not
// offered, vsync on. The main framebuffer is the window's (GL name 0), sized in drawable
// pixels (HiDPI aware).
// Headless: SDL's "offscreen" video driver (EGL, no display needed); the main
// framebuffer is an off-screen target of the requested size.
#pragma once

#include <memory>
#include <string>

struct SDL_Window;

namespace tp::render {

class RenderTarget;

enum class GlFlavor { Es30, Desktop33 };
enum class GlPreference { EsThenDesktop, EsOnly, DesktopOnly };

struct ContextOptions {
    bool headless = false;
    int width = 1280;  // window size in screen units, or the headless target in pixels
    int height = 720;
    std::string title = "touchpiano";
    bool vsync = true;  // window only
    GlPreference preference = GlPreference::EsThenDesktop;
    // SDL video driver to force for a window ("" lets SDL choose a real one and fails
    // when there is none). Headless always uses "offscreen".
    std::string videoDriver;
};

// True when a window can be opened: DISPLAY or WAYLAND_DISPLAY is set, or (elsewhere
// than desktop Linux) SDL's video subsystem starts with a real driver.
bool HasDisplay();

class GlContext {
public:
    // The context is current on the calling thread on success. Only one GlContext at a
    // time: the GL function table is process-wide.
    static std::unique_ptr<GlContext> Create(const ContextOptions& options, std::string* error);
    ~GlContext();
    GlContext(const GlContext&) = delete;
    GlContext& operator=(const GlContext&) = delete;

    bool Headless() const { return headless_; }
    GlFlavor Flavor() const { return flavor_; }
    // GL_VERSION and GL_RENDERER strings, for logs.
    const std::string& Description() const { return description_; }

    // Size of the main framebuffer in pixels (the window's drawable size, or the
    // headless target's).
    void MainSize(int& width, int& height) const;
    // GL framebuffer name of the main framebuffer (0 for a window).
    unsigned MainFramebuffer() const;
    // Headless only: reallocates the off-screen main target. False on failure.
    bool ResizeHeadless(int width, int height, std::string* error);

    // Shows the finished frame (window), or flushes (headless). Then waits until the frame
    // before this one is done, so at most one frame is ever queued in the driver: without
    // that, a software renderer falls behind, and the queued frames pile up in memory.
    void Present();
    // The window frames are shown in; null headless (the hidden one-pixel window that
    // carries the context has no size or density to go by).
    SDL_Window* Window() const { return headless_ ? nullptr : window_; }

private:
    GlContext() = default;
    // Common first step of every back end's Create: the options it cannot start with.
    static bool CheckOptions(const ContextOptions& options, std::string* why);
    // Common last step of every back end's Create, with the context current: reads its
    // description and, headless, makes the offscreen target.
    bool FinishCreate(const ContextOptions& options, std::string* why);
    bool headless_ = false;
    GlFlavor flavor_ = GlFlavor::Es30;
    std::string description_;
    SDL_Window* window_ = nullptr;
    void* glContext_ = nullptr;
    std::unique_ptr<RenderTarget> offscreen_;
    void* inFlight_ = nullptr;  // GLsync of the last presented frame
};

}  // namespace tp::render
