// One MIDI channel message as the app uses it: notes and controllers. Every source (a device,
// the browser, a byte stream, a file, a script) turns its bytes into these; whatever else MIDI
// carries (clock, sysex, program changes, pressure) is dropped at the parser.
#pragma once

#include <cstdint>

namespace tp {

struct MidiEvent {
    enum class Type : uint8_t { NoteOn, NoteOff, ControlChange };

    Type type = Type::NoteOn;
    uint8_t channel = 0;  // 0-15
    uint8_t data1 = 0;    // note number, or controller number
    uint8_t data2 = 0;    // velocity (1-127 for NoteOn; release velocity for NoteOff), or value
    uint16_t port = 0;    // the source port it arrived on, for per-port log lines

    static constexpr uint8_t kSustainPedal = 64;  // value >= 64: pedal down
    static constexpr uint8_t kAllSoundOff = 120;
    static constexpr uint8_t kAllNotesOff = 123;

    uint8_t note() const { return data1; }
    uint8_t velocity() const { return data2; }
    uint8_t controller() const { return data1; }
    uint8_t value() const { return data2; }

    static MidiEvent NoteOnEvent(uint8_t note, uint8_t velocity, uint8_t channel = 0) {
        return {Type::NoteOn, channel, note, velocity, 0};
    }
    static MidiEvent NoteOffEvent(uint8_t note, uint8_t velocity = 64, uint8_t channel = 0) {
        return {Type::NoteOff, channel, note, velocity, 0};
    }
    static MidiEvent Control(uint8_t controller, uint8_t value, uint8_t channel = 0) {
        return {Type::ControlChange, channel, controller, value, 0};
    }
    friend bool operator==(const MidiEvent&, const MidiEvent&) = default;
};

}  // namespace tp
