#include "app/options.h"

#include <cmath>
#include <stdexcept>

namespace tp::app {

namespace {
int ParseCount(const std::string& option, const std::string& v) {
    size_t pos = 0;
    long n = -1;
    try {
        n = std::stol(v, &pos);
    } catch (...) {
    }
    if (pos != v.size() || n < 0 || n > 100000000)
        throw std::invalid_argument(option + " expects a whole number of frames, got '" + v + "'");
    return int(n);
}

float ParseSeconds(const std::string& option, const std::string& v) {
    size_t pos = 0;
    float s = -1;
    try {
        s = std::stof(v, &pos);
    } catch (...) {
    }
    if (pos != v.size() || !std::isfinite(s) || s <= 0 || s > 10)
        throw std::invalid_argument(option + " expects seconds between 0 and 10, got '" + v + "'");
    return s;
}
}  // namespace

Options ParseOptions(const std::vector<std::string>& args) {
    Options o;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        auto value = [&]() -> const std::string& {
            if (i + 1 >= args.size()) throw std::invalid_argument(a + " needs a value");
            return args[++i];
        };
        if (a == "--script") o.scriptPath = value();
        else if (a == "--frames") o.frames = ParseCount(a, value());
        else if (a == "--dt") o.dt = ParseSeconds(a, value());
        else if (a == "--log") o.logPath = value();
        else if (a == "--list-components") o.listComponents = true;
        else if (a == "--help" || a == "-h") o.help = true;
        else throw std::invalid_argument("unknown option '" + a + "' (see --help)");
        if ((a == "--script" || a == "--log") && args[i].empty()) throw std::invalid_argument(a + " needs a file name");
    }
    return o;
}

const char* UsageText() {
    return "usage: touchpiano [options]\n"
           "  --script FILE       scripted input, one event per line (see README)\n"
           "  --frames N          stop after N frames\n"
           "  --dt SECONDS        fixed frame time (default 1/60)\n"
           "  --log FILE          write the debug log to FILE\n"
           "  --list-components   print every registered component type and exit\n"
           "  --help              this text\n";
}

}  // namespace tp::app
