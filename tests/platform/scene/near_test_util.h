// Tolerance checks for vectors and a readable form of them in failure messages.
#pragma once

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "common/math.h"

namespace tp::testing {

// Streams print six significant digits by default, so two vectors that differ slightly can look
// the same; Near therefore prints their distance as well.
inline std::string Str(Vec3 v) {
    std::ostringstream s;
    s << "(" << v.x << ", " << v.y << ", " << v.z << ")";
    return s.str();
}

inline std::string Str(Vec2 v) {
    std::ostringstream s;
    s << "(" << v.x << ", " << v.y << ")";
    return s.str();
}

// The tolerance is the radius of a sphere around the expected point, not a limit for each
// component.
inline ::testing::AssertionResult Near(Vec3 actual, Vec3 expected, float tolerance) {
    float d = Distance(actual, expected);
    // A NaN in either vector makes this comparison false, so the check fails.
    if (d <= tolerance) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << Str(actual) << " is " << d << " from " << Str(expected)
                                         << " (tolerance " << tolerance << ")";
}

// Same rule in the plane: a circle around the expected point, its edge included.
inline ::testing::AssertionResult Near(Vec2 actual, Vec2 expected, float tolerance) {
    float d = Length(actual - expected);
    if (d <= tolerance) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << Str(actual) << " is " << d << " from " << Str(expected)
                                         << " (tolerance " << tolerance << ")";
}

}  // namespace tp::testing
