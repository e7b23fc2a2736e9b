// MIDI devices in the browser through Web MIDI. The page asks for access on its start tap
// and listens to every input port, also to ports plugged in later; it queues what it hears
// as records, and each Poll takes them: bytes through a parser per port, port changes as
// log lines in the words of the native back end (the same port bookkeeping: a port shows as
// "manufacturer:name" (index:0), the page's index standing for the client). A page without Web MIDI, or refused
// access, gives one record saying so, logged once; the source then stays empty.
//
// A record, as the page writes it (little-endian):
//   kind (1 byte), page port index (2), payload length (2), payload
//   'm'  the bytes of one MIDI message from that port
//   'c'  the port is connected: manufacturer \0 name \0 id (UTF-8)
//   'l'  the port is lost (payload as 'c', or empty)
//   'r'  access granted; every port present then has been reported
//   'u'  no Web MIDI here: the reason, as text
// The page's index of a port stays the same when it comes back.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "platform/midi/midi_parser.h"
#include "platform/midi/midi_port_choice.h"
#include "platform/midi/midi_port_tracker.h"
#include "platform/midi/midi_source.h"

namespace tp {

class WebMidiSource final : public MidiSource {
public:
    using Logger = std::function<void(const std::string&)>;

    static constexpr uint8_t kMessage = 'm', kConnected = 'c', kLost = 'l', kReady = 'r', kUnavailable = 'u';
    static constexpr size_t kRecordHeader = 5;

    // Ports are numbered from `firstPort` in the order they connect, and keep their number
    // when they come back. With Mode::Off nothing is read.
    WebMidiSource(MidiPortChoice choice, uint16_t firstPort, Logger log);

    // Takes the page's queued records (the browser build; natively there are none).
    void Poll(std::vector<MidiEvent>& out) override;

    // Reads records as the page writes them, appending the events of the selected ports.
    // A record cut short or of an unknown kind is logged (once) and the rest is dropped.
    void Read(std::span<const uint8_t> records, std::vector<MidiEvent>& out);

    // Ports connected now.
    size_t connectedPorts() const;

private:
    struct Port {
        bool connected = false;  // reported connected, and chosen
        uint16_t number = 0;
        MidiParser parser;
    };
    void Log(const std::string& line) const;
    void Connect(uint16_t index, std::span<const uint8_t> payload);

    MidiPortChoice choice_;
    Logger log_;
    MidiPortTracker tracker_;
    std::map<uint16_t, Port> ports_;  // by the page's index
    bool ready_ = false;
    bool unavailable_ = false;
    bool brokenLogged_ = false;
    std::vector<uint8_t> buffer_;
};

}  // namespace tp
