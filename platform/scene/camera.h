// A perspective camera on a scene object: what the renderer draws from, and how screen
// points become rays. Works without a renderer, so picking runs in tests.
#pragma once

#include "common/math.h"
#include "platform/scene/component.h"

namespace tp {

struct ViewportRect {
    float x = 0, y = 0, width = 1, height = 1;  // fractions of the screen, origin bottom-left
};

class Camera final : public Component {
public:
    static constexpr const char* kTypeName = "Camera";

    // Settings.
    bool isMain = false;
    float fieldOfView = 60;  // vertical, degrees
    float nearClip = 0.1f;   // world units
    float farClip = 1000;
    ViewportRect viewport;
    Vec3 clearColor{0.08f, 0.09f, 0.11f};  // linear RGB
    int depth = 0;                         // draw order: lower first

    static void Describe(Fields<Camera>& f);
    void CheckSettings() const;
    void HandleEnable();
    void HandleDisable();

    // The viewport as fractions of the whole screen, squeezed into the part below the
    // runtime's top inset (the shown banner): what the screen drawing and the rays use.
    ViewportRect ScreenViewport() const;
    // Pixel rectangle of the screen viewport on a screen of `screen` pixels.
    void ViewportPixels(Vec2 screen, float& x, float& y, float& w, float& h) const;
    // World-space ray through the screen point (x, y, ignored z) in pixels, origin at the
    // bottom-left corner. The ray starts on the near plane and has a unit direction.
    Ray RayThroughScreenPoint(Vec3 screenPoint) const;
    // Screen point in pixels of a world point; z is the depth along the view axis.
    Vec3 ScreenPointOf(Vec3 world) const;

private:
    Vec2 screen() const;
};

}  // namespace tp
