// touchpiano: parses the command line and hands over to the app.
#include <cstdio>
#include <exception>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/app.h"
#include "common/text.h"
#include "app/options.h"

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    tp::app::Options options;
    try {
        options = tp::app::ParseOptions(args);
    } catch (const std::invalid_argument& e) {
        std::fprintf(stderr, "touchpiano: %s\n", tp::EscapeControl(e.what()).c_str());
        return 2;
    }
    if (options.help) {
        std::fputs(tp::app::UsageText(), stdout);
        return 0;
    }
    try {
        return tp::app::Run(options);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "touchpiano: %s\n", tp::EscapeControl(e.what()).c_str());
        return 1;
    }
}
