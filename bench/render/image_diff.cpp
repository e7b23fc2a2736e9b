// How far two screenshots of the same size are apart, to check that a change to the drawing
// leaves the picture as it was:
//
//   image_diff BEFORE.png AFTER.png
//
// Prints the mean absolute difference of the RGB channels (in 1/255 steps), the largest, and
// how many pixels differ at all.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/render/image.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: image_diff BEFORE.png AFTER.png\n");
        return 2;
    }
    tp::render::Image a, b;
    std::string error;
    if (!tp::render::ReadPng(argv[1], a, &error) || !tp::render::ReadPng(argv[2], b, &error)) {
        std::fprintf(stderr, "image_diff: %s\n", error.c_str());
        return 1;
    }
    if (a.width != b.width || a.height != b.height) {
        std::fprintf(stderr, "image_diff: %s is %dx%d, %s is %dx%d\n", argv[1], a.width, a.height, argv[2], b.width,
                     b.height);
        return 1;
    }
    double sum = 0;
    int largest = 0;
    long differing = 0;
    const long pixels = long(a.width) * a.height;
    for (long i = 0; i < pixels; ++i) {
        bool any = false;
        for (int c = 0; c < 3; ++c) {
            const int d = std::abs(int(a.rgba[size_t(i * 4 + c)]) - int(b.rgba[size_t(i * 4 + c)]));
            sum += d;
            largest = d > largest ? d : largest;
            any = any || d != 0;
        }
        differing += any;
    }
    std::printf("mean difference %.3f/255, largest %d/255, %ld of %ld pixels differ\n", sum / double(pixels * 3), largest,
                differing, pixels);
    return 0;
}
