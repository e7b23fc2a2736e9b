#include "platform/midi/alsa/alsa_event_decoder.h"

namespace tp {

AlsaEventDecoder::AlsaEventDecoder() {
    if (snd_midi_event_new(256, &decoder_) < 0) decoder_ = nullptr;
    else snd_midi_event_no_status(decoder_, 1);  // every message with its status byte
}

AlsaEventDecoder::~AlsaEventDecoder() {
    if (decoder_) snd_midi_event_free(decoder_);
}

void AlsaEventDecoder::Decode(const snd_seq_event_t& ev, uint16_t port, std::vector<MidiEvent>& out) {
    if (!decoder_) return;
    // A sysex longer than this is cut (the decoder says so with an error); it is dropped anyway.
    unsigned char bytes[32];
    const long n = snd_midi_event_decode(decoder_, bytes, sizeof bytes, &ev);
    if (n <= 0) return;
    parser_.Feed({bytes, size_t(n)}, out, port);
}

}  // namespace tp
