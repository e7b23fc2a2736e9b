/*
 * Turns world-space boxes into rectangles of a viewport or a square shadow map, rounded outwards
 * so they cover slightly more than the box. PixelsShadowsReach narrows a receiver box to the part
 * a caster's shadow can fall on, then hands it to PixelsUnder for projection; TexelsUnder does the
 * light's side. The remaining functions are plain rectangle arithmetic for combining and splitting
 * such areas. Nothing here keeps state between calls.
 */
#include "platform/render/screen_bounds.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace tp::render {

// The corners in front of the eye, and where the box's edges cross the plane just in front.
bool PixelsUnder(const Mat4& viewProjection, const PixelRect& px, Vec3 lo, Vec3 hi, PixelRect& out) {
    const PixelRect none{px.x, px.y, 0, 0};
    // Negated so that a NaN bound also counts as empty.
    if (!(lo.x <= hi.x && lo.y <= hi.y && lo.z <= hi.z)) {
        out = none;  // an empty box covers nothing
        return true;
    }
    const Mat4& m = viewProjection;
    float clip[8][3];  // x, y, w
    for (int corner = 0; corner < 8; ++corner) {
        const Vec3 p{corner & 1 ? hi.x : lo.x, corner & 2 ? hi.y : lo.y, corner & 4 ? hi.z : lo.z};
        for (int row : {0, 1, 3})
            clip[corner][row == 3 ? 2 : row] = m.at(row, 0) * p.x + m.at(row, 1) * p.y + m.at(row, 2) * p.z + m.at(row, 3);
    }
    // Dividing by w is only meaningful in front of the eye, so points nearer than this are
    // replaced by edge crossings.
    constexpr float kInFront = 1e-5f;
    float x0 = std::numeric_limits<float>::infinity(), y0 = x0, x1 = -x0, y1 = -x0;
    auto add = [&](float x, float y, float w) {
        x0 = std::min(x0, x / w), x1 = std::max(x1, x / w), y0 = std::min(y0, y / w), y1 = std::max(y1, y / w);
    };
    for (int a = 0; a < 8; ++a) {
        if (clip[a][2] >= kInFront) add(clip[a][0], clip[a][1], clip[a][2]);
        for (int bit : {1, 2, 4}) {  // the edges from a to its neighbours, each once
            const int b = a | bit;
            if (b == a) continue;
            const float wa = clip[a][2] - kInFront, wb = clip[b][2] - kInFront;
            // Both ends lie on one side, so nothing crosses; past this test wa - wb can't be zero.
            // With wa = 3 and wb = -1, t is 0.75.
            if ((wa < 0) == (wb < 0)) continue;
            const float t = wa / (wa - wb);
            add(clip[a][0] + t * (clip[b][0] - clip[a][0]), clip[a][1] + t * (clip[b][1] - clip[a][1]), kInFront);
        }
    }
    // The bounds start inverted and stay so if no point was added.
    if (x0 > x1) {
        out = none;  // all of it behind the eye
        return true;
    }
    // On false, `out` is left unwritten, so the caller needs its own fallback.
    if (!(std::isfinite(x0) && std::isfinite(x1) && std::isfinite(y0) && std::isfinite(y1))) return false;
    // Far outside the view is as good as at its edge (and stays within int).
    x0 = std::clamp(x0, -2.0f, 2.0f), x1 = std::clamp(x1, -2.0f, 2.0f);
    y0 = std::clamp(y0, -2.0f, 2.0f), y1 = std::clamp(y1, -2.0f, 2.0f);
    const auto w = static_cast<float>(px.width), h = static_cast<float>(px.height);
    // One spare pixel on each side, cut to the viewport. With px.x = 100, width 800 and x from
    // -0.5 to 0.5, l is 299 and r is 701.
    const int l = std::max(px.x, px.x + static_cast<int>(std::floor((x0 * 0.5f + 0.5f) * w)) - 1);
    const int b = std::max(px.y, px.y + static_cast<int>(std::floor((y0 * 0.5f + 0.5f) * h)) - 1);
    const int r = std::min(px.x + px.width, px.x + static_cast<int>(std::ceil((x1 * 0.5f + 0.5f) * w)) + 1);
    const int t = std::min(px.y + px.height, px.y + static_cast<int>(std::ceil((y1 * 0.5f + 0.5f) * h)) + 1);
    out = {l, b, std::max(0, r - l), std::max(0, t - b)};
    return true;
}

PixelRect Intersect(const PixelRect& a, const PixelRect& b) {
    const int x0 = std::max(a.x, b.x), y0 = std::max(a.y, b.y);
    const int x1 = std::min(a.x + a.width, b.x + b.width), y1 = std::min(a.y + a.height, b.y + b.height);
    // Disjoint inputs would give negative sizes; zero lets Empty recognise them.
    return {x0, y0, std::max(0, x1 - x0), std::max(0, y1 - y0)};
}

bool Empty(const PixelRect& r) { return r.width <= 0 || r.height <= 0; }

PixelRect TexelsUnder(const Mat4& lightViewProjection, int size, Vec3 lo, Vec3 hi) {
    float x0 = std::numeric_limits<float>::infinity(), y0 = x0, x1 = -x0, y1 = -x0;
    for (int corner = 0; corner < 8; ++corner) {
        const Vec3 w{corner & 1 ? hi.x : lo.x, corner & 2 ? hi.y : lo.y, corner & 4 ? hi.z : lo.z};
        const Vec3 ndc = TransformPoint(lightViewProjection, w);
        // For size 2048, x from -0.5 to 0 gives texels 512 to 1024, widened below to 511 and 1025.
        const float u = (ndc.x * 0.5f + 0.5f) * static_cast<float>(size), v = (ndc.y * 0.5f + 0.5f) * static_cast<float>(size);
        x0 = std::min(x0, u), x1 = std::max(x1, u), y0 = std::min(y0, v), y1 = std::max(y1, v);
    }
    if (!(x1 >= x0 && y1 >= y0)) return {0, 0, size, size};  // not finite: all of it
    const int left = std::max(0, static_cast<int>(std::floor(x0)) - 1), bottom = std::max(0, static_cast<int>(std::floor(y0)) - 1);
    const int right = std::min(size, static_cast<int>(std::ceil(x1)) + 1), top = std::min(size, static_cast<int>(std::ceil(y1)) + 1);
    return {left, bottom, std::max(0, right - left), std::max(0, top - bottom)};
}

// Empty rectangles are not ignored: their origin still stretches the result.
PixelRect Union(const PixelRect& a, const PixelRect& b) {
    const int x0 = std::min(a.x, b.x), y0 = std::min(a.y, b.y);
    const int x1 = std::max(a.x + a.width, b.x + b.width), y1 = std::max(a.y + a.height, b.y + b.height);
    return {x0, y0, x1 - x0, y1 - y0};
}

// Strict comparisons, so rectangles that merely share an edge don't overlap.
bool Overlap(const PixelRect& a, const PixelRect& b) {
    return a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;
}

// Keeps the list free of overlaps, provided it was so before; the order of entries may change.
void AddMerged(std::vector<PixelRect>& rects, PixelRect r) {
    for (size_t k = 0; k < rects.size();) {
        if (Overlap(rects[k], r)) {
            r = Union(r, rects[k]);
            rects[k] = rects.back();
            rects.pop_back();
            // The grown r may now reach rectangles already passed, so the scan restarts. It ends
            // because each merge removes an entry.
            k = 0;
        } else {
            ++k;
        }
    }
    rects.push_back(r);
}

// Collapses to one bounding rectangle, not down to `most` entries.
void MergeIfMore(std::vector<PixelRect>& rects, size_t most) {
    if (rects.size() <= most) return;
    PixelRect all = rects[0];
    for (const PixelRect& r : rects) all = Union(all, r);
    rects = {all};
}

// Needs `inside` to lie within `area`, or sizes turn negative. The strips below and above take the
// full width and the side ones only the height of `inside`, so none overlap.
std::array<PixelRect, 4> Around(const PixelRect& area, const PixelRect& inside) {
    const int ax1 = area.x + area.width, ay1 = area.y + area.height;
    const int ix1 = inside.x + inside.width, iy1 = inside.y + inside.height;
    return {{{area.x, area.y, area.width, inside.y - area.y},
             {area.x, iy1, area.width, ay1 - iy1},
             {area.x, inside.y, inside.x - area.x, inside.height},
             {ix1, inside.y, ax1 - ix1, inside.height}}};
}

// Sweeps the caster box along the light and intersects it with the receiver box axis by axis.
// `toLight` needs a component of at least 1e-6, which is what bounds t1.
bool PixelsShadowsReach(const Mat4& viewProjection, const PixelRect& px, Vec3 casterLo, Vec3 casterHi, float margin,
                        Vec3 toLight, Vec3 lo, Vec3 hi, PixelRect& out) {
    const PixelRect none{px.x, px.y, 0, 0};
    const float cLo[3] = {casterLo.x - margin, casterLo.y - margin, casterLo.z - margin};
    const float cHi[3] = {casterHi.x + margin, casterHi.y + margin, casterHi.z + margin};
    const float rLo[3] = {lo.x, lo.y, lo.z}, rHi[3] = {hi.x, hi.y, hi.z};
    const Vec3 along = -toLight;  // the way the light travels
    const float l[3] = {along.x, along.y, along.z};
    // The distances t along the light at which the swept box overlaps the receiver's.
    float t0 = 0, t1 = std::numeric_limits<float>::infinity();
    for (int i = 0; i < 3; ++i) {
        if (!(cLo[i] <= cHi[i] && rLo[i] <= rHi[i])) {  // no casters, or an empty group
            out = none;
            return true;
        }
        if (std::fabs(l[i]) < 1e-6f) {
            // The sweep doesn't move along this axis, so boxes apart here never meet; -1 makes the
            // t0 <= t1 test fail.
            if (cHi[i] < rLo[i] || cLo[i] > rHi[i]) t1 = -1;
            continue;
        }
        float ta = (rLo[i] - cHi[i]) / l[i], tb = (rHi[i] - cLo[i]) / l[i];
        // A negative light component reverses the order: casters at 2 to 3, receiver at 0 to 1 and
        // l = -1 give 3 and 1.
        if (ta > tb) std::swap(ta, tb);
        // t0 starts at 0, so receivers on the light's side of the casters are left out.
        t0 = std::max(t0, ta);
        t1 = std::min(t1, tb);
    }
    if (!(t0 <= t1)) {
        out = none;
        return true;
    }
    // That stretch of the swept box, cut to the receiver's.
    float wLo[3], wHi[3];
    for (int i = 0; i < 3; ++i) {
        // Either end of the stretch can be the lower one, depending on the light's sign.
        wLo[i] = std::max(rLo[i], std::min(cLo[i] + t0 * l[i], cLo[i] + t1 * l[i]));
        wHi[i] = std::min(rHi[i], std::max(cHi[i] + t0 * l[i], cHi[i] + t1 * l[i]));
    }
    return PixelsUnder(viewProjection, px, {wLo[0], wLo[1], wLo[2]}, {wHi[0], wHi[1], wHi[2]}, out);
}

}  // namespace tp::render
