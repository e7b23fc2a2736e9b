// The device ports a back end has connected: which to connect as they are seen, their numbers
// for events, and one log line each when a port is connected or lost. Back-end neutral, so
// hot-plugging is tested without a device.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <utility>

#include "platform/midi/midi_port_choice.h"

namespace tp {

class MidiPortTracker {
public:
    using Logger = std::function<void(const std::string&)>;

    // Ports are numbered from `firstNumber` as they are first seen; `ownClient` is the back
    // end's client of ours, never connected.
    MidiPortTracker(MidiPortChoice choice, int ownClient, uint16_t firstNumber, Logger log);

    // A port found at start or announced later: whether to connect it now (selected, and not
    // connected already).
    bool ShouldConnect(const MidiPortInfo& port) const;
    void Connected(const MidiPortInfo& port);
    void ConnectFailed(const MidiPortInfo& port, const std::string& reason);
    // A port, or every port of a client, went away; logged when it was connected.
    void Lost(int client, int port);
    void ClientLost(int client);

    // The number events from client:port carry; an address keeps its number when it comes back.
    uint16_t NumberOf(int client, int port);
    size_t connectedCount() const { return connected_.size(); }

private:
    using Address = std::pair<int, int>;
    std::string Label(const MidiPortInfo& port) const;
    void Log(const std::string& line) const {
        if (log_) log_(line);
    }

    MidiPortChoice choice_;
    int ownClient_;
    uint16_t nextNumber_;
    Logger log_;
    std::map<Address, MidiPortInfo> connected_;
    std::map<Address, uint16_t> numbers_;
};

}  // namespace tp
