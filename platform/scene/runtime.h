// The running app's services and its one frame loop.
//
// One frame, in order: input snapshot; creation-time handlers of new components; zero or
// more fixed physics steps (each: every physics-step handler, then that step's simulation);
// the per-frame pass; the late pass; then (EndFrame) deferred destructions, a requested
// scene load, and the log flush. Rendering, when there is any, goes between the late pass
// and EndFrame.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "common/math.h"
#include "platform/input/input.h"
#include "platform/io/storage.h"
#include "platform/log/log.h"

namespace tp {

class Scene;
class PhysicsWorld;
class Mixer;
class ComponentRegistry;
class InputSource;
namespace ads {
class BannerClient;
}
class Graphics;
struct AudioClip;
class VelocityLayers;

class Runtime {
public:
    // Fixed physics step in seconds: a key's stroke of 6 degrees takes about 9 steps, which
    // keeps the hinge stops stable.
    static constexpr float kDefaultFixedStep = 1.0f / 120.0f;
    // A stall never runs more than this many steps in one frame (the rest of the time is
    // dropped), so a long frame cannot spiral.
    static constexpr int kMaxStepsPerFrame = 30;

    Runtime();
    ~Runtime();
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    Log& log() { return log_; }
    Input& input() { return input_; }
    // The snapshot of the frame before this one (no touches before the second frame).
    const InputFrame& previousInput() const { return nextInput_; }
    PhysicsWorld& physics() { return *physics_; }
    Mixer& mixer() { return *mixer_; }
    ComponentRegistry& registry() { return *registry_; }
    // The banner-advert client; its worker stops before a scene goes away.
    ads::BannerClient& ads() { return *ads_; }
    Storage& storage() { return storage_; }

    // The graphics device components render with; none until the app sets one.
    void SetGraphics(Graphics* graphics) { graphics_ = graphics; }
    Graphics* graphics() const { return graphics_; }

    // The current scene, or nullptr before the first one.
    Scene* scene() const { return scene_.get(); }
    // How many scenes have been made current: a change tells a scene switch even when the
    // new scene took the old one's address.
    int sceneCount() const { return sceneCount_; }
    // Unloads the current scene at once and makes an empty one with this name current.
    Scene& NewScene(std::string name);

    // Asks for the scene `name` to replace everything loaded at the end of this frame, and
    // returns at once: the frame ends with the old scene, whose every object is then disabled
    // and destroyed, and the new scene runs from the next frame. The loader set with
    // SetSceneLoader builds it; when it fails the current scene runs on. Of several requests
    // in one frame the last wins.
    void RequestScene(std::string name);
    void SetSceneLoader(std::function<void(Runtime&, const std::string&)> loader) { loader_ = std::move(loader); }

    // Supplies the clip of an AudioSource that is played before the scene loader gave it one
    // (recordings still decoding while the scene already runs): called with the source's
    // clip name, it returns the clip, decoding it there and then if need be, or null.
    using ClipResolver = std::function<std::shared_ptr<const AudioClip>(const std::string& clipName)>;
    void SetClipResolver(ClipResolver resolver) { clipResolver_ = std::move(resolver); }
    const ClipResolver& clipResolver() const { return clipResolver_; }

    // The piano's velocity layers, all loaded; null until the app hands them over (they load
    // after start-up, and a run may have none). Main thread.
    const VelocityLayers* pianoLayers() const { return pianoLayers_.get(); }
    void SetPianoLayers(std::shared_ptr<const VelocityLayers> layers) { pianoLayers_ = std::move(layers); }

    void SetInputSource(InputSource* source) { source_ = source; }
    InputSource* inputSource() const { return source_; }

    // Reports `key` as held in every input snapshot from the next one on, on top of what
    // the input source says, until called again with false: for a stand-in such as an
    // on-screen button that a finger holds in place of a key.
    void SetKeyHeldExternally(Key key, bool held) { externallyHeld_.set(size_t(key), held); }

    // Pixel size of the screen (window drawable or offscreen target).
    Vec2 screenSize() const { return screenSize_; }
    void SetScreenSize(Vec2 pixels) { screenSize_ = pixels; }
    // Screen pixels per density-independent point (1/160 inch): the display's dots per inch
    // over 160. On-screen UI is sized in points so it keeps its physical size.
    float pixelsPerDp() const { return pixelsPerDp_; }
    void SetPixelsPerDp(float pixels) { pixelsPerDp_ = pixels > 0 ? pixels : 1; }
    // Pixels at the top of the screen taken by the shown banner this frame; cameras draw
    // and cast rays below it, and on-screen controls keep clear of it. Fixed for a frame
    // at BeginFrame, before input is read.
    float topInset() const;

    void SetFixedStep(float seconds) { fixedStep_ = seconds; }
    float fixedStep() const { return fixedStep_; }

    // Runs a frame up to and including the late pass.
    void BeginFrame(float dt);
    // Destructions, a requested scene load, log flush.
    void EndFrame();
    void RunFrame(float dt) {
        BeginFrame(dt);
        EndFrame();
    }

    // Frames begun so far minus one: 0 during the first frame.
    int frameIndex() const { return frameIndex_; }
    // Seconds since the previous frame, the same throughout one frame.
    float deltaTime() const { return deltaTime_; }
    double time() const { return time_; }

private:
    Log log_;
    Input input_;
    InputFrame nextInput_;
    std::unique_ptr<PhysicsWorld> physics_;
    std::unique_ptr<Mixer> mixer_;
    std::unique_ptr<ComponentRegistry> registry_;
    std::unique_ptr<ads::BannerClient> ads_;
    std::unique_ptr<Scene> scene_;
    InputSource* source_ = nullptr;
    std::bitset<size_t(Key::Count)> externallyHeld_;
    std::bitset<size_t(Key::Count)> externalApplied_;  // laid over the current snapshot
    std::bitset<size_t(Key::Count)> sourceAlsoHeld_;   // of those, the source's own
    Storage storage_;
    Graphics* graphics_ = nullptr;
    std::function<void(Runtime&, const std::string&)> loader_;
    ClipResolver clipResolver_;
    std::shared_ptr<const VelocityLayers> pianoLayers_;
    std::string requestedScene_;
    bool sceneRequested_ = false;
    int sceneCount_ = 0;
    Vec2 screenSize_{1280, 720};
    float pixelsPerDp_ = 1;
    float fixedStep_ = kDefaultFixedStep;
    double accumulator_ = 0;
    int frameIndex_ = -1;
    float deltaTime_ = 0;
    double time_ = 0;
};

}  // namespace tp
