/*
 * Gives scene components GPU render targets, cube captures and pixel readback through the app's
 * renderer. A scene target carries its GPU object in its own storage field; captures, conversions
 * and target switches get it from GpuTarget or GpuCube, which build it again when the size
 * differs. The active target is held twice, by the renderer and as a Ref here, and ReadPixels
 * brings the two back in step once that target has been destroyed.
 */
#include "app/scene_graphics.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "common/text.h"
#include "platform/io/operation_failed.h"
#include "platform/scene/camera.h"
#include "platform/scene/scene.h"
#include "platform/scene/scene_object.h"

namespace tp::app {
namespace {

struct ImageStorage final : TargetStorage {
    std::unique_ptr<render::RenderTarget> target;
};
struct CubeStorage final : TargetStorage {
    std::unique_ptr<render::CubeRenderTarget> cube;
};

[[noreturn]] void Fail(const char* type, const Component& c, const std::string& why) {
    throw OperationFailed(std::string(type) + " on '" + QuoteInput(c.object().name()) + "': " + why);
}

}  // namespace

// The result belongs to t.storage and lasts until a later call finds another size. Storage is
// replaced only after the new target is made, so a failure leaves the old one in place. The format
// is checked even when the storage is reused.
render::RenderTarget& SceneGraphics::GpuTarget(ImageTarget& t) {
    if (!IsTargetFormat(t.format)) Fail("ImageTarget", t, "unknown format '" + QuoteInput(t.format) + "'");
    auto* s = dynamic_cast<ImageStorage*>(t.storage.get());
    if (s && s->target->Width() == t.width && s->target->Height() == t.height) return *s->target;
    std::string error;
    auto made = render::RenderTarget::Create(t.width, t.height, &error);
    if (!made) Fail("ImageTarget", t, error);
    auto storage = std::make_unique<ImageStorage>();
    storage->target = std::move(made);
    render::RenderTarget& out = *storage->target;
    t.storage = std::move(storage);
    return out;
}

render::CubeRenderTarget& SceneGraphics::GpuCube(CubeTarget& c) {
    if (!IsTargetFormat(c.format)) Fail("CubeTarget", c, "unknown format '" + QuoteInput(c.format) + "'");
    auto* s = dynamic_cast<CubeStorage*>(c.storage.get());
    if (s && s->cube->FaceSize() == c.faceSize) return *s->cube;
    std::string error;
    auto made = render::CubeRenderTarget::Create(c.faceSize, &error);
    if (!made) Fail("CubeTarget", c, error);
    auto storage = std::make_unique<CubeStorage>();
    storage->cube = std::move(made);
    render::CubeRenderTarget& out = *storage->cube;
    c.storage = std::move(storage);
    return out;
}

bool SceneGraphics::RenderToCube(const Camera& camera, CubeTarget& cube, int faceMask) {
    render::CubeRenderTarget& gpu = GpuCube(cube);
    render::RenderTarget* before = renderer_.Target();
    // Has to come before the capture: it hands over the items and shadow map that the faces are
    // drawn with.
    drawing_.Prepare(camera.scene());
    renderer_.CaptureCube(gpu, camera.object().position(), camera.nearClip, camera.farClip,
                          uint8_t(faceMask & render::kAllCubeFaces));
    renderer_.SetTarget(before);
    // Bits outside the six faces are ignored, so a mask holding only such bits returns false.
    return (faceMask & render::kAllCubeFaces) != 0;
}

void SceneGraphics::CubeToEquirect(CubeTarget& cube, ImageTarget& target, EquirectLayout) {
    // Mono is the only layout: the one view fills the whole target.
    renderer_.CubeToEquirect(GpuCube(cube), GpuTarget(target));
}

void SceneGraphics::SetActiveTarget(ImageTarget* target) {
    // GpuTarget can throw, so it runs before active_ changes: after a failure the earlier target
    // is still the active one.
    renderer_.SetTarget(target ? &GpuTarget(*target) : nullptr);
    active_ = Ref<ImageTarget>(target);
}

void SceneGraphics::ReadPixels(PixelArea area, CpuTexture& texture, int x, int y, bool recomputeMips) {
    // A target destroyed while it was active leaves the screen active.
    if (!active_.IsEmpty() && !active_.TryGet()) SetActiveTarget(nullptr);
    int w = 0, h = 0;
    renderer_.TargetSize(w, h);
    int sx = int(std::lround(area.x)), sy = int(std::lround(area.y));
    int sw = int(std::lround(area.width)), sh = int(std::lround(area.height));
    // Clip to the source, then to the destination; each cut moves the other side with it.
    auto clip = [](int& from, int& to, int& length, int limit) {
        if (from < 0) {
            to -= from;
            length += from;
            from = 0;
        }
        length = std::min(length, limit - from);
    };
    // A source from -3, 10 wide, going to x 0 becomes source 0, x 3, width 7. Areas that do not
    // overlap end with a length of zero or less, which the test below turns away.
    clip(sx, x, sw, w);
    clip(sy, y, sh, h);
    clip(x, sx, sw, texture.width());
    clip(y, sy, sh, texture.height());
    if (sw > 0 && sh > 0) renderer_.ReadPixelsInto({sx, sy, sw, sh}, texture.Pixel(x, y), texture.width());
    if (recomputeMips) texture.RecomputeMips();
}

}  // namespace tp::app
