// A panorama-sized JPEG encoded as a capture encodes it (EncodeJpeg with the photo-sphere
// metadata) and decoded again with stb_image, printed the same way natively (Debian's
// libjpeg-turbo, with SIMD) and in the browser build (libjpeg-turbo built for wasm, without)
// so that the two encoders can be compared. The picture is a 512x256 pattern of gradients
// and hard edges, with a mip chain recomputed as a capture does.
//   web_jpeg_check           lines "jpeg xmp <0|1>", "jpeg size <w*h>" and
//                            "pixel <byte index> <value>" (every 101st byte of the RGB decode)
// Exits 1 when encoding or decoding fails.
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include <stb_image.h>

#include "platform/io/cpu_texture.h"
#include "platform/io/jpeg.h"

int main() {
    constexpr int kW = 512, kH = 256;
    tp::CpuTexture texture(kW, kH, tp::PixelFormat::Rgba8, true, true);
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
            uint8_t* p = texture.Pixel(x, y);
            p[0] = uint8_t(x / 2);
            p[1] = uint8_t(y);
            p[2] = ((x / 32 + y / 32) % 2) ? 230 : 20;
            p[3] = 255;
        }
    texture.RecomputeMips();
    std::vector<uint8_t> jpeg;
    try {
        jpeg = tp::EncodeJpeg(texture, 90, {.panorama = true});
    } catch (const std::exception& e) {
        std::fprintf(stderr, "web_jpeg_check: %s\n", e.what());
        return 1;
    }
    const std::vector<uint8_t> xmp = tp::PanoramaXmpSegment(kW, kH);
    bool hasXmp = false;
    for (size_t i = 0; i + xmp.size() <= jpeg.size() && !hasXmp; ++i)
        hasXmp = std::memcmp(jpeg.data() + i, xmp.data(), xmp.size()) == 0;
    int w = 0, h = 0, channels = 0;
    unsigned char* rgb = stbi_load_from_memory(jpeg.data(), int(jpeg.size()), &w, &h, &channels, 3);
    if (!rgb) {
        std::fprintf(stderr, "web_jpeg_check: the JPEG does not decode: %s\n", stbi_failure_reason());
        return 1;
    }
    std::printf("jpeg xmp %d\njpeg size %d\n", hasXmp ? 1 : 0, w * h);
    for (size_t i = 0; i < size_t(w) * size_t(h) * 3; i += 101) std::printf("pixel %zu %d\n", i, rgb[i]);
    stbi_image_free(rgb);
    return hasXmp ? 0 : 1;
}
