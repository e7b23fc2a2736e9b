// Writes the built-in demo's tune, the opening of "Ode to Joy" (public domain), as a MIDI file:
//   tp_make_demo_midi assets/demo/demo.mid      write it
//   tp_make_demo_midi --check assets/demo/demo.mid   exit 1 unless the file is what this writes
// 120 beats a minute, the first beat a third of a second in (where the demo's taps began):
// the melody with a phrase's dynamics, a bass note on every bar held by the sustain pedal,
// changed at each new bass note, and a final chord let go by the pedal.
#include <cstdio>
#include <string>
#include <vector>

#include "platform/io/regular_file.h"
#include "platform/midi/midi_file.h"

namespace {

using tp::MidiEvent;
using tp::TimedMidiEvent;

constexpr double kFirstBeat = 1.0 / 3;  // seconds
constexpr double kBeat = 0.5;
constexpr int C4 = 60, D4 = 62, E4 = 64, F4 = 65, G4 = 67, C3 = 48, G2 = 43;

double At(double beat) { return kFirstBeat + beat * kBeat; }

std::vector<TimedMidiEvent> Tune() {
    struct Note {
        double beat;
        int note;
    };
    const std::vector<Note> melody = {
        {0, E4},  {1, E4},  {2, F4},  {3, G4},  {4, G4},  {5, F4},    {6, E4},  {7, D4},
        {8, C4},  {9, C4},  {10, D4}, {11, E4}, {12, E4}, {13.5, D4}, {14, D4},
        {16, E4}, {17, E4}, {18, F4}, {19, G4}, {20, G4}, {21, F4},   {22, E4}, {23, D4},
        {24, C4}, {25, C4}, {26, D4}, {27, E4}, {28, D4}, {29.5, C4}, {30, C4},
    };
    const std::vector<Note> bass = {{0, C3}, {4, G2}, {8, C3}, {12, G2}, {16, C3}, {20, G2}, {24, C3}, {28, G2}, {30, C3}};
    constexpr double kEnd = 32;  // beat where the last notes are let go
    std::vector<TimedMidiEvent> events;
    for (size_t i = 0; i < melody.size(); ++i) {
        const Note& n = melody[i];
        const double next = i + 1 < melody.size() ? melody[i + 1].beat : kEnd;
        // Louder up the line, and on a bar's first beat.
        const int velocity = 72 + (n.note - C4) * 4 + (int(n.beat * 2) % 8 == 0 ? 6 : 0);
        events.push_back({At(n.beat), MidiEvent::NoteOnEvent(uint8_t(n.note), uint8_t(velocity))});
        events.push_back({At(n.beat + (next - n.beat) * 0.9), MidiEvent::NoteOffEvent(uint8_t(n.note))});
    }
    for (size_t i = 0; i < bass.size(); ++i) {
        const Note& n = bass[i];
        const double next = i + 1 < bass.size() ? bass[i + 1].beat : kEnd;
        // The pedal comes up just before the new bass note and goes down just after it.
        if (i > 0) events.push_back({At(n.beat - 0.025), MidiEvent::Control(MidiEvent::kSustainPedal, 0)});
        events.push_back({At(n.beat), MidiEvent::NoteOnEvent(uint8_t(n.note), 58)});
        events.push_back({At(n.beat + 0.1), MidiEvent::Control(MidiEvent::kSustainPedal, 127)});
        events.push_back({At(next - 0.1), MidiEvent::NoteOffEvent(uint8_t(n.note))});
    }
    events.push_back({At(kEnd + 0.5), MidiEvent::Control(MidiEvent::kSustainPedal, 0)});
    return events;  // the writer puts them in time order
}

}  // namespace

int main(int argc, char** argv) {
    const bool check = argc == 3 && std::string(argv[1]) == "--check";
    if (argc != 2 && !check) {
        std::fprintf(stderr, "usage: tp_make_demo_midi [--check] FILE.mid\n");
        return 2;
    }
    const std::string path = argv[argc - 1];
    const std::vector<uint8_t> bytes = tp::EncodeMidiFile(Tune());
    try {
        if (check) {
            const std::string committed = tp::ReadRegularFile(path, tp::kMaxMidiFileBytes);
            if (committed == std::string(bytes.begin(), bytes.end())) return 0;
            std::fprintf(stderr, "%s is not what tp_make_demo_midi writes: run it to rewrite the file\n", path.c_str());
            return 1;
        }
        tp::WriteMidiFile(path, Tune());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "tp_make_demo_midi: %s\n", e.what());
        return 1;
    }
    std::printf("wrote %s (%zu bytes)\n", path.c_str(), bytes.size());
    return 0;
}
