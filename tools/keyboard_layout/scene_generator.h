// The committed scene files, written from the keyboard layout: PlayScene (the camera close in
// front of the keys) and OrbitView (the same keyboard seen from about 32 units away, with a
// visitor to walk around it).
#pragma once

#include <string>
#include <vector>

namespace tp::layout {

struct GeneratedFile {
    std::string name;  // file name, e.g. "PlayScene.json"
    std::string text;  // the exact bytes to write
};

// Every scene file, in a fixed order; the same bytes on every run.
std::vector<GeneratedFile> GenerateScenes();

// Writes GenerateScenes() into `dir` (which must exist). Throws std::runtime_error naming a
// file that cannot be written.
void WriteScenes(const std::string& dir);

}  // namespace tp::layout
