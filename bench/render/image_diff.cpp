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

#include "bench/render/image_compare.h"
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
    const tp::bench::ImageDifference d = tp::bench::Compare(a, b);
    std::printf("mean difference %.3f/255, largest %d/255, %ld of %ld pixels differ\n", d.mean, d.largest, d.differing,
                d.pixels);
    return 0;
}
