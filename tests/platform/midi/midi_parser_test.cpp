// The MIDI byte parser: one table of byte strings and the events they make.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/midi/midi_parser.h"

namespace tp::testing {
namespace {

using Bytes = std::vector<uint8_t>;
// Short names for the table below; the channel comes last and defaults to 0, as most cases use the
// first channel.
MidiEvent On(uint8_t note, uint8_t velocity, uint8_t channel = 0) { return MidiEvent::NoteOnEvent(note, velocity, channel); }
MidiEvent Off(uint8_t note, uint8_t velocity, uint8_t channel = 0) { return MidiEvent::NoteOffEvent(note, velocity, channel); }
MidiEvent Cc(uint8_t controller, uint8_t value, uint8_t channel = 0) { return MidiEvent::Control(controller, value, channel); }

// Turns events into text so that a single comparison covers their number, order and every field,
// and a failure prints both lists in readable form. Whatever is neither a note on nor a note off
// is shown as "cc".
std::string Describe(const std::vector<MidiEvent>& events) {
    std::string s;
    for (const MidiEvent& e : events) {
        const char* type = e.type == MidiEvent::Type::NoteOn ? "on" : e.type == MidiEvent::Type::NoteOff ? "off" : "cc";
        s += std::string(type) + " ch" + std::to_string(e.channel) + " " + std::to_string(e.data1) + " " +
             std::to_string(e.data2) + " port" + std::to_string(e.port) + "; ";
    }
    return s.empty() ? "(none)" : s;
}

TEST(MidiParser, ByteStringsToEvents) {
    struct Case {
        const char* what;
        // The breaks between feeds are part of the case: a message or a sysex cut by one must
        // carry on in the next call.
        std::vector<Bytes> feeds;  // one Feed call each
        std::vector<MidiEvent> events;
    };
    // A status byte holds the kind in its high half and the channel in its low half: 0x9F 0x15
    // 0x7F is a note on, channel 15, note 21, velocity 127. Data bytes after a complete message
    // reuse its status, so 0x90 0x3C 0x64 0x40 0x50 makes two notes. Sysex and system common bytes
    // end that reuse, while real-time bytes (0xF8 and up) may fall anywhere and disturb nothing.
    // Dropped kinds must still consume their data: after a pitch bend, 0x3C 0x64 is another bend
    // and not a note.
    const Case cases[] = {
        {"note on", {{0x90, 0x3C, 0x64}}, {On(60, 100)}},
        {"note off with its release velocity", {{0x80, 0x3C, 0x28}}, {Off(60, 40)}},
        {"note on at velocity 0 is a note off", {{0x90, 0x3C, 0x00}}, {Off(60, 64)}},
        {"channel from the status byte", {{0x9F, 0x15, 0x7F, 0x83, 0x6C, 0x00}}, {On(21, 127, 15), Off(108, 0, 3)}},
        {"sustain pedal, all sound off, all notes off",
         {{0xB0, 0x40, 0x7F, 0xB0, 0x40, 0x00, 0xB1, 0x78, 0x00, 0xB2, 0x7B, 0x00}},
         {Cc(64, 127), Cc(64, 0), Cc(120, 0, 1), Cc(123, 0, 2)}},
        {"running status", {{0x90, 0x3C, 0x64, 0x40, 0x50, 0x3C, 0x00}}, {On(60, 100), On(64, 80), Off(60, 64)}},
        {"running status across feeds", {{0x90, 0x3C, 0x64}, {0x3E, 0x20}}, {On(60, 100), On(62, 32)}},
        {"a message split over feeds", {{0x90}, {0x3C}, {0x64}}, {On(60, 100)}},
        {"clock and active sensing inside a message",
         {{0x90, 0xF8, 0x3C, 0xFE, 0x64, 0xFA, 0x3E, 0xFC, 0x70}},
         {On(60, 100), On(62, 112)}},
        {"real time inside sysex keeps the dump going", {{0xF0, 0x7E, 0xF8, 0x3C, 0x64, 0xF7, 0x90, 0x3C, 0x64}}, {On(60, 100)}},
        {"sysex skipped whole, split over feeds",
         {{0xF0, 0x43, 0x10}, {0x4C, 0x00, 0x00}, {0x7E, 0x00, 0xF7}, {0x80, 0x3C, 0x00}},
         {Off(60, 0)}},
        {"sysex cancels running status", {{0x90, 0x3C, 0x64, 0xF0, 0x01, 0xF7, 0x3E, 0x64}}, {On(60, 100)}},
        {"a status byte ends an unterminated sysex", {{0xF0, 0x01, 0x02, 0x90, 0x3C, 0x64}}, {On(60, 100)}},
        {"system common messages skipped with their data bytes",
         {{0xF1, 0x3C, 0xF2, 0x3C, 0x64, 0xF3, 0x05, 0xF6, 0x90, 0x3C, 0x64}},
         {On(60, 100)}},
        {"system common cancels running status", {{0x90, 0x3C, 0x64, 0xF3, 0x01, 0x3E, 0x64}}, {On(60, 100)}},
        {"undefined system common bytes take no data", {{0xF4, 0xF5, 0x90, 0x3C, 0x64}}, {On(60, 100)}},
        {"program change, pressures and pitch bend read and dropped",
         {{0xC0, 0x05, 0xD0, 0x40, 0xA0, 0x3C, 0x20, 0xE0, 0x00, 0x40, 0x90, 0x3C, 0x64}},
         {On(60, 100)}},
        {"running status on a one-byte message", {{0xC0, 0x05, 0x06, 0x07, 0x90, 0x3C, 0x64}}, {On(60, 100)}},
        {"pitch bend's running status does not make notes", {{0xE0, 0x00, 0x40, 0x3C, 0x64}}, {}},
        {"a truncated message dropped at the next status", {{0x90, 0x3C, 0xB0, 0x40, 0x7F}}, {Cc(64, 127)}},
        {"a truncated message dropped at a status in the next feed", {{0x90, 0x3C}, {0x80, 0x3E, 0x00}}, {Off(62, 0)}},
        {"stray data bytes without a status", {{0x3C, 0x64, 0x90, 0x3C, 0x64}}, {On(60, 100)}},
        {"stray data after a lone F7", {{0xF7, 0x3C, 0x64}}, {}},
        {"nothing", {{}}, {}},
    };
    for (const Case& c : cases) {
        // A new parser for each case, so that no running status or half message leaks from one row
        // into the next, but the same one for all feeds of a row.
        MidiParser parser;
        std::vector<MidiEvent> got;
        // Feed adds to got, which therefore gathers the events of all the feeds in order.
        for (const Bytes& feed : c.feeds) parser.Feed(feed, got, 7);
        std::vector<MidiEvent> want = c.events;
        // The table leaves the port out; Feed must put the 7 it was given on each event.
        for (MidiEvent& e : want) e.port = 7;
        EXPECT_EQ(Describe(got), Describe(want)) << c.what;
    }
}

}  // namespace
}  // namespace tp::testing
