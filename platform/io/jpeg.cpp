#include "platform/io/jpeg.h"

#include <turbojpeg.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "platform/io/operation_failed.h"

namespace tp {
namespace {

constexpr char kXmpNamespace[] = "http://ns.adobe.com/xap/1.0/";  // with its terminating NUL

struct Compressor {
    tjhandle handle = tjInitCompress();
    ~Compressor() {
        if (handle) tjDestroy(handle);
    }
};

struct TjBuffer {
    unsigned char* data = nullptr;
    ~TjBuffer() {
        if (data) tjFree(data);
    }
};

}  // namespace

std::vector<uint8_t> PanoramaXmpSegment(int width, int height) {
    const std::string w = std::to_string(width), h = std::to_string(height);
    const std::string xmp =
        "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>"
        "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\">"
        "<rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
        "<rdf:Description rdf:about=\"\" xmlns:GPano=\"http://ns.google.com/photos/1.0/panorama/\">"
        "<GPano:ProjectionType>equirectangular</GPano:ProjectionType>"
        "<GPano:UsePanoramaViewer>True</GPano:UsePanoramaViewer>"
        "<GPano:FullPanoWidthPixels>" + w + "</GPano:FullPanoWidthPixels>"
        "<GPano:FullPanoHeightPixels>" + h + "</GPano:FullPanoHeightPixels>"
        "<GPano:CroppedAreaImageWidthPixels>" + w + "</GPano:CroppedAreaImageWidthPixels>"
        "<GPano:CroppedAreaImageHeightPixels>" + h + "</GPano:CroppedAreaImageHeightPixels>"
        "<GPano:CroppedAreaLeftPixels>0</GPano:CroppedAreaLeftPixels>"
        "<GPano:CroppedAreaTopPixels>0</GPano:CroppedAreaTopPixels>"
        "</rdf:Description></rdf:RDF></x:xmpmeta>"
        "<?xpacket end=\"r\"?>";
    std::vector<uint8_t> out(sizeof kXmpNamespace + xmp.size());
    std::memcpy(out.data(), kXmpNamespace, sizeof kXmpNamespace);
    std::memcpy(out.data() + sizeof kXmpNamespace, xmp.data(), xmp.size());
    return out;
}

std::vector<uint8_t> EncodeJpeg(const CpuTexture& texture, int quality, const JpegOptions& options) {
    // One encoder per thread, kept: a fresh one costs its set-up on every capture.
    thread_local Compressor c;
    if (!c.handle) throw OperationFailed(std::string("JPEG encoder cannot start: ") + tjGetErrorStr2(nullptr));
    const int w = texture.width(), h = texture.height();
    TjBuffer jpeg;
    unsigned long size = 0;
    // Bottom-up rows as they are; the fourth channel is skipped by the pixel format.
    if (tjCompress2(c.handle, texture.Level(0).data(), w, w * 4, h, TJPF_RGBA, &jpeg.data, &size, TJSAMP_420,
                    std::clamp(quality, 1, 100), TJFLAG_BOTTOMUP) != 0)
        throw OperationFailed(std::string("JPEG encoding failed: ") + tjGetErrorStr2(c.handle));

    if (!options.panorama) return std::vector<uint8_t>(jpeg.data, jpeg.data + size);

    // The metadata goes right after SOI and the JFIF APP0 segment, where readers look.
    size_t head = 2;
    if (size >= 6 && jpeg.data[2] == 0xFF && jpeg.data[3] == 0xE0) head = 4 + ((size_t(jpeg.data[4]) << 8) | jpeg.data[5]);
    const std::vector<uint8_t> xmp = PanoramaXmpSegment(w, h);
    const size_t segment = 2 + xmp.size();  // length field counts itself
    std::vector<uint8_t> out;
    out.reserve(size + 2 + segment);
    out.insert(out.end(), jpeg.data, jpeg.data + head);
    out.insert(out.end(), {0xFF, 0xE1, uint8_t(segment >> 8), uint8_t(segment & 0xFF)});
    out.insert(out.end(), xmp.begin(), xmp.end());
    out.insert(out.end(), jpeg.data + head, jpeg.data + size);
    return out;
}

}  // namespace tp
