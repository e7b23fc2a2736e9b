// CPU-side textures: the mip chain's shape and its averaging in linear light.
#include <gtest/gtest.h>

#include <cmath>

#include "platform/io/cpu_texture.h"

namespace tp {
namespace {

TEST(CpuTexture, MipChainRunsDownToOnePixel) {
    const struct {
        int w, h, levels;
    } cases[] = {{1, 1, 1}, {2048, 1024, 12}, {301, 150, 9}, {5, 3, 3}, {1, 7, 3}};
    for (auto c : cases) {
        CpuTexture t(c.w, c.h, PixelFormat::Rgba8, true, true);
        EXPECT_EQ(t.mipCount(), c.levels) << c.w << "x" << c.h;
        EXPECT_EQ(t.LevelWidth(t.mipCount() - 1), 1);
        EXPECT_EQ(t.LevelHeight(t.mipCount() - 1), 1);
        EXPECT_EQ(CpuTexture(c.w, c.h, PixelFormat::Rgba8, false, true).mipCount(), 1);
    }
}

// Black and white side by side average to half the light: 188 in sRGB, 128 linear.
TEST(CpuTexture, LevelsAverageInLinearLightForSrgb) {
    for (bool srgb : {true, false}) {
        for (auto [w, h] : {std::pair{4, 2}, std::pair{5, 3}}) {
            SCOPED_TRACE(::testing::Message() << (srgb ? "sRGB " : "linear ") << w << "x" << h);
            CpuTexture t(w, h, PixelFormat::Rgba8, true, srgb);
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) {
                    uint8_t* p = t.Pixel(x, y);
                    uint8_t v = (x + y) % 2 ? 255 : 0;
                    p[0] = p[1] = p[2] = v;
                    p[3] = 255 - v;
                }
            t.RecomputeMips();
            auto encoded = [&](double linear) {
                double e = linear <= 0.0031308 ? linear * 12.92 : 1.055 * std::pow(linear, 1 / 2.4) - 0.055;
                return srgb ? e * 255 : linear * 255;
            };
            const uint8_t* p = t.Level(1).data();
            EXPECT_NEAR(p[0], encoded(0.5), 1.5) << "first pixel of level 1";
            EXPECT_NEAR(p[3], 127.5, 1) << "alpha averages as it is";
            // 5 x 3: the second pixel of level 1 folds the odd last column and all three
            // rows, 9 pixels of which 4 are white.
            if (w == 5) {
                EXPECT_NEAR(p[4], encoded(4.0 / 9), 1.5);
                EXPECT_NEAR(p[7], 255 * 5.0 / 9, 1);
            }
        }
    }
}

}  // namespace
}  // namespace tp
