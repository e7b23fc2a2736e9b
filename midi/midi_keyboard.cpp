/*
 * Plays the piano's keys from MIDI events and records touches on them as MIDI notes.
 * HandleLateFrame runs each frame: it retires voices that have gone quiet, sends the events
 * through Handle, lets SeeTouches turn changed play counts into notes, and finally switches the
 * motors of held keys on again. keys_ holds each note's scene parts and the channels holding it
 * down; voices_ holds the mixer voices and their states, and a key refers to its latest voice by
 * index. played_ gathers what took effect in the current frame.
 */
#include "midi/midi_keyboard.h"

#include <algorithm>
#include <cmath>

#include "keyboard/key_behaviour.h"
#include "platform/audio/velocity_layers.h"
#include "platform/input/input.h"
#include "platform/log/log.h"
#include "platform/scene/registry.h"
#include "platform/scene/runtime.h"
#include "platform/scene/scene.h"
#include "platform/scene/scene_object.h"

namespace tp::midi {
namespace {

bool InRange(int note) { return note >= MidiKeyboard::kLowestNote && note <= MidiKeyboard::kHighestNote; }

// Needs a note that passed InRange: callers cast the result to size_t, which would turn a negative
// index into a huge one.
int IndexOf(int note) { return note - MidiKeyboard::kLowestNote; }

// What a strike plays: the clip, its playback rate (pitch ratio) and its gain.
struct Strike {
    std::shared_ptr<const AudioClip> clip;
    float rate = 1;
    float gain = 1;
};

}  // namespace

void MidiKeyboard::Describe(Fields<MidiKeyboard>& f) { f.Add("touchVelocity", &MidiKeyboard::touchVelocity); }

// SeeTouches narrows touchVelocity to uint8_t for a note-on, so it must fit, and 0 is excluded
// because Handle reads a note-on of velocity 0 as a note off.
void MidiKeyboard::CheckSettings() const {
    detail::CheckRange("touchVelocity", touchVelocity, 1, 127, "a MIDI velocity is 1 to 127");
}

MidiKeyboard::~MidiKeyboard() {
    // HandleDisable empties voices_ after releasing them, so this return also keeps a voice from
    // being released twice.
    if (voices_.empty()) return;
    Mixer& mixer = scene().runtime().mixer();
    for (const Voice& v : voices_) mixer.ReleaseVoice(v.id);
}

float MidiKeyboard::DampSeconds(int note) {
    // 0.6 s at A0 down to 0.3 s at the highest damped key.
    const float t = std::clamp(float(note - kLowestNote) / float(kHighestDampedNote - kLowestNote), 0.0f, 1.0f);
    return 0.6f - 0.3f * t;
}

float MidiKeyboard::VelocityGain(int velocity) {
    // The gain is 1 at kRecordingVelocity and follows a power curve: half that velocity gives 0.5
    // to the 1.7, about 0.31. The clamp keeps velocity 0 from giving silence.
    return std::pow(float(std::clamp(velocity, 1, 127)) / float(kRecordingVelocity), 1.7f);
}

bool MidiKeyboard::keyHeld(int note) const { return InRange(note) && keys_[size_t(IndexOf(note))].channels != 0; }

bool MidiKeyboard::noteSounding(int note) const {
    const double now = scene().runtime().time();
    for (const Voice& v : voices_) {
        if (v.note != note || v.state == VoiceState::Idle) continue;
        // HandleLateFrame is what turns a finished voice Idle, so a query made before that pass
        // has to check quietAt itself. Held and Sustained voices count as sounding whatever their
        // quietAt.
        if ((v.state == VoiceState::Ringing || v.state == VoiceState::Damped) && v.quietAt <= now) continue;
        return true;
    }
    return false;
}

void MidiKeyboard::HandleDisable() {
    if (!voices_.empty()) {
        Mixer& mixer = scene().runtime().mixer();
        for (const Voice& v : voices_) mixer.ReleaseVoice(v.id);
        voices_.clear();
    }
    for (Key& k : keys_) {
        if (k.channels && k.hinge) k.hinge->SetUseMotor(false);
        k.channels = 0;
        k.voice = -1;
        k.touchEndsAt = -1;
    }
    pedalDown_ = false;
    // Makes the next SeeTouches take the play counts as a new baseline, so plays made while this
    // was disabled are not recorded as touches.
    touchesSeen_ = false;
    played_.clear();
}

void MidiKeyboard::HandleCreate() {
    for (int note = kLowestNote; note <= kHighestNote; ++note) Resolve(note);
    // Resolve has just stored each source's play count, so a key touched before the first late
    // frame already counts as a touch.
    touchesSeen_ = true;
}

void MidiKeyboard::HandleLateFrame() {
    played_.clear();
    const double now = scene().runtime().time();
    // This comes before the events, so that a strike in this frame can take a finished voice
    // instead of cutting off one that still sounds.
    for (Voice& v : voices_)
        if ((v.state == VoiceState::Ringing || v.state == VoiceState::Damped) && v.quietAt <= now)
            v.state = VoiceState::Idle;

    for (const MidiEvent& e : input().midiEvents()) Handle(e, now);
    SeeTouches(now);
    // Resolve only collects names. Reporting after it has run for every key gives one line per
    // kind of missing part, not one per key.
    ReportMissingParts();

    // The touch pass switches every motor off for a finger that is not beginning: a held
    // key's motor is switched on again after it, every frame.
    for (int i = 0; i < keyboard::kKeyCount; ++i) {
        Key& k = keys_[size_t(i)];
        if (k.channels && k.hinge) k.hinge->SetUseMotor(true);
    }
}

void MidiKeyboard::Handle(const MidiEvent& e, double now) {
    switch (e.type) {
    case MidiEvent::Type::NoteOn:
        if (e.velocity() == 0) NoteOff(e.note(), 64, e.channel, now);  // running-status note off
        else NoteOn(e.note(), e.velocity(), e.channel, now);
        if (!InRange(e.note())) ReportOutOfRange(e);
        break;
    case MidiEvent::Type::NoteOff:
        NoteOff(e.note(), e.velocity(), e.channel, now);
        if (!InRange(e.note())) ReportOutOfRange(e);
        break;
    case MidiEvent::Type::ControlChange:
        if (e.controller() == MidiEvent::kSustainPedal) {
            const bool down = e.value() >= 64;
            // Only a change counts: a pedal sending 70, 80, 90 on its way down causes one Pedal
            // call and one entry in played_.
            if (down != pedalDown_) {
                Pedal(down, now);
                played_.push_back(e);
            }
        } else if (e.controller() == MidiEvent::kAllNotesOff) {
            // The event itself is not added to played_, because NoteOff records each note it ends.
            AllNotesOff(e.channel & 15, now);
        } else if (e.controller() == MidiEvent::kAllSoundOff) {
            AllSoundOff();
            played_.push_back(e);
        }
        break;
    }
}

MidiKeyboard::Key& MidiKeyboard::Resolve(int note) {
    Key& k = keys_[size_t(IndexOf(note))];
    // A reference that is not empty but tests false had an object that went away, and is looked up
    // again. An empty one is not, which spares a search by name in every frame.
    const bool gone = !k.object.IsEmpty() && !k.object;
    if (k.looked && !gone) return k;
    // First use, or the key's object went away since.
    const std::string_view name = keyboard::kKeyNames[size_t(IndexOf(note))];
    k.looked = true;
    k.object = scene().Find(name);
    k.hinge = nullptr;
    k.sound = nullptr;
    if (!k.object) {
        if (!k.reported) noObject_.push_back(name);
        k.reported = true;
    } else {
        k.hinge = k.object->FindComponent<HingeJoint>();
        k.sound = k.object->FindComponent<AudioSource>();
        // Starts from the source's present count, so plays made before the lookup are not taken
        // for touches.
        k.playCount = k.sound ? k.sound->playCount() : 0;
        if (k.hinge) {
            // The key's own motor, as its set-up writes it; only the switch changes after this.
            const keyboard::MotorConstants c = keyboard::MotorConstantsFor(name);
            HingeMotor m = k.hinge->motor();
            m.force = c.force;
            m.targetVelocity = c.targetVelocity;
            m.freeSpin = false;
            if (!(m == k.hinge->motor())) k.hinge->SetMotor(m);
        }
        if ((!k.hinge || !k.sound) && !k.reported) {
            if (!k.hinge) noHinge_.push_back(name);
            if (!k.sound) noSound_.push_back(name);
            k.reported = true;
        }
    }
    return k;
}

void MidiKeyboard::ReportMissingParts() {
    auto report = [this](std::vector<std::string_view>& keys, const char* what, const char* consequence) {
        if (keys.empty()) return;
        std::string names;
        // At most three names are spelled out: five keys without a hinge give the first three and
        // "and 2 more".
        for (size_t i = 0; i < keys.size() && i < 3; ++i) names += (i ? ", '" : "'") + std::string(keys[i]) + "'";
        if (keys.size() > 3) names += " and " + std::to_string(keys.size() - 3) + " more";
        log().Error("MidiKeyboard on '" + object().name() + "' in scene '" + scene().name() + "': " + what + " for " +
                    std::to_string(keys.size()) + (keys.size() == 1 ? " key (" : " keys (") + names + "): " + consequence);
        keys.clear();
    };
    report(noObject_, "no object of the key's name", "not played");
    report(noHinge_, "no HingeJoint on the key's object", "heard, not moved");
    report(noSound_, "no AudioSource on the key's object", "moved, heard only from the velocity layers");
}

void MidiKeyboard::NoteOn(int note, int velocity, int channel, double now) {
    if (!InRange(note)) return;
    Key& k = Resolve(note);
    const VelocityLayers* layers = scene().runtime().pianoLayers();

    // What the strike plays: the layers' sample for the note and velocity, else the key's own
    // recording at the velocity's gain; at the key's source volume either way.
    Strike strike;
    const float volume = k.sound ? k.sound->volume : 1.0f;
    const NoteSample sample = layers ? layers->Pick(note, velocity) : NoteSample{};
    if (sample.clip) {
        strike = {sample.clip, sample.rate, sample.gain * volume};
    } else if (k.sound) {
        AudioSource& source = *k.sound;
        strike.clip = source.clip;
        if (!strike.clip && !source.clipName.empty() && scene().runtime().clipResolver())
            strike.clip = scene().runtime().clipResolver()(source.clipName);
        strike.gain = VelocityGain(velocity) * volume;
    }

    // The key's latest voice, if it still plays this note.
    int vi = k.voice >= 0 && k.voice < int(voices_.size()) && voices_[size_t(k.voice)].note == note &&
                     voices_[size_t(k.voice)].state != VoiceState::Idle
                 ? k.voice
                 : -1;
    if (vi >= 0 && pedalDown_) {
        // Under the pedal the old strike rings on beside the new one (one already fading or
        // ringing without a damper goes on as it was).
        Voice& old = voices_[size_t(vi)];
        // No longer Held, the old strike is out of LetUp's reach and lasts until the pedal rises.
        if (old.state == VoiceState::Held) old.state = VoiceState::Sustained;
        vi = -1;
    }
    if (!strike.clip) {
        // Nothing to play (no recording, no layer): the strike only moves the key, and
        // silences its old sound as a new one would.
        if (vi >= 0) {
            scene().runtime().mixer().Stop(voices_[size_t(vi)].id);
            voices_[size_t(vi)].state = VoiceState::Idle;
        }
        vi = -1;
    } else if (vi < 0) {
        vi = AllocateVoice();
    }
    if (vi >= 0) {
        Voice& v = voices_[size_t(vi)];
        // A touch plays through AudioSource::Play, a MIDI strike through a mixer voice; SeeTouches
        // relies on this to tell them apart by play count.
        scene().runtime().mixer().Play(v.id, strike.clip, strike.gain, strike.rate);
        v.note = note;
        v.state = VoiceState::Held;
        v.startedAt = now;
        // The rate shortens or stretches the clip: 6 s at rate 1.5 end 4 s from now.
        v.quietAt = strike.clip ? now + strike.clip->durationSeconds() / double(strike.rate) : now;
        // The index stays behind when AllocateVoice later gives this voice to another note, which
        // is why a strike compares the voice's note before reusing it.
        k.voice = vi;
    }
    // Each channel holds the key with its own bit: channels 0 and 3 together give 1 + 8 = 9, and
    // the key is let up only when both bits are gone.
    k.channels = uint16_t(k.channels | (1u << (channel & 15)));
    if (k.hinge) k.hinge->SetUseMotor(true);
    played_.push_back(MidiEvent::NoteOnEvent(uint8_t(note), uint8_t(velocity), uint8_t(channel)));
}

void MidiKeyboard::NoteOff(int note, int velocity, int channel, double now) {
    if (!InRange(note)) return;
    Key& k = keys_[size_t(IndexOf(note))];
    const uint16_t bit = uint16_t(1u << (channel & 15));
    // A note off from a channel that does not hold the key changes nothing and is not recorded.
    if (!(k.channels & bit)) return;
    k.channels = uint16_t(k.channels & ~bit);
    if (!k.channels) LetUp(note, now);
    played_.push_back(MidiEvent::NoteOffEvent(uint8_t(note), uint8_t(velocity), uint8_t(channel)));
}

void MidiKeyboard::LetUp(int note, double now) {
    Key& k = keys_[size_t(IndexOf(note))];
    if (k.hinge) k.hinge->SetUseMotor(false);
    // Searches all voices, not just k.voice: when the pedal rises over a held key, Pedal turns its
    // earlier Sustained strikes back to Held, so one note can have several.
    for (Voice& v : voices_) {
        if (v.note != note || v.state != VoiceState::Held) continue;
        if (pedalDown_) v.state = VoiceState::Sustained;
        else Release(v, now);
    }
}

void MidiKeyboard::Release(Voice& v, double now) {
    if (v.note > kHighestDampedNote) {
        v.state = VoiceState::Ringing;  // quietAt stays the clip's end
        return;
    }
    const float seconds = DampSeconds(v.note);
    scene().runtime().mixer().Damp(v.id, seconds);
    v.state = VoiceState::Damped;
    // A clip may end before the damping does: let up 0.2 s before its end, an A0 is quiet after
    // 0.2 s, not 0.6 s.
    v.quietAt = std::min(v.quietAt, now + double(seconds));
}

void MidiKeyboard::Pedal(bool down, double now) {
    pedalDown_ = down;
    if (down) return;
    for (Voice& v : voices_) {
        if (v.state != VoiceState::Sustained) continue;
        if (keyHeld(v.note)) v.state = VoiceState::Held;  // its key is still down
        else Release(v, now);
    }
}

void MidiKeyboard::AllNotesOff(int channel, double now) {
    // Going through NoteOff leaves keys held by other channels down and lets a pressed pedal
    // sustain the notes.
    for (int i = 0; i < keyboard::kKeyCount; ++i)
        if (keys_[size_t(i)].channels & (1u << channel)) NoteOff(keyboard::MidiNote(i), 0, channel, now);
}

void MidiKeyboard::AllSoundOff() {
    Mixer& mixer = scene().runtime().mixer();
    for (Voice& v : voices_) {
        // Stops at once, without damping and for every channel. pedalDown_ is left alone, so a
        // pedal still down goes on to sustain later strikes.
        if (v.state != VoiceState::Idle) mixer.Stop(v.id);
        v.state = VoiceState::Idle;
    }
    for (int i = 0; i < keyboard::kKeyCount; ++i) {
        Key& k = keys_[size_t(i)];
        for (int c = 0; c < 16; ++c)
            if (k.channels & (1u << c)) played_.push_back(MidiEvent::NoteOffEvent(uint8_t(keyboard::MidiNote(i)), 0, uint8_t(c)));
        if (k.channels && k.hinge) k.hinge->SetUseMotor(false);
        k.channels = 0;
    }
}

int MidiKeyboard::AllocateVoice() {
    int best = -1;
    for (int i = 0; i < int(voices_.size()); ++i)
        if (voices_[size_t(i)].state == VoiceState::Idle) return i;
    if (int(voices_.size()) < kPoolVoices) {
        const Mixer::VoiceId id = scene().runtime().mixer().CreateVoice();
        if (id != Mixer::kInvalidVoice) {
            // Growing voices_ can move its elements, so the result is an index, and NoteOn takes
            // its reference to the new voice only after this call.
            voices_.push_back(Voice{id});
            return int(voices_.size()) - 1;
        }
    }
    // Every voice sounds: take the one that matters least, the quietest state first and, within
    // a state, the one nearest its end (damped) or the oldest.
    auto rank = [](VoiceState s) {
        switch (s) {
        case VoiceState::Damped: return 0;
        case VoiceState::Ringing: return 1;
        case VoiceState::Sustained: return 2;
        default: return 3;
        }
    };
    for (int i = 0; i < int(voices_.size()); ++i) {
        if (best < 0) {
            best = i;
            continue;
        }
        const Voice &a = voices_[size_t(i)], &b = voices_[size_t(best)];
        const int ra = rank(a.state), rb = rank(b.state);
        const double ka = a.state == VoiceState::Damped ? a.quietAt : a.startedAt;
        const double kb = b.state == VoiceState::Damped ? b.quietAt : b.startedAt;
        if (ra < rb || (ra == rb && ka < kb)) best = i;
    }
    // Still -1 if the pool is empty and the mixer gave no voice; NoteOn then moves the key without
    // sound.
    return best;
}

void MidiKeyboard::SeeTouches(double now) {
    for (int i = 0; i < keyboard::kKeyCount; ++i) {
        Key& k = keys_[size_t(i)];
        const uint8_t note = uint8_t(keyboard::MidiNote(i));
        Resolve(note);
        if (k.touchEndsAt >= 0 && k.touchEndsAt <= now) {
            played_.push_back(MidiEvent::NoteOffEvent(note, 0));
            k.touchEndsAt = -1;
        }
        if (!k.sound) continue;
        const AudioSource& source = *k.sound;
        const int count = source.playCount();
        // Compares for any difference, so several plays between two passes are recorded as one
        // touch.
        if (touchesSeen_ && count != k.playCount) {
            // A key touched again before its clip ended gets its note off first, keeping note-ons
            // and note-offs paired.
            if (k.touchEndsAt >= 0) played_.push_back(MidiEvent::NoteOffEvent(note, 0));
            played_.push_back(MidiEvent::NoteOnEvent(note, uint8_t(touchVelocity)));
            // A touch is taken to last as long as its clip; without a clip the note off follows in
            // the next pass.
            k.touchEndsAt = now + (source.clip ? source.clip->durationSeconds() : 0);
        }
        k.playCount = count;
    }
    touchesSeen_ = true;
}

void MidiKeyboard::ReportOutOfRange(const MidiEvent& e) {
    if (std::find(portsReported_.begin(), portsReported_.end(), e.port) != portsReported_.end()) return;
    portsReported_.push_back(e.port);
    log().Info("MIDI port " + std::to_string(e.port) + ": note " + std::to_string(e.note()) +
               " is outside the keyboard (21-108, A0-C8); such notes are ignored (logged once per port)");
}

void RegisterMidiComponents(ComponentRegistry& registry) { registry.Add<MidiKeyboard>(); }

}  // namespace tp::midi
