// What components may ask of the graphics device: render a camera's surroundings into a
// cube map, turn a cube map into an equirectangular picture, choose the active target and
// read its pixels back into main memory. The app implements it over its renderer; tests
// may run the real one offscreen.
//
// Operations that cannot do their work throw OperationFailed (the handler call ends with
// an error line); a reference that is not set throws MissingReferenceError before any
// work is done.
#pragma once

#include "platform/io/cpu_texture.h"

namespace tp {

class Camera;
class CubeTarget;
class ImageTarget;

// Bits of a cube face mask; 63 is all six.
enum CubeFaceBit : int {
    kFacePosX = 1, kFaceNegX = 2, kFacePosY = 4, kFaceNegY = 8, kFacePosZ = 16, kFaceNegZ = 32,
    kAllFaces = 63,
};

// How an equirectangular picture holds its view of the sphere.
enum class EquirectLayout {
    Mono,  // one view fills the whole picture (no halves for a left and a right eye)
};

// A rectangle in pixels, origin at the bottom-left corner.
struct PixelArea {
    float x = 0, y = 0, width = 0, height = 0;
};

class Graphics {
public:
    virtual ~Graphics() = default;

    // Renders the scene with its lighting and shadows from the camera's position into the
    // faces of `cube` named by `faceMask`. Faces are aligned with the world axes; the
    // camera's rotation does not turn them; its near and far planes apply. False when
    // nothing could be drawn.
    virtual bool RenderToCube(const Camera& camera, CubeTarget& cube, int faceMask) = 0;

    // Fills all of `target` with the equirectangular projection of `cube`, sampled with
    // seamless filtering across face edges. Column u in [0, 1) is longitude
    // (u - 0.5) * 360 degrees, growing toward +x; the picture's centre looks along world
    // +z and its top row is world +y.
    virtual void CubeToEquirect(CubeTarget& cube, ImageTarget& target, EquirectLayout layout) = 0;

    // The target that ReadPixels reads; nullptr (none) is the screen.
    virtual void SetActiveTarget(ImageTarget* target) = 0;
    virtual ImageTarget* ActiveTarget() const = 0;

    // Copies `area` of the active target (rounded to whole pixels and clipped to it) into
    // level 0 of `texture` with its bottom-left corner at (x, y), clipped to the texture;
    // then, if asked, recomputes the texture's lower mip levels.
    virtual void ReadPixels(PixelArea area, CpuTexture& texture, int x, int y, bool recomputeMips) = 0;
};

}  // namespace tp
