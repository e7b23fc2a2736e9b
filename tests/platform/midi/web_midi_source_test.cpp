// The browser's MIDI source, fed records as the page writes them: ports connected and lost,
// their numbers, the port choice, the lines a user reads, and records that make no sense.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/midi/web/web_midi_source.h"

namespace tp::testing {
namespace {

using Bytes = std::vector<uint8_t>;

// Builds one record as a five-byte header and then the payload. Port and length each take two
// bytes, low byte first, so port 258 becomes 2, 1 and a three-byte payload has length 3, 0. A
// payload must stay under 65536 bytes, because the length keeps only 16 bits.
Bytes Record(uint8_t kind, uint16_t port, const Bytes& payload) {
    Bytes r = {kind, uint8_t(port & 255), uint8_t(port >> 8), uint8_t(payload.size() & 255), uint8_t(payload.size() >> 8)};
    r.insert(r.end(), payload.begin(), payload.end());
    return r;
}
Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }
// The separators are appended as single characters, which keeps the zero bytes; a "\0" literal
// would append nothing and run the three texts together.
Bytes Connected(uint16_t port, const std::string& maker, const std::string& name, const std::string& id) {
    return Record(WebMidiSource::kConnected, port, Text(maker + '\0' + name + '\0' + id));
}
Bytes Message(uint16_t port, const Bytes& bytes) { return Record(WebMidiSource::kMessage, port, bytes); }
// Puts records end to end in one buffer, so that a single Read sees them as one frame's worth.
Bytes Join(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

// The line callback holds this object's address, so a Fixture has to stay where it was built. The
// choice must be one that Parse accepts, as its result is dereferenced unchecked.
struct Fixture {
    explicit Fixture(const char* choice = "all")
        : source(*MidiPortChoice::Parse(choice), 2, [this](const std::string& l) { lines.push_back(l); }) {}
    // The event list starts empty on each call, while the source's ports and the collected lines
    // carry over from call to call.
    std::vector<MidiEvent> Read(const Bytes& records) {
        std::vector<MidiEvent> out;
        source.Read(records, out);
        return out;
    }
    // Declared before the source, so it is built first and destroyed last and the callback has a
    // live list to write to.
    std::vector<std::string> lines;
    WebMidiSource source;
};

// Takes the number the source hands out, counted from 2 here, not the page's own port index: page
// port 0 is expected as 2.
MidiEvent At(MidiEvent e, uint16_t port) {
    e.port = port;
    return e;
}

TEST(WebMidiSource, PortsAreNumberedInTheOrderTheyConnectAndKeepTheirNumber) {
    Fixture f;
    EXPECT_TRUE(f.Read(Join({Connected(0, "Maker", "Keys 49", "in-0"), Connected(1, "", "Pads", "in-1"),
                             Record(WebMidiSource::kReady, 0, {})}))
                    .empty());
    // Each port's running status is its own.
    EXPECT_EQ(f.Read(Join({Message(1, {0x90, 40, 90}), Message(0, {0x90, 60, 100}), Message(0, {62, 80}),
                           Message(1, {41, 0})})),
              (std::vector<MidiEvent>{At(MidiEvent::NoteOnEvent(40, 90), 3), At(MidiEvent::NoteOnEvent(60, 100), 2),
                                      At(MidiEvent::NoteOnEvent(62, 80), 2), At(MidiEvent::NoteOffEvent(41), 3)}));
    // Lost: its bytes are not played (and a second 'lost' says nothing); back: the same number.
    EXPECT_TRUE(f.Read(Join({Record(WebMidiSource::kLost, 0, {}), Record(WebMidiSource::kLost, 0, {}),
                             Message(0, {0x90, 60, 100})}))
                    .empty());
    // Reconnects under the same id, "in-0". The message brings its own status byte, so it needs no
    // running status from before the loss.
    EXPECT_EQ(f.Read(Join({Connected(0, "Maker", "Keys 49", "in-0"), Message(0, {0x90, 61, 1})})),
              (std::vector<MidiEvent>{At(MidiEvent::NoteOnEvent(61, 1), 2)}));
    EXPECT_EQ(f.source.connectedPorts(), 2u);
    // Covers all the reads above: the repeated loss adds no line, and a port with an empty maker
    // shows its name in both places.
    EXPECT_EQ(f.lines, (std::vector<std::string>{
                           "MIDI: connected \"Maker:Keys 49\" (0:0) as port 2",
                           "MIDI: connected \"Pads:Pads\" (1:0) as port 3",
                           "MIDI: lost \"Maker:Keys 49\" (0:0)",
                           "MIDI: connected \"Maker:Keys 49\" (0:0) as port 2",
                       }));
}

TEST(WebMidiSource, WhatIsSaidWhenThereIsNothingToPlay) {
    struct Case {
        const char* choice;
        Bytes records;
        std::vector<std::string> lines;
    };
    const Bytes ready = Record(WebMidiSource::kReady, 0, {});
    const Case cases[] = {
        {"all", Join({ready, ready}), {"MIDI: no MIDI device port yet"}},
        // A port the name does not pick: not connected, its bytes not played.
        {"keystation", Join({Connected(0, "Yamaha", "Digital Piano", "a"), ready, Message(0, {0x90, 60, 100})}),
         {"MIDI: no port named like \"keystation\" yet"}},
        {"keystation", Join({Connected(0, "M-Audio", "Keystation 49", "b"), ready}),
         {"MIDI: connected \"M-Audio:Keystation 49\" (0:0) as port 2"}},
        // Said once, and a name from the page cannot break the line.
        {"all", Join({Record(WebMidiSource::kUnavailable, 0, Text("access refused: NotAllowedError")),
                      Record(WebMidiSource::kUnavailable, 0, Text("again"))}),
         {"MIDI: no Web MIDI (access refused: NotAllowedError); playing on without MIDI devices"}},
        {"all", Connected(0, "Evil\nMaker", "Keys\x1b[2J", "x"),
         {"MIDI: connected \"Evil\\nMaker:Keys\\x1b[2J\" (0:0) as port 2"}},
        {"off", Join({Connected(0, "M", "K", "c"), ready, Message(0, {0x90, 60, 100})}), {}},
    };
    // A new Fixture for each case, so that what one case has already said cannot silence the next.
    for (const Case& c : cases) {
        Fixture f(c.choice);
        EXPECT_TRUE(f.Read(c.records).empty()) << c.choice;
        EXPECT_EQ(f.lines, c.lines) << c.choice;
    }
}

TEST(WebMidiSource, BrokenRecordsAreSaidOnceAndDropNothingBeforeThem) {
    // 18 bytes: the connection takes 5 + 5 and the message 5 + 3, so each broken record below
    // starts at byte 18.
    const Bytes good = Join({Connected(0, "M", "K", "p"), Message(0, {0x90, 60, 100})});
    struct Case {
        const char* what;
        Bytes tail;
        const char* line;
    };
    // The second tail promises three payload bytes and brings two; the third is complete and fails
    // by its kind alone.
    const Case cases[] = {
        {"header cut", {WebMidiSource::kMessage, 0, 0}, "(cut short)"},
        {"payload cut", {WebMidiSource::kMessage, 0, 0, 3, 0, 0x90, 60}, "(cut short)"},
        {"unknown kind", Record('x', 0, {1, 2}), "(unknown kind)"},
    };
    for (const Case& c : cases) {
        Fixture f;
        Bytes records = good;
        records.insert(records.end(), c.tail.begin(), c.tail.end());
        EXPECT_EQ(f.Read(records), (std::vector<MidiEvent>{At(MidiEvent::NoteOnEvent(60, 100), 2)})) << c.what;
        EXPECT_TRUE(f.Read(records).size() == 1) << c.what;  // the next frame's records are read again
        // Two lines after two reads: neither the repeated connection nor the repeated break is
        // reported again.
        ASSERT_EQ(f.lines.size(), 2u) << c.what;
        EXPECT_EQ(f.lines[1], "MIDI: a broken record from the page at byte " + std::to_string(good.size()) + " of " +
                                  std::to_string(records.size()) + " " + c.line +
                                  "; the rest of this frame's records is dropped")
            << c.what;
    }
}

}  // namespace
}  // namespace tp::testing
