// Builds the full keyboard into a scene in code: 88 key objects, each with a rigid body, a
// box collider, a hinge to the world, an audio source and its key component, plus a main
// camera that frames the keyboard.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/audio/audio_clip.h"

namespace tp {
class Scene;
class SceneObject;
}  // namespace tp

namespace tp::layout {

struct KeyboardSceneOptions {
    // Clip per key in pitch order; missing entries leave the source without a clip.
    std::vector<std::shared_ptr<const AudioClip>> clips;
    bool addCamera = true;
};

struct KeyGeometry;

// One key object at its place: rigid body, box colliders, hinge to the world, audio source
// (with `clip`, which may be null) and its key component.
SceneObject& AddKeyObject(Scene& scene, const KeyGeometry& key, std::shared_ptr<const AudioClip> clip,
                          SceneObject* parent = nullptr);

// Adds the keyboard to `scene` (which must not have started). Returns the keyboard's root.
SceneObject& BuildKeyboard(Scene& scene, const KeyboardSceneOptions& options = {});

}  // namespace tp::layout
