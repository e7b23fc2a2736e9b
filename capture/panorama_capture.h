// While the Space key is held, every frame captures a 360-degree panorama around
// `targetCamera` and writes it to "<data folder>/Panorama2.jpg", replacing the last one.
//
// A capture, all within the frame: six renders into `cubemapleft`, the equirectangular
// conversion into `equirectRT`, a read-back into a texture of its size, a JPEG at quality
// 75, one file write. A missing setting ends the capture where it is first needed, with
// the missing-reference error line; a failed write ends it with an error line naming the
// file, and the earlier panorama stays whole.
#pragma once

#include "platform/scene/camera.h"
#include "platform/scene/component.h"
#include "platform/scene/render_targets.h"

namespace tp {
class ComponentRegistry;
}

namespace tp::capture {

class PanaromaCapture final : public Component {
public:
    static constexpr const char* kTypeName = "PanaromaCapture";

    // Settings.
    Ref<Camera> targetCamera;       // its position is the panorama's centre
    Ref<CubeTarget> cubemapleft;    // receives the six views
    Ref<ImageTarget> equirectRT;    // receives the picture; its size is the file's

    static constexpr const char* kFileName = "/Panorama2.jpg";
    static constexpr int kQuality = 75;

    static void Describe(Fields<PanaromaCapture>& f);
    void HandleCreate() {}
    void HandleFrame();

    // Renders the cube map, converts it and saves `equirectRT`.
    void Capture();
    // Writes the picture `rt` holds to the output file; uses nothing but `rt`.
    void Save(Ref<ImageTarget> rt);
};

// Registers PanaromaCapture.
void RegisterCaptureComponents(ComponentRegistry& registry);

}  // namespace tp::capture
