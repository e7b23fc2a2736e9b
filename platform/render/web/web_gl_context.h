// The browser's side of GlContext (platform/render/gl_context.h): the web build compiles
// web_gl_context.cpp in place of gl_context.cpp, and the renderer runs on it unchanged.
//
// A window is a WebGL2 context on a page canvas (WebGL2 is OpenGL ES 3.0, so the
// "#version 300 es" shaders run as they are). Its main framebuffer is the canvas's (GL name
// 0), sized in device pixels: the canvas's CSS size times the device pixel ratio. Headless
// works as natively: an off-screen target of the requested size, still on the canvas's
// context.
//
// The browser shows the canvas when the frame callback returns; Present only flushes. No
// fences: WebGL forbids waiting on one, and the browser already keeps at most a frame or
// two queued.
#pragma once

#include <string>

namespace tp::render::web {

// The canvas the next GlContext::Create draws into, as a CSS selector ("#canvas" unless
// set).
void SetCanvas(std::string selector);
const std::string& Canvas();

// window.devicePixelRatio (1 where the browser reports nothing sensible).
double DevicePixelRatio();

// Sets the canvas's drawing-buffer size to its CSS size times the device pixel ratio, so
// one drawable pixel is one screen pixel. True when the size changed (a rotation, a
// resized window, a zoom): the caller then re-reads MainSize. Call once a frame.
bool FitCanvasToCss();

// The canvas's CSS size in CSS pixels, as the page lays it out.
void CanvasCssSize(double& width, double& height);

// The GL loader for the web: the address of emscripten's own WebGL2 binding of `name`
// ("glDrawArrays"...), null for a name outside the GL table.
void* GlProc(const char* name);

}  // namespace tp::render::web
