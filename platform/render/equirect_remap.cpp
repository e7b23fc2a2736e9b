#include "platform/render/equirect_remap.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <system_error>
#include <thread>

#if defined(__SSE2__)
#include <emmintrin.h>  // SSE2: part of every x86-64
#endif
#if defined(__x86_64__)
#include <tmmintrin.h>  // SSSE3, used where the processor has it
#endif

namespace tp::render {
namespace {

// Where a direction meets the cube, by GL's cube-map rule: the face of the major axis,
// and the other two coordinates divided by it (each in [-1, 1] on the face).
struct FacePoint {
    int face;
    double a, b;
};

FacePoint Project(double x, double y, double z) {
    const double ax = std::abs(x), ay = std::abs(y), az = std::abs(z);
    if (ax >= ay && ax >= az) return x >= 0 ? FacePoint{0, -z / ax, -y / ax} : FacePoint{1, z / ax, -y / ax};
    if (ay >= az) return y >= 0 ? FacePoint{2, x / ay, z / ay} : FacePoint{3, x / ay, -z / ay};
    return z >= 0 ? FacePoint{4, x / az, -y / az} : FacePoint{5, -x / az, -y / az};
}

// The inverse of Project for one face: a direction (not normalised) through (a, b).
void Direction(int face, double a, double b, double d[3]) {
    const double table[6][3] = {{1, -b, -a}, {-1, -b, a}, {a, 1, b}, {a, -1, -b}, {a, -b, 1}, {-a, -b, -1}};
    std::memcpy(d, table[face], sizeof table[face]);
}

// a in [-1, 1] to a coordinate in texels of the bordered face, where texel centres of the
// face proper sit at 1.5 .. faceSize + 0.5.
double BorderedTexels(double a, int faceSize) { return (a + 1) * 0.5 * faceSize + 0.5; }

// The four bilinear weights of a pixel, of 128 in all (7 bits: what SSSE3's byte
// multiply-add takes), packed w00 | w10 << 8 | w01 << 16 | w11 << 24, from the fractions
// of its position in 256ths.
uint32_t PackWeights(int32_t fx, int32_t fy) {
    const int32_t wx = (fx + 1) >> 1, wy = (fy + 1) >> 1, w11 = (wx * wy + 64) >> 7;
    return uint32_t(128 - wx - wy + w11) | uint32_t(wx - w11) << 8 | uint32_t(wy - w11) << 16 | uint32_t(w11) << 24;
}

// out[x] = the blend of the 2 x 2 texels from texels + index[x] (that one, the next, and
// the same a row of `stride` on) with the packed weights[x]; opaque.
void BlendRowPortable(const uint32_t* texels, const int32_t* index, const uint32_t* weights, size_t stride,
                      uint32_t* out, int n) {
    for (int x = 0; x < n; ++x) {
        const uint32_t* p = texels + index[x];
        const uint32_t w = weights[x];
        const uint32_t t[4] = {p[0], p[1], p[stride], p[stride + 1]};
        // Two channels at a time in 16-bit lanes: a lane holds at most 255 * 128 + 64.
        uint32_t rb = 0x00400040u, ga = 0x00400040u;
        for (int k = 0; k < 4; ++k) {
            const uint32_t wk = (w >> (8 * k)) & 255;
            rb += (t[k] & 0x00FF00FFu) * wk;
            ga += ((t[k] >> 8) & 0x00FF00FFu) * wk;
        }
        out[x] = ((rb >> 7) & 0x00FF00FFu) | (((ga >> 7) & 0x00FF00FFu) << 8) | 0xFF000000u;
    }
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define TP_REMAP_SSSE3 1
// The same with SSSE3's byte multiply-add: the texels shifted to signed bytes (t - 128)
// against the unsigned weights, the 128 * 128 taken off added back at the end.
__attribute__((target("ssse3"))) void BlendRowSsse3(const uint32_t* texels, const int32_t* index,
                                                     const uint32_t* weights, size_t stride, uint32_t* out, int n) {
    const __m128i pairs = _mm_setr_epi8(0, 4, 1, 5, 2, 6, 3, 7, 8, 12, 9, 13, 10, 14, 11, 15);
    const __m128i spread = _mm_setr_epi8(0, 1, 0, 1, 0, 1, 0, 1, 2, 3, 2, 3, 2, 3, 2, 3);
    const __m128i toSigned = _mm_set1_epi8(char(0x80)), offset = _mm_set1_epi16(128 * 128 + 64);
    for (int x = 0; x < n; ++x) {
        const uint32_t* p = texels + index[x];
        const __m128i rows = _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)),
                                                _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + stride)));
        const __m128i t = _mm_xor_si128(_mm_shuffle_epi8(rows, pairs), toSigned);
        const __m128i w = _mm_shuffle_epi8(_mm_cvtsi32_si128(int(weights[x])), spread);
        __m128i sum = _mm_maddubs_epi16(w, t);  // per row and channel, |sum| <= 128 * 128
        sum = _mm_add_epi16(sum, _mm_srli_si128(sum, 8));
        sum = _mm_srli_epi16(_mm_add_epi16(sum, offset), 7);
        out[x] = uint32_t(_mm_cvtsi128_si32(_mm_packus_epi16(sum, sum))) | 0xFF000000u;
    }
}
#endif

void BlendRow(const uint32_t* texels, const int32_t* index, const uint32_t* weights, size_t stride, uint32_t* out,
              int n) {
#if TP_REMAP_SSSE3
    static const bool ssse3 = __builtin_cpu_supports("ssse3");
    if (ssse3) return BlendRowSsse3(texels, index, weights, stride, out, n);
#endif
    BlendRowPortable(texels, index, weights, stride, out, n);
}

}  // namespace

EquirectRemap::EquirectRemap(int faceSize, int width, int height)
    : faceSize_(faceSize), width_(width), height_(height) {
    const double pi = std::numbers::pi;
    sideBase_.resize(size_t(width));
    sideX_.resize(size_t(width));
    inverseMajor_.resize(size_t(width));
    sinLon_.resize(size_t(width));
    cosLon_.resize(size_t(width));
    for (int x = 0; x < width; ++x) {
        const double lon = ((x + 0.5) / width * 2 - 1) * pi;
        const double s = std::sin(lon), c = std::cos(lon);
        const FacePoint p = Project(s, 0, c);
        sideBase_[size_t(x)] = int32_t(p.face * (faceSize + 2) * (faceSize + 2));
        sideX_[size_t(x)] = float(BorderedTexels(p.a, faceSize));
        inverseMajor_[size_t(x)] = float(1 / std::max(std::abs(s), std::abs(c)));
        sinLon_[size_t(x)] = float(s);
        cosLon_[size_t(x)] = float(c);
    }
    tanLat_.resize(size_t(height));
    cotLat_.resize(size_t(height));
    for (int y = 0; y < height; ++y) {
        const double lat = ((y + 0.5) / height * 2 - 1) * pi / 2;
        tanLat_[size_t(y)] = float(std::tan(lat));
        cotLat_[size_t(y)] = float(std::abs(1 / std::tan(lat)));
    }
    // Each border texel takes the texel its centre's direction lands on.
    const int n = faceSize, padded = n + 2;
    for (int f = 0; f < 6; ++f) {
        for (int j = -1; j <= n; ++j) {
            for (int i = -1; i <= n; ++i) {
                if (i >= 0 && i < n && j >= 0 && j < n) continue;
                double d[3];
                Direction(f, (i + 0.5) / n * 2 - 1, (j + 0.5) / n * 2 - 1, d);
                const FacePoint p = Project(d[0], d[1], d[2]);
                const int si = std::clamp(int(std::floor((p.a + 1) * 0.5 * n)), 0, n - 1);
                const int sj = std::clamp(int(std::floor((p.b + 1) * 0.5 * n)), 0, n - 1);
                borderSource_.push_back(uint32_t((size_t(f) * padded + size_t(j + 1)) * padded + size_t(i + 1)));
                borderSource_.push_back(uint32_t(FaceTexel(p.face, si, sj)));
            }
        }
    }
}

void EquirectRemap::FillBorders(uint32_t* faces) const {
    for (size_t k = 0; k < borderSource_.size(); k += 2) faces[borderSource_[k]] = faces[borderSource_[k + 1]];
}

void EquirectRemap::Convert(const uint32_t* texels, uint32_t* picture, int rowBegin, int rowEnd) const {
    const int32_t padded = PaddedSize(), faceTexels = padded * padded;
    const float half = 0.5f * float(faceSize_), centre = half + 0.5f;
    // Fixed-point limits that keep a 2 x 2 lookup inside the bordered face.
    const int32_t highest = (faceSize_ + 1) * 256 - 1;
    // Per row, first where every pixel looks (four at a time where SSE2 is), then the lookups.
    std::vector<int32_t> index(static_cast<size_t>(width_));
    std::vector<uint32_t> weights(static_cast<size_t>(width_));
    const float* inverseMajor = inverseMajor_.data();
    const float* sideX = sideX_.data();
    const float* sinLon = sinLon_.data();
    const float* cosLon = cosLon_.data();
    const int32_t* sideBase = sideBase_.data();
    for (int y = rowBegin; y < rowEnd; ++y) {
        const float tanLat = tanLat_[size_t(y)], cot = cotLat_[size_t(y)] * half;
        const float cotCos = tanLat > 0 ? cot : -cot;
        const int32_t capBase = (tanLat > 0 ? 2 : 3) * faceTexels;
        int x = 0;
#if defined(__SSE2__)
        const __m128 tan4 = _mm_set1_ps(tanLat), cot4 = _mm_set1_ps(cot), cotCos4 = _mm_set1_ps(cotCos);
        const __m128 half4 = _mm_set1_ps(half), centre4 = _mm_set1_ps(centre), one = _mm_set1_ps(1);
        const __m128 fixed = _mm_set1_ps(256), highest4 = _mm_set1_ps(float(highest)), zero = _mm_setzero_ps();
        const __m128 padded4 = _mm_set1_ps(float(padded));
        const __m128i capBase4 = _mm_set1_epi32(capBase), low8 = _mm_set1_epi32(255), one32 = _mm_set1_epi32(1);
        const __m128i full = _mm_set1_epi32(128), half7 = _mm_set1_epi32(64);
        for (; x + 4 <= width_; x += 4) {
            const __m128 t = _mm_mul_ps(tan4, _mm_loadu_ps(inverseMajor + x));
            const __m128 side = _mm_cmple_ps(_mm_andnot_ps(_mm_set1_ps(-0.0f), t), one);
            const __m128 sideFy = _mm_add_ps(_mm_mul_ps(_mm_sub_ps(one, t), half4), _mm_set1_ps(0.5f));
            const __m128 capFx = _mm_add_ps(_mm_mul_ps(cot4, _mm_loadu_ps(sinLon + x)), centre4);
            const __m128 capFy = _mm_add_ps(_mm_mul_ps(cotCos4, _mm_loadu_ps(cosLon + x)), centre4);
            __m128 fx = _mm_or_ps(_mm_and_ps(side, _mm_loadu_ps(sideX + x)), _mm_andnot_ps(side, capFx));
            __m128 fy = _mm_or_ps(_mm_and_ps(side, sideFy), _mm_andnot_ps(side, capFy));
            fx = _mm_min_ps(_mm_max_ps(_mm_mul_ps(fx, fixed), zero), highest4);
            fy = _mm_min_ps(_mm_max_ps(_mm_mul_ps(fy, fixed), zero), highest4);
            const __m128i ix = _mm_cvttps_epi32(fx), iy = _mm_cvttps_epi32(fy);
            const __m128i sideMask = _mm_castps_si128(side);
            const __m128i base = _mm_or_si128(
                _mm_and_si128(sideMask, _mm_loadu_si128(reinterpret_cast<const __m128i*>(sideBase + x))),
                _mm_andnot_si128(sideMask, capBase4));
            // Row times row length in floats: exact, as every index is below 2^24.
            const __m128 row = _mm_mul_ps(_mm_cvtepi32_ps(_mm_srli_epi32(iy, 8)), padded4);
            const __m128i at = _mm_add_epi32(_mm_add_epi32(base, _mm_cvttps_epi32(row)), _mm_srli_epi32(ix, 8));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(index.data() + x), at);
            // PackWeights, four at a time (the products fit 16 bits).
            const __m128i wx = _mm_srli_epi32(_mm_add_epi32(_mm_and_si128(ix, low8), one32), 1);
            const __m128i wy = _mm_srli_epi32(_mm_add_epi32(_mm_and_si128(iy, low8), one32), 1);
            const __m128i w11 = _mm_srli_epi32(_mm_add_epi32(_mm_mullo_epi16(wx, wy), half7), 7);
            const __m128i w00 = _mm_add_epi32(_mm_sub_epi32(_mm_sub_epi32(full, wx), wy), w11);
            const __m128i packed = _mm_or_si128(
                _mm_or_si128(w00, _mm_slli_epi32(_mm_sub_epi32(wx, w11), 8)),
                _mm_or_si128(_mm_slli_epi32(_mm_sub_epi32(wy, w11), 16), _mm_slli_epi32(w11, 24)));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(weights.data() + x), packed);
        }
#endif
        for (; x < width_; ++x) {
            const float t = tanLat * inverseMajor[x];
            const bool side = std::abs(t) <= 1.0f;
            const float fx = side ? sideX[x] : cot * sinLon[x] + centre;
            const float fy = side ? (1 - t) * half + 0.5f : cotCos * cosLon[x] + centre;
            const int32_t ix = int32_t(std::clamp(fx * 256, 0.0f, float(highest)));
            const int32_t iy = int32_t(std::clamp(fy * 256, 0.0f, float(highest)));
            index[size_t(x)] = (side ? sideBase[x] : capBase) + (iy >> 8) * padded + (ix >> 8);
            weights[size_t(x)] = PackWeights(ix & 255, iy & 255);
        }
        BlendRow(texels, index.data(), weights.data(), size_t(padded),
                 picture + size_t(y) * size_t(width_), width_);
    }
}

void EquirectRemap::ConvertAll(const uint32_t* faces, uint32_t* picture, int threads) const {
    // Below about 64k pixels a part, a thread costs more than it saves.
    threads = std::clamp(std::min(threads, width_ * height_ / (64 * 1024)), 1, height_);
#if defined(__EMSCRIPTEN__) && !defined(__EMSCRIPTEN_PTHREADS__)
    threads = 1;  // std::thread aborts in a build without threads
#endif
    std::vector<std::thread> workers;
    int rest = height_ / threads;  // rows [0, rest) are this thread's
    for (int k = threads - 1; k >= 1; --k) {
        const int begin = height_ * k / threads, end = height_ * (k + 1) / threads;
        try {
            workers.emplace_back([=, this] { Convert(faces, picture, begin, end); });
        } catch (const std::system_error&) {
            rest = end;  // out of threads: the rest here
            break;
        }
    }
    Convert(faces, picture, 0, rest);
    for (std::thread& w : workers) w.join();
}

}  // namespace tp::render
