// Collects what was played, with its time, and writes it as a standard MIDI file: at the end
// of a run to the file named at its start, or as bytes (a page's download).
#pragma once

#include <array>
#include <bitset>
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

    // Ends every note still sounding and lifts every pedal still down, at `seconds`: what
    // played them has gone (a scene switch), and nothing would ever end them.
    void LetGo(double seconds);

    // The whole recording so far as a MIDI file. A file ends with no note hanging: the notes
    // still sounding end, and pedals still down lift, at `endSeconds` (or the last event's
    // time, if later), in the file only; the recording goes on as it was.
    std::vector<uint8_t> Encode(double endSeconds = 0) const;
    // Writes the whole recording so far, closed as Encode closes it, to the opened path
    // (atomically: a reader sees the old file or the new one). May be called again: each
    // call writes everything recorded until then. Throws OperationFailed naming the path; a
    // failed save can be retried.
    void Save(double endSeconds = 0);

private:
    std::string path_;
    OutputFile file_;  // open until the first save
    // What the events so far leave on: the events that would end it, at `seconds`.
    std::vector<TimedMidiEvent> Closing(double seconds) const;
    std::vector<TimedMidiEvent> Closed(double endSeconds) const;  // events_ and their closing

    std::vector<TimedMidiEvent> events_;
    std::array<std::bitset<128>, 16> sounding_;  // per channel, by note
    std::bitset<16> pedalDown_;                   // per channel
};

}  // namespace tp
