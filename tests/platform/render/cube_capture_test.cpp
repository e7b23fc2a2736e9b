// Cube-map capture and its equirectangular picture.
#include <cmath>
#include <vector>

#include "render_test_support.h"

namespace tp::render {
namespace {

using testing::At;
using testing::Dark;
using testing::Encode;
using testing::GlHarness;
using testing::Glow;
using testing::Near;

// Pixel of the equirect picture that looks along `dir` (mapping in renderer.h).
std::pair<int, int> EquirectPixel(Vec3 dir, int w, int h) {
    dir = Normalize(dir);
    float lon = std::atan2(dir.x, dir.z);
    float lat = std::asin(dir.y);
    float u = lon / (2 * 3.14159265f) + 0.5f, v = 0.5f - lat / 3.14159265f;
    return {std::min(w - 1, static_cast<int>(u * w)), std::min(h - 1, static_cast<int>(v * h))};
}

TEST(CubeCapture, ObjectsAroundTheCameraLandWhereTheirDirectionSays) {
    GlHarness gl;
    ASSERT_TRUE(gl.Start(64, 64));
    MeshHandle box = gl.renderer->CreateMesh(MakeBox());
    std::string error;
    auto cube = CubeRenderTarget::Create(96, &error);
    ASSERT_TRUE(cube) << error;
    auto equirect = RenderTarget::Create(256, 128, &error);
    ASSERT_TRUE(equirect) << error;

    // One box on each axis, plus off-centre markers that catch faces that are flipped
    // or rotated (a face centre alone cannot).
    struct Object {
        Vec3 position;
        Vec3 color;
        float size;
    };
    const Object objects[] = {
        {{4, 0, 0}, {1, 0, 0}, 1},         {{-4, 0, 0}, {0, 1, 0}, 1},
        {{0, 4, 0}, {0, 0, 1}, 1},         {{0, -4, 0}, {1, 1, 0}, 1},
        {{0, 0, 4}, {1, 0, 1}, 1},         {{0, 0, -4}, {0, 1, 1}, 1},
        {{4, 1.6f, 1.2f}, {1, 1, 1}, 0.6f},   {{-4, -1.5f, 1.6f}, {0.2f, 0.2f, 1}, 0.6f},
        {{1.4f, 4, -1.6f}, {1, 0.2f, 0.2f}, 0.6f}, {{-1.5f, -4, 1.4f}, {0.2f, 1, 0.2f}, 0.6f},
        {{1.6f, -1.4f, 4}, {1, 1, 0.2f}, 0.6f},  {{-1.5f, 1.5f, -4}, {0.2f, 1, 1}, 0.6f},
    };
    const Vec3 origin{0.5f, -0.25f, 1};  // capture point off the world origin
    std::vector<DrawItem> items;
    for (const Object& o : objects) {
        DrawItem item;
        item.mesh = box;
        item.material = Glow(o.color);
        item.position = origin + o.position;
        item.scale = Vec3{1, 1, 1} * o.size;
        items.push_back(item);
    }
    gl.renderer->BeginFrame(items, Dark());
    gl.renderer->CaptureCube(*cube, origin, 0.1f, 50);
    gl.renderer->CubeToEquirect(*cube, *equirect);
    gl.renderer->SetTarget(equirect.get());
    Image img;
    gl.renderer->ReadPixels(img);
    ASSERT_EQ(img.width, 256);
    ASSERT_EQ(img.height, 128);

    for (const Object& o : objects) {
        auto [x, y] = EquirectPixel(o.position, img.width, img.height);
        SCOPED_TRACE(::testing::Message() << "object at (" << o.position.x << ", " << o.position.y << ", "
                                          << o.position.z << ") pixel " << x << "," << y);
        EXPECT_TRUE(Near(At(img, x, y), Encode(o.color), 6));
    }
    // The documented landmarks, in pixels.
    EXPECT_TRUE(Near(At(img, 128, 64), Encode({1, 0, 1}), 6));  // +z in the centre
    EXPECT_TRUE(Near(At(img, 192, 64), Encode({1, 0, 0}), 6));  // +x at 3/4
    EXPECT_TRUE(Near(At(img, 64, 64), Encode({0, 1, 0}), 6));   // -x at 1/4
    EXPECT_TRUE(Near(At(img, 1, 64), Encode({0, 1, 1}), 6));    // -z at the edges
    EXPECT_TRUE(Near(At(img, 40, 0), Encode({0, 0, 1}), 6));    // +y along the top row
    EXPECT_TRUE(Near(At(img, 200, 127), Encode({1, 1, 0}), 6)); // -y along the bottom row
    // Between objects: background.
    EXPECT_TRUE(Near(At(img, 160, 64), Encode({0, 0, 0}), 2));
}

TEST(CubeCapture, FaceMaskLeavesOtherFacesUntouched) {
    GlHarness gl;
    ASSERT_TRUE(gl.Start(64, 64));
    std::string error;
    auto cube = CubeRenderTarget::Create(32, &error);
    ASSERT_TRUE(cube) << error;
    auto equirect = RenderTarget::Create(128, 64, &error);
    ASSERT_TRUE(equirect) << error;
    const std::vector<DrawItem> none;
    gl.renderer->BeginFrame(none, Dark({0, 0, 1}));
    gl.renderer->CaptureCube(*cube, {}, 0.1f, 10);
    gl.renderer->BeginFrame(none, Dark({1, 0, 0}));
    gl.renderer->CaptureCube(*cube, {}, 0.1f, 10, FaceBit(CubeFace::PosX) | FaceBit(CubeFace::PosY));
    gl.renderer->CubeToEquirect(*cube, *equirect);
    gl.renderer->SetTarget(equirect.get());
    Image img;
    gl.renderer->ReadPixels(img);
    EXPECT_TRUE(Near(At(img, 96, 32), Encode({1, 0, 0}), 2));  // +x redrawn
    EXPECT_TRUE(Near(At(img, 10, 0), Encode({1, 0, 0}), 2));   // +y redrawn
    EXPECT_TRUE(Near(At(img, 64, 32), Encode({0, 0, 1}), 2));  // +z kept
    EXPECT_TRUE(Near(At(img, 32, 32), Encode({0, 0, 1}), 2));  // -x kept
}

// Both ways of converting give the same picture: a lit scene with boxes in every direction,
// several across the seams between faces, at the cube's corners and at the poles, where a
// face turned, flipped or sampled without its neighbour shows as a large difference.
TEST(CubeCapture, TheConversionOnTheCpuMatchesTheShader) {
    GlHarness gl;
    ASSERT_TRUE(gl.Start(64, 64));
    MeshHandle box = gl.renderer->CreateMesh(MakeBox());
    std::string error;
    auto cube = CubeRenderTarget::Create(64, &error);
    ASSERT_TRUE(cube) << error;
    std::vector<DrawItem> items;
    const int count = 120;
    for (int i = 0; i < count; ++i) {
        // Spread evenly over the sphere, plus the corners and edges of the cube.
        const float y = 1 - 2 * (i + 0.5f) / count, r = std::sqrt(1 - y * y), a = 2.39996f * float(i);
        Vec3 dir = i < 8 ? Vec3{i & 1 ? 1.f : -1.f, i & 2 ? 1.f : -1.f, i & 4 ? 1.f : -1.f}
                 : i < 20 ? Vec3{i % 3 == 0 ? 0.f : 1.f, i % 3 == 1 ? 0.f : -1.f, i % 3 == 2 ? 0.f : 1.f}
                          : Vec3{r * std::cos(a), y, r * std::sin(a)};
        DrawItem item;
        item.mesh = box;
        item.material.baseColor = {0.2f + 0.8f * float(i % 5) / 4, 0.2f + 0.8f * float(i % 7) / 6, 0.2f + 0.8f * float(i % 3) / 2};
        item.position = Normalize(dir) * 6;
        item.rotation = FromEuler(float(i) * 17, float(i) * 29, 0);
        item.scale = Vec3{1, 1, 1} * 0.9f;
        items.push_back(item);
    }
    Environment environment;  // lit, shadowed, the default gradient behind
    gl.renderer->BeginFrame(items, environment);
    gl.renderer->CaptureCube(*cube, {0, 0, 0}, 0.1f, 50);

    auto convert = [&](Renderer::Conversion way) {
        gl.renderer->SetConversion(way);
        auto target = RenderTarget::Create(512, 256, &error);
        EXPECT_TRUE(target) << error;
        gl.renderer->CubeToEquirect(*cube, *target);
        gl.renderer->SetTarget(target.get());
        Image img;
        gl.renderer->ReadPixels(img);
        gl.renderer->SetTarget(nullptr);
        return img;
    };
    const Image shader = convert(Renderer::Conversion::Shader);
    const Image cpu = convert(Renderer::Conversion::Cpu);
    ASSERT_EQ(cpu.rgba.size(), shader.rgba.size());
    double sum = 0;
    int largest = 0;
    size_t where = 0;
    for (size_t k = 0; k < cpu.rgba.size(); ++k) {
        const int d = std::abs(int(cpu.rgba[k]) - int(shader.rgba[k]));
        sum += d;
        if (d > largest) largest = d, where = k / 4;
    }
    const double mean = sum / double(cpu.rgba.size());
    EXPECT_LE(mean, 0.25) << "levels of 255";
    EXPECT_LE(largest, 8) << "at pixel " << where % 512 << "," << where / 512;
}

// The CPU conversion leaves its picture in main memory: a read of part of it copies the
// right rows and columns, and drawing over part of the target keeps the rest of it.
TEST(CubeCapture, APictureConvertedOnTheCpuIsReadAndDrawnOverWhole) {
    GlHarness gl;
    ASSERT_TRUE(gl.Start(64, 64));
    MeshHandle box = gl.renderer->CreateMesh(MakeBox());
    std::string error;
    auto cube = CubeRenderTarget::Create(32, &error);
    ASSERT_TRUE(cube) << error;
    auto equirect = RenderTarget::Create(128, 64, &error);
    ASSERT_TRUE(equirect) << error;
    std::vector<DrawItem> items;
    for (int i = 0; i < 6; ++i) {
        DrawItem item;
        item.mesh = box;
        item.material = Glow({i % 2 ? 1.f : 0.2f, i % 3 ? 1.f : 0.3f, i < 3 ? 1.f : 0.1f});
        item.position = Vec3{float(i) - 2.5f, i % 2 ? 2.f : -2.f, 3};
        items.push_back(item);
    }
    gl.renderer->BeginFrame(items, Dark({0, 0, 1}));
    gl.renderer->CaptureCube(*cube, {}, 0.1f, 10);
    gl.renderer->SetConversion(Renderer::Conversion::Cpu);
    gl.renderer->SetTarget(equirect.get());

    // Read part of it before anything uploads it, then all of it through GL.
    gl.renderer->CubeToEquirect(*cube, *equirect);
    const PixelRect part{50, 20, 30, 25};
    const int row = 40;  // pixels from one row of `got` to the next
    std::vector<uint8_t> got(size_t(row) * size_t(part.height) * 4, 7);
    const PixelRect read = gl.renderer->ReadPixelsInto(part, got.data(), row);
    EXPECT_EQ(read.width, part.width);
    EXPECT_EQ(read.height, part.height);
    Image whole;
    gl.renderer->ReadPixels(whole);  // top row first
    int wrong = 0;
    for (int y = 0; y < part.height; ++y)
        for (int x = 0; x < row; ++x)
            for (int c = 0; c < 4; ++c) {
                const uint8_t g = got[(size_t(y) * row + size_t(x)) * 4 + size_t(c)];
                const size_t at = (size_t(whole.height - 1 - (part.y + y)) * size_t(whole.width) + size_t(part.x + x)) * 4;
                wrong += x < part.width ? g != whole.rgba[at + size_t(c)] : g != 7;
            }
    EXPECT_EQ(wrong, 0);

    // Converted again, then the left half drawn over in red: the right half stays as converted.
    gl.renderer->CubeToEquirect(*cube, *equirect);
    gl.renderer->BeginFrame({}, Dark({1, 0, 0}));
    View left;
    left.viewport = {0, 0, 0.5f, 1};
    gl.renderer->DrawView(left);
    Image drawn;
    gl.renderer->ReadPixels(drawn);
    gl.renderer->SetTarget(nullptr);
    EXPECT_TRUE(Near(At(drawn, 20, 10), Encode({1, 0, 0}), 2));
    EXPECT_TRUE(Near(At(drawn, 60, 50), Encode({1, 0, 0}), 2));
    size_t differ = 0;
    for (int y = 0; y < 64; ++y)
        for (int x = 64; x < 128; ++x)
            differ += !Near(At(drawn, x, y), At(whole, x, y), 0);
    EXPECT_EQ(differ, 0u);
}

}  // namespace
}  // namespace tp::render
