// 2D overlay: filled rectangles and text in pixel coordinates of the render target,
// origin bottom-left, drawn by Renderer::DrawOverlay over whatever is there.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tp::render {

// Display colour: sRGB-encoded components in [0, 1] (as in a colour picker), straight
// alpha. Blending happens in display space, as UI artwork expects.
struct Rgba {
    float r = 1, g = 1, b = 1, a = 1;
};

// A TrueType font baked to a single-channel atlas (Latin-1: U+0020..U+00FF). Text at
// other sizes is scaled from the baked size.
class Font {
public:
    static std::unique_ptr<Font> Load(const std::string& ttfPath, std::string* error, float bakedPixelHeight = 48);
    ~Font();
    Font(const Font&) = delete;
    Font& operator=(const Font&) = delete;

    // Advance width of `utf8` in pixels. `pixelHeight` is the ascender-to-descender
    // height in pixels, as everywhere in this class.
    float Measure(std::string_view utf8, float pixelHeight) const;
    // Distance from baseline to the top of the tallest glyphs / bottom of descenders,
    // at `pixelHeight`, both positive.
    float Ascent(float pixelHeight) const { return ascent_ * pixelHeight / bakedHeight_; }
    float Descent(float pixelHeight) const { return descent_ * pixelHeight / bakedHeight_; }
    unsigned Texture() const { return texture_; }

private:
    friend class Overlay;
    struct Glyph {
        float u0, v0, u1, v1;  // atlas coordinates
        float x0, y0, x1, y1;  // quad relative to the pen, y up, at the baked size
        float advance;
    };
    Font() = default;
    const Glyph& GlyphFor(uint32_t codepoint) const;
    std::vector<Glyph> glyphs_;  // U+0020..U+00FF
    float bakedHeight_ = 48, ascent_ = 0, descent_ = 0;
    unsigned texture_ = 0;
};

class Overlay {
public:
    struct Vertex {
        float x, y, u, v;
        float r, g, b, a;
    };
    struct Batch {
        unsigned texture;  // 0: solid fill
        uint32_t first, count;  // vertices
    };

    // Forgets the contents and keeps the memory.
    void Clear();
    void AddRect(float x, float y, float width, float height, Rgba color);
    // Text with its baseline starting at (x, y). Returns the advance in pixels.
    float AddText(const Font& font, float x, float y, std::string_view utf8, float pixelHeight, Rgba color);

    const std::vector<Vertex>& Vertices() const { return vertices_; }
    const std::vector<Batch>& Batches() const { return batches_; }

private:
    void AddQuad(unsigned texture, float x0, float y0, float x1, float y1, float u0, float v0, float u1, float v1,
                 Rgba c);
    std::vector<Vertex> vertices_;
    std::vector<Batch> batches_;
};

// Next code point of UTF-8 text at `i` (advanced); U+FFFD for a malformed sequence.
uint32_t NextCodepoint(std::string_view text, size_t& i);

}  // namespace tp::render
