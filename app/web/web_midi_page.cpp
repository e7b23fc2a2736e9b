#include "app/web/web_midi_page.h"

#include <emscripten/em_js.h>
#include <emscripten/emscripten.h>

#include <string>
#include <vector>

#include "app/midi_files.h"
#include "app/session.h"
#include "common/text.h"
#include "platform/log/log.h"
#include "platform/midi/midi_file.h"
#include "platform/scene/runtime.h"

// The page's download helper, in web_main.cpp.
extern "C" void tp_web_download(const char* name, const unsigned char* bytes, int size, const char* type);

// A short line for the page to show for a few seconds (Module.onTouchpianoNotice).
EM_JS(void, tp_web_notice, (const char* text), {
    var line = UTF8ToString(text);
    (Module.touchpianoNotices = Module.touchpianoNotices || []).push(line);
    if (Module.onTouchpianoNotice) Module.onTouchpianoNotice(line);
});

// The file the page holds for the app (Module.touchpianoMidiFile = {name, bytes, nameBytes},
// Uint8Arrays): its size, or -1 without one; then its bytes (unless `bytes` is null) and its
// name's UTF-8, copied in; the page lets go of it.
EM_JS(int, tp_web_midi_file_size, (), {
    var f = Module.touchpianoMidiFile;
    return f ? f.bytes.length : -1;
});
EM_JS(int, tp_web_midi_file_name_size, (), {
    var f = Module.touchpianoMidiFile;
    return f ? f.nameBytes.length : 0;
});
EM_JS(void, tp_web_midi_file_take, (unsigned char* bytes, unsigned char* name), {
    var f = Module.touchpianoMidiFile;
    if (bytes) HEAPU8.set(f.bytes, bytes);
    HEAPU8.set(f.nameBytes, name);
    Module.touchpianoMidiFile = null;
});

namespace tp::app {
namespace {

constexpr const char* kSavedName = "touchpiano.mid";

struct Page {
    MidiFiles* files = nullptr;
    Runtime* rt = nullptr;
};
Page thePage;

void Notice(Log& log, const std::string& line, bool error) {
    if (error) log.Error(line);
    else log.Info(line);
    log.Flush();
    tp_web_notice(line.c_str());
}

bool PlayHeldFile() {
    if (!thePage.files) return false;
    Log& log = thePage.rt->log();
    const int size = tp_web_midi_file_size();
    if (size < 0) return false;
    std::string name(static_cast<size_t>(tp_web_midi_file_name_size()), '\0');
    if (size_t(size) > kMaxMidiFileBytes) {
        tp_web_midi_file_take(nullptr, reinterpret_cast<unsigned char*>(name.data()));
        Notice(log, "MIDI file \"" + QuoteInput(name) + "\": " + std::to_string(size) + " bytes, more than a MIDI file of " +
                        std::to_string(kMaxMidiFileBytes) + " bytes; not played", true);
        return false;
    }
    std::vector<uint8_t> bytes(static_cast<size_t>(size));
    tp_web_midi_file_take(bytes.data(), reinterpret_cast<unsigned char*>(name.data()));
    try {
        const std::string shown = "\"" + QuoteInput(name) + "\"";
        MidiSong song = ParseMidiFile(bytes, shown);
        thePage.files->Play(std::move(song), shown, log);
        log.Flush();
        return true;
    } catch (const MidiFileError& e) {
        Notice(log, std::string("MIDI file: ") + e.what() + "; not played", true);
        return false;
    }
}

bool SaveMidi() {
    if (!thePage.files || !thePage.files->recorder()) return false;
    Log& log = thePage.rt->log();
    const MidiRecorder& recorder = *thePage.files->recorder();
    const size_t n = recorder.events().size();
    if (n == 0) {
        Notice(log, "Save MIDI: nothing played yet", false);
        return false;
    }
    const std::vector<uint8_t> bytes = recorder.Encode(thePage.files->time());
    tp_web_download(kSavedName, bytes.data(), int(bytes.size()), "audio/midi");
    log.Info(std::string("MIDI recording: ") + kSavedName + " (" + std::to_string(n) + (n == 1 ? " event)" : " events)"));
    log.Flush();
    return true;
}

}  // namespace

void UsePageMidiFiles(Session& s) {
    s.midiFiles->RecordInMemory();
    thePage = {s.midiFiles.get(), &s.rt};
}

}  // namespace tp::app

// The page's picked or dropped file (Module.touchpianoMidiFile): 1 when it plays. A broken
// file is named in the log and on the page.
extern "C" EMSCRIPTEN_KEEPALIVE int tp_web_play_midi() { return tp::app::PlayHeldFile() ? 1 : 0; }

// The page's "Save MIDI": 1 when the download was offered.
extern "C" EMSCRIPTEN_KEEPALIVE int tp_web_save_midi() { return tp::app::SaveMidi() ? 1 : 0; }
