/*
 * Bakes a TrueType font into a single atlas texture and builds the vertices for rectangles and
 * text laid over a frame. Font::Load checks, bakes and uploads the font. Measure and AddText both
 * step through the text with NextCodepoint and GlyphFor, so they treat malformed or unsupported
 * characters alike. Overlay makes no GL calls: it stores quads in call order and groups neighbours
 * with the same texture into batches. A batch holds just the texture name, so a font must stay
 * alive until the overlay using it has been drawn.
 */
#include "platform/render/overlay.h"

#include <stb_truetype.h>

#include <cmath>
#include <fstream>
#include <iterator>

#include "platform/io/regular_file.h"
#include "platform/render/font_file_check.h"
#include "platform/render/gl_api.h"

namespace tp::render {
namespace {

constexpr uint32_t kFirstGlyph = 0x20;
constexpr uint32_t kGlyphCount = 0x100 - kFirstGlyph;
constexpr int kAtlasSize = 1024;

}  // namespace

// `i` must be below the size of the text on entry. At least one byte is consumed per call, so
// loops over malformed text still end.
uint32_t NextCodepoint(std::string_view s, size_t& i) {
    auto byte = [&](size_t k) { return static_cast<uint8_t>(s[k]); };
    uint8_t b = byte(i++);
    if (b < 0x80) return b;
    // The lead byte tells how many continuation bytes follow. A stray continuation byte, or 0xF8
    // and above, matches no pattern and gives -1.
    int extra = (b & 0xE0) == 0xC0 ? 1 : (b & 0xF0) == 0xE0 ? 2 : (b & 0xF8) == 0xF0 ? 3 : -1;
    if (extra < 0) return 0xFFFD;
    // The mask keeps the lead byte's payload: 0x1F, 0x0F or 0x07 for 1, 2 or 3 extra bytes. For C3
    // A9 this leaves 3, and the loop makes it (3 << 6) | 0x29 = U+00E9.
    uint32_t cp = b & (0x3F >> extra);
    for (int k = 0; k < extra; ++k) {
        // The byte that breaks the sequence is not consumed: C3 41 gives U+FFFD, and the next call
        // returns 'A'.
        if (i >= s.size() || (byte(i) & 0xC0) != 0x80) return 0xFFFD;
        cp = (cp << 6) | (byte(i++) & 0x3F);
    }
    return cp;
}

std::unique_ptr<Font> Font::Load(const std::string& path, std::string* error, float bakedPixelHeight) {
    auto fail = [&](const std::string& why) -> std::unique_ptr<Font> {
        if (error) *error = "cannot load font '" + path + "': " + why;
        return nullptr;
    };
    // The function table has null entries when no context exists, so this fails before the file is
    // read.
    if (!gl.GenTextures) return fail("no current GL context");
    std::string file;
    try {
        file = ReadRegularFile(path, kMaxFontFileBytes);
    } catch (const FileReadError& e) {
        return fail(e.reason());
    }
    const std::vector<unsigned char> data(file.begin(), file.end());
    // Drops the string's copy of the file, now that `data` holds the bytes.
    file = {};
    // stb trusts the file: check it whole before stb reads any of it.
    if (std::string problem = TrueTypeProblem(data.data(), data.size()); !problem.empty()) return fail(problem);
    stbtt_fontinfo info;
    const int offset = 0;  // a single font, not a collection (checked above)
    if (!stbtt_InitFont(&info, data.data(), offset)) return fail("not a TrueType font");
    // Checks every character that will be baked, before the baker uses its glyph index. A
    // character the font does not map gets index 0 and passes.
    for (uint32_t cp = kFirstGlyph; cp < kFirstGlyph + kGlyphCount; ++cp)
        if (stbtt_FindGlyphIndex(&info, int(cp)) >= info.numGlyphs)
            return fail("the character map sends character " + std::to_string(cp) + " to a glyph the font lacks");

    std::vector<unsigned char> pixels(static_cast<size_t>(kAtlasSize) * kAtlasSize);
    std::vector<stbtt_bakedchar> baked(kGlyphCount);
    int rows = stbtt_BakeFontBitmap(data.data(), offset, bakedPixelHeight, pixels.data(), kAtlasSize, kAtlasSize,
                                    static_cast<int>(kFirstGlyph), static_cast<int>(kGlyphCount), baked.data());
    // stb returns the number of atlas rows used, or zero or a negative value when some glyphs did
    // not fit.
    if (rows <= 0) return fail("glyphs do not fit the atlas at " + std::to_string(bakedPixelHeight) + " px");

    std::unique_ptr<Font> font(new Font);
    font->bakedHeight_ = bakedPixelHeight;
    int ascent = 0, descent = 0, gap = 0;
    stbtt_GetFontVMetrics(&info, &ascent, &descent, &gap);
    float scale = stbtt_ScaleForPixelHeight(&info, bakedPixelHeight);
    font->ascent_ = static_cast<float>(ascent) * scale;
    // stb reports the descent as negative below the baseline; Descent promises a positive
    // distance.
    font->descent_ = -static_cast<float>(descent) * scale;
    constexpr float inv = 1.0f / kAtlasSize;
    for (const stbtt_bakedchar& b : baked) {
        // Example for the flip below: yoff = -30 and h = 35 give y0 = -5 and y1 = 30, a glyph
        // reaching 5 pixels under the baseline.
        float w = static_cast<float>(b.x1 - b.x0), h = static_cast<float>(b.y1 - b.y0);
        // stb's boxes are y-down from the pen; ours are y-up.
        font->glyphs_.push_back({b.x0 * inv, b.y0 * inv, b.x1 * inv, b.y1 * inv, b.xoff, -(b.yoff + h), b.xoff + w,
                                 -b.yoff, b.xadvance});
    }

    gl.GenTextures(1, &font->texture_);
    gl.BindTexture(GL_TEXTURE_2D, font->texture_);
    // The atlas rows are single bytes without padding. The default of 4 is put back after the
    // upload because this setting belongs to the context, not the texture.
    gl.PixelStorei(GL_UNPACK_ALIGNMENT, 1);
    gl.TexImage2D(GL_TEXTURE_2D, 0, GL_R8, kAtlasSize, kAtlasSize, 0, GL_RED, GL_UNSIGNED_BYTE, pixels.data());
    gl.PixelStorei(GL_UNPACK_ALIGNMENT, 4);
    gl.GenerateMipmap(GL_TEXTURE_2D);
    gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_LINEAR);
    gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    return font;
}

Font::~Font() {
    // DeleteTextures is null once the GlContext is gone, so a font that outlives it skips the
    // call.
    if (gl.DeleteTextures && texture_) gl.DeleteTextures(1, &texture_);
}

const Font::Glyph& Font::GlyphFor(uint32_t cp) const {
    // Also catches U+FFFD, tabs and newlines, which therefore show as '?' and keep the index
    // inside glyphs_.
    if (cp < kFirstGlyph || cp >= kFirstGlyph + kGlyphCount) cp = '?';
    return glyphs_[cp - kFirstGlyph];
}

float Font::Measure(std::string_view text, float pixelHeight) const {
    float advance = 0;
    for (size_t i = 0; i < text.size();) advance += GlyphFor(NextCodepoint(text, i)).advance;
    // Advances are stored at the baked size: a sum of 96 baked at 48 pixels measures 48 at a
    // height of 24.
    return advance * pixelHeight / bakedHeight_;
}

void Overlay::Clear() {
    vertices_.clear();
    batches_.clear();
}

void Overlay::AddQuad(unsigned texture, float x0, float y0, float x1, float y1, float u0, float v0, float u1,
                      float v1, Rgba c) {
    // Only the last batch is extended, which keeps the drawing order. Two rectangles in a row
    // share one batch of 12 vertices; rectangle, text, rectangle makes three.
    if (batches_.empty() || batches_.back().texture != texture)
        batches_.push_back({texture, static_cast<uint32_t>(vertices_.size()), 0});
    // (u0, v0) is the top-left of the atlas box; y1 is the top edge.
    const Vertex quad[6] = {
        {x0, y0, u0, v1, c.r, c.g, c.b, c.a}, {x1, y0, u1, v1, c.r, c.g, c.b, c.a},
        {x1, y1, u1, v0, c.r, c.g, c.b, c.a}, {x0, y0, u0, v1, c.r, c.g, c.b, c.a},
        {x1, y1, u1, v0, c.r, c.g, c.b, c.a}, {x0, y1, u0, v0, c.r, c.g, c.b, c.a},
    };
    vertices_.insert(vertices_.end(), std::begin(quad), std::end(quad));
    batches_.back().count += 6;
}

void Overlay::AddRect(float x, float y, float w, float h, Rgba color) {
    AddQuad(0, x, y, x + w, y + h, 0, 0, 1, 1, color);
}

float Overlay::AddText(const Font& font, float x, float y, std::string_view text, float pixelHeight, Rgba color) {
    float s = pixelHeight / font.bakedHeight_;
    // Whole-pixel baseline keeps text at the baked size crisp.
    float penX = std::round(x), penY = std::round(y);
    float start = penX;
    for (size_t i = 0; i < text.size();) {
        const Font::Glyph& g = font.GlyphFor(NextCodepoint(text, i));
        // Glyphs without width, such as a space, add no quad but still move the pen.
        if (g.x1 > g.x0)
            AddQuad(font.texture_, penX + g.x0 * s, penY + g.y0 * s, penX + g.x1 * s, penY + g.y1 * s, g.u0, g.v0,
                    g.u1, g.v1, color);
        // The pen is not rounded between glyphs, so rounding errors do not add up along the line.
        penX += g.advance * s;
    }
    return penX - start;
}

}  // namespace tp::render
