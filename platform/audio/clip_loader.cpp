/*
 * Turns Ogg Vorbis files into 16-bit clips. Opening reads the whole file into memory, walks its
 * pages, opens stb_vorbis on those bytes and checks the claimed length; stepping then decodes into
 * storage reserved for that length, and the end compares the two. A single load runs these stages
 * to completion on the calling thread. A batch has its workers claim files through a shared atomic
 * counter, and its results may be read only once the workers are joined.
 */
#include "platform/audio/clip_loader.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <new>
#include <system_error>
#include <thread>


// Debian's libstb carries the decoder itself; only the declarations are wanted here.
#define STB_VORBIS_HEADER_ONLY
#include <stb_vorbis.h>

#include "common/cores.h"
#include "platform/io/regular_file.h"

namespace tp {
namespace {

// Each text is the second half of a sentence that Open starts with "the Ogg data ", so a new case
// must read on from there.
const char* VorbisErrorText(int error) {
    switch (error) {
    case VORBIS_outofmem: return "out of memory";
    case VORBIS_feature_not_supported: return "uses an unsupported Vorbis feature (floor 0)";
    case VORBIS_too_many_channels: return "has too many channels";
    case VORBIS_unexpected_eof: return "is truncated";
    case VORBIS_invalid_setup:
    case VORBIS_invalid_stream:
    case VORBIS_invalid_first_page:
    case VORBIS_bad_packet_type: return "is not a valid Ogg Vorbis stream (another codec in Ogg, or corrupt)";
    case VORBIS_ogg_skeleton_not_supported: return "has an Ogg skeleton stream, which is not supported";
    default: return "is corrupt";
    }
}

// Only the last extension is cut, and a dot in first place is kept: "a/b.c.ogg" gives "b.c", while
// ".ogg" stays ".ogg".
std::string StemOf(const std::string& path) {
    const size_t slash = path.find_last_of("/\\");
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const size_t dot = name.find_last_of('.');
    if (dot != std::string::npos && dot > 0) name.resize(dot);
    return name;
}

// What the page walk learns besides whether the file is whole.
struct OggPages {
    std::string problem;      // "" when the pages are whole
    int64_t lastGranule = -1;  // the last page's granule position: the stream's length in frames
    uint64_t packets = 0;      // complete packets, the three Vorbis headers included
};

// Walks the Ogg pages: stb_vorbis reads a file cut inside its audio as a shorter clip without
// complaint, and one cut inside its headers as an invalid stream.
OggPages WalkOggPages(const std::vector<unsigned char>& bytes) {
    OggPages pages;
    size_t at = 0;
    bool endOfStream = false;
    auto fail = [&](std::string problem) {
        pages.problem = std::move(problem);
        return pages;
    };
    while (at < bytes.size()) {
        // A page is 27 fixed bytes, one lacing byte per segment (their count is byte 26), then the
        // body. Each part's size is checked before its bytes are read or skipped. `at` never
        // passes the end, so the subtraction cannot wrap.
        if (bytes.size() - at < 27) return fail("truncated (the last Ogg page is cut short)");
        if (std::memcmp(bytes.data() + at, "OggS", 4) != 0)
            return fail("corrupt Ogg data (no page header at byte " + std::to_string(at) + ")");
        const size_t segments = bytes[at + 26];
        if (bytes.size() - at < 27 + segments) return fail("truncated (the last Ogg page is cut short)");
        size_t length = 27 + segments;
        for (size_t i = 0; i < segments; i++) {
            const unsigned char lacing = bytes[at + 27 + i];
            // A 600-byte packet is laced 255, 255, 90: the length grows by 600 but the packet
            // count by one. A 510-byte packet needs a closing 0, which adds no length and still
            // counts the packet.
            length += lacing;
            pages.packets += lacing < 255;  // a lacing value under 255 ends a packet
        }
        if (bytes.size() - at < length) return fail("truncated (the last Ogg page is cut short)");
        // Bit 0x04 of the header type marks a stream's last page. Every page overwrites the flag,
        // so it is the file's final page that must carry it.
        endOfStream = (bytes[at + 5] & 0x04) != 0;
        uint64_t granule = 0;
        // The position is stored little-endian in bytes 6 to 13, so the loop runs from the top
        // byte down.
        for (int i = 7; i >= 0; i--) granule = granule << 8 | bytes[at + 6 + size_t(i)];
        // Ogg marks a page on which no packet ends with all ones. Read as signed that is -1, which
        // Open rejects when it comes from the last page.
        pages.lastGranule = int64_t(granule);
        at += length;
    }
    if (!endOfStream) return fail("truncated (no end-of-stream page)");
    return pages;
}

ClipLoad Fail(const std::string& path, const std::string& what) {
    ClipLoad load;
    load.path = path;
    load.error = "cannot load audio clip '" + path + "': " + what;
    return load;
}

}  // namespace

// Decodes `path` chunk by chunk into `clip`, rounding to 16 bits; with `floats` also keeps
// the decoder's own float output there. The stream's length comes from its last page, which
// a file can fake: it is checked against what the packets can hold and against the cap
// before anything is allocated, and against the decoded length afterwards.
struct ClipDecoder::State {
    std::string path;
    // Belongs to the caller, who must keep it alive until decoding is done.
    std::vector<float>* floats = nullptr;
    // stb_vorbis reads straight from this memory, so it must not change or move while `vorbis` is
    // open.
    std::vector<unsigned char> bytes;
    stb_vorbis* vorbis = nullptr;
    std::shared_ptr<AudioClip> clip;
    // Counts samples over all channels, while `claimed` counts frames: 1000 stereo frames make
    // 2000 here.
    size_t expected = 0;
    int64_t claimed = 0;
    bool longer = false;
    bool done = false;
    ClipLoad result;

    ~State() {
        if (vorbis) stb_vorbis_close(vorbis);
    }

    // Success and failure both end here, and nothing else sets `done`. The decoder is closed
    // before its input bytes go, and the null pointer keeps the destructor from closing it twice.
    // End has already moved a good clip into `load`, so the reset drops only an unfinished one.
    void Finish(ClipLoad load) {
        if (vorbis) stb_vorbis_close(vorbis);
        vorbis = nullptr;
        bytes = {};
        clip.reset();
        if (!load.ok() && floats) *floats = {};
        result = std::move(load);
        done = true;
    }

    void Open() {
        std::string file;
        try {
            file = ReadRegularFile(path, kMaxClipFileBytes);
        } catch (const FileReadError& e) {
            return Finish(Fail(path, e.reason()));
        }
        bytes.assign(file.begin(), file.end());
        file = {};
        if (bytes.empty()) return Finish(Fail(path, "the file is empty"));
        if (bytes.size() < 4 || std::memcmp(bytes.data(), "OggS", 4) != 0)
            return Finish(Fail(path, "not an Ogg Vorbis file (no Ogg header)"));
        // stb_vorbis takes the size as an int.
        if (bytes.size() > size_t(INT32_MAX)) return Finish(Fail(path, "the file is too large"));
        const OggPages pages = WalkOggPages(bytes);
        if (!pages.problem.empty()) return Finish(Fail(path, pages.problem));

        int error = 0;
        vorbis = stb_vorbis_open_memory(bytes.data(), int(bytes.size()), &error, nullptr);
        if (!vorbis)
            return Finish(Fail(path, std::string("the Ogg data ") + VorbisErrorText(error) + " (stb_vorbis error " +
                                         std::to_string(error) + ")"));

        const stb_vorbis_info info = stb_vorbis_get_info(vorbis);
        if (info.channels < 1 || info.channels > 2)
            return Finish(Fail(path, std::to_string(info.channels) + " channels; only mono and stereo are supported"));
        // The mixer silently refuses to start a clip without a positive rate, so the load reports
        // it here.
        if (info.sample_rate == 0) return Finish(Fail(path, "the stream has a sample rate of 0"));

        // A packet decodes to at most half a long block; the first three packets are headers.
        claimed = pages.lastGranule;
        // With 103 packets, 100 carry audio; at a max_frame_size of 1024 they hold at most 102400
        // frames, so a claim of 200000 is refused.
        const uint64_t audioPackets = pages.packets > 3 ? pages.packets - 3 : 0;
        const uint64_t mostFrames = audioPackets * uint64_t(std::max(info.max_frame_size, 0));
        // Must come before the unsigned comparison below, where -1 would turn into a huge length
        // and get the wrong message.
        if (claimed < 0)
            return Finish(
                Fail(path, "the last Ogg page gives no length (granule position " + std::to_string(claimed) + ")"));
        if (uint64_t(claimed) > mostFrames)
            return Finish(Fail(path, "the last Ogg page claims " + std::to_string(claimed) + " samples, more than its " +
                                         std::to_string(audioPackets) + " audio packets can hold (" +
                                         std::to_string(mostFrames) + ")"));
        if (claimed > kMaxClipFrames) {
            char seconds[32];
            std::snprintf(seconds, sizeof seconds, "%.1f", double(claimed) / info.sample_rate);
            return Finish(Fail(path, "the recording is " + std::to_string(claimed) + " samples long (" + seconds +
                                         " s at " + std::to_string(info.sample_rate) + " Hz), more than the " +
                                         std::to_string(kMaxClipFrames) +
                                         " a recording may hold (one minute at 48 kHz)"));
        }
        const size_t channels = size_t(info.channels);
        expected = size_t(claimed) * channels;

        clip = std::make_shared<AudioClip>();
        clip->name = StemOf(path);
        clip->sampleRate = int(info.sample_rate);
        clip->channels = info.channels;
        // The checks above limit this to 2880000 frames, or 5760000 stereo samples. Step never
        // goes past it, so push_back does not reallocate.
        clip->samples.reserve(expected);
        if (floats) floats->reserve(expected);
    }

    // Decodes about `frames` more; finishes at the stream's end.
    void Step(int64_t frames) {
        // Room for 4096 mono or 2048 stereo frames. Each fetch asks for a full buffer, so a call
        // can overshoot: Step(100) on a stereo file may add 2048 frames.
        float buffer[4096];
        const int channels = clip->channels;
        const int frameCapacity = int(std::size(buffer)) / channels;
        for (int64_t left = frames; left > 0;) {
            // The size passed in counts floats, but the return value counts frames.
            const int got = stb_vorbis_get_samples_float_interleaved(vorbis, channels, buffer, frameCapacity * channels);
            if (got <= 0) return End();
            left -= got;
            const size_t n = size_t(got) * size_t(channels);
            // Never past the reserved length.
            if (clip->samples.size() + n > expected) {
                // The buffer that would cross the limit is dropped whole, and the flag makes End
                // fail even if the sizes happen to match.
                longer = true;
                return End();
            }
            for (size_t i = 0; i < n; i++) {
                // Decoded Vorbis can overshoot full scale. Clamping in place gives `floats` the
                // same values that are quantized.
                buffer[i] = std::clamp(buffer[i], -1.0f, 1.0f);
                clip->samples.push_back(AudioClip::Quantize(buffer[i]));
            }
            if (floats) floats->insert(floats->end(), buffer, buffer + n);
        }
    }

    void End() {
        if (longer || clip->samples.size() != expected)
            return Finish(Fail(path, "the last Ogg page claims " + std::to_string(claimed) + " samples, but the stream " +
                                         (longer ? "holds more" : "decodes to " + std::to_string(clip->frameCount()))));
        // The lengths already agree at this point, so this is a stream that claims 0 frames and
        // holds none.
        if (clip->samples.empty()) return Finish(Fail(path, "the stream holds no audio"));
        ClipLoad load;
        load.path = path;
        load.clip = std::move(clip);
        Finish(std::move(load));
    }

    // Never throws: running out of memory is this file's failure, not the process's.
    template <typename Work>
    void Guarded(Work&& work) {
        try {
            work();
        } catch (const std::bad_alloc&) {
            // Finish drops whatever was half built, leaving the same finished state as a broken
            // file does.
            Finish(Fail(path, "out of memory while decoding"));
        }
    }
};

// The file is opened here, so a decoder may be done before its first Step. The state lives on the
// heap, so moving the decoder leaves the bytes stb_vorbis reads in place.
ClipDecoder::ClipDecoder(const std::string& path, std::vector<float>* floats) : state_(std::make_unique<State>()) {
    state_->path = path;
    state_->floats = floats;
    state_->Guarded([&] { state_->Open(); });
}

// Defaulted here because unique_ptr needs the complete State to delete it. A moved-from decoder
// has no state and may only be destroyed or assigned to.
ClipDecoder::ClipDecoder(ClipDecoder&&) noexcept = default;
ClipDecoder& ClipDecoder::operator=(ClipDecoder&&) noexcept = default;
ClipDecoder::~ClipDecoder() = default;

bool ClipDecoder::Step(int64_t frames) {
    // Finish has reset the clip that State::Step dereferences, hence the check. A request of 0 or
    // less is raised to 1, or a caller looping until done would never get there.
    if (!state_->done) state_->Guarded([&] { state_->Step(std::max<int64_t>(frames, 1)); });
    return state_->done;
}

bool ClipDecoder::done() const { return state_->done; }

ClipLoad ClipDecoder::Take() {
    // No stream outlasts this request, so one call runs to the end. The result is moved out: take
    // it once.
    while (!Step(INT64_MAX)) {
    }
    return std::move(state_->result);
}

namespace {

ClipLoad Decode(const std::string& path, std::vector<float>* floats) { return ClipDecoder(path, floats).Take(); }

}  // namespace

ClipLoad LoadClip(const std::string& path) { return Decode(path, nullptr); }

std::vector<float> DecodeFloatSamples(const std::string& path, std::string& error) {
    std::vector<float> floats;
    ClipLoad load = Decode(path, &floats);
    error = load.error;
    if (!load.ok()) floats.clear();
    return floats;
}

int DefaultDecodeThreads() { return UsableCores(); }

// On the heap so that the workers' reference to it stays valid when the ClipBatch is moved.
struct ClipBatch::State {
    // Sized before the first worker starts and not resized while they run, so each can write its
    // own element.
    std::vector<ClipLoad> results;
    std::vector<std::thread> workers;
    std::atomic<int> next{0};
    std::atomic<int> finished{0};
};

ClipBatch::ClipBatch() : state_(std::make_unique<State>()) {}
ClipBatch::ClipBatch(ClipBatch&&) noexcept = default;

ClipBatch& ClipBatch::operator=(ClipBatch&& other) noexcept {
    if (this != &other) {
        // The old workers still use the state about to be replaced, and destroying an unjoined
        // std::thread terminates the process.
        if (state_) Wait();
        state_ = std::move(other.state_);
    }
    return *this;
}

ClipBatch::~ClipBatch() {
    if (state_) Wait();
}

int ClipBatch::size() const { return state_ ? int(state_->results.size()) : 0; }

int ClipBatch::finished() const { return state_ ? state_->finished.load(std::memory_order_acquire) : 0; }

const std::vector<ClipLoad>& ClipBatch::Wait() {
    // A moved-from batch gets a fresh, empty state, so the returned reference has something to
    // refer to.
    if (!state_) state_ = std::make_unique<State>();
    for (std::thread& worker : state_->workers) worker.join();
    // Lets Wait run again, as the destructor does after a caller has waited; a thread can be
    // joined only once.
    state_->workers.clear();
    return state_->results;
}

ClipBatch LoadClips(std::vector<std::string> paths, int threads) {
    ClipBatch batch;
    ClipBatch::State& state = *batch.state_;
    state.results.resize(paths.size());
    // The worker finds its path in the slot it will later overwrite with the finished load.
    for (size_t i = 0; i < paths.size(); i++) state.results[i].path = std::move(paths[i]);
    if (paths.empty()) return batch;

    if (threads <= 0) threads = DefaultDecodeThreads();
    threads = std::min(threads, int(paths.size()));
    // Each worker claims the next undecoded file; results[i] is written by exactly one worker and
    // read only after join.
    auto work = [&state] {
        const int count = int(state.results.size());
        // Each worker stops at its first index past the end, so with 3 files and 2 workers the
        // counter finishes at 5.
        for (int i = state.next.fetch_add(1); i < count; i = state.next.fetch_add(1)) {
            ClipLoad load = LoadClip(state.results[i].path);
            state.results[i] = std::move(load);
            state.finished.fetch_add(1, std::memory_order_release);
        }
    };
#if defined(__EMSCRIPTEN__) && !defined(__EMSCRIPTEN_PTHREADS__)
    // Built without threads, std::thread aborts instead of throwing: decode here.
    work();
    return batch;
#endif
    state.workers.reserve(size_t(threads));
    try {
        for (int t = 0; t < threads; t++) state.workers.emplace_back(work);
    } catch (const std::system_error&) {
        // Out of threads: the workers that did start finish the list; with none, decode here.
        if (state.workers.empty()) work();
    }
    return batch;
}

std::shared_ptr<const AudioClip> ClipCache::Find(const std::string& path) const {
    auto it = clips_.find(path);
    return it == clips_.end() ? nullptr : it->second;
}

void ClipCache::Add(const std::string& path, std::shared_ptr<const AudioClip> clip) {
    // A failed load's null clip is not stored, so Find keeps returning null for that path. Adding
    // a path again replaces its clip; holders of the old one keep it alive.
    if (clip) clips_[path] = std::move(clip);
}

}  // namespace tp
