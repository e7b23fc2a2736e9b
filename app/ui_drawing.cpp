/*
 * Turns the scene's buttons and the current banner frame into overlay rectangles and text. Neither
 * function keeps state: positions come from the rectangles passed in, and text is measured first
 * so it can be shrunk and centred. Panels go in before the text that lies on them.
 */
#include "app/ui_drawing.h"

#include <algorithm>

#include "platform/render/overlay.h"
#include "platform/scene/scene.h"
#include "platform/ui/button.h"

namespace tp::app {

void DrawButtons(const Scene& scene, render::Overlay& overlay, const render::Font* font, float pixelsPerDp) {
    ForEachButton(scene, [&](const Button& b) {
        const ScreenRect r = b.rect();
        const bool down = b.pressed();
        const float border = std::max(1.0f, 2 * pixelsPerDp);
        const render::Rgba edge = down ? render::Rgba{1, 0.82f, 0.45f, 1} : render::Rgba{0.85f, 0.87f, 0.9f, 0.9f};
        const render::Rgba fill = down ? render::Rgba{0.55f, 0.38f, 0.12f, 0.92f} : render::Rgba{0.1f, 0.11f, 0.14f, 0.78f};
        overlay.AddRect(r.x, r.y, r.width, r.height, edge);
        // Insets the fill so that the edge rectangle shows as a rim, 4 pixels wide at 2 pixels per
        // dp.
        overlay.AddRect(r.x + border, r.y + border, r.width - 2 * border, r.height - 2 * border, fill);
        if (!font || b.label.empty()) return;
        float h = b.textSize * pixelsPerDp;
        // Shrink a label that would not fit between the edges.
        float w = font->Measure(b.label, h);
        // Leaves two border widths and 4 dp on either side: at 2 pixels per dp a 200-pixel button
        // has room for 168, so a 210-pixel label is scaled by 0.8.
        const float room = r.width - 4 * border - 8 * pixelsPerDp;
        if (w > room && w > 0) {
            h *= room / w;
            w = room;
        }
        // Centre the glyphs' ascender-to-descender box vertically.
        const float baseline = r.y + (r.height - (font->Ascent(h) + font->Descent(h))) * 0.5f + font->Descent(h);
        overlay.AddText(*font, r.x + (r.width - w) * 0.5f, baseline, b.label, h, {1, 1, 1, 1});
    });
}

void DrawBanner(render::Overlay& overlay, const render::Font* font, const ads::BannerClient::Frame& b) {
    if (!b.shown) return;
    auto rgba = [](Vec3 c) { return render::Rgba{c.x, c.y, c.z, 1}; };
    overlay.AddRect(b.x, b.y, b.width, b.height, rgba(b.banner.background));
    if (!font) return;
    float size = b.height * 0.42f;
    float baseline = b.y + (b.height - size) * 0.5f + font->Descent(size);
    float badge = font->Measure("Ad", size * 0.7f) + size * 0.5f;
    // The box starts at 0.4 of `size` and pads the word by 0.25 on each side, so the word starts
    // at 0.65.
    overlay.AddRect(b.x + size * 0.4f, b.y + b.height * 0.25f, badge, b.height * 0.5f, rgba(b.banner.textColor));
    overlay.AddText(*font, b.x + size * 0.65f, baseline + size * 0.1f, "Ad", size * 0.7f, rgba(b.banner.background));
    // The line stays centred and clear of the badge on both sides: on a narrow (portrait
    // phone) screen it shrinks to fit.
    const float room = b.width - 2 * (badge + size * 0.8f);
    float textSize = size;
    float width = font->Measure(b.banner.text, textSize);
    if (width > room && room > 0) {
        textSize *= room / width;
        width = room;
        // The baseline depends on the text size, so shrinking needs a new one; the badge keeps the
        // old.
        baseline = b.y + (b.height - textSize) * 0.5f + font->Descent(textSize);
    }
    overlay.AddText(*font, b.x + (b.width - width) * 0.5f, baseline, b.banner.text, textSize, rgba(b.banner.textColor));
}

}  // namespace tp::app
