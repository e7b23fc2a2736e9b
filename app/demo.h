// The built-in demo: a short tune tapped on the keys while the camera moves.
#pragma once

namespace tp::app {

// The tune as a MIDI file under assets/ (made by tools/demo_midi), for the file player.
inline constexpr const char* kDemoMidiFile = "demo/demo.mid";
// Whether the demo plays the tune from that file, its script then only moving the camera;
// until the component that sounds MIDI is in the scenes, the script taps the tune.
inline constexpr bool kDemoPlaysMidiFile = false;

// Scripted-input text (the format of --script). Frames assume 60 frames a second.
const char* DemoScript();

}  // namespace tp::app
