// The app's MIDI files: --play (and the demo's tune) through the file player, whose events
// join each frame after the input source's (and the MIDI input's), and --record-midi, which
// collects what every frame played and writes it as a MIDI file at exit.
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
#include <vector>

#include "platform/midi/midi_file_player.h"
#include "platform/midi/midi_recorder.h"

namespace tp {
struct InputFrame;
class Log;
class Runtime;
}  // namespace tp

namespace tp::app {

struct Options;
struct Session;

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

    // Joins the run, once its frame count is decided: the player among the input feeders,
    // the recording after each frame's passes, its save among the exit writers; a fixed-step
    // run without --frames lengthened to the file's end and kPlayTailSeconds more. Logs what
    // it plays.
    void Join(Session& s);

    // Frames of `dt` seconds a run needs to play the file to its end and kPlayTailSeconds
    // more; nothing without a file to play.
    std::optional<int> FramesToPlay(float dt) const;

    // Plays `song` from now on, in place of whatever played before (a file picked or dropped
    // on the page); logs it as `name`. A song cut off is let go first: the next frame carries
    // all notes off and pedal up on every channel, so that no key it held stays down.
    void Play(MidiSong song, const std::string& name, Log& log);
    // Records what is played without a file to write it to: the page downloads
    // recorder()->Encode(time()).
    void RecordInMemory() {
        recording_ = true;
        inMemory_ = true;
    }
    // Appends the frame's share: what a cut-off song lets go, then the file's events whose
    // time has come (an input feeder, after the other MIDI sources).
    void Feed(InputFrame& frame);

    // After the frame's late pass, before its end (a scene switch there ends the component
    // that played): records what the frame played and moves the clock on by its step. The
    // first frame of a new scene first ends, in the recording, every note the old one left
    // sounding.
    void AfterFrame(Runtime& rt);

    // At exit: writes the recording (if any), every note ended, and logs where. Logs the failure and returns
    // false when it cannot be written. May be called again.
    bool Finish(Log& log);

    MidiFilePlayer* player() { return player_ ? &*player_ : nullptr; }
    MidiRecorder* recorder() { return recording_ ? &recorder_ : nullptr; }
    double time() const { return time_; }

private:
    std::string playPath_;
    std::optional<MidiFilePlayer> player_;
    bool recording_ = false;
    bool inMemory_ = false;  // recording with no file to write
    MidiRecorder recorder_;
    double time_ = 0;
    int sceneCount_ = 0;  // the runtime's, at the last frame
    std::vector<MidiEvent> letGo_;  // the next frame's, before the new song's events
};

}  // namespace tp::app
