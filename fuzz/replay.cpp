// Runs kept inputs through the fuzz targets' entry points in an ordinary build:
//   tp_fuzz_replay <scene|script|midi> <file or folder>...
// Each input is either taken or refused with the loader's own error; an input that lets
// another exception escape is named and fails the run, which goes on with the rest (a crash
// ends it there).
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "fuzz/fuzz_inputs.h"

namespace fs = std::filesystem;

int main(int argc, char** argv) {
    const std::string kind = argc > 1 ? argv[1] : "";
    if (argc < 3 || (kind != "scene" && kind != "script" && kind != "midi")) {
        std::fprintf(stderr, "usage: tp_fuzz_replay <scene|script|midi> <file or folder>...\n");
        return 2;
    }
    std::vector<fs::path> files;
    for (int i = 2; i < argc; ++i) {
        fs::path p = argv[i];
        std::error_code ec;
        if (fs::is_directory(p, ec)) {
            for (auto& entry : fs::directory_iterator(p))
                if (entry.is_regular_file()) files.push_back(entry.path());
        } else if (fs::is_regular_file(p, ec)) {
            files.push_back(p);
        } else {
            std::fprintf(stderr, "tp_fuzz_replay: '%s' is neither a file nor a folder\n", argv[i]);
            return 2;
        }
    }
    std::sort(files.begin(), files.end());
    int faulted = 0;
    for (const fs::path& file : files) {
        std::ifstream in(file, std::ios::binary);
        std::ostringstream text;
        if (in) text << in.rdbuf();
        if (!in || in.bad()) {
            std::fprintf(stderr, "tp_fuzz_replay: cannot read '%s'\n", file.c_str());
            return 2;
        }
        const std::string bytes = text.str();
        const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
        std::string error;
        try {
            bool taken = kind == "scene"  ? tp::fuzz::OpenSceneBytes(data, bytes.size(), &error)
                         : kind == "midi" ? tp::fuzz::PlayMidiBytes(data, bytes.size(), &error)
                                          : tp::fuzz::PlayScriptBytes(data, bytes.size(), &error);
            std::printf("%s: %s\n", file.c_str(), taken ? "taken" : ("refused: " + error).c_str());
        } catch (const std::exception& e) {
            std::printf("%s: FAULT: escaped the loader: %s\n", file.c_str(), e.what());
            ++faulted;
        }
    }
    std::printf("%zu inputs, %d faulted\n", files.size(), faulted);
    return faulted ? 1 : 0;
}
