// Plays the scene's 88 keys from MIDI: a note on finds the key object by its name, holds its
// hinge motor on while the note is held and starts the note at its velocity on a voice of
// this component; a note off lets the key up and damps the note, unless the sustain pedal
// holds it. It meets the touch path only through the scene: the same key objects, motors
// and recordings.
//
// Sound: each strike gets a voice from a pool of this component's own (created as needed,
// at most kPoolVoices). The velocity layers give the clip, rate and gain when the app has
// loaded them; without them the key's own recording plays with a velocity gain curve.
//   - Keys up to kHighestDampedNote have dampers: releasing one falls 60 dB in
//     DampSeconds(note) (under a second). The keys above ring on until their clip ends.
//   - Sustain pedal (controller 64, value >= 64 down, on any channel): released keys keep
//     sounding, drawn up; pedal up damps every such note whose key is up.
//   - A key struck again while its note sounds: without the pedal the new strike takes the
//     note's voice and the old sound fades in a few milliseconds; under the pedal it takes
//     another voice and the old one rings on.
//   - All notes off (controller 123) releases the keys its channel holds, as note offs do;
//     all sound off (controller 120, any channel) silences every voice at once and lets every
//     key up. The pedal stays as it is.
//   - Notes outside A0-C8 (21-108) are ignored, with one log line per port.
// A key is held while any channel holds its note; a note off on a channel that does not
// hold it does nothing.
//
// `played()` lists what this frame sounded, in order: note ons and note offs that reached a
// key, pedal changes, and touch presses seen on the keys (a key's audio source started by
// the touch path) as a note on at `touchVelocity` on channel 0 with its note off when the
// key's clip has played to its end (a touched note is never damped, so that is where it
// stops sounding), or just before the key's next touch note on.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "keyboard/key_catalogue.h"
#include "platform/audio/audio_source.h"
#include "platform/audio/mixer.h"
#include "platform/midi/midi_event.h"
#include "platform/physics/hinge_joint.h"
#include "platform/scene/component.h"
#include "platform/scene/ref.h"

namespace tp {
class ComponentRegistry;
}

namespace tp::midi {

class MidiKeyboard final : public Component {
public:
    static constexpr const char* kTypeName = "MidiKeyboard";

    static constexpr int kLowestNote = keyboard::kLowestMidiNote;                       // A0
    static constexpr int kHighestNote = keyboard::kLowestMidiNote + keyboard::kKeyCount - 1;  // C8
    // F#6: the 18 keys above it have no dampers, as on a grand.
    static constexpr int kHighestDampedNote = 90;
    // Voices this component may hold at once: all 88 keys under the pedal with room for
    // re-strikes, and with the keys' own 88 sources still under the mixer's kMaxVoices.
    static constexpr int kPoolVoices = 128;
    // The velocity a key's own recording stands for: the mezzo-forte layer.
    static constexpr int kRecordingVelocity = 80;

    // Settings.
    int touchVelocity = kRecordingVelocity;  // 1-127: what a touch press is reported as

    static void Describe(Fields<MidiKeyboard>& f);
    void CheckSettings() const;
    ~MidiKeyboard() override;

    // Looks the keys up before the first frame, so that a touch in that frame is seen too.
    void HandleCreate();
    // Runs after the key components' touch pass, so that a held key's motor is the last
    // write before the physics steps.
    void HandleLateFrame();
    // Silences this component's voices and lets its keys up.
    void HandleDisable();

    // What this frame sounded (see above). Valid until the next frame's late pass.
    const std::vector<MidiEvent>& played() const { return played_; }

    // Seconds a damped note takes to fall 60 dB after its key is let up: longer in the bass.
    static float DampSeconds(int note);
    // Linear gain of a strike at `velocity` when the key's own recording plays for it:
    // 1 at kRecordingVelocity, 34 dB per decade of velocity (-20.5 dB at 20, +6.8 dB at 127),
    // close to the velocity layers' own loudness curve.
    static float VelocityGain(int velocity);

    // State, for tests and the console.
    bool pedalDown() const { return pedalDown_; }
    // Some channel holds the note's key down.
    bool keyHeld(int note) const;
    // A voice of this component plays the note (held, under the pedal, ringing or fading).
    bool noteSounding(int note) const;
    // Voices made so far (the pool grows as it is needed, up to kPoolVoices).
    int poolSize() const { return int(voices_.size()); }

private:
    enum class VoiceState : uint8_t {
        Idle,       // silent, free
        Held,       // its key is down
        Sustained,  // its key is up, the pedal holds it
        Ringing,    // no damper: sounds until its clip ends
        Damped,     // falling to silence
    };
    struct Voice {
        Mixer::VoiceId id = Mixer::kInvalidVoice;
        int note = -1;
        VoiceState state = VoiceState::Idle;
        double startedAt = 0;  // runtime seconds
        double quietAt = 0;    // runtime seconds by which a Ringing or Damped voice is silent
    };
    struct Key {
        uint16_t channels = 0;  // bit c: channel c holds the key down
        int voice = -1;         // index in voices_ of its latest strike
        bool looked = false;    // the scene has been searched for its object
        bool reported = false;  // what it lacks has been logged
        Ref<SceneObject> object;
        Ref<HingeJoint> hinge;
        Ref<AudioSource> sound;
        int playCount = 0;       // of `sound`, as last seen: a rise is a touch press
        double touchEndsAt = -1; // runtime seconds when its touch note's clip ends; -1: none
    };

    void Handle(const MidiEvent& e, double now);
    void NoteOn(int note, int velocity, int channel, double now);
    void NoteOff(int note, int velocity, int channel, double now);
    void Pedal(bool down, double now);
    void AllNotesOff(int channel, double now);
    void AllSoundOff();
    // The key's last channel let it go: motor off, its held voices to the pedal or released.
    void LetUp(int note, double now);
    // A voice whose key is up and that no pedal holds: damped, or ringing on.
    void Release(Voice& v, double now);
    int AllocateVoice();
    // The key's scene parts, looked up on first use and again once its object is gone; what
    // it lacks is noted for ReportMissingParts, once per key.
    Key& Resolve(int note);
    void SeeTouches(double now);
    // One error line for each kind of part that keys looked up this frame lack.
    void ReportMissingParts();
    void ReportOutOfRange(const MidiEvent& e);

    std::array<Key, keyboard::kKeyCount> keys_;
    std::vector<Voice> voices_;
    std::vector<MidiEvent> played_;
    std::vector<uint16_t> portsReported_;
    std::vector<std::string_view> noObject_, noHinge_, noSound_;  // not yet logged
    bool pedalDown_ = false;
    bool touchesSeen_ = false;  // the keys' play counts have been read once
};

// Registers MidiKeyboard.
void RegisterMidiComponents(ComponentRegistry& registry);

}  // namespace tp::midi
