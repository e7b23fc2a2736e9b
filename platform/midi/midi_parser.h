// Raw MIDI bytes to note and controller events.
//
// Stateful: a message may be split across Feed calls, and running status carries on from one
// call to the next. Real-time bytes (clock, start, stop, active sensing...) are skipped
// wherever they fall, even inside a message, which then goes on. System exclusive dumps and
// system common messages are skipped whole. Program change, pressure and pitch bend are read
// and dropped. A message cut short by a new status byte is dropped, as are data bytes with no
// status to belong to.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "platform/midi/midi_event.h"

namespace tp {

class MidiParser {
public:
    // Appends the events completed by `bytes` to `out`, each with `port`.
    void Feed(std::span<const uint8_t> bytes, std::vector<MidiEvent>& out, uint16_t port = 0);
    // Forgets any partial message and the running status (a source that reconnects).
    void Reset() { *this = MidiParser(); }

private:
    uint8_t status_ = 0;   // channel or system common status the next data bytes belong to; 0: none
    uint8_t needed_ = 0;   // data bytes the status takes
    uint8_t have_ = 0;     // data bytes of the current message so far
    uint8_t data_[2] = {};
    bool sysex_ = false;   // inside F0 ... F7
};

}  // namespace tp
