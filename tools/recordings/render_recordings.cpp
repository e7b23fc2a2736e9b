// Renders one recording per piano key (assets/recordings/<KeyName>.ogg) from a General MIDI
// soundfont, offline through libfluidsynth, encoded as mono Ogg Vorbis.
//
// Usage: render_recordings <output-folder> [soundfont.sf2]
//
// Output is deterministic: every note gets a fresh synth (no state carried between notes, so
// the worker count and order do not matter), reverb and chorus are off, the float output path
// has no dither, and each Ogg stream has a fixed serial number.
#include <fluidsynth.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vorbis/vorbisenc.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "keyboard/key_catalogue.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* kDefaultSoundfont = "/usr/share/sounds/sf2/FluidR3_GM.sf2";
constexpr int kSampleRate = 48000;
constexpr int kVelocity = 100;
// One gain for every note, so the soundfont's balance across the range is kept. Chosen so the
// loudest single note peaks near -7 dBFS; the app's limiter takes care of chords.
constexpr double kSynthGain = 2.25;
constexpr float kVorbisQuality = 0.35f;
// Relative to the note's peak: below this the attack has not started / the tail has ended.
constexpr double kSilenceDb = -60.0;
constexpr double kEndFadeSeconds = 0.02;
// A note cut at its maximum length is still audible, so it gets a longer fade.
constexpr double kCutFadeSeconds = 0.25;
// Refuse to write anything that would come near full scale (Vorbis can overshoot a little).
constexpr double kMaxPeakDbfs = -1.0;

struct NotePlan {
    double holdSeconds;  // key held down, then released (the damper ends the note)
    double maxSeconds;   // hard cap on the file length
};

// Bass keys are held longer and may ring longer; the treble decays quickly on its own.
NotePlan PlanFor(int keyIndex) {
    const double t = double(keyIndex) / (tp::keyboard::kKeyCount - 1);  // 0 = A0, 1 = C8
    return {1.2 + 2.3 * (1 - t) * (1 - t), 6.0 - 3.0 * t};
}

double ToDb(double amplitude) { return 20.0 * std::log10(std::max(amplitude, 1e-12)); }
double FromDb(double db) { return std::pow(10.0, db / 20.0); }

struct Error : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// --- Rendering ---------------------------------------------------------------------------

// Settings and synth together; the synth keeps a pointer to its settings.
struct Synth {
    struct Deleter {
        void operator()(fluid_synth_t* s) const { delete_fluid_synth(s); }
        void operator()(fluid_settings_t* s) const { delete_fluid_settings(s); }
    };
    std::unique_ptr<fluid_settings_t, Deleter> settings;
    std::unique_ptr<fluid_synth_t, Deleter> synth;  // declared last: destroyed first

    fluid_synth_t* get() const { return synth.get(); }
};

// A synth with the piano selected on channel 0.
Synth MakeSynth(const std::string& soundfont) {
    Synth s;
    s.settings.reset(new_fluid_settings());
    if (!s.settings) throw Error("fluidsynth: cannot create settings");
    fluid_settings_t* settings = s.settings.get();
    fluid_settings_setnum(settings, "synth.sample-rate", kSampleRate);
    fluid_settings_setnum(settings, "synth.gain", kSynthGain);
    fluid_settings_setint(settings, "synth.reverb.active", 0);
    fluid_settings_setint(settings, "synth.chorus.active", 0);
    fluid_settings_setint(settings, "synth.cpu-cores", 1);
    fluid_settings_setint(settings, "synth.lock-memory", 0);
    // Not "synth.dynamic-sample-loading": in fluidsynth 2.3 it trips over its own sample cache
    // when several synths load the same file.

    s.synth.reset(new_fluid_synth(settings));
    if (!s.synth) throw Error("fluidsynth: cannot create synth");
    const int sfont = fluid_synth_sfload(s.get(), soundfont.c_str(), 1);
    if (sfont == FLUID_FAILED) throw Error("cannot load soundfont " + soundfont);
    if (fluid_synth_program_select(s.get(), 0, sfont, 0, 0) != FLUID_OK)
        throw Error("soundfont " + soundfont + " has no bank 0 program 0 (Acoustic Grand Piano)");
    fluid_synth_set_interp_method(s.get(), -1, FLUID_INTERP_7THORDER);
    return s;
}

// Raw mono render on a fresh synth: note-on at frame 0, note-off after the hold, then until
// the voices are gone or the cap is reached.
std::vector<float> RenderNote(const std::string& soundfont, int midiNote, const NotePlan& plan) {
    const Synth synth = MakeSynth(soundfont);
    const int holdFrames = int(std::lround(plan.holdSeconds * kSampleRate));
    // A little headroom over the cap: leading silence is trimmed off later.
    const int capFrames = int(std::lround(plan.maxSeconds * kSampleRate)) + kSampleRate / 10;
    constexpr int kBlock = 4096;
    std::vector<float> left(kBlock), right(kBlock), mono;
    mono.reserve(size_t(capFrames));

    auto render = [&](int frames) {
        while (frames > 0) {
            const int n = std::min(frames, kBlock);
            if (fluid_synth_write_float(synth.get(), n, left.data(), 0, 1, right.data(), 0, 1) != FLUID_OK)
                throw Error("fluidsynth: render failed");
            for (int i = 0; i < n; ++i) mono.push_back(0.5f * (left[i] + right[i]));
            frames -= n;
        }
    };

    if (fluid_synth_noteon(synth.get(), 0, midiNote, kVelocity) != FLUID_OK)
        throw Error("fluidsynth: note-on failed for MIDI note " + std::to_string(midiNote));
    render(std::min(holdFrames, capFrames));
    fluid_synth_noteoff(synth.get(), 0, midiNote);
    while (int(mono.size()) < capFrames && fluid_synth_get_active_voice_count(synth.get()) > 0)
        render(std::min(kBlock, capFrames - int(mono.size())));
    return mono;
}

struct Shaped {
    std::vector<float> samples;
    double peak = 0;
    bool cut = false;  // reached the maximum length before the tail died away
};

// Trims leading silence (the attack starts at sample 0), ends the file where the tail falls
// below kSilenceDb or at the cap, and fades the last few milliseconds out.
Shaped Shape(const std::vector<float>& raw, const NotePlan& plan) {
    Shaped out;
    for (float s : raw) out.peak = std::max(out.peak, double(std::fabs(s)));
    if (out.peak == 0) return out;

    const float threshold = float(out.peak * FromDb(kSilenceDb));
    const auto loud = [&](float s) { return std::fabs(s) >= threshold; };
    const size_t begin = size_t(std::find_if(raw.begin(), raw.end(), loud) - raw.begin());
    const size_t last = raw.size() - 1 - size_t(std::find_if(raw.rbegin(), raw.rend(), loud) - raw.rbegin());
    const size_t capFrames = size_t(std::lround(plan.maxSeconds * kSampleRate));
    size_t length = last + 1 - begin;
    if (length > capFrames) {
        length = capFrames;
        out.cut = true;
    }
    out.samples.assign(raw.begin() + long(begin), raw.begin() + long(begin + length));

    const size_t fade = std::min(length, size_t(std::lround((out.cut ? kCutFadeSeconds : kEndFadeSeconds) * kSampleRate)));
    for (size_t i = 0; i < fade; ++i) {
        // Half a Hann window, reaching exactly 0 at the last sample.
        const double x = double(fade - 1 - i) / double(std::max<size_t>(fade - 1, 1));
        out.samples[length - fade + i] *= float(0.5 - 0.5 * std::cos(M_PI * x));
    }
    return out;
}

// --- Encoding ----------------------------------------------------------------------------

std::string EncodeVorbis(const std::vector<float>& samples, std::string_view title, int serial) {
    vorbis_info vi;
    vorbis_info_init(&vi);
    if (vorbis_encode_init_vbr(&vi, 1, kSampleRate, kVorbisQuality) != 0) {
        vorbis_info_clear(&vi);
        throw Error("vorbis: encoder setup failed");
    }
    vorbis_comment vc;
    vorbis_comment_init(&vc);
    vorbis_comment_add_tag(&vc, "TITLE", std::string(title).c_str());
    vorbis_comment_add_tag(&vc, "COMMENT", "FluidR3_GM Acoustic Grand Piano, rendered by render_recordings");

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
    std::string tempName = ".";  // hidden, and never mistaken for a finished recording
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
    if (fsync(fd) != 0) fail("cannot flush");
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

// Fails early, before any rendering, if the folder cannot take the files.
void PrepareOutputFolder(const fs::path& folder) {
    std::error_code ec;
    if (fs::exists(folder, ec)) {
        if (!fs::is_directory(folder, ec)) throw Error("output path is not a folder: " + folder.string());
    } else if (!fs::create_directories(folder, ec)) {
        throw Error("cannot create output folder " + folder.string() + ": " + ec.message());
    }
    std::string probe = (folder / ".render_recordings.XXXXXX").string();
    const int fd = mkstemp(probe.data());
    if (fd < 0) throw Error("output folder is not writable: " + folder.string() + ": " + ErrnoText());
    close(fd);
    unlink(probe.c_str());
}

void CheckSoundfont(const std::string& path) {
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) throw Error("soundfont not found: " + path);
    if (access(path.c_str(), R_OK) != 0) throw Error("soundfont not readable: " + path + ": " + ErrnoText());
    if (!fluid_is_soundfont(path.c_str())) throw Error("not a SoundFont 2 file: " + path);
}

// --- Driver ------------------------------------------------------------------------------

struct NoteResult {
    double seconds = 0;
    double peakDbfs = 0;
    size_t bytes = 0;
    bool cut = false;
    std::string error;
};

void RenderKey(int key, const std::string& soundfont, const fs::path& folder, NoteResult& result) {
    const std::string_view name = tp::keyboard::kKeyNames[size_t(key)];
    const int midi = tp::keyboard::MidiNote(key);
    const NotePlan plan = PlanFor(key);
    const Shaped note = Shape(RenderNote(soundfont, midi, plan), plan);
    if (note.samples.empty()) throw Error("MIDI note " + std::to_string(midi) + " rendered silence");
    result.peakDbfs = ToDb(note.peak);
    if (result.peakDbfs > kMaxPeakDbfs)
        throw Error("peak " + std::to_string(result.peakDbfs) + " dBFS is too close to clipping; lower kSynthGain");
    const std::string ogg = EncodeVorbis(note.samples, name, midi);
    WriteAtomically(folder / (std::string(name) + ".ogg"), ogg);
    result.seconds = double(note.samples.size()) / kSampleRate;
    result.bytes = ogg.size();
    result.cut = note.cut;
}

void Usage(FILE* to) {
    std::fprintf(to,
                 "usage: render_recordings <output-folder> [soundfont.sf2]\n"
                 "Writes <output-folder>/<KeyName>.ogg for the 88 piano keys.\n"
                 "The soundfont defaults to %s.\n",
                 kDefaultSoundfont);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && (std::strcmp(argv[1], "-h") == 0 || std::strcmp(argv[1], "--help") == 0)) {
        Usage(stdout);
        return 0;
    }
    if (argc < 2 || argc > 3 || argv[1][0] == '\0' || argv[1][0] == '-' || (argc == 3 && argv[2][0] == '\0')) {
        Usage(stderr);
        return 2;
    }
    const fs::path folder = argv[1];
    const std::string soundfont = argc == 3 ? argv[2] : kDefaultSoundfont;

    // fluidsynth reports recoverable trouble through its log; keep errors and warnings only.
    fluid_set_log_function(FLUID_INFO, nullptr, nullptr);
    fluid_set_log_function(FLUID_DBG, nullptr, nullptr);

    // Sample data is shared between synths through fluidsynth's sample cache while any synth
    // holds it; this one keeps it loaded for the whole run, so the per-note synths load fast.
    Synth keepSamplesLoaded;
    try {
        CheckSoundfont(soundfont);
        keepSamplesLoaded = MakeSynth(soundfont);
        PrepareOutputFolder(folder);
    } catch (const Error& e) {
        std::fprintf(stderr, "render_recordings: %s\n", e.what());
        return 1;
    }

    const auto start = std::chrono::steady_clock::now();
    std::vector<NoteResult> results(tp::keyboard::kKeyCount);
    std::atomic<int> next{0};
    auto worker = [&] {
        for (int key; (key = next++) < tp::keyboard::kKeyCount;) {
            try {
                RenderKey(key, soundfont, folder, results[size_t(key)]);
            } catch (const std::exception& e) {
                results[size_t(key)].error = e.what();
            }
        }
    };
    const unsigned jobs = std::clamp(std::thread::hardware_concurrency(), 1u, 8u);
    std::vector<std::thread> threads;
    for (unsigned i = 0; i < jobs; ++i) threads.emplace_back(worker);
    for (auto& t : threads) t.join();
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    int failures = 0;
    size_t totalBytes = 0;
    for (int key = 0; key < tp::keyboard::kKeyCount; ++key) {
        const NoteResult& r = results[size_t(key)];
        const std::string name(tp::keyboard::kKeyNames[size_t(key)]);
        if (!r.error.empty()) {
            std::fprintf(stderr, "render_recordings: %s: %s\n", name.c_str(), r.error.c_str());
            ++failures;
            continue;
        }
        totalBytes += r.bytes;
        std::printf("%-16s midi %3d  %5.2f s  peak %6.1f dBFS  %6zu bytes%s\n", name.c_str(),
                    tp::keyboard::MidiNote(key), r.seconds, r.peakDbfs, r.bytes, r.cut ? "  (cut at max length)" : "");
    }
    std::printf("%d files, %.2f MB, %.1f s with %u threads, in %s\n", tp::keyboard::kKeyCount - failures,
                double(totalBytes) / 1e6, elapsed, jobs, folder.c_str());
    return failures == 0 ? 0 : 1;
}
