// Plays a parsed MIDI file as a MIDI source, against a clock the app moves on: each Poll
// hands out every event whose time has come, in the file's order (notes, pedal and the other
// controllers alike). The clock is the app's own time, not the wall's, so a run with a fixed
// frame step plays the file the same way every time.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/midi/midi_file.h"
#include "platform/midi/midi_source.h"

namespace tp {

class MidiFilePlayer final : public MidiSource {
public:
    // `port` is stamped on every event it plays.
    explicit MidiFilePlayer(MidiSong song, uint16_t port = 0);

    // Moves the clock on by `seconds` (negative values are ignored).
    void Advance(double seconds);
    // Seconds since the start of the song, as the clock stands.
    double time() const { return time_; }

    // Appends every event not yet played whose time is at or before the clock.
    void Poll(std::vector<MidiEvent>& out) override;

    // Every event has been played and the clock has reached the song's end.
    bool finished() const { return next_ == song_.events.size() && time_ >= song_.seconds; }
    const MidiSong& song() const { return song_; }
    size_t played() const { return next_; }

private:
    MidiSong song_;
    uint16_t port_;
    double time_ = 0;
    size_t next_ = 0;  // the first event not yet played
};

}  // namespace tp
