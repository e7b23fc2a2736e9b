// Which MIDI device ports the app listens to: every readable port, the ones whose name
// holds a word, or none. Back-end neutral, so the choice is tested without a device.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tp {

// A port a device back end found.
struct MidiPortInfo {
    int client = 0;          // the back end's numbers: client:port
    int port = 0;
    std::string clientName;  // "USB Keyboard"
    std::string portName;    // "USB Keyboard MIDI 1"
    bool readable = false;   // sends events that another client may subscribe to
    bool system = false;     // the back end's own (timer, announcements): never played
};

struct MidiPortChoice {
    enum class Mode { All, Name, Off, List };
    Mode mode = Mode::All;
    std::string name;  // Mode::Name: a part of the client or port name, any case

    // "all", "off", "list", or any other text as a name; nothing for empty text.
    static std::optional<MidiPortChoice> Parse(std::string_view text);
};

// Whether to connect `port`: readable, not the back end's own, not ours (`ownClient`), and
// matching the choice (List picks what All would, for listing).
bool PortSelected(const MidiPortInfo& port, const MidiPortChoice& choice, int ownClient);

// "Client:Port", as log lines show a port.
std::string PortLabel(const MidiPortInfo& port);

}  // namespace tp
