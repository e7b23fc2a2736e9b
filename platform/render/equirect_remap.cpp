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

// The bilinear blend of the 2 x 2 texels at p (p[0], p[1] and the same a row on), with
// weights wx / 256 and wy / 256 of the second ones; each stage rounds to 8 bits.
#if defined(__SSE2__)
inline uint32_t Bilinear(const uint32_t* p, size_t stride, uint32_t wx, uint32_t wy) {
    const __m128i zero = _mm_setzero_si128(), round = _mm_set1_epi16(128);
    const __m128i top = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)), zero);
    const __m128i bottom = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + stride)), zero);
    // 16-bit lanes: 255 * 256 + 128 at most, so the sums never wrap.
    __m128i two = _mm_add_epi16(_mm_mullo_epi16(top, _mm_set1_epi16(short(256 - wy))),
                                _mm_mullo_epi16(bottom, _mm_set1_epi16(short(wy))));
    two = _mm_srli_epi16(_mm_add_epi16(two, round), 8);
    const short a = short(256 - wx), b = short(wx);
    two = _mm_mullo_epi16(two, _mm_set_epi16(b, b, b, b, a, a, a, a));
    __m128i one = _mm_add_epi16(two, _mm_srli_si128(two, 8));
    one = _mm_srli_epi16(_mm_add_epi16(one, round), 8);
    return uint32_t(_mm_cvtsi128_si32(_mm_packus_epi16(one, one)));
}
#else
// Two channels at a time in 16-bit lanes: a lane holds at most 255 * 256 + 128.
inline uint32_t Lerp(uint32_t a, uint32_t b, uint32_t w) {
    const uint32_t v = 256 - w;
    const uint32_t rb = (((a & 0x00FF00FFu) * v + (b & 0x00FF00FFu) * w + 0x00800080u) >> 8) & 0x00FF00FFu;
    const uint32_t ga = ((((a >> 8) & 0x00FF00FFu) * v + ((b >> 8) & 0x00FF00FFu) * w + 0x00800080u) >> 8) & 0x00FF00FFu;
    return rb | (ga << 8);
}
inline uint32_t Bilinear(const uint32_t* p, size_t stride, uint32_t wx, uint32_t wy) {
    return Lerp(Lerp(p[0], p[stride], wy), Lerp(p[1], p[stride + 1], wy), wx);
}
#endif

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

void EquirectRemap::FillBorders(uint8_t* faces) const {
    uint32_t* texels = reinterpret_cast<uint32_t*>(faces);
    for (size_t k = 0; k < borderSource_.size(); k += 2) texels[borderSource_[k]] = texels[borderSource_[k + 1]];
}

void EquirectRemap::Convert(const uint8_t* faces, uint8_t* picture, int rowBegin, int rowEnd) const {
    const uint32_t* texels = reinterpret_cast<const uint32_t*>(faces);
    const int32_t padded = PaddedSize(), faceTexels = padded * padded;
    const float half = 0.5f * float(faceSize_), centre = half + 0.5f;
    // Fixed-point limits that keep a 2 x 2 lookup inside the bordered face.
    const int32_t highest = (faceSize_ + 1) * 256 - 1;
    // Per row, first where every pixel looks (four at a time where SSE2 is), then the lookups.
    std::vector<int32_t> index(static_cast<size_t>(width_)), weights(static_cast<size_t>(width_));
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
        const __m128i capBase4 = _mm_set1_epi32(capBase), low8 = _mm_set1_epi32(255);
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
            _mm_storeu_si128(reinterpret_cast<__m128i*>(weights.data() + x),
                             _mm_or_si128(_mm_and_si128(ix, low8), _mm_slli_epi32(_mm_and_si128(iy, low8), 16)));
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
            weights[size_t(x)] = (ix & 255) | ((iy & 255) << 16);
        }
        uint32_t* out = reinterpret_cast<uint32_t*>(picture) + size_t(y) * size_t(width_);
        for (int x = 0; x < width_; ++x) {
            const uint32_t* p = texels + index[size_t(x)];
            const uint32_t w = uint32_t(weights[size_t(x)]);
            out[x] = Bilinear(p, size_t(padded), w & 255, w >> 16) | 0xFF000000u;
        }
    }
}

void EquirectRemap::ConvertAll(const uint8_t* faces, uint8_t* picture, int threads) const {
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
