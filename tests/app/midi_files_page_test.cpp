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

// Feeds the runtime's frames from the files, as the app's input feeder does.
struct FilesFeeder final : InputSource {
    MidiFiles* files;
    explicit FilesFeeder(MidiFiles* f) : files(f) {}
    void Poll(int, const InputFrame&, InputFrame& frame) override { files->Feed(frame); }
};

TEST(MidiFilesOnThePage, ASongPlaysFromTheFrameItCameAndTheNextLetsItGo) {
    Runtime rt;
    std::unique_ptr<MidiFiles> files = MidiFiles::Open(Options{}, "");
    FilesFeeder feeder(files.get());
    rt.SetInputSource(&feeder);  // with nothing to play yet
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

    // The recording takes what a scene's MIDI keyboard sounded (there is none here), and an
    // in-memory recording has no file to write at exit.
    ASSERT_NE(files->recorder(), nullptr);
    EXPECT_TRUE(files->recorder()->events().empty());
    EXPECT_TRUE(files->Finish(rt.log()));
}

}  // namespace
}  // namespace tp::app
