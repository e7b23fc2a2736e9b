// How far two pictures of the same size are apart: the mean absolute difference of the RGB
// channels (in 1/255 steps), the largest, and how many pixels differ at all.
#pragma once

#include <cstdlib>

#include "platform/render/image.h"

namespace tp::bench {

struct ImageDifference {
    double mean = 0;
    int largest = 0;
    long differing = 0;
    long pixels = 0;
};

// `a` and `b` must be of the same size.
inline ImageDifference Compare(const tp::render::Image& a, const tp::render::Image& b) {
    ImageDifference d;
    d.pixels = long(a.width) * a.height;
    double sum = 0;
    for (long i = 0; i < d.pixels; ++i) {
        bool any = false;
        for (int c = 0; c < 3; ++c) {
            const int v = std::abs(int(a.rgba[size_t(i * 4 + c)]) - int(b.rgba[size_t(i * 4 + c)]));
            sum += v;
            d.largest = v > d.largest ? v : d.largest;
            any = any || v != 0;
        }
        d.differing += any;
    }
    d.mean = d.pixels ? sum / double(d.pixels * 3) : 0;
    return d;
}

}  // namespace tp::bench
