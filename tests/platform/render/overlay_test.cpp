// The 2D overlay: pixel coordinates from the bottom-left, blending, text.
#include "platform/render/overlay.h"

#include "render_test_support.h"

namespace tp::render {
namespace {

using testing::At;
using testing::Dark;
using testing::GlHarness;
using testing::Near;

class OverlayDraw : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(gl.Start(160, 120)); }
    void TearDown() override { gl.Stop(); }

    Image Draw(const Overlay& overlay) {
        View cam;
        gl.renderer->BeginFrame({}, Dark({0, 0, 0}));
        gl.renderer->DrawView(cam);
        gl.renderer->DrawOverlay(overlay);
        Image img;
        gl.renderer->ReadPixels(img);
        return img;
    }
    GlHarness gl;
};

TEST_F(OverlayDraw, RectsUsePixelsFromBottomLeftAndBlendInDisplaySpace) {
    Overlay o;
    o.AddRect(10, 20, 30, 15, {1, 0, 0, 1});        // x 10..39, y 20..34 from the bottom
    o.AddRect(100, 0, 60, 120, {0, 1, 0, 1});
    o.AddRect(100, 0, 60, 60, {0, 0, 1, 0.5f});     // half over the green
    Image img = Draw(o);
    auto row = [&](int yFromBottom) { return img.height - 1 - yFromBottom; };
    EXPECT_TRUE(Near(At(img, 10, row(20)), {255, 0, 0}, 1));
    EXPECT_TRUE(Near(At(img, 39, row(34)), {255, 0, 0}, 1));
    EXPECT_TRUE(Near(At(img, 9, row(20)), {0, 0, 0}, 1));
    EXPECT_TRUE(Near(At(img, 10, row(35)), {0, 0, 0}, 1));
    EXPECT_TRUE(Near(At(img, 130, row(100)), {0, 255, 0}, 1));
    EXPECT_TRUE(Near(At(img, 130, row(30)), {0, 128, 128}, 2));
    EXPECT_EQ(img.Pixel(130, row(30))[3], 255);  // destination stays opaque
}

TEST_F(OverlayDraw, TextInksInsideItsMeasuredBox) {
    std::string error;
    auto font = Font::Load(TP_TEST_FONT, &error);
    ASSERT_TRUE(font) << error;
    Overlay o;
    const float size = 32, x = 12, baseline = 50;
    float advance = o.AddText(*font, x, baseline, "Hej \xC3\xA5!", size, {1, 1, 1, 1});  // "å" in UTF-8
    EXPECT_NEAR(advance, font->Measure("Hej \xC3\xA5!", size), 0.01f);
    EXPECT_GT(advance, size);
    Image img = Draw(o);
    int inside = 0, outside = 0;
    const float top = baseline + font->Ascent(size), bottom = baseline - font->Descent(size);
    for (int y = 0; y < img.height; ++y)
        for (int px = 0; px < img.width; ++px) {
            float yUp = static_cast<float>(img.height - 1 - y);
            bool in = px >= x - 1 && px <= x + advance + 1 && yUp >= bottom - 1 && yUp <= top + 1;
            if (img.Pixel(px, y)[0] > 100) (in ? inside : outside)++;
        }
    EXPECT_GT(inside, 100);
    EXPECT_EQ(outside, 0);
}

TEST(Font, MissingFileIsAnErrorNamingThePath) {
    GlHarness gl;
    ASSERT_TRUE(gl.Start(16, 16));
    std::string error;
    EXPECT_FALSE(Font::Load("/no/such/font.ttf", &error));
    EXPECT_NE(error.find("/no/such/font.ttf"), std::string::npos) << error;
    EXPECT_FALSE(Font::Load("/etc/hostname", &error));  // exists, not a font
    EXPECT_NE(error.find("/etc/hostname"), std::string::npos) << error;
}

TEST(Utf8, DecodesAndReplacesMalformedSequences) {
    struct Case {
        std::string text;
        std::vector<uint32_t> codepoints;
    };
    const Case cases[] = {
        {"A\xC3\xA9", {'A', 0xE9}},
        {"\xE2\x82\xAC", {0x20AC}},
        {"\xF0\x9F\x8E\xB9", {0x1F3B9}},
        {"\xC3", {0xFFFD}},          // truncated
        {"\xFFx", {0xFFFD, 'x'}},    // invalid lead byte
    };
    for (const Case& c : cases) {
        std::vector<uint32_t> got;
        for (size_t i = 0; i < c.text.size();) got.push_back(NextCodepoint(c.text, i));
        EXPECT_EQ(got, c.codepoints) << c.text;
    }
}

}  // namespace
}  // namespace tp::render
