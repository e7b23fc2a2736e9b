// A picture in main memory: RGBA, 8 bits a channel, optionally with a full chain of mip
// levels. Rows run bottom-up, as GL reads them back (row 0 is the bottom of the picture),
// so a read-back lands without a flip and the JPEG encoder takes the rows as they are.
#pragma once

#include <cstddef>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

namespace tp {

enum class PixelFormat { Rgba8 };

class CpuTexture {
public:
    // `srgb`: the values are display-encoded (sRGB), so mip levels average in linear light.
    // Sizes below 1 count as 1.
    // The pixels start at zero. The memory of the last texture that went away on this
    // thread is taken over when it is big enough: a capture a frame makes a new texture
    // every frame, and fresh pages for tens of megabytes cost more than the capture's
    // encoding.
    CpuTexture(int width, int height, PixelFormat format, bool mipChain, bool srgb);
    ~CpuTexture();
    CpuTexture(const CpuTexture& other);
    CpuTexture& operator=(const CpuTexture& other);
    CpuTexture(CpuTexture&& other) noexcept;
    CpuTexture& operator=(CpuTexture&& other) noexcept;

    int width() const { return width_; }
    int height() const { return height_; }
    PixelFormat format() const { return format_; }
    bool srgb() const { return srgb_; }
    // 1 without a mip chain; else down to 1 x 1: floor(log2(max(width, height))) + 1.
    int mipCount() const { return int(levels_.size()); }
    int LevelWidth(int level) const { return levels_[size_t(level)].width; }
    int LevelHeight(int level) const { return levels_[size_t(level)].height; }
    // Tightly packed rows, 4 bytes a pixel, bottom row first.
    std::span<uint8_t> Level(int level);
    std::span<const uint8_t> Level(int level) const;
    uint8_t* Pixel(int x, int y) { return Level(0).data() + (size_t(y) * size_t(width_) + size_t(x)) * 4; }

    // Rebuilds every level below 0 from level 0 as it is now (2 x 2 box filter; an odd last
    // row or column folds into its neighbour). The work is done when a lower level is
    // first asked for, or before level 0 is next handed out for writing: a texture whose
    // lower levels nobody reads (a capture's, which the JPEG encoder reads at level 0)
    // never pays for them.
    void RecomputeMips();
    // Whether the lower levels are still to be built (for tests and benchmarks).
    bool mipsPending() const { return mips_.load() != Mips::Ready; }

private:
    struct LevelInfo {
        int width, height;
        size_t offset;
    };
    // The lower levels: still all zero as made (their memory not yet cleared), to be built
    // from level 0, or as stored.
    enum class Mips { Zero, FromLevel0, Ready };
    void SettleMips() const;
    int width_, height_;
    PixelFormat format_;
    bool srgb_;
    std::vector<LevelInfo> levels_;
    size_t size_ = 0;
    std::unique_ptr<uint8_t[]> bytes_;
    size_t capacity_ = 0;
    mutable std::atomic<Mips> mips_{Mips::Ready};
    mutable std::unique_ptr<std::mutex> settling_ = std::make_unique<std::mutex>();
};

}  // namespace tp
