// The equirectangular conversion done on the CPU, for renderers that rasterise on the CPU
// anyway (llvmpipe): sampling six read-back faces directly costs a fraction of what the
// per-pixel shader costs there.
//
// Same mapping as Renderer::CubeToEquirect and the same sampling as GL's seamless
// bilinear cube filtering, to within 8-bit weight rounding. No GL in here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tp::render {

class EquirectRemap {
public:
    // Faces of `faceSize` texels into a picture of `width` x `height`; all > 0.
    EquirectRemap(int faceSize, int width, int height);

    int FaceSize() const { return faceSize_; }
    int Width() const { return width_; }
    int Height() const { return height_; }

    // Pixels are RGBA8 as GL lays them out, one uint32_t each.
    //
    // The faces as Convert reads them: six RGBA8 images of PaddedSize() x PaddedSize() in
    // GL's cube face order (+x, -x, +y, -y, +z, -z), rows as GL stores them (t = 0 first),
    // each face's texels inset by one, so texel (i, j) of face f is at FaceTexel(f, i, j).
    int PaddedSize() const { return faceSize_ + 2; }
    size_t FacesTexels() const { return size_t(6) * size_t(PaddedSize()) * size_t(PaddedSize()); }
    size_t FaceTexel(int face, int i, int j) const {
        return (size_t(face) * size_t(PaddedSize()) + size_t(j) + 1) * size_t(PaddedSize()) + size_t(i) + 1;
    }

    // Fills each face's one-texel border with the neighbouring faces' edge texels, so that
    // a bilinear lookup near an edge blends across the seam as seamless cube filtering does.
    void FillBorders(uint32_t* faces) const;

    // Rows [rowBegin, rowEnd) of the picture (row 0 at the bottom, as GL stores it; opaque
    // RGBA8, `width` pixels a row) from bordered faces.
    void Convert(const uint32_t* faces, uint32_t* picture, int rowBegin, int rowEnd) const;
    // The whole picture, rows split across up to `threads` threads (1 = the calling thread
    // alone; builds without threads always use one).
    void ConvertAll(const uint32_t* faces, uint32_t* picture, int threads) const;

private:
    int faceSize_, width_, height_;
    // Per column: the first texel of the side face the longitude looks at, its s
    // coordinate in texels of the bordered face, 1 / max(|sin lon|, |cos lon|), sin/cos lon.
    std::vector<int32_t> sideBase_;
    std::vector<float> sideX_, inverseMajor_, sinLon_, cosLon_;
    // Per row: tan lat and |cot lat|.
    std::vector<float> tanLat_, cotLat_;
    // Per border texel, in FillBorders' order: the interior texel it copies.
    std::vector<uint32_t> borderSource_;
};

}  // namespace tp::render
