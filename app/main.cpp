// touchpiano: parses the command line and hands over to the app.
#include <cstdio>
#include <exception>
#include <stdexcept>
#include <string>
#include <vector>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "app/app.h"
#include "common/text.h"
#include "app/options.h"

int main(int argc, char** argv) {
#if defined(__GLIBC__)
    // Blocks of a megabyte and more (pictures, textures, decoded recordings) are mapped on
    // their own and go back to the system when freed. glibc would otherwise raise this
    // threshold after the first such free and put later ones on the heap, where a small
    // block allocated after them keeps their pages resident: the process's size then steps
    // by ten megabytes and more from one scene to the next without anything leaking.
    mallopt(M_MMAP_THRESHOLD, 1 << 20);
#endif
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
