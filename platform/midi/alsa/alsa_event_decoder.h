// Sequencer events back to MIDI bytes, then through our parser: a device's events mean
// exactly what the same bytes mean from any other source.
#pragma once

#include <alsa/asoundlib.h>

#include <cstdint>
#include <vector>

#include "platform/midi/midi_event.h"
#include "platform/midi/midi_parser.h"

namespace tp {

class AlsaEventDecoder {
public:
    AlsaEventDecoder();
    ~AlsaEventDecoder();
    AlsaEventDecoder(const AlsaEventDecoder&) = delete;
    AlsaEventDecoder& operator=(const AlsaEventDecoder&) = delete;

    bool ok() const { return decoder_ != nullptr; }
    // Appends what `ev` means (nothing for a non-MIDI event, clock, sysex...), with `port`.
    void Decode(const snd_seq_event_t& ev, uint16_t port, std::vector<MidiEvent>& out);

private:
    snd_midi_event_t* decoder_ = nullptr;
    MidiParser parser_;
};

}  // namespace tp
