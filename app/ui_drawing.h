// Draws the scene's on-screen buttons over the 3D view.
#pragma once

namespace tp {
class Scene;
}
namespace tp::render {
class Overlay;
class Font;
}

namespace tp::app {

// Adds every enabled button of `scene` to `overlay`: a panel with its label centred, lit
// while a finger holds it. Without a font the panels are drawn without labels.
void DrawButtons(const Scene& scene, render::Overlay& overlay, const render::Font* font, float pixelsPerDp);

}  // namespace tp::app
