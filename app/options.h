// The command line of touchpiano.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace tp::app {

struct Options {
    std::string scriptPath;
    std::optional<int> frames;
    std::optional<float> dt;  // fixed frame time in seconds
    std::string logPath;
    bool listComponents = false;
    bool help = false;
};

// Throws std::invalid_argument with a message naming the option and the value.
Options ParseOptions(const std::vector<std::string>& args);

const char* UsageText();

}  // namespace tp::app
