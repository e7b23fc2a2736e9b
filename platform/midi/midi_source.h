// Where MIDI events come from: a device back end, a byte stream, a file player. The app polls
// every source once a frame, after the input poll, and appends their events to the frame.
#pragma once

#include <vector>

#include "platform/midi/midi_event.h"

namespace tp {

class MidiSource {
public:
    virtual ~MidiSource() = default;
    // Main thread, once a frame: appends the events that arrived since the last poll, in
    // arrival order. Never blocks.
    virtual void Poll(std::vector<MidiEvent>& out) = 0;
};

}  // namespace tp
