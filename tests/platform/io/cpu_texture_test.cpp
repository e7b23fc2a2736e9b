// CPU-side textures: the mip chain's shape and its averaging in linear light.
#include <gtest/gtest.h>

#include <cmath>
#include <thread>
#include <vector>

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

void Fill(CpuTexture& t, uint8_t v) {
    for (int y = 0; y < t.height(); ++y)
        for (int x = 0; x < t.width(); ++x)
            for (int c = 0; c < 4; ++c) t.Pixel(x, y)[c] = v;
}

// The lower levels are built when first read, from level 0 as it was at RecomputeMips:
// writing level 0 afterwards (through Pixel or Level) does not change them, and a copy
// or a reader on another thread sees the same levels.
TEST(CpuTexture, LowerLevelsHoldLevel0AsItWasWhenAskedFor) {
    CpuTexture t(8, 4, PixelFormat::Rgba8, true, false);
    Fill(t, 200);
    t.RecomputeMips();
    EXPECT_TRUE(t.mipsPending());
    Fill(t, 10);  // handing out level 0 for writing builds them first
    EXPECT_FALSE(t.mipsPending());
    EXPECT_EQ(t.Level(1)[0], 200);
    EXPECT_EQ(t.Level(t.mipCount() - 1)[0], 200);

    t.RecomputeMips();  // now from the 10s
    const CpuTexture copy = t;
    std::vector<int> seen(4, -1);
    std::vector<std::thread> readers;
    for (int i = 0; i < 4; ++i) readers.emplace_back([&, i] { seen[size_t(i)] = std::as_const(t).Level(2)[1]; });
    for (auto& r : readers) r.join();
    for (int v : seen) EXPECT_EQ(v, 10);
    EXPECT_EQ(copy.Level(1)[2], 10);
    EXPECT_EQ(t.Level(0)[0], 10);
}

// A new texture is all zero at every level, also when it takes over the memory of one
// that held pixels, whose lower levels it never built.
TEST(CpuTexture, ANewTextureIsZeroAtEveryLevel) {
    {
        CpuTexture old(64, 32, PixelFormat::Rgba8, true, true);
        Fill(old, 77);
        old.RecomputeMips();
        ASSERT_EQ(old.Level(1)[0], 77);
    }
    CpuTexture t(64, 32, PixelFormat::Rgba8, true, true);
    EXPECT_TRUE(t.mipsPending());  // level 0 cleared; the rest when looked at
    t.Pixel(3, 3)[0] = 255;        // written without asking for the levels again
    for (int level = 0; level < t.mipCount(); ++level) {
        int nonzero = 0;
        for (uint8_t b : std::as_const(t).Level(level)) nonzero += b != 0;
        EXPECT_EQ(nonzero, level == 0 ? 1 : 0) << "level " << level;
    }
}

}  // namespace
}  // namespace tp
