// A song handed to the app while it runs (the page's picked or dropped file): it plays from
// that frame on the app's clock, and a song cut off by the next lets go of what it held.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/midi_files.h"
#include "app/options.h"
#include "platform/scene/runtime.h"

namespace tp::app {
namespace {

MidiSong Song(std::vector<TimedMidiEvent> events, double seconds) {
    MidiSong song;
    song.events = std::move(events);
    song.seconds = seconds;
    return song;
}

std::string Describe(const std::vector<MidiEvent>& events) {
    std::string s;
    for (const MidiEvent& e : events) {
        const char* type = e.type == MidiEvent::Type::NoteOn ? "on" : e.type == MidiEvent::Type::NoteOff ? "off" : "cc";
        s += std::string(type) + " " + std::to_string(e.data1) + " " + std::to_string(e.data2) +
             (e.port == kFileMidiPort ? "" : " port" + std::to_string(e.port)) + "; ";
    }
    return s;
}

TEST(MidiFilesOnThePage, ASongPlaysFromTheFrameItCameAndTheNextLetsItGo) {
    Runtime rt;
    std::unique_ptr<MidiFiles> files = MidiFiles::Open(Options{}, "");
    files->LayOver(rt);  // with nothing to play yet
    files->RecordInMemory();
    rt.RunFrame(0.1f);
    files->AfterFrame(rt);
    EXPECT_EQ(Describe(rt.input().midiEvents()), "");

    const MidiSong held = Song({{0.0, MidiEvent::NoteOnEvent(60, 100)}, {0.05, MidiEvent::Control(64, 127)},
                                {5.0, MidiEvent::NoteOffEvent(60)}},
                               5.0);
    files->Play(held, "held.mid", rt.log());
    std::vector<std::string> frames;
    for (int i = 0; i < 2; ++i) {
        rt.RunFrame(0.1f);
        files->AfterFrame(rt);
        frames.push_back(Describe(rt.input().midiEvents()));
    }
    EXPECT_EQ(frames, (std::vector<std::string>{"on 60 100; ", "cc 64 127; "}));

    // Cut off with its note and pedal down: every channel lets go before the new song starts.
    files->Play(Song({{0.0, MidiEvent::NoteOnEvent(62, 50)}}, 1.0), "next.mid", rt.log());
    rt.RunFrame(0.1f);
    files->AfterFrame(rt);
    std::string letGo;
    for (int channel = 0; channel < 16; ++channel) letGo += "cc 123 0; cc 64 0; ";
    EXPECT_EQ(Describe(rt.input().midiEvents()), letGo + "on 62 50; ");
    // A song that has ended leaves nothing to let go.
    for (int i = 0; i < 12; ++i) {
        rt.RunFrame(0.1f);
        files->AfterFrame(rt);
    }
    files->Play(Song({{0.0, MidiEvent::NoteOnEvent(64, 70)}}, 1.0), "third.mid", rt.log());
    rt.RunFrame(0.1f);
    files->AfterFrame(rt);
    EXPECT_EQ(Describe(rt.input().midiEvents()), "on 64 70; ");

    // The recording holds everything the frames carried, on the app's clock.
    const MidiSong recorded = ParseMidiFile(files->recorder()->Encode(), "recorded");
    ASSERT_EQ(recorded.events.size(), 2 + 32 + 2u);
    EXPECT_NEAR(recorded.events[0].seconds, 0.1, 0.001);  // the first frame had nothing
    EXPECT_EQ(recorded.events.back().event.note(), 64);
    EXPECT_NEAR(recorded.events.back().seconds, 1.6, 0.001);
}

}  // namespace
}  // namespace tp::app
