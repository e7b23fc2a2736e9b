// Standard MIDI files: reading them into timed events, and writing timed events as one.
//
// Reading takes formats 0 and 1 (the tracks of format 1 merged in time order), a division in
// ticks per quarter note or in SMPTE frames, the tempo map (a tempo change in any track moves
// the timing of every track from its tick on), running status, and the end of each track.
// Meta and sysex events, and the channel messages a MidiEvent does not carry (program
// change, pressure, pitch bend), are skipped; a note on at velocity 0 is a note off.
//
// Every fault is a MidiFileError naming the input and the byte offset where it was found. No
// input, however broken, is read past its end or makes the reader allocate for a length it
// only claims: what is allocated grows with the events actually read.
#pragma once

#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/midi/midi_event.h"

namespace tp {

class OutputFile;

// The largest MIDI file read (a long piano piece is well under 1 MB).
inline constexpr uint64_t kMaxMidiFileBytes = 16ull << 20;
// A song that lasts longer is taken for a broken file (one delta time at the slowest tempo
// reaches 50 days); the writer puts later events at this time.
inline constexpr double kMaxMidiSongSeconds = 24 * 3600;

struct TimedMidiEvent {
    double seconds = 0;  // from the start of the song
    MidiEvent event;
    friend bool operator==(const TimedMidiEvent&, const TimedMidiEvent&) = default;
};

struct MidiSong {
    int format = 0;          // 0 or 1
    int tracks = 0;          // track chunks read
    int ticksPerQuarter = 0; // 0 for an SMPTE division
    int tempoChanges = 0;    // set-tempo events met, in all tracks
    std::vector<TimedMidiEvent> events;  // in time order; at one time, track by track in file order
    double seconds = 0;      // the latest end of track (at least the last event's time)
};

class MidiFileError : public std::runtime_error {
public:
    // "<name>: byte <offset>: <what>"
    MidiFileError(const std::string& name, uint64_t offset, const std::string& what);
    uint64_t offset() const { return offset_; }

private:
    uint64_t offset_;
};

// Reads the file at `path` (a regular file of at most kMaxMidiFileBytes; FileReadError
// otherwise, naming the path) and parses it.
MidiSong ReadMidiFile(const std::string& path);

// Parses a whole file held in memory; `name` is what errors call it (a path, a dropped
// file's name). Throws MidiFileError.
MidiSong ParseMidiFile(std::span<const uint8_t> bytes, const std::string& name);

// Writing: format 0, one track, 120 beats a minute at kWrittenTicksPerQuarter ticks per
// quarter note (1920 ticks a second), so every event lands within 0.27 ms of its time.
// Events are written in time order (a stable sort: events at one time keep their order);
// times below zero are written at zero, past kMaxMidiSongSeconds at that time. A note off is written as a note off with its release
// velocity; the port is not kept.
inline constexpr int kWrittenTicksPerQuarter = 960;
std::vector<uint8_t> EncodeMidiFile(const std::vector<TimedMidiEvent>& events);

// Writes EncodeMidiFile(events) to `path` through OutputFile (a temporary file renamed into
// place), or into a file opened earlier, and commits it. Throw OperationFailed naming the path.
void WriteMidiFile(const std::string& path, const std::vector<TimedMidiEvent>& events);
void WriteMidiFile(OutputFile& file, const std::vector<TimedMidiEvent>& events);

}  // namespace tp
