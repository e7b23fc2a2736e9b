// The app's MIDI input: the sources the command line names (a raw byte stream, the MIDI
// devices), laid over the input source so that every frame's MIDI events are in the frame
// the components read, after the script's own.
//
// Ports: 0 is the script's `midi` lines, 1 the --midi-in stream, 2 and up the device ports
// in the order they connect.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <vector>

#include "platform/input/input.h"
#include "platform/midi/midi_source.h"

namespace tp {
class Log;
class Runtime;
}  // namespace tp

namespace tp::app {

struct Options;

inline constexpr uint16_t kScriptMidiPort = 0;
inline constexpr uint16_t kStreamMidiPort = 1;
inline constexpr uint16_t kFirstDeviceMidiPort = 2;

class MidiSetupError : public std::runtime_error {
public:
    explicit MidiSetupError(const std::string& what) : std::runtime_error(what) {}
};

class MidiInput final : public InputSource {
public:
    // `log`, when given, has one line for each port's first event: proof that a device or a
    // stream reaches the app.
    explicit MidiInput(Log* log = nullptr) : log_(log) {}
    void AddSource(std::unique_ptr<MidiSource> source) { sources_.push_back(std::move(source)); }
    // Takes the runtime's input source (set by then) and becomes the runtime's source.
    void LayOver(Runtime& rt);
    // The wrapped source's frame, then every MIDI source's events in the order they were added.
    void Poll(int frameIndex, const InputFrame& previous, InputFrame& frame) override;

private:
    InputSource* source_ = nullptr;
    std::vector<std::unique_ptr<MidiSource>> sources_;
    Log* log_;
    std::vector<uint16_t> portsHeard_;
};

// Opens what --midi and --midi-in name, logging to `log`. Throws MidiSetupError naming the
// option and the path when the stream cannot be opened; a missing sequencer is one log line,
// not an error.
std::unique_ptr<MidiInput> OpenMidi(const Options& options, Log& log);

// For --midi list: prints the device ports that --midi all connects, one a line, and returns
// the exit status (0, also when there is no sequencer: that is said on `out`).
int ListMidiPorts(std::FILE* out);

}  // namespace tp::app
