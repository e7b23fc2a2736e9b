#include "platform/midi/midi_recorder.h"

#include <algorithm>
#include <stdexcept>

namespace tp {

void MidiRecorder::Open(const std::string& path) {
    file_ = OutputFile(path);
    path_ = path;
}

void MidiRecorder::Add(double seconds, const MidiEvent& event) {
    if (!events_.empty()) seconds = std::max(seconds, events_.back().seconds);
    events_.push_back({seconds, event});
}

void MidiRecorder::Add(double seconds, std::span<const MidiEvent> events) {
    for (const MidiEvent& e : events) Add(seconds, e);
}

void MidiRecorder::Save() {
    if (path_.empty()) throw std::logic_error("MidiRecorder::Save(): no file opened");
    // The file opened at the start takes the first save; a later one writes a new file over it.
    OutputFile file = file_.isOpen() ? std::move(file_) : OutputFile(path_);
    WriteMidiFile(file, events_);
}

}  // namespace tp
