/*
 * Turns the computed key geometry into scene objects: BuildKeyboard creates the root, has
 * AddKeyObject assemble each key beneath it, then adds a camera if asked. Keys and clips are
 * paired purely by index.
 */
#include "tools/keyboard_layout/keyboard_scene.h"

#include "platform/audio/audio_source.h"
#include "platform/physics/colliders.h"
#include "platform/physics/hinge_joint.h"
#include "platform/physics/rigid_body.h"
#include "platform/scene/camera.h"
#include "platform/scene/registry.h"
#include "platform/scene/runtime.h"
#include "platform/scene/scene.h"
#include "tools/keyboard_layout/keyboard_layout.h"

namespace tp::layout {

SceneObject& AddKeyObject(Scene& scene, const KeyGeometry& k, std::shared_ptr<const AudioClip> clip,
                          SceneObject* parent) {
    SceneObject& key = scene.CreateObject(std::string(k.name), parent);
    key.SetLocalPosition(k.center);
    auto& body = key.AddComponent<RigidBody>();
    body.mass = k.mass;
    body.angularDrag = 0;
    // Neighbouring boxes overlap by 0.001, so without a shared group the keys would push each
    // other.
    body.collisionGroup = kKeyCollisionGroup;
    for (int b = 0; b < k.boxCount; ++b) {
        auto& box = key.AddComponent<BoxCollider>();
        box.center = k.boxes[b].center;
        box.size = k.boxes[b].size;
    }
    auto& hinge = key.AddComponent<HingeJoint>();
    hinge.anchor = HingeAnchor(k);
    hinge.axis = kHingeAxis;
    key.AddComponent<AudioSource>().clip = std::move(clip);
    SceneResolver resolver(scene);
    std::string name(k.name);
    // The type and setting names derive from the key: AOct4Note gets AOct4Note_Movement_Script
    // with AOct4Note_Sound set to "AOct4Note", the object whose AudioSource was just added.
    scene.runtime().registry().AddConfigured(key, name + "_Movement_Script",
                                             {{name + "_Sound", SettingValue::Text(name)}}, resolver);
    return key;
}

SceneObject& BuildKeyboard(Scene& scene, const KeyboardSceneOptions& options) {
    SceneObject& root = scene.CreateObject("Keyboard");
    auto keys = ComputeKeyboard();
    // With three clips, keys 0 to 2 get one and the rest null; surplus clips are ignored.
    for (size_t i = 0; i < keys.size(); ++i)
        AddKeyObject(scene, keys[i], i < options.clips.size() ? options.clips[i] : nullptr, &root);
    if (options.addCamera) {
        SceneObject& cam = scene.CreateObject("Main Camera");
        cam.SetPosition({0, 7.5f, -9.5f});
        // Looking 36 degrees down from here, the line of sight meets y = 0 near z = 0.8, just
        // inside the white keys' back end at 0.86.
        cam.SetRotation(FromEuler(36, 0, 0));
        auto& camera = cam.AddComponent<Camera>();
        camera.isMain = true;
        camera.fieldOfView = 50;
    }
    return root;
}

}  // namespace tp::layout
