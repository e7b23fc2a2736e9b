// JPEG files through libjpeg-turbo.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/io/cpu_texture.h"

namespace tp {

struct JpegOptions {
    // Marks the picture as a full-sphere equirectangular panorama (XMP photo-sphere
    // metadata in an APP1 segment), so 360 viewers show it as a sphere.
    bool panorama = false;
    // Threads that encode horizontal strips of the picture side by side (0: one per usable
    // core, at most 8). The strips join into one baseline JPEG with a restart marker
    // between them: the same coefficients, so the same decoded pixels, as in one piece.
    int threads = 0;
};

// Level 0 of `texture` as a baseline JPEG at `quality` (1..100, clamped), 4:2:0 chroma.
// Only the colour channels are stored; alpha is dropped. Throws OperationFailed when the
// encoder fails.
std::vector<uint8_t> EncodeJpeg(const CpuTexture& texture, int quality, const JpegOptions& options = {});

// The XMP packet EncodeJpeg writes for a panorama of the given size, as APP1 payload
// (namespace header included).
std::vector<uint8_t> PanoramaXmpSegment(int width, int height);

}  // namespace tp
