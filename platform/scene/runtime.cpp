#include "platform/scene/runtime.h"

#include <cmath>
#include <utility>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "platform/ads/banner_client.h"
#include "platform/audio/mixer.h"
#include "platform/physics/physics_world.h"
#include "platform/scene/registry.h"
#include "platform/scene/scene.h"

namespace tp {

Runtime::Runtime()
    : physics_(std::make_unique<PhysicsWorld>()),
      mixer_(std::make_unique<Mixer>()),
      registry_(std::make_unique<ComponentRegistry>()),
      ads_(std::make_unique<ads::BannerClient>()) {}

Runtime::~Runtime() {
    // No advert event may reach a component of the scene below once it starts going.
    ads_->Stop();
    // Components may still use the services while they are disabled.
    scene_.reset();
    log_.Flush();
}

float Runtime::topInset() const { return ads_->topInset(); }

Scene& Runtime::NewScene(std::string name) {
    ads_->Stop();
    scene_.reset();
    accumulator_ = 0;
    scene_ = std::make_unique<Scene>(*this, std::move(name));
    ++sceneCount_;
    return *scene_;
}

void Runtime::RequestScene(std::string name) {
    requestedScene_ = std::move(name);
    sceneRequested_ = true;
}

void Runtime::BeginFrame(float dt) {
    ++frameIndex_;
    deltaTime_ = dt;
    time_ += dt;

    // The scene goes live before input is read, so a script can find what it shows.
    if (scene_) scene_->Start();

    // Keys held from outside are laid over the source's snapshot and taken off again
    // before the next poll, so the source never sees them as its own.
    const bool external = externallyHeld_.any() || externalApplied_.any();
    if (external) {
        auto& held = input_.mutableFrame().keysHeld;
        held = (held & ~externalApplied_) | sourceAlsoHeld_;
    }
    ads_->BeginFrame(screenSize_);
    if (source_) {
        // Two snapshots take turns, so steady-state frames reuse their buffers. MIDI events
        // are appended by the sources, so the list starts empty each frame.
        nextInput_.midi.clear();
        source_->Poll(frameIndex_, input_.frame(), nextInput_);
        std::swap(nextInput_, input_.mutableFrame());
    }
    ads_->NoticeTouches(input_.touches());
    if (external) {
        auto& held = input_.mutableFrame().keysHeld;
        sourceAlsoHeld_ = held & externallyHeld_;
        held |= externallyHeld_;
        externalApplied_ = externallyHeld_;
    }

    if (!scene_) return;
    scene_->RunCreates();

    accumulator_ += dt;
    int steps = int(std::floor(accumulator_ / fixedStep_ + 1e-6));
    if (steps > kMaxStepsPerFrame) {
        steps = kMaxStepsPerFrame;
        accumulator_ = steps * double(fixedStep_);
    }
    for (int i = 0; i < steps; ++i) {
        scene_->RunPhysicsStep();
        physics_->Step(fixedStep_);
    }
    accumulator_ -= steps * double(fixedStep_);
    if (accumulator_ < 0) accumulator_ = 0;

    scene_->RunFrame();
    scene_->RunLateFrame();
}

void Runtime::EndFrame() {
    if (scene_) scene_->DestroyPending();
    if (sceneRequested_) {
        sceneRequested_ = false;
        std::string name = std::move(requestedScene_);
        if (loader_) loader_(*this, name);
        else log_.Error("cannot load scene '" + name + "': no scene loader is set");
#if defined(__GLIBC__)
        // The old scene's memory goes back to the system now. Left to the allocator, pages
        // freed under a still-used block stay resident, so the process's size would step up
        // and down by several MiB from one switch to the next.
        malloc_trim(0);
#endif
    }
    log_.Flush();
}

}  // namespace tp
