// Collects what was played, with its time, and writes it as a standard MIDI file: at the end
// of a run to the file named at its start, or as bytes (a page's download).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "platform/io/output_file.h"
#include "platform/midi/midi_file.h"

namespace tp {

class MidiRecorder {
public:
    MidiRecorder() = default;  // records; Save needs Open first, Encode does not
    // Opens `path` for writing now, so that a place that cannot be written stops the run
    // before it plays rather than at its end. Throws OperationFailed naming the path.
    void Open(const std::string& path);
    const std::string& path() const { return path_; }

    // `seconds` since the recording started; a time before the last one is taken as the last.
    void Add(double seconds, const MidiEvent& event);
    void Add(double seconds, std::span<const MidiEvent> events);
    const std::vector<TimedMidiEvent>& events() const { return events_; }

    // The whole recording so far as a MIDI file.
    std::vector<uint8_t> Encode() const { return EncodeMidiFile(events_); }
    // Writes the whole recording so far to the opened path (atomically: a reader sees the
    // old file or the new one). May be called again: each call writes everything recorded
    // until then. Throws OperationFailed naming the path; a failed save can be retried.
    void Save();

private:
    std::string path_;
    OutputFile file_;  // open until the first save
    std::vector<TimedMidiEvent> events_;
};

}  // namespace tp
