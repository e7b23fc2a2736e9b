/*
 * Turns option text into a choice of ports and tests a found port against it, first by the
 * exclusions that hold in every mode and then by the mode itself.
 */
#include "platform/midi/midi_port_choice.h"

#include <algorithm>
#include <cctype>

namespace tp {

namespace {

std::string Lower(std::string_view s) {
    std::string out(s);
    // The cast matters because tolower is undefined for a negative char.
    for (char& c : out) c = char(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

}  // namespace

std::optional<MidiPortChoice> MidiPortChoice::Parse(std::string_view text) {
    if (text.empty()) return std::nullopt;
    MidiPortChoice c;
    // Keywords are compared exactly, case included, so "All" ends up as a name to search for.
    if (text == "all") c.mode = Mode::All;
    else if (text == "off") c.mode = Mode::Off;
    else if (text == "list") c.mode = Mode::List;
    else {
        c.mode = Mode::Name;
        c.name = std::string(text);
    }
    return c;
}

bool PortSelected(const MidiPortInfo& port, const MidiPortChoice& choice, int ownClient) {
    if (!port.readable || port.system || port.client == ownClient) return false;
    switch (choice.mode) {
        case MidiPortChoice::Mode::Off: return false;
        case MidiPortChoice::Mode::All:
        case MidiPortChoice::Mode::List: return true;
        case MidiPortChoice::Mode::Name: {
            const std::string want = Lower(choice.name);
            // The two names are searched separately, so text that would match only across the
            // colon of PortLabel finds nothing.
            return Lower(port.clientName).find(want) != std::string::npos ||
                   Lower(port.portName).find(want) != std::string::npos;
        }
    }
    return false;
}

std::string PortLabel(const MidiPortInfo& port) { return port.clientName + ":" + port.portName; }

}  // namespace tp
