// The start the browser build's scene checks share: every component type registered, the
// log captured, and PlayScene read from SCENES_DIR without its recordings.
#pragma once

#include <cstdio>
#include <exception>
#include <string>

#include "app/components.h"
#include "platform/assets/scene_file.h"
#include "platform/log/log.h"
#include "platform/scene/runtime.h"
#include "platform/scene/scene.h"

namespace tp::testing {

// Null when the scene does not load, with the reason on stderr after "`program`: ".
inline Scene* OpenPlayScene(Runtime& rt, CaptureLogSink& log, const std::string& scenesDir, const char* program) {
    app::RegisterSystemComponents(rt.registry());
    rt.log().AddSink(&log);
    SceneLoadOptions options;
    options.loadClips = false;
    try {
        return &OpenSceneFile(rt, FindSceneFile(scenesDir, "PlayScene"), options);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s: %s\n", program, e.what());
        return nullptr;
    }
}

}  // namespace tp::testing
