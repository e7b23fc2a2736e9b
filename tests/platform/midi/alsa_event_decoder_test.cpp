// Sequencer events as a device sends them, through ALSA's own decoder and our parser (no
// sequencer needed: the decoder is plain library code).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/midi/alsa/alsa_event_decoder.h"

namespace tp::testing {
namespace {

// Takes a plain function pointer, which a lambda converts to only if it captures nothing; whatever
// a setter uses besides its argument must therefore have static storage.
snd_seq_event_t Event(void (*set)(snd_seq_event_t&)) {
    snd_seq_event_t ev;
    // Gives every field a known value first, since some setters below write nothing but the type.
    snd_seq_ev_clear(&ev);
    set(ev);
    return ev;
}

TEST(AlsaEventDecoder, DeviceEventsMeanWhatTheirBytesMean) {
    // Static so that the captureless lambda below can name it, and so that the bytes outlive the
    // event, which points to them rather than holding them.
    static unsigned char sysex[] = {0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7};
    const snd_seq_event_t events[] = {
        Event([](snd_seq_event_t& e) { snd_seq_ev_set_noteon(&e, 2, 60, 100); }),
        Event([](snd_seq_event_t& e) { snd_seq_ev_set_noteon(&e, 2, 60, 0); }),  // a note off
        Event([](snd_seq_event_t& e) { snd_seq_ev_set_noteoff(&e, 0, 62, 30); }),
        Event([](snd_seq_event_t& e) { snd_seq_ev_set_controller(&e, 0, 64, 127); }),
        Event([](snd_seq_event_t& e) { snd_seq_ev_set_pgmchange(&e, 0, 5); }),       // dropped
        Event([](snd_seq_event_t& e) { snd_seq_ev_set_pitchbend(&e, 0, 1000); }),    // dropped
        Event([](snd_seq_event_t& e) { snd_seq_ev_set_chanpress(&e, 0, 40); }),      // dropped
        Event([](snd_seq_event_t& e) { snd_seq_ev_set_sysex(&e, sizeof sysex, sysex); }),  // dropped
        Event([](snd_seq_event_t& e) { e.type = SND_SEQ_EVENT_CLOCK; }),             // dropped
        Event([](snd_seq_event_t& e) { e.type = SND_SEQ_EVENT_PORT_START; }),        // not MIDI
        Event([](snd_seq_event_t& e) { snd_seq_ev_set_controller(&e, 15, 123, 0); }),
        Event([](snd_seq_event_t& e) { snd_seq_ev_set_noteon(&e, 0, 21, 1); }),     // after the sysex: a whole message
    };
    // One decoder takes the whole list, so anything a dropped event left behind in it would spoil
    // the events that follow.
    AlsaEventDecoder decoder;
    ASSERT_TRUE(decoder.ok());
    std::vector<MidiEvent> got;
    for (const snd_seq_event_t& ev : events) decoder.Decode(ev, 4, got);
    // The note on at velocity 0 is expected as a note off with release velocity 64, while the real
    // note off keeps its own 30.
    std::vector<MidiEvent> want = {
        MidiEvent::NoteOnEvent(60, 100, 2), MidiEvent::NoteOffEvent(60, 64, 2), MidiEvent::NoteOffEvent(62, 30),
        MidiEvent::Control(64, 127),        MidiEvent::Control(123, 0, 15),     MidiEvent::NoteOnEvent(21, 1),
    };
    // Every event must carry the port number handed to Decode.
    for (MidiEvent& e : want) e.port = 4;
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) EXPECT_EQ(got[i], want[i]) << "event " << i;
}

}  // namespace
}  // namespace tp::testing
