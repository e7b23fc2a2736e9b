/*
 * Registers enabled cameras with their scene and converts between screen pixels and world space.
 * RayThroughScreenPoint and ScreenPointOf are inverse mappings, and both take their rectangle from
 * ViewportPixels, which scales ScreenViewport. A change to the inset or viewport handling there
 * therefore moves picking and projection together.
 */
#include "platform/scene/camera.h"

#include <algorithm>
#include <cmath>

#include "platform/scene/runtime.h"
#include "platform/scene/scene.h"

namespace tp {

void Camera::Describe(Fields<Camera>& f) {
    f.Add("isMain", &Camera::isMain);
    f.Add("fieldOfView", &Camera::fieldOfView);
    f.Add("nearClip", &Camera::nearClip);
    f.Add("farClip", &Camera::farClip);
    f.Add("clearColor", &Camera::clearColor);
    f.Add("depth", &Camera::depth);
    // A member pointer cannot reach inside viewport, so these fields go through accessors that
    // return a reference.
    f.AddWith<float>("viewportX", [](Camera& c) -> float& { return c.viewport.x; });
    f.AddWith<float>("viewportY", [](Camera& c) -> float& { return c.viewport.y; });
    f.AddWith<float>("viewportWidth", [](Camera& c) -> float& { return c.viewport.width; });
    f.AddWith<float>("viewportHeight", [](Camera& c) -> float& { return c.viewport.height; });
}

void Camera::CheckSettings() const {
    auto refuse = [](const char* field, float value, const char* why) {
        throw SettingError(std::string("field '") + field + "' is " + detail::FormatNumber(value) + ": " + why);
    };
    // Written as !(x > 0) rather than x <= 0 so that NaN is refused too. The first failing field
    // throws and the rest go unchecked.
    if (!(fieldOfView > 0 && fieldOfView < 180)) refuse("fieldOfView", fieldOfView, "a field of view lies between 0 and 180 degrees");
    if (!(nearClip > 0)) refuse("nearClip", nearClip, "the near plane lies in front of the camera, above 0");
    if (!(farClip > nearClip)) refuse("farClip", farClip, "the far plane lies beyond the near plane");
    if (!(viewport.width > 0)) refuse("viewportWidth", viewport.width, "a viewport is wider than 0");
    if (!(viewport.height > 0)) refuse("viewportHeight", viewport.height, "a viewport is higher than 0");
}

void Camera::HandleEnable() { scene().RegisterCamera(this); }
void Camera::HandleDisable() { scene().UnregisterCamera(this); }

Vec2 Camera::screen() const { return scene().runtime().screenSize(); }

ViewportRect Camera::ScreenViewport() const {
    float screenHeight = screen().y;
    // An inset of 100 on a 1000 pixel screen gives 0.9, so a viewport with y 0.5 and height 0.5
    // becomes 0.45 and 0.45, ending just under the inset. An inset taller than the screen gives 0.
    float below = screenHeight > 0 ? std::max(0.0f, 1 - scene().runtime().topInset() / screenHeight) : 1;
    return {viewport.x, viewport.y * below, viewport.width, viewport.height * below};
}

void Camera::ViewportPixels(Vec2 s, float& x, float& y, float& w, float& h) const {
    ViewportRect r = ScreenViewport();
    x = r.x * s.x;
    y = r.y * s.y;
    w = r.width * s.x;
    h = r.height * s.y;
}

Ray Camera::RayThroughScreenPoint(Vec3 p) const {
    float vx, vy, vw, vh;
    ViewportPixels(screen(), vx, vy, vw, vh);
    float ndcX = vw > 0 ? ((p.x - vx) / vw) * 2 - 1 : 0;
    float ndcY = vh > 0 ? ((p.y - vy) / vh) * 2 - 1 : 0;
    float tanHalf = std::tan(fieldOfView * 0.5f * kDegToRad);
    float aspect = vh > 0 ? vw / vh : 1;
    Vec3 local{ndcX * tanHalf * aspect, ndcY * tanHalf, 1};
    Quat rot = object().rotation();
    Vec3 dir = Normalize(Rotate(rot, local));
    // local has z = 1, so local * nearClip lies on the near plane; the normalised dir would fall
    // short of it off-centre.
    return {object().position() + Rotate(rot, local * nearClip), dir};
}

Vec3 Camera::ScreenPointOf(Vec3 world) const {
    Vec3 local = Rotate(Conjugate(object().rotation()), world - object().position());
    float vx, vy, vw, vh;
    ViewportPixels(screen(), vx, vy, vw, vh);
    float tanHalf = std::tan(fieldOfView * 0.5f * kDegToRad);
    float aspect = vh > 0 ? vw / vh : 1;
    // Avoids dividing by zero in the camera's own plane. Points behind the camera still project,
    // mirrored, so callers must check for a negative z.
    if (local.z == 0) return {vx + vw * 0.5f, vy + vh * 0.5f, 0};
    float ndcX = local.x / (local.z * tanHalf * aspect);
    float ndcY = local.y / (local.z * tanHalf);
    return {vx + (ndcX + 1) * 0.5f * vw, vy + (ndcY + 1) * 0.5f * vh, local.z};
}

}  // namespace tp
