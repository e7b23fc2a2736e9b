// Writes the committed scene files from the keyboard layout.
//   generate_scenes [OUT_DIR]    (default: scenes)
#include <cstdio>
#include <exception>
#include <filesystem>

#include "tools/keyboard_layout/scene_generator.h"

int main(int argc, char** argv) {
    // A leading dash is taken for an option, so "--help" prints the usage instead of naming a
    // folder.
    if (argc > 2 || (argc == 2 && argv[1][0] == '-')) {
        std::fprintf(stderr, "usage: generate_scenes [OUT_DIR]\n");
        return 2;
    }
    const std::string dir = argc == 2 ? argv[1] : "scenes";
    try {
        // WriteScenes opens its temporary files inside this folder without creating it.
        std::filesystem::create_directories(dir);
        tp::layout::WriteScenes(dir);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "generate_scenes: %s\n", e.what());
        return 1;
    }
    // Reached only after every write succeeded; the scenes are generated again just for their
    // names.
    for (const auto& f : tp::layout::GenerateScenes()) std::printf("wrote %s/%s\n", dir.c_str(), f.name.c_str());
    return 0;
}
