// The built-in demo: a short tune tapped on the keys while the camera moves.
#pragma once

namespace tp::app {

// Scripted-input text (the format of --script). Frames assume 60 frames a second.
const char* DemoScript();

}  // namespace tp::app
