// The native app: the shared start-up on the native back ends (NativeHost: window or
// offscreen, device or null audio, SDL or scripted input), the frame loop until the frame
// count or a stop, then the end of the run.
#pragma once

#include "app/options.h"

namespace tp::app {

// Returns the process exit code: 0 on success, 1 when the app cannot start or finish its
// outputs, 2 for bad input (options, script, scene file, data folder).
int Run(const Options& options);

}  // namespace tp::app
