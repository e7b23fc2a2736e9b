/*
 * Scans the scene's enabled components for a walker and inset cameras, and hands the resulting
 * stick and look areas to the shared TouchControls. Draw reads them back from there, not from the
 * scene, so Place has to run first.
 */
#include "app/walk_controls.h"

#include <cmath>

#include "movement/player_movement.h"
#include "platform/render/overlay.h"
#include "platform/scene/camera.h"
#include "platform/scene/scene.h"

namespace tp::app {

void WalkControls::Place(const Scene& scene, Vec2 screen) {
    // Both classes are final: their type descriptions name them exactly, and comparing those
    // costs far less than a cast of every component of the scene in every frame.
    const ComponentType* walkerType = &ComponentTypeOf<PlayerMovement>();
    const ComponentType* cameraType = &ComponentTypeOf<Camera>();
    bool walker = false;
    areas_.clear();
    for (auto& o : scene.objects()) {
        for (auto& c : o->components()) {
            if (!c->enabled()) continue;
            if (&c->type() == walkerType) {
                walker = true;
            } else if (&c->type() == cameraType && !static_cast<const Camera&>(*c).isMain) {
                const Camera* cam = static_cast<const Camera*>(c.get());
                ScreenRect r;
                cam->ViewportPixels(screen, r.x, r.y, r.width, r.height);
                // An inset must cover less than 90% of the screen's area: on 1000 by 500 pixels,
                // 960 by 480 is left out. Empty viewports are dropped too.
                if (r.width > 0 && r.height > 0 && r.width * r.height < 0.9f * screen.x * screen.y) areas_.push_back(r);
            }
        }
    }
    Vec2 center;
    float radius = 0;
    if (walker) TouchControls::StickLayout(screen, center, radius);
    // Runs without a walker as well, passing radius 0 in place of the earlier layout.
    controls_.SetStick(center, radius);
    controls_.SetLookAreas(areas_);
}

namespace {
// A disc of 2-pixel strips (the overlay draws rectangles).
void AddDisc(render::Overlay& overlay, Vec2 c, float r, render::Rgba color) {
    for (float y = -r; y < r; y += 2) {
        float mid = y + 1;
        // The last strip's middle can lie beyond the radius, as 2.8 does for a radius of 2.2; the
        // clamp keeps the root's argument from going negative.
        float half = std::sqrt(std::max(r * r - mid * mid, 0.0f));
        overlay.AddRect(c.x - half, c.y + y, 2 * half, 2, color);
    }
}
}  // namespace

void WalkControls::Draw(render::Overlay& overlay) const {
    for (const ScreenRect& r : controls_.lookAreas()) {
        const render::Rgba edge{1, 1, 1, 0.5f};
        const float w = 2;
        overlay.AddRect(r.x - w, r.y - w, r.width + 2 * w, w, edge);
        overlay.AddRect(r.x - w, r.y + r.height, r.width + 2 * w, w, edge);
        // The side bars leave the corners to the top and bottom bars, since overlapping
        // half-transparent white would show brighter there.
        overlay.AddRect(r.x - w, r.y, w, r.height, edge);
        overlay.AddRect(r.x + r.width, r.y, w, r.height, edge);
    }
    if (!controls_.stickShown()) return;
    const Vec2 c = controls_.stickCenter();
    const float r = controls_.stickRadius();
    AddDisc(overlay, c, r, {0, 0, 0, 0.35f});
    AddDisc(overlay, c + controls_.stickValue() * r, r * 0.42f, {1, 1, 1, 0.55f});
}

}  // namespace tp::app
