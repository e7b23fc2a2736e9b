/*
 * Keeps two maps keyed by client and port: the ports connected now, and the numbers handed out,
 * which stay after a loss. A back end asks ShouldConnect, makes the connection itself, then
 * reports Connected or ConnectFailed, and later Lost or ClientLost.
 */
#include "platform/midi/midi_port_tracker.h"

#include <vector>

#include "common/text.h"

namespace tp {

MidiPortTracker::MidiPortTracker(MidiPortChoice choice, int ownClient, uint16_t firstNumber, Logger log)
    : choice_(std::move(choice)), ownClient_(ownClient), nextNumber_(firstNumber), log_(std::move(log)) {}

std::string MidiPortTracker::Label(const MidiPortInfo& p) const {
    return "\"" + QuoteInput(PortLabel(p)) + "\" (" + std::to_string(p.client) + ":" + std::to_string(p.port) + ")";
}

bool MidiPortTracker::ShouldConnect(const MidiPortInfo& port) const {
    return !connected_.count({port.client, port.port}) && PortSelected(port, choice_, ownClient_);
}

void MidiPortTracker::Connected(const MidiPortInfo& port) {
    connected_[{port.client, port.port}] = port;
    Log("MIDI: connected " + Label(port) + " as port " + std::to_string(NumberOf(port.client, port.port)));
}

// Leaves connected_ alone, so ShouldConnect can still accept the port when it is announced again.
void MidiPortTracker::ConnectFailed(const MidiPortInfo& port, const std::string& reason) {
    Log("MIDI: cannot connect " + Label(port) + ": " + reason);
}

void MidiPortTracker::Lost(int client, int port) {
    auto it = connected_.find({client, port});
    if (it == connected_.end()) return;
    Log("MIDI: lost " + Label(it->second));
    connected_.erase(it);
}

void MidiPortTracker::ClientLost(int client) {
    // The ports are gathered first because Lost erases from connected_, which would invalidate the
    // iterator of a loop over it.
    std::vector<int> ports;
    for (const auto& [address, info] : connected_)
        if (address.first == client) ports.push_back(address.second);
    for (int port : ports) Lost(client, port);
}

uint16_t MidiPortTracker::NumberOf(int client, int port) {
    // emplace leaves an existing entry as it is, so only a new address uses up a number: from 5,
    // two addresses get 5 and 6, and the first asked again still gets 5.
    auto [it, added] = numbers_.emplace(Address{client, port}, nextNumber_);
    if (added) ++nextNumber_;
    return it->second;
}

}  // namespace tp
