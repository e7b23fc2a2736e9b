// The app's MIDI files: --play (and the demo's tune) through the file player, one of the
// app's MIDI sources, and --record-midi, which collects what every frame played and writes
// it as a MIDI file at exit.
//
// Time is the app's: the sum of the frames' steps before the frame (0 in the first), so a
// run with a fixed step (offscreen, --dt) plays and records the same on every run. An event
// is played in the first frame whose time has reached it, and recorded at that frame's time.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "platform/midi/midi_file_player.h"
#include "platform/midi/midi_recorder.h"

namespace tp {
class Log;
class Runtime;
}  // namespace tp

namespace tp::app {

struct Options;
class MidiInput;

// The port stamped on a played file's events (the other sources count theirs up from 0).
inline constexpr uint16_t kFileMidiPort = 0xFFFF;
// How long a fixed-step run with a file to play goes on after the file's end, so that its
// last notes are heard out.
inline constexpr double kPlayTailSeconds = 1.5;

class MidiFilesError : public std::runtime_error {
public:
    explicit MidiFilesError(const std::string& what) : std::runtime_error(what) {}
};

class MidiFiles {
public:
    // Reads and checks the file to play (--play, or the demo's file under `assetsRoot` when
    // the demo plays one) and opens --record-midi for writing, before the run writes anything
    // else. Throws MidiFilesError naming the option and the file: a missing or broken file
    // to play, a place the recording cannot be written.
    static std::unique_ptr<MidiFiles> Open(const Options& options, const std::string& assetsRoot);

    // Frames of `dt` seconds a run needs to play the file to its end and kPlayTailSeconds
    // more; nothing without a file to play.
    std::optional<int> FramesToPlay(float dt) const;

    // Adds the file player to the app's MIDI sources, whose events join each frame after the
    // input source's own, and logs what it plays. Nothing without a file to play.
    void PlayThrough(MidiInput& midi, Log& log);

    // After the frame's late pass, before its end (a scene switch there ends the component
    // that played): records what the frame played and moves the clock on by its step.
    void AfterFrame(Runtime& rt);

    // At exit: writes the recording (if any) and logs where. Logs the failure and returns
    // false when it cannot be written. May be called again.
    bool Finish(Log& log);

    MidiFilePlayer* player() { return player_; }
    MidiRecorder* recorder() { return recording_ ? &recorder_ : nullptr; }
    double time() const { return time_; }

private:
    std::string playPath_;
    std::unique_ptr<MidiFilePlayer> ownedPlayer_;  // until PlayThrough hands it on
    MidiFilePlayer* player_ = nullptr;            // kept by the MIDI input, which outlives the frames
    bool recording_ = false;
    MidiRecorder recorder_;
    double time_ = 0;
};

}  // namespace tp::app
