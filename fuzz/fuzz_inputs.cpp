#include "fuzz/fuzz_inputs.h"

#include <cmath>
#include <optional>
#include <set>
#include <stdexcept>

#include "app/components.h"
#include "platform/assets/scene_file.h"
#include "platform/input/scripted_input.h"
#include "platform/midi/midi_file.h"
#include "platform/midi/midi_file_player.h"
#include "platform/scene/runtime.h"

namespace tp::fuzz {

namespace {
// A refusal is one line that starts with the input's name.
void CheckRefusal(const std::string& message, const std::string& source, std::string* error) {
    if (message.rfind(source + ":", 0) != 0 || message.find('\n') != std::string::npos)
        throw std::logic_error("a refusal that is not one line naming " + source + ": " + message);
    if (error) *error = message;
}
}  // namespace

bool OpenSceneBytes(const uint8_t* data, size_t size, std::string* error) {
    Runtime rt;
    app::RegisterSystemComponents(rt.registry());
    rt.SetScreenSize({1280, 720});
    SceneLoadOptions options;
    // Clips are looked up (and reported missing) but nothing is decoded: a recording's
    // decoder is not what this input reaches.
    options.assetsRoot = "/nonexistent-touchpiano-assets";
    options.clipThreads = 1;
    try {
        OpenSceneText(rt, std::string(reinterpret_cast<const char*>(data), size), "input.json", options);
    } catch (const SceneFileError& e) {
        CheckRefusal(e.what(), "input.json", error);
        return false;
    }
    rt.RunFrame(1.0f / 60);
    return true;
}

bool PlayScriptBytes(const uint8_t* data, size_t size, std::string* error) {
    std::optional<ScriptedInput> script;
    try {
        script = ScriptedInput::FromText(std::string(reinterpret_cast<const char*>(data), size), "input.txt");
    } catch (const ScriptError& e) {
        CheckRefusal(e.what(), "input.txt", error);
        return false;
    }
    script->SetTapLocator([](const std::string& name) -> std::optional<Vec2> {
        if (name.empty() || name[0] == '-') return std::nullopt;  // some taps miss
        return Vec2{640, 360};
    });
    script->SetReporter([](const std::string&) {});
    // Only the frames that say something (and the one after, where a tap lifts): a script
    // may name frame 100,000,000.
    std::set<int> frames;
    for (const ScriptedInput::Event& e : script->events()) {
        frames.insert(e.frame);
        frames.insert(e.frame + 1);
    }
    InputFrame previous, frame;
    for (int f : frames) {
        frame.midi.clear();  // as the frame loop does: the sources append
        script->Poll(f, previous, frame);
        previous = frame;
    }
    return true;
}

bool PlayMidiBytes(const uint8_t* data, size_t size, std::string* error) {
    MidiSong song;
    try {
        song = ParseMidiFile({data, size}, "input.mid");
    } catch (const MidiFileError& e) {
        CheckRefusal(e.what(), "input.mid", error);
        return false;
    }
    // In frames of 1/60 s up to the song's end, or in one step when it is long.
    MidiFilePlayer player(song);
    std::vector<TimedMidiEvent> played;
    std::vector<MidiEvent> out;
    const double step = song.seconds > 600 ? song.seconds + 1 : 1.0 / 60;
    while (!player.finished()) {
        out.clear();
        player.Poll(out);
        for (const MidiEvent& e : out) played.push_back({player.time(), e});
        player.Advance(step);
    }
    if (played.size() != song.events.size()) throw std::logic_error("the player lost events");
    const std::vector<uint8_t> written = EncodeMidiFile(song.events);
    const MidiSong again = ParseMidiFile(written, "written.mid");
    if (again.events.size() != song.events.size()) throw std::logic_error("a written file reads back another length");
    for (size_t i = 0; i < song.events.size(); ++i)
        if (!(again.events[i].event == song.events[i].event) ||
            std::fabs(again.events[i].seconds - song.events[i].seconds) > 0.001)
            throw std::logic_error("written event " + std::to_string(i) + " reads back otherwise");
    return true;
}

}  // namespace tp::fuzz
