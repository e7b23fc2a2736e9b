// Drawing the scene: lighting, camera orientation, viewports, shadows, read-back order.
#include <algorithm>
#include <utility>
#include <vector>

#include "render_test_support.h"

namespace tp::render {
namespace {

using testing::At;
using testing::Dark;
using testing::Encode;
using testing::GlHarness;
using testing::Glow;
using testing::Near;

constexpr int kSize = 128;

class SceneRender : public ::testing::TestWithParam<GlPreference> {
protected:
    void SetUp() override {
        ASSERT_TRUE(gl.Start(kSize, kSize, GetParam()));
        box = gl.renderer->CreateMesh(MakeBox());
        plane = gl.renderer->CreateMesh(MakePlane());
        ASSERT_NE(box, kNoMesh);
    }
    void TearDown() override { gl.Stop(); }

    Image Draw(const std::vector<DrawItem>& items, const Environment& env, const View& camera) {
        gl.renderer->BeginFrame(items, env);
        gl.renderer->DrawView(camera);
        Image img;
        gl.renderer->ReadPixels(img);
        return img;
    }

    GlHarness gl;
    MeshHandle box = kNoMesh, plane = kNoMesh;

    // A box of `scale` at `position` that shows exactly `color` where there is no light.
    DrawItem GlowingBox(Vec3 color, Vec3 position, Vec3 scale) const {
        DrawItem item;
        item.mesh = box;
        item.material = Glow(color);
        item.position = position;
        item.scale = scale;
        return item;
    }

    // A matte grey floor SIZE units across that receives shadows but casts none.
    DrawItem MatteFloor(float size) const {
        DrawItem floor;
        floor.mesh = plane;
        floor.material.baseColor = {0.5f, 0.5f, 0.5f};
        floor.material.specular = 0;
        floor.material.roughness = 1;
        floor.scale = {size, 1, size};
        floor.castsShadow = false;
        return floor;
    }

    // A unit box of the floor's material that casts shadows.
    DrawItem ShadowCaster(const DrawItem& floor) const {
        DrawItem caster = floor;
        caster.mesh = box;
        caster.scale = {1, 1, 1};
        caster.castsShadow = true;
        return caster;
    }

    // The shadow tests' stage: a matte floor 20 across with a caster of its material, light
    // at 45° travelling toward +x (a box at height h casts onto x + h beside it), dim ambient,
    // and a camera above and behind looking down at the floor around z 4.
    struct ShadowStage {
        Environment env;
        DrawItem floor, caster;
        View cam;
        testing::Rgb8 lit, shadowed;  // the floor in the light and in shadow
        std::pair<int, int> Pixel(Vec3 p) const { return Project(cam, p); }
    };
    ShadowStage Shadows() const {
        ShadowStage s;
        s.env.lightDirection = {1, -1, 0};
        s.env.skyAmbient = s.env.groundAmbient = {0.1f, 0.1f, 0.1f};
        s.floor = MatteFloor(20);
        s.caster = ShadowCaster(s.floor);
        s.cam.position = {0, 4, 0};
        s.cam.rotation = AngleAxis(45, kRight);
        s.cam.fovYDegrees = 70;
        const Vec3 grey{0.5f, 0.5f, 0.5f};
        s.lit = Encode(grey * (std::sqrt(0.5f) + 0.1f));
        s.shadowed = Encode(grey * 0.1f);
        return s;
    }
    // Where a world point lands in the picture, in pixels from the top-left.
    static std::pair<int, int> Project(const View& cam, Vec3 p) {
        Vec3 ndc = TransformPoint(ComputeViewProjection(cam, kSize, kSize).viewProjection, p);
        return {static_cast<int>((ndc.x * 0.5f + 0.5f) * kSize), static_cast<int>((0.5f - ndc.y * 0.5f) * kSize)};
    }
};

TEST_P(SceneRender, LitBoxCoversCentreAndCornersShowBackground) {
    // Light travels along +z from behind the camera, so the front face gets full light
    // and no specular (f0 = 0); shadows stay on to catch self-shadowing acne.
    Environment env;
    env.lightDirection = {0, 0, 1};
    env.lightIntensity = 0.6f;
    env.skyAmbient = {0.2f, 0.2f, 0.2f};
    env.groundAmbient = {0.1f, 0.1f, 0.1f};
    env.background = Background::Solid({0.05f, 0.1f, 0.3f});
    env.shadows = true;
    DrawItem item;
    item.mesh = box;
    item.material.baseColor = {0.8f, 0.4f, 0.1f};
    item.material.specular = 0;
    item.material.roughness = 1;
    item.position = {0, 0, 3};
    View cam;
    cam.fovYDegrees = 45;
    Image img = Draw({item}, env, cam);
    ASSERT_EQ(img.width, kSize);
    ASSERT_EQ(img.height, kSize);

    // Normal -z: ambient is the mean of sky and ground.
    Vec3 lit = Scale(item.material.baseColor, Vec3{1, 1, 1} * (0.6f + 0.15f));
    for (auto [x, y] : {std::pair{64, 64}, {56, 70}, {72, 58}}) EXPECT_TRUE(Near(At(img, x, y), Encode(lit), 3));
    for (auto [x, y] : {std::pair{1, 1}, {kSize - 2, 1}, {1, kSize - 2}, {kSize - 2, kSize - 2}})
        EXPECT_TRUE(Near(At(img, x, y), Encode(env.background.zenith), 2));
}

TEST_P(SceneRender, CameraOrientationPutsObjectsWhereTheWorldFrameSays) {
    struct Case {
        const char* what;
        Quat rotation;
        Vec3 object;
        int x, y;  // expected pixel, image rows top-down
    };
    const Case cases[] = {
        {"ahead", Quat::Identity(), {0, 0, 5}, 64, 64},
        {"+x is right", Quat::Identity(), {1.5f, 0, 5}, 100, 64},
        {"+y is up", Quat::Identity(), {0, 1.5f, 5}, 64, 28},
        {"turned 90 about y sees +x ahead", AngleAxis(90, kUp), {5, 0, 0}, 64, 64},
        {"turned 90 about y has -z on the right", AngleAxis(90, kUp), {5, 0, -1.5f}, 100, 64},
        {"pitched +30 about x looks down", AngleAxis(30, kRight), {0, -5 * std::tan(30 * kDegToRad), 5}, 64, 64},
    };
    const Vec3 red{1, 0, 0};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DrawItem item = GlowingBox(red, c.object, {0.6f, 0.6f, 0.6f});
        View cam;
        cam.rotation = c.rotation;
        cam.fovYDegrees = 60;
        Image img = Draw({item}, Dark(), cam);
        EXPECT_TRUE(Near(At(img, c.x, c.y), Encode(red), 2));
        // The point-mirrored position stays empty (catches flipped axes).
        if (c.x != 64 || c.y != 64) {
            EXPECT_TRUE(Near(At(img, kSize - 1 - c.x, kSize - 1 - c.y), Encode({0, 0, 0}), 2));
        }
    }
}

TEST_P(SceneRender, ViewportConfinesDrawingAndAspectFollowsIt) {
    // A full-target camera looking away fills everything with background; an inset in
    // the top-right quadrant looks at a huge box.
    DrawItem item = GlowingBox({0, 1, 0}, {0, 0, 3}, {20, 20, 1});
    View main;
    main.rotation = AngleAxis(180, kUp);
    View inset;
    inset.viewport = {0.5f, 0.5f, 0.5f, 0.5f};
    gl.renderer->BeginFrame(std::vector<DrawItem>{item}, Dark({0.2f, 0.2f, 0.2f}));
    gl.renderer->DrawView(main);
    gl.renderer->DrawView(inset);
    Image img;
    gl.renderer->ReadPixels(img);
    const auto green = Encode({0, 1, 0}), grey = Encode({0.2f, 0.2f, 0.2f});
    // Inset is x 64..127, rows 0..63 top-down.
    for (auto [x, y] : {std::pair{65, 1}, {126, 62}, {96, 32}}) EXPECT_TRUE(Near(At(img, x, y), green, 2));
    for (auto [x, y] : {std::pair{63, 32}, {96, 64}, {10, 10}, {10, 120}, {120, 120}})
        EXPECT_TRUE(Near(At(img, x, y), grey, 2));
}

TEST_P(SceneRender, ReadBackRowsAreTopDown) {
    // A box seen only in the top half of the picture lands in the first rows.
    DrawItem item = GlowingBox({1, 1, 1}, {0, 1.2f, 3}, {4, 1, 0.1f});
    View cam;
    cam.fovYDegrees = 90;
    Image img = Draw({item}, Dark(), cam);
    int litTop = 0, litBottom = 0;
    for (int y = 0; y < kSize; ++y)
        if (At(img, 64, y).r > 128) (y < kSize / 2 ? litTop : litBottom)++;
    EXPECT_GT(litTop, 10);
    EXPECT_EQ(litBottom, 0);
}

TEST_P(SceneRender, BoxCastsShadowOnFloorOnlyWhenShadowsAreOn) {
    ShadowStage stage = Shadows();
    stage.caster.position = {0, 1, 4};
    // The box spans y 0.5..1.5, so its shadow covers x 0..2 at z 3.5..4.5.
    auto under = stage.Pixel({1.2f, 0, 4});
    auto open = stage.Pixel({-2.5f, 0, 4});

    stage.env.shadows = true;
    Image img = Draw({stage.floor, stage.caster}, stage.env, stage.cam);
    EXPECT_TRUE(Near(At(img, open.first, open.second), stage.lit, 3));
    EXPECT_TRUE(Near(At(img, under.first, under.second), stage.shadowed, 6));

    stage.env.shadows = false;
    img = Draw({stage.floor, stage.caster}, stage.env, stage.cam);
    EXPECT_TRUE(Near(At(img, under.first, under.second), stage.lit, 3));
}

// Pixels that no shadow can reach are drawn without the lookups: a shadow thrown far from its
// caster on screen, by a high caster or a low light, still falls where it should, in a view
// whose floor reaches behind the eye.
TEST_P(SceneRender, ShadowsThrownFarFromTheirCasterStay) {
    struct Case {
        const char* what;
        Vec3 light, casterAt;
        Vec3 dark, lit;  // floor points
    } cases[] = {
        {"a box high up", {1, -1, 0}, {0, 3, 4}, {3, 0, 4}, {0, 0, 4}},
        {"a low light", {2, -1, 0}, {0, 1, 4}, {2.5f, 0, 4}, {-1.5f, 0, 4}},
        {"a light from the side", {0, -1, 1.5f}, {-2.5f, 1.5f, 3}, {-2.5f, 0, 5.2f}, {-2.5f, 0, 2.2f}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ShadowStage stage = Shadows();
        stage.env.lightDirection = c.light;
        stage.env.shadows = true;
        stage.caster.position = c.casterAt;
        stage.caster.material = Glow({1, 1, 1});  // its own pixels stand out from the floor's
        Image img = Draw({stage.floor, stage.caster}, stage.env, stage.cam);
        auto dark = stage.Pixel(c.dark), lit = stage.Pixel(c.lit);
        const float nl = -Normalize(c.light).y;  // the lit floor's Lambert term
        EXPECT_TRUE(Near(At(img, dark.first, dark.second), stage.shadowed, 6));
        EXPECT_TRUE(Near(At(img, lit.first, lit.second), Encode(Vec3{0.5f, 0.5f, 0.5f} * (nl + 0.1f)), 3));
    }
}

// A caster reaching past the map's edge shadows what the map covers and nothing beyond it: a
// lookup outside the map finds the cleared edge, not the caster's depth drawn up to it.
TEST_P(SceneRender, NothingBeyondTheShadowMapIsShadowed) {
    ShadowStage stage = Shadows();
    stage.env.shadows = true;
    stage.env.shadowCenter = {0, 1, 4};
    stage.env.shadowRadius = 2;
    stage.caster.position = {0, 1, 4};
    stage.caster.scale = {1, 1, 30};  // a long bar along z, far out of the map at both ends
    Image img = Draw({stage.floor, stage.caster}, stage.env, stage.cam);
    struct Point {
        Vec3 at;
        bool shadowed;
    } points[] = {{{1.2f, 0, 4}, true}, {{1.2f, 0, 8}, false}, {{1.2f, 0, 11}, false}, {{-2.5f, 0, 4}, false}};
    for (const Point& p : points) {
        auto px = stage.Pixel(p.at);
        EXPECT_TRUE(Near(At(img, px.first, px.second), p.shadowed ? stage.shadowed : stage.lit, p.shadowed ? 6 : 3))
            << "floor at z " << p.at.z;
    }
}

// The shadow map is rendered again only when a caster moves (or shadows come back on), and
// a map kept from an earlier frame still shadows what it did; a moved caster's shadow moves.
TEST_P(SceneRender, ShadowMapIsKeptUntilACasterMoves) {
    ShadowStage stage = Shadows();
    auto under = stage.Pixel({1.2f, 0, 4});

    struct Frame {
        Vec3 casterAt;
        bool shadows;
        int renders;  // shadow maps rendered in this frame
    } frames[] = {{{0, 1, 4}, true, 1}, {{0, 1, 4}, true, 0}, {{0, 1, 4}, true, 0},
                  {{0, 1, 5}, true, 1}, {{0, 1, 5}, false, 0}, {{0, 1, 5}, true, 0}};
    for (const Frame& f : frames) {
        stage.caster.position = f.casterAt;
        stage.env.shadows = f.shadows;
        Image img = Draw({stage.floor, stage.caster}, stage.env, stage.cam);
        EXPECT_EQ(gl.renderer->Stats().shadowRenders, f.renders);
        if (f.shadows) {
            auto at = f.casterAt.z == 4 ? under : stage.Pixel({1.2f, 0, 5});
            EXPECT_TRUE(Near(At(img, at.first, at.second), stage.shadowed, 6)) << f.casterAt.z;
        }
    }
}

// A caster that moves has the map drawn again only around where it was and where it is: its
// shadow leaves the old place and falls on the new one, the shadows of casters that stayed
// (also one inside the redrawn part) are kept, and with a fixed fit the picture is the one a
// map drawn whole gives. So too over several moves, and after a move made while shadows
// were off (the map then still shows where it was when last drawn).
TEST_P(SceneRender, MovedCasterRedrawsItsPartOfTheMapAsAWholeMapWouldShowIt) {
    ShadowStage stage = Shadows();
    Environment& env = stage.env;
    env.shadowMapSize = 1024;
    DrawItem& caster = stage.caster;
    const View& cam = stage.cam;

    struct Case {
        const char* what;
        bool fixedFit;            // the map's sphere given, not fitted to the casters
        std::vector<Vec3> still;  // casters that stay
        Vec3 from, to;            // the one that moves
        std::vector<Vec3> dark, light;  // floor points after the move
        std::vector<Vec3> via = {};     // frames on its way from `from` to `to`
        bool unseen = false;            // moved with shadows off, then shadows back on
    } cases[] = {
        // On the floor at z 4, then 6: its shadow (x 0..2) must not stay behind.
        {"moved on the floor", false, {{-4, 1, 8}}, {0, 1, 4}, {0, 1, 6}, {{1.2f, 0, 6}, {-2.8f, 0, 8}}, {{1.2f, 0, 4}}},
        {"moved on the floor, fixed fit", true, {{-4, 1, 8}}, {0, 1, 4}, {0, 1, 6}, {{1.2f, 0, 6}, {-2.8f, 0, 8}},
         {{1.2f, 0, 4}}},
        // Up in the light's path above a box that stays: the part drawn again holds the
        // resting box's shadow, which must be drawn in it too.
        {"moved above one that stays", false, {{0, 1, 4}}, {-2, 3, 4}, {-2, 3, 6}, {{1.2f, 0, 4}, {1.2f, 0, 6}}, {}},
        {"moved above one that stays, fixed fit", true, {{0, 1, 4}}, {-2, 3, 4}, {-2, 3, 6}, {{1.2f, 0, 4}, {1.2f, 0, 6}},
         {}},
        {"moved over three frames", false, {{-4, 1, 8}}, {0, 1, 4}, {0, 1, 6}, {{1.2f, 0, 6}, {-2.8f, 0, 8}},
         {{1.2f, 0, 4}, {1.2f, 0, 2}}, {{0, 1, 2}, {0, 1, 3}}},
        {"moved unseen", true, {{-4, 1, 8}}, {0, 1, 4}, {0, 1, 6}, {{1.2f, 0, 6}, {-2.8f, 0, 8}}, {{1.2f, 0, 4}}, {}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        env.shadowCenter = c.fixedFit ? Vec3{0, 1, 5} : Vec3{};
        env.shadowRadius = c.fixedFit ? 8.0f : 0.0f;
        std::vector<DrawItem> items = {stage.floor};
        // Two boxes out at the corners hold the fitted map's sphere where it is, as the case of
        // a keyboard does for its keys.
        for (Vec3 p : {Vec3{-6, 1, 10}, Vec3{6, 1, 0}}) {
            caster.position = p;
            items.push_back(caster);
        }
        for (Vec3 p : c.still) {
            caster.position = p;
            items.push_back(caster);
        }
        caster.position = c.from;
        items.push_back(caster);
        Draw(items, env, cam);
        EXPECT_EQ(gl.renderer->Stats().shadowTexels, 1024 * 1024);
        for (Vec3 p : c.via) {
            items.back().position = p;
            Draw(items, env, cam);
        }
        items.back().position = c.to;
        if (c.unseen) {
            env.shadows = false;
            Draw(items, env, cam);
            env.shadows = true;
        }
        Image img = Draw(items, env, cam);
        EXPECT_EQ(gl.renderer->Stats().shadowRenders, 1);
        EXPECT_GT(gl.renderer->Stats().shadowTexels, 0);
        EXPECT_LT(gl.renderer->Stats().shadowTexels, 1024 * 1024 / 8);  // drawn in part
        for (Vec3 p : c.dark) {
            auto at = stage.Pixel(p);
            EXPECT_TRUE(Near(At(img, at.first, at.second), stage.shadowed, 6)) << p.x << " " << p.z;
        }
        for (Vec3 p : c.light) {
            auto at = stage.Pixel(p);
            EXPECT_TRUE(Near(At(img, at.first, at.second), stage.lit, 3)) << p.x << " " << p.z;
        }
        if (!c.fixedFit) continue;
        // The same frame from a renderer that draws its map whole.
        std::string error;
        auto fresh = Renderer::Create(*gl.context, &error);
        ASSERT_TRUE(fresh) << error;
        ASSERT_EQ(fresh->CreateMesh(MakeBox()), box);
        ASSERT_EQ(fresh->CreateMesh(MakePlane()), plane);
        fresh->BeginFrame(items, env);
        fresh->DrawView(cam);
        Image whole;
        fresh->ReadPixels(whole);
        EXPECT_EQ(fresh->Stats().shadowTexels, 1024 * 1024);
        int differing = 0;
        for (size_t i = 0; i < img.rgba.size(); ++i) differing += img.rgba[i] != whole.rgba[i];
        EXPECT_EQ(differing, 0);
    }
}

TEST_P(SceneRender, ShadowProxyStandsInForTheMeshInTheShadowPass) {
    // Drawn as a thin post, shadowed as a wide slab: the floor beside the post is dark.
    MeshData slab = MakeRoundedBox({3, 0.2f, 3}, 0);
    MeshHandle post = gl.renderer->CreateMesh(MakeRoundedBox({0.2f, 0.2f, 0.2f}, 0), &slab);
    ASSERT_NE(post, kNoMesh);
    MeshData broken = MakeBox();
    broken.indices.back() = 9999;
    EXPECT_EQ(gl.renderer->CreateMesh(broken), kNoMesh);

    Environment env = Dark();
    env.lightDirection = {0, -1, 0};
    env.lightIntensity = 1;
    env.shadows = true;
    DrawItem floor = MatteFloor(20);
    DrawItem caster = ShadowCaster(floor);
    caster.mesh = post;
    caster.position = {0, 1, 5};
    View cam;
    cam.position = {0, 6, 5};
    cam.rotation = AngleAxis(90, kRight);  // straight down
    Image img = Draw({floor, caster}, env, cam);
    // The slab's shadow spans +-1.5 around the post; the frame shows +-3.46.
    const float pxPerUnit = kSize / (2 * 6 * std::tan(30 * kDegToRad));
    const int beside = 64 + static_cast<int>(1.0f * pxPerUnit), outside = 64 + static_cast<int>(2.2f * pxPerUnit);
    EXPECT_TRUE(Near(At(img, beside, 64), Encode({0, 0, 0}), 3));
    EXPECT_TRUE(Near(At(img, outside, 64), Encode({0.5f, 0.5f, 0.5f}), 3));
}

// The soft four-lookup filter is kept for views whose pixels are finer than the map's texels
// (or that are inside the shadowed region); views from farther use one lookup. Either way the
// shadow of a long bar falls where it should: the map is fitted to the bar's box, not to a
// sphere around it, so even a small map resolves its narrow shadow.
TEST_P(SceneRender, ShadowFilterFollowsTheMapTexelsOnScreen) {
    Environment env = Dark();
    env.lightDirection = {1, -1, 0};  // the shadow falls x + height beside what casts it
    env.lightIntensity = 1;
    env.shadows = true;
    DrawItem floor = MatteFloor(40);
    DrawItem bar = ShadowCaster(floor);
    bar.scale = {0.3f, 0.3f, 14};  // x -0.15..0.15, y 0.35..0.65: its shadow spans x 0.2..0.8
    bar.position = {0, 0.5f, 0};

    struct Case {
        int mapSize;
        float height;  // of the camera looking straight down
        int softViews;
    } cases[] = {
        {2048, 21, 0},  // texels far finer than pixels
        {100, 21, 0},   // a texel is about 0.8 pixels
        {100, 10, 1},   // about 1.7 pixels: the tent hides the stairs
        {2048, 6, 1},   // inside the shadowed region
    };
    for (const Case& c : cases) {
        env.shadowMapSize = c.mapSize;
        View cam;
        cam.position = {0, c.height, 0};
        cam.rotation = AngleAxis(90, kRight);
        Image img = Draw({floor, bar}, env, cam);
        EXPECT_EQ(gl.renderer->Stats().softShadowViews, c.softViews) << c.mapSize << " " << c.height;
        const float pxPerUnit = kSize / (2 * c.height * std::tan(30 * kDegToRad));
        auto column = [&](float x) { return 64 + static_cast<int>(std::lround(x * pxPerUnit)); };
        int darkest = 255;  // across the shadow's span, beside the bar
        for (int x = column(0.2f); x <= column(1.0f); ++x) darkest = std::min(darkest, At(img, x, 64).r);
        EXPECT_LT(darkest * 3, At(img, column(-1.5f), 64).r) << c.mapSize << " " << c.height;
    }
}

INSTANTIATE_TEST_SUITE_P(Flavors, SceneRender, ::testing::Values(GlPreference::EsOnly, GlPreference::DesktopOnly),
                         [](const auto& info) { return info.param == GlPreference::EsOnly ? "Es30" : "Desktop33"; });

}  // namespace
}  // namespace tp::render
