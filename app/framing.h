// How the play view is framed for the display it is on.
//
// The camera's distance is chosen so that a white key is at least a finger's width on the
// glass (or, with a mouse, so that the whole keyboard shows); the one-finger pan gain so that
// the key under a dragging finger stays under it; the pinch and orbit gains so that a gesture
// of the same physical size does the same at any density. The camera components are not
// touched: the framing writes their settings and their object's pose before their enable
// handler measures them, and re-enables them (which measures again) when the display changes
// or the player asks for the framing back with a two-finger double tap.
//
// Sizes on the glass: a density-independent point is 1/160 inch, so a length in pixels is
// pixels / pixelsPerDp / 160 inches.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "common/math.h"
#include "common/touch.h"
#include "platform/scene/camera.h"
#include "platform/scene/ref.h"

class PlayCamera;

namespace tp {
class Runtime;
class Scene;
class Component;
namespace render {
class Overlay;
}
}  // namespace tp

namespace tp::app {

// What a fingertip needs: a white key at least this wide, in millimetres.
inline constexpr float kFingerKeyWidthMm = 10;

constexpr float PixelsToMm(float pixels, float pixelsPerDp) { return pixels / pixelsPerDp / 160 * 25.4f; }
constexpr float MmToPixels(float mm, float pixelsPerDp) { return mm / 25.4f * 160 * pixelsPerDp; }

// The display a scene is framed for.
struct Display {
    Vec2 pixels{1280, 720};  // drawable pixels
    float pixelsPerDp = 1;
    float reservedTop = 0;   // pixels at the top that a banner may take; the view is framed below them
    float keyWidthMm = 0;    // the least width of a white key on the glass; 0: the whole keyboard
    bool operator==(const Display&) const = default;
};

// The camera and the keyboard as the scene data has them.
struct ViewGeometry {
    Vec3 target;                 // the point the camera looks at
    Quat rotation;               // the camera's rotation as authored
    float authoredDistance = 0;  // camera to target as authored
    float fieldOfView = 60;      // vertical, degrees
    ViewportRect viewport;       // fractions of the screen
    float minDistance = 0, maxDistance = 0;
    Vec3 offset;                 // the camera's target offset as the framing sets it
    // White keys, on the top face of their wide (front) part, at rest: the line where that part
    // ends (farthest from the camera, so narrowest on screen), its middle (where a finger plays
    // a white key) and its width in world units.
    Vec3 keyBackLine, keyMiddle;
    Vec3 keyFrontLine;  // the middle of the front edge, nearest the player
    float keyWidth = 0;
    Vec3 keyboardMin, keyboardMax;  // the box around the tops of all white keys' wide parts
};

struct GestureGains {
    float zoomRate = 0, xSpeed = 0, ySpeed = 0;
};

struct Framing {
    float keyWidthMm = 0;  // the target; 0: the whole keyboard
    float distance = 0;    // camera to target
    Vec3 target;           // the point looked at: the scene's, lowered along the view's up axis
                           // when the keys' front edge would fall below the view
    float panSpeed = 0;    // world units of pan per pixel of finger travel
    GestureGains gains;
    float whiteKeyMm = 0;  // a white key's wide part on the glass where it is narrowest
    bool wholeKeyboard = false;  // all 88 keys fit across the view
};

// Gains meant for 1 pixel per point, for a display of `pixelsPerDp`: a gesture of the same
// size on the glass turns and zooms as far.
GestureGains ScaleGains(GestureGains authored, float pixelsPerDp);

// The framing of `view` on `display`; `authored` are the scene's gains, meant for 1 pixel
// per point, which the framing scales by density.
Framing ChooseFraming(const ViewGeometry& view, const Display& display, GestureGains authored);

// Recognises the return-to-framing gesture in the touch lists of successive frames: two
// fingers that land together and lift again without moving, twice in quick succession. A
// pinch or a two-finger drag moves and so never counts; every finger still plays what it
// lands on.
class TwoFingerDoubleTap {
public:
    static constexpr double kMaxTapSeconds = 0.3;     // first finger down to last finger up
    static constexpr double kMaxLandingGap = 0.12;    // between the two fingers' landings
    static constexpr double kMaxPauseSeconds = 0.35;  // first tap's end to the second's start
    static constexpr float kMaxTravelMm = 3;          // how far a tapping finger may slide

    // True in the frame in which the second tap ends.
    bool Update(const std::vector<Touch>& touches, double time, float pixelsPerDp);

private:
    struct Finger {
        int id;
        Vec2 start;
    };
    std::vector<Finger> fingers_;  // down in the gesture under way
    int landed_ = 0;               // fingers that landed in it
    double began_ = 0, lastLanding_ = 0;
    bool spoiled_ = false;         // moved, too slow or more than two fingers
    double firstTapEnd_ = -1;      // when the last two-finger tap ended; -1: none pending
};

// One white key's wide part as the main camera shows it: the corners of its top face in
// screen pixels (origin bottom-left), front-left, front-right, back-right, back-left.
struct KeyOnScreen {
    std::string name;
    int index = 0;  // in the catalogue's pitch order, 0 for A0
    Vec2 corners[4];
    bool inView = false;  // its middle lies inside the main camera's viewport, in front of it
};

// The 52 white keys of `scene` that it has, in pitch order, as its main camera sees them now.
std::vector<KeyOnScreen> WhiteKeysOnScreen(const Scene& scene);
// The same into `out`, whose storage is reused from frame to frame; without `corners` only
// middle C's corners are projected (the strip needs the others' middles alone).
void WhiteKeysOnScreen(const Scene& scene, std::vector<KeyOnScreen>& out);
void WhiteKeysOnScreen(const Scene& scene, std::vector<KeyOnScreen>& out, bool corners);

// Frames every scene the runtime loads and keeps it framed. One per run, called before every
// frame.
class ViewFraming {
public:
    // Before Runtime::BeginFrame: frames a scene that has not started yet, re-frames after a
    // change of display or a return gesture in the frame just run.
    void BeforeFrame(Runtime& rt, const Display& display);

    // The framing of the current scene's play camera; nothing for a scene without one.
    const std::optional<Framing>& framing() const { return framing_; }
    // The gains written to the current scene's cameras.
    const GestureGains& gains() const { return gains_; }
    const Display& display() const { return display_; }

    // A strip of the 88 keys along the top edge, under the banner, with the keys on screen
    // lit and middle C marked, and a mark on middle C's own key. Draws only: it takes no
    // touches.
    void DrawKeyStrip(const Scene& scene, render::Overlay& overlay, float topInset) const;

private:
    void Capture(Scene& scene);
    void Apply(bool started);
    // The pan gain for where the camera is now (after a pinch, with or without the banner):
    // the key under a dragging finger stays under it at any zoom.
    void FollowDistance(Runtime& rt);

    struct Authored {
        Ref<Component> component;
        GestureGains gains;
    };
    std::vector<Authored> cameras_;  // every camera component of the scene, with its gains
    Ref<Component> play_;            // the PlayCamera the view is framed for
    std::optional<ViewGeometry> geometry_;
    Display display_;
    bool framed_ = false;
    std::optional<Framing> framing_;
    GestureGains gains_;
    TwoFingerDoubleTap doubleTap_;
    mutable std::vector<KeyOnScreen> strip_;  // the keys the strip last drew
    const Scene* fresh_ = nullptr;  // the scene last captured, before it started
    int freshFrame_ = 0;
};

}  // namespace tp::app
