// The inputs a user hands the app as files, each taken from raw bytes through the
// app's own entry point. Shared by the libFuzzer targets and the replay program that runs
// kept inputs in every build.
//
// A refusal (the loader's or the parser's own error, one line naming the input) is a normal
// outcome and returns false; anything else - another exception, a refusal that names no
// input, a crash, a sanitizer report - is a fault.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace tp::fuzz {

// Loads the bytes as a scene file into a fresh runtime with every component type
// registered, as the app does; a scene that loads then runs one frame.
bool OpenSceneBytes(const uint8_t* data, size_t size, std::string* error = nullptr);

// Parses the bytes as an input script, then plays it: every frame an event names is polled,
// taps landing on a fixed point.
bool PlayScriptBytes(const uint8_t* data, size_t size, std::string* error = nullptr);

// Reads the bytes as a MIDI file, plays it through the file player and writes what it played
// as a MIDI file again, which must read back the same (each time within 1 ms).
bool PlayMidiBytes(const uint8_t* data, size_t size, std::string* error = nullptr);

}  // namespace tp::fuzz
