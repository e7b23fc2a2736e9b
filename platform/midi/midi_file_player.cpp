/*
 * Steps through a song's time-ordered events with a single index, handing out those the separately
 * advanced clock has reached and stamping each with the player's port.
 */
#include "platform/midi/midi_file_player.h"

#include <utility>

namespace tp {

MidiFilePlayer::MidiFilePlayer(MidiSong song, uint16_t port) : song_(std::move(song)), port_(port) {}

void MidiFilePlayer::Advance(double seconds) {
    // A NaN step fails this test as well, so it cannot spoil the clock.
    if (seconds > 0) time_ += seconds;
}

void MidiFilePlayer::Poll(std::vector<MidiEvent>& out) {
    for (; next_ < song_.events.size() && song_.events[next_].seconds <= time_; ++next_) {
        MidiEvent e = song_.events[next_].event;
        e.port = port_;
        out.push_back(e);
    }
}

}  // namespace tp
