#include "platform/io/jpeg.h"

#include <turbojpeg.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <mutex>
#include <system_error>
#include <thread>

#include "common/cores.h"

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
    TjBuffer() = default;
    TjBuffer(const TjBuffer&) = delete;
    TjBuffer& operator=(const TjBuffer&) = delete;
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

namespace {

// Rows of `w` RGBA pixels, bottom-up from `bottom`, `h` of them, as one JPEG.
void Compress(Compressor& c, const uint8_t* bottom, int w, int h, int quality, TjBuffer& jpeg, unsigned long& size) {
    if (!c.handle) throw OperationFailed(std::string("JPEG encoder cannot start: ") + tjGetErrorStr2(nullptr));
    // The fourth channel is skipped by the pixel format.
    if (tjCompress2(c.handle, bottom, w, w * 4, h, TJPF_RGBA, &jpeg.data, &size, TJSAMP_420, quality,
                    TJFLAG_BOTTOMUP) != 0)
        throw OperationFailed(std::string("JPEG encoding failed: ") + tjGetErrorStr2(c.handle));
}

// Where the entropy-coded data of a whole JPEG from tjCompress2 starts (after the SOS
// segment) and where its SOF0 segment is; 0 when the layout is not the expected one.
struct Layout {
    size_t sof = 0, scan = 0;
};
Layout Find(const uint8_t* d, size_t size) {
    Layout l;
    size_t at = 2;  // after SOI
    while (at + 4 <= size && d[at] == 0xFF) {
        const uint8_t marker = d[at + 1];
        const size_t length = (size_t(d[at + 2]) << 8) | d[at + 3];
        if (marker == 0xC0) l.sof = at;
        if (marker == 0xDA) {
            l.scan = at + 2 + length;
            return l.scan < size ? l : Layout{};
        }
        at += 2 + length;
    }
    return {};
}

// The picture in `parts` strips, each of a whole number of 16-row MCU rows but the last,
// encoded side by side and joined: the first strip's headers with the full height and a
// restart interval of one strip, then each strip's entropy-coded data, RSTn between them.
// Each strip starts its DC prediction afresh and ends byte-aligned with 1-bit padding,
// which is what a restart needs, so the data joins as it is.
constexpr int kMaxStrips = 8;

std::vector<uint8_t> EncodeInStrips(const CpuTexture& texture, int quality, int parts) {
    const int w = texture.width(), h = texture.height();
    const int rows = (h / parts + 15) / 16 * 16;
    parts = (h + rows - 1) / rows;
    const size_t n = static_cast<size_t>(parts);
    std::vector<TjBuffer> strips(n);
    std::vector<unsigned long> sizes(n);
    std::vector<std::string> errors(n);
    const uint8_t* pixels = texture.Level(0).data();
    // The strips' encoders are kept for the next picture, like the one-piece encoder; a
    // second picture encoded at the same time makes its own.
    static std::mutex keptLock;
    static Compressor kept[kMaxStrips];
    std::unique_lock<std::mutex> keep(keptLock, std::try_to_lock);
    std::vector<Compressor> own(keep.owns_lock() ? 0 : n);
    auto encode = [&](int k) {
        // Strip k from the top; the rows are stored bottom-up.
        const int top = k * rows, count = std::min(rows, h - top);
        Compressor& c = keep.owns_lock() ? kept[k] : own[size_t(k)];
        try {
            Compress(c, pixels + size_t(h - top - count) * size_t(w) * 4, w, count, quality, strips[size_t(k)],
                     sizes[size_t(k)]);
        } catch (const OperationFailed& e) {
            errors[size_t(k)] = e.what();
        }
    };
    std::vector<std::thread> workers;
    int next = 1;
    for (; next < parts; ++next) {
        try {
            workers.emplace_back(encode, next);
        } catch (const std::system_error&) {
            break;  // out of threads: the rest here
        }
    }
    encode(0);
    for (int k = next; k < parts; ++k) encode(k);
    for (std::thread& t : workers) t.join();
    for (const std::string& e : errors)
        if (!e.empty()) throw OperationFailed(e);

    std::vector<Layout> layouts;
    size_t total = 0;
    for (int k = 0; k < parts; ++k) {
        layouts.push_back(Find(strips[size_t(k)].data, sizes[size_t(k)]));
        if (!layouts.back().scan || !layouts.back().sof || sizes[size_t(k)] < layouts.back().scan + 2)
            throw OperationFailed("JPEG encoding failed: unexpected stream layout");
        total += sizes[size_t(k)];
    }
    std::vector<uint8_t> out;
    out.reserve(total + 6 + 2 * size_t(parts));
    const uint8_t* first = strips[0].data;
    const Layout& l0 = layouts[0];
    // Headers up to the SOS segment, the height in SOF0 made the whole picture's.
    size_t sos = l0.scan;
    while (sos > 0 && !(first[sos] == 0xFF && first[sos + 1] == 0xDA)) --sos;
    out.insert(out.end(), first, first + sos);
    out[l0.sof + 5] = uint8_t(h >> 8);
    out[l0.sof + 6] = uint8_t(h & 0xFF);
    const unsigned interval = unsigned((w + 15) / 16) * unsigned(rows / 16);  // MCUs a strip
    out.insert(out.end(), {0xFF, 0xDD, 0x00, 0x04, uint8_t(interval >> 8), uint8_t(interval & 0xFF)});
    out.insert(out.end(), first + sos, first + l0.scan);
    for (int k = 0; k < parts; ++k) {
        if (k > 0) out.insert(out.end(), {0xFF, uint8_t(0xD0 + (k - 1) % 8)});
        const uint8_t* d = strips[size_t(k)].data;
        out.insert(out.end(), d + layouts[size_t(k)].scan, d + sizes[size_t(k)] - 2);  // without EOI
    }
    out.insert(out.end(), {0xFF, 0xD9});
    return out;
}

}  // namespace

std::vector<uint8_t> EncodeJpeg(const CpuTexture& texture, int quality, const JpegOptions& options) {
    const int w = texture.width(), h = texture.height();
    quality = std::clamp(quality, 1, 100);
    // A strip per thread, each of at least 128 rows; with restarts the interval must fit
    // 16 bits of MCUs.
    int parts = options.threads > 0 ? options.threads : UsableCores();
    parts = std::min({parts, kMaxStrips, h / 128});
#if defined(__EMSCRIPTEN__) && !defined(__EMSCRIPTEN_PTHREADS__)
    parts = 1;  // std::thread aborts in a build without threads
#endif
    if (parts > 1 && size_t((w + 15) / 16) * size_t((h / parts + 15) / 16) > 0xFFFF) parts = 1;
    std::vector<uint8_t> body;
    if (parts > 1) {
        body = EncodeInStrips(texture, quality, parts);
    } else {
        // One encoder per thread, kept: a fresh one costs its set-up on every capture.
        thread_local Compressor c;
        TjBuffer jpeg;
        unsigned long size = 0;
        Compress(c, texture.Level(0).data(), w, h, quality, jpeg, size);
        body.assign(jpeg.data, jpeg.data + size);
    }
    if (!options.panorama) return body;

    // The metadata goes right after SOI and the JFIF APP0 segment, where readers look.
    size_t head = 2;
    if (body.size() >= 6 && body[2] == 0xFF && body[3] == 0xE0) head = 4 + ((size_t(body[4]) << 8) | body[5]);
    const std::vector<uint8_t> xmp = PanoramaXmpSegment(w, h);
    const size_t segment = 2 + xmp.size();  // length field counts itself
    std::vector<uint8_t> out;
    out.reserve(body.size() + 2 + segment);
    out.insert(out.end(), body.begin(), body.begin() + std::ptrdiff_t(head));
    out.insert(out.end(), {0xFF, 0xE1, uint8_t(segment >> 8), uint8_t(segment & 0xFF)});
    out.insert(out.end(), xmp.begin(), xmp.end());
    out.insert(out.end(), body.begin() + std::ptrdiff_t(head), body.end());
    return out;
}

}  // namespace tp
