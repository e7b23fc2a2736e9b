// MIDI devices through the ALSA sequencer: one input port of ours, subscribed to every
// readable port the choice selects, now and as ports appear later (the sequencer announces
// them). A port connected or lost is logged once; without a sequencer one line says so and
// the source stays empty.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/midi/midi_port_choice.h"
#include "platform/midi/midi_source.h"

namespace tp {

class AlsaMidiSource final : public MidiSource {
public:
    using Logger = std::function<void(const std::string&)>;

    // Ports are numbered from `firstPort` in the order they are connected; a port's events
    // carry its number.
    AlsaMidiSource(MidiPortChoice choice, uint16_t firstPort, Logger log);
    ~AlsaMidiSource() override;
    AlsaMidiSource(const AlsaMidiSource&) = delete;
    AlsaMidiSource& operator=(const AlsaMidiSource&) = delete;

    void Poll(std::vector<MidiEvent>& out) override;

    bool running() const;  // a sequencer was opened

    // The ports `--midi all` would connect, for listing; nothing, with `error` set, without
    // a sequencer.
    static std::vector<MidiPortInfo> ReadablePorts(std::string* error);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace tp
