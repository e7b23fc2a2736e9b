// Draws a scene with the renderer: every MeshRenderer becomes a draw item, every enabled
// camera a view (lowest depth first; the first clears, later ones draw over it as insets).
#pragma once

#include <map>
#include <tuple>
#include <vector>

#include "platform/render/mesh.h"
#include "platform/render/renderer.h"
#include "platform/scene/mesh_renderer.h"

namespace tp {
class Scene;
class SceneObject;
class Camera;
}

namespace tp::render {
class Font;
}

namespace tp::app {

// The mesh drawn for a MeshRenderer's shape (rounded boxes at their real `size`, the other
// shapes as unit meshes scaled per item) and, where it returns true, the sharp stand-in
// drawn in its place in the shadow pass.
bool ShapeMeshes(MeshShape shape, Vec3 size, render::MeshData& draw, render::MeshData& shadowProxy);

class SceneDrawing {
public:
    explicit SceneDrawing(render::Renderer& renderer);
    ~SceneDrawing();
    void Draw(Scene& scene);
    // Hands the scene's items to the renderer (BeginFrame: shadow map included) without
    // drawing a view, for captures between frames.
    void Prepare(Scene& scene);
    // Draws a stand-in of a scene into the active target (a rounded box casting a shadow on a
    // plane, the sky, a panel with a line of text) for the driver to compile the programs a
    // frame draws with, e.g. while recordings decode on other threads. It leaves the target
    // showing the sky.
    void WarmUp(const render::Font* font);
    render::Environment environment;  // Studio() to begin with
    // The light, ambient and sky every scene is drawn under.
    static render::Environment Studio();
    // Texels across the shadow map for a target of this size (see Draw).
    static int ShadowMapSize(int width, int height);

private:
    render::MeshHandle MeshFor(int shape, Vec3 size);
    void Walk(const Scene& scene);
    render::Renderer& renderer_;
    std::map<std::tuple<int, float, float, float>, render::MeshHandle> meshes_;
    std::vector<render::DrawItem> items_;
    std::vector<const Camera*> cameras_;
    // The enabled mesh renderers and cameras of the scene last walked, in scene order, as of
    // its components epoch; with each renderer the mesh last looked up for it.
    struct Drawn {
        const SceneObject* object;
        const MeshRenderer* renderer;
        int shape = -1;
        Vec3 size;
        render::MeshHandle mesh = render::kNoMesh;
    };
    std::vector<Drawn> drawn_;
    std::vector<const Camera*> sceneCameras_;
    const Scene* walked_ = nullptr;
    uint64_t walkedEpoch_ = 0;
};

}  // namespace tp::app
