/*
 * Puts MIDI from a byte stream and from devices into the same frame as the rest of the input.
 * OpenMidi builds a MidiInput from the options, and LayOver then slips it between the runtime and
 * the source the runtime had, so each poll passes through to that source first. Which device
 * source exists is settled at build time, while the byte stream works in every build.
 */
#include "app/midi_setup.h"

#include <algorithm>
#include <string>

#include "app/options.h"
#include "common/text.h"
#include "platform/midi/byte_stream_source.h"
#include "platform/midi/midi_port_choice.h"
#include "platform/log/log.h"
#include "platform/scene/runtime.h"
#if defined(TP_HAVE_ALSA_MIDI)
#include "platform/midi/alsa/alsa_midi_source.h"
#endif
#if defined(__EMSCRIPTEN__)
#include "platform/midi/web/web_midi_source.h"
#endif

namespace tp::app {

// Call once: on a second call the runtime's source would be this object, and Poll would call
// itself without end. The runtime is handed a plain pointer, so this object must stay alive while
// it is polled.
void MidiInput::LayOver(Runtime& rt) {
    source_ = rt.inputSource();
    rt.SetInputSource(this);
}

namespace {

std::string Describe(const MidiEvent& e) {
    // Channels are stored from 0 but shown from 1, so a stored 9 reads as channel 10.
    const std::string channel = ", channel " + std::to_string(e.channel + 1);
    switch (e.type) {
        case MidiEvent::Type::NoteOn:
            return "note on " + std::to_string(e.note()) + ", velocity " + std::to_string(e.velocity()) + channel;
        case MidiEvent::Type::NoteOff: return "note off " + std::to_string(e.note()) + channel;
        case MidiEvent::Type::ControlChange:
            return "controller " + std::to_string(e.controller()) + " = " + std::to_string(e.value()) + channel;
    }
    return "";
}

}  // namespace

void MidiInput::Poll(int frameIndex, const InputFrame& previous, InputFrame& frame) {
    if (source_) source_->Poll(frameIndex, previous, frame);
    for (auto& source : sources_) source->Poll(frame.midi);
    if (!log_) return;
    // The frame's whole list is searched, so ports fed by the wrapped source are announced too. A
    // port is noted at its first event, so a chord arriving in one frame logs one line.
    for (const MidiEvent& e : frame.midi) {
        if (std::find(portsHeard_.begin(), portsHeard_.end(), e.port) != portsHeard_.end()) continue;
        portsHeard_.push_back(e.port);
        log_->Info("MIDI: first event from port " + std::to_string(e.port) + ": " + Describe(e));
    }
}

std::unique_ptr<MidiInput> OpenMidi(const Options& options, Log& appLog) {
    // The result keeps a pointer to the log, which must therefore outlive it.
    auto input = std::make_unique<MidiInput>(&appLog);
    auto log = [&appLog](const std::string& line) { appLog.Info(line); };
    // Added before any device source, so within a frame the stream's events precede the devices'.
    if (!options.midiInPath.empty()) {
        try {
            input->AddSource(std::make_unique<ByteStreamSource>(options.midiInPath, kStreamMidiPort, log));
        } catch (const MidiOpenError& e) {
            throw MidiSetupError(std::string("--midi-in: ") + e.what());
        }
    }
    const std::optional<MidiPortChoice> choice = MidiPortChoice::Parse(options.midi);
    if (!choice) throw MidiSetupError("--midi expects list, all, off or a port name");
#if defined(TP_HAVE_ALSA_MIDI)
    // Off skips the devices only; a stream opened above stays.
    if (choice->mode != MidiPortChoice::Mode::Off)
        input->AddSource(std::make_unique<AlsaMidiSource>(*choice, kFirstDeviceMidiPort, log));
#elif defined(__EMSCRIPTEN__)
    if (choice->mode != MidiPortChoice::Mode::Off)
        input->AddSource(std::make_unique<WebMidiSource>(*choice, kFirstDeviceMidiPort, log));
#else
    if (choice->mode != MidiPortChoice::Mode::Off) log("MIDI: no MIDI devices: this build has no ALSA sequencer support (libasound)");
#endif
    return input;
}

int ListMidiPorts(std::FILE* out) {
#if defined(TP_HAVE_ALSA_MIDI)
    std::string error;
    const std::vector<MidiPortInfo> ports = AlsaMidiSource::ReadablePorts(&error);
    // An error means there is no sequencer to ask, which is reported differently from a sequencer
    // without ports.
    if (!error.empty()) {
        std::fprintf(out, "no ALSA sequencer (%s): no MIDI ports\n", error.c_str());
        return 0;
    }
    if (ports.empty()) std::fprintf(out, "no readable MIDI ports\n");
    // Client 20 with port 0 prints as 20:0, a tab and the quoted label.
    for (const MidiPortInfo& p : ports)
        std::fprintf(out, "%d:%d\t\"%s\"\n", p.client, p.port, EscapeControl(PortLabel(p)).c_str());
#else
    std::fprintf(out, "no MIDI ports: this build has no ALSA sequencer support (libasound)\n");
#endif
    return 0;
}

}  // namespace tp::app
