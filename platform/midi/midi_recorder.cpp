/*
 * Appends events in time order while tracking which notes and pedals they leave on. From that
 * state Closing derives the events that would end them all. LetGo adds these to the recording
 * itself, whereas Encode and Save append them to a copy, so recording can go on afterwards.
 */
#include "platform/midi/midi_recorder.h"

#include <algorithm>
#include <stdexcept>

namespace tp {

void MidiRecorder::Open(const std::string& path) {
    file_ = OutputFile(path);
    // Set only after the file has opened, so a throw above leaves the earlier path in place.
    path_ = path;
}

void MidiRecorder::Add(double seconds, const MidiEvent& event) {
    // Keeps events_ sorted, so back() holds the latest time and the writer's stable sort cannot
    // reorder what was played.
    if (!events_.empty()) seconds = std::max(seconds, events_.back().seconds);
    events_.push_back({seconds, event});
    const int c = event.channel & 15;
    switch (event.type) {
        // One bit per note, not a count: a note struck twice is ended by one note off. The masks
        // keep the indices in range, and velocity 0 clears the bit.
        case MidiEvent::Type::NoteOn: sounding_[size_t(c)].set(event.note() & 127, event.velocity() > 0); break;
        case MidiEvent::Type::NoteOff: sounding_[size_t(c)].reset(event.note() & 127); break;
        case MidiEvent::Type::ControlChange:
            if (event.controller() == MidiEvent::kSustainPedal) pedalDown_.set(size_t(c), event.value() >= 64);
            // Only the notes are cleared; a pedal still down stays marked and gets its own lift in
            // Closing.
            if (event.controller() == MidiEvent::kAllNotesOff || event.controller() == MidiEvent::kAllSoundOff)
                sounding_[size_t(c)].reset();
            break;
    }
}

std::vector<TimedMidiEvent> MidiRecorder::Closing(double seconds) const {
    if (!events_.empty()) seconds = std::max(seconds, events_.back().seconds);
    std::vector<TimedMidiEvent> closing;
    for (int c = 0; c < 16; ++c) {
        for (int n = 0; n < 128; ++n)
            if (sounding_[size_t(c)][size_t(n)])
                closing.push_back({seconds, MidiEvent::NoteOffEvent(uint8_t(n), 0, uint8_t(c))});
        if (pedalDown_[size_t(c)]) closing.push_back({seconds, MidiEvent::Control(MidiEvent::kSustainPedal, 0, uint8_t(c))});
    }
    return closing;
}

void MidiRecorder::LetGo(double seconds) {
    // Closing returns a separate vector, so Add may change events_ and the sounding state during
    // the loop. The added events clear that state, so a second LetGo in a row adds nothing.
    for (const TimedMidiEvent& e : Closing(seconds)) Add(e.seconds, e.event);
}

std::vector<TimedMidiEvent> MidiRecorder::Closed(double endSeconds) const {
    std::vector<TimedMidiEvent> all = events_;
    const std::vector<TimedMidiEvent> closing = Closing(endSeconds);
    all.insert(all.end(), closing.begin(), closing.end());
    return all;
}

std::vector<uint8_t> MidiRecorder::Encode(double endSeconds) const { return EncodeMidiFile(Closed(endSeconds)); }

void MidiRecorder::Add(double seconds, std::span<const MidiEvent> events) {
    for (const MidiEvent& e : events) Add(seconds, e);
}

void MidiRecorder::Save(double endSeconds) {
    if (path_.empty()) throw std::logic_error("MidiRecorder::Save(): no file opened");
    // The file opened at the start takes the first save; a later one writes a new file over it.
    OutputFile file = file_.isOpen() ? std::move(file_) : OutputFile(path_);
    WriteMidiFile(file, Closed(endSeconds));
}

}  // namespace tp
