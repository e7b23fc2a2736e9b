// The play view framed for displays: the real PlayScene, its camera run by the frame loop,
// and the keys measured between their projected corners on the screen.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "app/components.h"
#include "app/framing.h"
#include "app/options.h"
#include "camera/play_camera.h"
#include "keyboard/key_catalogue.h"
#include "platform/ads/banner_client.h"
#include "platform/assets/scene_file.h"
#include "platform/input/input.h"
#include "platform/scene/camera.h"
#include "platform/scene/mesh_renderer.h"
#include "platform/scene/runtime.h"
#include "platform/scene/scene.h"
#include "platform/scene/scene_object.h"

namespace tp::app {
namespace {

constexpr float kDt = 1.0f / 60;

// One white key's wide part: its top face's corners on the screen, measured here from the
// key's own renderers (not with the framing's code).
struct Measured {
    std::string name;
    float widthPx = 0;        // the narrower of its front and back edges
    Vec2 middle;              // screen point of the face's centre
    float top = 0, bottom = 0;  // screen rows of its back and front edges
    Vec3 worldMiddle;
    bool inView = false;
};

// A run of PlayScene on one display, as the app runs it: a banner across the top, the
// framing before every frame.
struct PlayRun {
    Runtime rt;
    ManualInput input;
    ViewFraming framing;
    Display display;

    PlayRun(Vec2 pixels, float pixelsPerDp, float keyWidthMm) {
        RegisterSystemComponents(rt.registry());
        SceneLoadOptions load;
        load.loadClips = false;
        OpenSceneFile(rt, std::string(TP_SOURCE_DIR) + "/scenes/PlayScene.json", load);
        rt.SetScreenSize(pixels);
        rt.SetPixelsPerDp(pixelsPerDp);
        rt.ads().SetDensity(pixelsPerDp);
        rt.ads().SetMode(ads::FillMode::Fill);
        rt.SetInputSource(&input);
        display = {pixels, pixelsPerDp, ads::kBannerHeightDp * pixelsPerDp, keyWidthMm};
    }

    void Frame(std::vector<Touch> touches = {}) {
        input.next.touches = std::move(touches);
        if (input.next.touches.size() == 1) input.next.pointer = {input.next.touches[0].position.x, input.next.touches[0].position.y, 0};
        framing.BeforeFrame(rt, display);
        rt.RunFrame(kDt);
    }
    void Frames(int n) {
        for (int i = 0; i < n; ++i) Frame();
    }
    // The first frames, with the banner's load let through at once: the view then has the
    // height it keeps.
    void Start() {
        Frames(2);
        rt.ads().HurryPendingLoads();
        EXPECT_TRUE(rt.ads().WaitUntilIdle());
        Frames(28);
    }

    PlayCamera& play() {
        return *rt.scene()->Find("Main Camera")->FindComponent<PlayCamera>();
    }
    Camera& camera() { return *rt.scene()->mainCamera(); }

    Vec2 Project(Vec3 world) {
        Vec3 p = camera().ScreenPointOf(world);
        return {p.x, p.y};
    }

    std::vector<Measured> WhiteKeys() {
        std::vector<Measured> out;
        float vx, vy, vw, vh;
        camera().ViewportPixels(rt.screenSize(), vx, vy, vw, vh);
        for (std::string_view name : keyboard::kKeyNames) {
            if (keyboard::IsBlackKey(name)) continue;
            SceneObject* key = rt.scene()->Find(name);
            const MeshRenderer* wide = nullptr;
            for (auto& c : key->components())
                if (auto* r = dynamic_cast<const MeshRenderer*>(c.get()); r && (!wide || r->size.x > wide->size.x)) wide = r;
            const Vec3 h = wide->size * 0.5f;
            Vec3 w[4];
            Vec2 s[4];
            int i = 0;
            for (Vec3 corner : {Vec3{-h.x, h.y, -h.z}, Vec3{h.x, h.y, -h.z}, Vec3{h.x, h.y, h.z}, Vec3{-h.x, h.y, h.z}}) {
                w[i] = key->TransformPoint(wide->center + corner);
                s[i] = Project(w[i]);
                ++i;
            }
            Measured m;
            m.name = std::string(name);
            m.widthPx = std::min(Length(s[1] - s[0]), Length(s[2] - s[3]));
            m.worldMiddle = (w[0] + w[1] + w[2] + w[3]) * 0.25f;
            m.middle = Project(m.worldMiddle);
            m.top = std::max({s[0].y, s[1].y, s[2].y, s[3].y});
            m.bottom = std::min({s[0].y, s[1].y, s[2].y, s[3].y});
            m.inView = m.middle.x >= vx && m.middle.x <= vx + vw && m.middle.y >= vy && m.middle.y <= vy + vh;
            out.push_back(m);
        }
        return out;
    }
};

struct DisplayCase {
    const char* name;
    Vec2 pixels;
    float pixelsPerDp;
    float keyWidthMm;  // what the app picks: 10 with a touch screen, 0 with a mouse
    int minKeys, maxKeys;  // white keys on screen
};

TEST(Framing, WhiteKeysOnTheFirstFramesOfEachDisplay) {
    const DisplayCase cases[] = {
        {"phone landscape, DPR 2", {1830, 824}, 2, 10, 12, 16},
        {"phone portrait, DPR 2", {824, 1830}, 2, 10, 6, 8},
        {"phone landscape, DPR 3", {2745, 1236}, 3, 10, 12, 16},
        {"phone portrait, DPR 3", {1236, 2745}, 3, 10, 6, 8},
        {"10-inch tablet, landscape", {2560, 1600}, 1.89f, 10, 19, 24},
        {"desktop 1280x720, mouse", {1280, 720}, 1, 0, 52, 52},
        {"desktop 2560x1440, mouse", {2560, 1440}, 1.5f, 0, 52, 52},
    };
    for (const DisplayCase& c : cases) {
        SCOPED_TRACE(c.name);
        PlayRun run(c.pixels, c.pixelsPerDp, c.keyWidthMm);
        run.Start();  // the banner has come in by now and the view is where it stays
        ASSERT_GT(run.rt.topInset(), 0) << "no banner shown";
        std::vector<Measured> keys = run.WhiteKeys();
        int onScreen = 0;
        float narrowest = 1e9f, top = -1e9f, bottom = 1e9f;
        for (const Measured& k : keys) {
            if (!k.inView) continue;
            ++onScreen;
            narrowest = std::min(narrowest, k.widthPx);
            top = std::max(top, k.top);
            bottom = std::min(bottom, k.bottom);
        }
        EXPECT_GE(onScreen, c.minKeys);
        EXPECT_LE(onScreen, c.maxKeys);
        const float mm = PixelsToMm(narrowest, c.pixelsPerDp);
        if (c.keyWidthMm > 0) {
            EXPECT_GE(mm, c.keyWidthMm);
            EXPECT_LE(mm, c.keyWidthMm * 1.1f) << "keys larger than they need be";
            // On a phone in landscape the white keys' playing part fills at least 40 % of the
            // screen's height; on every touch screen its front edge is on the screen.
            if (c.pixels.x > c.pixels.y && c.pixelsPerDp >= 2) {
                EXPECT_GE((std::min(top, c.pixels.y) - std::max(bottom, 0.0f)) / c.pixels.y, 0.4f);
            }
            EXPECT_GE(bottom, 0);
        } else {
            EXPECT_TRUE(keys.front().inView && keys.back().inView) << "A0 or C8 is off screen";
        }
        ASSERT_TRUE(run.framing.framing());
        EXPECT_NEAR(run.framing.framing()->whiteKeyMm, mm, 0.1f) << "the reported width is not what shows";
    }
}

TEST(Framing, AScreenWideEnoughForAll88AtTheTargetShowsThemAll) {
    // A 32-inch 4K touch screen: 52 keys at 10 mm need 52 cm; it is 70 cm wide.
    PlayRun run({3840, 2160}, 0.86f, 10);
    run.Start();
    std::vector<Measured> keys = run.WhiteKeys();
    EXPECT_TRUE(keys.front().inView && keys.back().inView);
    for (const Measured& k : keys) EXPECT_GE(PixelsToMm(k.widthPx, 0.86f), 10) << k.name;
    EXPECT_TRUE(run.framing.framing()->wholeKeyboard);
}

// A finger drags along the keys by half the screen's width: the key it started on stays
// under it, and with the pan gain the scene had, it would run away from it.
TEST(Framing, TheKeyUnderADraggingFingerStaysUnderIt) {
    for (Vec2 pixels : {Vec2{1830, 824}, Vec2{824, 1830}}) {
        PlayRun run(pixels, 2, 10);
        run.Start();
        // The white key nearest the middle of the screen, at the middle of its wide part.
        Measured start;
        float best = 1e9f;
        for (const Measured& k : run.WhiteKeys())
            if (std::fabs(k.middle.x - pixels.x / 2) < best) best = std::fabs(k.middle.x - pixels.x / 2), start = k;
        const Vec2 from = start.middle;
        const float dx = pixels.x / 2 * (from.x > pixels.x / 2 ? -1.0f : 1.0f);
        run.Frame({{1, from, {}, TouchPhase::Began}});
        Vec2 at = from;
        for (int i = 1; i <= 20; ++i) {
            const Vec2 next{from.x + dx * float(i) / 20, from.y};
            run.Frame({{1, next, next - at, TouchPhase::Moved}});
            at = next;
        }
        const Vec2 seen = run.Project(start.worldMiddle);
        EXPECT_NEAR(seen.x - from.x, dx, std::fabs(dx) * 0.1f) << start.name << " on " << pixels.x << "x" << pixels.y;
    }
}

// After a pinch the gain follows the new distance: the keys do not outrun the finger.
TEST(Framing, ThePanFollowsTheFingerAfterAPinchToo) {
    PlayRun run({1830, 824}, 2, 10);
    run.Start();
    Vec2 a{700, 500}, b{1100, 500};
    run.Frame({{1, a, {}, TouchPhase::Began}, {2, b, {}, TouchPhase::Began}});
    for (int i = 0; i < 40; ++i) {
        a = a + Vec2{-10, 0};
        b = b + Vec2{10, 0};
        run.Frame({{1, a, {-10, 0}, TouchPhase::Moved}, {2, b, {10, 0}, TouchPhase::Moved}});
    }
    run.Frame({{1, a, {}, TouchPhase::Ended}, {2, b, {}, TouchPhase::Ended}});
    run.Frames(120);  // the camera glides to its new distance
    ASSERT_LT(run.play().smoothedDistance(), run.framing.framing()->distance * 0.95f + 0.0f) << "no zoom";
    const Measured* start = nullptr;
    std::vector<Measured> keys = run.WhiteKeys();
    for (const Measured& k : keys)
        if (k.inView && (!start || std::fabs(k.middle.x - 915) < std::fabs(start->middle.x - 915))) start = &k;
    ASSERT_TRUE(start);
    const Vec2 from = start->middle;
    run.Frame({{1, from, {}, TouchPhase::Began}});
    for (int i = 1; i <= 20; ++i) {
        const Vec2 at{from.x - 600 * float(i) / 20, from.y};
        run.Frame({{1, at, {-30, 0}, TouchPhase::Moved}});
    }
    EXPECT_NEAR(run.Project(start->worldMiddle).x - from.x, -600, 60);
}

TEST(Framing, ANewScreenSizeIsFramedAnew) {
    PlayRun run({1830, 824}, 2, 10);
    run.Start();
    const float landscape = run.play().goalDistance();
    run.rt.SetScreenSize({824, 1830});
    run.display.pixels = {824, 1830};
    run.Frames(30);
    std::vector<Measured> keys = run.WhiteKeys();
    float narrowest = 1e9f;
    for (const Measured& k : keys)
        if (k.inView) narrowest = std::min(narrowest, k.widthPx);
    EXPECT_GT(run.play().goalDistance(), landscape * 1.5f);
    EXPECT_GE(PixelsToMm(narrowest, 2), 10);
    EXPECT_LE(PixelsToMm(narrowest, 2), 11);
}

TEST(Framing, KeyWidthOption) {
    EXPECT_FALSE(ParseOptions({}).keyWidthMm);
    EXPECT_EQ(ParseOptions({"--key-width", "12.5"}).keyWidthMm, 12.5f);
    EXPECT_EQ(ParseOptions({"--key-width", "0"}).keyWidthMm, 0.0f);
    for (const char* bad : {"2", "41", "-1", "ten", "10mm", "nan", "inf"}) {
        try {
            ParseOptions({"--key-width", bad});
            ADD_FAILURE() << bad << " was taken";
        } catch (const std::invalid_argument& e) {
            EXPECT_NE(std::string(e.what()).find(std::string("--key-width expects millimetres from 3 to 40, or 0 for the whole keyboard, got '") + bad + "'"), std::string::npos) << e.what();
        }
    }
}

TEST(Framing, TheSamePhysicalPinchAndOrbitDoTheSameAtEveryDensity) {
    // The same 915 x 412 dp screen at 1, 2 and 3 pixels per dp; two fingers spread by 80 dp
    // while the first also moves 40 dp sideways.
    float distances[3], yaws[3];
    for (int density = 1; density <= 3; ++density) {
        const float s = float(density);
        PlayRun run({915 * s, 412 * s}, s, 10);
        run.Start();
        Vec2 a{400 * s, 200 * s}, b{515 * s, 200 * s};
        run.Frame({{1, a, {}, TouchPhase::Began}, {2, b, {}, TouchPhase::Began}});
        for (int i = 0; i < 10; ++i) {
            const Vec2 ma{-4 * s, 0}, mb{4 * s, 0};
            a = a + ma;
            b = b + mb;
            run.Frame({{1, a, ma, TouchPhase::Moved}, {2, b, mb, TouchPhase::Moved}});
        }
        distances[density - 1] = run.play().goalDistance();
        yaws[density - 1] = run.play().goalYaw();
    }
    EXPECT_NEAR(distances[1], distances[0], distances[0] * 0.01f);
    EXPECT_NEAR(distances[2], distances[0], distances[0] * 0.01f);
    EXPECT_NEAR(yaws[1], yaws[0], std::fabs(yaws[0]) * 0.01f + 1e-4f);
    EXPECT_NEAR(yaws[2], yaws[0], std::fabs(yaws[0]) * 0.01f + 1e-4f);
    EXPECT_LT(distances[0], 2.9f) << "the pinch did not zoom in";
}

// Two quick taps with two fingers bring back the framing after a pinch and an orbit.
TEST(Framing, ATwoFingerDoubleTapReturnsToTheFraming) {
    PlayRun run({1830, 824}, 2, 10);
    run.Start();
    const float framed = run.play().goalDistance();
    const float pitch = run.play().goalPitch();
    // Zoom in and turn.
    Vec2 a{800, 400}, b{1000, 400};
    run.Frame({{1, a, {}, TouchPhase::Began}, {2, b, {}, TouchPhase::Began}});
    for (int i = 0; i < 40; ++i) {
        a = a + Vec2{-10, 5};
        b = b + Vec2{10, 0};
        run.Frame({{1, a, {-10, 5}, TouchPhase::Moved}, {2, b, {10, 0}, TouchPhase::Moved}});
    }
    run.Frame({{1, a, {}, TouchPhase::Ended}, {2, b, {}, TouchPhase::Ended}});
    run.Start();
    ASSERT_LT(run.play().goalDistance(), framed * 0.9f);
    ASSERT_GT(std::fabs(run.play().goalYaw()), 0.5f);
    const Vec3 panned = run.play().targetOffset;

    auto twoFingerTap = [&] {
        run.Frame({{3, {900, 300}, {}, TouchPhase::Began}, {4, {1100, 300}, {}, TouchPhase::Began}});
        run.Frame({{3, {900, 300}, {}, TouchPhase::Stationary}, {4, {1100, 300}, {}, TouchPhase::Stationary}});
        run.Frame({{3, {900, 300}, {}, TouchPhase::Ended}, {4, {1100, 300}, {}, TouchPhase::Ended}});
    };
    twoFingerTap();
    run.Frames(3);
    EXPECT_LT(run.play().goalDistance(), framed * 0.9f) << "one two-finger tap is not the gesture";
    twoFingerTap();
    run.Frames(60);
    EXPECT_NEAR(run.play().goalDistance(), framed, framed * 0.001f);
    EXPECT_NEAR(run.play().goalYaw(), 0, 1e-3f);
    EXPECT_NEAR(run.play().goalPitch(), pitch, 1e-3f);
    EXPECT_NEAR(run.play().targetOffset.x, panned.x, 1e-5f) << "the place on the keyboard is kept";
}

TEST(TwoFingerDoubleTap, OnlyTwoStillQuickTwoFingerTapsCount) {
    // A tap: two fingers down at `at`, lifted `hold` seconds later, the second finger landing
    // `gap` seconds after the first and sliding `slide` pixels.
    struct Tap {
        double at, hold = 0.1, gap = 0;
        float slide = 0;
        int fingers = 2;
    };
    struct Case {
        const char* name;
        std::vector<Tap> taps;
        bool expected;
    };
    const Case cases[] = {
        {"two quick taps", {{0}, {0.25}}, true},
        {"one tap", {{0}}, false},
        {"a long pause between them", {{0}, {0.6}}, false},
        {"a held tap", {{0, 0.5}, {0.7}}, false},
        {"fingers landing apart", {{0, 0.2, 0.15}, {0.35}}, false},
        {"a finger sliding (a pinch)", {{0, 0.1, 0, 40}, {0.25}}, false},
        {"three fingers", {{0, 0.1, 0, 0, 3}, {0.25, 0.1, 0, 0, 3}}, false},
    };
    const float pixelsPerDp = 2;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TwoFingerDoubleTap g;
        int recognised = 0;
        double end = 0;
        for (const Tap& t : c.taps) end = std::max(end, t.at + t.hold + t.gap + 0.5);
        for (double now = 0; now < end; now += kDt) {
            std::vector<Touch> touches;
            for (size_t i = 0; i < c.taps.size(); ++i) {
                const Tap& t = c.taps[i];
                for (int f = 0; f < t.fingers; ++f) {
                    const double down = t.at + (f == 1 ? t.gap : 0), up = t.at + t.hold + t.gap;
                    if (now + kDt / 2 < down || now - kDt > up) continue;
                    const int id = int(i) * 10 + f;
                    const float slide = f == 1 ? t.slide * float(std::min(1.0, (now - down) / t.hold)) : 0;
                    const Vec2 p{100.0f + 200 * float(f) + slide, 300};
                    TouchPhase phase = now - down < kDt / 2 ? TouchPhase::Began
                                       : now > up         ? TouchPhase::Ended
                                       : slide > 0        ? TouchPhase::Moved
                                                          : TouchPhase::Stationary;
                    touches.push_back({id, p, {}, phase});
                }
            }
            recognised += g.Update(touches, now, pixelsPerDp);
        }
        EXPECT_EQ(recognised, c.expected ? 1 : 0);
    }
}

}  // namespace
}  // namespace tp::app
