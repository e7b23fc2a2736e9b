// Shared set-up for the GL tests: a headless context, a renderer and pixel helpers.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>

#include "platform/render/gl_context.h"
#include "platform/render/renderer.h"

namespace tp::testing {

// Display value (0..255) of a linear component, as the shaders encode it.
inline int EncodeSrgb(float c) {
    c = c < 0 ? 0 : (c > 1 ? 1 : c);
    float e = c <= 0.0031308f ? c * 12.92f : 1.055f * std::pow(c, 1 / 2.4f) - 0.055f;
    return static_cast<int>(std::lround(e * 255));
}

struct Rgb8 {
    int r, g, b;
};
inline Rgb8 Encode(Vec3 linear) { return {EncodeSrgb(linear.x), EncodeSrgb(linear.y), EncodeSrgb(linear.z)}; }

inline Rgb8 At(const render::Image& img, int x, int y) {
    const uint8_t* p = img.Pixel(x, y);
    return {p[0], p[1], p[2]};
}

inline ::testing::AssertionResult Near(Rgb8 actual, Rgb8 expected, int tolerance) {
    if (std::abs(actual.r - expected.r) <= tolerance && std::abs(actual.g - expected.g) <= tolerance &&
        std::abs(actual.b - expected.b) <= tolerance)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "pixel (" << actual.r << ", " << actual.g << ", " << actual.b
                                         << ") expected (" << expected.r << ", " << expected.g << ", "
                                         << expected.b << ") +-" << tolerance;
}

// Headless context + renderer; the test fails at set-up when either cannot be had.
struct GlHarness {
    std::unique_ptr<render::GlContext> context;
    std::unique_ptr<render::Renderer> renderer;

    bool Start(int width, int height, render::GlPreference preference = render::GlPreference::EsOnly) {
        render::ContextOptions options;
        options.headless = true;
        options.width = width;
        options.height = height;
        options.preference = preference;
        std::string error;
        context = render::GlContext::Create(options, &error);
        EXPECT_TRUE(context) << error;
        if (!context) return false;
        renderer = render::Renderer::Create(*context, &error);
        EXPECT_TRUE(renderer) << error;
        return renderer != nullptr;
    }
    void Stop() {
        renderer.reset();
        context.reset();
    }
};

// Unlit-by-light material: shows exactly `color` (linear) when ambient is zero.
inline render::Material Glow(Vec3 color) {
    render::Material m;
    m.baseColor = {0, 0, 0};
    m.specular = 0;
    m.emissive = color;
    return m;
}

// Environment with no light, no ambient and a solid background.
inline render::Environment Dark(Vec3 background = {0, 0, 0}) {
    render::Environment e;
    e.lightIntensity = 0;
    e.skyAmbient = e.groundAmbient = {0, 0, 0};
    e.background = render::Background::Solid(background);
    e.shadows = false;
    return e;
}

}  // namespace tp::testing

namespace tp::render {
// Readable parameter names in test listings.
inline void PrintTo(GlPreference p, std::ostream* os) { *os << (p == GlPreference::EsOnly ? "ES 3.0" : "desktop 3.3"); }
}  // namespace tp::render
