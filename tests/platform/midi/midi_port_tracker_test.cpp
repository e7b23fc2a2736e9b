// Device ports coming and going as a back end reports them: what is connected, the log line
// for each port connected or lost, and the numbers events carry.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/midi/midi_port_tracker.h"

namespace tp::testing {
namespace {

constexpr int kOwn = 128;

TEST(MidiPortTracker, HotPluggedPortsAreConnectedOnceLostOnceAndKeepTheirNumbers) {
    std::vector<std::string> log;
    MidiPortTracker t(*MidiPortChoice::Parse("all"), kOwn, 2, [&](const std::string& l) { log.push_back(l); });
    const MidiPortInfo keys{20, 0, "Keystation 49", "MIDI 1", true, false};
    const MidiPortInfo pads{24, 1, "Pads", "Pads out", true, false};
    const MidiPortInfo pads2{24, 2, "Pads", "Pads out 2", true, false};
    const MidiPortInfo ours{kOwn, 0, "touchpiano", "MIDI in", true, false};

    // What a back end does with each port it sees: connect it when told to.
    auto see = [&](const MidiPortInfo& p) {
        if (t.ShouldConnect(p)) t.Connected(p);
    };
    see(keys);
    see(ours);
    see(keys);  // announced again (a change of name): not connected twice
    see(pads);
    see(pads2);
    EXPECT_EQ(t.connectedCount(), 3u);
    EXPECT_EQ(t.NumberOf(20, 0), 2);
    EXPECT_EQ(t.NumberOf(24, 1), 3);
    EXPECT_EQ(t.NumberOf(99, 0), 5);  // a client that connected to us itself still gets a number

    t.Lost(20, 0);
    t.Lost(20, 0);   // its subscription's end and its exit both reported: logged once
    t.Lost(30, 0);   // never connected
    t.ClientLost(24);
    EXPECT_EQ(t.connectedCount(), 0u);
    see(keys);  // plugged in again
    EXPECT_EQ(t.NumberOf(20, 0), 2);
    t.ConnectFailed(pads, "Operation not permitted");

    const std::vector<std::string> want = {
        "MIDI: connected \"Keystation 49:MIDI 1\" (20:0) as port 2",
        "MIDI: connected \"Pads:Pads out\" (24:1) as port 3",
        "MIDI: connected \"Pads:Pads out 2\" (24:2) as port 4",
        "MIDI: lost \"Keystation 49:MIDI 1\" (20:0)",
        "MIDI: lost \"Pads:Pads out\" (24:1)",
        "MIDI: lost \"Pads:Pads out 2\" (24:2)",
        "MIDI: connected \"Keystation 49:MIDI 1\" (20:0) as port 2",
        "MIDI: cannot connect \"Pads:Pads out\" (24:1): Operation not permitted",
    };
    EXPECT_EQ(log, want);
}

TEST(MidiPortTracker, NamesInLogLinesAreEscaped) {
    std::vector<std::string> log;
    MidiPortTracker t(*MidiPortChoice::Parse("evil"), kOwn, 2, [&](const std::string& l) { log.push_back(l); });
    const MidiPortInfo evil{20, 0, "Evil\x1b[2J", "port\n", true, false};
    ASSERT_TRUE(t.ShouldConnect(evil));
    t.Connected(evil);
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0], "MIDI: connected \"Evil\\x1b[2J:port\\n\" (20:0) as port 2");
}

}  // namespace
}  // namespace tp::testing
