// The graphics device that components reach (platform/scene/graphics.h), over the app's
// renderer: render targets get their GPU storage on first use, cube captures draw the
// scene as SceneDrawing hands it over.
#pragma once

#include "app/scene_drawing.h"
#include "platform/render/renderer.h"
#include "platform/scene/graphics.h"
#include "platform/scene/ref.h"
#include "platform/scene/render_targets.h"

namespace tp::app {

class SceneGraphics final : public Graphics {
public:
    SceneGraphics(render::Renderer& renderer, SceneDrawing& drawing) : renderer_(renderer), drawing_(drawing) {}

    bool RenderToCube(const Camera& camera, CubeTarget& cube, int faceMask) override;
    void CubeToEquirect(CubeTarget& cube, ImageTarget& target, EquirectLayout layout) override;
    void SetActiveTarget(ImageTarget* target) override;
    ImageTarget* ActiveTarget() const override { return active_.TryGet(); }
    void ReadPixels(PixelArea area, CpuTexture& texture, int x, int y, bool recomputeMips) override;

    // The renderer's own targets behind a scene target; OperationFailed naming the object
    // when one cannot be made.
    static render::RenderTarget& GpuTarget(ImageTarget& target);
    static render::CubeRenderTarget& GpuCube(CubeTarget& cube);

private:
    render::Renderer& renderer_;
    SceneDrawing& drawing_;
    Ref<ImageTarget> active_;
};

}  // namespace tp::app
