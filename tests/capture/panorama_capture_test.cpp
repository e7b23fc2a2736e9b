// The panorama capture end to end on the offscreen renderer: the component, the graphics
// device over the real renderer, JPEG encoding and the file write. Files are decoded with
// plain libjpeg.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>

#include "app/app.h"
#include "app/options.h"
#include "app/scene_drawing.h"
#include "app/scene_graphics.h"
#include "capture/panorama_capture.h"
#include "support/temp_dir.h"
#include "jpeg_reader.h"
#include "platform/input/scripted_input.h"
#include "platform/io/jpeg.h"
#include "platform/log/log.h"
#include "platform/scene/camera.h"
#include "platform/scene/mesh_renderer.h"
#include "platform/scene/runtime.h"
#include "platform/scene/scene.h"
#include "platform/render/render_test_support.h"

namespace fs = std::filesystem;

namespace tp::capture {
namespace {

using testing::DecodedJpeg;
using testing::DecodeJpeg;
using testing::JpegQualityOf;

// Returns the file's bytes unchanged. A file that cannot be opened yields an empty string rather
// than an error, so callers that compare contents first check that they got some.
std::string Slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

using tp::testing::TempDir;

// Six walls of a box room around the capture point; half extents differ so that the cube
// faces' edges (|x| = |y| and so on) cross the middle of walls, where a seam would show.
constexpr Vec3 kRoomHalf{5, 4, 6};
// One wall of the room, facing the capture point along a single axis. The colour is linear and is
// encoded to sRGB before it is compared with file pixels.
struct Wall {
    const char* name;
    int axis;   // 0 x, 1 y, 2 z
    float sign;
    Vec3 color;
};
// The order is relied on elsewhere: the entry for an axis is axis * 2, plus 1 for the negative
// side. So entry 2 is the +y wall, 3 is -y and 4 is +z. The colours are all different, and none is
// the white of the background.
constexpr Wall kWalls[6] = {
    {"+x", 0, 1, {1, 0, 0}}, {"-x", 0, -1, {0, 1, 0}}, {"+y", 1, 1, {0, 0, 1}},
    {"-y", 1, -1, {1, 1, 0}}, {"+z", 2, 1, {1, 0, 1}}, {"-z", 2, -1, {0, 1, 1}},
};

float Component(Vec3 v, int axis) { return axis == 0 ? v.x : axis == 1 ? v.y : v.z; }

// The world direction pixel (x, y) of a W x H picture looks along (centre +z, top +y,
// longitude growing toward +x).
Vec3 DirectionOf(int x, int y, int w, int h) {
    // The half pixel added below aims at the pixel's centre. In a 1024 x 512 picture x = 512 gives
    // a longitude of about 0.003 radians, just right of +z, and y = 0 gives a latitude a quarter
    // of a row's double step short of the pole, that is half a row.
    const float pi = 3.14159265f;
    float lon = ((float(x) + 0.5f) / float(w) - 0.5f) * 2 * pi;
    float lat = (0.5f - (float(y) + 0.5f) / float(h)) * pi;
    return {std::cos(lat) * std::sin(lon), std::sin(lat), std::cos(lat) * std::cos(lon)};
}

// A runtime with the real renderer behind its graphics device and one capture set up.
struct CaptureRig {
    // Members are destroyed in reverse order, so the drawing and the graphics device go before the
    // renderer they are built on. Keep the harness first.
    testing::GlHarness gl;
    Runtime rt;
    std::unique_ptr<app::SceneDrawing> drawing;
    std::unique_ptr<app::SceneGraphics> graphics;
    CaptureLogSink log;
    TempDir dir;
    // Held here because the runtime is given a pointer to it, which has to stay valid for as long
    // as frames run with that source.
    std::optional<ScriptedInput> script;
    Scene* scene = nullptr;
    PanaromaCapture* capture = nullptr;
    Camera* camera = nullptr;
    CubeTarget* cube = nullptr;
    ImageTarget* picture = nullptr;
    // In the order of kWalls, so a test can recolour one wall between frames; index 4 is the +z
    // wall in the middle of the picture.
    MeshRenderer* walls[6] = {};
    const Vec3 origin{0.5f, -0.25f, 1};  // off the world origin

    // Builds the room, the camera and the capture with its three references set. It returns false
    // only when the GL harness does not start, and the rig is then unusable, so tests assert on
    // the result. No frame is run here.
    bool Start(int width = 512, int height = 256, int faceSize = 128) {
        if (!gl.Start(64, 64)) return false;
        drawing = std::make_unique<app::SceneDrawing>(*gl.renderer);
        drawing->environment = testing::Dark({1, 1, 1});  // white shows through any gap
        graphics = std::make_unique<app::SceneGraphics>(*gl.renderer, *drawing);
        rt.SetGraphics(graphics.get());
        rt.log().AddSink(&log);
        rt.storage().SetDataFolder(dir.str());
        RegisterCaptureComponents(rt.registry());
        scene = &rt.NewScene("Capture");

        const float t = 0.2f;  // wall thickness; walls overlap at the corners
        for (int i = 0; i < 6; ++i) {
            const Wall& w = kWalls[i];
            SceneObject& o = scene->CreateObject(std::string("Wall ") + w.name);
            Vec3 half = kRoomHalf + Vec3{t, t, t};
            // Each wall is a slab, t thick on its own axis and reaching t past the room on the
            // other two. Its centre sits half a thickness outside, so the inner face lies exactly
            // on kRoomHalf: the +x wall is centred at 5.1 and starts at 5.0. The overlap keeps the
            // white background out of the corners.
            Vec3 size = half * 2, center;
            (w.axis == 0 ? size.x : w.axis == 1 ? size.y : size.z) = t;
            (w.axis == 0 ? center.x : w.axis == 1 ? center.y : center.z) =
                w.sign * (Component(kRoomHalf, w.axis) + t / 2);
            o.SetPosition(origin + center);
            MeshRenderer& mr = o.AddComponent<MeshRenderer>();
            mr.size = size;
            // With no diffuse or specular colour the wall shows only its emissive colour, so every
            // pixel of it has one known value whatever the lighting.
            mr.color = {0, 0, 0};
            mr.specular = 0;
            mr.emissive = w.color;
            walls[i] = &mr;
        }
        SceneObject& camObject = scene->CreateObject("Capture Camera");
        camObject.SetPosition(origin);
        camObject.SetRotation(FromEuler(20, 35, 0));  // the picture stays aligned with the world
        camera = &camObject.AddComponent<Camera>();
        camera->nearClip = 0.1f;
        camera->farClip = 50;
        cube = &scene->CreateObject("Cube").AddComponent<CubeTarget>();
        cube->faceSize = faceSize;
        picture = &scene->CreateObject("Picture").AddComponent<ImageTarget>();
        picture->width = width;
        picture->height = height;
        capture = &scene->CreateObject("Panorama").AddComponent<PanaromaCapture>();
        capture->targetCamera = Ref<Camera>(camera);
        capture->cubemapleft = Ref<CubeTarget>(cube);
        capture->equirectRT = Ref<ImageTarget>(picture);
        return true;
    }
    // The sink is declared after the runtime and is therefore destroyed before it, so it has to be
    // taken off the runtime's log first.
    ~CaptureRig() { rt.log().RemoveSink(&log); }

    std::string File() const { return dir.str() + "/Panorama2.jpg"; }
    // Frames with Space held (scripted, from the next frame on).
    void HoldSpace(int frames) {
        // With frameIndex() at 9 and two frames asked for, the script reads "10 key down" and "12
        // key up": frames 10 and 11 are held and frame 12 is the release.
        const int first = rt.frameIndex() + 1;  // script frames count from the runtime's first
        script = ScriptedInput::FromText(std::to_string(first) + " key down Space\n" +
                                         std::to_string(first + frames) + " key up Space\n");
        rt.SetInputSource(&*script);
        for (int i = 0; i < frames; ++i) rt.RunFrame(1.0f / 60);
        rt.RunFrame(1.0f / 60);  // released: nothing more
        rt.SetInputSource(nullptr);
    }
    // Number of file writes since the previous call, summed over all paths. Taking the list also
    // empties it, so a test calls this once to discard earlier writes and again to count new ones.
    int Writes() {
        int n = 0;
        for (auto& [path, count] : rt.storage().TakeWritten()) n += count;
        return n;
    }
};

TEST(PanoramaCapture, SixWallsLandInTheirDirectionsWithoutSeams) {
    CaptureRig rig;
    ASSERT_TRUE(rig.Start(1024, 512, 256));
    rig.HoldSpace(1);
    DecodedJpeg img;
    std::string error;
    ASSERT_TRUE(DecodeJpeg(rig.File(), img, &error)) << error;
    ASSERT_EQ(img.components, 3);
    const int w = img.width, h = img.height;
    // Compares each channel separately with the wall's colour after sRGB encoding, since the file
    // holds encoded values.
    auto near = [](const unsigned char* p, Vec3 c, int tol) {
        Vec3 e{float(testing::EncodeSrgb(c.x)), float(testing::EncodeSrgb(c.y)),
               float(testing::EncodeSrgb(c.z))};
        return std::abs(p[0] - e.x) <= tol && std::abs(p[1] - e.y) <= tol && std::abs(p[2] - e.z) <= tol;
    };
    const int tol = 24;  // JPEG at quality 75 on flat saturated colour

    // The six directions and the two poles.
    for (const Wall& wall : kWalls) {
        // Runs the mapping of DirectionOf backwards, from a direction to a pixel. For +x the
        // longitude is a quarter turn, so x = (0.25 + 0.5) * 1024 = 768. For +y and -y both atan2
        // arguments are 0, which gives the middle column.
        Vec3 d;
        (wall.axis == 0 ? d.x : wall.axis == 1 ? d.y : d.z) = wall.sign;
        float lon = std::atan2(d.x, d.z), lat = std::asin(d.y);
        // Longitude pi and latitude -pi/2 map to w and h, one past the last pixel, so both results
        // are clamped.
        int x = std::min(w - 1, int((lon / (2 * 3.14159265f) + 0.5f) * float(w)));
        int y = std::min(h - 1, int((0.5f - lat / 3.14159265f) * float(h)));
        if (wall.axis == 2 && wall.sign < 0) {  // -z at the left and right edges
            EXPECT_TRUE(near(img.Pixel(w - 3, y), wall.color, tol)) << "-z at the right edge";
            x = 2;
        }
        EXPECT_TRUE(near(img.Pixel(x, y), wall.color, tol)) << wall.name << " at " << x << "," << y;
    }
    // The outermost rows lie half a row from the poles, about 0.18 degrees, so their whole width
    // has to show one wall. A step of 7 falls on changing columns within JPEG's 8-pixel blocks.
    for (int x = 0; x < w; x += 7) {
        EXPECT_TRUE(near(img.Pixel(x, 0), kWalls[2].color, tol)) << "top row (+y pole) at " << x;
        EXPECT_TRUE(near(img.Pixel(x, h - 1), kWalls[3].color, tol)) << "bottom row (-y pole) at " << x;
    }

    // Every pixel clear of a wall boundary shows its wall; the cube faces' edges run through
    // the walls, so a seam there is a pixel that does not.
    int wrong = 0, wrongAtFaceEdges = 0, faceEdgePixels = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            Vec3 d = DirectionOf(x, y, w, h);
            // A ray from the room's centre hits the wall with the largest ratio of direction to
            // half extent. For d = (0.6, 0, 0.8) the ratios are 0.12, 0 and 0.133, so it hits +z.
            // The runner-up is 10% smaller, which is outside the 8% margin below, and the pixel is
            // checked.
            float s[3] = {std::fabs(d.x) / kRoomHalf.x, std::fabs(d.y) / kRoomHalf.y, std::fabs(d.z) / kRoomHalf.z};
            int a = s[0] >= s[1] && s[0] >= s[2] ? 0 : (s[1] >= s[2] ? 1 : 2);
            float second = std::max(s[(a + 1) % 3], s[(a + 2) % 3]);
            if ((s[a] - second) / s[a] < 0.08f) continue;  // near a wall corner: JPEG blends there
            const Wall& wall = kWalls[a * 2 + (Component(d, a) > 0 ? 0 : 1)];
            // Cube faces meet where the two largest components are equal. Those directions stay
            // clear of the margin above because the half extents differ: for |x| = |z| the ratios
            // are 1/5 and 1/6 of the same length, 17% apart. With a cubic room every such pixel
            // would be skipped.
            float m[3] = {std::fabs(d.x), std::fabs(d.y), std::fabs(d.z)};
            std::sort(m, m + 3);
            bool faceEdge = (m[2] - m[1]) < 0.02f;
            faceEdgePixels += faceEdge;
            // A seam would be a line of another colour (a neighbour face, the background);
            // JPEG rings by up to about 30 near the corners where three walls meet.
            if (!near(img.Pixel(x, y), wall.color, 40)) {
                ++wrong;
                wrongAtFaceEdges += faceEdge;
            }
        }
    // Guards the two checks below: if no pixel counted as a face edge, they would pass without
    // having tested a seam.
    EXPECT_GT(faceEdgePixels, 1000);
    EXPECT_EQ(wrongAtFaceEdges, 0);
    EXPECT_EQ(wrong, 0);
}

TEST(PanoramaCapture, FileHasTheTargetsSizeAndPanoramaMetadata) {
    // The second size has an odd width and is not exactly 2:1, so the metadata has to follow the
    // target rather than an assumed shape.
    const std::pair<int, int> sizes[] = {{640, 320}, {301, 150}};
    for (auto [width, height] : sizes) {
        SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height));
        CaptureRig rig;
        ASSERT_TRUE(rig.Start(width, height, 64));
        rig.HoldSpace(1);
        DecodedJpeg img;
        std::string error;
        ASSERT_TRUE(DecodeJpeg(rig.File(), img, &error)) << error;
        EXPECT_EQ(img.width, width);
        EXPECT_EQ(img.height, height);
        EXPECT_EQ(JpegQualityOf(img), 75);
        ASSERT_EQ(img.app1.size(), 1u);
        const std::string& xmp = img.app1[0];
        // Searching backwards from position 0 can match only at the start, so this tests for a
        // prefix.
        EXPECT_EQ(xmp.rfind("http://ns.adobe.com/xap/1.0/", 0), 0u);
        // The closing "<" pins the whole value: without it a width of 640 would also match 6400.
        for (const std::string& field : std::vector<std::string>{"<GPano:ProjectionType>equirectangular<", "<GPano:UsePanoramaViewer>True<",
                                  "<GPano:FullPanoWidthPixels>" + std::to_string(width) + "<",
                                  "<GPano:FullPanoHeightPixels>" + std::to_string(height) + "<",
                                  "<GPano:CroppedAreaImageWidthPixels>" + std::to_string(width) + "<",
                                  "<GPano:CroppedAreaImageHeightPixels>" + std::to_string(height) + "<"})
            EXPECT_NE(xmp.find(field), std::string::npos) << field;
    }
}

// A picture encoded in strips on several threads decodes to exactly the pixels of the same
// picture encoded in one piece: strips of whole MCU rows, a shorter last one, widths that
// end inside an MCU, a restart count past RST7.
TEST(PanoramaCapture, AJpegEncodedInStripsDecodesAsOneEncodedWhole) {
    // The thread count applies to the second encoding only; the first uses one thread and serves
    // as the reference.
    struct Case {
        int width, height, threads;
    };
    const Case cases[] = {{640, 320, 2}, {301, 300, 2}, {250, 1000, 7}, {64, 2048, 8}};
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " on " + std::to_string(c.threads));
        CpuTexture texture(c.width, c.height, PixelFormat::Rgba8, false, true);
        for (int y = 0; y < c.height; ++y)
            for (int x = 0; x < c.width; ++x) {
                uint8_t* p = texture.Pixel(x, y);
                // Each channel follows a different pattern and wraps modulo 256 (x = 100, y = 10
                // gives 310, stored as 54), so a strip that is shifted or decoded from the wrong
                // state changes the pixels.
                p[0] = uint8_t(x * 3 + y), p[1] = uint8_t((x * y) >> 3), p[2] = uint8_t(y * 5 ^ x), p[3] = 255;
            }
        DecodedJpeg decoded[2];
        for (int k = 0; k < 2; ++k) {
            JpegOptions options;
            options.panorama = true;
            options.threads = k == 0 ? 1 : c.threads;
            const std::vector<uint8_t> bytes = EncodeJpeg(texture, 75, options);
            const std::string path = dir / ("p" + std::to_string(k) + ".jpg");
            // The stream is a temporary, closed at the end of this statement, so the bytes are on
            // file before the decoder opens it.
            std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
            std::string error;
            ASSERT_TRUE(DecodeJpeg(path, decoded[k], &error)) << error;
        }
        EXPECT_EQ(decoded[1].width, c.width);
        EXPECT_EQ(decoded[1].height, c.height);
        EXPECT_EQ(JpegQualityOf(decoded[1]), 75);
        EXPECT_EQ(decoded[1].app1.size(), 1u);
        EXPECT_TRUE(decoded[1].rgb == decoded[0].rgb);
    }
}

// The real graphics device, with every pixel it reads back made fully transparent: what a
// target cleared to a transparent colour would hand the capture.
class TransparentReadBack final : public Graphics {
public:
    // Keeps only a reference, so the real device must outlive this wrapper. Rendering and target
    // changes are passed straight on; only the read-back differs.
    explicit TransparentReadBack(Graphics& real) : real_(real) {}
    bool RenderToCube(const Camera& c, CubeTarget& cube, int faces) override { return real_.RenderToCube(c, cube, faces); }
    void CubeToEquirect(CubeTarget& cube, ImageTarget& t, EquirectLayout l) override { real_.CubeToEquirect(cube, t, l); }
    void SetActiveTarget(ImageTarget* t) override { real_.SetActiveTarget(t); }
    ImageTarget* ActiveTarget() const override { return real_.ActiveTarget(); }
    void ReadPixels(PixelArea area, CpuTexture& texture, int x, int y, bool recomputeMips) override {
        // Mips are held back here and built after the alpha is cleared, otherwise the smaller
        // levels would keep the old alpha. The loop clears the whole texture, not just the area
        // read.
        real_.ReadPixels(area, texture, x, y, false);
        for (int py = 0; py < texture.height(); ++py)
            for (int px = 0; px < texture.width(); ++px) texture.Pixel(px, py)[3] = 0;
        if (recomputeMips) texture.RecomputeMips();
    }

private:
    Graphics& real_;
};

TEST(PanoramaCapture, TransparentPixelsKeepTheirColourInTheFile) {
    CaptureRig rig;
    ASSERT_TRUE(rig.Start(256, 128, 64));
    rig.HoldSpace(1);
    DecodedJpeg opaque;
    std::string error;
    ASSERT_TRUE(DecodeJpeg(rig.File(), opaque, &error)) << error;

    TransparentReadBack transparent(*rig.graphics);
    rig.rt.SetGraphics(&transparent);
    rig.HoldSpace(1);
    // The wrapper is local to this test and is destroyed before the rig, so the runtime gets the
    // real device back first.
    rig.rt.SetGraphics(rig.graphics.get());
    DecodedJpeg img;
    ASSERT_TRUE(DecodeJpeg(rig.File(), img, &error)) << error;
    ASSERT_EQ(img.components, 3);
    ASSERT_EQ(img.rgb.size(), opaque.rgb.size());
    // The largest difference in any channel of any pixel. One step is left for rounding; colour
    // multiplied by or blended with an alpha of 0 would be off by far more.
    int worst = 0;
    for (size_t i = 0; i < img.rgb.size(); ++i) worst = std::max(worst, std::abs(int(img.rgb[i]) - int(opaque.rgb[i])));
    EXPECT_LE(worst, 1) << "alpha reached the colour in the file";
}

TEST(PanoramaCapture, ActiveTargetIsNoneAfterACaptureWhateverWasActive) {
    CaptureRig rig;
    ASSERT_TRUE(rig.Start(128, 64, 32));
    ImageTarget& other = rig.scene->CreateObject("Other").AddComponent<ImageTarget>();
    rig.graphics->SetActiveTarget(&other);
    ASSERT_EQ(rig.graphics->ActiveTarget(), &other);
    rig.HoldSpace(1);
    EXPECT_EQ(rig.graphics->ActiveTarget(), nullptr);
    // Checked on the renderer as well, so that the device's own record and the real binding are
    // both seen to be reset.
    EXPECT_EQ(rig.gl.renderer->Target(), nullptr);
    EXPECT_TRUE(fs::exists(rig.File()));
}

TEST(PanoramaCapture, EachHeldFrameWritesAndTheFileHoldsTheLast) {
    CaptureRig rig;
    ASSERT_TRUE(rig.Start(128, 64, 32));
    // The +z wall changes colour every frame: red, green, then blue in the third.
    const Vec3 colours[3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    // Written out instead of using HoldSpace, because the wall has to change colour between held
    // frames. Frames 0 to 2 are held and frame 3 is the release.
    rig.script = ScriptedInput::FromText("0 key down Space\n3 key up Space\n");  // the rig's first frames
    rig.rt.SetInputSource(&*rig.script);
    for (int i = 0; i < 3; ++i) {
        rig.walls[4]->emissive = colours[i];
        rig.rt.RunFrame(1.0f / 60);
        EXPECT_EQ(rig.Writes(), 1) << "frame " << i;
    }
    std::string third = Slurp(rig.File());
    // A fourth colour, so that a write on the released frame would change the file.
    rig.walls[4]->emissive = {1, 1, 1};
    rig.rt.RunFrame(1.0f / 60);  // released
    EXPECT_EQ(rig.Writes(), 0);
    EXPECT_TRUE(Slurp(rig.File()) == third) << "a frame without the key wrote";
    DecodedJpeg img;
    std::string error;
    ASSERT_TRUE(DecodeJpeg(rig.File(), img, &error)) << error;
    // In a 128 x 64 picture this pixel lies about 1.4 degrees right of and below the centre, well
    // inside the +z wall.
    const unsigned char* centre = img.Pixel(64, 32);  // looks along +z
    EXPECT_LT(centre[0], 30);
    EXPECT_LT(centre[1], 30);
    EXPECT_GT(centre[2], 220);
    EXPECT_EQ(std::distance(fs::directory_iterator(rig.dir.path), {}), 1) << "no temporary file left";
}

// An on-screen button stands in for the key: its hold is laid over the keyboard's, and
// neither one's release ends the other's hold.
TEST(PanoramaCapture, KeyHeldByAStandInCapturesLikeTheKeyboard) {
    CaptureRig rig;
    ASSERT_TRUE(rig.Start(128, 64, 32));
    const int b = rig.rt.frameIndex() + 1;
    auto at = [&](int f) { return std::to_string(b + f); };
    rig.script = ScriptedInput::FromText(at(0) + " key down Space\n" + at(2) + " key up Space\n" + at(5) +
                                         " key down Space\n" + at(7) + " key up Space\n");
    rig.rt.SetInputSource(&*rig.script);
    const bool standIn[] = {false, true, true, false, true, true, false, false};
    const bool held[] = {true, true, true, false, true, true, true, false};
    for (int f = 0; f < 8; ++f) {
        rig.rt.SetKeyHeldExternally(Key::Space, standIn[f]);
        rig.rt.RunFrame(1.0f / 60);
        EXPECT_EQ(rig.rt.input().IsKeyHeld(Key::Space), held[f]) << "frame " << f;
        EXPECT_EQ(rig.Writes(), held[f] ? 1 : 0) << "frame " << f;
    }
    // Without an input source at all.
    rig.rt.SetInputSource(nullptr);
    rig.rt.SetKeyHeldExternally(Key::Space, true);
    rig.rt.RunFrame(1.0f / 60);
    EXPECT_EQ(rig.Writes(), 1);
    rig.rt.SetKeyHeldExternally(Key::Space, false);
    rig.rt.RunFrame(1.0f / 60);
    EXPECT_EQ(rig.Writes(), 0);
}

TEST(PanoramaCapture, DataFolderIsJoinedAsGiven) {
    CaptureRig rig;
    ASSERT_TRUE(rig.Start(128, 64, 32));
    rig.rt.storage().SetDataFolder(rig.dir.str() + "/");
    rig.HoldSpace(1);
    auto written = rig.rt.storage().TakeWritten();
    ASSERT_EQ(written.size(), 1u);
    // The trailing slash is kept and another is added. The file system treats the double slash as
    // one, so File() still finds the picture.
    EXPECT_EQ(written[0].first, rig.dir.str() + "//Panorama2.jpg");
    EXPECT_TRUE(fs::exists(rig.File()));
}

TEST(PanoramaCapture, FailuresKeepTheEarlierFileAndTheAppRuns) {
    struct Case {
        const char* name;
        std::function<void(CaptureRig&)> breakIt;
        const char* logged;  // part of the error line
    };
    const Case cases[] = {
        {"no targetCamera", [](CaptureRig& r) { r.capture->targetCamera = nullptr; }, "missing reference in PanaromaCapture.HandleFrame on object 'Panorama': no Camera"},
        {"no cubemapleft", [](CaptureRig& r) { r.capture->cubemapleft = nullptr; }, "missing reference in PanaromaCapture.HandleFrame on object 'Panorama': no CubeTarget"},
        {"no equirectRT", [](CaptureRig& r) { r.capture->equirectRT = nullptr; }, "missing reference in PanaromaCapture.HandleFrame on object 'Panorama': no ImageTarget"},
        {"missing data folder", [](CaptureRig& r) { r.rt.storage().SetDataFolder(r.dir.str() + "/gone"); },
         "PanaromaCapture.HandleFrame on object 'Panorama': cannot write '"},
        {"data folder is a file", [](CaptureRig& r) {
             std::ofstream(r.dir.str() + "/file") << "x";
             r.rt.storage().SetDataFolder(r.dir.str() + "/file");
         }, "Not a directory"},
        {"unknown picture format", [](CaptureRig& r) { r.picture->format = "rgb565"; },
         "PanaromaCapture.HandleFrame on object 'Panorama': ImageTarget on 'Picture': unknown format 'rgb565'"},
        {"cube too big", [](CaptureRig& r) { r.cube->faceSize = 1 << 20; },
         "CubeTarget on 'Cube': cube face size 1048576 is outside 1.."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CaptureRig rig;
        ASSERT_TRUE(rig.Start(128, 64, 32));
        rig.HoldSpace(1);
        const std::string before = Slurp(rig.File());
        ASSERT_FALSE(before.empty());
        // Discards the count of the good capture, so the zero expected below covers only the
        // broken frames.
        rig.Writes();
        rig.log.Clear();
        rig.walls[4]->emissive = {1, 1, 1};  // a capture now would differ
        c.breakIt(rig);
        rig.HoldSpace(2);
        EXPECT_EQ(rig.Writes(), 0);
        EXPECT_TRUE(Slurp(rig.File()) == before) << "the earlier file changed";
        // HoldSpace(2) runs three frames, but the last one is the release, which attempts no
        // capture and logs nothing.
        EXPECT_EQ(rig.log.ErrorCount(), 2u) << "one error line a frame";
        bool found = false;
        for (auto& line : rig.log.lines) found |= line.error && line.text.find(c.logged) != std::string::npos;
        EXPECT_TRUE(found) << "no error line with: " << c.logged;
        EXPECT_EQ(rig.graphics->ActiveTarget(), nullptr);
        // Two entries allow for the extra file that the "data folder is a file" case makes beside
        // the picture.
        size_t entries = std::distance(fs::directory_iterator(rig.dir.path), {});
        EXPECT_LE(entries, 2u) << "no temporary file left";
        // Still running: the next frame with everything in place captures again.
        rig.capture->targetCamera = Ref<Camera>(rig.camera);
        // Everything a case may have broken is put back, whichever case ran. The +z wall stays
        // white, so the new file must differ from the earlier one.
        rig.capture->cubemapleft = Ref<CubeTarget>(rig.cube);
        rig.capture->equirectRT = Ref<ImageTarget>(rig.picture);
        rig.rt.storage().SetDataFolder(rig.dir.str());
        rig.picture->format = rig.cube->format = "rgba8";
        rig.cube->faceSize = 32;
        rig.HoldSpace(1);
        EXPECT_EQ(rig.Writes(), 1);
        EXPECT_TRUE(Slurp(rig.File()) != before) << "no new capture";
    }
}

TEST(PanoramaCapture, AppReportsWhereTheHeldRunWrote) {
    TempDir dir;
    // Frames 2, 3 and 4 are held, which is the count of three in the expected log line. The run
    // goes on to eight frames, so the hold ends before the run does.
    std::ofstream(dir.str() + "/hold.txt") << "2 key down Space\n5 key up Space\n";
    app::Options o;
    o.headless = true;
    o.width = 320;
    o.height = 180;
    o.scene = "PlayScene";
    o.scriptPath = dir.str() + "/hold.txt";
    o.frames = 8;
    o.dataDir = dir.str() + "/data";
    o.logPath = dir.str() + "/log.txt";
    ASSERT_EQ(app::Run(o), 0);
    std::string log = Slurp(o.logPath);
    EXPECT_NE(log.find("wrote " + o.dataDir + "/Panorama2.jpg (3 frames in a row)\n"), std::string::npos) << log;
    DecodedJpeg img;
    std::string error;
    ASSERT_TRUE(DecodeJpeg(o.dataDir + "/Panorama2.jpg", img, &error)) << error;
    // The picture's size comes from the scene's target and not from the 320 x 180 window.
    EXPECT_EQ(img.width, 2048);
    EXPECT_EQ(img.height, 1024);
}

}  // namespace
}  // namespace tp::capture
