/*
 * Keeps a picture and its mip levels one after another in a single block of memory and fills the
 * lower levels as late as it can. For those levels the constructor and RecomputeMips only set a
 * state. SettleMips clears or builds them when one is asked for, when the texture is copied, or
 * when level 0 is handed out for writing while a build is due. Building goes level by level
 * through Downsample, which has a quick path for plain 2 x 2 blocks and uses Average for the rest.
 * A destroyed texture can leave its block to the next one made on the same thread.
 */
#include "platform/io/cpu_texture.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <thread>

namespace tp {
namespace {

// sRGB values to 16-bit linear light and back (the way back indexed by linear >> 4).
struct SrgbTables {
    std::array<uint16_t, 256> toLinear;
    std::array<uint8_t, 4096> fromLinear;
    SrgbTables() {
        for (int i = 0; i < 256; ++i) {
            double c = i / 255.0;
            double l = c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
            toLinear[size_t(i)] = uint16_t(std::lround(l * 65535));
        }
        for (int i = 0; i < 4096; ++i) {
            // The middle of the bucket stands for all 16 linear values that share an index. The
            // ends still come back exactly: 0 gives 0, and 65535 >> 4 = 4095 gives 255.
            double l = (i + 0.5) / 4096.0;
            double e = l <= 0.0031308 ? l * 12.92 : 1.055 * std::pow(l, 1 / 2.4) - 0.055;
            fromLinear[size_t(i)] = uint8_t(std::lround(std::clamp(e, 0.0, 1.0) * 255));
        }
    }
};

const SrgbTables& Tables() {
    static const SrgbTables t;
    return t;
}

// One destination pixel from the source pixels [x0, x1] x [y0, y1].
inline void Average(const uint8_t* s, int stride, int x0, int x1, int y0, int y1, bool srgb, const SrgbTables& t,
                    uint8_t* out) {
    // Downsample asks for at most 3 x 3 pixels, so a sum stays below 9 * 65536 and fits easily.
    // Both ranges include their ends, so n is at least 1.
    uint32_t sum[4] = {0, 0, 0, 0};
    uint32_t n = 0;
    for (int y = y0; y <= y1; ++y)
        for (int x = x0; x <= x1; ++x) {
            const uint8_t* p = s + (size_t(y) * size_t(stride) + size_t(x)) * 4;
            for (int c = 0; c < 3; ++c) sum[c] += srgb ? t.toLinear[p[c]] : p[c];
            sum[3] += p[3];
            ++n;
        }
    for (int c = 0; c < 3; ++c)
        out[c] = srgb ? t.fromLinear[(sum[c] / n) >> 4] : uint8_t((sum[c] + n / 2) / n);
    out[3] = uint8_t((sum[3] + n / 2) / n);
}

// Memory of the last texture destroyed on this thread, for the next one.
struct Spare {
    std::unique_ptr<uint8_t[]> bytes;
    size_t capacity = 0;
};
// One per thread, so taking and leaving memory needs no lock.
thread_local Spare spare;

}  // namespace

CpuTexture::CpuTexture(int width, int height, PixelFormat format, bool mipChain, bool srgb)
    : width_(std::max(width, 1)), height_(std::max(height, 1)), format_(format), srgb_(srgb) {
    int w = width_, h = height_;
    size_t offset = 0;
    while (true) {
        // A 5 x 3 picture with mips gets 5 x 3 at offset 0, 2 x 1 at 60 and 1 x 1 at 68, 72 bytes
        // in all.
        levels_.push_back({w, h, offset});
        offset += size_t(w) * size_t(h) * 4;
        if (!mipChain || (w == 1 && h == 1)) break;
        w = std::max(w / 2, 1);
        h = std::max(h / 2, 1);
    }
    size_ = offset;
    if (spare.capacity >= size_) {
        bytes_ = std::move(spare.bytes);
        capacity_ = spare.capacity;
        // Marks the spare as empty; otherwise a later texture would take the null pointer left by
        // the move.
        spare.capacity = 0;
    } else {
        bytes_.reset(new uint8_t[size_]);
        capacity_ = size_;
    }
    // Level 0 is cleared now; the lower levels only if someone looks at them.
    std::memset(bytes_.get(), 0, levels_.size() > 1 ? levels_[1].offset : size_);
    mips_ = levels_.size() > 1 ? Mips::Zero : Mips::Ready;
}

CpuTexture::~CpuTexture() {
    // The larger block is kept and the other freed. A moved-from texture has no bytes and leaves
    // the spare alone.
    if (bytes_ && capacity_ > spare.capacity) {
        spare.bytes = std::move(bytes_);
        spare.capacity = capacity_;
    }
}

CpuTexture::CpuTexture(const CpuTexture& other)
    : width_(other.width_), height_(other.height_), format_(other.format_), srgb_(other.srgb_),
      levels_(other.levels_), size_(other.size_), bytes_(new uint8_t[other.size_]), capacity_(other.size_) {
    // Must come before the copy of the bytes: the new texture is marked Ready, so its lower levels
    // have to be final.
    other.SettleMips();
    std::memcpy(bytes_.get(), other.bytes_.get(), size_);
    mips_ = Mips::Ready;
}

CpuTexture& CpuTexture::operator=(const CpuTexture& other) {
    // The copy is complete before anything here changes, so a failed allocation leaves this
    // texture as it was.
    if (this != &other) *this = CpuTexture(other);
    return *this;
}

CpuTexture::CpuTexture(CpuTexture&& other) noexcept
    : width_(other.width_), height_(other.height_), format_(other.format_), srgb_(other.srgb_),
      levels_(std::move(other.levels_)), size_(other.size_), bytes_(std::move(other.bytes_)),
      capacity_(other.capacity_), mips_(other.mips_.load()), settling_(std::move(other.settling_)) {
    other.levels_.clear();
    other.size_ = other.capacity_ = 0;
    // The mutex went with the move, and SettleMips dereferences it, so the source gets a new one.
    other.settling_ = std::make_unique<std::mutex>();
}

CpuTexture& CpuTexture::operator=(CpuTexture&& other) noexcept {
    if (this == &other) return *this;
    width_ = other.width_;
    height_ = other.height_;
    format_ = other.format_;
    srgb_ = other.srgb_;
    levels_ = std::move(other.levels_);
    size_ = other.size_;
    bytes_ = std::move(other.bytes_);
    capacity_ = other.capacity_;
    mips_ = other.mips_.load();
    // Swapped, not moved, so that both textures still own a mutex.
    std::swap(settling_, other.settling_);
    other.levels_.clear();
    other.size_ = other.capacity_ = 0;
    return *this;
}

std::span<uint8_t> CpuTexture::Level(int level) {
    // Level 0 may be written through what this returns: the lower levels are built from
    // what it holds now first.
    if (level > 0 || mips_ == Mips::FromLevel0) SettleMips();
    const LevelInfo& l = levels_[size_t(level)];
    return {bytes_.get() + l.offset, size_t(l.width) * size_t(l.height) * 4};
}

std::span<const uint8_t> CpuTexture::Level(int level) const {
    if (level > 0) SettleMips();
    const LevelInfo& l = levels_[size_t(level)];
    return {bytes_.get() + l.offset, size_t(l.width) * size_t(l.height) * 4};
}

namespace {

struct LevelView {
    const uint8_t* src;
    int srcW, srcH;
    uint8_t* dst;
    int dstW, dstH;
};

// Destination rows [y0, y1) of one level from the level above it.
void Downsample(const LevelView& v, int y0, int y1, bool srgb) {
    const SrgbTables& t = Tables();
    const size_t stride = size_t(v.srcW) * 4;
    // Pixels that fold a plain 2 x 2 block: all but an odd last row or column (which
    // folds three source pixels along it) and an axis already 1 wide.
    const int fullW = v.srcW >= 2 ? std::min(v.dstW, v.srcW / 2) - (v.srcW % 2) : 0;
    // For a source height of 5 this is min(2, 2) - 1 = 1: row 0 folds source rows 0 and 1, and row
    // 1 is left to Average.
    const int fullH = v.srcH >= 2 ? std::min(v.dstH, v.srcH / 2) - (v.srcH % 2) : 0;
    for (int y = y0; y < y1; ++y) {
        uint8_t* q = v.dst + size_t(y) * size_t(v.dstW) * 4;
        // Shared by both loops: the second goes on at the pixel where the quick path stopped, or
        // at 0 if it did not run.
        int x = 0;
        if (y < fullH) {
            const uint8_t* r0 = v.src + size_t(y) * 2 * stride;
            const uint8_t* r1 = r0 + stride;
            for (; x < fullW; ++x, r0 += 8, r1 += 8, q += 4) {
                if (srgb) {
                    for (int c = 0; c < 3; ++c) {
                        uint32_t sum = uint32_t(t.toLinear[r0[c]]) + t.toLinear[r0[c + 4]] + t.toLinear[r1[c]] +
                                       t.toLinear[r1[c + 4]];
                        // The shift by 6 is a division by 4 for the average and by 16 for the
                        // table index; four white values give 262140 >> 6 = 4095.
                        q[c] = t.fromLinear[sum >> 6];
                    }
                } else {
                    for (int c = 0; c < 3; ++c) q[c] = uint8_t((r0[c] + r0[c + 4] + r1[c] + r1[c + 4] + 2) >> 2);
                }
                q[3] = uint8_t((r0[3] + r0[7] + r1[3] + r1[7] + 2) >> 2);
            }
        }
        for (; x < v.dstW; ++x, q += 4) {
            int sx0 = std::min(x * 2, v.srcW - 1), sy0 = std::min(y * 2, v.srcH - 1);
            // The last column takes a third source pixel when the source is odd: from width 5 to
            // 2, x = 1 covers columns 2 to 4. The outer min keeps a source 1 wide at column 0.
            int sx1 = std::min(x * 2 + (x + 1 == v.dstW && v.srcW > 2 * v.dstW ? 2 : 1), v.srcW - 1);
            int sy1 = std::min(y * 2 + (y + 1 == v.dstH && v.srcH > 2 * v.dstH ? 2 : 1), v.srcH - 1);
            Average(v.src, v.srcW, sx0, sx1, sy0, sy1, srgb, t, q);
        }
    }
}

}  // namespace

void CpuTexture::RecomputeMips() {
    // Only the state changes here. To go on writing level 0, ask for it again, since that call
    // does the pending build first.
    if (levels_.size() > 1) mips_ = Mips::FromLevel0;
}

void CpuTexture::SettleMips() const {
    if (mips_ == Mips::Ready) return;
    // Readers on several threads may arrive at once; one builds, the others wait.
    std::lock_guard<std::mutex> lock(*settling_);
    // Another thread may have finished the work while this one waited for the lock.
    if (mips_ == Mips::Ready) return;
    uint8_t* const bytes = bytes_.get();
    if (mips_ == Mips::Zero) {
        std::memset(bytes + levels_[1].offset, 0, size_ - levels_[1].offset);
        mips_ = Mips::Ready;
        return;
    }
    // Big levels are split by rows over a few threads, all joined before returning: the
    // work is as synchronous as a single-threaded one.
    constexpr size_t kPixelsPerThread = 128 * 1024;
    const unsigned hardware = std::max(1u, std::thread::hardware_concurrency());
    for (size_t i = 1; i < levels_.size(); ++i) {
        const LevelInfo& src = levels_[i - 1];
        const LevelInfo& dst = levels_[i];
        const LevelView v{bytes + src.offset, src.width, src.height, bytes + dst.offset, dst.width, dst.height};
        const size_t pixels = size_t(dst.width) * size_t(dst.height);
        // A 1024 x 512 level holds 524288 pixels and gets up to 4 parts; the 512 x 256 one after
        // it gets 1.
        const int parts = int(std::min<size_t>({hardware, 8, std::max<size_t>(1, pixels / kPixelsPerThread),
                                                size_t(dst.height)}));
        if (parts <= 1) {
            Downsample(v, 0, dst.height, srgb_);
            continue;
        }
        std::vector<std::thread> workers;
        workers.reserve(size_t(parts) - 1);
        // Neighbouring strips share their bounds, so no row is missed or written twice: 10 rows in
        // 3 parts are 0-3, 3-6 and 6-10, each without its end row. This thread does the first.
        for (int k = 1; k < parts; ++k)
            workers.emplace_back(Downsample, v, dst.height * k / parts, dst.height * (k + 1) / parts, srgb_);
        Downsample(v, 0, dst.height / parts, srgb_);
        // The next level reads this one, so all of its rows must be finished first.
        for (auto& w : workers) w.join();
    }
    // Set last, because readers that see Ready skip the lock and read the bytes at once.
    mips_ = Mips::Ready;
}

}  // namespace tp
