// The command line of touchpiano.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace tp::app {

struct Options {
    std::string scene;        // a scene name or the path of a scene file; empty: the first scene
    int width = 1280, height = 720;
    bool headless = false;
    std::optional<int> frames;
    std::optional<float> dt;  // fixed frame time in seconds
    std::string scriptPath;
    bool demo = false;
    std::string screenshotPath;
    std::string recordAudioPath;
    std::string playPath;        // a MIDI file to play on the keys
    std::string recordMidiPath;  // a MIDI file of what was played, written at exit
    std::string dataDir;
    std::string logPath;
    std::string dumpScenePath;
    std::optional<float> dpi;  // display density for on-screen UI; default: the display's
    // Least width of a white key on the glass, mm; 0 frames the whole keyboard. Default: 10 on
    // a touch screen, else the whole keyboard.
    std::optional<float> keyWidthMm;
    int audioBufferFrames = 256;  // sound device buffer: a power of two from 64 to 4096
    bool listComponents = false;
    std::string ads = "fill";  // banner client: fill, fail or off
    std::string midi = "all";  // MIDI device ports: list, all, off, or a part of a port's name
    std::string midiInPath;    // raw MIDI bytes from a file, pipe, FIFO or device
    bool help = false;
};

// Throws std::invalid_argument with a message naming the option and the value.
Options ParseOptions(const std::vector<std::string>& args);

const char* UsageText();

}  // namespace tp::app
