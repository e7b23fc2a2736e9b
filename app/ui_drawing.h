// Draws the on-screen buttons and the banner over the 3D view.
#pragma once

#include "platform/ads/banner_client.h"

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

// The banner shown this frame across the top, if any: its strip, a small "Ad" badge and its
// line of text.
void DrawBanner(render::Overlay& overlay, const render::Font* font, const ads::BannerClient::Frame& banner);

}  // namespace tp::app
