// The page's MIDI files: a .mid file picked or dropped on the page plays through the app's
// file player (the keys move and sound as from a MIDI keyboard), and "Save MIDI" downloads
// everything played since the page started as a .mid. The page reaches it through
// tp_web_play_midi() and tp_web_save_midi().
#pragma once

#include <memory>
#include <string>

#include "app/midi_files.h"

namespace tp {
class Runtime;
}

namespace tp::app {

struct Options;

// The app's MIDI files (?play=... as --play), recording in memory, laid over the runtime's
// input; the page's calls use it from then on. Throws MidiFilesError as MidiFiles::Open.
MidiFiles& OpenPageMidiFiles(const Options& options, const std::string& assetsRoot, Runtime& rt);

}  // namespace tp::app
