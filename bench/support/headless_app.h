// The app once it is up, headless as it runs here, for the benchmarks that measure it whole:
// a runtime with the app's components and PlayScene, an offscreen 1280x720 context,
// renderer, scene drawing, font, SDL input and a null audio output. The log goes to a file
// sink on /dev/null (the terminal is not measured). Needs tp_app and TP_SOURCE_DIR (the
// checkout whose scenes/ and assets/ are loaded).
#pragma once

#include <SDL.h>

#include <chrono>
#include <memory>
#include <string>

#include "app/components.h"
#include "app/scene_drawing.h"
#include "app/ui_drawing.h"
#include "bench/support/finger_event.h"
#include "platform/assets/scene_file.h"
#include "platform/audio/audio_output.h"
#include "platform/input/sdl/sdl_input.h"
#include "platform/log/log.h"
#include "platform/render/gl_api.h"
#include "platform/render/gl_context.h"
#include "platform/render/overlay.h"
#include "platform/render/renderer.h"
#include "platform/scene/runtime.h"

#ifndef TP_SOURCE_DIR
#error "headless_app.h needs TP_SOURCE_DIR"
#endif

namespace tp::bench {

constexpr int kAppWidth = 1280;
constexpr int kAppHeight = 720;
inline const std::string kSourceRoot = TP_SOURCE_DIR;
inline const std::string kPlayScenePath = kSourceRoot + "/scenes/PlayScene.json";

// A finger event on the app's 1280x720 screen.
inline SDL_Event FingerEvent(Uint32 type, SDL_FingerID finger, Vec2 pixels) {
    return FingerEvent(type, finger, pixels, kAppWidth, kAppHeight);
}

// A runtime set up as the app's, before any scene: its components registered, the log to
// /dev/null, the screen size.
inline void SetUpRuntime(Runtime& rt) {
    app::RegisterSystemComponents(rt.registry());
    rt.log().AddSink(std::make_unique<FileLogSink>("/dev/null"));
    rt.SetScreenSize({float(kAppWidth), float(kAppHeight)});
}

// Scene loading from the checkout's assets; `clips` false skips decoding the recordings.
inline SceneLoadOptions SceneLoad(bool clips = true) {
    SceneLoadOptions o;
    o.assetsRoot = kSourceRoot + "/assets";
    o.loadClips = clips;
    return o;
}

struct HeadlessApp {
    Runtime rt;
    std::unique_ptr<render::GlContext> ctx;
    std::unique_ptr<render::Renderer> renderer;
    std::unique_ptr<render::Font> font;
    std::unique_ptr<app::SceneDrawing> drawing;
    render::Overlay overlay;
    SdlInput input;
    std::unique_ptr<AudioOutput> audio;
    std::string error;

    // Whether a frame's overlay holds the scene's buttons, as the app draws it, or nothing.
    enum class Ui { Empty, Buttons };

    // Runtime, context, renderer and font (the moment they are up goes to `graphicsUp`), then
    // PlayScene, input, the started null output and the drawing. False with `error`.
    bool Start(bool clips = true, std::chrono::steady_clock::time_point* graphicsUp = nullptr) {
        SetUpRuntime(rt);
        render::ContextOptions options;
        options.headless = true;
        options.width = kAppWidth;
        options.height = kAppHeight;
        ctx = render::GlContext::Create(options, &error);
        if (!ctx) return false;
        renderer = render::Renderer::Create(*ctx, &error);
        if (!renderer) return false;
        font = render::Font::Load(kSourceRoot + "/assets/fonts/DejaVuSans.ttf", &error);
        if (graphicsUp) *graphicsUp = std::chrono::steady_clock::now();
        OpenSceneFile(rt, kPlayScenePath, SceneLoad(clips));
        input.SetScreenSize(kAppWidth, kAppHeight);
        rt.SetInputSource(&input);
        audio = std::make_unique<NullOutput>(rt.mixer());
        audio->Start();
        drawing = std::make_unique<app::SceneDrawing>(*renderer);
        return true;
    }

    // The frame's drawing, up to its pixels being finished: a one-pixel read-back, as a swap
    // on llvmpipe waits for them (a frame counts once drawn, not when queued).
    void Draw(Ui ui) {
        renderer->SetTarget(nullptr);
        drawing->Draw(*rt.scene());
        overlay.Clear();
        if (ui == Ui::Buttons) app::DrawButtons(*rt.scene(), overlay, font.get(), rt.pixelsPerDp());
        renderer->DrawOverlay(overlay);
        ctx->Present();
        unsigned char px[4];
        render::gl.ReadPixels(0, 0, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, px);
    }

    // One frame of the app's loop after the input poll: steps and passes, drawing, end of frame.
    void Frame(float dt, Ui ui) {
        input.SetFrameTime(dt);
        rt.BeginFrame(dt);
        Draw(ui);
        rt.EndFrame();
    }

    ~HeadlessApp() {
        if (audio) audio->Stop();
        audio.reset();
        drawing.reset();  // its meshes belong to the renderer, which needs the context
        font.reset();
        renderer.reset();
        ctx.reset();
    }
};

}  // namespace tp::bench
