#include "app/framing.h"

#include <algorithm>
#include <cmath>

#include "camera/orbit_scene.h"
#include "camera/play_camera.h"
#include "keyboard/key_catalogue.h"
#include "platform/render/overlay.h"
#include "platform/scene/mesh_renderer.h"
#include "platform/scene/runtime.h"
#include "platform/scene/scene.h"
#include "platform/scene/scene_object.h"

namespace tp::app {

namespace {

// The framing aims this much above the target width, so that rounding on the way to the
// screen never lands a key below it.
constexpr float kWidthMargin = 1.005f;
// The whole keyboard keeps this share of the view's width, a little room at both ends.
constexpr float kWholeKeyboardShare = 0.96f;
// Close up, the keys' front edge stays at least this share of the view's height above its
// bottom edge: the part of a white key a finger plays is in view.
constexpr float kFrontEdgeMargin = 0.02f;
// A pan after touch-down always leaves the play camera's offset at this height and depth
// (its band is fixed); the framing starts it there so that the first pan does not jump.
constexpr float kPanDepthOffset = -0.605f;

const int kMiddleC = keyboard::KeyIndex("COct4Note");

// The wide part of a white key: the renderer that spans the most width (the front box; the
// narrow back part sits between the black keys).
const MeshRenderer* WidePart(const SceneObject& key) {
    const MeshRenderer* wide = nullptr;
    for (auto& c : key.components()) {
        auto* r = dynamic_cast<const MeshRenderer*>(c.get());
        if (r && r->enabled() && (!wide || r->size.x > wide->size.x)) wide = r;
    }
    return wide;
}

// World corners of the top face of `part` on `key`: front-left, front-right, back-right,
// back-left, "front" being the end nearer to `eye` along `forward`.
void TopFace(const SceneObject& key, const MeshRenderer& part, Vec3 forward, Vec3 out[4]) {
    const Vec3 h = part.size * 0.5f;
    Vec3 c[4] = {key.TransformPoint(part.center + Vec3{-h.x, h.y, -h.z}),
                 key.TransformPoint(part.center + Vec3{h.x, h.y, -h.z}),
                 key.TransformPoint(part.center + Vec3{h.x, h.y, h.z}),
                 key.TransformPoint(part.center + Vec3{-h.x, h.y, h.z})};
    if (Dot(c[0] - c[3], forward) > 0) {  // local -z lies away from the camera
        std::swap(c[0], c[3]);
        std::swap(c[1], c[2]);
    }
    for (int i = 0; i < 4; ++i) out[i] = c[i];
}

template <class C>
GestureGains GainsOf(const C& c) {
    return {c.zoomRate, c.xSpeed, c.ySpeed};
}

template <class C>
void WriteGains(C& c, const GestureGains& g) {
    c.zoomRate = g.zoomRate;
    c.xSpeed = g.xSpeed;
    c.ySpeed = g.ySpeed;
}

}  // namespace

GestureGains ScaleGains(GestureGains authored, float pixelsPerDp) {
    const float density = pixelsPerDp > 0 ? pixelsPerDp : 1;
    return {authored.zoomRate / density, authored.xSpeed / density, authored.ySpeed / density};
}

Framing ChooseFraming(const ViewGeometry& view, const Display& display, GestureGains authored) {
    Framing out;
    const float density = display.pixelsPerDp > 0 ? display.pixelsPerDp : 1;
    out.gains = ScaleGains(authored, density);
    out.keyWidthMm = display.keyWidthMm;

    const float vw = view.viewport.width * display.pixels.x;
    const float vh = view.viewport.height * std::max(display.pixels.y - display.reservedTop, 1.0f);
    const float focal = vh * 0.5f / std::tan(view.fieldOfView * 0.5f * kDegToRad);  // pixels
    const Vec3 forward = Rotate(view.rotation, kForward);
    const Vec3 right = Rotate(view.rotation, kRight);
    // Depth of a point with the camera at distance d: (P - T)·F + d + offset·F, for the
    // camera stands at T - F d - offset.
    auto depthBase = [&](Vec3 p) { return Dot(p - view.target, forward) + Dot(view.offset, forward); };

    // The nearest distance at which every top corner of the keyboard fits across.
    float fit = 0;
    for (float x : {view.keyboardMin.x, view.keyboardMax.x})
        for (float z : {view.keyboardMin.z, view.keyboardMax.z}) {
            const Vec3 p{x, view.keyboardMax.y, z};
            const float across = std::fabs(Dot(p - view.target, right) + Dot(view.offset, right));
            fit = std::max(fit, focal * across / (vw * 0.5f * kWholeKeyboardShare) - depthBase(p));
        }
    const float whole = std::max(view.authoredDistance, fit);

    float d = whole;
    if (display.keyWidthMm > 0 && view.keyWidth > 0) {
        const float widthPx = MmToPixels(display.keyWidthMm * kWidthMargin, density);
        const float keyed = focal * view.keyWidth / widthPx - depthBase(view.keyBackLine);
        d = std::min(keyed, whole);
    }
    if (view.minDistance <= view.maxDistance) d = Clamp(d, view.minDistance, view.maxDistance);
    out.distance = d;
    out.wholeKeyboard = d >= fit;
    // Moving the target along the view's up axis moves the camera parallel to the picture:
    // no depth changes, so the widths above stay as they are.
    out.target = view.target;
    const Vec3 up = Rotate(view.rotation, kUp);
    const float frontDepth = depthBase(view.keyFrontLine) + d;
    if (frontDepth > 0) {
        const float frontUp = Dot(view.keyFrontLine - view.target, up) + Dot(view.offset, up);
        const float lowest = (-0.5f + kFrontEdgeMargin) * vh * frontDepth / focal;
        if (frontUp < lowest) out.target = view.target - up * (lowest - frontUp);
    }
    out.panSpeed = (depthBase(view.keyMiddle) + d) / focal;
    const float backDepth = depthBase(view.keyBackLine) + d;
    out.whiteKeyMm = backDepth > 0 ? PixelsToMm(focal * view.keyWidth / backDepth, density) : 0;
    return out;
}

bool TwoFingerDoubleTap::Update(const std::vector<Touch>& touches, double time, float pixelsPerDp) {
    const float maxTravel = MmToPixels(kMaxTravelMm, pixelsPerDp);
    bool recognised = false;
    if (firstTapEnd_ >= 0 && fingers_.empty() && time - firstTapEnd_ > kMaxPauseSeconds) firstTapEnd_ = -1;
    for (const Touch& t : touches) {
        auto it = std::find_if(fingers_.begin(), fingers_.end(), [&](const Finger& f) { return f.id == t.fingerId; });
        if (t.phase == TouchPhase::Began) {
            if (fingers_.empty()) {
                landed_ = 0;
                spoiled_ = false;
                began_ = time;
                if (firstTapEnd_ >= 0 && time - firstTapEnd_ > kMaxPauseSeconds) firstTapEnd_ = -1;
            }
            if (it == fingers_.end()) fingers_.push_back({t.fingerId, t.position});
            if (++landed_ > 2 || (landed_ == 2 && time - lastLanding_ > kMaxLandingGap)) spoiled_ = true;
            lastLanding_ = time;
            continue;
        }
        if (it == fingers_.end()) continue;  // down before we looked
        if (Length(t.position - it->start) > maxTravel || t.phase == TouchPhase::Cancelled) spoiled_ = true;
        if (t.phase == TouchPhase::Ended || t.phase == TouchPhase::Cancelled) {
            fingers_.erase(it);
            if (!fingers_.empty()) continue;
            const bool tap = !spoiled_ && landed_ == 2 && time - began_ <= kMaxTapSeconds;
            if (!tap) {
                firstTapEnd_ = -1;
            } else if (firstTapEnd_ >= 0) {
                recognised = true;
                firstTapEnd_ = -1;
            } else {
                firstTapEnd_ = time;
            }
        }
    }
    if (!fingers_.empty() && time - began_ > kMaxTapSeconds) spoiled_ = true;
    return recognised;
}

std::vector<KeyOnScreen> WhiteKeysOnScreen(const Scene& scene) {
    std::vector<KeyOnScreen> keys;
    WhiteKeysOnScreen(scene, keys);
    return keys;
}

void WhiteKeysOnScreen(const Scene& scene, std::vector<KeyOnScreen>& keys) { WhiteKeysOnScreen(scene, keys, true); }

void WhiteKeysOnScreen(const Scene& scene, std::vector<KeyOnScreen>& keys, bool corners) {
    keys.clear();
    Camera* cam = scene.mainCamera().TryGet();
    if (!cam) return;
    const Vec3 forward = cam->object().forward();
    const Vec2 screen = scene.runtime().screenSize();
    float vx, vy, vw, vh;
    cam->ViewportPixels(screen, vx, vy, vw, vh);
    for (int index = 0; index < keyboard::kKeyCount; ++index) {
        const std::string_view name = keyboard::kKeyNames[size_t(index)];
        if (keyboard::IsBlackKey(name)) continue;
        const SceneObject* key = scene.Find(name);
        const MeshRenderer* part = key ? WidePart(*key) : nullptr;
        if (!part) continue;
        KeyOnScreen k;
        k.name = std::string(name);
        k.index = index;
        Vec3 world[4];
        TopFace(*key, *part, forward, world);
        bool front = true;
        if (corners || index == kMiddleC)
            for (int i = 0; i < 4; ++i) {
                const Vec3 p = cam->ScreenPointOf(world[i]);
                k.corners[i] = {p.x, p.y};
                front = front && p.z > 0;
            }
        const Vec3 mid = cam->ScreenPointOf((world[0] + world[1] + world[2] + world[3]) * 0.25f);
        k.inView = front && mid.z > 0 && mid.x >= vx && mid.x <= vx + vw && mid.y >= vy && mid.y <= vy + vh;
        keys.push_back(k);
    }
}

void ViewFraming::Capture(Scene& scene) {
    cameras_.clear();
    play_ = nullptr;
    geometry_.reset();
    framing_.reset();
    const SceneObject* playObject = nullptr;
    for (auto& o : scene.objects())
        for (auto& c : o->components()) {
            if (auto* p = dynamic_cast<PlayCamera*>(c.get())) {
                cameras_.push_back({Ref<Component>(p), GainsOf(*p)});
                if (!playObject) {
                    playObject = o.get();
                    play_ = Ref<Component>(p);
                }
            } else if (auto* s = dynamic_cast<OrbitScene*>(c.get())) {
                cameras_.push_back({Ref<Component>(s), GainsOf(*s)});
            }
        }
    if (!playObject) return;
    const Camera* cam = playObject->FindComponent<Camera>().TryGet();
    if (!cam) return;
    auto& play = static_cast<PlayCamera&>(*play_.TryGet());

    ViewGeometry g;
    g.rotation = playObject->rotation();
    const Vec3 eye = playObject->position();
    const Vec3 forward = Rotate(g.rotation, kForward);
    if (SceneObject* t = play.target.TryGet()) g.target = t->position();
    else g.target = eye + forward * play.distance;  // where Init will make one
    g.authoredDistance = Distance(eye, g.target);
    g.fieldOfView = cam->fieldOfView;
    g.viewport = cam->viewport;
    g.minDistance = play.minDistance;
    g.maxDistance = play.maxDistance;
    g.offset = {Clamp(play.targetOffset.x, -7, 7), 0, kPanDepthOffset};

    // The keyboard: the box around the white keys' playing surfaces, and the white key
    // nearest the view's centre for the width and the pan.
    bool any = false;
    float nearest = 0;
    for (std::string_view name : keyboard::kKeyNames) {
        if (keyboard::IsBlackKey(name)) continue;
        const SceneObject* key = scene.Find(name);
        const MeshRenderer* part = key ? WidePart(*key) : nullptr;
        if (!part) continue;
        Vec3 c[4];
        TopFace(*key, *part, forward, c);
        for (const Vec3& p : c) {
            if (!any) g.keyboardMin = g.keyboardMax = p;
            g.keyboardMin = {std::min(g.keyboardMin.x, p.x), std::min(g.keyboardMin.y, p.y), std::min(g.keyboardMin.z, p.z)};
            g.keyboardMax = {std::max(g.keyboardMax.x, p.x), std::max(g.keyboardMax.y, p.y), std::max(g.keyboardMax.z, p.z)};
            any = true;
        }
        const Vec3 middle = (c[0] + c[1] + c[2] + c[3]) * 0.25f;
        const float off = std::fabs(middle.x - g.target.x);
        if (g.keyWidth == 0 || off < nearest) {
            nearest = off;
            g.keyWidth = Distance(c[0], c[1]);
            g.keyBackLine = (c[2] + c[3]) * 0.5f;
            g.keyFrontLine = (c[0] + c[1]) * 0.5f;
            g.keyMiddle = middle;
        }
    }
    if (any) geometry_ = g;
}

void ViewFraming::Apply(bool started) {
    gains_ = {};
    for (auto& a : cameras_) {
        Component* c = a.component.TryGet();
        if (!c) continue;
        const GestureGains g = ScaleGains(a.gains, display_.pixelsPerDp);
        if (auto* p = dynamic_cast<PlayCamera*>(c)) WriteGains(*p, g);
        else if (auto* s = dynamic_cast<OrbitScene*>(c)) WriteGains(*s, g);
        gains_ = g;
    }
    framing_.reset();
    auto* play = static_cast<PlayCamera*>(play_.TryGet());
    if (!play || !geometry_) return;
    // The pan position stays where the player left it.
    ViewGeometry g = *geometry_;
    g.offset.x = Clamp(play->targetOffset.x, -7, 7);
    const GestureGains authored = [&] {
        for (auto& a : cameras_)
            if (a.component == play_) return a.gains;
        return GestureGains{};
    }();
    const Framing f = ChooseFraming(g, display_, authored);
    framing_ = f;
    play->targetOffset = g.offset;
    play->panSpeed = f.panSpeed;
    play->distance = f.distance;
    // Init measures the distance from where the camera stands; the late pass then puts it
    // at target - forward * distance - offset.
    if (SceneObject* t = play->target.TryGet()) t->SetPosition(f.target);
    play->object().SetPositionAndRotation(f.target - Rotate(g.rotation, kForward) * f.distance, g.rotation);
    if (started && play->enabled()) {
        play->SetEnabled(false);
        play->SetEnabled(true);
    }
}

void ViewFraming::FollowDistance(Runtime& rt) {
    auto* play = static_cast<PlayCamera*>(play_.TryGet());
    if (!play || !geometry_ || !framing_) return;
    const SceneObject& o = play->object();
    const Camera* cam = o.FindComponent<Camera>().TryGet();
    if (!cam) return;
    float vx, vy, vw, vh;
    cam->ViewportPixels(rt.screenSize(), vx, vy, vw, vh);
    const float focal = vh * 0.5f / std::tan(cam->fieldOfView * 0.5f * kDegToRad);
    Vec3 p = geometry_->keyMiddle;
    p.x = o.position().x;  // the row of white keys straight ahead
    const float depth = Dot(p - o.position(), o.forward());
    if (depth > 0 && focal > 0) framing_->panSpeed = play->panSpeed = depth / focal;
}

void ViewFraming::BeforeFrame(Runtime& rt, const Display& display) {
    Scene* scene = rt.scene();
    if (!scene) return;
    const bool started = scene->started();
    if (!started) {
        // Once per scene: a second call before it starts would take the gains written for
        // the scene's own.
        if (scene == fresh_ && rt.frameIndex() == freshFrame_) return;
        fresh_ = scene;
        freshFrame_ = rt.frameIndex();
        Capture(*scene);
        display_ = display;
        doubleTap_ = {};
        Apply(false);
        return;
    }
    const bool refit = doubleTap_.Update(rt.input().touches(), rt.time(), display.pixelsPerDp) && play_.TryGet();
    if (refit || !(display == display_)) {
        display_ = display;
        Apply(true);
    }
    FollowDistance(rt);
}

void ViewFraming::DrawKeyStrip(const Scene& scene, render::Overlay& overlay, float topInset) const {
    if (!framing_ || !play_.TryGet()) return;
    WhiteKeysOnScreen(scene, strip_, false);
    const std::vector<KeyOnScreen>& keys = strip_;
    if (keys.empty()) return;
    const float dp = display_.pixelsPerDp;
    const Vec2 screen = scene.runtime().screenSize();
    const float margin = 4 * dp, height = 8 * dp;
    const float width = screen.x - 2 * margin;
    const float cell = width / float(keys.size());
    const float y = screen.y - topInset - margin - height;
    overlay.AddRect(margin - dp, y - dp, width + 2 * dp, height + 2 * dp, {0.05f, 0.05f, 0.06f, 0.85f});
    int first = -1, last = -1;
    for (size_t i = 0; i < keys.size(); ++i) {
        const bool lit = keys[i].inView;
        if (lit) {
            if (first < 0) first = int(i);
            last = int(i);
        }
        const bool middleC = keys[i].index == kMiddleC;
        const render::Rgba color = middleC ? render::Rgba{0.95f, 0.72f, 0.25f, 1}
                                   : lit   ? render::Rgba{0.92f, 0.9f, 0.86f, 1}
                                           : render::Rgba{0.42f, 0.41f, 0.4f, 1};
        overlay.AddRect(margin + cell * float(i) + 0.5f, y, std::max(cell - 1, 1.0f), height, color);
    }
    // Black keys: a dark mark over the upper part of the border between two white keys that
    // have one between them.
    for (size_t i = 0; i + 1 < keys.size(); ++i) {
        if (keys[i + 1].index - keys[i].index != 2) continue;
        overlay.AddRect(margin + cell * float(i + 1) - cell * 0.3f, y + height * 0.4f, cell * 0.6f, height * 0.6f,
                        {0.05f, 0.05f, 0.06f, 1});
    }
    // Middle C on the 3D key too: a gold mark near the front of its top face.
    for (const KeyOnScreen& k : keys) {
        if (k.index != kMiddleC || !k.inView) continue;
        const Vec2 front = (k.corners[0] + k.corners[1]) * 0.5f, back = (k.corners[2] + k.corners[3]) * 0.5f;
        const Vec2 at = front + (back - front) * 0.18f;
        const float size = std::max(6 * dp, Length(k.corners[1] - k.corners[0]) * 0.18f);
        overlay.AddRect(at.x - size * 0.5f, at.y - size * 0.5f, size, size, {0.95f, 0.72f, 0.25f, 0.95f});
    }
    // The keys on screen, framed.
    if (first >= 0) {
        const float x0 = margin + cell * float(first), x1 = margin + cell * float(last + 1);
        const float w = std::max(1.0f, dp);
        const render::Rgba edge{0.95f, 0.72f, 0.25f, 1};
        overlay.AddRect(x0 - w, y - w, x1 - x0 + 2 * w, w, edge);
        overlay.AddRect(x0 - w, y + height, x1 - x0 + 2 * w, w, edge);
        overlay.AddRect(x0 - w, y, w, height, edge);
        overlay.AddRect(x1, y, w, height, edge);
    }
}

}  // namespace tp::app
