#include "app/piano_sound.h"

#ifdef __linux__
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>
#include <utility>

#include "platform/audio/velocity_layers.h"
#include "platform/log/log.h"
#include "platform/scene/runtime.h"

#ifdef __EMSCRIPTEN__
#include <emscripten/em_js.h>
#include <emscripten/emscripten.h>
#include <emscripten/eventloop.h>

// Fetches build-web/piano_layers.data and writes its files into `folder` of the in-memory file
// system. The pack is [index length: u32, little-endian][index: JSON list of {name, size}][the
// files' bytes, in the index's order] (scripts/web/package.py layers). The service worker's
// install downloads it with the build's other files, so where one is installing (the page
// registered it at the first frame: Module.touchpianoOffline) or running, the pack is read from
// its cache once it is ready, and comes over the network once; elsewhere it is fetched. The hook
// Module.touchpianoLayers = {state, from, files, bytes, error} lets tests see where it is:
// state "fetching", "fetched", then "decoding", "ready" or "failed"; from "cache" or "network".
EM_JS(void, tp_piano_layers_fetch, (const char* folder), {
    var dir = UTF8ToString(folder);
    var hook = Module.touchpianoLayers = {state: "fetching", from: "", files: 0, bytes: 0, error: ""};
    var file = "piano_layers.data";
    var fromOffline = function() {
        var sw = navigator.serviceWorker;
        if (!sw || !self.caches) return Promise.resolve(null);
        var registered = sw.controller ? Promise.resolve(true) : Module.touchpianoOffline;
        if (!registered) return Promise.resolve(null);
        return registered.then(function(registration) {
            return new Promise(function(resolve) {
                if (!registration) return resolve(false);
                sw.ready.then(function() { resolve(true); });
                var installing = registration.installing;
                if (installing) installing.addEventListener("statechange", function() {
                    if (installing.state === "redundant") resolve(false);  // its install failed
                });
            });
        }).then(function(ready) { return ready ? caches.match(file) : null; }).catch(function() { return null; });
    };
    fromOffline().then(function(cached) {
        hook.from = cached ? "cache" : "network";
        return cached || fetch(file);
    }).then(function(response) {
        if (!response.ok) throw new Error("HTTP " + response.status + " for " + file);
        return response.arrayBuffer();
    }).then(function(buffer) {
        if (buffer.byteLength < 4) throw new Error("piano_layers.data is " + buffer.byteLength + " bytes long");
        var length = new DataView(buffer).getUint32(0, true);
        if (4 + length > buffer.byteLength) throw new Error("piano_layers.data: its index is cut short");
        var index = JSON.parse(new TextDecoder().decode(new Uint8Array(buffer, 4, length)));
        if (!Array.isArray(index)) throw new Error("piano_layers.data: its index is not a list");
        var at = 4 + length;
        FS.mkdirTree(dir);
        index.forEach(function(file, i) {
            if (!file || typeof file.name !== "string" || !/^[A-Za-z0-9_.-]+$/.test(file.name) ||
                !(file.size >= 0) || at + file.size > buffer.byteLength)
                throw new Error("piano_layers.data: entry " + i + " of its index is wrong or past the end");
            FS.writeFile(dir + "/" + file.name, new Uint8Array(buffer, at, file.size));
            at += file.size;
        });
        hook.files = index.length;
        hook.bytes = buffer.byteLength;
        hook.state = "fetched";
    }).catch(function(e) {
        hook.state = "failed";
        hook.error = String(e && e.message || e);
    });
});

// 0 while fetching, 1 fetched, 2 failed (`error` then says why).
EM_JS(int, tp_piano_layers_fetched, (char* error, int size), {
    var hook = Module.touchpianoLayers;
    if (!hook || hook.state === "fetching") return 0;
    if (hook.state === "failed") {
        stringToUTF8(hook.error, error, size);
        return 2;
    }
    return 1;
});

EM_JS(void, tp_piano_layers_state, (const char* state, const char* error), {
    var hook = Module.touchpianoLayers;
    if (!hook) return;
    hook.state = UTF8ToString(state);
    if (error) hook.error = UTF8ToString(error);
});
#endif

namespace tp::app {
namespace {

double NowSeconds() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

}  // namespace

struct PianoSound::State {
    Runtime& rt;
    std::string manifest;
    bool started = false;
    bool finished = false;
    double startedAt = 0;
    std::unique_ptr<VelocityLayers> set;
    std::string error;
#ifdef __EMSCRIPTEN__
    bool fetched = false;
    int calls = 0;
    long slice = 0;  // the pending decode slice's timeout, 0: none
#else
    std::thread worker;
    std::atomic<bool> stop{false};
    std::atomic<bool> done{false};
#endif

    State(Runtime& runtime, std::string path) : rt(runtime), manifest(std::move(path)) {}

    void Finish() {
        finished = true;
        if (!set || !set->loaded()) {
            rt.log().Info("piano: " + (error.empty() && set ? set->error() : error) +
                          "; the keys play their own recordings");
            set.reset();
#ifdef __EMSCRIPTEN__
            tp_piano_layers_state("failed", error.c_str());
#endif
            return;
        }
        char line[200];
        std::snprintf(line, sizeof line, "piano: %d velocity layers at %d points loaded in %.1f s (%.1f MB of samples)",
                      set->layerCount(), set->pointCount(), NowSeconds() - startedAt, double(set->sampleBytes()) / 1e6);
        rt.log().Info(line);
        rt.SetPianoLayers(std::shared_ptr<const VelocityLayers>(std::move(set)));
#ifdef __EMSCRIPTEN__
        tp_piano_layers_state("ready", nullptr);
        // The decoded clips are all that is needed now.
        std::error_code ec;
        std::filesystem::remove_all(std::filesystem::path(manifest).parent_path(), ec);
#endif
    }

    void AfterFrame(double budgetMs) {
        if (finished) return;
#ifdef __EMSCRIPTEN__
        // From the second frame: the page registers its service worker at the first.
        if (++calls < 2) return;
#endif
        if (!started) {
            started = true;
            startedAt = NowSeconds();
#ifdef __EMSCRIPTEN__
            tp_piano_layers_fetch(std::filesystem::path(manifest).parent_path().c_str());
#else
            worker = std::thread([this] { Load(); });
#endif
            return;
        }
#ifdef __EMSCRIPTEN__
        if (!fetched) {
            char reason[256] = "";
            const int state = tp_piano_layers_fetched(reason, sizeof reason);
            if (state == 0) return;
            if (state == 2) {
                error = std::string("cannot fetch piano_layers.data: ") + reason;
                return Finish();
            }
            fetched = true;
            set = VelocityLayers::Open(manifest, error);
            if (!set) return Finish();
            tp_piano_layers_state("decoding", nullptr);
        }
        // Once a frame lets the decoding start, the slices go on by themselves.
        if (budgetMs > 0 && !slice) slice = emscripten_set_timeout(&State::Slice, 0, this);
#else
        (void)budgetMs;
        if (!done.load(std::memory_order_acquire)) return;
        worker.join();
        Finish();
#endif
    }

#ifdef __EMSCRIPTEN__
    // Decodes between frames, in slices of its own: a page on a slow phone draws few frames a
    // second, and a share of each would leave the set decoding for minutes. A slice delays the
    // next frame by at most kSliceMs; the browser's timer gap between slices leaves the page
    // the rest of the main thread.
    static constexpr double kSliceMs = 4;
    static void Slice(void* user) {
        State& st = *static_cast<State*>(user);
        st.slice = 0;
        if (st.finished) return;
        const double until = emscripten_get_now() + kSliceMs;
        while (emscripten_get_now() < until)
            if (st.set->LoadStep(4096)) return st.Finish();
        st.slice = emscripten_set_timeout(&State::Slice, 0, &st);
    }
#endif

#ifndef __EMSCRIPTEN__
    // The worker, at a low priority: the frames keep the CPU they need. (On Linux a thread has
    // a nice value of its own.)
    void Load() {
#ifdef __linux__
        setpriority(PRIO_PROCESS, id_t(syscall(SYS_gettid)), 10);
#endif
        set = VelocityLayers::Open(manifest, error);
        if (set)
            while (!stop.load(std::memory_order_relaxed) && !set->LoadStep(1 << 16)) {
            }
        done.store(true, std::memory_order_release);
    }
#endif

    ~State() {
#ifdef __EMSCRIPTEN__
        if (slice) emscripten_clear_timeout(slice);
#else
        stop.store(true);
        if (worker.joinable()) worker.join();
#endif
    }
};

PianoSound::PianoSound(Runtime& rt, std::string manifestPath)
    : state_(std::make_unique<State>(rt, std::move(manifestPath))) {}

PianoSound::~PianoSound() = default;

void PianoSound::AfterFrame(double budgetMs) { state_->AfterFrame(budgetMs); }

}  // namespace tp::app
