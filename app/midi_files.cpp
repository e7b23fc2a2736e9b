/*
 * Carries a song's events into the frames of a run and gathers what those frames sounded. Open
 * does the reading and opening that can fail and turns each such failure into one error type. Join
 * then hooks the object into the session; the hooks hold a plain pointer to it, so it must outlive
 * them. Feed hands out the events that are due, and AfterFrame moves the player and the
 * recording's clock on by the same step, which keeps the two in time with each other.
 */
#include "app/midi_files.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "app/demo.h"
#include "app/session.h"
#include "midi/midi_keyboard.h"
#include "app/options.h"
#include "platform/input/input.h"
#include "platform/io/operation_failed.h"
#include "platform/io/regular_file.h"
#include "platform/log/log.h"
#include "platform/scene/runtime.h"
#include "platform/scene/scene.h"

namespace tp::app {

namespace {

// What the frame played, as the recording takes it: what the scene's MIDI keyboard sounded,
// touches on the keys included; nothing in a scene without one.
const std::vector<MidiEvent>& PlayedThisFrame(Runtime& rt) {
    // The caller gets a reference, so the empty case needs a list that outlives the call.
    static const std::vector<MidiEvent> kNothing;
    // The first keyboard in object order is the one recorded; a second one in the scene would be
    // ignored.
    if (rt.scene())
        for (const auto& object : rt.scene()->objects())
            if (auto keyboard = object->FindComponent<midi::MidiKeyboard>()) return keyboard->played();
    return kNothing;
}

}  // namespace

std::unique_ptr<MidiFiles> MidiFiles::Open(const Options& options, const std::string& assetsRoot) {
    auto files = std::make_unique<MidiFiles>();
    std::string option = "--play";
    files->playPath_ = options.playPath;
    // The demo's tune replaces a path given with --play, and errors then name the demo instead of
    // the option.
    if (options.demo && kDemoPlaysMidiFile) {
        option = "the demo";
        files->playPath_ = assetsRoot + "/" + kDemoMidiFile;
    }
    if (!files->playPath_.empty()) {
        try {
            files->player_.emplace(ReadMidiFile(files->playPath_), kFileMidiPort);
        } catch (const FileReadError& e) {
            throw MidiFilesError(option + ": " + e.what());
        } catch (const MidiFileError& e) {
            throw MidiFilesError(option + ": " + e.what());
        }
    }
    if (!options.recordMidiPath.empty()) {
        try {
            files->recorder_.Open(options.recordMidiPath);
        } catch (const OperationFailed& e) {
            throw MidiFilesError(std::string("--record-midi: ") + e.what());
        }
        files->recording_ = true;
    }
    return files;
}

std::optional<int> MidiFiles::FramesToPlay(float dt) const {
    // Written as a negation so that a NaN step is refused along with zero and negative ones.
    if (!player_ || !(dt > 0)) return std::nullopt;
    // Rounded up so that the tail is complete: a 10.1 s song at 0.5 s a frame needs 11.6 / 0.5 =
    // 23.2, so 24 frames. The cap keeps a tiny step from overflowing the int.
    return int(std::min(1e8, std::ceil((player_->song().seconds + kPlayTailSeconds) / double(dt))));
}

namespace {

void LogPlaying(Log& log, const std::string& name, const MidiSong& song) {
    // The name is joined on outside this fixed buffer, so a long path is not cut short.
    char line[160];
    std::snprintf(line, sizeof line, ": %zu events in %.1f s (format %d, %d %s)", song.events.size(), song.seconds,
                  song.format, song.tracks, song.tracks == 1 ? "track" : "tracks");
    log.Info("playing " + name + line);
}

}  // namespace

void MidiFiles::Join(Session& s) {
    s.afterPasses.push_back([this](Session& session) { AfterFrame(session.rt); });
    s.exitWriters.push_back([this](Session& session) {
        if (!Finish(session.rt.log())) session.status = 1;
    });
    // Always fed: the page may hand over a song later.
    s.inputFeeders.push_back([this](int, const InputFrame&, InputFrame& frame) { Feed(frame); });
    if (!player_) return;
    // Only ever lengthens the run, and leaves a negative frame count alone.
    if (!s.options.frames && s.fixedStep && s.frames >= 0) s.frames = std::max(s.frames, FramesToPlay(*s.fixedStep).value_or(0));
    LogPlaying(s.rt.log(), playPath_, player_->song());
}

void MidiFiles::Play(MidiSong song, const std::string& name, Log& log) {
    if (player_ && !player_->finished())
        for (uint8_t channel = 0; channel < 16; ++channel) {
            letGo_.push_back(MidiEvent::Control(MidiEvent::kAllNotesOff, 0, channel));
            letGo_.push_back(MidiEvent::Control(MidiEvent::kSustainPedal, 0, channel));
            // Both events just added get the file's port, matching the notes they end.
            letGo_.end()[-2].port = letGo_.back().port = kFileMidiPort;
        }
    playPath_ = name;
    player_.emplace(std::move(song), kFileMidiPort);
    LogPlaying(log, name, player_->song());
}

void MidiFiles::Feed(InputFrame& frame) {
    // These go in ahead of the new song's events; after them, they would silence notes that start
    // in this same frame.
    frame.midi.insert(frame.midi.end(), letGo_.begin(), letGo_.end());
    letGo_.clear();
    if (player_) player_->Poll(frame.midi);
}

void MidiFiles::AfterFrame(Runtime& rt) {
    if (recording_) {
        // The keyboard that held the notes still sounding went with its scene.
        if (rt.sceneCount() != sceneCount_) recorder_.LetGo(time_);
        // Recorded before the clock moves, so the events carry the time at which the frame began.
        recorder_.Add(time_, PlayedThisFrame(rt));
    }
    // Kept up to date even when not recording, so a recording begun later does not take an old
    // scene change for a new one.
    sceneCount_ = rt.sceneCount();
    const double dt = rt.deltaTime();
    time_ += dt;
    if (player_) player_->Advance(dt);
}

bool MidiFiles::Finish(Log& log) {
    // A recording held in memory has no path to save to, so it counts as success.
    if (!recording_ || inMemory_) return true;
    try {
        recorder_.Save(time_);
    } catch (const OperationFailed& e) {
        log.Error(std::string("--record-midi: ") + e.what());
        return false;
    }
    const size_t n = recorder_.events().size();
    log.Info("MIDI recording: " + recorder_.path() + " (" + std::to_string(n) + (n == 1 ? " event)" : " events)"));
    return true;
}

}  // namespace tp::app
