// Which device ports --midi connects: parsing the option, and one table of ports.
#include <gtest/gtest.h>

#include "platform/midi/midi_port_choice.h"

namespace tp::testing {
namespace {

TEST(MidiPortChoice, OptionValues) {
    using Mode = MidiPortChoice::Mode;
    EXPECT_EQ(MidiPortChoice::Parse("all")->mode, Mode::All);
    EXPECT_EQ(MidiPortChoice::Parse("off")->mode, Mode::Off);
    EXPECT_EQ(MidiPortChoice::Parse("list")->mode, Mode::List);
    EXPECT_EQ(MidiPortChoice::Parse("Keystation")->mode, Mode::Name);
    EXPECT_EQ(MidiPortChoice::Parse("Keystation")->name, "Keystation");
    EXPECT_EQ(MidiPortChoice::Parse("ALL")->mode, Mode::Name);  // keywords are lower case; anything else is a name
    EXPECT_FALSE(MidiPortChoice::Parse(""));
}

TEST(MidiPortChoice, PortsSelected) {
    constexpr int kOwn = 128;
    const MidiPortInfo keyboard{20, 0, "Keystation 49", "Keystation 49 MIDI 1", true, false};
    const MidiPortInfo synthOut{24, 0, "FLUID Synth", "Synth input port", false, false};  // takes events, sends none
    const MidiPortInfo timer{0, 0, "System", "Timer", true, true};
    const MidiPortInfo announce{0, 1, "System", "Announce", true, true};
    const MidiPortInfo ours{kOwn, 0, "touchpiano", "MIDI in", true, false};
    const MidiPortInfo through{14, 0, "Midi Through", "Midi Through Port-0", true, false};
    const MidiPortInfo virtualKeys{129, 0, "VMPK Output", "out", true, false};
    struct Case {
        const char* option;
        MidiPortInfo port;
        bool selected;
    };
    const Case cases[] = {
        {"all", keyboard, true},
        {"all", through, true},
        {"all", virtualKeys, true},
        {"all", synthOut, false},
        {"all", timer, false},
        {"all", announce, false},
        {"all", ours, false},
        {"list", keyboard, true},
        {"list", ours, false},
        {"list", timer, false},
        {"off", keyboard, false},
        {"keystation", keyboard, true},      // client name, any case
        {"MIDI 1", keyboard, true},          // port name
        {"vmpk", virtualKeys, true},
        {"vmpk", keyboard, false},
        {"keystation 61", keyboard, false},  // the whole text must be in the name
        {"synth", synthOut, false},          // named, but not readable
        {"system", timer, false},            // named, but the sequencer's own
        {"touchpiano", ours, false},         // named, but ours
    };
    for (const Case& c : cases)
        EXPECT_EQ(PortSelected(c.port, *MidiPortChoice::Parse(c.option), kOwn), c.selected)
            << "--midi " << c.option << " on " << PortLabel(c.port);
}

}  // namespace
}  // namespace tp::testing
