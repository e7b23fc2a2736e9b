/*
 * Checks the MIDI file reader from three sides: a fixture on disk with known contents, small files
 * built in memory, and damaged copies of the fixture. The built files come from Smf, which writes
 * the header and track chunks around raw track bodies, so a test can place one fault at a known
 * offset. Parsing either returns a song, whose events are compared by time and content, or throws
 * an error, whose offset and message are compared. The tests share no changing state and can run
 * in any order.
 */
#include "platform/midi/midi_file.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/io/regular_file.h"

namespace tp {
namespace {

using Type = MidiEvent::Type;

const std::string kFixture = std::string(TP_SOURCE_DIR) + "/tests/platform/midi/data/pedal_tempo.mid";

// Reads the fixture under the reader's own size limit and copies it from chars into the unsigned
// bytes that ParseMidiFile takes.
std::vector<uint8_t> FixtureBytes() {
    const std::string bytes = ReadRegularFile(kFixture, kMaxMidiFileBytes);
    return {bytes.begin(), bytes.end()};
}

// The fixture's events as its generator (data/make_pedal_tempo.py) describes them.
TEST(MidiFileReader, FixtureTimesFollowTheTempoMapAcrossTracks) {
    const MidiSong song = ReadMidiFile(kFixture);
    EXPECT_EQ(song.format, 1);
    EXPECT_EQ(song.tracks, 3);
    EXPECT_EQ(song.ticksPerQuarter, 480);
    EXPECT_EQ(song.tempoChanges, 2);
    EXPECT_DOUBLE_EQ(song.seconds, 3.0);  // the second track's end, two slow beats after the change
    struct Expected {
        double seconds;
        Type type;
        int channel, data1, data2;
    };
    // Listed in the order the reader must give after merging the tracks: by time, and at 1.50 s,
    // where two tracks meet, the second track's pedal before the third track's note. A note on at
    // velocity 0 is expected as a note off that keeps the 0.
    const std::vector<Expected> expected = {
        {0.00, Type::ControlChange, 0, 64, 127},  // pedal down
        {0.00, Type::NoteOn, 0, 60, 100},
        {0.25, Type::NoteOn, 0, 64, 80},          // running status
        {0.50, Type::NoteOff, 0, 60, 0},          // note on at velocity 0
        {0.75, Type::NoteOn, 0, 67, 112},         // after a sysex
        {1.00, Type::NoteOff, 0, 64, 64},         // at the tempo change
        {1.50, Type::ControlChange, 0, 64, 0},    // pedal up, a beat after it: 1 s a beat now
        {1.50, Type::NoteOn, 1, 72, 96},          // third track, timed by the second's tempo
        {2.00, Type::NoteOff, 0, 67, 0},          // program change and pitch bend skipped
        {2.25, Type::NoteOff, 1, 72, 0},
    };
    // Stops the test on a wrong count, because the loop below indexes both lists by the same i.
    ASSERT_EQ(song.events.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE("event " + std::to_string(i));
        const TimedMidiEvent& e = song.events[i];
        EXPECT_NEAR(e.seconds, expected[i].seconds, 1e-9);
        EXPECT_EQ(e.event.type, expected[i].type);
        EXPECT_EQ(e.event.channel, expected[i].channel);
        EXPECT_EQ(e.event.data1, expected[i].data1);
        EXPECT_EQ(e.event.data2, expected[i].data2);
    }
}

// A file put together byte by byte: the header, then each track body in an MTrk chunk.
std::vector<uint8_t> Smf(uint16_t format, uint16_t tracks, uint16_t division, const std::vector<std::vector<uint8_t>>& bodies) {
    // Numbers in the file are big-endian, hence the high byte first. The track count is written as
    // given and not taken from the bodies, so that a test can declare more tracks than it
    // supplies, or none.
    std::vector<uint8_t> out = {'M', 'T', 'h', 'd', 0, 0, 0, 6, uint8_t(format >> 8), uint8_t(format),
                                uint8_t(tracks >> 8), uint8_t(tracks), uint8_t(division >> 8), uint8_t(division)};
    for (const auto& body : bodies) {
        const uint32_t n = uint32_t(body.size());
        // The chunk's name, then its length in four bytes: a body of 4 bytes gives 00 00 00 04.
        for (uint8_t b : {uint8_t('M'), uint8_t('T'), uint8_t('r'), uint8_t('k'), uint8_t(n >> 24), uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n)}) out.push_back(b);
        out.insert(out.end(), body.begin(), body.end());
    }
    return out;
}
// Format 0 at 96 ticks a quarter note, so at 120 beats a minute 96 ticks last 0.5 s.
std::vector<uint8_t> OneTrack(const std::vector<uint8_t>& body) { return Smf(0, 1, 96, {body}); }
// 14 bytes of file header (8 of chunk header, 6 of fields) and 8 of track chunk header. This holds
// only for the 6-byte header that Smf writes.
constexpr uint64_t kBody = 22;  // where the first track's body starts

// The division's high byte 0xE7 is -25 as a signed byte, the frame rate negated, and its low byte
// 0x28 is 40 ticks. The delta time 0x87 0x68 is 7 * 128 + 104 = 1000 ticks, so the note falls at 1
// s. The tempo event before it sets 1,000,000 microseconds a quarter note, which must change
// nothing.
TEST(MidiFileReader, SmpteDivisionTimesTicksByFramesAndIgnoresTempo) {
    // 25 frames a second, 40 ticks a frame: a tick is 1 ms whatever the tempo says.
    const MidiSong song = ParseMidiFile(
        Smf(0, 1, 0xE728, {{0x00, 0xFF, 0x51, 0x03, 0x0F, 0x42, 0x40, 0x87, 0x68, 0x90, 0x3C, 0x40, 0x00, 0xFF, 0x2F, 0x00}}),
        "smpte.mid");
    // A song timed by frames has no ticks per quarter note and reports 0.
    EXPECT_EQ(song.ticksPerQuarter, 0);
    ASSERT_EQ(song.events.size(), 1u);
    EXPECT_NEAR(song.events[0].seconds, 1.0, 1e-12);  // 1000 ticks
}

TEST(MidiFileReader, EveryFaultNamesTheInputAndTheOffset) {
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        // Counted from the start of the input, not of the track. A byte that cannot stand where it
        // does is reported at its own place; an event that is cut short, overlong or has a bad
        // value is reported where its delta time starts. A note on cut short after an 4-byte event
        // is thus at kBody + 4, though its status byte is at kBody + 5.
        uint64_t offset;
        // A part of the message, looked for anywhere after the prefix.
        const char* says;
    };
    std::vector<uint8_t> longHeader = OneTrack({0x00, 0xFF, 0x2F, 0x00});
    // Byte 7 is the low byte of the header chunk's length; 200 reaches far beyond the 26 bytes of
    // this file.
    longHeader[7] = 200;
    std::vector<uint8_t> shortHeader = longHeader;
    shortHeader[7] = 5;
    std::vector<uint8_t> trackPastEnd = OneTrack({0x00, 0xFF, 0x2F, 0x00});
    // Byte 21 is the low byte of the track's length, which now claims 9 bytes where 4 follow.
    trackPastEnd[21] = 9;
    std::vector<uint8_t> cutChunkHeader = Smf(1, 2, 96, {{0x00, 0xFF, 0x2F, 0x00}});
    // The header declares two tracks, so the reader must look for a second chunk at byte 26 (14 +
    // 8 + 4) and finds only 3 bytes there.
    for (uint8_t b : {'M', 'T', 'r'}) cutChunkHeader.push_back(b);
    // Header faults are reported at the field concerned: format at 8, track count at 10, division
    // at 12. A division of 0xE928 means 23 frames, as 0xE9 is -23; with 0xE700 the frame rate is
    // fine and the ticks are 0, so the offset is 13, the low byte.
    const std::vector<Case> cases = {
        {"empty", {}, 0, "too short for a MIDI file (0 bytes)"},
        {"another format", {'R', 'I', 'F', 'F', 0, 0, 0, 4, 'W', 'A', 'V', 'E'}, 0, "not a MIDI file"},
        {"header shorter than 6", shortHeader, 4, "header chunk of 5 bytes"},
        {"header past the end", longHeader, 4, "header chunk of 200 bytes runs past the end"},
        {"format 2", Smf(2, 1, 96, {{0x00, 0xFF, 0x2F, 0x00}}), 8, "format 2 (independent sequences) is not supported"},
        {"format 7", Smf(7, 1, 96, {{0x00, 0xFF, 0x2F, 0x00}}), 8, "unknown format 7"},
        {"no tracks", Smf(1, 0, 96, {}), 10, "declares no tracks"},
        {"format 0, two tracks", Smf(0, 2, 96, {{0x00, 0xFF, 0x2F, 0x00}, {0x00, 0xFF, 0x2F, 0x00}}), 10, "format 0 holds one track"},
        {"division 0", Smf(0, 1, 0, {{0x00, 0xFF, 0x2F, 0x00}}), 12, "division of 0 ticks"},
        {"SMPTE 23 fps", Smf(0, 1, 0xE928, {{0x00, 0xFF, 0x2F, 0x00}}), 12, "SMPTE division of 23 frames"},
        {"SMPTE 0 ticks", Smf(0, 1, 0xE700, {{0x00, 0xFF, 0x2F, 0x00}}), 13, "0 ticks a frame"},
        {"fewer tracks than declared", Smf(1, 2, 96, {{0x00, 0xFF, 0x2F, 0x00}}), 26, "declares 2 tracks; the file ends after 1"},
        {"chunk header cut short", cutChunkHeader, 26, "chunk header cut short: 3 bytes left"},
        {"track past the end", trackPastEnd, 18, "chunk 'MTrk' of 9 bytes runs past the end of the file (4 bytes follow)"},
        {"delta time of 5 bytes", OneTrack({0x00, 0x90, 0x3C, 0x40, 0x81, 0x80, 0x80, 0x80, 0x00}), kBody + 4,
         "track 1: delta time longer than 4 bytes"},
        {"delta time cut short", OneTrack({0x00, 0x90, 0x3C, 0x40, 0x81}), kBody + 4, "delta time cut short"},
        {"delta time, no event", OneTrack({0x00, 0x90, 0x3C, 0x40, 0x10}), kBody + 4, "without its event"},
        {"data byte, no running status", OneTrack({0x00, 0x3C, 0x40}), kBody + 1, "data byte 0x3C where an event's status"},
        {"running status ended by a meta event", OneTrack({0x00, 0x90, 0x3C, 0x40, 0x00, 0xFF, 0x01, 0x00, 0x00, 0x3E, 0x40}),
         kBody + 9, "data byte 0x3E"},
        {"note on cut short", OneTrack({0x00, 0xFF, 0x01, 0x00, 0x00, 0x90, 0x3C}), kBody + 4,
         "note on cut short: it needs 2 data bytes, the track ends after 1"},
        {"data byte above 0x7F", OneTrack({0x00, 0xB0, 0x40, 0xC0, 0x00, 0xFF, 0x2F, 0x00}), kBody + 3,
         "control change data byte 0xC0 is above 0x7F"},
        {"meta event past the track", OneTrack({0x00, 0xFF, 0x01, 0x10, 'a', 'b'}), kBody, "meta event 0x01 of 16 bytes runs past"},
        {"meta event without a type", OneTrack({0x00, 0xFF}), kBody, "no type byte"},
        {"meta length of 5 bytes", OneTrack({0x00, 0xFF, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F}), kBody + 3,
         "meta event length longer than 4 bytes"},
        {"tempo of 2 bytes", OneTrack({0x00, 0xFF, 0x51, 0x02, 0x07, 0xA1}), kBody, "tempo event of 2 bytes; it has 3"},
        {"tempo of 0", OneTrack({0x00, 0xFF, 0x51, 0x03, 0x00, 0x00, 0x00}), kBody, "tempo of 0 microseconds"},
        {"sysex past the track", OneTrack({0x00, 0xF0, 0x7F, 0x01, 0xF7}), kBody, "sysex event of 127 bytes runs past"},
        {"system message", OneTrack({0x00, 0xF4, 0x00}), kBody + 1, "status byte 0xF4 is not an event of a MIDI file"},
        // At the slowest tempo, one tick a quarter note: 16.8 s a tick, 2^28 - 1 ticks.
        {"song of years", Smf(0, 1, 1, {{0x00, 0xFF, 0x51, 0x03, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F, 0x90, 0x3C, 0x40}}),
         kBody + 7, "past the 24 hours a song may last"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        try {
            ParseMidiFile(c.bytes, "in/song.mid");
            // Reached only when the parser accepts the damaged input. An exception of another type
            // is not caught here and fails the test as well.
            ADD_FAILURE() << "taken";
        } catch (const MidiFileError& e) {
            EXPECT_EQ(e.offset(), c.offset) << e.what();
            const std::string message = e.what();
            // A search backwards from position 0 can match only at the very start, so this checks
            // a prefix.
            EXPECT_EQ(message.rfind("in/song.mid: byte " + std::to_string(c.offset) + ": ", 0), 0u) << message;
            EXPECT_NE(message.find(c.says), std::string::npos) << message;
        }
    }
}

TEST(MidiFileReader, LenientWhereTheFormatAllows) {
    // A longer header (its extra bytes skipped), a track without an end-of-track event, bytes
    // after the end of track and after the last track.
    std::vector<uint8_t> bytes = {'M', 'T', 'h', 'd', 0, 0, 0, 8, 0, 0, 0, 1, 0, 96, 0xAA, 0xBB};
    // The length 7 covers a note on at tick 0, then a delta of 0x60 (96 ticks) and a
    // running-status note with velocity 0, which makes the note off.
    const std::vector<uint8_t> track = {'M', 'T', 'r', 'k', 0, 0, 0, 7, 0x00, 0x90, 0x3C, 0x40, 0x60, 0x3C, 0x00};
    bytes.insert(bytes.end(), track.begin(), track.end());
    // Too short for a chunk header, yet no fault, because the one declared track has already been
    // read.
    bytes.push_back(0x00);
    const MidiSong song = ParseMidiFile(bytes, "lenient.mid");
    ASSERT_EQ(song.events.size(), 2u);
    EXPECT_EQ(song.events[1].event.type, Type::NoteOff);
    EXPECT_NEAR(song.events[1].seconds, 0.5, 1e-12);  // 96 ticks at 120 beats a minute
    // Without an end-of-track event, the song ends at its last event.
    EXPECT_NEAR(song.seconds, 0.5, 1e-12);

    // The bytes after the end of track would be a fault if read: a meta event ends running status,
    // so 0x3C would have no status to follow.
    const MidiSong ended = ParseMidiFile(OneTrack({0x00, 0x90, 0x3C, 0x40, 0x00, 0xFF, 0x2F, 0x00, 0x00, 0x3C, 0x00}), "ended.mid");
    EXPECT_EQ(ended.events.size(), 1u);  // what follows the end of track is not read
}

// Every prefix of the fixture, and the fixture with any one byte changed, is read or refused
// with an offset inside the input; nothing else escapes (the fuzz target goes further).
TEST(MidiFileReader, DamagedFixturesAreReadOrRefused) {
    const std::vector<uint8_t> whole = FixtureBytes();
    // A failed ASSERT leaves only this lambda, so the loops below go on to the next damaged input.
    auto check = [](const std::vector<uint8_t>& bytes) {
        try {
            const MidiSong song = ParseMidiFile(bytes, "x.mid");
            for (size_t i = 1; i < song.events.size(); ++i) ASSERT_LE(song.events[i - 1].seconds, song.events[i].seconds);
        } catch (const MidiFileError& e) {
            // The offset may equal the size, as with the empty prefix, where both are 0.
            ASSERT_LE(e.offset(), bytes.size()) << e.what();
        }
    };
    for (size_t n = 0; n < whole.size(); ++n) check({whole.begin(), whole.begin() + n});
    for (size_t i = 0; i < whole.size(); ++i)
        for (uint8_t value : {0x00, 0x7F, 0x80, 0xFF}) {
            // Copied afresh each time, so that no more than one byte ever differs from the
            // fixture.
            std::vector<uint8_t> bytes = whole;
            bytes[i] = value;
            check(bytes);
        }
}

// A path that cannot be opened gives a FileReadError, not the MidiFileError of bad contents, so
// callers of ReadMidiFile have two types to handle.
TEST(MidiFileReader, PathErrorsNameThePath) {
    try {
        ReadMidiFile("/nonexistent/song.mid");
        ADD_FAILURE() << "read";
    } catch (const FileReadError& e) {
        EXPECT_NE(std::string(e.what()).find("/nonexistent/song.mid"), std::string::npos);
    }
}

}  // namespace
}  // namespace tp
