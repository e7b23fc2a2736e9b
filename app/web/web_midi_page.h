// The page's MIDI files: a .mid file picked or dropped on the page plays through the app's
// file player (the keys move and sound as from a MIDI keyboard), and "Save MIDI" downloads
// everything played since the page started as a .mid. The page reaches it through
// tp_web_play_midi() and tp_web_save_midi().
#pragma once

namespace tp::app {

struct Session;

// Takes the session's MIDI files (set up by the start-up: ?play=... as --play) for the
// page's calls, recording in memory what the frames play.
void UsePageMidiFiles(Session& s);

}  // namespace tp::app
