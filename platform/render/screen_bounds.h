// Window pixels that world boxes cover, and the part of them a shadow can reach: where a
// renderer may leave out work (draws out of the view, shadow lookups no caster can affect).
#pragma once

#include <array>
#include <cstddef>
#include <vector>

#include "platform/render/camera.h"

namespace tp::render {

// Window pixels (inside `px`) that the box lo..hi covers under `viewProjection`, a pixel of
// margin around them. The part of the box behind the eye is cut off at a plane just in front
// of it. False when the bound is not finite.
bool PixelsUnder(const Mat4& viewProjection, const PixelRect& px, Vec3 lo, Vec3 hi, PixelRect& out);

// The window pixels of the receiver box lo..hi that can be in shadow: where it meets the
// casters' box (grown by `margin` on every side) swept along the light, which travels
// along -toLight. Empty with no casters or an empty receiver; false when the part has no
// bound on screen.
bool PixelsShadowsReach(const Mat4& viewProjection, const PixelRect& px, Vec3 casterLo, Vec3 casterHi, float margin,
                        Vec3 toLight, Vec3 lo, Vec3 hi, PixelRect& out);

// Texels of a `size` map that the box lo..hi covers under `lightViewProjection` (orthographic),
// a texel of margin around them, clipped to the map.
PixelRect TexelsUnder(const Mat4& lightViewProjection, int size, Vec3 lo, Vec3 hi);

PixelRect Intersect(const PixelRect& a, const PixelRect& b);
PixelRect Union(const PixelRect& a, const PixelRect& b);
bool Overlap(const PixelRect& a, const PixelRect& b);
bool Empty(const PixelRect& r);
// The parts of `area` outside `inside` (which lies within it), as up to four bands: below,
// above, left, right. Unused ones are empty.
std::array<PixelRect, 4> Around(const PixelRect& area, const PixelRect& inside);
// Adds `r` to `rects`, merged with every rectangle it overlaps until none does.
void AddMerged(std::vector<PixelRect>& rects, PixelRect r);
// More than `most` rectangles become the one around them all.
void MergeIfMore(std::vector<PixelRect>& rects, size_t most);

}  // namespace tp::render
