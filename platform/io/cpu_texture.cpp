#include "platform/io/cpu_texture.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace tp {
namespace {

struct SrgbTables {
    std::array<float, 256> toLinear;
    std::array<uint8_t, 4096> fromLinear;  // indexed by linear * 4095
    SrgbTables() {
        for (int i = 0; i < 256; ++i) {
            float c = float(i) / 255;
            toLinear[size_t(i)] = c <= 0.04045f ? c / 12.92f : std::pow((c + 0.055f) / 1.055f, 2.4f);
        }
        for (int i = 0; i < 4096; ++i) {
            float l = float(i) / 4095;
            float e = l <= 0.0031308f ? l * 12.92f : 1.055f * std::pow(l, 1 / 2.4f) - 0.055f;
            fromLinear[size_t(i)] = uint8_t(std::lround(std::clamp(e, 0.0f, 1.0f) * 255));
        }
    }
};

const SrgbTables& Tables() {
    static const SrgbTables t;
    return t;
}

}  // namespace

CpuTexture::CpuTexture(int width, int height, PixelFormat format, bool mipChain, bool srgb)
    : width_(std::max(width, 1)), height_(std::max(height, 1)), format_(format), srgb_(srgb) {
    int w = width_, h = height_;
    size_t offset = 0;
    while (true) {
        levels_.push_back({w, h, offset});
        offset += size_t(w) * size_t(h) * 4;
        if (!mipChain || (w == 1 && h == 1)) break;
        w = std::max(w / 2, 1);
        h = std::max(h / 2, 1);
    }
    bytes_.resize(offset);
}

std::span<uint8_t> CpuTexture::Level(int level) {
    const LevelInfo& l = levels_[size_t(level)];
    return {bytes_.data() + l.offset, size_t(l.width) * size_t(l.height) * 4};
}

std::span<const uint8_t> CpuTexture::Level(int level) const {
    const LevelInfo& l = levels_[size_t(level)];
    return {bytes_.data() + l.offset, size_t(l.width) * size_t(l.height) * 4};
}

void CpuTexture::RecomputeMips() {
    const SrgbTables& t = Tables();
    for (size_t i = 1; i < levels_.size(); ++i) {
        const LevelInfo& src = levels_[i - 1];
        const LevelInfo& dst = levels_[i];
        const uint8_t* s = bytes_.data() + src.offset;
        uint8_t* d = bytes_.data() + dst.offset;
        // Source pixels that fold into each destination pixel: 2 along an axis, 3 at the
        // end of an odd one, 1 along an axis that is already 1.
        for (int y = 0; y < dst.height; ++y) {
            int y0 = std::min(y * 2, src.height - 1);
            int y1 = std::min(y * 2 + (y + 1 == dst.height && src.height > 2 * dst.height ? 2 : 1), src.height - 1);
            for (int x = 0; x < dst.width; ++x) {
                int x0 = std::min(x * 2, src.width - 1);
                int x1 = std::min(x * 2 + (x + 1 == dst.width && src.width > 2 * dst.width ? 2 : 1), src.width - 1);
                float sum[4] = {0, 0, 0, 0};
                int n = 0;
                for (int sy = y0; sy <= y1; ++sy)
                    for (int sx = x0; sx <= x1; ++sx) {
                        const uint8_t* p = s + (size_t(sy) * size_t(src.width) + size_t(sx)) * 4;
                        for (int c = 0; c < 3; ++c) sum[c] += srgb_ ? t.toLinear[p[c]] : float(p[c]);
                        sum[3] += float(p[3]);
                        ++n;
                    }
                uint8_t* q = d + (size_t(y) * size_t(dst.width) + size_t(x)) * 4;
                float inv = 1.0f / float(n);
                for (int c = 0; c < 3; ++c)
                    q[c] = srgb_ ? t.fromLinear[size_t(std::lround(std::min(sum[c] * inv, 1.0f) * 4095))]
                                 : uint8_t(std::lround(sum[c] * inv));
                q[3] = uint8_t(std::lround(sum[3] * inv));
            }
        }
    }
}

}  // namespace tp
