// The 2D overlay: pixel coordinates from the bottom-left, blending, text.
#include "platform/render/overlay.h"

#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>

#include "render_test_support.h"

namespace tp::render {
namespace {

using testing::At;
using testing::Dark;
using testing::GlHarness;
using testing::Near;

// Draws overlays and reads the pixels back, then tests font loading and UTF-8 decoding by their
// results alone. The fixture's frame holds no items and has a black background, so colour in the
// picture comes from the overlay. Overlay y counts up from the bottom while image rows count down
// from the top, so the drawing tests flip y before they look at a pixel. The damaged font cases
// start from a good font held in memory, mostly changing a few bytes found through its table
// directory.
class OverlayDraw : public ::testing::Test {
protected:
    // A fatal failure here keeps the test body from running, so Draw can rely on the renderer
    // being there.
    void SetUp() override { ASSERT_TRUE(gl.Start(160, 120)); }
    void TearDown() override { gl.Stop(); }

    Image Draw(const Overlay& overlay) {
        View cam;
        gl.renderer->BeginFrame({}, Dark({0, 0, 0}));
        gl.renderer->DrawView(cam);
        // Comes after the view so that it lies on top, and before the read-back so that the
        // picture contains it.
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
    // With 120 rows, 20 from the bottom is image row 99.
    auto row = [&](int yFromBottom) { return img.height - 1 - yFromBottom; };
    // Columns run from 10 to 10 + 30 - 1 = 39 and rows from 20 to 20 + 15 - 1 = 34. Column 9 and
    // row 35 are the first ones outside and must stay black.
    EXPECT_TRUE(Near(At(img, 10, row(20)), {255, 0, 0}, 1));
    EXPECT_TRUE(Near(At(img, 39, row(34)), {255, 0, 0}, 1));
    EXPECT_TRUE(Near(At(img, 9, row(20)), {0, 0, 0}, 1));
    EXPECT_TRUE(Near(At(img, 10, row(35)), {0, 0, 0}, 1));
    EXPECT_TRUE(Near(At(img, 130, row(100)), {0, 255, 0}, 1));
    // Half of 255 is about 128 for both green and blue. Blending linear values and encoding
    // afterwards would give about 188.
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
    // Six characters must take more room than one font size, which rules out an advance that stops
    // after the first glyph.
    EXPECT_GT(advance, size);
    Image img = Draw(o);
    int inside = 0, outside = 0;
    // Descent is taken as a positive distance below the baseline, hence the subtraction.
    const float top = baseline + font->Ascent(size), bottom = baseline - font->Descent(size);
    for (int y = 0; y < img.height; ++y)
        for (int px = 0; px < img.width; ++px) {
            float yUp = static_cast<float>(img.height - 1 - y);
            // The box is one pixel wider on each side, so ink that spills over by a rounded edge
            // still counts as inside.
            bool in = px >= x - 1 && px <= x + advance + 1 && yUp >= bottom - 1 && yUp <= top + 1;
            // Faint edge pixels of 100 or less are ignored; the condition picks which counter goes
            // up.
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

// Where a table of a TrueType file starts (its record in the table directory at `record`).
size_t TableRecord(const std::vector<unsigned char>& f, const char* tag) {
    // The table count is a 16-bit big-endian number at byte 4. Records follow the 12-byte header,
    // 16 bytes each, with the tag first and the table's file offset 8 bytes in, which is why
    // callers add 8.
    const size_t tables = size_t(f[4] << 8 | f[5]);
    for (size_t i = 0; i < tables; ++i)
        if (std::memcmp(f.data() + 12 + i * 16, tag, 4) == 0) return 12 + i * 16;
    // This does not stop the test: the caller goes on with record 0.
    ADD_FAILURE() << "no table " << tag;
    return 0;
}
uint32_t BigEndian32(const std::vector<unsigned char>& f, size_t at) {
    // Each high byte is widened before its shift, since a byte of 0x80 or more shifted by 24 would
    // not fit a signed int.
    return uint32_t(f[at]) << 24 | uint32_t(f[at + 1]) << 16 | uint32_t(f[at + 2]) << 8 | f[at + 3];
}
void PutBigEndian(std::vector<unsigned char>& f, size_t at, uint32_t v, int bytes) {
    // Writes the low bytes of v, highest first: 0xFFFE in two bytes shifts by 8, then 0, and
    // stores FF FE. The vector is not grown, so the range must already exist.
    for (int i = 0; i < bytes; ++i) f[at + size_t(i)] = (unsigned char)(v >> (8 * (bytes - 1 - i)));
}

// A damaged font file is an error naming the file, never a crash or a read outside it: stb
// trusts every offset and count in the file, so each of these used to read past its end.
TEST(Font, DamagedOrNonFontFilesAreErrorsNamingTheFile) {
    GlHarness gl;
    ASSERT_TRUE(gl.Start(16, 16));
    std::ifstream in(TP_TEST_FONT, std::ios::binary);
    const std::vector<unsigned char> font((std::istreambuf_iterator<char>(in)), {});
    // Also catches a font that could not be opened, which reads as empty. The cases below cut at
    // bytes 11 and 40 and overwrite up to byte 4096, so they need at least that much.
    ASSERT_GT(font.size(), 100000u);
    const size_t glyf = BigEndian32(font, TableRecord(font, "glyf") + 8);
    const size_t maxp = BigEndian32(font, TableRecord(font, "maxp") + 8);
    const size_t cmap = BigEndian32(font, TableRecord(font, "cmap") + 8);

    // Each case damages its own copy. The copy keeps its size and layout, so offsets found in the
    // good font hold in it too.
    auto changed = [&](std::function<void(std::vector<unsigned char>&)> change) {
        std::vector<unsigned char> f = font;
        change(f);
        return f;
    };
    struct Case {
        const char* name;
        std::vector<unsigned char> bytes;
        // A piece of the message that tells this failure from the others.
        const char* reason;
    };
    // The cut at 40 bytes falls in the second directory record, which spans bytes 28 to 43.
    const std::vector<Case> cases = {
        {"empty", {}, "empty"},
        {"eleven bytes", std::vector<unsigned char>(font.begin(), font.begin() + 11), "truncated"},
        {"cut in half", std::vector<unsigned char>(font.begin(), font.begin() + long(font.size() / 2)), "truncated"},
        {"cut inside the directory", std::vector<unsigned char>(font.begin(), font.begin() + 40), "truncated"},
        {"a table placed past the end", changed([&](auto& f) { PutBigEndian(f, TableRecord(f, "glyf") + 8, 0xFFFFFF00u, 4); }),
         "past the end"},
        {"an outline with 32767 contours", changed([&](auto& f) { PutBigEndian(f, glyf, 0x7FFF, 2); }), "glyph 0"},
        {"more glyphs than the index holds", changed([&](auto& f) { PutBigEndian(f, maxp + 4, 0xFFFF, 2); }), "glyph count"},
        {"a character map longer than its table", changed([&](auto& f) {
             const size_t maps = size_t(f[cmap + 2] << 8 | f[cmap + 3]);
             // Every subtable of format 4 or 12 is damaged, so the result does not depend on which
             // one the loader picks. Subtable offsets count from the start of cmap, not of the
             // file.
             for (size_t i = 0; i < maps; ++i) {
                 const size_t sub = cmap + BigEndian32(f, cmap + 4 + i * 8 + 4);
                 // The field holds twice the segment count, so 0xFFFE claims 32767 segments.
                 if (f[sub] == 0 && f[sub + 1] == 4) PutBigEndian(f, sub + 6, 0xFFFE, 2);        // segments
                 if (f[sub] == 0 && f[sub + 1] == 12) PutBigEndian(f, sub + 12, 0x10000000u, 4);  // groups
             }
         }), "character map"},
        {"a composite glyph made of itself", changed([&](auto& f) {
             // The first composite glyph's first part becomes the glyph itself.
             const size_t head = BigEndian32(f, TableRecord(f, "head") + 8);
             const size_t loca = BigEndian32(f, TableRecord(f, "loca") + 8);
             // Byte 51 is the low half of the 16-bit offset format: 1 means 32-bit offsets,
             // otherwise 16-bit ones stored halved. A stored 291 then means byte 582.
             const bool longOffsets = f[head + 51] == 1;
             const size_t glyphs = size_t(f[maxp + 4] << 8 | f[maxp + 5]);
             auto start = [&](size_t g) {
                 return longOffsets ? size_t(BigEndian32(f, loca + g * 4)) : size_t(f[loca + g * 2] << 8 | f[loca + g * 2 + 1]) * 2;
             };
             for (size_t g = 0; g < glyphs; ++g) {
                 const size_t at = glyf + start(g);
                 // Equal neighbouring offsets mean a glyph without data, whose bytes would belong
                 // to the next glyph, so the length is tested first.
                 if (start(g + 1) > start(g) && (f[at] & 0x80)) {  // a negative contour count
                     // The glyph header takes 10 bytes and the part's flags 2, which puts the
                     // part's glyph index at byte 12.
                     PutBigEndian(f, at + 12, uint32_t(g), 2);
                     return;
                 }
             }
             ADD_FAILURE() << "no composite glyph";
         }), "cycle"},
        {"text", {'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd', '!', '\n'}, "not a TrueType font"},
        {"a header and noise", changed([&](auto& f) {
             // The first 12 bytes stay, so the file still looks like a font with the same table
             // count. The cast keeps the low byte: i = 12 gives 1579, stored as 43.
             for (size_t i = 12; i < 4096; ++i) f[i] = (unsigned char)(i * 131 + 7);
         }), ""},
    };
    const std::string dir = ::testing::TempDir() + "tp_font_test";
    std::filesystem::create_directories(dir);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir + "/damaged.ttf";
        // The temporary stream closes at the end of the statement, so the bytes are on disk before
        // the load. Opening it truncates what the case before wrote.
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(c.bytes.data()), long(c.bytes.size()));
        std::string error;
        EXPECT_FALSE(Font::Load(path, &error));
        EXPECT_NE(error.find("'" + path + "'"), std::string::npos) << error;
        EXPECT_NE(error.find(c.reason), std::string::npos) << error;
    }
    // Not files at all: refused without reading (a FIFO would block, /dev/zero never end).
    ASSERT_EQ(::mkfifo((dir + "/fifo.ttf").c_str(), 0600), 0);
    for (const std::string& path : {dir, dir + "/fifo.ttf", std::string("/dev/zero")}) {
        SCOPED_TRACE(path);
        std::string error;
        EXPECT_FALSE(Font::Load(path, &error));
        EXPECT_NE(error.find("'" + path + "': not a regular file"), std::string::npos) << error;
    }
    std::filesystem::remove_all(dir);
    std::string error;
    // The undamaged font still loads, so the refusals above come from the damage and leave nothing
    // behind that blocks a later load.
    EXPECT_TRUE(Font::Load(TP_TEST_FONT, &error)) << error;
}

TEST(Utf8, DecodesAndReplacesMalformedSequences) {
    struct Case {
        std::string text;
        std::vector<uint32_t> codepoints;
    };
    // The three-byte case joins the payload bits 2, 2 and 0x2C as 0x2000 + 0x80 + 0x2C = 0x20AC.
    const Case cases[] = {
        {"A\xC3\xA9", {'A', 0xE9}},
        {"\xE2\x82\xAC", {0x20AC}},
        {"\xF0\x9F\x8E\xB9", {0x1F3B9}},
        {"\xC3", {0xFFFD}},          // truncated
        {"\xFFx", {0xFFFD, 'x'}},    // invalid lead byte
    };
    for (const Case& c : cases) {
        std::vector<uint32_t> got;
        // NextCodepoint moves i itself, so it must consume at least one byte even of malformed
        // text or the loop would not end. After the bad byte FF, the x must still come out as its
        // own character.
        for (size_t i = 0; i < c.text.size();) got.push_back(NextCodepoint(c.text, i));
        EXPECT_EQ(got, c.codepoints) << c.text;
    }
}

}  // namespace
}  // namespace tp::render
