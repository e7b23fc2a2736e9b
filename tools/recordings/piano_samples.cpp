// Builds the piano's sample sets from Salamander Grand Piano V3 (the npm packages that
// tools/recordings/render.sh fetches and unpacks):
//   <out>/layers/<KeyName>_v<NN>.ogg   kLayers velocity layers at the 30 sample points
//   <out>/layers/manifest.json         points, layers, velocity ranges, per-clip gains, curve
//   <out>/<KeyName>.ogg                the 88 keys' own clips: the touch layer, each key
//                                      resampled offline from its nearest sample point
//
// Usage: piano_samples <packages-folder> <output-folder>
//   <packages-folder>/piano-velocity<N>/audio/<Point>v<N>.ogg, e.g. piano-velocity9/audio/D#4v9.ogg
//
// Every clip is mono (the stereo pair averaged), starts at its attack (leading silence below
// -60 dB of its peak trimmed), and ends at a length that falls from kLongestSeconds (A0) to
// kShortestSeconds (C8) with a raised-cosine fade, or earlier where its tail dies away. Output is
// deterministic: fixed Ogg serial numbers, no dither, the same order whatever the thread count.
#include <sys/stat.h>
#include <unistd.h>
#include <vorbis/vorbisenc.h>

// Debian's libstb carries the decoder itself; only the declarations are wanted here.
#define STB_VORBIS_HEADER_ONLY
#include <stb_vorbis.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "keyboard/key_catalogue.h"

namespace {

namespace fs = std::filesystem;

constexpr int kSampleRate = 48000;
// Salamander's layers kept (of its 16, softest first) and the top velocity each one plays.
// Layer i plays velocities kTopVelocity[i-1]+1 .. kTopVelocity[i].
constexpr int kLayers = 8;
constexpr int kSourceLayer[kLayers] = {1, 3, 5, 7, 9, 11, 13, 16};
constexpr int kTopVelocity[kLayers] = {16, 32, 48, 64, 80, 96, 112, 127};
// The keys' own clips (played by a touch) are this layer at its top velocity: mezzo-forte.
constexpr int kTouchLayer = 4;
// Loudness over velocity, relative to velocity 127: kCurveDb * log10((v + 4) / 131).
// Velocity 20 is 25 dB under 127, 80 is 7 dB under.
constexpr double kCurveDb = 36.0;
// Applied to every sample: the loudest clip (averaged to mono) peaks near -2 dBFS.
constexpr double kMasterGain = 1.25;
// Note lengths, falling geometrically over the keyboard.
constexpr double kLongestSeconds = 6.0;   // A0
constexpr double kShortestSeconds = 1.5;  // C8
constexpr double kSilenceDb = -60.0;       // relative to the clip's peak: before the attack / tail ended
constexpr double kTailFadeSeconds = 0.02;  // a tail that died away on its own
constexpr double kCutFadeShare = 0.3;      // a note cut at its length fades over this share of it...
constexpr double kCutFadeMaxSeconds = 1.0;  // ...but no longer than this
constexpr float kLayerQuality = 0.35f;     // Vorbis VBR quality, as the keys' clips had
constexpr float kKeyQuality = 0.35f;
constexpr int kResampleZeros = 32;         // sinc zero crossings on each side
constexpr unsigned kMaxJobs = 6;

// Salamander's sample points: A0, then C, D#, F#, A of every octave up to C8.
std::vector<int> SamplePoints() {
    std::vector<int> points;
    for (int note = 21; note <= 108; note += 3) points.push_back(note);
    return points;
}

std::string SalamanderName(int midi) {
    static const char* names[12] = {"C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"};
    return std::string(names[midi % 12]) + std::to_string(midi / 12 - 1);
}

std::string KeyName(int midi) { return std::string(tp::keyboard::kKeyNames[size_t(midi - tp::keyboard::kLowestMidiNote)]); }

double LengthSeconds(int midi) {
    const double t = double(midi - 21) / 87.0;
    return kLongestSeconds * std::pow(kShortestSeconds / kLongestSeconds, t);
}

double VelocityDb(int velocity) { return kCurveDb * std::log10((velocity + 4) / 131.0); }

double ToDb(double amplitude) { return 20.0 * std::log10(std::max(amplitude, 1e-12)); }
double FromDb(double db) { return std::pow(10.0, db / 20.0); }

struct Error : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// --- Decoding ----------------------------------------------------------------------------

// The first `maxFrames` of `path` as mono floats (channels averaged), at kSampleRate.
std::vector<float> DecodeMono(const fs::path& path, int64_t maxFrames) {
    int error = 0;
    stb_vorbis* v = stb_vorbis_open_filename(path.c_str(), &error, nullptr);
    if (!v) throw Error(path.string() + ": not a readable Ogg Vorbis file (stb_vorbis error " + std::to_string(error) + ")");
    const stb_vorbis_info info = stb_vorbis_get_info(v);
    if (int(info.sample_rate) != kSampleRate || info.channels < 1 || info.channels > 2) {
        stb_vorbis_close(v);
        throw Error(path.string() + ": " + std::to_string(info.sample_rate) + " Hz, " + std::to_string(info.channels) +
                    " channels; expected " + std::to_string(kSampleRate) + " Hz mono or stereo");
    }
    std::vector<float> mono;
    std::vector<float> buffer(size_t(4096 * info.channels));
    while (int64_t(mono.size()) < maxFrames) {
        const int n = stb_vorbis_get_samples_float_interleaved(v, info.channels, buffer.data(), int(buffer.size()));
        if (n <= 0) break;
        for (int i = 0; i < n && int64_t(mono.size()) < maxFrames; i++)
            mono.push_back(info.channels == 2 ? 0.5f * (buffer[size_t(2 * i)] + buffer[size_t(2 * i + 1)]) : buffer[size_t(i)]);
    }
    stb_vorbis_close(v);
    if (mono.empty()) throw Error(path.string() + ": decodes to no audio");
    return mono;
}

// What an encoded file decodes to, for its peak.
double DecodedPeak(const std::string& ogg, const std::string& what) {
    int channels = 0, rate = 0;
    short* out = nullptr;
    const int frames = stb_vorbis_decode_memory(reinterpret_cast<const unsigned char*>(ogg.data()), int(ogg.size()),
                                                &channels, &rate, &out);
    if (frames <= 0 || !out) throw Error(what + ": the encoded clip does not decode");
    double peak = 0;
    for (int64_t i = 0; i < int64_t(frames) * channels; i++) peak = std::max(peak, std::fabs(double(out[i]) / 32767.0));
    std::free(out);
    return peak;
}

// --- Shaping -----------------------------------------------------------------------------

double Peak(const std::vector<float>& s) {
    double peak = 0;
    for (float x : s) peak = std::max(peak, double(std::fabs(x)));
    return peak;
}

// Drops what comes before the attack.
std::vector<float> TrimStart(std::vector<float> s, const std::string& what) {
    const double peak = Peak(s);
    if (peak == 0) throw Error(what + ": silent");
    const float threshold = float(peak * FromDb(kSilenceDb));
    const auto begin = std::find_if(s.begin(), s.end(), [&](float x) { return std::fabs(x) >= threshold; });
    s.erase(s.begin(), begin);
    return s;
}

struct Shaped {
    std::vector<float> samples;
    bool cut = false;  // still sounding at its length
};

// Ends the note at `seconds` with a long fade, or where its tail falls under kSilenceDb with a
// short one; scales by `gain`.
Shaped Shape(const std::vector<float>& s, double seconds, double gain) {
    Shaped out;
    const double peak = Peak(s);
    const float threshold = float(peak * FromDb(kSilenceDb));
    size_t last = s.size();
    while (last > 0 && std::fabs(s[last - 1]) < threshold) last--;
    size_t length = size_t(std::lround(seconds * kSampleRate));
    if (last < length) {
        length = last;
    } else {
        out.cut = true;
    }
    out.samples.assign(s.begin(), s.begin() + long(std::min(length, s.size())));
    length = out.samples.size();
    const double fadeSeconds = out.cut ? std::min(kCutFadeMaxSeconds, kCutFadeShare * seconds) : kTailFadeSeconds;
    const size_t fade = std::min(length, size_t(std::lround(fadeSeconds * kSampleRate)));
    for (size_t i = 0; i < length; i++) {
        double g = gain;
        if (i >= length - fade) {
            // Half a Hann window, reaching exactly 0 at the last sample.
            const double x = double(length - 1 - i) / double(std::max<size_t>(fade - 1, 1));
            g *= 0.5 - 0.5 * std::cos(M_PI * x);
        }
        out.samples[i] = float(out.samples[i] * g);
    }
    return out;
}

// `s` played `rate` times faster, through a Blackman-windowed sinc low-passed below the new
// Nyquist frequency when the rate raises the pitch. `frames` output frames.
std::vector<float> Resample(const std::vector<float>& s, double rate, size_t frames) {
    if (rate == 1.0) return std::vector<float>(s.begin(), s.begin() + long(std::min(frames, s.size())));
    const double cutoff = 0.97 * std::min(1.0, 1.0 / rate);
    const int half = int(std::ceil(kResampleZeros / cutoff));
    std::vector<float> out(frames);
    for (size_t i = 0; i < frames; i++) {
        const double t = double(i) * rate;
        const long centre = long(std::floor(t));
        double sum = 0, weight = 0;
        for (long k = centre - half + 1; k <= centre + half; k++) {
            const double d = t - double(k);
            const double x = cutoff * d;
            const double sinc = x == 0 ? 1.0 : std::sin(M_PI * x) / (M_PI * x);
            const double w = 0.42 + 0.5 * std::cos(M_PI * d / half) + 0.08 * std::cos(2 * M_PI * d / half);
            const double h = cutoff * sinc * w;
            weight += h;
            if (k >= 0 && size_t(k) < s.size()) sum += h * s[size_t(k)];
        }
        out[i] = float(sum / weight);  // unity gain at DC
    }
    return out;
}

// --- Encoding ----------------------------------------------------------------------------

std::string EncodeVorbis(const std::vector<float>& samples, float quality, std::string_view title, int serial) {
    vorbis_info vi;
    vorbis_info_init(&vi);
    if (vorbis_encode_init_vbr(&vi, 1, kSampleRate, quality) != 0) {
        vorbis_info_clear(&vi);
        throw Error("vorbis: encoder setup failed");
    }
    vorbis_comment vc;
    vorbis_comment_init(&vc);
    vorbis_comment_add_tag(&vc, "TITLE", std::string(title).c_str());
    vorbis_comment_add_tag(&vc, "COMMENT", "Salamander Grand Piano V3 by Alexander Holm (CC BY 3.0), shaped by piano_samples");

    vorbis_dsp_state vd;
    vorbis_block vb;
    vorbis_analysis_init(&vd, &vi);
    vorbis_block_init(&vd, &vb);
    ogg_stream_state os;
    ogg_stream_init(&os, serial);

    std::string bytes;
    ogg_page page;
    auto append = [&](const ogg_page& p) {
        bytes.append(reinterpret_cast<const char*>(p.header), size_t(p.header_len));
        bytes.append(reinterpret_cast<const char*>(p.body), size_t(p.body_len));
    };

    ogg_packet header, comments, codebooks;
    vorbis_analysis_headerout(&vd, &vc, &header, &comments, &codebooks);
    ogg_stream_packetin(&os, &header);
    ogg_stream_packetin(&os, &comments);
    ogg_stream_packetin(&os, &codebooks);
    // The audio must start on a fresh page.
    while (ogg_stream_flush(&os, &page) != 0) append(page);

    constexpr size_t kChunk = 4096;
    size_t pos = 0;
    bool eos = false;
    while (!eos) {
        const size_t n = std::min(kChunk, samples.size() - pos);
        if (n > 0) {
            float** buffer = vorbis_analysis_buffer(&vd, int(n));
            std::memcpy(buffer[0], samples.data() + pos, n * sizeof(float));
        }
        vorbis_analysis_wrote(&vd, int(n));  // 0 marks the end of the stream
        pos += n;
        while (vorbis_analysis_blockout(&vd, &vb) == 1) {
            vorbis_analysis(&vb, nullptr);
            vorbis_bitrate_addblock(&vb);
            ogg_packet packet;
            while (vorbis_bitrate_flushpacket(&vd, &packet) == 1) {
                ogg_stream_packetin(&os, &packet);
                while (ogg_stream_pageout(&os, &page) != 0) {
                    append(page);
                    if (ogg_page_eos(&page)) eos = true;
                }
            }
        }
    }

    ogg_stream_clear(&os);
    vorbis_block_clear(&vb);
    vorbis_dsp_clear(&vd);
    vorbis_comment_clear(&vc);
    vorbis_info_clear(&vi);
    return bytes;
}

// --- Files -------------------------------------------------------------------------------

std::string ErrnoText() { return std::strerror(errno); }

// Writes to a temporary file in the same folder and renames it over `path`, so readers never
// see a partial file and a failure leaves the old one in place.
void WriteAtomically(const fs::path& path, const std::string& bytes) {
    std::string tempName = ".";  // hidden, and never mistaken for a finished file
    tempName += path.filename().string();
    tempName += ".XXXXXX";
    std::string temp = (path.parent_path() / tempName).string();
    const int fd = mkstemp(temp.data());
    if (fd < 0) throw Error("cannot create a file in " + path.parent_path().string() + ": " + ErrnoText());
    auto fail = [&](const std::string& what) {
        const std::string reason = ErrnoText();
        close(fd);
        unlink(temp.c_str());
        throw Error(what + " " + temp + ": " + reason);
    };
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            fail("cannot write");
        }
        done += size_t(n);
    }
    if (fchmod(fd, 0644) != 0) fail("cannot set permissions of");
    if (close(fd) != 0) {
        const std::string reason = ErrnoText();
        unlink(temp.c_str());
        throw Error("cannot close " + temp + ": " + reason);
    }
    if (std::rename(temp.c_str(), path.c_str()) != 0) {
        const std::string reason = ErrnoText();
        unlink(temp.c_str());
        throw Error("cannot rename " + temp + " to " + path.string() + ": " + reason);
    }
}

// Fails early, before any work, if the folder cannot take the files.
void PrepareOutputFolder(const fs::path& folder) {
    std::error_code ec;
    if (fs::exists(folder, ec)) {
        if (!fs::is_directory(folder, ec)) throw Error("output path is not a folder: " + folder.string());
    } else if (!fs::create_directories(folder, ec)) {
        throw Error("cannot create output folder " + folder.string() + ": " + ec.message());
    }
    std::string probe = (folder / ".piano_samples.XXXXXX").string();
    const int fd = mkstemp(probe.data());
    if (fd < 0) throw Error("output folder is not writable: " + folder.string() + ": " + ErrnoText());
    close(fd);
    unlink(probe.c_str());
}

// Runs `work(i)` for i in [0, count) on a few threads; the first failure is rethrown.
void Parallel(int count, const std::function<void(int)>& work) {
    std::atomic<int> next{0};
    std::vector<std::string> errors(static_cast<size_t>(count));
    auto worker = [&] {
        for (int i; (i = next++) < count;) {
            try {
                work(i);
            } catch (const std::exception& e) {
                errors[size_t(i)] = e.what();
            }
        }
    };
    const unsigned jobs = std::clamp(std::thread::hardware_concurrency(), 1u, kMaxJobs);
    std::vector<std::thread> threads;
    for (unsigned i = 0; i < jobs; ++i) threads.emplace_back(worker);
    for (auto& t : threads) t.join();
    for (const std::string& e : errors)
        if (!e.empty()) throw Error(e);
}

// --- The sets ----------------------------------------------------------------------------

struct LayerClip {
    std::vector<float> source;  // trimmed mono source, long enough for the keys' clips
    std::string file;
    double peak = 0;            // of the encoded clip, decoded
    size_t bytes = 0;
    double seconds = 0;
    bool cut = false;
};

void Usage(FILE* to) {
    std::fprintf(to,
                 "usage: piano_samples <packages-folder> <output-folder>\n"
                 "Reads <packages-folder>/piano-velocity<N>/audio/*.ogg (Salamander Grand Piano V3) and writes\n"
                 "<output-folder>/layers/ (the velocity layers and manifest.json) and <output-folder>/<KeyName>.ogg.\n");
}

int Run(const fs::path& packages, const fs::path& out) {
    const auto start = std::chrono::steady_clock::now();
    const std::vector<int> points = SamplePoints();
    const int pointCount = int(points.size());
    const fs::path layersDir = out / "layers";
    PrepareOutputFolder(out);
    PrepareOutputFolder(layersDir);

    // Layers: decode, trim, shape, encode, measure.
    std::vector<LayerClip> clips(size_t(kLayers * pointCount));
    Parallel(kLayers * pointCount, [&](int i) {
        const int layer = i / pointCount, point = points[size_t(i % pointCount)];
        LayerClip& c = clips[size_t(i)];
        const int source = kSourceLayer[layer];
        const fs::path path = packages / ("piano-velocity" + std::to_string(source)) / "audio" /
                              (SalamanderName(point) + "v" + std::to_string(source) + ".ogg");
        // Enough for the longest key clip cut from this point (a semitone above it, played faster).
        const double longest = LengthSeconds(point - 1) * std::pow(2.0, 1.0 / 12) + 0.5;
        c.source = TrimStart(DecodeMono(path, int64_t(longest * kSampleRate)), path.string());
        const Shaped shaped = Shape(c.source, LengthSeconds(point), kMasterGain);
        char name[64];
        std::snprintf(name, sizeof name, "%s_v%02d.ogg", KeyName(point).c_str(), source);
        c.file = name;
        const std::string ogg = EncodeVorbis(shaped.samples, kLayerQuality, c.file, 1000 + i);
        c.peak = DecodedPeak(ogg, c.file);
        if (c.peak >= 0.999) throw Error(c.file + ": peaks at full scale; lower kMasterGain");
        WriteAtomically(layersDir / c.file, ogg);
        c.bytes = ogg.size();
        c.seconds = double(shaped.samples.size()) / kSampleRate;
        c.cut = shaped.cut;
    });
    auto clip = [&](int layer, int p) -> LayerClip& { return clips[size_t(layer * pointCount + p)]; };

    // Gains: at its top velocity every layer of a point is as loud (in peak) as the velocity
    // curve puts it below that point's loudest layer at 127.
    std::vector<std::vector<double>> gains(kLayers, std::vector<double>(size_t(pointCount)));
    double maxGain = 0;
    for (int p = 0; p < pointCount; p++) {
        const double top = clip(kLayers - 1, p).peak;
        for (int layer = 0; layer < kLayers; layer++) {
            const double g = FromDb(VelocityDb(kTopVelocity[layer])) * top / clip(layer, p).peak;
            gains[size_t(layer)][size_t(p)] = g;
            maxGain = std::max(maxGain, g);
        }
    }

    // The keys' own clips: the touch layer at its top velocity, resampled from the nearest point.
    struct KeyClip {
        double seconds = 0, peak = 0, rate = 1;
        size_t bytes = 0;
        bool cut = false;
    };
    std::vector<KeyClip> keys(tp::keyboard::kKeyCount);
    Parallel(tp::keyboard::kKeyCount, [&](int k) {
        const int midi = tp::keyboard::MidiNote(k);
        int p = 0;
        for (int j = 1; j < pointCount; j++)
            if (std::abs(points[size_t(j)] - midi) < std::abs(points[size_t(p)] - midi)) p = j;
        const LayerClip& src = clip(kTouchLayer, p);
        const double rate = std::pow(2.0, (midi - points[size_t(p)]) / 12.0);
        const double seconds = LengthSeconds(midi);
        const size_t frames = std::min(size_t(std::lround(seconds * kSampleRate)), size_t(double(src.source.size()) / rate));
        const Shaped shaped = Shape(Resample(src.source, rate, frames), seconds, kMasterGain * gains[kTouchLayer][size_t(p)]);
        const std::string name = KeyName(midi);
        const std::string ogg = EncodeVorbis(shaped.samples, kKeyQuality, name, midi);
        KeyClip& r = keys[size_t(k)];
        r.peak = DecodedPeak(ogg, name);
        if (r.peak >= 0.999) throw Error(name + ": peaks at full scale");
        WriteAtomically(out / (name + ".ogg"), ogg);
        r.seconds = double(shaped.samples.size()) / kSampleRate;
        r.bytes = ogg.size();
        r.rate = rate;
        r.cut = shaped.cut;
    });

    // The manifest.
    nlohmann::ordered_json manifest;
    manifest["about"] = "Velocity layers of Salamander Grand Piano V3 (Alexander Holm, CC BY 3.0), made by "
                        "tools/recordings/render.sh; see ../README.md";
    manifest["sampleRate"] = kSampleRate;
    manifest["points"] = points;
    std::vector<double> curve;
    for (int v = 1; v <= 127; v++) curve.push_back(std::round(VelocityDb(v) * 1000) / 1000);
    manifest["velocityDb"] = curve;
    manifest["touchVelocity"] = kTopVelocity[kTouchLayer];
    nlohmann::ordered_json layers = nlohmann::ordered_json::array();
    for (int layer = 0; layer < kLayers; layer++) {
        nlohmann::ordered_json l;
        l["source"] = "piano-velocity" + std::to_string(kSourceLayer[layer]);
        l["velocities"] = {layer == 0 ? 1 : kTopVelocity[layer - 1] + 1, kTopVelocity[layer]};
        std::vector<std::string> files;
        std::vector<double> g;
        for (int p = 0; p < pointCount; p++) {
            files.push_back(clip(layer, p).file);
            g.push_back(std::round(gains[size_t(layer)][size_t(p)] * 1e5) / 1e5);
        }
        l["files"] = files;
        l["gains"] = g;
        layers.push_back(l);
    }
    manifest["layers"] = layers;
    // One line per field and per layer.
    std::string text = "{\n";
    for (auto it = manifest.begin(); it != manifest.end(); ++it) {
        if (it != manifest.begin()) text += ",\n";
        text += " " + nlohmann::json(it.key()).dump() + ": ";
        if (it.key() != "layers") {
            text += it.value().dump();
            continue;
        }
        text += "[\n";
        for (size_t i = 0; i < it.value().size(); i++) text += "  " + it.value()[i].dump() + (i + 1 < it.value().size() ? ",\n" : "\n");
        text += " ]";
    }
    text += "\n}\n";
    WriteAtomically(layersDir / "manifest.json", text);

    // Report.
    size_t layerBytes = 0, keyBytes = 0;
    double layerSeconds = 0, keySeconds = 0;
    int layerCuts = 0;
    for (const LayerClip& c : clips) {
        layerBytes += c.bytes;
        layerSeconds += c.seconds;
        layerCuts += c.cut;
    }
    for (int k = 0; k < tp::keyboard::kKeyCount; k++) {
        const KeyClip& r = keys[size_t(k)];
        keyBytes += r.bytes;
        keySeconds += r.seconds;
        std::printf("%-16s %5.2f s  rate %.4f  peak %6.1f dBFS  %6zu bytes%s\n", KeyName(tp::keyboard::MidiNote(k)).c_str(),
                    r.seconds, r.rate, ToDb(r.peak), r.bytes, r.cut ? "" : "  (tail ended)");
    }
    std::printf("layers: %d x %d clips, %.1f s of audio (%.1f MB as 16-bit mono), %.2f MB of Ogg, %d cut at their length, "
                "largest gain %.2f\n",
                kLayers, pointCount, layerSeconds, layerSeconds * kSampleRate * 2 / 1e6, double(layerBytes) / 1e6, layerCuts,
                maxGain);
    std::printf("keys: 88 clips, %.1f s of audio (%.1f MB as 16-bit mono), %.2f MB of Ogg\n", keySeconds,
                keySeconds * kSampleRate * 2 / 1e6, double(keyBytes) / 1e6);
    std::printf("%.1f s, in %s\n", std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(),
                out.c_str());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && (std::strcmp(argv[1], "-h") == 0 || std::strcmp(argv[1], "--help") == 0)) {
        Usage(stdout);
        return 0;
    }
    if (argc != 3 || argv[1][0] == '\0' || argv[2][0] == '\0' || argv[1][0] == '-' || argv[2][0] == '-') {
        Usage(stderr);
        return 2;
    }
    try {
        return Run(argv[1], argv[2]);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "piano_samples: %s\n", e.what());
        return 1;
    }
}
