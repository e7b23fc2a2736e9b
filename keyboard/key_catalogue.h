// The 88 piano keys, A0 to C8, in pitch order: the one list that generates the key
// component classes, the registry entries, the keyboard layout and the tests' expectations.
//
// A key name is note letter, "Sharp" for a black key, "Oct", the octave digit and "Note".
// Octaves go up at C (scientific pitch notation); black keys are always named as the sharp of
// the white key below them.
#pragma once

#include <array>
#include <string_view>

// X(KeyName) once per key, lowest first.
#define TP_PIANO_KEYS(X) \
    X(AOct0Note) \
    X(ASharpOct0Note) \
    X(BOct0Note) \
    X(COct1Note) \
    X(CSharpOct1Note) \
    X(DOct1Note) \
    X(DSharpOct1Note) \
    X(EOct1Note) \
    X(FOct1Note) \
    X(FSharpOct1Note) \
    X(GOct1Note) \
    X(GSharpOct1Note) \
    X(AOct1Note) \
    X(ASharpOct1Note) \
    X(BOct1Note) \
    X(COct2Note) \
    X(CSharpOct2Note) \
    X(DOct2Note) \
    X(DSharpOct2Note) \
    X(EOct2Note) \
    X(FOct2Note) \
    X(FSharpOct2Note) \
    X(GOct2Note) \
    X(GSharpOct2Note) \
    X(AOct2Note) \
    X(ASharpOct2Note) \
    X(BOct2Note) \
    X(COct3Note) \
    X(CSharpOct3Note) \
    X(DOct3Note) \
    X(DSharpOct3Note) \
    X(EOct3Note) \
    X(FOct3Note) \
    X(FSharpOct3Note) \
    X(GOct3Note) \
    X(GSharpOct3Note) \
    X(AOct3Note) \
    X(ASharpOct3Note) \
    X(BOct3Note) \
    X(COct4Note) \
    X(CSharpOct4Note) \
    X(DOct4Note) \
    X(DSharpOct4Note) \
    X(EOct4Note) \
    X(FOct4Note) \
    X(FSharpOct4Note) \
    X(GOct4Note) \
    X(GSharpOct4Note) \
    X(AOct4Note) \
    X(ASharpOct4Note) \
    X(BOct4Note) \
    X(COct5Note) \
    X(CSharpOct5Note) \
    X(DOct5Note) \
    X(DSharpOct5Note) \
    X(EOct5Note) \
    X(FOct5Note) \
    X(FSharpOct5Note) \
    X(GOct5Note) \
    X(GSharpOct5Note) \
    X(AOct5Note) \
    X(ASharpOct5Note) \
    X(BOct5Note) \
    X(COct6Note) \
    X(CSharpOct6Note) \
    X(DOct6Note) \
    X(DSharpOct6Note) \
    X(EOct6Note) \
    X(FOct6Note) \
    X(FSharpOct6Note) \
    X(GOct6Note) \
    X(GSharpOct6Note) \
    X(AOct6Note) \
    X(ASharpOct6Note) \
    X(BOct6Note) \
    X(COct7Note) \
    X(CSharpOct7Note) \
    X(DOct7Note) \
    X(DSharpOct7Note) \
    X(EOct7Note) \
    X(FOct7Note) \
    X(FSharpOct7Note) \
    X(GOct7Note) \
    X(GSharpOct7Note) \
    X(AOct7Note) \
    X(ASharpOct7Note) \
    X(BOct7Note) \
    X(COct8Note) \

namespace tp::keyboard {

constexpr int kKeyCount = 88;
// MIDI note number of the lowest key (A0).
constexpr int kLowestMidiNote = 21;

#define TP_KEY_NAME_ENTRY(Name) std::string_view{#Name},
inline constexpr std::array<std::string_view, kKeyCount> kKeyNames = {TP_PIANO_KEYS(TP_KEY_NAME_ENTRY)};
#undef TP_KEY_NAME_ENTRY

// A black key's name carries "Sharp".
constexpr bool IsBlackKey(std::string_view keyName) {
    return keyName.find("Sharp") != std::string_view::npos;
}

constexpr int MidiNote(int keyIndex) { return kLowestMidiNote + keyIndex; }

// Index in pitch order, or -1 for a name that is not a key.
constexpr int KeyIndex(std::string_view keyName) {
    for (int i = 0; i < kKeyCount; ++i)
        if (kKeyNames[i] == keyName) return i;
    return -1;
}

}  // namespace tp::keyboard
