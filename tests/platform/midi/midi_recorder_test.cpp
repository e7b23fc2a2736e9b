#include "platform/midi/midi_recorder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/io/operation_failed.h"
#include "support/temp_dir.h"

namespace tp {
namespace {

using Type = MidiEvent::Type;

// A played passage: chords and runs at times off any tick grid, the pedal down and up,
// three channels, a release velocity, and events that share a time.
std::vector<TimedMidiEvent> Passage() {
    std::vector<TimedMidiEvent> events;
    double t = 0.0123;
    for (int i = 0; i < 300; ++i) {
        const uint8_t note = uint8_t(21 + (i * 37) % 88), channel = uint8_t(i % 3);
        events.push_back({t, MidiEvent::NoteOnEvent(note, uint8_t(1 + (i * 53) % 127), channel)});
        if (i % 5 == 0) events.push_back({t, MidiEvent::NoteOnEvent(uint8_t(note + 1 > 108 ? 21 : note + 1), 90, channel)});
        if (i % 16 == 3) events.push_back({t + 0.0004, MidiEvent::Control(MidiEvent::kSustainPedal, 127)});
        if (i % 16 == 11) events.push_back({t + 0.0004, MidiEvent::Control(MidiEvent::kSustainPedal, 0)});
        events.push_back({t + 0.0371 * (1 + i % 7), MidiEvent::NoteOffEvent(note, uint8_t(i % 128), channel)});
        t += 0.0137 + 0.0291 * std::fabs(std::sin(i * 1.7));
    }
    events.push_back({600.3333, MidiEvent::NoteOnEvent(60, 64)});  // ten minutes in
    return events;
}

// Recorded, written and read back: every event kept, in order, each within 1 ms of its time.
TEST(MidiRecorder, RoundTripKeepsEveryEventWithinAMillisecond) {
    testing::TempDir dir;
    std::vector<TimedMidiEvent> passage = Passage();
    std::stable_sort(passage.begin(), passage.end(), [](auto& a, auto& b) { return a.seconds < b.seconds; });
    MidiRecorder recorder;
    recorder.Open(dir / "take.mid");
    for (const TimedMidiEvent& e : passage) recorder.Add(e.seconds, e.event);
    recorder.Save();

    const MidiSong song = ReadMidiFile(dir / "take.mid");
    EXPECT_EQ(song.format, 0);
    // After the passage, only the ends of the notes it left sounding, at its last time.
    ASSERT_GT(song.events.size(), passage.size());
    for (size_t i = passage.size(); i < song.events.size(); ++i) {
        EXPECT_EQ(song.events[i].event.type, Type::NoteOff);
        EXPECT_NEAR(song.events[i].seconds, passage.back().seconds, 0.001);
    }
    double worst = 0;
    int pedals = 0;
    for (size_t i = 0; i < passage.size(); ++i) {
        SCOPED_TRACE("event " + std::to_string(i));
        EXPECT_EQ(song.events[i].event, passage[i].event);
        worst = std::max(worst, std::fabs(song.events[i].seconds - passage[i].seconds));
        pedals += passage[i].event.type == Type::ControlChange;
    }
    EXPECT_LT(worst, 0.001);
    EXPECT_GT(pedals, 30);
}

// What was left on is ended: in the file only, at the end time given (never before the
// last event), and in the recording itself at LetGo. All notes off ends a channel's notes.
TEST(MidiRecorder, NothingIsLeftSoundingInTheFile) {
    using E = MidiEvent;
    MidiRecorder recorder;
    recorder.Add(1.0, E::NoteOnEvent(60, 100));
    recorder.Add(1.0, E::NoteOnEvent(64, 90, 2));
    recorder.Add(1.1, E::Control(E::kSustainPedal, 127, 2));
    recorder.Add(1.2, E::NoteOnEvent(67, 80));
    recorder.Add(1.3, E::NoteOffEvent(67));
    recorder.Add(1.4, E::NoteOnEvent(48, 80, 5));
    recorder.Add(1.5, E::Control(E::kAllNotesOff, 0, 5));
    const std::vector<TimedMidiEvent> expectedEnd = {
        {3.0, E::NoteOffEvent(60, 0)},
        {3.0, E::NoteOffEvent(64, 0, 2)},
        {3.0, E::Control(E::kSustainPedal, 0, 2)},
    };
    auto tail = [](const MidiSong& song, size_t n) { return std::vector<TimedMidiEvent>(song.events.end() - n, song.events.end()); };
    auto expectEvents = [](const std::vector<TimedMidiEvent>& got, const std::vector<TimedMidiEvent>& want) {
        ASSERT_EQ(got.size(), want.size());
        for (size_t i = 0; i < want.size(); ++i) {
            EXPECT_EQ(got[i].event, want[i].event) << "event " << i;
            EXPECT_NEAR(got[i].seconds, want[i].seconds, 0.001) << "event " << i;
        }
    };

    const MidiSong closed = ParseMidiFile(recorder.Encode(3.0), "take");
    EXPECT_EQ(closed.events.size(), recorder.events().size() + 3);
    expectEvents(tail(closed, 3), expectedEnd);
    EXPECT_NEAR(ParseMidiFile(recorder.Encode(0.5), "take").events.back().seconds, 1.5, 0.001);
    EXPECT_EQ(recorder.events().size(), 7u);  // the recording itself goes on as it was

    recorder.LetGo(3.0);
    EXPECT_EQ(recorder.events().size(), 10u);
    expectEvents({recorder.events().end() - 3, recorder.events().end()}, expectedEnd);
    EXPECT_EQ(recorder.Encode(), EncodeMidiFile(recorder.events()));  // nothing left on
}

TEST(MidiRecorder, SavesAgainWithWhatCameSinceAndLeavesNoTemporaryFile) {
    testing::TempDir dir;
    const std::string path = dir / "take.mid";
    MidiRecorder recorder;
    recorder.Open(path);
    EXPECT_FALSE(std::filesystem::exists(path));  // nothing in place before the save
    recorder.Add(0.5, MidiEvent::NoteOnEvent(60, 100));
    recorder.Save();
    EXPECT_EQ(ReadMidiFile(path).events.size(), 2u);  // the note, and its end in the file
    recorder.Add(0.25, MidiEvent::NoteOffEvent(60));  // out of order: taken at 0.5 s
    recorder.Save();
    const MidiSong song = ReadMidiFile(path);
    ASSERT_EQ(song.events.size(), 2u);
    EXPECT_EQ(song.events[1].event.type, Type::NoteOff);
    EXPECT_NEAR(song.events[1].seconds, 0.5, 0.001);
    EXPECT_EQ(recorder.Encode(), EncodeMidiFile(recorder.events()));
    int entries = 0;
    for ([[maybe_unused]] auto& entry : std::filesystem::directory_iterator(dir.path)) ++entries;
    EXPECT_EQ(entries, 1);
}

TEST(MidiRecorder, AnUnwritablePlaceFailsAtOpenNamingIt) {
    testing::TempDir dir;
    MidiRecorder recorder;
    try {
        recorder.Open(dir / "missing/take.mid");
        ADD_FAILURE() << "opened";
    } catch (const OperationFailed& e) {
        EXPECT_NE(std::string(e.what()).find(dir / "missing/take.mid"), std::string::npos) << e.what();
    }
}

TEST(MidiFileWriter, WritesWhatAnyReaderExpects) {
    // Times below zero and not a number go to 0; a note on at velocity 0 is a note off; data
    // bytes keep 7 bits; running status between events of one status.
    const std::vector<TimedMidiEvent> events = {
        {-1, MidiEvent::NoteOnEvent(60, 0, 2)},
        {std::nan(""), MidiEvent::NoteOnEvent(62, 100, 2)},
        {0.5, MidiEvent::NoteOnEvent(64, 100, 2)},
    };
    const std::vector<uint8_t> bytes = EncodeMidiFile(events);
    const std::vector<uint8_t> expected = {
        'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0x03, 0xC0,  // format 0, one track, 960 a quarter
        'M', 'T', 'r', 'k', 0, 0, 0, 23,
        0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20,                // 120 beats a minute
        0x00, 0x82, 60, 0,                                       // note off
        0x00, 0x92, 62, 100,
        0x87, 0x40, 64, 100,                                     // 960 ticks later, running status
        0x00, 0xFF, 0x2F, 0x00,
    };
    EXPECT_EQ(bytes, expected);
}

}  // namespace
}  // namespace tp
