#include "capture/panorama_capture.h"

#include "platform/input/input.h"
#include "platform/io/cpu_texture.h"
#include "platform/io/jpeg.h"
#include "platform/io/storage.h"
#include "platform/scene/graphics.h"
#include "platform/scene/registry.h"

namespace tp::capture {

void PanaromaCapture::Describe(Fields<PanaromaCapture>& f) {
    f.Add("targetCamera", &PanaromaCapture::targetCamera);
    f.Add("cubemapleft", &PanaromaCapture::cubemapleft);
    f.Add("equirectRT", &PanaromaCapture::equirectRT);
}

void PanaromaCapture::HandleFrame() {
    // Held, not just pressed: a held key captures in every frame.
    if (input().IsKeyHeld(Key::Space)) Capture();
}

void PanaromaCapture::Capture() {
    Graphics& g = graphics();
    // Whether anything was drawn is not looked at: whatever the cube holds is saved.
    g.RenderToCube(*targetCamera, *cubemapleft, kAllFaces);
    g.CubeToEquirect(*cubemapleft, *equirectRT, EquirectLayout::Mono);
    Save(equirectRT);
}

void PanaromaCapture::Save(Ref<ImageTarget> rt) {
    const int width = rt->Width(), height = rt->Height();
    CpuTexture texture(width, height, PixelFormat::Rgba8, /*mipChain=*/true, /*srgb=*/true);
    Graphics& g = graphics();
    g.SetActiveTarget(&*rt);
    g.ReadPixels({0, 0, float(rt->Width()), float(rt->Height())}, texture, 0, 0, /*recomputeMips=*/true);
    g.SetActiveTarget(nullptr);
    JpegOptions options;
    options.panorama = true;
    const std::vector<uint8_t> jpeg = EncodeJpeg(texture, kQuality, options);
    storage().WriteAllBytes(storage().dataFolder() + kFileName, jpeg);
}

void RegisterCaptureComponents(ComponentRegistry& registry) { registry.Add<PanaromaCapture>(); }

}  // namespace tp::capture
