#include "platform/midi/midi_parser.h"

namespace tp {

namespace {

// Data bytes after a system common status (F1-F6).
uint8_t SystemCommonLength(uint8_t status) {
    switch (status) {
        case 0xF1: return 1;  // time code quarter frame
        case 0xF2: return 2;  // song position
        case 0xF3: return 1;  // song select
        default: return 0;    // tune request, undefined F4/F5
    }
}

}  // namespace

void MidiParser::Feed(std::span<const uint8_t> bytes, std::vector<MidiEvent>& out, uint16_t port) {
    for (uint8_t b : bytes) {
        if (b >= 0xF8) continue;  // real time: not part of the message around it
        if (b & 0x80) {
            // Any status byte ends a sysex dump and drops a message not yet complete.
            sysex_ = b == 0xF0;
            have_ = 0;
            if (b >= 0xF0) {
                // System messages cancel running status; common ones have data bytes to skip.
                status_ = b == 0xF0 || b == 0xF7 ? 0 : b;
                needed_ = status_ ? SystemCommonLength(b) : 0;
                if (status_ && needed_ == 0) status_ = 0;
            } else {
                status_ = b;
                const uint8_t kind = b & 0xF0;
                needed_ = kind == 0xC0 || kind == 0xD0 ? 1 : 2;
            }
            continue;
        }
        if (sysex_ || status_ == 0) continue;  // a dump's body, or data with no status
        data_[have_++] = b;
        if (have_ < needed_) continue;
        have_ = 0;
        if (status_ >= 0xF0) {  // a system common message, skipped; no running status after it
            status_ = 0;
            continue;
        }
        const uint8_t kind = status_ & 0xF0;
        const uint8_t channel = status_ & 0x0F;
        MidiEvent e;
        if (kind == 0x90 && data_[1] > 0) e = MidiEvent::NoteOnEvent(data_[0], data_[1], channel);
        else if (kind == 0x90) e = MidiEvent::NoteOffEvent(data_[0], 64, channel);  // velocity 0: a note off
        else if (kind == 0x80) e = MidiEvent::NoteOffEvent(data_[0], data_[1], channel);
        else if (kind == 0xB0) e = MidiEvent::Control(data_[0], data_[1], channel);
        else continue;  // program change, pressure, pitch bend
        e.port = port;
        out.push_back(e);
    }
}

}  // namespace tp
