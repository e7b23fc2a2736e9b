#include "app/scene_drawing.h"

#include <algorithm>

#include "platform/render/camera.h"
#include "platform/render/mesh.h"
#include "platform/render/overlay.h"
#include "platform/scene/camera.h"
#include "platform/scene/mesh_renderer.h"
#include "platform/scene/scene.h"

namespace tp::app {

bool ShapeMeshes(MeshShape shape, Vec3 size, render::MeshData& draw, render::MeshData& shadowProxy) {
    switch (shape) {
        case MeshShape::Box: draw = render::MakeBox(); return false;
        case MeshShape::RoundedBox: {
            // One bevel segment with smooth normals reads as rounded as more, at a third of
            // the triangles (the software renderer is bound by geometry).
            float r = std::min(size.x, std::min(size.y, size.z)) * 0.12f;
            draw = render::MakeRoundedBox(size, r, 1);
            shadowProxy = render::MakeRoundedBox(size, 0);  // a sharp box casts the same shadow for far less work
            return true;
        }
        case MeshShape::Cylinder: draw = render::MakeCylinder(); return false;
        case MeshShape::Sphere: draw = render::MakeSphere(); return false;
        case MeshShape::Plane: draw = render::MakePlane(); return false;
    }
    return false;
}

int SceneDrawing::ShadowMapSize(int width, int height) {
    int size = 512;
    while (size < 1024 && size < 2 * std::max(width, height)) size *= 2;
    return size;
}

render::Environment SceneDrawing::Studio() {
    // A warm light from above, behind the player's left shoulder, over a dark studio.
    render::Environment e;
    e.lightDirection = Normalize(Vec3{0.35f, -1.0f, 0.55f});
    e.lightIntensity = 1.0f;
    e.skyAmbient = {0.22f, 0.23f, 0.26f};
    e.groundAmbient = {0.07f, 0.06f, 0.05f};
    e.background.zenith = {0.05f, 0.06f, 0.09f};
    e.background.horizon = {0.20f, 0.19f, 0.18f};
    e.background.nadir = {0.05f, 0.045f, 0.04f};
    return e;
}

SceneDrawing::SceneDrawing(render::Renderer& renderer) : environment(Studio()), renderer_(renderer) {}

SceneDrawing::~SceneDrawing() {
    for (auto& [key, mesh] : meshes_) renderer_.DestroyMesh(mesh);
}

render::MeshHandle SceneDrawing::MeshFor(int shape, Vec3 size) {
    // Rounded boxes are built at their real size so their bevels stay round; the other
    // shapes are unit meshes scaled per item.
    bool sized = shape == int(MeshShape::RoundedBox);
    auto key = sized ? std::make_tuple(shape, size.x, size.y, size.z) : std::make_tuple(shape, 1.0f, 1.0f, 1.0f);
    auto it = meshes_.find(key);
    if (it != meshes_.end()) return it->second;
    render::MeshData data;
    render::MeshData proxy;
    const bool hasProxy = ShapeMeshes(MeshShape(shape), size, data, proxy);
    render::MeshHandle h = renderer_.CreateMesh(data, hasProxy ? &proxy : nullptr);
    meshes_[key] = h;
    return h;
}

// Which components draw changes only with the scene's components; walking them all for it
// every frame cost more than the rest of the frame's preparation.
void SceneDrawing::Walk(const Scene& scene) {
    walked_ = &scene;
    walkedEpoch_ = scene.componentsEpoch();
    drawn_.clear();
    sceneCameras_.clear();
    for (auto& o : scene.objects()) {
        for (auto& c : o->components()) {
            if (!c->enabled()) continue;
            if (auto* mr = dynamic_cast<const MeshRenderer*>(c.get())) drawn_.push_back({o.get(), mr, -1, {}, render::kNoMesh});
            else if (auto* cam = dynamic_cast<const Camera*>(c.get())) sceneCameras_.push_back(cam);
        }
    }
}

void SceneDrawing::Prepare(Scene& scene) {
    if (walked_ != &scene || walkedEpoch_ != scene.componentsEpoch()) Walk(scene);
    items_.clear();
    for (Drawn& d : drawn_) {
        const SceneObject* o = d.object;
        const MeshRenderer* mr = d.renderer;
        auto shape = mr->shape();
        if (!shape) continue;
        Vec3 objectScale = o->worldScale();
        render::DrawItem item;
        bool sized = *shape == MeshShape::RoundedBox;
        const Vec3 meshSize = sized ? mr->size : Vec3{1, 1, 1};
        if (d.shape != int(*shape) || !(d.size.x == meshSize.x && d.size.y == meshSize.y && d.size.z == meshSize.z)) {
            d.shape = int(*shape);
            d.size = meshSize;
            d.mesh = MeshFor(d.shape, meshSize);
        }
        item.mesh = d.mesh;
        item.material.baseColor = mr->color;
        item.material.roughness = mr->roughness;
        item.material.specular = mr->specular;
        item.material.emissive = mr->emissive;
        item.position = o->TransformPoint(mr->center);
        item.rotation = o->rotation();
        item.scale = sized ? objectScale : Scale(objectScale, mr->size);
        item.castsShadow = mr->castShadows;
        items_.push_back(item);
    }
    cameras_ = sceneCameras_;
    std::stable_sort(cameras_.begin(), cameras_.end(), [](const Camera* a, const Camera* b) { return a->depth < b->depth; });
    renderer_.BeginFrame(items_, environment);
}

void SceneDrawing::WarmUp(const render::Font* font) {
    int width = 0, height = 0;
    renderer_.TargetSize(width, height);
    environment.shadowMapSize = ShadowMapSize(width, height);
    render::DrawItem floor, block;
    floor.mesh = MeshFor(int(MeshShape::Plane), {1, 1, 1});
    floor.scale = {10, 1, 10};
    floor.castsShadow = false;
    block.mesh = MeshFor(int(MeshShape::RoundedBox), {1, 1, 1});
    block.position = {0, 0.5f, 0};
    items_ = {floor, block};
    renderer_.BeginFrame(items_, environment);
    // From as far as the player's view is, for the renderer to pick the same shadow filter.
    render::View view;
    view.position = {0, 15, -25};
    view.rotation = AngleAxis(31, kRight);
    renderer_.DrawView(view);
    render::Overlay overlay;
    overlay.AddRect(0, 0, 8, 8, {1, 1, 1, 0.5f});
    if (font) overlay.AddText(*font, 0, 0, "0", 12, {1, 1, 1, 1});
    renderer_.DrawOverlay(overlay);
    // Nothing of the stand-in stays where no view of the next frame draws: the sky over all.
    items_.clear();
    renderer_.BeginFrame(items_, environment);
    renderer_.DrawView(render::View{});
}

void SceneDrawing::Draw(Scene& scene) {
    // The map is fitted to the shadow casters: 1024 texels across give about one texel per
    // pixel at the player's view in any window (2 MB), and a small offscreen target (under
    // 512 pixels across) gets 512, so it does not redraw more than it can show whenever a
    // key moves.
    int width = 0, height = 0;
    renderer_.TargetSize(width, height);
    environment.shadowMapSize = ShadowMapSize(width, height);
    Prepare(scene);
    bool first = true;
    for (const Camera* cam : cameras_) {
        render::View view;
        view.position = cam->object().position();
        view.rotation = cam->object().rotation();
        view.fovYDegrees = cam->fieldOfView;
        view.nearPlane = cam->nearClip;
        view.farPlane = cam->farClip;
        ViewportRect vp = cam->ScreenViewport();  // below the shown banner
        view.viewport = {vp.x, vp.y, vp.width, vp.height};
        view.clear = first ? render::ClearMode::Background : render::ClearMode::DepthOnly;
        renderer_.DrawView(view);
        first = false;
    }
}

}  // namespace tp::app
