#include "platform/midi/midi_file_player.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tp {
namespace {

const std::string kFixture = std::string(TP_SOURCE_DIR) + "/tests/platform/midi/data/pedal_tempo.mid";

// Frames of 1/60 s as the app steps them (a float step): each event comes out in the first
// frame whose clock has reached its time, never before, in the file's order, pedal included.
TEST(MidiFilePlayer, PlaysEachEventInTheFrameItsTimeComes) {
    const MidiSong song = ReadMidiFile(kFixture);
    MidiFilePlayer player(song, 7);
    const float dt = 1.0f / 60;
    std::vector<MidiEvent> all;
    std::vector<int> frameOf;
    int frame = 0;
    for (; !player.finished() && frame < 1000; ++frame) {
        std::vector<MidiEvent> out;
        player.Poll(out);
        for (const MidiEvent& e : out) {
            all.push_back(e);
            frameOf.push_back(frame);
        }
        player.Advance(dt);
    }
    ASSERT_EQ(all.size(), song.events.size());
    for (size_t i = 0; i < all.size(); ++i) {
        SCOPED_TRACE("event " + std::to_string(i));
        MidiEvent expected = song.events[i].event;
        expected.port = 7;
        EXPECT_EQ(all[i], expected);
        // Frame k's clock reads k/60 s: not early, and less than a frame late.
        const double t = song.events[i].seconds;
        EXPECT_LE(t, frameOf[i] * double(dt) + 1e-9);
        EXPECT_GT(t, (frameOf[i] - 1) * double(dt) + 1e-9);
    }
    // The pedal goes down in the first frame, up in the frame of 1.5 s (frame 90).
    MidiEvent pedalDown = MidiEvent::Control(MidiEvent::kSustainPedal, 127);
    pedalDown.port = 7;
    EXPECT_EQ(all[0], pedalDown);
    EXPECT_EQ(frameOf[0], 0);
    EXPECT_EQ(all[6].type, MidiEvent::Type::ControlChange);
    EXPECT_EQ(all[6].value(), 0);
    EXPECT_EQ(frameOf[6], 90);
    // Finished once the clock reaches the song's end at 3 s (after frame 179), not at its
    // last event (2.25 s).
    EXPECT_EQ(frame, 180);
}

TEST(MidiFilePlayer, AStepOverManyEventsPlaysThemAllInOrder) {
    const MidiSong song = ReadMidiFile(kFixture);
    MidiFilePlayer player(song);
    std::vector<MidiEvent> out;
    player.Poll(out);
    EXPECT_EQ(out.size(), 2u);  // the events at 0 s
    EXPECT_FALSE(player.finished());
    player.Advance(-5);  // a clock never runs back
    player.Advance(10);
    player.Poll(out);
    ASSERT_EQ(out.size(), song.events.size());
    for (size_t i = 0; i < out.size(); ++i) EXPECT_EQ(out[i], song.events[i].event);
    EXPECT_TRUE(player.finished());
    out.clear();
    player.Poll(out);
    EXPECT_TRUE(out.empty());
}

}  // namespace
}  // namespace tp
