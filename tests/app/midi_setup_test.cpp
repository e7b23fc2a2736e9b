// The app's MIDI input through the real frame loop: a script's midi lines and a --midi-in
// stream land in the frames the components read, each frame with its own events only.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "app/midi_setup.h"
#include "app/options.h"
#include "platform/input/scripted_input.h"
#include "platform/input/touch_controls.h"
#include "platform/log/log.h"
#include "platform/scene/runtime.h"
#include "tests/support/temp_dir.h"

namespace tp::app {
namespace {

using testing::TempDir;

// Three tests drive OpenMidi. The first plays a script and a byte file through six frames and
// compares each frame's events as text, the second expects a throw for a missing file, and the
// third counts log lines on a machine with no sequencer device. Describe puts the events in one
// string with their ports, so a single comparison checks order, values and origin. The input
// sources have to be stacked before the first frame runs: the script, the touch controls around
// it, then the MIDI input laid over the runtime.
std::string Describe(const std::vector<MidiEvent>& events) {
    std::string s;
    for (const MidiEvent& e : events) {
        const char* type = e.type == MidiEvent::Type::NoteOn ? "on" : e.type == MidiEvent::Type::NoteOff ? "off" : "cc";
        s += std::string(type) + " " + std::to_string(e.data1) + " " + std::to_string(e.data2) + " port" +
             std::to_string(e.port) + "; ";
    }
    return s;
}

TEST(MidiSetup, ScriptLinesAndTheStreamReachTheirFrames) {
    TempDir dir;
    const std::string stream = dir / "pedal.bin";
    // The temporary stream closes at the end of this statement, so the bytes are on disk before
    // OpenMidi reads the path. They form one control change: controller 0x40 = 64, value 0x7F =
    // 127.
    std::ofstream(stream, std::ios::binary) << "\xB0\x40\x7F";
    Runtime rt;
    // Numbers after "midi" are hex: 3C 64 is note 60 at velocity 100. The note off begun in frame
    // 2 is completed by frame 3's byte, so its event belongs to frame 3.
    ScriptedInput script = ScriptedInput::FromText(
        "0 midi 90 3C 64\n"
        "1 midi 40 50   # running status from the line before\n"
        "2 midi 80 3c\n"
        "3 midi 00\n"
        "5 midi F8\n");
    rt.SetInputSource(&script);
    // Takes the source the runtime has now, so the script must already be set.
    TouchControls touchControls(rt.inputSource());
    rt.SetInputSource(&touchControls);
    Options options;
    options.midi = "off";
    options.midiInPath = stream;
    std::unique_ptr<MidiInput> midi = OpenMidi(options, rt.log());
    midi->LayOver(rt);

    const std::vector<std::string> want = {
        "on 60 100 port0; cc 64 127 port1; ",  // the script's first, then the stream's
        "on 64 80 port0; ",
        "",  // half a note off
        "off 60 0 port0; ",
        "",  // nothing in this frame: nothing carried over from earlier ones
        "",
    };
    for (size_t frame = 0; frame < want.size(); ++frame) {
        rt.RunFrame(1.0f / 60);
        EXPECT_EQ(Describe(rt.input().midiEvents()), want[frame]) << "frame " << frame;
    }
}

TEST(MidiSetup, AStreamThatCannotBeOpenedNamesTheOptionAndThePath) {
    TempDir dir;
    Log log;
    Options options;
    options.midi = "off";
    options.midiInPath = dir / "no-such.bin";
    try {
        OpenMidi(options, log);
        // Reached only when OpenMidi returns without throwing.
        ADD_FAILURE() << "opened";
    } catch (const MidiSetupError& e) {
        EXPECT_NE(std::string(e.what()).find("--midi-in: cannot open \"" + options.midiInPath + "\""), std::string::npos)
            << e.what();
    }
}

TEST(MidiSetup, WithoutASequencerOneLineSaysSoAndThereIsNoError) {
    if (access("/dev/snd/seq", F_OK) == 0) GTEST_SKIP() << "this machine has a sequencer";
    Runtime rt;
    CaptureLogSink lines;
    rt.log().AddSink(&lines);
    Options options;  // --midi all
    std::unique_ptr<MidiInput> midi = OpenMidi(options, rt.log());
    midi->LayOver(rt);
    for (int i = 0; i < 3; ++i) rt.RunFrame(1.0f / 60);
    rt.log().Flush();
    ASSERT_EQ(lines.lines.size(), 1u);
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(lines.lines[0].text.rfind("MIDI: no", 0), 0u) << lines.lines[0].text;
    EXPECT_FALSE(lines.lines[0].error);
    rt.log().RemoveSink(&lines);
}

}  // namespace
}  // namespace tp::app
