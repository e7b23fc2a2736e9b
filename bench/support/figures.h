// What the whole-process benchmarks share for their figures: milliseconds of a steady-clock
// span, percentiles of a sample, and the numbers a child process printed.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <sstream>
#include <string>
#include <vector>

namespace tp::bench {

inline double Ms(std::chrono::steady_clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// The p-th quantile (p in [0, 1]) with linear interpolation between the two nearest ranks;
// 0 for no samples.
inline double Percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const double at = p * double(v.size() - 1);
    const size_t i = size_t(at);
    const double f = at - double(i);
    return i + 1 < v.size() ? v[i] * (1 - f) + v[i + 1] * f : v[i];
}

// Every number in `text`, in order (a child's output of one figure a line).
inline std::vector<double> Numbers(const std::string& text) {
    std::vector<double> v;
    std::istringstream in(text);
    double x = 0;
    while (in >> x) v.push_back(x);
    return v;
}

}  // namespace tp::bench
